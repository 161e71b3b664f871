// mp3binfile: the decoded output of an MP3 file as a stream of CD-DA bytes.
//
// The MPEG audio decoder (libmpg123) reads only the file's audio bytes, the
// window between the ID3v2 tag at its start and the ID3v1 tag at its end,
// and delivers 16-bit little-endian stereo at 44,100 Hz whatever the file
// holds: a 48 kHz file is resampled and a mono one doubled to both
// channels, so that the track plays at its own speed on a CD.
#pragma once

#include <cstddef>
#include <cstdint>

#include "avdiscs/wave_bin_file.h"

struct mpg123_handle_struct;

// The lowest sample rate a file may have to become a CD track; lower rates
// (32 kHz, the MPEG-2 rates) are refused.
constexpr int kMp3MinimumSampleRate = 40000;

class mp3binfile : public abinfile {
public:
    mp3binfile();
    ~mp3binfile() override;

    // 0 opened; 1 already open; 2 the file cannot be opened; otherwise the
    // window's failure or kImageNotFound when the decoder finds no MPEG
    // audio in it.
    int OpenFile(const char* path);
    void Close();

    size_t Read(void* buffer, size_t length) override;
    // Seeks to a decoded byte offset (rounded down to a sample frame).
    int Seek(uint64_t position) override;
    // The decoded length in bytes, from a scan of the whole file.
    uint64_t Length() const override { return length_; }

    // The file's ID3v1 tag (first byte 0 when it has none).
    uint8_t Id3v1[128] = {};
    // The file's own sample rate and whether it is stereo, as the decoder
    // found them in the first frame.
    int SampleRate = 0;
    int Stereo = 0;
    // Where the audio bytes lie in the file.
    uint64_t AudioStart = 0;
    uint64_t AudioLength = 0;

private:
    int FindAudioWindow(const char* path);
    int OpenDecoder();
    bool StatedLengthHolds();

    wavebinfile* window_ = nullptr;
    mpg123_handle_struct* decoder_ = nullptr;
    uint64_t length_ = 0;
};
