#include "drives/wave_out_proc.h"

#include <algorithm>
#include <chrono>
#include <cstring>

using orvel::platform::AudioSink;
using orvel::platform::kAudioOk;

namespace {

constexpr int kBufferCount = 10;
constexpr auto kPollInterval = std::chrono::milliseconds(20);

// Buffers live in one 32-bit sized block, as the rest of the core's buffers.
constexpr uint64_t kLargestBlock = 0x7fffffff;

}  // namespace

CWaveOutProc::CWaveOutProc(const WAVEFORMATEX& format, WaveOutCallback callback, void* user, int seconds)
    : format_(format), callback_(callback), user_(user)
{
    uint64_t total = uint64_t(std::max(seconds, 0)) * format.nAvgBytesPerSec;
    total_size_ = total <= kLargestBlock ? uint32_t(total) : 0;
}

CWaveOutProc::~CWaveOutProc()
{
    Stop();
}

bool CWaveOutProc::Start()
{
    if (running_ || !callback_ || total_size_ / kBufferCount == 0)
        return false;
    // A player that ended by itself may still be sending its last event.
    if (thread_.joinable())
        thread_.join();
    {
        std::lock_guard lock(pause_mutex_);
        pause_wanted_ = pause_applied_ = false;
        thread_ended_ = false;
    }
    running_ = true;
    thread_ = std::thread(&CWaveOutProc::PlayThread, this);
    return true;
}

bool CWaveOutProc::Stop()
{
    running_ = false;
    if (thread_.joinable())
        thread_.join();
    device_.reset();
    return true;
}

int CWaveOutProc::GetState()
{
    if (!running_)
        return 0;
    std::lock_guard lock(pause_mutex_);
    return pause_wanted_ ? 2 : 1;
}

bool CWaveOutProc::Pause()
{
    return ChangePause(true);
}

bool CWaveOutProc::Resume()
{
    return ChangePause(false);
}

bool CWaveOutProc::ChangePause(bool pause)
{
    std::unique_lock lock(pause_mutex_);
    if (!running_ || thread_ended_ || pause_wanted_ == pause)
        return false;
    pause_wanted_ = pause;
    pause_done_.wait(lock, [&] { return pause_applied_ == pause || thread_ended_; });
    return true;
}

// Carries out a pause or resume the owner asked for, between two steps of
// the player, so the callback hears of it on the player's own thread.
void CWaveOutProc::ApplyPause(AudioSink& device)
{
    bool wanted;
    {
        std::lock_guard lock(pause_mutex_);
        if (pause_wanted_ == pause_applied_)
            return;
        wanted = pause_wanted_;
    }
    if (wanted)
        device.Pause();
    else
        device.Restart();
    Notify(WAVEOUT_EVENT_PAUSE);
    std::lock_guard lock(pause_mutex_);
    pause_applied_ = wanted;
    pause_done_.notify_all();
}

int CWaveOutProc::Notify(int event)
{
    _bufferPtr<char> none(0);
    uint32_t count = 0;
    return callback_(user_, event, &none, &count);
}

wavehdr_tag* CWaveOutProc::FreeHeader()
{
    for (auto& header : headers_)
        if (!(header.dwFlags & WHDR_PREPARED))
            return &header;
    return nullptr;
}

bool CWaveOutProc::AnyPrepared() const
{
    return std::any_of(headers_.begin(), headers_.end(),
                       [](const wavehdr_tag& header) { return header.dwFlags & WHDR_PREPARED; });
}

// Takes back every buffer the device has finished with; the ones it still
// plays stay prepared.
void CWaveOutProc::ReleaseHeaders(AudioSink& device)
{
    for (auto& header : headers_)
        if (header.dwFlags & WHDR_PREPARED)
            device.UnprepareHeader(&header);
}

void CWaveOutProc::PlayThread()
{
    const uint32_t size = total_size_ / kBufferCount;
    device_ = orvel::platform::CreateAudioSink();
    if (device_->Open(format_) != kAudioOk) {
        // The owner learns of it as of any other end: the running state
        // drops and the stop event comes, so nobody waits for a player that
        // never played, and Start works again.
        device_.reset();
        running_ = false;
    } else {
        pcm_.assign(total_size_, 0);
        headers_.assign(kBufferCount, wavehdr_tag{});
        Notify(WAVEOUT_EVENT_START);

        _bufferPtr<char> data(0);  // the callback's latest piece
        uint32_t have = 0;         // bytes of sound in it
        uint32_t used = 0;         // of which already copied into buffers
        int answer = WAVEOUT_MORE;
        for (;;) {
            ApplyPause(*device_);
            ReleaseHeaders(*device_);
            if (!running_) {
                device_->Reset();
                break;
            }
            if ((answer == WAVEOUT_LAST && used >= have) || answer == WAVEOUT_STOP) {
                if (!AnyPrepared()) {
                    running_ = false;
                    break;
                }
                std::this_thread::sleep_for(kPollInterval);
                continue;
            }
            wavehdr_tag* header = FreeHeader();
            if (!header) {
                std::this_thread::sleep_for(kPollInterval);
                continue;
            }
            char* buffer = pcm_.data() + size_t(header - headers_.data()) * size;
            uint32_t fill = 0;
            for (;;) {
                if (used >= have && answer != WAVEOUT_LAST) {
                    have = 0;
                    used = 0;
                    answer = callback_(user_, WAVEOUT_EVENT_DATA, &data, &have);
                    // Never read past what the callback actually handed over.
                    have = std::min<uint32_t>(have, uint32_t(std::max(data.GetSize(), 0)));
                    if (answer == WAVEOUT_STOP || !running_)
                        break;
                }
                uint32_t take = std::min(size - fill, have - used);
                if (take)
                    std::memcpy(buffer + fill, data.GetData() + used, take);
                fill += take;
                used += take;
                if (fill == size || (answer == WAVEOUT_LAST && used >= have)) {
                    *header = wavehdr_tag{};
                    header->lpData = buffer;
                    header->dwBufferLength = fill;
                    device_->PrepareHeader(header);
                    device_->Write(header);
                    break;
                }
            }
        }
        // A reset leaves buffers that were still queued prepared; take them
        // back before the device closes and the block they live in is freed.
        ReleaseHeaders(*device_);
        running_ = false;
        device_->Close();
        device_.reset();
        pcm_ = {};
        headers_ = {};
    }
    Notify(WAVEOUT_EVENT_STOPPED);
    std::lock_guard lock(pause_mutex_);
    thread_ended_ = true;
    pause_done_.notify_all();
}
