/*
 * Plays queued PCM blocks on a worker thread while the writer's thread queues, pauses and resets
 * them. Open starts Run, Write appends to queue_, and Run feeds the front block to the back end
 * piece by piece, taking it off the queue once it is finished; UnprepareHeader is how the writer
 * finds that out. mutex_ guards the queue and flags but is released during Play, so Pause and
 * Reset wait on idle_ until busy_ is false.
 */
#include "platform/audio_sink.h"

#include <algorithm>

namespace orvel::platform {

bool IsPlayablePcm(const WAVEFORMATEX& format)
{
    if (format.wFormatTag != WAVE_FORMAT_PCM)
        return false;
    if (format.nChannels < 1 || format.nChannels > 8 || format.nSamplesPerSec == 0)
        return false;
    uint16_t bits = format.wBitsPerSample;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return false;
    uint32_t frame = uint32_t(format.nChannels) * bits / 8;
    // 16-bit stereo at 44100 Hz needs a 4-byte frame and 176400 bytes a second. The product is
    // taken in 64 bits so that it cannot wrap around to a matching value.
    return format.nBlockAlign == frame && uint64_t(format.nAvgBytesPerSec) == uint64_t(format.nSamplesPerSec) * frame;
}

AudioSink::AudioSink(std::unique_ptr<AudioBackend> backend) : backend_(std::move(backend)) {}

AudioSink::~AudioSink()
{
    // Close refuses while blocks are queued and would leave the thread joinable, which ends the
    // program when worker_ is destroyed; so Reset goes first.
    if (IsOpen()) {
        Reset();
        Close();
    }
}

int AudioSink::Open(const WAVEFORMATEX& format)
{
    if (IsOpen())
        return kAudioDeviceUnavailable;
    if (!backend_)
        return kAudioBadSetting;
    if (!IsPlayablePcm(format))
        return kAudioBadFormat;
    if (int status = backend_->Open(format))
        return status;
    // About 10 ms a piece, so a pause or a reset waits no longer than that
    // for the worker to come out of the back end.
    piece_ = std::max<size_t>(1, format.nSamplesPerSec / 100) * format.nBlockAlign;
    // No lock is needed, as the worker starts below. closing_ is still true from an earlier Close
    // and would end the new worker at once.
    queue_.clear();
    cursor_ = 0;
    busy_ = paused_ = closing_ = false;
    worker_ = std::thread(&AudioSink::Run, this);
    return kAudioOk;
}

bool AudioSink::Queued(const wavehdr_tag* header) const
{
    return std::find(queue_.begin(), queue_.end(), header) != queue_.end();
}

int AudioSink::PrepareHeader(wavehdr_tag* header)
{
    if (!IsOpen())
        return kAudioNotOpen;
    header->dwFlags |= WHDR_PREPARED;
    return kAudioOk;
}

int AudioSink::UnprepareHeader(wavehdr_tag* header)
{
    std::lock_guard lock(mutex_);
    if (Queued(header))
        return kAudioStillPlaying;
    header->dwFlags &= ~WHDR_PREPARED;
    return kAudioOk;
}

int AudioSink::Write(wavehdr_tag* header)
{
    if (!IsOpen())
        return kAudioNotOpen;
    if (!(header->dwFlags & WHDR_PREPARED))
        return kAudioNotPrepared;
    std::lock_guard lock(mutex_);
    if (Queued(header))
        return kAudioStillPlaying;
    queue_.push_back(header);
    wake_.notify_all();
    return kAudioOk;
}

int AudioSink::Pause()
{
    if (!IsOpen())
        return kAudioNotOpen;
    std::unique_lock lock(mutex_);
    if (paused_)
        return kAudioOk;
    // Set before the wait, so the worker finishes its piece and does not start another.
    paused_ = true;
    idle_.wait(lock, [this] { return !busy_; });
    backend_->Pause();
    return kAudioOk;
}

int AudioSink::Restart()
{
    if (!IsOpen())
        return kAudioNotOpen;
    std::lock_guard lock(mutex_);
    if (!paused_)
        return kAudioOk;
    // Done before the worker can wake, as Play must not overlap Resume.
    backend_->Resume();
    paused_ = false;
    wake_.notify_all();
    return kAudioOk;
}

int AudioSink::Reset()
{
    if (!IsOpen())
        return kAudioNotOpen;
    std::unique_lock lock(mutex_);
    ++generation_;
    queue_.clear();
    cursor_ = 0;
    // The block the worker is playing belongs to the writer again once
    // Reset returns, so wait until the worker has let go of it.
    idle_.wait(lock, [this] { return !busy_; });
    backend_->Discard();
    return kAudioOk;
}

int AudioSink::Close()
{
    if (!IsOpen())
        return kAudioNotOpen;
    {
        std::lock_guard lock(mutex_);
        if (!queue_.empty())
            return kAudioStillPlaying;
        closing_ = true;
        wake_.notify_all();
    }
    // Joined outside the lock, because the worker needs mutex_ to see closing_ and return.
    worker_.join();
    backend_->Close();
    return kAudioOk;
}

void AudioSink::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return closing_ || (!paused_ && !queue_.empty()); });
        if (closing_)
            return;
        wavehdr_tag* header = queue_.front();
        uint64_t generation = generation_;
        // With 1764-byte pieces (44100 Hz, 4-byte frames) a 4000-byte block is played as 1764,
        // 1764 and 472. An empty block gives size 0, skips Play and is popped below.
        size_t size = std::min<size_t>(piece_, header->dwBufferLength - cursor_);
        const char* data = header->lpData + cursor_;
        busy_ = true;
        lock.unlock();
        int status = size ? backend_->Play(data, size) : kAudioOk;
        lock.lock();
        busy_ = false;
        idle_.notify_all();
        if (generation != generation_)
            continue;  // reset while playing: the block is no longer ours
        cursor_ += size;
        // A block the output refuses is given back as finished, so the
        // writer is never left waiting for it.
        if (status != kAudioOk || cursor_ >= header->dwBufferLength) {
            queue_.pop_front();
            cursor_ = 0;
        }
    }
}

}  // namespace orvel::platform
