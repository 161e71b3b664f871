/*
 * Reads and writes a floppy one sector at a time, through either a Linux block device or an image
 * file. Both kinds turn system errors into the shared status codes and use positioned transfers,
 * so sector calls may come in any order. The size of the medium is matched against a short table
 * of formats, and anything else is reported as unknown. The image-backed kind checks its fault
 * switches before it moves a sector.
 */
#include "platform/floppy_device.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fd.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace orvel::platform {

// The match is exact: 2880 sectors of 512 bytes give 1474560, while 2879 give 0.
uint64_t KnownFloppyBytes(uint64_t sectors)
{
    switch (sectors) {
    case 2400: return 1228800;  // 5.25" and 3.5" 1.2 MB
    case 2880: return 1474560;  // 3.5" 1.44 MB
    case 5760: return 2949120;  // 3.5" 2.88 MB
    default: return 0;
    }
}

namespace {

// A short transfer counts as a failure just like -1, so a sector moved in part is not reported as
// done.
bool WholeAt(ssize_t done) { return done == static_cast<ssize_t>(kFloppySectorSize); }

off_t SectorOffset(uint64_t sector) { return static_cast<off_t>(sector * kFloppySectorSize); }

class LinuxFloppyDevice : public FloppyDevice {
public:
    // Takes over the descriptor, which the destructor closes; copying is deleted so that it is
    // closed once.
    explicit LinuxFloppyDevice(int fd) : fd_(fd) {}
    ~LinuxFloppyDevice() override { close(fd_); }
    LinuxFloppyDevice(const LinuxFloppyDevice&) = delete;
    LinuxFloppyDevice& operator=(const LinuxFloppyDevice&) = delete;

    int MediaBytes(uint64_t* bytes) override
    {
        uint64_t sectors = 0;
        struct floppy_struct params = {};
        if (ioctl(fd_, FDGETPRM, &params) == 0) {
            sectors = params.size;
        } else if (errno == ENOTTY || errno == EINVAL) {
            // A drive on USB is a SCSI disk without the floppy ioctls; its
            // block count tells the format just as well.
            uint64_t device_bytes = 0;
            if (ioctl(fd_, BLKGETSIZE64, &device_bytes) != 0)
                return kFloppyNoMedium;
            sectors = device_bytes / kFloppySectorSize;
        } else {
            return kFloppyNoMedium;
        }
        *bytes = KnownFloppyBytes(sectors);
        return *bytes ? kFloppyOk : kFloppyUnknownType;
    }

    int ReadSector(uint64_t sector, uint8_t* data) override
    {
        return WholeAt(pread(fd_, data, kFloppySectorSize, SectorOffset(sector))) ? kFloppyOk
                                                                                   : kFloppySectorFailed;
    }

    int WriteSector(uint64_t sector, const uint8_t* data) override
    {
        // On a disk opened for reading only, pwrite fails, and the caller learns of it here rather
        // than at opening.
        return WholeAt(pwrite(fd_, data, kFloppySectorSize, SectorOffset(sector))) ? kFloppyOk
                                                                                    : kFloppySectorFailed;
    }

    int Flush() override { return fsync(fd_) == 0 ? kFloppyOk : kFloppySectorFailed; }

private:
    int fd_;
};

}  // namespace

int OpenFloppyDevice(const std::string& path, std::unique_ptr<FloppyDevice>* device)
{
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    // The second open replaces errno, so the test below judges the last attempt made.
    if (fd < 0 && (errno == EROFS || errno == EACCES))
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return (errno == ENXIO || errno == ENOMEDIUM) ? kFloppyNoMedium : kFloppyCannotOpen;
    device->reset(new LinuxFloppyDevice(fd));
    return kFloppyOk;
}

FakeFloppyDevice::FakeFloppyDevice(std::string image_path) : path_(std::move(image_path))
{
    // A failed open is not reported here: fd_ stays negative and MediaBytes then answers
    // kFloppyNoMedium.
    fd_ = open(path_.c_str(), O_RDWR | O_CLOEXEC);
}

FakeFloppyDevice::~FakeFloppyDevice()
{
    if (fd_ >= 0)
        close(fd_);
}

int FakeFloppyDevice::MediaBytes(uint64_t* bytes)
{
    struct stat st;
    if (no_medium_ || fd_ < 0 || fstat(fd_, &st) != 0)
        return kFloppyNoMedium;
    *bytes = unknown_size_ ? 0 : KnownFloppyBytes(static_cast<uint64_t>(st.st_size) / kFloppySectorSize);
    // The division above drops a remainder: 1474561 bytes would otherwise still count as 2880
    // sectors.
    if (static_cast<uint64_t>(st.st_size) % kFloppySectorSize != 0)
        *bytes = 0;
    return *bytes ? kFloppyOk : kFloppyUnknownType;
}

bool FakeFloppyDevice::Usable(uint64_t sector)
{
    return !no_medium_ && fd_ >= 0 && bad_sectors_.count(sector) == 0;
}

int FakeFloppyDevice::ReadSector(uint64_t sector, uint8_t* data)
{
    // Past the end of the file pread returns 0 bytes, which WholeAt turns into a failure.
    if (!Usable(sector) || !WholeAt(pread(fd_, data, kFloppySectorSize, SectorOffset(sector))))
        return kFloppySectorFailed;
    return kFloppyOk;
}

int FakeFloppyDevice::WriteSector(uint64_t sector, const uint8_t* data)
{
    // MediaBytes must recognise the format, so SetUnknownSize makes writes fail while reads still
    // work. On a 2880-sector image, 2879 is the last sector accepted.
    uint64_t bytes = 0;
    // A real disk has no room past its end; the image file must not grow either.
    if (!Usable(sector) || MediaBytes(&bytes) != kFloppyOk || SectorOffset(sector + 1) > static_cast<off_t>(bytes))
        return kFloppySectorFailed;
    if (!WholeAt(pwrite(fd_, data, kFloppySectorSize, SectorOffset(sector))))
        return kFloppySectorFailed;
    ++sectors_written_;
    return kFloppyOk;
}

// The fault switches have no effect here; only the file itself decides.
int FakeFloppyDevice::Flush()
{
    return (fd_ >= 0 && fsync(fd_) == 0) ? kFloppyOk : kFloppySectorFailed;
}

}  // namespace orvel::platform
