// Reading a 700 MB BIN/CUE image and a 700 MB DMG end to end through our
// readers, beside bchunk (and dmg2img) on the same files in the same run.
// The files are made once per run in the temporary folder and removed at
// exit; after the first pass they are in the page cache, so the figures
// compare the readers, not the disk.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "imagefiles/cue_file.h"
#include "imagefiles/udif_file.h"
#include "imagefiles/udif_layout.h"
#include "platform/temp_path.h"
#include "tests/imagefiles/dmg_builder.h"

namespace {

constexpr uint64_t kImageBytes = 700ull << 20;
constexpr uint64_t kUserSectors = kImageBytes / 2048;
constexpr uint64_t kDmgSectorsPerChunk = 2048;  // 1 MiB chunks, as disk-image tools write them

// Compressible but not trivial bytes: numbered text lines with a varying
// field, so zlib has work to do.
void FillPattern(uint8_t* out, size_t size, uint64_t seed)
{
    uint64_t x = seed * 0x9e3779b97f4a7c15ull + 1;
    for (size_t i = 0; i < size;) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        char line[64];
        int n = std::snprintf(line, sizeof line, "record %llu value %llu\n", (unsigned long long)(seed + i),
                              (unsigned long long)(x % 100000));
        for (int k = 0; k < n && i < size; ++k)
            out[i++] = uint8_t(line[k]);
    }
}

struct Fixture {
    std::filesystem::path folder;
    std::string bin, cue, dmg;

    Fixture()
    {
        std::string pattern = orvel::platform::TempPath() + "orvel_bench_cuedmg_XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!mkdtemp(name.data()))
            std::abort();
        folder = name.data();
        bin = (folder / "image.bin").string();
        cue = (folder / "image.cue").string();
        dmg = (folder / "image.dmg").string();
        MakeBin();
        MakeDmg();
    }

    ~Fixture() { std::filesystem::remove_all(folder); }

    void MakeBin()
    {
        FILE* f = std::fopen(bin.c_str(), "wb");
        std::vector<uint8_t> raw(2352 * 256);
        for (uint64_t first = 0; first < kUserSectors; first += 256) {
            for (uint64_t s = 0; s < 256; ++s) {
                uint8_t* sector = raw.data() + s * 2352;
                std::fill(sector, sector + 16, 0);
                std::fill(sector + 1, sector + 11, 0xff);
                sector[15] = 1;
                FillPattern(sector + 16, 2048, first + s);
            }
            std::fwrite(raw.data(), 1, raw.size(), f);
        }
        std::fclose(f);
        FILE* c = std::fopen(cue.c_str(), "wb");
        std::fputs("FILE \"image.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n", c);
        std::fclose(c);
    }

    // One chunk in ten zero, one in five raw, the rest zlib.
    void MakeDmg()
    {
        const uint64_t sectors = kImageBytes / 512;
        orvel::test::DmgLayout layout;
        for (uint64_t first = 0, i = 0; first < sectors; first += kDmgSectorsPerChunk, ++i) {
            orvel::test::DmgChunk c;
            c.firstSector = first;
            c.sectorCount = std::min(kDmgSectorsPerChunk, sectors - first);
            c.type = i % 10 == 3 ? udif::kZeroFill : i % 5 == 1 ? udif::kRaw : udif::kZlib;
            layout.chunks.push_back(c);
        }
        FILE* f = std::fopen(dmg.c_str(), "wb");
        auto stored = [&](size_t i) -> std::vector<uint8_t> {
            const auto& c = layout.chunks[i];
            if (c.type == udif::kZeroFill)
                return {};
            std::vector<uint8_t> data(c.sectorCount * 512);
            FillPattern(data.data(), data.size(), i * 1000003);
            return c.type == udif::kZlib ? orvel::test::DeflateChunk(data.data(), data.size()) : data;
        };
        orvel::test::StreamDmg(sectors, layout, stored,
                               [&](const uint8_t* data, size_t size) { std::fwrite(data, 1, size, f); });
        std::fclose(f);
    }
};

Fixture& Files()
{
    static Fixture fixture;
    return fixture;
}

void ReadEndToEnd(benchmark::State& state, OrvelFile& file, const std::string& path)
{
    std::vector<uint8_t> buffer(size_t(state.range(0)));
    uint64_t total = 0;
    for (auto _ : state) {
        if (!file.Open(path.c_str(), "rb")) {
            state.SkipWithError("open failed");
            return;
        }
        for (size_t got; (got = file.Read(buffer.data(), buffer.size())) > 0;)
            total += got;
        file.Close();
    }
    state.SetBytesProcessed(int64_t(total));
}

void BM_CueReadEndToEnd(benchmark::State& state)
{
    OrvelCUEFile file;
    ReadEndToEnd(state, file, Files().cue);
}
BENCHMARK(BM_CueReadEndToEnd)->Arg(2048)->Arg(1 << 20)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DmgReadEndToEnd(benchmark::State& state)
{
    OrvelUDIFFile file;
    ReadEndToEnd(state, file, Files().dmg);
}
BENCHMARK(BM_DmgReadEndToEnd)->Arg(2048)->Arg(1 << 20)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peers write their output to the same temporary folder; the bytes
// counted are the user data they deliver.
void RunPeer(benchmark::State& state, const std::string& command)
{
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError(command.c_str());
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kImageBytes));
}

void BM_BchunkSameBin(benchmark::State& state)
{
    const Fixture& f = Files();
    RunPeer(state, "cd '" + f.folder.string() + "' && bchunk image.bin image.cue out >/dev/null 2>&1");
}
BENCHMARK(BM_BchunkSameBin)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Dmg2ImgSameDmg(benchmark::State& state)
{
    const Fixture& f = Files();
    RunPeer(state, "cd '" + f.folder.string() + "' && dmg2img -s image.dmg out.img >/dev/null 2>&1");
}
BENCHMARK(BM_Dmg2ImgSameDmg)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
