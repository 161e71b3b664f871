#include "platform/alsa_audio_output.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <utility>

namespace orvel::platform {

namespace {

// What the device buffers ahead of the ear: short enough that a pause or a
// stop is heard at once, long enough to ride over a busy moment.
constexpr unsigned kLatencyMicroseconds = 100000;

snd_pcm_format_t AlsaFormat(uint16_t bits)
{
    switch (bits) {
    case 8:
        return SND_PCM_FORMAT_U8;
    case 16:
        return SND_PCM_FORMAT_S16_LE;
    case 24:
        return SND_PCM_FORMAT_S24_3LE;  // packed three-byte samples, as in WAV
    default:
        return SND_PCM_FORMAT_S32_LE;
    }
}

}  // namespace

AlsaAudioOutput::AlsaAudioOutput(std::string device) : device_(std::move(device)) {}

AlsaAudioOutput::~AlsaAudioOutput()
{
    if (pcm_) {
        Discard();
        Close();
    }
}

int AlsaAudioOutput::Open(const WAVEFORMATEX& format)
{
    if (!IsPlayablePcm(format))
        return kAudioBadFormat;
    if (snd_pcm_open(&pcm_, device_.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0) {
        pcm_ = nullptr;
        return kAudioDeviceUnavailable;
    }
    if (snd_pcm_set_params(pcm_, AlsaFormat(format.wBitsPerSample), SND_PCM_ACCESS_RW_INTERLEAVED,
                           format.nChannels, format.nSamplesPerSec, 1, kLatencyMicroseconds) < 0) {
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
        return kAudioBadFormat;
    }
    snd_pcm_hw_params_t* params = nullptr;
    can_pause_ = false;
    if (snd_pcm_hw_params_malloc(&params) == 0) {
        can_pause_ = snd_pcm_hw_params_current(pcm_, params) == 0 && snd_pcm_hw_params_can_pause(params);
        snd_pcm_hw_params_free(params);
    }
    frame_ = format.nBlockAlign;
    paused_ = discarded_ = false;
    partial_.clear();
    return kAudioOk;
}

int AlsaAudioOutput::WriteFrames(const char* data, size_t frames)
{
    while (frames > 0) {
        snd_pcm_sframes_t written = snd_pcm_writei(pcm_, data, frames);
        if (written < 0) {
            // An underrun (also after a pause on a device that cannot pause)
            // or a suspend: bring the device back and go on.
            if (snd_pcm_recover(pcm_, int(written), 1) < 0)
                return kAudioWriteFailed;
            continue;
        }
        data += size_t(written) * frame_;
        frames -= size_t(written);
    }
    return kAudioOk;
}

int AlsaAudioOutput::Play(const char* data, size_t size)
{
    if (!pcm_)
        return kAudioNotOpen;
    discarded_ = false;
    if (!partial_.empty()) {
        size_t take = std::min(size, frame_ - partial_.size());
        partial_.insert(partial_.end(), data, data + take);
        data += take;
        size -= take;
        if (partial_.size() < frame_)
            return kAudioOk;
        int status = WriteFrames(partial_.data(), 1);
        partial_.clear();
        if (status != kAudioOk)
            return status;
    }
    size_t frames = size / frame_;
    if (int status = WriteFrames(data, frames))
        return status;
    partial_.assign(data + frames * frame_, data + size);
    return kAudioOk;
}

void AlsaAudioOutput::Pause()
{
    // A device without pause support plays out its short buffer and then
    // runs dry; the write after Resume recovers from that underrun, so
    // nothing is lost either way.
    if (pcm_ && can_pause_ && snd_pcm_state(pcm_) == SND_PCM_STATE_RUNNING)
        paused_ = snd_pcm_pause(pcm_, 1) == 0;
}

void AlsaAudioOutput::Resume()
{
    if (pcm_ && paused_)
        snd_pcm_pause(pcm_, 0);
    paused_ = false;
}

void AlsaAudioOutput::Discard()
{
    if (!pcm_)
        return;
    snd_pcm_drop(pcm_);
    snd_pcm_prepare(pcm_);
    paused_ = false;
    discarded_ = true;
    partial_.clear();
}

void AlsaAudioOutput::Close()
{
    if (!pcm_)
        return;
    if (!discarded_ && !paused_)
        snd_pcm_drain(pcm_);
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
}

}  // namespace orvel::platform
