// The audio CD document beside the peers on the same input in the same run:
//   - saving 60 minutes of WAV tracks (twelve of five minutes) as BIN/CUE,
//     against `cat` of the WAV files into one file (the bytes any save must
//     at least move); the goal is at least half of cat's speed;
//   - extracting a one-minute track to a 192 kbit/s MP3, against
//     `lame -b 192` on the same WAV; the goal is at most 10 % longer.
// The inputs are made once per run and removed at exit; after the first pass
// they are in the page cache, so the figures compare the work, not the disk.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "avdiscs/audio_control.h"
#include "bench/bench_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTracks = 12;
constexpr uint32_t kTrackSeconds = 300;
constexpr uint32_t kMp3Seconds = 60;

void Put32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
}

// A WAV of CD audio: two sines, so the encoder has real music-like work.
void WriteWav(const fs::path& path, uint32_t seconds, double frequency)
{
    const uint32_t frames = seconds * 44100;
    std::string header = "RIFF";
    Put32(header, 36 + frames * 4);
    header += "WAVEfmt ";
    Put32(header, 16);
    header += std::string("\x01\x00\x02\x00", 4);
    Put32(header, 44100);
    Put32(header, 176400);
    header += std::string("\x04\x00\x10\x00", 4);
    header += "data";
    Put32(header, frames * 4);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    std::fwrite(header.data(), 1, header.size(), f);
    std::vector<int16_t> block(2 * 44100);
    for (uint32_t s = 0; s < seconds; ++s) {
        for (uint32_t i = 0; i < 44100; ++i) {
            const double t = (double(s) * 44100 + i) / 44100.0;
            block[2 * i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * frequency * t));
            block[2 * i + 1] = static_cast<int16_t>(7000 * std::sin(2 * M_PI * frequency * 1.5 * t));
        }
        std::fwrite(block.data(), 2, block.size(), f);
    }
    std::fclose(f);
}

struct Inputs {
    fs::path folder = MakeBenchFolder("orvel_bench_audiocd");
    std::vector<fs::path> tracks;
    fs::path mp3Source = folder / "minute.wav";
    Inputs()
    {
        for (int i = 0; i < kTracks; ++i) {
            tracks.push_back(folder / ("track" + std::to_string(i) + ".wav"));
            WriteWav(tracks.back(), kTrackSeconds, 220.0 + 40 * i);
        }
        WriteWav(mp3Source, kMp3Seconds, 330.0);
        fs::create_directory(folder / "mp3");
    }
    ~Inputs() { fs::remove_all(folder); }
};

Inputs& Shared()
{
    static Inputs inputs;
    return inputs;
}

int RunPeer(const std::vector<std::string>& args, const std::string& output)
{
    pid_t pid = fork();
    if (pid == 0) {
        int out = output.empty() ? open("/dev/null", O_WRONLY) : open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(out, 1);
        dup2(devnull, 2);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_AudioSaveBinCue60Min_Orvel(benchmark::State& state)
{
    Inputs& in = Shared();
    for (auto _ : state) {
        TOrvelAudioControl document;
        for (const fs::path& track : in.tracks)
            if (document.AppendFile(track.c_str()) != 0)
                state.SkipWithError("a track was refused");
        if (document.SaveBinCue((in.folder / "disc.cue").c_str(), nullptr, nullptr) != 0)
            state.SkipWithError("the save failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kTracks * kTrackSeconds * 176400);
}
BENCHMARK(BM_AudioSaveBinCue60Min_Orvel)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AudioSaveBinCue60Min_Cat(benchmark::State& state)
{
    Inputs& in = Shared();
    std::vector<std::string> args = {"cat"};
    for (const fs::path& track : in.tracks) args.push_back(track.string());
    for (auto _ : state)
        if (RunPeer(args, (in.folder / "cat.bin").string()) != 0)
            state.SkipWithError("cat failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * kTracks * kTrackSeconds * 176400);
}
BENCHMARK(BM_AudioSaveBinCue60Min_Cat)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AudioExtractMp3OneMinute_Orvel(benchmark::State& state)
{
    Inputs& in = Shared();
    TOrvelAudioControl document;
    if (document.AppendFile(in.mp3Source.c_str()) != 0)
        state.SkipWithError("the track was refused");
    for (auto _ : state)
        if (document.Tracks[0]->ExtractToMp3((in.folder / "mp3").c_str(), true, nullptr, nullptr) != 0)
            state.SkipWithError("the extraction failed");
}
BENCHMARK(BM_AudioExtractMp3OneMinute_Orvel)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AudioExtractMp3OneMinute_Lame(benchmark::State& state)
{
    Inputs& in = Shared();
    for (auto _ : state)
        if (RunPeer({"lame", "--quiet", "-b", "192", in.mp3Source.string(), (in.folder / "lame.mp3").string()}, "") != 0)
            state.SkipWithError("lame failed");
}
BENCHMARK(BM_AudioExtractMp3OneMinute_Lame)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same at the encoder quality the extraction uses (2, where the peer's
// default is 3), so that the cost of the setting shows apart from ours.
void BM_AudioExtractMp3OneMinute_LameQuality2(benchmark::State& state)
{
    Inputs& in = Shared();
    for (auto _ : state)
        if (RunPeer({"lame", "--quiet", "-q", "2", "-b", "192", in.mp3Source.string(),
                     (in.folder / "lame_q2.mp3").string()},
                    "") != 0)
            state.SkipWithError("lame failed");
}
BENCHMARK(BM_AudioExtractMp3OneMinute_LameQuality2)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
