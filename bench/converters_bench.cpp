// The Tools converters and the image conversion on a 1 GiB image, beside cp
// of the same bytes in the same run.  Goal: each converter within 1.5 times
// the time cp takes for the larger of its two sides (the BIN side, 2352/2048
// of the ISO).  The files stay in the page cache after the first pass, so
// the figures compare the programs, not the disk's reads; the outputs still
// wait on write-back when the disk falls behind, which varies from run to
// run on a busy machine.  With TMPDIR on a memory file system (/dev/shm)
// neither side waits on the disk at all.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_folder.h"
#include "imagefiles/image_conversion.h"
#include "imagefiles/image_converters.h"

namespace {

constexpr uint64_t kIsoBytes = 1ull << 30;

struct ConvertFixture {
    std::filesystem::path folder = MakeBenchFolder("orvel_bench_convert");
    std::string iso = (folder / "source.iso").string();
    std::string bin = (folder / "source.bin").string();
    std::string cue = (folder / "source.cue").string();

    ConvertFixture()
    {
        FILE* f = std::fopen(iso.c_str(), "wb");
        std::vector<uint8_t> block(1 << 20);
        uint64_t x = 88172645463325252ull;
        for (uint64_t done = 0; done < kIsoBytes; done += block.size()) {
            for (size_t i = 0; i < block.size(); i += 8) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                std::memcpy(block.data() + i, &x, 8);
            }
            if (done == 0)
                std::memcpy(block.data() + 32768, "\x01" "CD001\x01", 7);
            std::fwrite(block.data(), 1, block.size(), f);
        }
        std::fclose(f);
        if (IsoToBin(iso, bin, {}) != 0)
            std::abort();
    }
    ~ConvertFixture() { std::filesystem::remove_all(folder); }

    std::string Out(const char* name) const { return (folder / name).string(); }
};

ConvertFixture& Fixture()
{
    static ConvertFixture fixture;
    return fixture;
}

void Run(benchmark::State& state, uint64_t bytes, const std::function<int()>& convert)
{
    for (auto _ : state) {
        if (convert() != 0)
            state.SkipWithError("conversion failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void Copy(benchmark::State& state, const std::string& from, const std::string& to, uint64_t bytes)
{
    const std::string command = "cp " + from + " " + to;
    Run(state, bytes, [&] { return std::system(command.c_str()); });
}

const uint64_t kBinBytes = kIsoBytes / 2048 * 2352;

void BM_ToolsCopyBinSide(benchmark::State& state)
{
    Copy(state, Fixture().bin, Fixture().Out("copy.bin"), kBinBytes);
}

void BM_ToolsIsoToBin(benchmark::State& state)
{
    Run(state, kBinBytes, [] { return IsoToBin(Fixture().iso, Fixture().Out("out.bin"), {}); });
}

void BM_ToolsBinToIso(benchmark::State& state)
{
    Run(state, kBinBytes, [] { return BinToIso(Fixture().bin, Fixture().Out("out.iso"), {}); });
}

void BM_ToolsAnyToIsoOfACue(benchmark::State& state)
{
    Run(state, kBinBytes, [] { return AnyToIso(Fixture().cue, Fixture().Out("any.iso"), {}); });
}

void BM_ConversionImageToBinCue(benchmark::State& state)
{
    Run(state, kBinBytes, [] { return ConvertImageToBinCue(Fixture().iso, Fixture().Out("image.bin"), {}); });
}

}  // namespace

BENCHMARK(BM_ToolsCopyBinSide)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ToolsIsoToBin)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ToolsBinToIso)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ToolsAnyToIsoOfACue)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ConversionImageToBinCue)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
