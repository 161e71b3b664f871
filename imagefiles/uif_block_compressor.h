// The run pass of the UIF writer: cuts blocks into zero runs and data runs,
// compresses (and encrypts) the data runs on worker threads, and hands the
// finished blocks back strictly in block order, so the file is byte for byte
// what one thread would write.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "imagefiles/des.h"
#include "imagefiles/uif_format.h"

namespace orvel::uif {

// One run of a finished block: its item (FileOffset still to be set) and
// where its stored bytes lie in the block's output.
struct BlockRun {
    _ISO_COMPRESS_BLOCK_ITEM Item;
    size_t OutputOffset;
};

struct UIFBlock {
    std::vector<uint8_t> Input;   // block data, padded to whole sectors
    size_t Length = 0;            // bytes of Input in use
    uint32_t FirstSector = 0;
    std::vector<uint8_t> Output;  // the stored bytes of the data runs, in order
    std::vector<BlockRun> Runs;
};

struct BlockSettings {
    uint32_t SectorSize = 2048;
    size_t BlockBytes = 2048 * 128;
    int ZlibLevel = -1;
    const DESKeySchedule* Key = nullptr;  // null: not encrypted
};

class UIFBlockCompressor {
public:
    // threads 0 takes every core; 1 works on the caller's thread.
    UIFBlockCompressor(const BlockSettings& settings, unsigned threads);
    ~UIFBlockCompressor();
    UIFBlockCompressor(const UIFBlockCompressor&) = delete;
    UIFBlockCompressor& operator=(const UIFBlockCompressor&) = delete;

    // A block to fill (Input sized to a block, zeroed past what the caller
    // fills).  When the ring is full this first waits for the oldest block,
    // which is returned in *finished (else *finished is null); the caller
    // writes it before asking again.
    UIFBlock* NextFree(UIFBlock** finished);
    // Queues the block that NextFree returned.
    void Submit(UIFBlock* block);
    // The oldest block still queued, waited for; null when none is left.
    UIFBlock* Drain();

private:
    struct Slot {
        UIFBlock Block;
        bool Busy = false;  // submitted and not yet handed back
        bool Done = false;
    };
    void Work();
    void Process(UIFBlock& block, std::vector<uint8_t>& scratch, void* stream);
    UIFBlock* WaitOldest();

    BlockSettings settings_;
    std::vector<std::unique_ptr<Slot>> ring_;
    size_t next_ = 0;     // slot the next block goes to
    size_t oldest_ = 0;   // slot of the oldest submitted block
    size_t queued_ = 0;   // submitted and not handed back
    std::deque<Slot*> work_;
    std::mutex mutex_;
    std::condition_variable workReady_;
    std::condition_variable blockDone_;
    bool stop_ = false;
    std::vector<std::thread> workers_;
    // The caller's own compression state when there are no workers.
    std::vector<uint8_t> inlineScratch_;
    void* inlineStream_ = nullptr;
};

}  // namespace orvel::uif
