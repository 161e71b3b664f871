// Burning the audio CD document (60 minutes of WAV, and MP3) and the Video CD
// document (20 minutes of MPEG) into the in-memory simulated drive, beside
// reading the same source files once (what `cat FILES > /dev/null` does).
// Reports MB/s of source data and the burn's speed as a share of the plain
// read's; 52x CD writing needs 7.8 MB/s.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "avdiscs/audio_control.h"
#include "avdiscs/disc_burn.h"
#include "avdiscs/mpeg_source.h"
#include "avdiscs/vcd_cdi_files.h"
#include "avdiscs/vcd_control.h"
#include "drive_commands/drive_list.h"
#include "drives/sim/sim_device.h"
#include "platform/temp_path.h"

namespace fs = std::filesystem;

namespace {

void Run(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        std::abort();
}

struct Sources {
    fs::path folder;
    std::vector<std::string> wavs, mp3s, mpegs;
    Sources()
    {
        folder = fs::path(orvel::platform::TempPath()) / ("orvel_bench_discburn_" + std::to_string(getpid()));
        fs::create_directories(folder);
        // Four tracks of 15 minutes: an hour of CD audio.
        for (int i = 0; i < 4; ++i) {
            wavs.push_back((folder / ("t" + std::to_string(i) + ".wav")).string());
            Run("sox -n -r 44100 -c 2 -b 16 " + wavs.back() + " synth 900 sine " + std::to_string(300 + 100 * i));
        }
        mp3s.push_back((folder / "t0.mp3").string());
        Run("lame --quiet -b 192 " + wavs[0] + " " + mp3s.back());
        // Two tracks of 10 minutes of Video CD MPEG.
        for (int i = 0; i < 2; ++i) {
            mpegs.push_back((folder / ("v" + std::to_string(i) + ".mpg")).string());
            Run("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i "
                "sine=frequency=440:sample_rate=44100 -t 600 -target pal-vcd -y " + mpegs.back());
        }
    }
    ~Sources() { fs::remove_all(folder); }
};

Sources& Shared()
{
    static Sources sources;
    return sources;
}

uint64_t Bytes(const std::vector<std::string>& files)
{
    uint64_t total = 0;
    for (const auto& file : files) total += fs::file_size(file);
    return total;
}

// Seconds to read the files once, as cat does.
double ReadOnce(const std::vector<std::string>& files)
{
    std::vector<char> buffer(1 << 17);
    const auto start = std::chrono::steady_clock::now();
    for (const auto& file : files) {
        const int fd = open(file.c_str(), O_RDONLY);
        if (fd < 0) std::abort();
        while (read(fd, buffer.data(), buffer.size()) > 0) {
        }
        close(fd);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class BenchLink : public DiscBurnLink {
public:
    // A test write runs every command, but the simulated drive keeps none of
    // the data: what remains is this program's own part of the burn.
    explicit BenchLink(_CDC_HANDLE1* drive, bool testWrite = false)
    {
        settings_.Drive = drive;
        settings_.Allowed = 1;
        settings_.TestWrite = testWrite ? 1 : 0;
    }
    DiscBurnSettings BeginBurn() override { return settings_; }
    DiscBurnSettings BeginErase() override { return settings_; }
    bool CancelRequested() override { return false; }
    void SetRange(int32_t, int32_t) override {}
    void SetStatus(const std::string&, int32_t) override {}

private:
    DiscBurnSettings settings_;
};

// A blank 80-minute CD-R in a simulated drive reached like any drive.
struct BlankDrive {
    _CDC_HANDLE1 handle;
    BlankDrive()
    {
        handle.kind = kCdcTransportPassThrough;
        auto device = std::make_unique<orvel::sim::SimDevice>();
        device->drive.disc.MakeBlank(orvel::sim::kCdR, 359849);
        handle.device = std::move(device);
        handle.path = "memory";
        CDC_Layer().ready = 256;
    }
};

// burn returns the status and the disc's sectors.
template <typename Burn>
void Measure(benchmark::State& state, const std::vector<std::string>& files, Burn burn)
{
    double burned = 0, read = 0, disc = 0;
    for (auto _ : state) {
        read += ReadOnce(files);
        BlankDrive drive;
        uint32_t sectors = 0;
        const auto start = std::chrono::steady_clock::now();
        if (burn(&drive.handle, &sectors) != 0)
            state.SkipWithError("burn failed");
        burned += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        disc += double(sectors) * 2352 / 1e6;
    }
    const double megabytes = double(Bytes(files)) * double(state.iterations()) / 1e6;
    state.counters["source_MB/s"] = megabytes / burned;
    state.counters["cat_MB/s"] = megabytes / read;
    state.counters["share_of_cat"] = read / burned;
    state.counters["disc_MB/s"] = disc / burned;
}

// state.range(0): 1 for a test write.
void BM_BurnAudioWav60Minutes(benchmark::State& state)
{
    const auto& wavs = Shared().wavs;
    TOrvelAudioControl document;
    for (const auto& wav : wavs)
        if (document.AppendFile(wav.c_str())) std::abort();
    Measure(state, wavs, [&](_CDC_HANDLE1* drive, uint32_t* sectors) {
        BenchLink link(drive, state.range(0) != 0);
        *sectors = document.TotalSectors;
        return BurnAudioDisc(&document, link);
    });
}

void BM_BurnAudioMp3(benchmark::State& state)
{
    const auto& mp3s = Shared().mp3s;
    TOrvelAudioControl document;
    if (document.AppendFile(mp3s[0].c_str())) std::abort();
    Measure(state, mp3s, [&](_CDC_HANDLE1* drive, uint32_t* sectors) {
        BenchLink link(drive);
        *sectors = document.TotalSectors;
        return BurnAudioDisc(&document, link);
    });
}

// The document is scanned before the dialog opens; the burn prepares the
// ISO part and the sector map, then writes.
void BM_BurnVideoCd20Minutes(benchmark::State& state)
{
    const auto& mpegs = Shared().mpegs;
    SetCDiFilesFolder("");
    TOrvelVCDControl document(2);
    for (const auto& mpeg : mpegs) {
        auto* source = new TOrvelMPEGSource;
        if (source->OpenFile(mpeg.c_str()) || source->Scan() || document.AddSource(source)) std::abort();
    }
    const fs::path work = Shared().folder / "work";
    fs::create_directories(work);
    Measure(state, mpegs, [&](_CDC_HANDLE1* drive, uint32_t* sectors) {
        BenchLink link(drive, state.range(0) != 0);
        const int status = BurnVideoCdDisc(&document, work.string(), link);
        *sectors = document.TotalSectors;
        return status;
    });
}

BENCHMARK(BM_BurnAudioWav60Minutes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BurnAudioMp3)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BurnVideoCd20Minutes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
