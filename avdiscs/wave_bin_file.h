// The byte streams a file track of the audio CD document reads its PCM from.
//
// abinfile is the common read interface of a track's open source: the raw
// PCM of a WAV file's data chunk (wavebinfile) or the decoded output of an
// MP3 file (mp3binfile).  Both deliver 16-bit little-endian stereo samples
// at 44,100 Hz, the bytes of CD-DA sectors.
#pragma once

#include <cstddef>
#include <cstdint>

class OrvelRAWFile;

class abinfile {
public:
    abinfile() = default;
    abinfile(const abinfile&) = delete;
    abinfile& operator=(const abinfile&) = delete;
    virtual ~abinfile() = default;

    // Bytes delivered; fewer than asked at the end of the stream or when the
    // underlying file cannot be read.
    virtual size_t Read(void* buffer, size_t length) = 0;
    // Moves to a byte offset of the stream; 0, or nonzero when the offset
    // lies past the end or the source cannot seek there.
    virtual int Seek(uint64_t position) = 0;
    // The stream's length in bytes.
    virtual uint64_t Length() const = 0;
};

// A read-only view of the bytes [offset, offset + length) of a file.
class wavebinfile : public abinfile {
public:
    wavebinfile() = default;
    ~wavebinfile() override;

    // Opens path and places the view.  Only the read-only mode "rb" is
    // served.  0, or kImageCannotOpenFile when the file does not open,
    // kImageFailed for another mode or a view that does not lie inside the
    // file.
    int Open(const char* path, uint64_t offset, uint64_t length, const char* mode);
    void Close();
    bool IsOpen() const { return file_ != nullptr; }

    size_t Read(void* buffer, size_t length) override;
    int Seek(uint64_t position) override;
    uint64_t Length() const override { return length_; }
    uint64_t Tell() const { return position_; }

private:
    OrvelRAWFile* file_ = nullptr;
    uint64_t offset_ = 0;
    uint64_t length_ = 0;
    uint64_t position_ = 0;
};
