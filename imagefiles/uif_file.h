// OrvelUIFFile: the image stream held in a UIF file (layout in uif_format.h),
// read as a plain byte stream.  Runs are decrypted and inflated on demand; a
// few inflated runs stay cached.  A multi-track UIF image (type 9) is opened
// through OrvelUIFImageFile, which takes the stored descriptor from here with
// ReadBlock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "core/buffer_ptr.h"
#include "imagefiles/des.h"
#include "imagefiles/orvel_file.h"
#include "imagefiles/uif_format.h"
#include "imagefiles/uif_writer.h"

// The event an opener's ImageFileCallback gets for the password: argument 0
// on the first request, non-zero after a wrong one.  The callback calls
// SetPassword and answers 0, or answers non-zero to cancel.
constexpr int kUIFPasswordEvent = 100;
constexpr int kUIFPasswordTries = 3;

// True when path opens "rb" and passes the trailer check (chain inside the
// file); *imageType (when given) receives 8 or 9.
bool IsUIFImage(const char* path, uint16_t* imageType);

// True when the trailer check passes and the MD5 of all bytes before the
// trailer equals the digest in it.
bool VerifyUIFImage(const char* path, UIFProgressCallback progress, void* context);

class OrvelUIFFile : public OrvelFile {
public:
    OrvelUIFFile();
    ~OrvelUIFFile() override;

    bool Open(const char* path, const char* mode) override;
    size_t Read(void* buffer, size_t length) override;
    // The image is read-only: writes nothing.
    size_t Write(const void* buffer, size_t length) override;
    // whence 2 goes to the end (the offset is not added), 1 adds to the
    // position, 0 takes it; the result is clamped to 0 .. the image size.
    int Seek(int64_t offset, int whence) override;
    uint64_t Tell() override;
    int Close() override;

    // Sets the key from a password: only the first 31 characters count, as in
    // the writer.  The password itself is not kept.
    bool SetPassword(const char* password);
    // The key of the open image, for saving it again under the same password;
    // false when none is set.
    bool GetKeySchedule(DESKeySchedule* out) const;

    // The last chunk with that tag, decoded: for "blms" the stored descriptor
    // (checked: see CheckStoredDescriptor), for "blss" a u32 kind then the
    // data.  False when there is none or it does not decode.
    bool ReadBlock(uint32_t tag, _bufferPtr<char>& out);

    // The decoded bytes of a data run (sector count x sector size); false for
    // a bad index, a run that does not read, decrypt or inflate to exactly its
    // length, or one larger than kMaxRunBytes.  A zero run gives zeros.
    bool LoadRun(int index, std::vector<uint8_t>& out);
    // As LoadRun, but with positioned reads that leave the file alone, so
    // several threads may decode runs at once while nothing else uses the
    // reader.
    bool DecodeRun(int index, std::vector<uint8_t>& out) const;
    // The run that holds the sector, or -1.
    int FindRun(uint32_t sector) const;

    uint16_t ImageType() const { return trailer_.ImageType; }
    // Whether the open image's stored bytes are encrypted.
    bool Encrypted() const { return (trailer_.Flags & orvel::uif::kFlagEncrypted) != 0; }
    uint32_t SectorSize() const { return trailer_.SectorSize; }
    size_t RunCount() const { return runs_.size(); }
    // Run i of the table, in order of first sector (i below RunCount).
    const _ISO_COMPRESS_BLOCK_ITEM& Run(size_t i) const { return runs_[i]; }

private:
    bool ReadAt(uint64_t offset, void* buffer, size_t length) const;
    bool ReadPositioned(uint64_t offset, void* buffer, size_t length) const;
    bool DecodeRunWith(int index, std::vector<uint8_t>& out, bool positioned) const;
    bool ReadTrailerChecked(orvel::uif::UIFTrailer& trailer);
    bool FindPasswordCheck(uint8_t check[orvel::uif::kTrailerSize]);
    bool TryPassword(const uint8_t check[orvel::uif::kTrailerSize]);
    bool AskPassword();
    bool LoadRunTable();
    bool ReadRunTable(uint64_t at, uint32_t length);
    std::shared_ptr<const std::vector<uint8_t>> CachedRun(int index);
    void ClearKey();
    void Reset();

    std::vector<_ISO_COMPRESS_BLOCK_ITEM> runs_;  // sorted by first sector
    uint64_t fileSize_ = 0;
    uint64_t chainStart_ = 0;
    uint64_t position_ = 0;
    orvel::uif::UIFTrailer trailer_;
    uint8_t trailerBytes_[orvel::uif::kTrailerSize] = {};
    bool keySet_ = false;
    DESKeySchedule key_{};
    // The last runs read, newest first: sequential reads cost one inflation
    // per run, and reads that hop between a few places (directory walks) do
    // not inflate the same runs again and again.
    struct CacheEntry {
        int Index;
        std::shared_ptr<const std::vector<uint8_t>> Data;
    };
    std::list<CacheEntry> cache_;
};

constexpr size_t kUIFRunCacheSize = 8;
