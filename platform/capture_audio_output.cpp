#include "platform/capture_audio_output.h"

#include <thread>
#include <utility>

namespace orvel::platform {

CaptureAudioOutput::CaptureAudioOutput(std::string path, bool real_time)
    : path_(std::move(path)), real_time_(real_time)
{
}

CaptureAudioOutput::~CaptureAudioOutput()
{
    Close();
}

int CaptureAudioOutput::Open(const WAVEFORMATEX& format)
{
    if (!IsPlayablePcm(format))
        return kAudioBadFormat;
    if (!path_.empty()) {
        file_ = std::fopen(path_.c_str(), "wb");
        if (!file_)
            return kAudioDeviceUnavailable;
    }
    bytes_per_second_ = format.nAvgBytesPerSec;
    clock_running_ = false;
    return kAudioOk;
}

int CaptureAudioOutput::Play(const char* data, size_t size)
{
    // Flushed at once, so what the file holds is what has been played so far.
    if (file_ && (std::fwrite(data, 1, size, file_) != size || std::fflush(file_) != 0))
        return kAudioWriteFailed;
    if (!real_time_)
        return kAudioOk;
    if (!clock_running_) {
        started_ = Clock::now();
        played_ = 0;
        clock_running_ = true;
    }
    played_ += size;
    // Wait until the bytes taken so far would have played; counting from
    // one start point keeps rounding from adding up over a long stream.
    auto due = started_ + std::chrono::microseconds(played_ * 1000000 / bytes_per_second_);
    std::this_thread::sleep_until(due);
    return kAudioOk;
}

void CaptureAudioOutput::Pause()
{
    clock_running_ = false;
}

void CaptureAudioOutput::Resume()
{
    clock_running_ = false;
}

void CaptureAudioOutput::Discard()
{
    clock_running_ = false;
}

void CaptureAudioOutput::Close()
{
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

}  // namespace orvel::platform
