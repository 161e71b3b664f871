// Multi-track images as files (CCD/IMG, NRG) burned through the burn thread
// and through vrel: the disc's table of contents follows the image's
// descriptor, and iat reads the data track back from the exported disc.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drives/burn_thread.h"
#include "drives/sim/sim_device.h"
#include "imagefiles/image_file.h"
#include "imagefiles/image_file_factory.h"
#include "tests/drives/sim_fixture.h"
#include "tests/imagefiles/multitrack_fixtures.h"

using namespace orvel::sim;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;

namespace {

// Stands in for the burn form so that a burn needs no user. The test fills in burn before the
// thread starts; the thread is never cancelled, and its progress and status messages are dropped.
class FixedDialog : public BurnDialogLink {
public:
    BurnFormSettings TakeBurnSettings() override { return burn; }
    EraseFormSettings TakeEraseSettings() override { return {}; }
    bool Cancelled() override { return false; }
    void SetRange(int32_t, int32_t, int32_t) override {}
    void SetStatus(const std::string&, int32_t) override {}
    std::string AskPassword(int) override { return std::string(); }
    BurnFormSettings burn;
};

// The track entries (POINT 1-99) of an image as its reader loads them.
std::vector<_ORVEL_TRACK_STRUCTURE> ImageTracks(const std::string& path)
{
    std::vector<_ORVEL_TRACK_STRUCTURE> tracks;
    std::unique_ptr<OrvelFile> file(CreateImageFile(path.c_str(), 0));
    auto* image = dynamic_cast<OrvelImageFile*>(file.get());
    EXPECT_NE(image, nullptr);
    // An image that does not open gives an empty list, so the callers' comparison of track counts
    // is what reports it.
    if (image == nullptr || !image->Open(path.c_str(), "rb")) return tracks;
    DescriptorSummary summary;
    const auto& bytes = image->RawImage()->Descriptor();
    EXPECT_EQ(CheckDescriptor(bytes.data(), bytes.size(), summary), kImageOk);
    // The descriptor's entries include lead-in and lead-out points as well. Keeping just the
    // tracks lets entry i be paired with disc.tracks[i].
    for (const auto& e : summary.Entries)
        if (IsTrackPoint(e.Point)) tracks.push_back(e);
    return tracks;
}

void ExpectDiscFollows(const SimDisc& disc, const std::vector<_ORVEL_TRACK_STRUCTURE>& entries)
{
    // Must be fatal: the loop indexes both lists with the same i.
    ASSERT_EQ(disc.tracks.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        // StartFrame counts from 00:00:00, the disc's tracks from LBA 0, which is 00:02:00. A
        // track at frame 150 therefore starts at 0.
        EXPECT_EQ(disc.tracks[i].start, entries[i].StartFrame - 150);
        EXPECT_EQ(disc.tracks[i].session, entries[i].Session);
        EXPECT_EQ(disc.tracks[i].number, entries[i].Point);
        // Bit 2 of CONTROL separates data from audio; the copy and pre-emphasis bits are not
        // compared.
        EXPECT_EQ(disc.tracks[i].control & 4, entries[i].AdrControl & 4);
    }
}

// iat's ISO from the exported disc begins with the original ISO.
void ExpectIatReadsTheDataTrack(const TempDir& dir, const SimDisc& disc, const std::vector<uint8_t>& iso)
{
    std::string bin = (dir.path() / "disc.bin").string(), cue = (dir.path() / "disc.cue").string();
    std::string error;
    ASSERT_TRUE(disc.ExportBinCue(bin, cue, &error)) << error;
    std::string out = (dir.path() / "iat.iso").string();
    auto r = RunCommand("iat " + ShellQuote(bin) + " " + ShellQuote(out));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::vector<uint8_t> extracted = orvel::test::ReadWholeFile(out);
    // iat may write more than the original ISO, so only the beginning is compared. The size check
    // also keeps std::equal inside extracted.
    ASSERT_GE(extracted.size(), iso.size());
    EXPECT_TRUE(std::equal(iso.begin(), iso.end(), extracted.begin()));
}

// A CloneCD image of two sessions, one data track each, the second where a
// recorder puts it (11,400 sectors after the first lead-out).
std::string WriteTwoSessionCcd(const TempDir& dir, const std::vector<uint8_t>& iso)
{
    using orvel::test::DataTrack;
    orvel::test::DiscTrack first = DataTrack(iso, 0);
    // The track starts at LBA 0, so its sector count is also the address of the lead-out.
    uint32_t leadOut1 = uint32_t(first.Raw.size());
    uint32_t start2 = leadOut1 + 11400;
    orvel::test::DiscTrack second = DataTrack(iso, start2);
    uint32_t leadOut2 = start2 + uint32_t(second.Raw.size());
    std::string t = "[CloneCD]\r\nVersion=3\r\n[Disc]\r\nTocEntries=8\r\nSessions=2\r\nDataTracksScrambled=0\r\n"
                    "CDTextLength=0\r\n[Session 1]\r\nPreGapMode=1\r\nPreGapSubC=0\r\n[Session 2]\r\nPreGapMode=1\r\n"
                    "PreGapSubC=0\r\n";
    int number = 0;
    // Appends one [Entry n] section, numbering them in call order; TocEntries above must equal the
    // number of calls. pframes is an absolute time: 150 gives PMin=0, PSec=2, PFrame=0 and PLBA=0.
    auto entry = [&](int session, const std::string& point, uint32_t pframes) {
        t += "[Entry " + std::to_string(number++) + "]\r\nSession=" + std::to_string(session) + "\r\nPoint=" + point +
             "\r\nADR=0x01\r\nControl=0x04\r\nTrackNo=0\r\nAMin=0\r\nASec=0\r\nAFrame=0\r\nALBA=-150\r\nZero=0\r\n"
             "PMin=" + std::to_string(pframes / 4500) + "\r\nPSec=" + std::to_string(pframes / 75 % 60) +
             "\r\nPFrame=" + std::to_string(pframes % 75) + "\r\nPLBA=" + std::to_string(int(pframes) - 150) + "\r\n";
    };
    // Points A0 and A1 carry the session's first and last track number in PMin instead of a time.
    // 1 * 4500 frames comes out as PMin=1, PSec=0, PFrame=0, and session 2 gets PMin=2 the same
    // way.
    entry(1, "0xa0", 1 * 4500);
    entry(1, "0xa1", 1 * 4500);
    entry(1, "0xa2", leadOut1 + 150);
    entry(1, "1", 150);
    entry(2, "0xa0", 2 * 4500);
    entry(2, "0xa1", 2 * 4500);
    entry(2, "0xa2", leadOut2 + 150);
    entry(2, "2", start2 + 150);
    t += "[TRACK 1]\r\nMODE=1\r\nINDEX 1=0\r\n[TRACK 2]\r\nMODE=1\r\nINDEX 1=" + std::to_string(start2) + "\r\n";
    std::string ccd = (dir.path() / "two.ccd").string();
    orvel::test::WriteWholeFile(ccd, t);
    std::vector<uint8_t> img;
    for (const auto& s : first.Raw) img.insert(img.end(), s.begin(), s.end());
    // Zeros fill the 11,400 sectors between the sessions, so that a sector's offset in the file is
    // its LBA times 2352.
    img.resize(size_t{start2} * 2352, 0);
    for (const auto& s : second.Raw) img.insert(img.end(), s.begin(), s.end());
    // The descriptor does not name its raw file, so the two belong together by their base name
    // alone.
    orvel::test::WriteWholeFile(dir.path() / "two.img", img.data(), img.size());
    return ccd;
}

class MultiTrackBurn : public ::testing::Test {
protected:
    void SetUp() override { iso_ = orvel::test::ReadWholeFile(orvel::test::MakeIso(dir_, "data.iso", 80000)); }
    orvel::test::Disc DataAndAudio()
    {
        orvel::test::Disc disc;
        disc.Tracks.push_back(orvel::test::DataTrack(iso_, 0));
        disc.Tracks.push_back(orvel::test::AudioTrack(100, 150, 7));
        return disc;
    }
    // Burns an image onto a fresh blank and returns the thread's result, 0 for success. Disc and
    // command log are reset first, so what a test counts afterwards belongs to the latest burn
    // only.
    int BurnThread(const std::string& path)
    {
        sim_.disc().MakeBlank(kCdR, 359849);
        sim_.drive().trayOpen = false;  // a new disc in the tray
        sim_.ClearLog();
        FixedDialog dialog;
        dialog.burn.Drive = sim_.get();
        dialog.burn.BurnEnabled = 1;
        dialog.burn.ImagePath = path;
        TBurnThread thread(&dialog, false, false);
        thread.Start();
        // The thread holds a pointer to the local dialog, so it has to end before this function
        // returns.
        return thread.WaitFor();
    }
    TempDir dir_;
    std::vector<uint8_t> iso_;
    orvel::test::SimHandle sim_;
};

}  // namespace

TEST_F(MultiTrackBurn, CcdAndNrgFilesFollowTheirDescriptors)
{
    std::string ccd = (dir_.path() / "disc.ccd").string();
    orvel::test::WriteCcdImage(ccd, DataAndAudio());
    std::string nrg = (dir_.path() / "disc.nrg").string();
    orvel::test::WriteNrgImage(nrg, DataAndAudio());
    // Both files hold the same two tracks, so one set of expectations serves both formats.
    for (const std::string& path : {ccd, nrg}) {
        SCOPED_TRACE(path);
        ASSERT_EQ(BurnThread(path), 0);
        ExpectDiscFollows(sim_.disc(), ImageTracks(path));
        // 5Dh is SEND CUE SHEET, sent once for each session.
        EXPECT_EQ(sim_.Commands(0x5D).size(), 1u);
        // The page after the last session says no further session follows.
        auto pages = sim_.Commands(0x55);
        ASSERT_FALSE(pages.empty());
        // The write parameters page begins after the 8-byte mode header, so this is its byte 3.
        // The two top bits are the multi-session field, zero here; the low four say data track.
        EXPECT_EQ(pages.back()->dataOut[11], 0x04);
        ExpectIatReadsTheDataTrack(dir_, sim_.disc(), iso_);
    }
}

TEST_F(MultiTrackBurn, TwoSessionCcdIsWrittenSessionBySession)
{
    std::string ccd = WriteTwoSessionCcd(dir_, iso_);
    std::vector<_ORVEL_TRACK_STRUCTURE> tracks = ImageTracks(ccd);
    ASSERT_EQ(tracks.size(), 2u);
    ASSERT_EQ(BurnThread(ccd), 0);
    ExpectDiscFollows(sim_.disc(), tracks);
    EXPECT_EQ(sim_.Commands(0x5D).size(), 2u);
    EXPECT_FALSE(sim_.disc().finalized);
    ExpectIatReadsTheDataTrack(dir_, sim_.disc(), iso_);
    // The second session's sectors are the image's, at their own addresses.
    std::vector<uint8_t> stored;
    // Sector 16 of the track holds the ISO's first volume descriptor, whereas the 16 sectors
    // before it are usually blank and would prove little.
    ASSERT_TRUE(sim_.disc().ReadStored(tracks[1].StartFrame - 150 + 16, &stored));
    std::vector<uint8_t> img = orvel::test::ReadWholeFile(dir_.path() / "two.img");
    // All 2352 bytes are compared, so the address in the sector header counts as well as the user
    // data.
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), img.begin() + long(tracks[1].StartFrame - 150 + 16) * 2352));
}

TEST_F(MultiTrackBurn, VrelBurnsMultiTrackImagesThroughTheMultiTrackBurner)
{
    std::string ccd = WriteTwoSessionCcd(dir_, iso_);
    std::string state = (dir_.path() / "drive.state").string();
    SimDisc blank;
    // The drive lives in a state file here, because vrel runs as a process of its own: the blank
    // is saved, vrel burns to it, and the result is loaded back.
    blank.MakeBlank(kCdR, 359849);
    std::string error;
    ASSERT_TRUE(CreateSimulatedDrive(state, blank, &error)) << error;
    // Standard input is empty, so a question from vrel cannot leave the test waiting.
    auto r = RunCommand("ORVEL_SIM_DRIVES=" + ShellQuote(state) + " " + ShellQuote(ORVEL_VREL_PATH) + " " +
                        ShellQuote(ccd) + " -b 1 </dev/null");
    // A finished burn ends with exit code 1, not 0. The disc loaded below shows that it was
    // written.
    EXPECT_EQ(r.exit_code, 1) << r.output;
    SimDisc disc;
    ASSERT_TRUE(disc.Load(state, &error)) << error;
    ExpectDiscFollows(disc, ImageTracks(ccd));
}
