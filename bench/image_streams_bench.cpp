// The image streams at disk speed: writing an ISO as a raw BIN track beside
// `cp` of the same bytes in the same run (the aim is to stay within twice
// cp's time), completing the sectors of a rewritten BIN, reading a BIN's
// user-data stream, and scanning a large file that holds no descriptor.
#include "imagefiles/bin_file.h"
#include "imagefiles/iso_file.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr size_t kImageBytes = 64 * 1024 * 1024;
constexpr size_t kChunk = 64 * 1024;

// A work folder for the run's files, removed at exit.
const std::string& WorkFolder()
{
    static std::string folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvel-bench-XXXXXX";
        if (!mkdtemp(pattern.data()))
            std::abort();
        std::atexit([] {
            std::string command = "rm -rf '" + WorkFolder() + "'";
            if (std::system(command.c_str()) != 0)
                std::fprintf(stderr, "could not remove %s\n", WorkFolder().c_str());
        });
        return pattern;
    }();
    return folder;
}

std::string WorkPath(const char* name)
{
    return WorkFolder() + "/" + name;
}

// A 64 MiB ISO stream with a primary descriptor and terminator in place and
// varied data after them.
const std::string& SourceIso()
{
    static std::string path = [] {
        std::vector<uint8_t> bytes(kImageBytes);
        uint32_t x = 12345;
        for (size_t i = 0; i < bytes.size(); i += 4) {
            x = x * 1664525u + 1013904223u;
            std::memcpy(&bytes[i], &x, 4);
        }
        std::memset(bytes.data(), 0, 32768);
        const uint8_t pvd[7] = {1, 'C', 'D', '0', '0', '1', 1};
        const uint8_t end[7] = {255, 'C', 'D', '0', '0', '1', 1};
        std::memcpy(&bytes[32768], pvd, 7);
        std::memcpy(&bytes[34816], end, 7);
        std::string file = WorkPath("source.iso");
        FILE* out = std::fopen(file.c_str(), "wb");
        if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size())
            std::abort();
        std::fclose(out);
        return file;
    }();
    return path;
}

void IsoToBin(const std::string& target)
{
    OrvelISOFile iso;
    OrvelBINFile bin;
    if (!iso.Open(SourceIso().c_str(), "rb") || !bin.Create(target.c_str()))
        std::abort();
    std::vector<uint8_t> buffer(kChunk);
    size_t got;
    while ((got = iso.Read(buffer.data(), buffer.size())) > 0)
        if (bin.Write(buffer.data(), got) != got)
            std::abort();
    if (bin.Close() != 0)
        std::abort();
}

void BM_IsoToBin(benchmark::State& state)
{
    SourceIso();
    std::string target = WorkPath("target.bin");
    for (auto _ : state)
        IsoToBin(target);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageBytes));
}
BENCHMARK(BM_IsoToBin)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick: cp of the same bytes.
void BM_CpSameBytes(benchmark::State& state)
{
    std::string command = "cp '" + SourceIso() + "' '" + WorkPath("copy.iso") + "'";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("cp failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageBytes));
}
BENCHMARK(BM_CpSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

// An opened BIN rewritten in full: every sector is completed again at Close,
// in batches, keeping its header.
constexpr size_t kRewriteFrom = 64 * 1024;

void BM_BinRewriteCompletion(benchmark::State& state)
{
    std::string target = WorkPath("rewrite.bin");
    IsoToBin(target);
    std::vector<uint8_t> buffer(kChunk, 0x5A);
    for (auto _ : state) {
        OrvelBINFile bin;
        // Everything after the descriptors, so the image still opens in
        // the next round.
        if (!bin.Open(target.c_str(), "rb+") || bin.Seek(kRewriteFrom, 0) != 0)
            std::abort();
        for (size_t at = kRewriteFrom; at < kImageBytes; at += kChunk)
            bin.Write(buffer.data(), kChunk);
        if (bin.Close() != 0)
            std::abort();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageBytes - kRewriteFrom));
}
BENCHMARK(BM_BinRewriteCompletion)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BinReadStream(benchmark::State& state)
{
    std::string target = WorkPath("read.bin");
    IsoToBin(target);
    std::vector<uint8_t> buffer(kChunk);
    for (auto _ : state) {
        OrvelBINFile bin;
        if (!bin.Open(target.c_str(), "rb"))
            std::abort();
        while (bin.Read(buffer.data(), buffer.size()) == buffer.size()) {
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageBytes));
}
BENCHMARK(BM_BinReadStream)->Unit(benchmark::kMillisecond)->UseRealTime();

// A BIN reader asked to open a file without any descriptor scans all of it.
void BM_DescriptorScanMiss(benchmark::State& state)
{
    std::string path = WorkPath("nothing.bin");
    {
        std::vector<uint8_t> bytes(kImageBytes);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t("CDBETNOS01"[i % 10] + (i >> 20));
        FILE* out = std::fopen(path.c_str(), "wb");
        if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size())
            std::abort();
        std::fclose(out);
    }
    for (auto _ : state) {
        OrvelBINFile bin;
        if (bin.Open(path.c_str(), "rb"))
            state.SkipWithError("found a descriptor in a file without one");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageBytes));
}
BENCHMARK(BM_DescriptorScanMiss)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
