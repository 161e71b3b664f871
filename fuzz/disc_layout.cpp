// The disc-as-image reader and the copy's layout pieces take their numbers
// from drive replies: outside data.  Here every command is answered from the
// fuzzer's input, record after record (and round again when they run out):
// a record is a control byte (bit 0: sense data comes back, its key in the
// high nibble; bit 1: a failed request status), a 16-bit little-endian
// length and that many reply bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "drive_commands/drive_list.h"
#include "drives/cd_read_thread.h"
#include "imagefiles/raw_cd_image_file.h"

namespace {

struct Record {
    uint8_t control;
    std::vector<uint8_t> reply;
};

class RecordDevice : public CdcDevice {
public:
    std::vector<Record> records;
    size_t next = 0;
    size_t commands = 0;

    bool Execute(_CDC_REQUEST& request) override
    {
        // A bound on the commands keeps a long walk over a fuzzed table short.
        if (records.empty() || ++commands > 2000)
            return false;
        const Record& r = records[next++ % records.size()];
        if (request.buffer != nullptr && request.direction == kCdcDataIn && !r.reply.empty())
            std::memcpy(request.buffer, r.reply.data(), std::min<size_t>(r.reply.size(), request.transferLength));
        if ((r.control & 1) && request.sense != nullptr && request.senseLength >= 14) {
            request.sense[2] = static_cast<uint8_t>(r.control >> 4);
            request.sense[12] = r.control;
        }
        request.status = (r.control & 2) ? 0x84 : 1;
        return true;
    }
};

std::vector<Record> Split(const uint8_t* data, size_t size)
{
    std::vector<Record> records;
    size_t at = 0;
    while (at + 3 <= size) {
        Record r;
        r.control = data[at];
        const size_t length = std::min<size_t>(data[at + 1] | size_t{data[at + 2]} << 8, size - at - 3);
        r.reply.assign(data + at + 3, data + at + 3 + length);
        records.push_back(std::move(r));
        at += 3 + length;
    }
    return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The drive file opens the drive list; it must never reach real drives.
    setenv(kSimDrivesVariable, "/nonexistent/fuzz.state", 1);
    CDC_Layer().ready = 256;
    CDC_Layer().legacy = 0;
    const std::vector<Record> records = Split(data, size);
    for (int run = 0; run < 2; ++run) {
        auto device = std::make_unique<RecordDevice>();
        device->records = records;
        device->next = static_cast<size_t>(run);
        _CDC_HANDLE1 drive;
        drive.device = std::move(device);
        {
            OrvelRawCDImageFile file;
            if (file.ReadDisc(&drive, 65536)) {
                std::vector<uint8_t> sectors(4 * 2048);
                file.Seek(16 * 2048, 0);
                file.Read(sectors.data(), sectors.size());
            }
        }
        SessionGaps(&drive);
        uint32_t start = 0, end = 0;
        int track = 0;
        LastSessionStart(&drive, 3, &start, &track);
        VolumeEnd(&drive, start, &end);
    }
    return 0;
}
