// The MP3 encoder's stream interface (libmp3lame behind it): a stream is
// initialised from a configuration, fed chunks of 16-bit interleaved stereo
// samples, finished (which gives the last frames) and closed.
#pragma once

#include <cstddef>
#include <cstdint>

struct lame_global_struct;

constexpr int kMp3ModeStereo = 0;
constexpr int kMp3ModeJointStereo = 1;

struct BE_CONFIG {
    uint32_t dwSampleRate = 44100;
    uint32_t dwReSampleRate = 0;  // 0: the output keeps the input rate
    int nMode = kMp3ModeJointStereo;
    uint32_t dwBitrate = 192;     // kbit/s, constant
    int nPreset = 2;              // the encoder's quality setting, 0 best to 9 fastest
    uint32_t dwMpegVersion = 1;   // MPEG-1
    bool bOriginal = true;
    bool bCRC = false;
    bool bWriteVbrTag = false;
};

struct Mp3Stream {
    lame_global_struct* encoder = nullptr;
};

// 0, or 1 when the encoder refuses the configuration.  *samples is the
// chunk size in 16-bit samples (both channels counted), *outputSize the
// output buffer one chunk or the final flush needs.
int beInitStream(const BE_CONFIG& config, uint32_t* samples, uint32_t* outputSize, Mp3Stream* stream);
// Encodes `samples` 16-bit samples (at most one chunk); the MP3 bytes made
// go to output, their count to *written.  0, or 1 on an encoder failure.
int beEncodeChunk(Mp3Stream* stream, uint32_t samples, const int16_t* pcm, uint8_t* output, uint32_t* written);
// Flushes the frames the encoder still holds.  0, or 1 on failure.
int beDeinitStream(Mp3Stream* stream, uint8_t* output, uint32_t* written);
void beCloseStream(Mp3Stream* stream);
