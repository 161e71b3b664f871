// Scanning a 600 MB Video CD stream, beside cat reading the same file in the
// same run.  The stream is a ten-second stream from ffmpeg -target pal-vcd,
// repeated (its packs stay whole, so the scan walks every one), written once
// per run into the temporary folder and removed at exit.  Both report MB/s;
// the scan should run at least at half of cat's.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "avdiscs/mpeg_source.h"
#include "bench/bench_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kStreamBytes = 600ull * 1000 * 1000;

struct BenchStream {
    fs::path folder;
    fs::path stream;
    uint64_t bytes = 0;
    BenchStream()
    {
        folder = MakeBenchFolder("orvel-mpeg-bench");
        const fs::path clip = folder / "clip.mpg";
        const std::string command =
            "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i "
            "sine=frequency=440:sample_rate=44100 -t 10 -target pal-vcd -y '" + clip.string() + "'";
        if (std::system(command.c_str()) != 0)
            std::abort();
        std::ifstream in(clip, std::ios::binary);
        const std::vector<char> bytesOfClip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        stream = folder / "stream.mpg";
        std::ofstream out(stream, std::ios::binary);
        while (bytes < kStreamBytes) {
            out.write(bytesOfClip.data(), static_cast<std::streamsize>(bytesOfClip.size()));
            bytes += bytesOfClip.size();
        }
    }
    ~BenchStream()
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

const BenchStream& Stream()
{
    static BenchStream stream;
    return stream;
}

void BM_ScanVcdStream600MB(benchmark::State& state)
{
    const BenchStream& stream = Stream();
    int packs = 0;
    for (auto _ : state) {
        TOrvelMPEGSource source;
        if (source.OpenFile(stream.stream.c_str()) != 0 || source.Scan() != 0) {
            state.SkipWithError("scan failed");
            return;
        }
        packs = source.PackCount;
    }
    state.counters["packs"] = packs;
    state.counters["MB/s"] = benchmark::Counter(double(stream.bytes) / 1e6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScanVcdStream600MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Cat600MB(benchmark::State& state)
{
    const BenchStream& stream = Stream();
    const std::string command = "cat '" + stream.stream.string() + "' >/dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("cat failed");
            return;
        }
    }
    state.counters["MB/s"] = benchmark::Counter(double(stream.bytes) / 1e6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Cat600MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
