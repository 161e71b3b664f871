// Discs for the reading tests: an xorriso data track with a sox tone as an
// audio track after it, two-session CDs, boot discs; and a job runner that
// records what the job reported.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "drives/cd_read_thread.h"
#include "tests/drives/sim_fixture.h"

namespace orvel::test {

// A tone of the given length in CD sectors (2352 bytes each, 44.1 kHz
// 16-bit stereo little-endian), made by sox.
inline std::string MakeTone(const TempDir& dir, const std::string& name, uint32_t sectors)
{
    std::string path = (dir.path() / name).string();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.6f", sectors / 75.0);
    CommandResult r = RunCommand("sox -n -r 44100 -c 2 -b 16 -e signed-integer -L -t raw " + ShellQuote(path) +
                                 " synth " + seconds + " sine 440 2>&1");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // Whole sectors, whatever sox rounded the length to.
    std::filesystem::resize_file(path, uint64_t{sectors} * 2352);
    return path;
}

struct MixedDisc {
    std::string iso, tone;
    uint32_t isoBlocks = 0, toneBlocks = 0;
};

// Track 1 the ISO (Mode 1), track 2 the tone right after it, as a pressed CD.
inline MixedDisc LoadMixedDisc(const TempDir& dir, orvel::sim::SimDisc& disc)
{
    MixedDisc m;
    m.iso = MakeIso(dir, "data.iso", 300000);
    m.isoBlocks = static_cast<uint32_t>(std::filesystem::file_size(m.iso) / 2048);
    m.toneBlocks = 120;
    m.tone = MakeTone(dir, "tone.raw", m.toneBlocks);
    disc.MakeBlank(orvel::sim::kCdRom, m.isoBlocks + m.toneBlocks);
    orvel::sim::SimTrack data;
    data.number = 1;
    data.start = 0;
    data.length = m.isoBlocks;
    orvel::sim::SimTrack audio = data;
    audio.number = 2;
    audio.start = static_cast<int32_t>(m.isoBlocks);
    audio.length = m.toneBlocks;
    audio.control = 0;
    audio.mode = 0;
    disc.tracks = {data, audio};
    disc.sources.push_back({0, m.isoBlocks, 0, 2048, 2048, m.iso});
    disc.sources.push_back({static_cast<int32_t>(m.isoBlocks), m.toneBlocks, 0, 2352, 2352, m.tone});
    disc.finalized = true;
    return m;
}

// Records the gauge and answers the track chooser with a fixed index (-1
// cancels); can cancel the job once the gauge passes a position.
class RecordingObserver : public CdReadObserver {
public:
    explicit RecordingObserver(int32_t answer = -1) : answer_(answer) {}
    void ShowProgress(uint32_t, uint32_t maximum, uint32_t position) override
    {
        calls.push_back({maximum, position});
        if (settings && cancelAt != 0 && position >= cancelAt)
            settings->Cancelled = true;
    }
    bool ChooseTrack(const _Array<_CDC_TOC_DESC>& tracks, uint32_t, int32_t* chosen) override
    {
        offered = tracks.GetCount();
        if (answer_ < 0)
            return false;
        *chosen = answer_;
        return true;
    }
    struct Call {
        uint32_t maximum, position;
    };
    std::vector<Call> calls;
    int offered = 0;
    CdReadSettings* settings = nullptr;
    uint32_t cancelAt = 0;

private:
    int32_t answer_;
};

// Runs one job on the simulated drive (on a thread of its own, as the
// dialog does) and returns its modal result.
inline int RunJob(SimHandle& sim, CdReadSettings& settings, int32_t format, const std::string& output,
                  CdReadObserver* observer, int32_t mode = 1)
{
    settings.Drive = sim.get();
    settings.MaxTransfer = 65536;
    settings.FormatIndex = format;
    settings.OutputPath = output;
    TCDReadThread job(settings, mode, observer);
    job.Start();
    job.Wait();
    return job.ModalResult();
}

}  // namespace orvel::test
