// CWaveOutProc: plays a stream of PCM audio on a thread of its own.
//
// The player knows nothing about where the sound comes from: its owner's
// callback hands it the data piece by piece, on the player's thread.  Ten
// buffers, together the chosen number of seconds of sound, cycle through the
// audio sink, so the output never runs dry while the callback fetches the
// next piece.
#pragma once

#include "core/buffer_ptr.h"
#include "platform/audio_sink.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Events the player sends to its callback.
enum : int {
    WAVEOUT_EVENT_DATA = 0,     // fill the buffer and store the byte count
    WAVEOUT_EVENT_START = 1,    // the device is open; before the first data request
    WAVEOUT_EVENT_PAUSE = 2,    // the player has paused or resumed
    WAVEOUT_EVENT_STOPPED = 3,  // the device is closed and the thread is about to end
};

// Answers of the callback to a data request.
enum : int {
    WAVEOUT_MORE = 0,  // more data will follow
    WAVEOUT_LAST = 1,  // this is the last data: play out and end
    WAVEOUT_STOP = 2,  // stop now; the data of this call is not played
};

// (user value, event, buffer, byte count).  For a data request the callback
// may replace the buffer's storage as it likes and stores how many of its
// bytes are sound; a count of 0 with WAVEOUT_MORE makes the player ask again.
// The answer to other events is not used.
typedef int (*WaveOutCallback)(void* user, int event, _bufferPtr<char>* buffer, uint32_t* count);

class CWaveOutProc {
public:
    CWaveOutProc(const WAVEFORMATEX& format, WaveOutCallback callback, void* user, int seconds);
    virtual ~CWaveOutProc();
    CWaveOutProc(const CWaveOutProc&) = delete;
    CWaveOutProc& operator=(const CWaveOutProc&) = delete;

    // False when the player runs already, has no callback, or its buffering
    // comes to no whole bytes per buffer; else starts the player thread.
    bool Start();
    // Clears the running state and waits, without a time limit, until the
    // player thread has reset and closed the device and ended.  Call it from
    // the owner's thread, never from the callback.
    bool Stop();
    // 0 not running, 1 running, 2 running but paused.
    int GetState();
    // Pause and resume the running player.  Each returns once the player
    // thread has done it and sent WAVEOUT_EVENT_PAUSE (or has ended); false
    // when the player is not running or already in that state.
    bool Pause();
    bool Resume();

private:
    void PlayThread();
    bool ChangePause(bool pause);
    void ApplyPause(orvel::platform::AudioSink& device);
    int Notify(int event);
    void ReleaseHeaders(orvel::platform::AudioSink& device);
    wavehdr_tag* FreeHeader();
    bool AnyPrepared() const;

    std::unique_ptr<orvel::platform::AudioSink> device_;  // open while the thread plays
    std::thread thread_;
    WAVEFORMATEX format_;
    std::atomic<bool> running_{false};
    uint32_t total_size_;
    std::vector<char> pcm_;              // the ten buffers, one after the other
    std::vector<wavehdr_tag> headers_;   // one per buffer
    WaveOutCallback callback_;
    void* user_;

    // Pause requests from the owner, carried out by the player thread.
    std::mutex pause_mutex_;
    std::condition_variable pause_done_;
    bool pause_wanted_ = false;
    bool pause_applied_ = false;
    bool thread_ended_ = true;
};
