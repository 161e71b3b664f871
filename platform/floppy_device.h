// The floppy drive, seen as a run of 512-byte sectors.
//
// The floppy copies of the Tools menu and the boot windows read and write a
// whole disk through this interface.  On Linux the drive is a block device
// (/dev/fd0 unless the settings name another); tests use an image file with
// faults that can be switched on.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace orvel::platform {

// The status codes the floppy copies report; they match the core's table.
constexpr int kFloppyOk = 0;
constexpr int kFloppyCannotOpen = 1;     // the device cannot be opened
constexpr int kFloppySectorFailed = 5;   // a sector cannot be read or written
constexpr int kFloppyUnknownType = 27;   // the medium has none of the known sizes
constexpr int kFloppyNoMedium = 29;      // no disk in the drive

constexpr uint32_t kFloppySectorSize = 512;

// The drive the floppy copies use when the settings name none.
inline const char* DefaultFloppyPath() { return "/dev/fd0"; }

// Bytes of a disk of the given sector count when it is one of the formats the
// copies know (1.2 MB, 1.44 MB, 2.88 MB); 0 for any other count.
uint64_t KnownFloppyBytes(uint64_t sectors);

class FloppyDevice {
public:
    virtual ~FloppyDevice() = default;

    // Size of the medium in the drive: kFloppyOk with *bytes set, or
    // kFloppyNoMedium, or kFloppyUnknownType for a disk of no known format.
    virtual int MediaBytes(uint64_t* bytes) = 0;
    // One 512-byte sector by its number from 0: kFloppyOk or kFloppySectorFailed.
    virtual int ReadSector(uint64_t sector, uint8_t* data) = 0;
    virtual int WriteSector(uint64_t sector, const uint8_t* data) = 0;
    // Pushes written sectors to the disk so a late write error is still seen:
    // kFloppyOk or kFloppySectorFailed.
    virtual int Flush() = 0;
};

// Opens the drive at path (a block device): kFloppyOk with *device set,
// kFloppyNoMedium when the drive reports no disk, else kFloppyCannotOpen.
// A write-protected disk opens for reading; its writes then fail.
int OpenFloppyDevice(const std::string& path, std::unique_ptr<FloppyDevice>* device);

// A disk held in an image file, for tests.  Its size is the file's size.
class FakeFloppyDevice : public FloppyDevice {
public:
    explicit FakeFloppyDevice(std::string image_path);
    ~FakeFloppyDevice() override;
    FakeFloppyDevice(const FakeFloppyDevice&) = delete;
    FakeFloppyDevice& operator=(const FakeFloppyDevice&) = delete;

    // Faults: the drive is empty; the disk's format cannot be told; one
    // sector fails on every read and write.
    void SetNoMedium(bool on) { no_medium_ = on; }
    void SetUnknownSize(bool on) { unknown_size_ = on; }
    void AddBadSector(uint64_t sector) { bad_sectors_.insert(sector); }

    // Sectors written so far (each write that succeeded counts once).
    uint64_t SectorsWritten() const { return sectors_written_; }

    int MediaBytes(uint64_t* bytes) override;
    int ReadSector(uint64_t sector, uint8_t* data) override;
    int WriteSector(uint64_t sector, const uint8_t* data) override;
    int Flush() override;

private:
    bool Usable(uint64_t sector);

    std::string path_;
    int fd_ = -1;
    bool no_medium_ = false;
    bool unknown_size_ = false;
    std::set<uint64_t> bad_sectors_;
    uint64_t sectors_written_ = 0;
};

}  // namespace orvel::platform
