/*
 * A filler thread copies a byte range of the source into the ring, and one consumer takes it out
 * through Read. Lock guards ReadPos, Filled, Remaining and the end flags, while the two events
 * only say that something changed, so both sides test the fields again after waking. Open starts
 * the thread and Close joins it. In between, the source belongs to the filler, so nothing else may
 * seek or read it.
 */
#include "drives/iso_file_cache.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "imagefiles/orvel_file.h"

void CacheEvent::Set()
{
    {
        std::lock_guard<std::mutex> hold(mutex_);
        set_ = true;
    }
    cv_.notify_one();
}

bool CacheEvent::Wait(uint32_t milliseconds)
{
    std::unique_lock<std::mutex> hold(mutex_);
    // The flag outlives the notification, so a Set that comes before the wait is not lost. Several
    // Sets before one wait count as one, which is why waiters check the real state themselves.
    if (!cv_.wait_for(hold, std::chrono::milliseconds(milliseconds), [this] { return set_; })) return false;
    set_ = false;
    return true;
}

void CacheEvent::Wait()
{
    std::unique_lock<std::mutex> hold(mutex_);
    cv_.wait(hold, [this] { return set_; });
    set_ = false;
}

ISOFileCache* ISOFileCache::Open(OrvelFile* source, uint32_t size, uint64_t start, uint64_t length)
{
    if (source == nullptr || size == 0) return nullptr;
    std::unique_ptr<ISOFileCache> cache(new (std::nothrow) ISOFileCache);
    if (!cache) return nullptr;
    cache->Source = source;
    cache->Size = size;
    cache->Ring.reset(new (std::nothrow) uint8_t[size]);
    if (!cache->Ring) return nullptr;
    cache->RangeStart = start;
    cache->RangeLength = length;
    if (source->Seek(0, 2) != 0) return nullptr;
    cache->SourceSize = source->Tell();
    if (start >= cache->SourceSize) return nullptr;
    cache->Remaining = cache->SourceSize - start;
    // With a 1000-byte source and start 200, length 0 leaves 800 bytes, length 500 leaves 500, and
    // length 900 is held to 800.
    if (length != 0 && length < cache->Remaining) cache->Remaining = length;
    if (source->Seek(static_cast<int64_t>(start), 0) != 0) return nullptr;
    ISOFileCache* record = cache.release();
    record->FillerThread = std::thread([record] { record->FillThread(); });
    return record;
}

void ISOFileCache::FillThread()
{
    // Only this thread writes into the free part of the ring and reads the
    // source, so the source reads run outside the lock.
    bool end = false;
    for (;;) {
        uint32_t at = 0, n = 0;
        {
            std::lock_guard<std::mutex> hold(Lock);
            if (StopRequested) return;
            end = EndOfData != 0;
            if (!end) {
                uint32_t free = Size - Filled;
                at = (ReadPos + Filled) % Size;
                n = static_cast<uint32_t>(std::min<uint64_t>(free, Remaining));
            }
        }
        if (!end && n != 0) {
            // The free space may wrap: with Size 10, ReadPos 7 and Filled 2, writing starts at 9,
            // so one byte goes there and seven go to the front. The second read runs only after a
            // full first one, or the ring would contain a hole.
            uint32_t first = std::min(n, Size - at);
            size_t got = Source->Read(Ring.get() + at, first);
            if (got == first && n > first) got += Source->Read(Ring.get(), n - first);
            std::lock_guard<std::mutex> hold(Lock);
            if (got == n) {
                Remaining -= n;
                if (Remaining == 0) EndOfData = 1;
                Filled += n;
            } else {
                // The bytes that did arrive (contiguous in ring order) are
                // still handed out before the short count tells the reader.
                Filled += static_cast<uint32_t>(std::min<size_t>(got, n));
                ReadError = 1;
                EndOfData = 1;
            }
            DataEvent.Set();
        } else if (!end && Remaining == 0) {
            std::lock_guard<std::mutex> hold(Lock);
            EndOfData = 1;
            DataEvent.Set();
        }
        // Space freed during the source read has already set the event, so this returns at once
        // and the loop refills. After the end of data the thread rests here until Close.
        SpaceEvent.Wait();
    }
}

uint32_t ISOFileCache::Buffered()
{
    std::lock_guard<std::mutex> hold(Lock);
    return Filled;
}

size_t ISOFileCache::Read(ISOFileCache* cache, void* buffer, size_t count)
{
    if (cache == nullptr || count == 0) return 0;
    // Filled can never exceed Size, so a larger count would wait in vain.
    count = std::min<size_t>(count, cache->Size);
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(cache->Lock);
            if (cache->EndOfData || cache->Filled >= count) break;
        }
        if (!cache->DataEvent.Wait(cache->ReadTimeoutMs)) {
            // The event may have been consumed by an earlier wait just as
            // the data came; look once more before giving up.
            std::lock_guard<std::mutex> hold(cache->Lock);
            if (cache->EndOfData || cache->Filled >= count) break;
            return 0;
        }
    }
    {
        // Filled can only have grown since the loop, because only Read lowers it.
        std::lock_guard<std::mutex> hold(cache->Lock);
        if (cache->Filled < count) {
            if (cache->Filled == 0) return 0;
            count = cache->Filled;
        }
        uint8_t* out = static_cast<uint8_t*>(buffer);
        size_t first = std::min<size_t>(count, cache->Size - cache->ReadPos);
        std::memcpy(out, cache->Ring.get() + cache->ReadPos, first);
        if (count > first) std::memcpy(out + first, cache->Ring.get(), count - first);
        cache->ReadPos = static_cast<uint32_t>((cache->ReadPos + count) % cache->Size);
        cache->Filled -= static_cast<uint32_t>(count);
    }
    cache->SpaceEvent.Set();
    return count;
}

void ISOFileCache::Close(ISOFileCache* cache)
{
    if (cache == nullptr) return;
    {
        std::lock_guard<std::mutex> hold(cache->Lock);
        // The flag must be set before the event, or the filler could wake, see no stop, sleep
        // again and leave the join hanging.
        cache->StopRequested = 1;
    }
    cache->SpaceEvent.Set();
    if (cache->FillerThread.joinable()) cache->FillerThread.join();
    delete cache;
}
