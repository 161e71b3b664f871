// Scanning and saving a two-track 20-minute Video CD 2.0 as BIN/CUE, beside
// vcdimager -t vcd2 making the same disc from the same two streams in the
// same run.  Each track is a ten-second stream from ffmpeg -target pal-vcd
// repeated to ten minutes (its packs stay whole), written once per run into
// the temporary folder and removed at exit.  Both report MB/s of BIN
// written; ours should be no slower than vcdimager's.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "avdiscs/mpeg_source.h"
#include "avdiscs/vcd_cdi_files.h"
#include "avdiscs/vcd_control.h"
#include "bench/bench_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr int kClipSeconds = 10;
constexpr int kTrackSeconds = 600;

struct BenchDisc {
    fs::path folder;
    std::vector<fs::path> tracks;
    BenchDisc()
    {
        folder = MakeBenchFolder("orvel-vcd-bench");
        const fs::path clip = folder / "clip.mpg";
        const std::string command =
            "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i "
            "sine=frequency=440:sample_rate=44100 -t " + std::to_string(kClipSeconds) + " -target pal-vcd -y '" +
            clip.string() + "'";
        if (std::system(command.c_str()) != 0)
            std::abort();
        std::ifstream in(clip, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const char* name : {"one.mpg", "two.mpg"}) {
            tracks.push_back(folder / name);
            std::ofstream out(tracks.back(), std::ios::binary);
            for (int s = 0; s < kTrackSeconds; s += kClipSeconds)
                out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
    }
    ~BenchDisc()
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

const BenchDisc& Disc()
{
    static BenchDisc disc;
    return disc;
}

void ReportBin(benchmark::State& state, const fs::path& bin)
{
    std::error_code ec;
    const double bytes = double(fs::file_size(bin, ec));
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
    fs::remove(bin, ec);
}

void BM_VcdScanAndSave20Min(benchmark::State& state)
{
    const BenchDisc& disc = Disc();
    SetCDiFilesFolder("");
    const fs::path cue = disc.folder / "ours.cue";
    for (auto _ : state) {
        TOrvelVCDControl document(kVcdType20);
        for (const fs::path& track : disc.tracks) {
            auto* source = new TOrvelMPEGSource;
            if (source->OpenFile(track.c_str()) != 0 || source->Scan() != 0 || document.AddSource(source) != 0) {
                delete source;
                state.SkipWithError("scan failed");
                return;
            }
        }
        if (document.SaveImage(cue.c_str(), nullptr, nullptr) != 0) {
            state.SkipWithError("save failed");
            return;
        }
    }
    ReportBin(state, disc.folder / "ours.bin");
}
BENCHMARK(BM_VcdScanAndSave20Min)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Vcdimager20Min(benchmark::State& state)
{
    const BenchDisc& disc = Disc();
    const fs::path bin = disc.folder / "peer.bin";
    const std::string command = "vcdimager -t vcd2 -c '" + (disc.folder / "peer.cue").string() + "' -b '" +
                                bin.string() + "' '" + disc.tracks[0].string() + "' '" + disc.tracks[1].string() +
                                "' >/dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("vcdimager failed");
            return;
        }
    }
    ReportBin(state, bin);
}
BENCHMARK(BM_Vcdimager20Min)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
