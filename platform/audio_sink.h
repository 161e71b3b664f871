// Audio output in place of the Windows wave-out device.
//
// An AudioSink takes PCM blocks (wave headers) in order, plays them on a
// thread of its own through an output back end, and tells the writer which
// blocks it has finished with: the same open / prepare / write / unprepare /
// pause / restart / reset / close cycle the wave-out player was built around,
// so the player keeps its shape whatever the output is.
//
// Back ends: ALSA for the machine's sound system, and a capture output that
// records the PCM (to a file, or nowhere) at playing pace or at once, for
// machines without a sound device.  Which one a new sink uses comes from the
// audio output settings: a record the program may set, otherwise the
// environment (see AudioOutputSettingsFromEnvironment).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// The wave format record of the system's interfaces (18 bytes on Windows).
struct tWAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};
using WAVEFORMATEX = tWAVEFORMATEX;

inline constexpr uint16_t WAVE_FORMAT_PCM = 1;

// One block of PCM handed to a sink.  The writer owns it; the sink reads
// lpData[0, dwBufferLength) from Write until UnprepareHeader succeeds.
// dwFlags is only ever changed on the writer's thread.
struct wavehdr_tag {
    char* lpData;
    uint32_t dwBufferLength;
    uint32_t dwBytesRecorded;
    uintptr_t dwUser;
    uint32_t dwFlags;
    uint32_t dwLoops;
    wavehdr_tag* lpNext;
    uintptr_t reserved;
};
using WAVEHDR = wavehdr_tag;

inline constexpr uint32_t WHDR_PREPARED = 0x00000002;

namespace orvel::platform {

// Status codes of the audio layer (0 = success).
enum AudioStatus : int {
    kAudioOk = 0,
    kAudioBadFormat = 1,          // a format the output cannot play (or not PCM)
    kAudioDeviceUnavailable = 2,  // the output did not open
    kAudioNotOpen = 3,
    kAudioNotPrepared = 4,        // a block written before it was prepared
    kAudioStillPlaying = 5,       // the block is still queued
    kAudioWriteFailed = 6,
    kAudioBadSetting = 7,         // the settings name no output this build knows
};

// Where a sink's sound goes.
struct AudioOutputSettings {
    enum class Kind { Alsa, Capture, Invalid };
    Kind kind = Kind::Alsa;
    std::string alsa_device = "default";
    // Capture: raw PCM, exactly as written, replaces this file at each open;
    // empty keeps nothing (a null output).
    std::string capture_path;
    // Capture: take the blocks at the pace a device would play them, or as
    // fast as they come.
    bool real_time = true;
};

// ORVEL_AUDIO_OUTPUT: unset, empty or "alsa" for ALSA's default device,
// "alsa:NAME" for the ALSA device NAME, "capture" for a null output,
// "capture:PATH" to record into PATH.  ORVEL_AUDIO_PACE: "realtime"
// (default) or "instant" for the capture output.  Anything else gives
// Kind::Invalid, whose sinks refuse to open with kAudioBadSetting.
AudioOutputSettings AudioOutputSettingsFromEnvironment();

// The program's own choice, which takes the place of the environment for
// every sink created afterwards; ClearAudioOutputSettings goes back to it.
void SetAudioOutputSettings(const AudioOutputSettings& settings);
void ClearAudioOutputSettings();
AudioOutputSettings CurrentAudioOutputSettings();

// One output.  The sink calls Open and Close from the writer's thread, Play
// from its own thread, and Pause, Resume and Discard only while Play is not
// running, so a back end needs no lock of its own.
class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    virtual int Open(const WAVEFORMATEX& format) = 0;
    // Returns once the bytes are handed to the output, which may take about
    // as long as they play.  Sizes need not be whole frames.
    virtual int Play(const char* data, size_t size) = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    // Drops whatever the output still holds.
    virtual void Discard() = 0;
    // Plays out what the output holds (unless discarded) and closes it.
    virtual void Close() = 0;
};

class AudioSink {
public:
    explicit AudioSink(std::unique_ptr<AudioBackend> backend);
    ~AudioSink();
    AudioSink(const AudioSink&) = delete;
    AudioSink& operator=(const AudioSink&) = delete;

    int Open(const WAVEFORMATEX& format);
    int PrepareHeader(wavehdr_tag* header);
    // kAudioStillPlaying while the block is queued; otherwise clears
    // WHDR_PREPARED, after which the sink no longer touches the block.
    int UnprepareHeader(wavehdr_tag* header);
    int Write(wavehdr_tag* header);
    int Pause();
    int Restart();
    // Stops at once: every queued block is finished with (unplayed) and the
    // output's own buffer is dropped before Reset returns.
    int Reset();
    // kAudioStillPlaying while blocks are queued (reset or drain first).
    int Close();
    bool IsOpen() const { return worker_.joinable(); }

private:
    void Run();
    bool Queued(const wavehdr_tag* header) const;

    std::unique_ptr<AudioBackend> backend_;
    size_t piece_ = 0;  // bytes played between looks at pause and reset

    std::mutex mutex_;
    std::condition_variable wake_;  // work queued, restarted, or closing
    std::condition_variable idle_;  // the worker left Play
    std::deque<wavehdr_tag*> queue_;
    size_t cursor_ = 0;        // bytes of the front block already played
    uint64_t generation_ = 0;  // counts resets, so a block played across one is not advanced
    bool busy_ = false;
    bool paused_ = false;
    bool closing_ = false;
    std::thread worker_;
};

// A sink over the output the settings name.  Never null; a sink whose output
// cannot be made refuses to open.
std::unique_ptr<AudioSink> CreateAudioSink(const AudioOutputSettings& settings);
std::unique_ptr<AudioSink> CreateAudioSink();  // with CurrentAudioOutputSettings()

// Checks that a format is plain interleaved PCM the back ends can play:
// 1 to 8 channels of 8, 16, 24 or 32 bits, with block alignment and byte rate
// that agree with them.
bool IsPlayablePcm(const WAVEFORMATEX& format);

}  // namespace orvel::platform
