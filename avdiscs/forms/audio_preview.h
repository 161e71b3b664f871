// TAudioPreview: plays audio CD tracks through the wave-out player.
//
// The play queue holds the tracks still to play, the head first; the
// player's data requests, on the player's own thread, open the head's
// source, read it a few sectors at a time and drop it from the queue once
// its audio is out.  The trailing silence of a track is never played.
//
// PlayLock guards PlayQueue and PlayIndex.  The feeder holds it for one
// whole data request, so the owner's thread never closes a source being
// read; the owner never waits for the player while it holds the lock.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "drives/wave_out_proc.h"

class TOrvelAudioTrack;

class TAudioPreview {
public:
    // stopped runs on the player's thread when that thread ends (after the
    // queue ran out or the player was stopped); it must only post.
    explicit TAudioPreview(std::function<void()> stopped);
    ~TAudioPreview();
    TAudioPreview(const TAudioPreview&) = delete;
    TAudioPreview& operator=(const TAudioPreview&) = delete;

    // Queues the tracks in the order given and starts the player.  A player
    // still playing out an earlier queue is stopped first, or it would
    // refuse to start.
    void Play(const std::vector<TOrvelAudioTrack*>& tracks);
    // Stops the player (waiting for its thread), closes an open source and
    // empties the queue.  The player is stopped also when the queue has run
    // out: it still plays the sound it took last.
    void Stop();
    bool Queued() const;
    // Something is queued, or the player still plays out what it took.
    bool Playing() const;
    bool IsQueued(const TOrvelAudioTrack* track) const;

    // The player's callback: event 0 asks for data, event 3 says the
    // player's thread is ending; every other event is answered 0.
    static int AudioPreviewFeeder(void* preview, int event, _bufferPtr<char>* buffer, uint32_t* length);
    // One data request, under PlayLock: the next at most 20 sectors of the
    // head track.  1 when the queue is empty.
    int FeedPreview(_bufferPtr<char>* buffer, uint32_t* length);

    std::unique_ptr<CWaveOutProc> WavePlayer;

private:
    mutable std::mutex PlayLock;
    std::vector<TOrvelAudioTrack*> PlayQueue;  // not owned
    int PlayIndex = -1;
    std::function<void()> stopped_;
};
