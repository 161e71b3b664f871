#include "avdiscs/mp3_bin_file.h"

#include <mpg123.h>
#include <sys/types.h>

#include <cstring>
#include <mutex>

#include "core/status_codes.h"
#include "imagefiles/raw_file.h"
#include "imagefiles/raw_file_read_at.h"
#include "imagefiles/raw_file_size.h"

namespace {

constexpr long kCdRate = 44100;
constexpr uint64_t kBytesPerFrame = 4;  // 16-bit stereo
constexpr size_t kId3v2HeaderSize = 10;
constexpr size_t kId3v1Size = 128;

// The decoder reads the window through these, so it never sees the tags.
mpg123_ssize_t WindowRead(void* handle, void* buffer, size_t length)
{
    return static_cast<mpg123_ssize_t>(static_cast<wavebinfile*>(handle)->Read(buffer, length));
}

off_t WindowSeek(void* handle, off_t offset, int whence)
{
    auto* window = static_cast<wavebinfile*>(handle);
    int64_t base = 0;
    if (whence == SEEK_CUR)
        base = static_cast<int64_t>(window->Tell());
    else if (whence == SEEK_END)
        base = static_cast<int64_t>(window->Length());
    else if (whence != SEEK_SET)
        return -1;
    const int64_t target = base + offset;
    if (target < 0 || window->Seek(static_cast<uint64_t>(target)) != 0)
        return -1;
    return static_cast<off_t>(target);
}

void InitLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
}

struct DecoderCloser {
    mpg123_handle* decoder;
    ~DecoderCloser()
    {
        mpg123_close(decoder);
        mpg123_delete(decoder);
    }
};

struct FileCloser {
    OrvelRAWFile* file;
    ~FileCloser() { RawFileClose(file); }
};

}  // namespace

mp3binfile::mp3binfile() = default;

mp3binfile::~mp3binfile()
{
    Close();
}

void mp3binfile::Close()
{
    if (decoder_) {
        mpg123_close(decoder_);
        mpg123_delete(decoder_);
        decoder_ = nullptr;
    }
    delete window_;
    window_ = nullptr;
    length_ = 0;
}

int mp3binfile::OpenFile(const char* path)
{
    if (window_)
        return 1;
    if (int status = FindAudioWindow(path))
        return status;
    window_ = new wavebinfile;
    if (int status = window_->Open(path, AudioStart, AudioLength, "rb")) {
        Close();
        return status;
    }
    if (int status = OpenDecoder()) {
        Close();
        return status;
    }
    return kImageOk;
}

// The audio starts after an ID3v2 tag at the last 0xFF of the run that
// follows it (the frame sync), and ends before an ID3v1 tag.
int mp3binfile::FindAudioWindow(const char* path)
{
    FileCloser file{RawFileOpen(path, "rb")};
    if (!file.file)
        return 2;
    const uint64_t size = RawFileSize(file.file);
    AudioStart = 0;
    uint8_t h[kId3v2HeaderSize];
    if (RawFileReadAt(file.file, 0, h, sizeof h) == sizeof h && std::memcmp(h, "ID3", 3) == 0 && h[3] < 0xFF &&
        h[4] < 0xFF && h[6] < 0x80 && h[7] < 0x80 && h[8] < 0x80 && h[9] < 0x80) {
        const uint64_t tagEnd = ((uint64_t(h[6]) << 21) | (h[7] << 14) | (h[8] << 7) | h[9]) + kId3v2HeaderSize;
        uint64_t run = 0;
        uint8_t byte = 0;
        while (tagEnd + run < size && RawFileReadAt(file.file, tagEnd + run, &byte, 1) == 1 && byte == 0xFF) ++run;
        AudioStart = tagEnd + run - 1;
    }
    if (AudioStart >= size)
        return kImageNotFound;
    AudioLength = size - AudioStart;
    std::memset(Id3v1, 0, sizeof Id3v1);
    if (size >= kId3v1Size && RawFileReadAt(file.file, size - kId3v1Size, Id3v1, kId3v1Size) == kId3v1Size &&
        std::memcmp(Id3v1, "TAG", 3) == 0) {
        if (AudioLength <= kId3v1Size)
            return kImageNotFound;
        AudioLength -= kId3v1Size;
    } else {
        Id3v1[0] = 0;
    }
    return kImageOk;
}

// The resampler turns frame numbers into output samples by walking every
// frame up to the one asked for, and the track's frame count comes first from
// the Xing/Info header when there is one.  A header that claims four billion
// frames in a file of a few bytes (seen by fuzzing) would keep the open busy
// for hours.  So a decoder without resampling, where those sums are direct,
// compares the claim with the frames really there; a claim that exceeds them
// is ignored.  A true claim is kept, because the gapless trimming at the end
// of the track follows it.
bool mp3binfile::StatedLengthHolds()
{
    int error = MPG123_OK;
    mpg123_handle* probe = mpg123_new(nullptr, &error);
    if (!probe)
        return false;
    DecoderCloser closer{probe};
    mpg123_param(probe, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    if (window_->Seek(0) != 0 || mpg123_replace_reader_handle(probe, WindowRead, WindowSeek, nullptr) != MPG123_OK ||
        mpg123_open_handle(probe, window_) != MPG123_OK)
        return false;
    const off_t claimed = mpg123_framelength(probe);
    if (mpg123_scan(probe) != MPG123_OK)
        return false;
    const off_t present = mpg123_framelength(probe);
    return claimed >= 0 && present >= 0 && claimed <= present;
}

int mp3binfile::OpenDecoder()
{
    InitLibrary();
    int error = MPG123_OK;
    decoder_ = mpg123_new(nullptr, &error);
    if (!decoder_)
        return kImageNoMemory;
    // Always 16-bit stereo at the CD rate: a mono file is doubled to both
    // channels and another rate is resampled.
    long flags = MPG123_FORCE_STEREO | MPG123_QUIET;
    if (!StatedLengthHolds())
        flags |= MPG123_IGNORE_STREAMLENGTH;
    mpg123_param(decoder_, MPG123_ADD_FLAGS, flags, 0);
    mpg123_param(decoder_, MPG123_FORCE_RATE, kCdRate, 0);
    mpg123_format_none(decoder_);
    mpg123_format(decoder_, kCdRate, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (window_->Seek(0) != 0 || mpg123_replace_reader_handle(decoder_, WindowRead, WindowSeek, nullptr) != MPG123_OK ||
        mpg123_open_handle(decoder_, window_) != MPG123_OK)
        return kImageNotFound;
    mpg123_frameinfo info{};
    // The scan walks every frame, which gives the exact decoded length.
    if (mpg123_scan(decoder_) != MPG123_OK || mpg123_info(decoder_, &info) != MPG123_OK)
        return kImageNotFound;
    SampleRate = static_cast<int>(info.rate);
    Stereo = info.mode != MPG123_M_MONO ? 1 : 0;
    const off_t samples = mpg123_length(decoder_);
    if (samples < 0)
        return kImageNotFound;
    length_ = static_cast<uint64_t>(samples) * kBytesPerFrame;
    return mpg123_seek(decoder_, 0, SEEK_SET) < 0 ? kImageNotFound : kImageOk;
}

size_t mp3binfile::Read(void* buffer, size_t length)
{
    if (!decoder_)
        return 0;
    size_t total = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (total < length) {
        size_t done = 0;
        const int status = mpg123_read(decoder_, out + total, length - total, &done);
        total += done;
        if (status == MPG123_NEW_FORMAT || (status == MPG123_OK && done > 0))
            continue;
        if (status != MPG123_OK || done == 0)
            break;
    }
    return total;
}

int mp3binfile::Seek(uint64_t position)
{
    if (!decoder_ || position > length_)
        return kImageFailed;
    return mpg123_seek(decoder_, static_cast<off_t>(position / kBytesPerFrame), SEEK_SET) < 0 ? kImageFailed
                                                                                                : kImageOk;
}
