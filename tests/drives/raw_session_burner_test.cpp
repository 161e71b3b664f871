// Session-at-once recordings in the simulated drive: a data + audio BIN/CUE
// (audio made by sox), PREGAP lines, several FILE lines, and multi-track
// images of one and two sessions.  The disc is exported as BIN/CUE and read
// by cd-info, bchunk and iat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "drives/burn_settings.h"
#include "drives/cue_burn_plan.h"
#include "drives/raw_session_burner.h"
#include "imagefiles/cd_image_descriptor.h"
#include "imagefiles/cue_file.h"
#include "imagefiles/image_file.h"
#include "imagefiles/image_file_factory.h"
#include "imagefiles/raw_sector.h"
#include "tests/drives/sim_fixture.h"

using namespace orvel::sim;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::SimHandle;
using orvel::test::TempDir;

namespace {

// An ISO's sectors as complete Mode 1 raw sectors from LBA 0.
std::vector<uint8_t> Mode1Raw(const std::vector<uint8_t>& user)
{
    // Whole 2048-byte blocks only; a shorter tail would be dropped.
    size_t count = user.size() / 2048;
    std::vector<uint8_t> raw(count * 2352, 0);
    for (size_t i = 0; i < count; ++i) {
        uint8_t* s = raw.data() + i * 2352;
        // Header times are absolute, 150 frames ahead of the LBA: sector 0 is headed 00:02:00.
        LayRawSectorHeader(s, uint32_t(i) + 150, 1);
        std::memcpy(s + 16, user.data() + i * 2048, 2048);
        // Comes last because the EDC and ECC are computed over the header and user data laid down
        // before.
        CompleteRawSector(s);
    }
    return raw;
}

// Seconds of a stereo 16-bit sine made by sox, padded to whole sectors.
std::vector<uint8_t> SoxAudio(const TempDir& dir, double seconds, int frequency)
{
    // The frequency is part of the name, so two tones made in one test do not overwrite each
    // other.
    std::string path = (dir.path() / ("tone" + std::to_string(frequency) + ".raw")).string();
    // Headerless little-endian 16-bit stereo at 44,100 Hz is the layout of audio sectors in a BIN
    // file, so the bytes can be used as they are.
    auto r = RunCommand("sox -n -r 44100 -c 2 -b 16 -e signed-integer -L " + ShellQuote(path) + " synth " +
                        std::to_string(seconds) + " sine " + std::to_string(frequency));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::vector<uint8_t> audio = orvel::test::ReadWholeFile(path);
    // Rounds up to the next multiple of 2352. Two seconds are 352,800 bytes, exactly 150 sectors,
    // and stay as they are; 2353 bytes would become 4704.
    audio.resize((audio.size() + 2351) / 2352 * 2352, 0);
    return audio;
}

// Writes a frame count as the mm:ss:ff of a cue sheet, without adding the 150-frame offset, since
// INDEX times count from the start of the file. 14270 gives 03:10:20.
std::string Msf(uint32_t frames)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", frames / 4500, frames / 75 % 60, frames % 75);
    return text;
}

// Track starts (LSN) and kinds as cd-info reads a cue sheet.
std::vector<std::string> CdInfoTracks(const std::string& cue)
{
    auto r = RunCommand("cd-info --no-device-info --cue-file " + ShellQuote(cue));
    std::vector<std::string> tracks;
    // Captures the track number, the LSN and the kind. The time between them is matched but left
    // out, as it repeats the LSN.
    std::regex line(R"(^\s*(\d+): \d\d:\d\d:\d\d\s+(\d+) (\w+))");
    std::istringstream in(r.output);
    std::string text;
    std::smatch m;
    while (std::getline(in, text))
        if (std::regex_search(text, m, line)) tracks.push_back(m[1].str() + " " + m[2].str() + " " + m[3].str());
    // Two failed runs would both give an empty list and compare as equal, so an empty list is a
    // failure in itself.
    EXPECT_FALSE(tracks.empty()) << r.output;
    return tracks;
}

// Removes the pause around closing a DVD+R so that no test waits for it; the other settings keep
// their defaults.
BurnSettings TestSettings()
{
    BurnSettings s;
    s.DvdPlusRClosePauseMs = 0;
    return s;
}

// Gives each test a blank CD-R, the ISO as raw Mode 1 sectors addressed from LBA 0 (data_) and 150
// sectors of tone (audio_). The tests write their own BIN and CUE files from these into dir_.
class CueBurn : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string iso = orvel::test::MakeIso(dir_, "data.iso", 120000);
        data_ = Mode1Raw(orvel::test::ReadWholeFile(iso));
        audio_ = SoxAudio(dir_, 2.0, 440);
        sim_.disc().MakeBlank(kCdR, 359849);
    }
    // Opens the sheet through the image factory, as a program would, and burns it. A sheet that
    // cannot be opened gives -1 before the drive is touched.
    int BurnCue(const std::string& cuePath)
    {
        std::unique_ptr<OrvelFile> file(CreateImageFile(cuePath.c_str(), 0));
        auto* cue = dynamic_cast<OrvelCUEFile*>(file.get());
        EXPECT_NE(cue, nullptr);
        if (cue == nullptr || !cue->Open(cuePath.c_str(), "rb")) return -1;
        BurnObserver quiet;
        return RawSessionBurner(sim_.get(), TestSettings(), quiet).BurnCue(*cue);
    }
    // Returns the paths through pointers because ASSERT_TRUE needs a void function. A failed
    // export ends this function but not the calling test.
    void Export(std::string* bin, std::string* cue)
    {
        *bin = (dir_.path() / "disc.bin").string();
        *cue = (dir_.path() / "disc.cue").string();
        std::string error;
        ASSERT_TRUE(sim_.disc().ExportBinCue(*bin, *cue, &error)) << error;
    }
    TempDir dir_;
    std::vector<uint8_t> data_, audio_;
    SimHandle sim_;
};

}  // namespace

TEST(CueBurnPlan, CueSheetEntriesFollowTheTracks)
{
    // One MODE1 track at 00:00:00 of 100 sectors.
    _CUE_TRACK_INFO data;
    data.Mode = kCueMode1;
    CueBurnPlan one = PlanCueBurn({data}, {"x.bin"}, {100});
    // Eight bytes an entry: CONTROL/ADR, track, index, data form, a zero, then minute, second,
    // frame. The lead-in comes first, then index 0 and index 1 of the track, then lead-out AAh.
    // The lead-out is at 100 + 150 = 250 frames, which is 00:03:25.
    std::vector<uint8_t> expected = {0x41, 0, 0, 0x14, 0, 0, 0, 0, 0x41, 1, 0, 0x11, 0, 0, 0, 0,
                                     0x41, 1, 1, 0x11, 0, 0, 2, 0, 0x01, 0xAA, 1, 1, 0, 0, 3, 25};
    EXPECT_EQ(one.CueSheet, expected);

    // Audio track 2 at 03:10:20 with PREGAP 00:02:00 and FLAGS DCP PRE.
    _CUE_TRACK_INFO audio;
    audio.Mode = kCueAudio;
    SetCueTrackStart(audio, (3 * 60 + 10) * 75 + 20);
    audio.Pregap = 150;
    audio.Flags = kCueFlagDcp | kCueFlagPre;
    CueBurnPlan two = PlanCueBurn({data, audio}, {"x.bin"}, {20000});
    ASSERT_EQ(two.CueSheet.size(), 6u * 8);
    // Entries 0 to 2 are the lead-in and the two of track 1, so track 2 begins at byte 3 * 8 = 24.
    const uint8_t* index0 = &two.CueSheet[24];
    const uint8_t* index1 = &two.CueSheet[32];
    // CONTROL 3 joins the copy-permitted bit (2) and the pre-emphasis bit (1); the low digit is
    // ADR 1.
    EXPECT_EQ(index0[0], 0x31);
    // Index 0 is the file position plus the disc's two seconds, 03:10:20 + 00:02:00. The pregap
    // then moves index 1 on by two more, to 03:14:20.
    EXPECT_EQ(std::vector<uint8_t>(index0 + 5, index0 + 8), (std::vector<uint8_t>{3, 12, 20}));
    EXPECT_EQ(std::vector<uint8_t>(index1 + 5, index1 + 8), (std::vector<uint8_t>{3, 14, 20}));
    EXPECT_EQ(two.Sectors, 20150u);  // the pregap's sectors are written too

    // Ninety-nine tracks all get entries.
    std::vector<_CUE_TRACK_INFO> many(99, audio);
    for (int i = 0; i < 99; ++i) {
        SetCueTrackStart(many[size_t(i)], uint32_t(i) * 10);
        // The copied pregap is cleared, yet each track still gets both an index 0 and an index 1
        // entry. With lead-in and lead-out that makes 200 entries.
        many[size_t(i)].Pregap = 0;
    }
    EXPECT_EQ(PlanCueBurn(many, {"x.bin"}, {2000}).CueSheet.size(), (2u * 99 + 2) * 8);
}

TEST_F(CueBurn, DataAndAudioKeepTheirStartsAndSamples)
{
    std::vector<uint8_t> bin = data_;
    bin.insert(bin.end(), audio_.begin(), audio_.end());
    orvel::test::WriteWholeFile(dir_.path() / "image.bin", bin.data(), bin.size());
    // The audio follows the data directly in the file, so the sector count of the data is the
    // audio's INDEX 01.
    uint32_t audioStart = uint32_t(data_.size() / 2352);
    std::string cue = (dir_.path() / "image.cue").string();
    orvel::test::WriteWholeFile(cue, "FILE \"image.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                                     "  TRACK 02 AUDIO\n    INDEX 01 " + Msf(audioStart) + "\n");
    ASSERT_EQ(BurnCue(cue), kBurnOk);
    // The session-at-once page, the cue sheet, 150 pre-gap sectors from
    // LBA -150, then the data; no CLOSE TRACK/SESSION.
    auto pages = sim_.Commands(0x55);
    ASSERT_FALSE(pages.empty());
    // Bytes 2 to 4 of the write parameters page, behind the 8-byte mode header. 42h is buffer
    // underrun protection with write type 2, session at once; 04h is a data track with no session
    // to follow; block type 0 is raw 2352-byte sectors.
    EXPECT_EQ(pages[0]->dataOut[10], 0x42);
    EXPECT_EQ(pages[0]->dataOut[11], 0x04);
    EXPECT_EQ(pages[0]->dataOut[12], 0x00);
    ASSERT_EQ(sim_.Commands(0x5D).size(), 1u);
    auto writes = sim_.Commands(0x2A);
    // The address in bytes 2 to 5 of WRITE(10) is read as unsigned, so the cast is needed to turn
    // FFFFFF6Ah back into -150.
    EXPECT_EQ(int32_t(CdcGet32(writes[0]->cdb.data() + 2)), -150);
    EXPECT_TRUE(sim_.Commands(0x5B).empty());

    std::string discBin, discCue;
    Export(&discBin, &discCue);
    // cd-info reads both sheets, so they may differ in wording as long as numbers, starts and
    // kinds agree.
    EXPECT_EQ(CdInfoTracks(discCue), CdInfoTracks(cue));
    std::vector<uint8_t> exported = orvel::test::ReadWholeFile(discBin);
    // The export begins at LBA 0, so the 150 pre-gap sectors written before it are not part of it.
    EXPECT_TRUE(exported == bin) << orvel::test::DescribeDifference(exported, bin);
    // bchunk gives back the audio samples exactly.
    auto r = RunCommand("cd " + ShellQuote(dir_.path().string()) + " && bchunk -w disc.bin disc.cue out");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::vector<uint8_t> wav = orvel::test::ReadWholeFile(dir_.path() / "out02.wav");
    ASSERT_GT(wav.size(), 44u);
    // The samples start after the 44-byte WAV header.
    std::vector<uint8_t> samples(wav.begin() + 44, wav.end());
    EXPECT_TRUE(samples == audio_) << orvel::test::DescribeDifference(samples, audio_);
}

TEST_F(CueBurn, PregapFramesAreWrittenAndLaterTracksMoveOn)
{
    std::vector<uint8_t> bin = data_;
    bin.insert(bin.end(), audio_.begin(), audio_.end());
    orvel::test::WriteWholeFile(dir_.path() / "image.bin", bin.data(), bin.size());
    uint32_t audioStart = uint32_t(data_.size() / 2352);
    std::string cue = (dir_.path() / "image.cue").string();
    orvel::test::WriteWholeFile(cue, "FILE \"image.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                                     "  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 " + Msf(audioStart) + "\n");
    ASSERT_EQ(BurnCue(cue), kBurnOk);
    // Track 2 begins 150 sectors later than in the file; its pregap holds
    // generated silence, and the samples follow.
    const auto& tracks = sim_.disc().tracks;
    ASSERT_EQ(tracks.size(), 2u);
    // The track's start is its index 1. The pregap lies before it, from audioStart to audioStart +
    // 149.
    EXPECT_EQ(tracks[1].start, int32_t(audioStart + 150));
    std::vector<uint8_t> stored;
    for (uint32_t i = 0; i < 150; ++i) {
        ASSERT_TRUE(sim_.disc().ReadStored(int32_t(audioStart + i), &stored));
        ASSERT_EQ(std::count(stored.begin(), stored.end(), 0), 2352);
    }
    std::vector<uint8_t> samples;
    for (uint32_t i = 0; i < audio_.size() / 2352; ++i) {
        ASSERT_TRUE(sim_.disc().ReadStored(int32_t(audioStart + 150 + i), &stored));
        samples.insert(samples.end(), stored.begin(), stored.end());
    }
    EXPECT_TRUE(samples == audio_);
    // The lead-out moved on by the pregap too.
    std::vector<uint8_t> sheet = sim_.Commands(0x5D).at(0)->dataOut;
    // The lead-out is the last 8-byte entry of the sheet, with minute, second and frame as plain
    // binary in bytes 5 to 7.
    const uint8_t* leadOut = &sheet[sheet.size() - 8];
    uint32_t frames = (uint32_t(leadOut[5]) * 60 + leadOut[6]) * 75 + leadOut[7];
    // One 150 is the pregap, the other the two seconds by which absolute time is ahead of the LBA.
    EXPECT_EQ(frames, uint32_t(bin.size() / 2352) + 150 + 150);
}

TEST_F(CueBurn, DataTrackPregapIsEmptyModeOneSectors)
{
    // A second data track with a PREGAP: its generated sectors carry their
    // own address and correct error codes.
    std::vector<uint8_t> bin = data_;
    bin.insert(bin.end(), data_.begin(), data_.end());
    orvel::test::WriteWholeFile(dir_.path() / "image.bin", bin.data(), bin.size());
    uint32_t second = uint32_t(data_.size() / 2352);
    std::string cue = (dir_.path() / "image.cue").string();
    orvel::test::WriteWholeFile(cue, "FILE \"image.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                                     "  TRACK 02 MODE1/2352\n    PREGAP 00:00:10\n    INDEX 01 " + Msf(second) + "\n");
    ASSERT_EQ(BurnCue(cue), kBurnOk);
    std::vector<uint8_t> stored;
    // The pregap is 10 sectors long, from second to second + 9, so this one lies well inside it.
    ASSERT_TRUE(sim_.disc().ReadStored(int32_t(second + 3), &stored));
    std::vector<uint8_t> expected(2352, 0);
    // The user data stays zero, but the header must hold the sector's own place on the disc, which
    // also changes the error codes.
    LayRawSectorHeader(expected.data(), second + 3 + 150, 1);
    CompleteRawSector(expected.data());
    EXPECT_TRUE(stored == expected) << orvel::test::DescribeDifference(stored, expected);
}

TEST_F(CueBurn, EachFileLineBurnsItsOwnTrack)
{
    orvel::test::WriteWholeFile(dir_.path() / "data.bin", data_.data(), data_.size());
    // Another pitch gives other samples, so audio files burned in the wrong order would show in
    // the comparison.
    std::vector<uint8_t> second = SoxAudio(dir_, 1.0, 880);
    orvel::test::WriteWholeFile(dir_.path() / "a1.raw", audio_.data(), audio_.size());
    orvel::test::WriteWholeFile(dir_.path() / "a2.raw", second.data(), second.size());
    std::string cue = (dir_.path() / "image.cue").string();
    // Each INDEX 01 counts from the start of its own file, so the burner has to add the lengths of
    // the files before it to find a track's place on the disc.
    orvel::test::WriteWholeFile(cue, "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                                     "FILE \"a1.raw\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"
                                     "FILE \"a2.raw\" BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n");
    ASSERT_EQ(BurnCue(cue), kBurnOk);
    std::string discBin, discCue;
    Export(&discBin, &discCue);
    std::vector<uint8_t> all = data_;
    all.insert(all.end(), audio_.begin(), audio_.end());
    all.insert(all.end(), second.begin(), second.end());
    std::vector<uint8_t> exported = orvel::test::ReadWholeFile(discBin);
    EXPECT_TRUE(exported == all) << orvel::test::DescribeDifference(exported, all);
    ASSERT_EQ(sim_.disc().tracks.size(), 3u);
    EXPECT_EQ(sim_.disc().tracks[2].start, int32_t((data_.size() + audio_.size()) / 2352));
}

TEST_F(CueBurn, RefusedBeforeWritingWhenItDoesNotFitOrIsNoCd)
{
    orvel::test::WriteWholeFile(dir_.path() / "image.bin", data_.data(), data_.size());
    std::string cue = (dir_.path() / "image.cue").string();
    orvel::test::WriteWholeFile(cue, "FILE \"image.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    // The lead-out must come after the data and the 150-sector run-out.
    sim_.disc().MakeBlank(kCdR, uint32_t(data_.size() / 2352));
    // The blank has room for exactly the data sectors and nothing after them.
    EXPECT_EQ(BurnCue(cue), kBurnDiscTooSmall);
    sim_.disc().MakeBlank(kDvdPlusR, 100000);
    EXPECT_EQ(BurnCue(cue), kBurnFailed);
    // The log is not cleared between the two attempts, so this covers both refusals.
    EXPECT_TRUE(sim_.Commands(0x2A).empty());
}

namespace {

// A multi-track image loaded straight from a descriptor over a raw file:
// sessions of one data track each (and an audio track in the first),
// placed where a recorder puts them (11,400 sectors after the first
// session's lead-out).
struct MultiImage {
    std::string rawPath;
    std::vector<uint8_t> raw;  // every sector from LBA 0 to the last lead-out
    // In disc order, as the tests pair them with the disc's tracks by position. FileOffset points
    // into raw.
    std::vector<_ORVEL_TRACK_STRUCTURE> entries;
};

// Makes one table of contents entry. frames is an absolute time, length is in sectors and offset
// in bytes. The pregap stays at 150 frames unless the caller changes it.
_ORVEL_TRACK_STRUCTURE Entry(uint8_t session, uint8_t point, uint8_t control, uint32_t frames, uint32_t length,
                             uint64_t offset)
{
    _ORVEL_TRACK_STRUCTURE e = NewTrackEntry(session);
    // ADR is in the high digit here and CONTROL in the low one, so a data track is 14h. A cue
    // sheet has them the other way round, 41h.
    e.AdrControl = uint8_t(0x10 | control);
    e.Point = point;
    SetEntryPMsf(e, frames);
    e.Length = length;
    e.FileOffset = offset;
    // A lead-out has no sectors in the file and so gets no layout. For tracks, the data bit of
    // CONTROL chooses between the data and the audio layout.
    if (IsTrackPoint(point)) SetStoredLayout(e, control & 4 ? 1 : 15, 2352);
    return e;
}

MultiImage MakeMultiImage(const TempDir& dir, const std::vector<uint8_t>& data, const std::vector<uint8_t>& audio,
                          bool twoSessions)
{
    MultiImage m;
    uint32_t dataSectors = uint32_t(data.size() / 2352), audioSectors = uint32_t(audio.size() / 2352);
    m.raw = data;
    m.raw.insert(m.raw.end(), audio.begin(), audio.end());
    uint32_t leadOut1 = dataSectors + audioSectors;
    m.entries.push_back(Entry(1, 1, 4, 150, dataSectors, 0));
    m.entries.push_back(Entry(1, 2, 0, 150 + dataSectors, audioSectors, uint64_t(dataSectors) * 2352));
    m.entries.back().Pregap = 0;  // the audio follows the data without a gap
    m.entries.push_back(Entry(1, kPointLeadOut, 0, 150 + leadOut1, 0, 0));
    if (twoSessions) {
        uint32_t start2 = leadOut1 + 11400;
        // The gap is filled with zeros so that LBA times 2352 remains the offset of any sector in
        // raw.
        m.raw.resize(size_t{start2} * 2352, 0);
        // The second session's data track: the same ISO's sectors again,
        // headed with their new addresses.
        for (uint32_t i = 0; i < dataSectors; ++i) {
            std::vector<uint8_t> s(data.begin() + long(i) * 2352, data.begin() + long(i + 1) * 2352);
            LayRawSectorHeader(s.data(), start2 + i + 150, 1);
            // The new address makes the old EDC wrong, so the codes are computed again after the
            // header is laid.
            CompleteRawSector(s.data());
            m.raw.insert(m.raw.end(), s.begin(), s.end());
        }
        m.entries.push_back(Entry(2, 3, 4, 150 + start2, dataSectors, uint64_t(start2) * 2352));
        // A lead-out takes the CONTROL of the track before it: data here, audio in the first
        // session.
        m.entries.push_back(Entry(2, kPointLeadOut, 4, 150 + start2 + dataSectors, 0, 0));
    }
    m.rawPath = (dir.path() / "multi.img").string();
    orvel::test::WriteWholeFile(m.rawPath, m.raw.data(), m.raw.size());
    return m;
}

// Gives the burner an OrvelImageFile built from entries alone, so these tests do not depend on the
// reader of any image format.
class DescriptorImage : public OrvelImageFile {
public:
    bool Load(const MultiImage& m)
    {
        CdImageDescriptor d;
        d.Bytes = BuildDescriptorBytes(m.rawPath, "", m.entries);
        return LoadDescriptor(std::move(d));
    }
};

}  // namespace

TEST(SessionCueSheet, EntriesComeFromTheTableOfContents)
{
    // A Mode 2 data track (full-TOC byte 1 = 14h) at frame 150 with a
    // 150-frame pregap, then audio; the lead-out at 10:00:00.
    _ORVEL_TRACK_STRUCTURE data = Entry(1, 1, 4, 150, 1000, 0);
    // Entry lays out data tracks as Mode 1. Mode 2 changes the data form to 34h in the lead-in and
    // 21h in the track.
    data.Mode = kTrackMode2;
    _ORVEL_TRACK_STRUCTURE audio = Entry(1, 2, 0, 1150, 500, 0);
    audio.Pregap = 0;
    _ORVEL_TRACK_STRUCTURE leadOut = Entry(1, kPointLeadOut, 0, 45000, 0, 0);
    std::vector<uint8_t> sheet = BuildSessionCueSheet({data, audio}, leadOut);
    // Entry times are already absolute, so they go in without a further 150: frame 150 is 00:02:00
    // and frame 1150 is 00:15:25. The first index 0 is 150 - 150 = 0.
    std::vector<uint8_t> expected = {
        0x41, 0x00, 0, 0x34, 0, 0, 0, 0,    // lead-in: CONTROL 4, ADR 1; Mode 2
        0x41, 0x01, 0, 0x21, 0, 0, 0, 0,    // track 1 index 0 at start - pregap
        0x41, 0x01, 1, 0x21, 0, 0, 2, 0,    // index 1 at 00:02:00
        0x01, 0x02, 0, 0x00, 0, 0, 15, 25,  // audio, no pregap
        0x01, 0x02, 1, 0x00, 0, 0, 15, 25,
        0x01, 0xAA, 1, 0x01, 0, 10, 0, 0,   // lead-out after the audio track
    };
    EXPECT_EQ(sheet, expected);
}

TEST_F(CueBurn, MultiTrackSessionsFollowTheImagesTableOfContents)
{
    for (bool two : {false, true}) {
        SCOPED_TRACE(two ? "two sessions" : "one session");
        sim_.disc().MakeBlank(kCdR, 359849);
        // Without this the second pass would also count the cue sheet sent in the first.
        sim_.ClearLog();
        MultiImage m = MakeMultiImage(dir_, data_, audio_, two);
        DescriptorImage image;
        ASSERT_TRUE(image.Load(m));
        BurnObserver quiet;
        ASSERT_EQ(RawSessionBurner(sim_.get(), TestSettings(), quiet).BurnMultiTrack(image), kBurnOk);
        // The disc's tracks stand where the image's entries put them.
        const auto& tracks = sim_.disc().tracks;
        size_t expectedTracks = two ? 3 : 2;
        ASSERT_EQ(tracks.size(), expectedTracks);
        size_t t = 0;
        for (const _ORVEL_TRACK_STRUCTURE& e : m.entries) {
            // Lead-out entries are skipped without advancing t, which keeps t in step with the
            // disc's tracks.
            if (!IsTrackPoint(e.Point)) continue;
            EXPECT_EQ(tracks[t].start, int32_t(EntryPMsfToFrames(e)) - 150);
            EXPECT_EQ(tracks[t].session, e.Session);
            EXPECT_EQ(tracks[t].control & 4, e.AdrControl & 4);
            ++t;
        }
        // Every sector of every session as the image holds it.
        for (const _ORVEL_TRACK_STRUCTURE& e : m.entries) {
            if (!IsTrackPoint(e.Point)) continue;
            int32_t start = int32_t(EntryPMsfToFrames(e)) - 150;
            std::vector<uint8_t> stored;
            // Samples the track at sectors 0, 97, 194 and so on.
            for (uint32_t i = 0; i < e.Length; i += 97) {
                ASSERT_TRUE(sim_.disc().ReadStored(start + int32_t(i), &stored));
                ASSERT_TRUE(std::equal(stored.begin(), stored.end(), m.raw.begin() + long(start + int32_t(i)) * 2352));
            }
        }
        EXPECT_EQ(sim_.Commands(0x5D).size(), two ? 2u : 1u);
        // iat reads the first data track from the exported disc.
        std::string discBin, discCue;
        Export(&discBin, &discCue);
        // A single session has no gap, so its export must equal the raw file byte for byte.
        if (!two) {
            std::vector<uint8_t> exported = orvel::test::ReadWholeFile(discBin);
            EXPECT_TRUE(exported == m.raw) << orvel::test::DescribeDifference(exported, m.raw);
        }
        std::string iso = (dir_.path() / "iat.iso").string();
        auto r = RunCommand("iat " + ShellQuote(discBin) + " " + ShellQuote(iso));
        ASSERT_EQ(r.exit_code, 0) << r.output;
        std::vector<uint8_t> extracted = orvel::test::ReadWholeFile(iso);
        // The ISO is read again from SetUp's file because data_ holds raw sectors, not plain user
        // data.
        std::vector<uint8_t> original = orvel::test::ReadWholeFile(dir_.path() / "data.iso");
        ASSERT_GE(extracted.size(), original.size());
        EXPECT_TRUE(std::equal(original.begin(), original.end(), extracted.begin()))
            << r.output << " " << extracted.size() << " " << original.size() << " "
            << orvel::test::DescribeDifference(extracted, original);
    }
}

TEST_F(CueBurn, MultiTrackSessionBuiltForAnotherPlaceIsRefused)
{
    MultiImage m = MakeMultiImage(dir_, data_, audio_, true);
    // Move the second session 75 sectors away from where the disc needs it.
    for (auto& e : m.entries)
        if (e.Session == 2) SetEntryPMsf(e, EntryPMsfToFrames(e) + 75);
    DescriptorImage image;
    ASSERT_TRUE(image.Load(m));
    BurnObserver quiet;
    EXPECT_EQ(RawSessionBurner(sim_.get(), TestSettings(), quiet).BurnMultiTrack(image), kBurnWrongKind);
    // The first session is already on the disc when the second is refused, and no cue sheet is
    // sent for the second.
    EXPECT_EQ(sim_.Commands(0x5D).size(), 1u);  // after the first session
}
