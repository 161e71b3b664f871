// ISOFileCache: the read-ahead ring buffer between an image source and a
// recorder.  A filler thread reads a byte range of an OrvelFile into the ring
// while the burn thread takes the data out in command-sized pieces, so a
// bursty source (a block store producing file data on demand, a slow file)
// does not starve the drive.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class OrvelFile;

// Ring sizes the burn routines ask for: 8 MiB over 2048-byte images, 3566
// whole raw sectors over 2352-byte ones.
inline constexpr uint32_t kCacheSizeUser = 8388608;
inline constexpr uint32_t kCacheSizeRaw = 8387232;
// How long a reader waits for the filler before it gives up.
inline constexpr uint32_t kCacheReadTimeoutMs = 240000;

// An auto-reset event: Set wakes one waiter, and the wake is consumed.
class CacheEvent {
public:
    void Set();
    // True when the event was set within the time.
    bool Wait(uint32_t milliseconds);
    void Wait();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
};

struct ISOFileCache {
    OrvelFile* Source = nullptr;  // not owned
    uint32_t Size = 0;
    uint8_t EndOfData = 0;
    uint8_t StopRequested = 0;
    std::thread FillerThread;
    CacheEvent SpaceEvent;
    CacheEvent DataEvent;
    uint64_t SourceSize = 0;
    std::mutex Lock;
    std::unique_ptr<uint8_t[]> Ring;
    uint32_t ReadPos = 0;
    uint32_t Filled = 0;
    uint64_t Remaining = 0;
    uint8_t ReadError = 0;
    uint64_t RangeStart = 0;
    uint64_t RangeLength = 0;  // 0: to the end of the source

    // The record with its filler running, or null (no source, no memory, a
    // start at or beyond the end of the source, a source that cannot seek).
    static ISOFileCache* Open(OrvelFile* source, uint32_t size, uint64_t start, uint64_t length);
    // Bytes copied: count, fewer at the end of the range or after a failed
    // source read, 0 when nothing more comes or the filler stalled for
    // kCacheReadTimeoutMs.  A count above Size is cut to Size.
    static size_t Read(ISOFileCache* cache, void* buffer, size_t count);
    // Stops the filler and frees the record; null is ignored.
    static void Close(ISOFileCache* cache);

    // Unread bytes now, for the status line.
    uint32_t Buffered();

    void FillThread();
    // Test hook: how long Read waits before giving up (kCacheReadTimeoutMs).
    uint32_t ReadTimeoutMs = kCacheReadTimeoutMs;
};
