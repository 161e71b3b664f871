#include "avdiscs/forms/audio_preview.h"

#include <algorithm>

#include "avdiscs/audio_track.h"

namespace {

constexpr uint32_t kSectorsPerRequest = 20;
constexpr int kPlayerSeconds = 2;

WAVEFORMATEX CdAudioFormat()
{
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = 44100;
    format.nAvgBytesPerSec = 176400;
    format.nBlockAlign = 4;
    format.wBitsPerSample = 16;
    return format;
}

}  // namespace

TAudioPreview::TAudioPreview(std::function<void()> stopped) : stopped_(std::move(stopped))
{
    WavePlayer = std::make_unique<CWaveOutProc>(CdAudioFormat(), &TAudioPreview::AudioPreviewFeeder, this,
                                                kPlayerSeconds);
}

TAudioPreview::~TAudioPreview()
{
    Stop();
    // The player goes before the lock and the callback its thread used.
    WavePlayer.reset();
}

void TAudioPreview::Play(const std::vector<TOrvelAudioTrack*>& tracks)
{
    Stop();
    {
        std::lock_guard lock(PlayLock);
        PlayQueue = tracks;
        PlayIndex = -1;
    }
    WavePlayer->Start();
}

void TAudioPreview::Stop()
{
    // The feeder drops the last track as soon as its last sectors are in the
    // player, which then holds up to kPlayerSeconds of them: an empty queue
    // is no silent player.  A player that ended by itself is only joined.
    WavePlayer->Stop();
    std::lock_guard lock(PlayLock);
    if (PlayIndex != -1 && PlayIndex < static_cast<int>(PlayQueue.size()))
        PlayQueue[PlayIndex]->CloseSource();
    PlayQueue = {};
    PlayIndex = -1;
}

bool TAudioPreview::Queued() const
{
    std::lock_guard lock(PlayLock);
    return !PlayQueue.empty();
}

bool TAudioPreview::Playing() const
{
    // The player drops its running state before it sends the stopped
    // event, so the update that event posts reads not playing.
    return Queued() || WavePlayer->GetState() != 0;
}

bool TAudioPreview::IsQueued(const TOrvelAudioTrack* track) const
{
    std::lock_guard lock(PlayLock);
    return std::find(PlayQueue.begin(), PlayQueue.end(), track) != PlayQueue.end();
}

int TAudioPreview::AudioPreviewFeeder(void* preview, int event, _bufferPtr<char>* buffer, uint32_t* length)
{
    auto* self = static_cast<TAudioPreview*>(preview);
    if (event == WAVEOUT_EVENT_DATA) {
        std::lock_guard lock(self->PlayLock);
        return self->FeedPreview(buffer, length);
    }
    if (event == WAVEOUT_EVENT_STOPPED && self->stopped_)
        self->stopped_();
    return 0;
}

int TAudioPreview::FeedPreview(_bufferPtr<char>* buffer, uint32_t* length)
{
    if (PlayQueue.empty()) {
        PlayIndex = -1;
        return WAVEOUT_LAST;
    }
    TOrvelAudioTrack* head = PlayQueue.front();
    if (PlayIndex == -1) {
        PlayIndex = 0;
        if (head->OpenSource() != 0) {
            // The player asks again at once and gets the next track.
            PlayQueue.erase(PlayQueue.begin());
            PlayIndex = -1;
            return WAVEOUT_MORE;
        }
    }
    const uint32_t audio = head->AudioSectors();
    const uint32_t start = head->Position;
    const uint32_t count = std::min(audio - std::min(start, audio), kSectorsPerRequest);
    *buffer = _bufferPtr<char>(static_cast<int>(count * kAudioSectorSize));
    *length = count * kAudioSectorSize;
    if (count != 0)
        head->ReadSectors(start, count, reinterpret_cast<uint8_t*>(buffer->GetData()));
    // A source that gave nothing more would otherwise be asked for the same
    // sectors for ever: the track ends where its data ended.
    if (head->Position >= audio || head->Position == start) {
        head->CloseSource();
        PlayQueue.erase(PlayQueue.begin());
        PlayIndex = -1;
    }
    return WAVEOUT_MORE;
}
