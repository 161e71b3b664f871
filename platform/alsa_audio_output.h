// The audio output through the machine's sound system (ALSA).
#pragma once

#include "platform/audio_sink.h"

#include <string>
#include <vector>

typedef struct _snd_pcm snd_pcm_t;

namespace orvel::platform {

class AlsaAudioOutput : public AudioBackend {
public:
    explicit AlsaAudioOutput(std::string device);
    ~AlsaAudioOutput() override;

    int Open(const WAVEFORMATEX& format) override;
    int Play(const char* data, size_t size) override;
    void Pause() override;
    void Resume() override;
    void Discard() override;
    void Close() override;

private:
    int WriteFrames(const char* data, size_t frames);

    std::string device_;
    snd_pcm_t* pcm_ = nullptr;
    size_t frame_ = 0;
    bool can_pause_ = false;
    bool paused_ = false;
    bool discarded_ = false;
    // Blocks need not end on a frame boundary; the bytes of a split frame
    // wait here for the rest of it.
    std::vector<char> partial_;
};

}  // namespace orvel::platform
