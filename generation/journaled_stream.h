// JournaledStream: the opened image's stream as a save in place sees it.
//
// A save in place must leave the image as it was when it fails, and it can
// fail late (a disk file gone, a write refused, a range it cannot have).
// So nothing inside the image's original length is written while the save
// runs: those writes are held here, sector by sector (in memory, then in a
// spill file in the temporary folder), and every read sees them over the
// original bytes.  Writes past the original end go straight into the file,
// which the caller cuts back to its old length when the save fails.  Only
// once the whole save has succeeded does Commit put the held sectors into
// the image.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "imagefiles/orvel_file.h"

class JournaledStream : public OrvelFile {
public:
    static constexpr uint32_t kSector = 2048;
    // Held sectors kept in memory before the spill file takes the rest.
    static constexpr size_t kMemorySectors = 16384;  // 32 MiB

    // inner is the image stream, open for writing; it stays the caller's.
    explicit JournaledStream(OrvelFile* inner);
    ~JournaledStream() override;

    size_t Read(void* buffer, size_t length) override;
    size_t Write(const void* buffer, size_t length) override;
    int Seek(int64_t offset, int whence) override;
    uint64_t Tell() override;
    // Detaches nothing: the inner stream is closed by its owner.
    int Close() override { return 0; }
    bool IsOpen() override { return inner_ && inner_->IsOpen(); }

    // Puts every held sector into the inner stream, in address order.
    // 0, or kImageCannotWrite when a write fell short (the image is then
    // partly written: the save can no longer be undone).
    int Commit();
    // Sectors held so far.
    size_t HeldSectors() const { return slots_.size(); }

private:
    bool ReadInner(uint64_t offset, uint8_t* out, size_t length);
    bool ReadSlot(size_t slot, uint8_t* out);
    bool WriteSlot(size_t slot, const uint8_t* data);
    bool WriteHeld(uint64_t offset, const uint8_t* data, size_t length);
    uint64_t End();

    OrvelFile* inner_;
    uint64_t heldSectors_;  // sectors covering the original stream
    uint64_t position_ = 0;
    uint64_t heldEnd_ = 0;  // end of the bytes written below the original end
    std::map<uint64_t, size_t> slots_;  // sector → slot number
    std::vector<uint8_t> memory_;
    std::FILE* spill_ = nullptr;
    std::vector<uint8_t> sector_;
};
