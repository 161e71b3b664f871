/*
 * Turns a track list and its data files into a burn plan, then serves the planned sectors as one
 * byte stream. PlanCueBurn lays the runs end to end from LBA 0 and derives the cue sheet positions
 * from the same pregap shifts. RawPlanStream maps a byte position to a run, then reads the data
 * file behind it or builds the sector in memory. OpenFiles has to succeed before the first Read,
 * because it sets Size and opens the files that runs name by index. The stream holds the plan by
 * reference, so the plan must outlive it.
 */
#include "drives/cue_burn_plan.h"

#include <algorithm>
#include <cstring>

#include "imagefiles/cue_file.h"
#include "imagefiles/raw_file.h"
#include "imagefiles/raw_sector.h"

namespace {

constexpr uint32_t kLeadInOffset = 150;  // LBA 0 is frame 150

void PutEntry(std::vector<uint8_t>& sheet, uint8_t control, uint8_t track, uint8_t index, uint8_t form,
              uint32_t frames)
{
    uint8_t e[8] = {control, track, index, form, 0, 0, 0, 0};
    FramesToCueMsf(frames, &e[5], &e[6], &e[7]);
    sheet.insert(sheet.end(), e, e + 8);
}

bool IsDataMode(int32_t mode) { return mode != kCueAudio; }

// Any data mode other than kCueMode2 gets 0x11, so a new mode needs its own case here.
uint8_t DataForm(int32_t mode)
{
    if (mode == kCueAudio) return 0x00;
    return mode == kCueMode2 ? 0x31 : 0x11;
}

// Appends runs that carry stream sectors [from, to) of the files laid end
// to end, split where one file ends and the next begins.
void AddFileRuns(CueBurnPlan& plan, const std::vector<uint64_t>& fileSectors, uint64_t from, uint64_t to,
                 int32_t& lba)
{
    // Stream sector at which file f begins. With files of 100 and 50 sectors, the range [80, 120)
    // at lba 80 gives file 0 from sector 80, 20 sectors at LBA 80, then file 1 from sector 0, 20
    // sectors at LBA 100.
    uint64_t fileStart = 0;
    for (size_t f = 0; f < fileSectors.size() && from < to; ++f) {
        uint64_t fileEnd = fileStart + fileSectors[f];
        // False for files that end before the range and for empty files, so no run of zero sectors
        // is added.
        if (from < fileEnd) {
            uint64_t end = std::min(to, fileEnd);
            RawRun run;
            run.File = static_cast<int>(f);
            run.FileSector = from - fileStart;
            run.Count = end - from;
            run.Lba = lba;
            plan.Runs.push_back(run);
            lba += static_cast<int32_t>(run.Count);
            from = end;
        }
        fileStart = fileEnd;
    }
}

}  // namespace

// A minute has 60 * 75 = 4500 frames. 4650 frames give 1, 62 % 60 = 2 and 0, as plain binary and
// not BCD.
void FramesToCueMsf(uint32_t frames, uint8_t* m, uint8_t* s, uint8_t* f)
{
    *m = static_cast<uint8_t>(frames / 4500);
    *s = static_cast<uint8_t>((frames / 75) % 60);
    *f = static_cast<uint8_t>(frames % 75);
}

CueBurnPlan PlanCueBurn(const std::vector<_CUE_TRACK_INFO>& tracks, const std::vector<std::string>& files,
                        const std::vector<uint64_t>& fileSectors)
{
    CueBurnPlan plan;
    plan.Files = files;
    uint64_t streamSectors = 0;
    for (uint64_t n : fileSectors) streamSectors += n;

    // Runs: the files' sectors in order, with each track's PREGAP frames
    // generated in front of its INDEX 01 sector.
    std::vector<uint32_t> shiftBefore(tracks.size()), shiftThrough(tracks.size());
    // shift counts the pregap frames generated so far; cursor is the first stream sector that no
    // run carries yet.
    uint64_t shift = 0, cursor = 0;
    int32_t lba = 0;
    for (size_t k = 0; k < tracks.size(); ++k) {
        const _CUE_TRACK_INFO& t = tracks[k];
        shiftBefore[k] = static_cast<uint32_t>(shift);
        // A start beyond the files is held at their end, and the max with cursor below keeps a
        // start that goes backwards from sending sectors twice.
        uint64_t start = std::min<uint64_t>(t.Start, streamSectors);
        // A track without a pregap cuts nothing: its sectors join the run added at the next pregap
        // or after the loop.
        if (t.Pregap != 0) {
            AddFileRuns(plan, fileSectors, cursor, std::max(cursor, start), lba);
            cursor = std::max(cursor, start);
            RawRun run;
            run.Count = t.Pregap;
            run.Lba = lba;
            run.Mode = t.Mode;
            plan.Runs.push_back(run);
            lba += static_cast<int32_t>(t.Pregap);
            shift += t.Pregap;
        }
        shiftThrough[k] = static_cast<uint32_t>(shift);
    }
    AddFileRuns(plan, fileSectors, cursor, streamSectors, lba);
    plan.Sectors = static_cast<uint64_t>(lba);

    // Tracks past the limit get no entries, though their sectors are still in the runs.
    size_t n = std::min<size_t>(tracks.size(), kCueSheetTracks);
    std::vector<uint8_t>& sheet = plan.CueSheet;
    bool firstData = !tracks.empty() && IsDataMode(tracks[0].Mode);
    PutEntry(sheet, firstData ? 0x41 : 0x01, 0, 0, firstData ? 0x14 : 0x01, 0);
    for (size_t k = 0; k < n; ++k) {
        const _CUE_TRACK_INFO& t = tracks[k];
        uint8_t control = static_cast<uint8_t>((IsDataMode(t.Mode) ? 0x41 : 0x01) | (t.Flags & 0xF0));
        uint8_t number = static_cast<uint8_t>(k + 1);
        // INDEX 00 leaves out the track's own pregap and INDEX 01 includes it. A second track with
        // Start 1000 and Pregap 150, after a first without one, gets 1000 + 0 + 150 = 1150 and
        // 1000 + 150 + 150 = 1300. The first track's INDEX 00 is fixed at frame 0.
        uint32_t index0 = k == 0 ? 0 : t.Start + shiftBefore[k] + kLeadInOffset;
        uint32_t index1 = t.Start + shiftThrough[k] + kLeadInOffset;
        PutEntry(sheet, control, number, 0, DataForm(t.Mode), index0);
        PutEntry(sheet, control, number, 1, DataForm(t.Mode), index1);
    }
    PutEntry(sheet, 0x01, 0xAA, 1, 0x01, static_cast<uint32_t>(plan.Sectors + kLeadInOffset));
    return plan;
}

CueBurnPlan PlanCueBurn(const OrvelCUEFile& cue)
{
    std::vector<std::string> files;
    std::vector<uint64_t> sectors;
    for (const OrvelCUEFile::DataFile& file : cue.DataFiles()) {
        files.push_back(file.Path);
        sectors.push_back(file.SectorCount);
    }
    return PlanCueBurn(cue.Tracks(), files, sectors);
}

RawPlanStream::~RawPlanStream() { Close(); }

// Keeps files_ in the order of plan_.Files, since RawRun::File indexes both. Size and the position
// are set only after the last file has opened.
bool RawPlanStream::OpenFiles()
{
    files_.clear();
    for (const std::string& path : plan_.Files) {
        auto file = std::make_unique<OrvelRAWFile>();
        if (!file->Open(path.c_str(), "rb")) return false;
        files_.push_back(std::move(file));
    }
    Size = plan_.Sectors * kRawSector;
    position_ = 0;
    return true;
}

bool RawPlanStream::Open(const char*, const char*) { return false; }

size_t RawPlanStream::Write(const void*, size_t) { return 0; }

// Returns 1 and leaves the position alone for an unknown whence or a target before the start. A
// target past Size is accepted; Read then delivers nothing.
int RawPlanStream::Seek(int64_t offset, int whence)
{
    int64_t base = whence == 0 ? 0 : whence == 1 ? static_cast<int64_t>(position_) : whence == 2 ? static_cast<int64_t>(Size) : -1;
    if (base < 0 || base + offset < 0) return 1;
    position_ = static_cast<uint64_t>(base + offset);
    return 0;
}

uint64_t RawPlanStream::Tell() { return position_; }

int RawPlanStream::Close()
{
    files_.clear();
    return 0;
}

bool RawPlanStream::IsOpen() { return !files_.empty() || plan_.Files.empty(); }

// Returns the bytes delivered, fewer than asked at the end of the plan or when a piece fails. A
// failed piece is not counted and the position stays in front of it.
size_t RawPlanStream::Read(void* buffer, size_t length)
{
    uint8_t* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    uint8_t sector[kRawSector];
    while (done < length && position_ < Size) {
        uint64_t index = position_ / kRawSector;
        uint32_t within = static_cast<uint32_t>(position_ % kRawSector);
        // The search only walks forward, relying on runs in ascending Lba order, so a seek
        // backwards has to start again at the first run.
        if (run_ >= plan_.Runs.size() || index < static_cast<uint64_t>(plan_.Runs[run_].Lba)) run_ = 0;
        while (run_ < plan_.Runs.size() &&
               index >= static_cast<uint64_t>(plan_.Runs[run_].Lba) + plan_.Runs[run_].Count)
            ++run_;
        if (run_ >= plan_.Runs.size()) break;
        const RawRun& run = plan_.Runs[run_];
        uint64_t inRun = index - static_cast<uint64_t>(run.Lba);
        size_t piece;
        if (run.File >= 0) {
            // Straight from the file, as far as the run and the request go.
            uint64_t runBytesLeft = (run.Count - inRun) * kRawSector - within;
            // One piece never crosses into another run. With Count 20, inRun 18 and within 352, 2
            // * 2352 - 352 = 4352 bytes are left.
            piece = static_cast<size_t>(std::min<uint64_t>(runBytesLeft, length - done));
            OrvelRAWFile& file = *files_[static_cast<size_t>(run.File)];
            uint64_t offset = (run.FileSector + inRun) * kRawSector + within;
            if (file.Seek(static_cast<int64_t>(offset), 0) != 0 || file.Read(out + done, 1, piece) != piece) break;
        } else {
            if (!ReadSector(index, sector)) break;
            piece = std::min<size_t>(kRawSector - within, length - done);
            std::memcpy(out + done, sector + within, piece);
        }
        done += piece;
        position_ += piece;
    }
    return done;
}

// Takes the mode from run_, so Read must have found the run of this sector first.
bool RawPlanStream::ReadSector(uint64_t sector, uint8_t* out)
{
    const RawRun& run = plan_.Runs[run_];
    std::memset(out, 0, kRawSector);
    // Audio (and MODE0) pregaps are digital silence; data pregaps are empty
    // sectors of the track's mode at their own address.
    if (run.Mode == kCueMode1 || run.Mode == kCueMode2) {
        LayRawSectorHeader(out, static_cast<uint32_t>(sector) + kLeadInOffset, run.Mode == kCueMode1 ? 1 : 2);
        return CompleteRawSector(out);
    }
    return true;
}
