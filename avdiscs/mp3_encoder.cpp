/*
 * Drives one libmp3lame encoder per Mp3Stream at a constant bitrate. beInitStream creates the
 * encoder and reports the chunk and output sizes, beEncodeChunk then takes the samples in playing
 * order, beDeinitStream drains what is still buffered, and beCloseStream frees the encoder. No
 * call takes the size of the output buffer: LAME is told that it holds *outputSize bytes, so the
 * caller must supply at least that many.
 */
#include "avdiscs/mp3_encoder.h"

#include <lame/lame.h>

namespace {

// One MPEG-1 Layer III frame holds 1,152 sample frames.
constexpr uint32_t kFrameSamples = 1152;
constexpr uint32_t kChannels = 2;

// The output size the encoder's documentation gives as always enough for a
// number of sample frames: 1.25 times their count plus 7,200 bytes.
uint32_t OutputBound(uint32_t frames)
{
    // For one chunk of 1,152 frames this is 1,152 + 288 + 7,200 = 8,640 bytes.
    return frames + frames / 4 + 7200;
}

}  // namespace

int beInitStream(const BE_CONFIG& config, uint32_t* samples, uint32_t* outputSize, Mp3Stream* stream)
{
    lame_global_flags* gf = lame_init();
    if (!gf)
        return 1;
    lame_set_in_samplerate(gf, static_cast<int>(config.dwSampleRate));
    lame_set_out_samplerate(gf, static_cast<int>(config.dwReSampleRate ? config.dwReSampleRate : config.dwSampleRate));
    lame_set_num_channels(gf, kChannels);
    lame_set_mode(gf, config.nMode == kMp3ModeJointStereo ? JOINT_STEREO : STEREO);
    lame_set_VBR(gf, vbr_off);
    lame_set_brate(gf, static_cast<int>(config.dwBitrate));
    lame_set_quality(gf, config.nPreset);
    lame_set_original(gf, config.bOriginal ? 1 : 0);
    lame_set_error_protection(gf, config.bCRC ? 1 : 0);
    lame_set_bWriteVbrTag(gf, config.bWriteVbrTag ? 1 : 0);
    // LAME picks the MPEG version from the output rate: 22,050 Hz gives MPEG-2, so a configuration
    // that asks for MPEG-1 is refused here.
    if (lame_init_params(gf) < 0 || (config.dwMpegVersion == 1 && lame_get_version(gf) != 1)) {
        lame_close(gf);
        return 1;
    }
    stream->encoder = gf;
    *samples = kFrameSamples * kChannels;
    *outputSize = OutputBound(kFrameSamples);
    return 0;
}

int beEncodeChunk(Mp3Stream* stream, uint32_t samples, const int16_t* pcm, uint8_t* output, uint32_t* written)
{
    *written = 0;
    // samples counts both channels, so a full chunk is 2,304; a larger one could make more bytes
    // than the promised output size.
    if (!stream->encoder || samples > kFrameSamples * kChannels)
        return 1;
    // The buffer is interleaved left, right; its frames are half its samples.
    int made = lame_encode_buffer_interleaved(stream->encoder, const_cast<short*>(pcm),
                                              static_cast<int>(samples / kChannels), output,
                                              static_cast<int>(OutputBound(kFrameSamples)));
    if (made < 0)
        return 1;
    *written = static_cast<uint32_t>(made);
    return 0;
}

int beDeinitStream(Mp3Stream* stream, uint8_t* output, uint32_t* written)
{
    *written = 0;
    if (!stream->encoder)
        return 1;
    // Flushing leaves the encoder allocated, so beCloseStream is still needed afterwards, also
    // when the flush fails.
    int made = lame_encode_flush(stream->encoder, output, static_cast<int>(OutputBound(kFrameSamples)));
    if (made < 0)
        return 1;
    *written = static_cast<uint32_t>(made);
    return 0;
}

void beCloseStream(Mp3Stream* stream)
{
    if (stream->encoder)
        lame_close(stream->encoder);
    // With the pointer cleared, a second close does nothing and later encode or flush calls return
    // 1.
    stream->encoder = nullptr;
}
