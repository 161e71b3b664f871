// Decodes the runs of a UIF image on worker threads, a window of runs ahead
// of the one the caller takes, so that inflating (and decrypting) uses every
// core while the caller writes the runs out strictly in order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class OrvelUIFFile;

namespace orvel::uif {

class RunDecoder {
public:
    // threads 0 takes every core.  The reader must stay open and unused by
    // anyone else while the decoder lives.
    RunDecoder(const OrvelUIFFile& reader, unsigned threads);
    ~RunDecoder();
    RunDecoder(const RunDecoder&) = delete;
    RunDecoder& operator=(const RunDecoder&) = delete;

    // The decoded bytes of run index (waits for them); null when the run
    // does not decode.  Runs are taken in order, each once; what Take gives
    // stays valid until the next Take.
    const std::vector<uint8_t>* Take(size_t index);

private:
    enum class State { Free, Decoding, Decoded, Failed };
    struct Slot {
        size_t Index = 0;
        State Now = State::Free;
        std::vector<uint8_t> Data;
    };
    void Work();

    const OrvelUIFFile& reader_;
    const size_t count_;
    std::vector<Slot> slots_;  // run i lives in slot i % size
    size_t claim_ = 0;         // the next run a worker takes
    size_t held_ = 0;          // the run the caller holds; runs before it are done with
    bool stop_ = false;
    std::mutex mutex_;
    std::condition_variable claimable_;
    std::condition_variable decoded_;
    std::vector<std::thread> workers_;
};

}  // namespace orvel::uif
