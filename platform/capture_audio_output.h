// The audio output for machines without a sound device: it takes the PCM as
// a device would and records it, byte for byte, into a file or nowhere.
#pragma once

#include "platform/audio_sink.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace orvel::platform {

class CaptureAudioOutput : public AudioBackend {
public:
    // path empty: a null output.  real_time: Play takes as long as the bytes
    // would play, so a player sees the timing of a real device.
    CaptureAudioOutput(std::string path, bool real_time);
    ~CaptureAudioOutput() override;

    int Open(const WAVEFORMATEX& format) override;
    int Play(const char* data, size_t size) override;
    void Pause() override;
    void Resume() override;
    void Discard() override;
    void Close() override;

private:
    using Clock = std::chrono::steady_clock;

    std::string path_;
    bool real_time_;
    std::FILE* file_ = nullptr;
    uint32_t bytes_per_second_ = 0;
    // The playing clock: bytes taken since `started_`; restarted after a
    // pause or a reset, since a device plays nothing in between.
    bool clock_running_ = false;
    Clock::time_point started_;
    uint64_t played_ = 0;
};

}  // namespace orvel::platform
