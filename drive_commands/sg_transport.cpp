#include "drive_commands/sg_transport.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr unsigned char kScsiGood = 0x00;
constexpr unsigned char kScsiCheckCondition = 0x02;
// The driver status carries the "sense buffer valid" suggestion in its low
// bits; anything else there (timeout, hard error) means no completion.
constexpr unsigned short kDriverSense = 0x08;
constexpr unsigned short kDriverStatusMask = 0x0F;

}  // namespace

std::unique_ptr<SgDevice> SgDevice::Open(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // A file that is not a SCSI device answers SG_GET_VERSION_NUM with an
    // error; refuse it here rather than send it CDBs.
    int version = 0;
    if (::ioctl(fd, SG_GET_VERSION_NUM, &version) < 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<SgDevice>(new SgDevice(fd));
}

SgDevice::~SgDevice()
{
    if (fd_ >= 0) ::close(fd_);
}

bool SgCompleted(const sg_io_hdr& header)
{
    if (header.host_status != 0) return false;
    unsigned short driver = header.driver_status & kDriverStatusMask;
    if (driver != 0 && driver != kDriverSense) return false;
    if (header.status == kScsiGood) return true;
    // A rejected command counts as completed only when it told us why;
    // without sense bytes the wrappers would read it as a success.
    return header.status == kScsiCheckCondition && header.sb_len_wr > 2;
}

bool SgDevice::Execute(_CDC_REQUEST& request)
{
    unsigned char sense[32] = {};
    sg_io_hdr header{};
    header.interface_id = 'S';
    header.cmd_len = static_cast<unsigned char>(std::min<uint32_t>(request.cdbLength, 16));
    header.cmdp = request.cdb;
    header.mx_sb_len = sizeof sense;
    header.sbp = sense;
    header.timeout = request.timeout * 1000u;  // milliseconds; 7200 s fits
    if (request.buffer != nullptr && request.transferLength != 0) {
        header.dxfer_direction = request.direction == kCdcDataOut ? SG_DXFER_TO_DEV : SG_DXFER_FROM_DEV;
        header.dxfer_len = request.transferLength;
        header.dxferp = request.buffer;
    } else {
        header.dxfer_direction = SG_DXFER_NONE;
    }
    int rc;
    do {
        rc = ::ioctl(fd_, SG_IO, &header);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0 || !SgCompleted(header)) return false;
    if (request.sense != nullptr && request.senseLength != 0) {
        uint32_t n = std::min<uint32_t>(request.senseLength, kCdcSenseLength);
        std::memcpy(request.sense, sense, n);
    }
    request.status = kCdcStatusSuccess;
    return true;
}
