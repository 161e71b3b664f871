// Appending the edited disc to the disc it was read from, on the simulated
// drive: the disc is opened as an image through its drive path, and the
// burn thread writes a further CD or DVD session, or grows a rewritable DVD
// in place.  The discs are checked with isoinfo and xorriso.
//
// SessionDocument stands in for the generator where a test needs a session
// of known content: it puts a session image that xorriso made against the
// disc (-C/-M) into the block store, so the drive side is checked on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/status_codes.h"
#include "drive_commands/drive_list.h"
#include "drive_commands/mmc_commands.h"
#include "drives/burn_thread.h"
#include "drives/sim/sim_device.h"
#include "generation/cd_mem_mgr.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/support/test_support.h"

using namespace orvel::sim;
using namespace orvel::test;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kBlock = 2048;

// Generates the session image it was given (when set) instead of the tree.
class SessionDocument : public OrvelISOControl {
public:
    // The three records are taken before either path, so a test can read where the store began,
    // whether it grows a volume and how often generation ran, even when the real generator does
    // the work. With sessionImage set, the file becomes one extent from the store's first block
    // on. That works because xorriso computed the addresses inside it for that start; an image
    // made for another block would point to wrong places.
    int GenerateToStore(OrvelCDMemMgr* store, WriteProgressCallback progress, void* user) override
    {
        storeFirst = store->FirstBlock();
        expands = store->ExpandsVolumeSet;
        ++generations;
        if (sessionImage.empty()) return OrvelISOControl::GenerateToStore(store, progress, user);
        uint64_t size = fs::file_size(sessionImage);
        _CD_EXTENT* extent = nullptr;
        uint32_t blocks = static_cast<uint32_t>(size / kBlock);
        if (int status = store->AllocateAt(&extent, store->FirstBlock(), blocks, true)) return status;
        return store->SetExtentData(extent, OrvelCDMemMgr::kExtentDiskFile, sessionImage.c_str(), 0);
    }
    std::string sessionImage;
    uint32_t storeFirst = 0;
    bool expands = false;
    int generations = 0;
};

class AppendDialog : public BurnDialogLink {
public:
    BurnFormSettings TakeBurnSettings() override { return burn; }
    EraseFormSettings TakeEraseSettings() override { return {}; }
    // A negative cancelAfter switches the automatic cancel off. With 2, the answer turns true once
    // a third status line is in, as 3 > 2. The lines are counted over the whole life of the
    // dialog, since a new burn does not empty the list.
    bool Cancelled() override { return cancelled || (cancelAfter >= 0 && int(statuses.size()) > cancelAfter); }
    void SetRange(int32_t, int32_t, int32_t) override {}
    void SetStatus(const std::string& text, int32_t) override { statuses.push_back(text); }
    std::string AskPassword(int) override { return {}; }
    OrvelISOControl* OpenDocument() override { return document; }
    std::string TempFolder() override { return folder; }
    // A refusal also sets cancelled, so later polls of Cancelled() agree with the answer given
    // here. It stays set until a test resets it.
    bool ConfirmNewDVDSession() override
    {
        ++warnings;
        if (!confirm) cancelled = true;
        return confirm;
    }
    BurnFormSettings burn;
    OrvelISOControl* document = nullptr;
    std::string folder;
    bool confirm = true;
    bool cancelled = false;
    int cancelAfter = -1;  // cancel once this many status lines were shown
    int warnings = 0;
    std::vector<std::string> statuses;
};

// Files of a tree folder with a counting pattern of the given size.
void WriteFile(const fs::path& path, size_t size, int seed)
{
    fs::create_directories(path.parent_path());
    std::vector<uint8_t> bytes(size);
    // The last term makes the blocks differ: i * 13 repeats every 256 bytes, so without it each
    // block would look alike. Block 0 starts with seed, block 1 with 2048 * 13 + seed + 1, which
    // is seed + 1 modulo 256. The 147 blocks of a 300000-byte file are thus distinct, and a
    // comparison notices a block read from the wrong place.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + seed + i / 2048);
    WriteWholeFile(path, bytes.data(), bytes.size());
}

std::string Quote(const fs::path& p) { return ShellQuote(p.string()); }

// A whole disc export at once (tens of megabytes; a byte-wise read is slow
// under the sanitizers).
std::vector<uint8_t> ReadDisc(const std::string& path)
{
    std::vector<uint8_t> bytes(fs::file_size(path));
    std::FILE* file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr) << path;
    if (file == nullptr) return {};
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
    return bytes;
}

// One simulated drive holding a disc made from a first tree, with the
// document opened from it through the drive path.
class AppendTest : public ::testing::Test {
protected:
    // The document was opened through the drive, so it is closed first; then each counted open is
    // undone before the layer shuts down. The variable is removed so that a later test does not
    // find this drive. Tests that loop over disc types call this themselves between passes, so it
    // must also work when nothing is left to close.
    void TearDown() override
    {
        document_.CloseImage();
        while (CDC_Layer().openCount > 0) CDC_ReleaseDrives();
        CDC_Shutdown();
        unsetenv(kSimDrivesVariable);
    }

    // Makes the first session from tree1/ and loads it as the given medium.
    void MakeDisc(uint16_t profile, uint32_t capacity = 0)
    {
        WriteFile(dir_.path() / "tree1" / "data.bin", 300000, 1);
        WriteFile(dir_.path() / "tree1" / "sub" / "keep.txt", 5000, 2);
        first_ = (dir_.path() / "first.iso").string();
        Xorriso("-as mkisofs -quiet -R -J -V ORVELAPPEND -o " + Quote(first_) + " " + Quote(dir_.path() / "tree1"));
        SimDisc disc;
        std::string error;
        ASSERT_TRUE(disc.LoadIso(first_, profile, &error)) << error;
        // A further session needs a disc that is still open; a finalized one is refused with
        // kImageDiscClosed. A capacity of 0 keeps the one that LoadIso chose.
        disc.finalized = false;
        if (capacity != 0) disc.capacity = capacity;
        LoadDisc(disc);
    }

    // The state file and the variable naming it must exist before the document opens its drive
    // path. The drive is then looked up for its handle and transfer limit, and for sim_, a raw
    // pointer into the device that has to be renewed for each disc loaded.
    void LoadDisc(const SimDisc& disc)
    {
        state_ = (dir_.path() / "drive.state").string();
        std::string error;
        ASSERT_TRUE(CreateSimulatedDrive(state_, disc, &error)) << error;
        setenv(kSimDrivesVariable, state_.c_str(), 1);
        ASSERT_EQ(document_.OpenImage(("?*\\" + state_).c_str(), false, nullptr, nullptr), 0);
        CDC_OpenDrives();
        _CDC_CDROM_INFO entry{};
        ASSERT_TRUE(CDC_FindDrive(state_, &entry));
        sim_ = &AsSimDevice(entry.handle->device.get())->drive;
        dialog_.burn.Drive = entry.handle;
        dialog_.burn.BurnEnabled = 1;
        dialog_.burn.MaxTransfer = entry.maxTransfer;
        dialog_.document = &document_;
        dialog_.folder = dir_.path().string();
        // Without a change the burn would end at once with kImageNothingModified, so even an
        // untouched tree is marked as edited.
        document_.SetModified(1);
    }

    void Xorriso(const std::string& arguments)
    {
        // Standard error is merged in, so a failure shows xorriso's own message. A failed ASSERT
        // leaves just this function and the calling test goes on. The arguments pass through a
        // shell, so callers have to quote their paths.
        CommandResult r = RunCommand("xorriso " + arguments + " 2>&1");
        ASSERT_EQ(r.exit_code, 0) << r.output;
    }

    // The disc as one plain image, gaps as zeros.
    std::string Export(const std::string& name)
    {
        std::string path = (dir_.path() / name).string();
        std::string error;
        EXPECT_TRUE(sim_->disc.ExportIso(path, &error)) << error;
        return path;
    }

    // A session of tree2/ that xorriso lays out behind the disc's last
    // session (starting at lastStart), to lie from block next on.
    std::string MakeSession(int32_t lastStart, int32_t next, const std::string& name = "session.iso")
    {
        // The export gives xorriso the old tree to merge, and -C names the last session's start
        // and the block the new one will occupy. Block 0 of the resulting file therefore stands
        // for block next of the disc, which has to be the block where the store will begin at the
        // burn. The tree2 folder is kept between calls, so files put there earlier join later
        // sessions too.
        WriteFile(dir_.path() / "tree2" / "added.txt", 7000, 3);
        std::string old = Export("before-session.iso");
        std::string session = (dir_.path() / name).string();
        Xorriso("-as mkisofs -quiet -R -J -V ORVELAPPEND -C " + std::to_string(lastStart) + "," +
                std::to_string(next) + " -M " + ShellQuote(old) + " -o " + ShellQuote(session) + " " +
                Quote(dir_.path() / "tree2"));
        return session;
    }

    int Burn()
    {
        TBurnThread thread(&dialog_, false, true);
        thread.Start();
        return thread.WaitFor();
    }

    std::vector<const SimLogEntry*> Commands(uint8_t opcode) const
    {
        // The pointers refer to entries in the drive's own log, so they are good until it is
        // cleared or another burn adds to it. Tests fetch them again after each burn.
        std::vector<const SimLogEntry*> found;
        for (const auto& entry : sim_->log)
            if (entry.cdb[0] == opcode) found.push_back(&entry);
        return found;
    }

    std::string Listing(const std::string& image, int32_t session)
    {
        // With -T, isoinfo reads the directory of the session starting at the given block, not
        // that of the first one. Neither -R nor -J is passed, so plain ISO 9660 names appear and
        // the tests look for capitals such as ADDED.TXT.
        CommandResult r = RunCommand("isoinfo -i " + ShellQuote(image) + " -T " + std::to_string(session) + " -l 2>&1");
        EXPECT_EQ(r.exit_code, 0) << r.output;
        return r.output;
    }

    TempDir dir_;
    std::string first_, state_;
    SessionDocument document_;
    AppendDialog dialog_;
    SimDrive* sim_ = nullptr;
};

TEST_F(AppendTest, CdSessionIsWrittenBehindTheFirstAndListsTheEditedTree)
{
    MakeDisc(kCdR);
    std::string before = Export("before.iso");
    std::vector<uint8_t> old = ReadDisc(before);
    int32_t first = sim_->disc.NextWritable();  // the new track's first data block
    document_.sessionImage = MakeSession(0, first);
    sim_->log.clear();

    ASSERT_EQ(Burn(), 0);
    EXPECT_EQ(document_.storeFirst, uint32_t(first));
    EXPECT_TRUE(sim_->trayOpen);

    // The cue sheet: lead-in, pre-gap at first - 150, track 2 at first, and
    // the lead-out behind at least 300 blocks of data.
    ASSERT_EQ(sim_->disc.tracks.size(), 2u);
    const SimTrack& added = sim_->disc.tracks[1];
    EXPECT_EQ(added.number, 2);
    EXPECT_EQ(added.session, 2);
    EXPECT_EQ(added.start, first);
    EXPECT_EQ(added.length, 300u);  // the 176-block session filled up with zeros
    EXPECT_FALSE(sim_->disc.finalized);
    auto cue = Commands(0x5D);
    ASSERT_EQ(cue.size(), 1u);
    // The 32 bytes are four entries of 8. Byte 1 of an entry is the track number and bytes 5 to 7
    // are minute, second and frame, so the pre-gap's address sits at 13 to 15 and that of the
    // lead-out, marked 0xAA, at 29 to 31. The pre-gap's 150 blocks are two seconds at 75 frames
    // each.
    const std::vector<uint8_t>& sheet = cue[0]->dataOut;
    ASSERT_EQ(sheet.size(), 32u);
    EXPECT_EQ(std::vector<uint8_t>(sheet.begin(), sheet.begin() + 8),
              (std::vector<uint8_t>{0x41, 0x00, 0x00, 0x14, 0, 0, 0, 0}));
    EXPECT_EQ(MsfToLba(sheet[13], sheet[14], sheet[15]), first - 150);
    EXPECT_EQ(MsfToLba(sheet[21], sheet[22], sheet[23]), first);
    EXPECT_EQ(sheet[25], 0xAA);
    EXPECT_EQ(MsfToLba(sheet[29], sheet[30], sheet[31]), first + 300);

    // Both write-parameters pages: session at once, multi-session open
    // first, closed in the second send.
    auto pages = Commands(0x55);
    // The mode parameter header takes 8 bytes, so index 10 is byte 2 of the page and index 11 is
    // byte 3. 0x42 is the underrun protection bit 0x40 with write type 2, session at once. The
    // upper two bits of 0xC4 allow a next session, and 0x04 has them cleared.
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0]->dataOut[10], 0x42);
    EXPECT_EQ(pages[0]->dataOut[11], 0xC4);
    EXPECT_EQ(pages[1]->dataOut[11], 0x04);

    std::string after = Export("after.iso");
    std::vector<uint8_t> now = ReadDisc(after);
    // The size check has to stop the test, because the range of old.size() bytes taken from now
    // would otherwise run past its end. Appending may not alter the old blocks, so the front must
    // match byte for byte.
    ASSERT_GE(now.size(), old.size());
    EXPECT_EQ(DescribeDifference(std::vector<uint8_t>(now.begin(), now.begin() + old.size()), old), "");
    std::string listing = Listing(after, first);
    EXPECT_NE(listing.find("ADDED.TXT"), std::string::npos) << listing;
    EXPECT_NE(listing.find("DATA.BIN"), std::string::npos) << listing;
}

TEST_F(AppendTest, ThirdSessionOnADiscWrittenInTwoSessionsByXorriso)
{
    MakeDisc(kCdR);
    int32_t second = sim_->disc.NextWritable();
    std::string two = MakeSession(0, second, "two.iso");
    // The disc as another program left it: two sessions, the second made
    // against the first.
    document_.CloseImage();
    while (CDC_Layer().openCount > 0) CDC_ReleaseDrives();
    CDC_Shutdown();
    SimDisc disc;
    std::string error;
    ASSERT_TRUE(disc.LoadIso(first_, kCdR, &error)) << error;
    disc.finalized = false;
    ASSERT_TRUE(disc.AppendIsoSession(two, &error)) << error;
    // The addresses inside two.iso were computed for a start at second, so the simulated disc must
    // place the session at that very block or its tree would lead to wrong data.
    ASSERT_EQ(disc.tracks[1].start, second);
    LoadDisc(disc);

    std::vector<uint8_t> old = ReadDisc(Export("before.iso"));
    int32_t third = sim_->disc.NextWritable();
    WriteFile(dir_.path() / "tree2" / "third.txt", 3000, 4);
    document_.sessionImage = MakeSession(second, third, "three.iso");
    ASSERT_EQ(Burn(), 0);
    ASSERT_EQ(sim_->disc.tracks.size(), 3u);
    EXPECT_EQ(sim_->disc.tracks[2].session, 3);
    EXPECT_EQ(sim_->disc.tracks[2].start, third);

    std::string after = Export("after.iso");
    std::vector<uint8_t> now = ReadDisc(after);
    EXPECT_EQ(DescribeDifference(std::vector<uint8_t>(now.begin(), now.begin() + old.size()), old), "");
    std::string listing = Listing(after, third);
    EXPECT_NE(listing.find("THIRD.TXT"), std::string::npos) << listing;
    EXPECT_NE(listing.find("DATA.BIN"), std::string::npos) << listing;
}

TEST_F(AppendTest, CdRefusalsComeBeforeAnyWrite)
{
    struct Case {
        const char* name;
        int expected;
        bool ejected;
    };
    MakeDisc(kCdR);
    int32_t first = sim_->disc.NextWritable();
    document_.sessionImage = MakeSession(0, first);
    const SimDisc original = sim_->disc;

    // Each case starts from the same disc, tray, log and modified mark. The arrange step runs last
    // so that it can undo one of these, as the first case does with the mark. Neither WRITE(10),
    // 0x2A, nor SEND CUE SHEET, 0x5D, may appear in the log. Settings in dialog_ are not restored
    // here, so a case that changes them has to be followed by a reset.
    auto run = [&](const Case& c, auto&& arrange) {
        sim_->disc = original;
        sim_->trayOpen = false;
        sim_->log.clear();
        document_.SetModified(1);
        arrange();
        EXPECT_EQ(Burn(), c.expected) << c.name;
        EXPECT_TRUE(Commands(0x2A).empty()) << c.name;
        EXPECT_TRUE(Commands(0x5D).empty()) << c.name;
        EXPECT_EQ(sim_->trayOpen, c.ejected) << c.name;
    };
    run({"nothing modified", kImageNothingModified, false}, [&] { document_.SetModified(0); });
    run({"closed disc", kImageDiscClosed, true}, [&] { sim_->disc.finalized = true; });
    // A 100-block track is put in front and the old one becomes track 2 at block 100, so the
    // layout no longer matches the disc that the document was opened from.
    run({"another disc", kImageSessionWrongDisc, true}, [&] {
        sim_->disc.tracks[0].start = 0;
        sim_->disc.tracks.insert(sim_->disc.tracks.begin(), SimTrack{});
        sim_->disc.tracks[0].length = 100;
        sim_->disc.tracks[1].number = 2;
        sim_->disc.tracks[1].start = 100;
    });
    // The lead-out must stay before the last possible one with the zeros
    // that fill the session up to 300 blocks counted.
    run({"no room for the padded session", kImageDiskFull, true},
        [&] { sim_->disc.capacity = uint32_t(first) + 250; });
    run({"burning switched off", kBurnFailed, true}, [&] { dialog_.burn.BurnEnabled = 0; });
    dialog_.burn.BurnEnabled = 1;
    // An image file opened in the main window is no disc to continue.
    SessionDocument fromFile;
    ASSERT_EQ(fromFile.OpenImage(first_.c_str(), false, nullptr, nullptr), 0);
    // The run helper marks document_ as modified, not fromFile, so the mark is set here; otherwise
    // kImageNothingModified could take the place of the expected refusal.
    run({"an image file, not a disc", kImageWrongKind, true}, [&] {
        fromFile.SetModified(1);
        dialog_.document = &fromFile;
    });
    dialog_.document = &document_;
    EXPECT_EQ(fromFile.generations, 0);
}

TEST_F(AppendTest, CdTestWriteAndFinalizeSetTheirBitsInBothPages)
{
    MakeDisc(kCdR);
    int32_t first = sim_->disc.NextWritable();
    document_.sessionImage = MakeSession(0, first);

    dialog_.burn.TestWrite = 1;
    sim_->log.clear();
    EXPECT_EQ(Burn(), 0);
    auto pages = Commands(0x55);
    ASSERT_EQ(pages.size(), 2u);
    // 0x52 is the 0x42 of a real burn with the test-write bit 0x10 added, and both pages must
    // carry it.
    EXPECT_EQ(pages[0]->dataOut[10], 0x52);
    EXPECT_EQ(pages[1]->dataOut[10], 0x52);
    EXPECT_EQ(sim_->disc.tracks.size(), 1u);  // a rehearsal records nothing
    EXPECT_TRUE(sim_->trayOpen);

    // The same session image still fits, because the rehearsal left the next writable block where
    // it was. The modified mark is not set again either: a rehearsal must not count as having
    // saved the edits, or this burn would be refused.
    dialog_.burn.TestWrite = 0;
    dialog_.burn.Finalize = 1;
    sim_->trayOpen = false;
    sim_->log.clear();
    EXPECT_EQ(Burn(), 0);
    pages = Commands(0x55);
    ASSERT_EQ(pages.size(), 2u);
    // With Finalize the first page already has the multi-session bits cleared, where a burn that
    // leaves the disc open sends 0xC4.
    EXPECT_EQ(pages[0]->dataOut[11], 0x04);
    EXPECT_EQ(sim_->disc.tracks.size(), 2u);
    EXPECT_TRUE(sim_->disc.finalized);
}

TEST_F(AppendTest, CdCancelStopsBeforeTheClosingPage)
{
    MakeDisc(kCdR);
    int32_t first = sim_->disc.NextWritable();
    document_.sessionImage = MakeSession(0, first);
    dialog_.burn.MaxTransfer = 8 * kBlock;  // many commands, so the cancel lands mid-way
    dialog_.cancelAfter = 3;
    sim_->log.clear();
    EXPECT_EQ(Burn(), kBurnFailed);
    EXPECT_EQ(Commands(0x55).size(), 1u);  // no closing page
    EXPECT_TRUE(sim_->trayOpen);
}

TEST_F(AppendTest, WriteOnceDvdSessionsFollowTheLastOne)
{
    struct Case {
        uint16_t profile;
        const char* name;
        uint8_t writeType;  // list byte 10 of the page
    };
    for (const Case& c : {Case{kDvdR, "DVD-R", 0x40}, Case{kDvdPlusR, "DVD+R", 0x02}}) {
        SCOPED_TRACE(c.name);
        MakeDisc(c.profile, 2295104);
        std::vector<uint8_t> old = ReadDisc(Export("before.iso"));
        int32_t next = sim_->disc.NextWritable();
        document_.sessionImage = MakeSession(0, next);
        sim_->log.clear();
        ASSERT_EQ(Burn(), 0);
        EXPECT_EQ(dialog_.warnings, 1);
        EXPECT_EQ(document_.storeFirst, uint32_t(next));
        EXPECT_FALSE(document_.expands);
        auto pages = Commands(0x55);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0]->dataOut[10], c.writeType);
        // 300 blocks padded, rounded down to whole ECC blocks, 160 zeros behind.
        uint32_t total = 288 + 160;
        if (c.profile == kDvdR) {
            auto reserve = Commands(0x53);
            // Bytes 5 to 8 of RESERVE TRACK hold the size, which must be the padded length and not
            // that of the image: 300 - 300 % 16 = 288, plus 160 gives 448. The recorded track has
            // to end up with the same length.
            ASSERT_EQ(reserve.size(), 1u);
            EXPECT_EQ(CdcGet32(reserve[0]->cdb.data() + 5), total);
        }
        ASSERT_EQ(sim_->disc.tracks.size(), 2u);
        EXPECT_EQ(sim_->disc.tracks[1].start, next);
        EXPECT_EQ(sim_->disc.tracks[1].session, 2);
        EXPECT_EQ(sim_->disc.tracks[1].length, total);
        EXPECT_FALSE(sim_->disc.SessionOpen());
        std::string after = Export("after.iso");
        std::vector<uint8_t> now = ReadDisc(after);
        EXPECT_EQ(DescribeDifference(std::vector<uint8_t>(now.begin(), now.begin() + old.size()), old), "");
        std::string listing = Listing(after, next);
        EXPECT_NE(listing.find("ADDED.TXT"), std::string::npos) << listing;
        // The next pass builds its disc under the same paths, so the document and drive are closed
        // first. The warning count lives in the dialog, which TearDown leaves alone, and is reset
        // so that each pass can expect exactly 1.
        TearDown();
        dialog_.warnings = 0;
    }
}

TEST_F(AppendTest, RefusedWriteOnceWarningIsACancelWithNothingWritten)
{
    MakeDisc(kDvdR, 2295104);
    document_.sessionImage = MakeSession(0, sim_->disc.NextWritable());
    dialog_.confirm = false;
    sim_->log.clear();
    // The refusal comes from ConfirmNewDVDSession(), before a track is reserved with 0x53 or data
    // is written with 0x2A. The tray stays shut here, unlike after the refusal of a closed or full
    // disc.
    EXPECT_NE(Burn(), 0);
    EXPECT_TRUE(dialog_.cancelled);
    EXPECT_TRUE(Commands(0x2A).empty());
    EXPECT_TRUE(Commands(0x53).empty());
    EXPECT_FALSE(sim_->trayOpen);
    EXPECT_EQ(sim_->disc.tracks.size(), 1u);
}

TEST_F(AppendTest, WriteOnceDvdEndsWithoutClosingWhenRefusedOrCancelled)
{
    MakeDisc(kDvdPlusR, 2295104);
    int32_t next = sim_->disc.NextWritable();
    document_.sessionImage = MakeSession(0, next);
    const SimDisc original = sim_->disc;
    struct Case {
        const char* name;
        int expected;
        void (*arrange)(SimDisc&, AppendDialog&);
    };
    const Case cases[] = {
        {"closed disc", kImageDiscClosed, [](SimDisc& d, AppendDialog&) { d.finalized = true; }},
        {"no room for the run-out", kImageDiskFull,
         [](SimDisc& d, AppendDialog&) { d.capacity = uint32_t(d.NextWritable()) + 440; }},
        {"cancelled while writing", kBurnFailed, [](SimDisc&, AppendDialog& a) { a.cancelAfter = 2; }},
    };
    // The resets come before arrange, which then changes one thing. 440 free blocks would hold the
    // 300 blocks of data but not the 288 + 160 = 448 that get written, so the run-out has to be
    // counted in. CLOSE TRACK/SESSION, 0x5B, must be missing from the log in each case.
    for (const Case& c : cases) {
        sim_->disc = original;
        sim_->trayOpen = false;
        sim_->log.clear();
        dialog_.cancelAfter = -1;
        dialog_.burn.MaxTransfer = 32 * kBlock;
        c.arrange(sim_->disc, dialog_);
        EXPECT_EQ(Burn(), c.expected) << c.name;
        EXPECT_TRUE(Commands(0x5B).empty()) << c.name;  // nothing closed
        EXPECT_TRUE(sim_->trayOpen) << c.name;
    }
}

TEST_F(AppendTest, DvdMinusRWhoseLastTrackHoldsDataHasNoTrackToWriteInto)
{
    MakeDisc(kDvdR, 2295104);
    document_.sessionImage = MakeSession(0, sim_->disc.NextWritable());
    // The session of the recorded track is still open: the last track of
    // the last session is that track, not an empty one.
    sim_->disc.openSession = true;
    sim_->log.clear();
    EXPECT_EQ(Burn(), kImageSessionNotPossible);
    EXPECT_EQ(document_.generations, 0);
    EXPECT_TRUE(Commands(0x2A).empty());
    EXPECT_TRUE(sim_->trayOpen);
}

TEST_F(AppendTest, DvdPlusRwGrowthRefusesADiscThatIsNotTheImagesOne)
{
    MakeDisc(kDvdPlusRw);
    // Another volume written over the disc after it was opened.
    std::vector<uint8_t> other(kBlock, 0);
    ASSERT_TRUE(sim_->disc.ReadUser(16, other.data()));
    // In the primary volume descriptor at block 16 the volume identifier starts at byte 40, and
    // flipping 0x20 turns the O of ORVELAPPEND into a small o. The document keeps what it read at
    // opening, so the burn has to compare the disc with it again before generating.
    other[40] ^= 0x20;  // the volume identifier differs
    sim_->disc.written[16] = other;
    sim_->log.clear();
    EXPECT_EQ(Burn(), kImageSessionWrongDisc);
    EXPECT_EQ(document_.generations, 0);
    EXPECT_TRUE(Commands(0x2A).empty());
    EXPECT_TRUE(sim_->trayOpen);
}

// A DVD+RW's room is its formatted size from block 0: the growth must end,
// run-out and lead-out room included, inside it.  One block short is
// refused before anything is written; the exact fit is burned.
TEST_F(AppendTest, DvdPlusRwGrowthMustEndInsideTheFormattedSize)
{
    MakeDisc(kDvdPlusRw);
    const uint32_t next = static_cast<uint32_t>(fs::file_size(first_) / kBlock);
    document_.sessionImage = MakeSession(0, static_cast<int32_t>(next));
    const uint32_t count = std::max<uint32_t>(300, static_cast<uint32_t>(fs::file_size(document_.sessionImage) / kBlock));
    const uint32_t total = count - count % 16 + 160;
    // Two ends have to fit, and the larger one decides. With a count of 300, total is 300 - 12 +
    // 160 = 448, so next + 451 wins over next + 448. With a count divisible by 16 nothing is
    // rounded off, and total, count + 160, exceeds count + 151.
    const uint32_t fits = std::max(next + count + 151, next + total);
    const SimDisc original = sim_->disc;
    struct Case {
        const char* name;
        uint32_t capacity;
        int expected;
    };
    for (const Case& c : {Case{"one block short", fits - 1, kImageDiskFull}, Case{"exact fit", fits, 0}}) {
        SCOPED_TRACE(c.name);
        sim_->disc = original;
        sim_->disc.capacity = c.capacity;
        sim_->trayOpen = false;
        sim_->log.clear();
        document_.SetModified(1);
        EXPECT_EQ(Burn(), c.expected);
        // The address in bytes 2 to 5 of a WRITE(10) plus the length in bytes 7 and 8 gives the
        // block behind it. The highest one must be next + total, which for a count of 300 stays 3
        // blocks below the exact-fit capacity.
        uint32_t reached = 0;
        for (const SimLogEntry* w : Commands(0x2A))
            reached = std::max(reached, CdcGet32(w->cdb.data() + 2) + CdcGet16(w->cdb.data() + 7));
        EXPECT_LE(reached, c.capacity);
        if (c.expected != 0) {
            EXPECT_TRUE(Commands(0x2A).empty());
        } else {
            EXPECT_EQ(reached, next + total);
        }
        EXPECT_TRUE(sim_->trayOpen);
    }
}

TEST_F(AppendTest, RewritableGrowthChecksTheTransferSizeBeforeWriting)
{
    MakeDisc(kDvdPlusRw);
    document_.sessionImage = MakeSession(0, static_cast<int32_t>(fs::file_size(first_) / kBlock));
    // 20000 bytes are less than ten blocks, and so less than one 16-block group of 32768 bytes.
    // The expands flag is recorded during generation, so the refusal comes after the session was
    // generated but before the first write.
    dialog_.burn.MaxTransfer = 20000;
    sim_->log.clear();
    EXPECT_EQ(Burn(), kBurnShortRead);
    EXPECT_TRUE(document_.expands);
    EXPECT_TRUE(Commands(0x2A).empty());
}

// The document's own generation: the tree is edited and the whole image is
// generated from the disc's next writable block.
class EditedDiscTest : public AppendTest {
protected:
    // Adds a new file to the root of the opened disc's tree.
    void AddFile(const std::string& name, size_t size)
    {
        // The disc must be loaded first, because RootFolder belongs to the opened document. The
        // source gets a folder of its own, where tests find it again for comparison. These tests
        // leave sessionImage empty, so the document's own generator runs.
        fs::path path = dir_.path() / "added" / name;
        WriteFile(path, size, 9);
        ASSERT_EQ(document_.RootFolder->AddDiskItem(path.c_str(), nullptr), 0);
        document_.SetModified(1);
    }

    // The file as a reader of the exported disc extracts it.
    std::vector<uint8_t> Extract(const std::string& image, const std::string& indevOptions, const std::string& name)
    {
        fs::path out = dir_.path() / ("extracted-" + name);
        // A file left from an earlier pass would let a failed extraction compare as correct, so it
        // is removed first. The indevOptions text picks the session to load; when empty, xorriso
        // takes its default.
        fs::remove(out);
        CommandResult r = RunCommand("xorriso -indev " + ShellQuote(image) + " " + indevOptions + " -osirrox on -extract /" +
                                     name + " " + ShellQuote(out.string()) + " 2>&1");
        EXPECT_EQ(r.exit_code, 0) << r.output;
        return ReadWholeFile(out);
    }
};

TEST_F(EditedDiscTest, CdSessionHoldsTheEditedTree)
{
    MakeDisc(kCdR);
    std::vector<uint8_t> old = ReadDisc(Export("before.iso"));
    int32_t first = sim_->disc.NextWritable();
    AddFile("edited.txt", 9000);
    ASSERT_EQ(Burn(), 0);
    EXPECT_EQ(document_.storeFirst, uint32_t(first));
    ASSERT_EQ(sim_->disc.tracks.size(), 2u);
    EXPECT_EQ(sim_->disc.tracks[1].start, first);

    std::string after = Export("after.iso");
    std::vector<uint8_t> now = ReadDisc(after);
    EXPECT_EQ(DescribeDifference(std::vector<uint8_t>(now.begin(), now.begin() + old.size()), old), "");
    std::string listing = Listing(after, first);
    EXPECT_NE(listing.find("EDITED.TXT"), std::string::npos) << listing;
    EXPECT_NE(listing.find("DATA.BIN"), std::string::npos) << listing;
    // The kept file still reads from the first session's blocks.
    EXPECT_EQ(DescribeDifference(Extract(after, "-load sbsector " + std::to_string(first), "data.bin"),
                                 ReadWholeFile(dir_.path() / "tree1" / "data.bin")),
              "");
    EXPECT_EQ(DescribeDifference(Extract(after, "-load sbsector " + std::to_string(first), "edited.txt"),
                                 ReadWholeFile(dir_.path() / "added" / "edited.txt")),
              "");
}

TEST_F(EditedDiscTest, ThirdSessionOnADiscThatXorrisoWroteInTwo)
{
    MakeDisc(kCdR);
    int32_t second = sim_->disc.NextWritable();
    std::string two = MakeSession(0, second, "two.iso");
    document_.CloseImage();
    while (CDC_Layer().openCount > 0) CDC_ReleaseDrives();
    CDC_Shutdown();
    SimDisc disc;
    std::string error;
    ASSERT_TRUE(disc.LoadIso(first_, kCdR, &error)) << error;
    disc.finalized = false;
    ASSERT_TRUE(disc.AppendIsoSession(two, &error)) << error;
    LoadDisc(disc);

    std::vector<uint8_t> old = ReadDisc(Export("before.iso"));
    int32_t third = sim_->disc.NextWritable();
    AddFile("third.txt", 4000);
    ASSERT_EQ(Burn(), 0);
    ASSERT_EQ(sim_->disc.tracks.size(), 3u);
    EXPECT_EQ(sim_->disc.tracks[2].session, 3);
    EXPECT_EQ(sim_->disc.tracks[2].start, third);

    std::string after = Export("after.iso");
    std::vector<uint8_t> now = ReadDisc(after);
    EXPECT_EQ(DescribeDifference(std::vector<uint8_t>(now.begin(), now.begin() + old.size()), old), "");
    std::string listing = Listing(after, third);
    // One name from each session: DATA.BIN from the first, ADDED.TXT from the one xorriso
    // appended, and THIRD.TXT from this burn. The newest tree has to list them together.
    for (const char* name : {"THIRD.TXT", "ADDED.TXT", "DATA.BIN"})
        EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
    std::string load = "-load sbsector " + std::to_string(third);
    EXPECT_EQ(DescribeDifference(Extract(after, load, "added.txt"), ReadWholeFile(dir_.path() / "tree2" / "added.txt")),
              "");
}

TEST_F(EditedDiscTest, WriteOnceDvdSessionHoldsTheEditedTree)
{
    for (uint16_t profile : {uint16_t{kDvdR}, uint16_t{kDvdPlusR}}) {
        SCOPED_TRACE(profile);
        MakeDisc(profile, 2295104);
        int32_t next = sim_->disc.NextWritable();
        AddFile("edited.txt", 9000);
        ASSERT_EQ(Burn(), 0);
        ASSERT_EQ(sim_->disc.tracks.size(), 2u);
        EXPECT_EQ(sim_->disc.tracks[1].start, next);
        std::string after = Export("after.iso");
        std::string listing = Listing(after, next);
        EXPECT_NE(listing.find("EDITED.TXT"), std::string::npos) << listing;
        EXPECT_EQ(DescribeDifference(Extract(after, "-load sbsector " + std::to_string(next), "data.bin"),
                                     ReadWholeFile(dir_.path() / "tree1" / "data.bin")),
                  "");
        TearDown();
    }
}

TEST_F(EditedDiscTest, RewritableDvdGrowsInPlaceAndKeepsItsBootCatalog)
{
    for (uint16_t profile : {uint16_t{kDvdPlusRw}, uint16_t{kDvdRwOverwrite}}) {
        SCOPED_TRACE(profile);
        // A bootable first volume.
        WriteFile(dir_.path() / "tree1" / "boot" / "boot.img", 4 * 2048, 5);
        WriteFile(dir_.path() / "tree1" / "data.bin", 300000, 1);
        first_ = (dir_.path() / "first.iso").string();
        Xorriso("-as mkisofs -quiet -R -V ORVELGROW -b boot/boot.img -c boot/boot.cat -no-emul-boot "
                "-boot-load-size 4 -o " + Quote(first_) + " " + Quote(dir_.path() / "tree1"));
        SimDisc disc;
        std::string error;
        ASSERT_TRUE(disc.LoadIso(first_, profile, &error)) << error;
        LoadDisc(disc);
        std::vector<uint8_t> old = ReadDisc(Export("before.iso"));
        AddFile("grown.txt", 12000);
        sim_->log.clear();
        ASSERT_EQ(Burn(), 0);
        EXPECT_TRUE(document_.expands);
        EXPECT_GE(document_.storeFirst, old.size() / kBlock);
        if (profile == kDvdRwOverwrite) {
            // The parameter list of FORMAT UNIT has a 4-byte header and a 4-byte block count, so
            // the format type sits in the upper six bits of byte 8. This disc type also needs its
            // session closed afterwards, while DVD+RW must get neither command.
            auto formats = Commands(0x04);
            ASSERT_EQ(formats.size(), 1u);
            EXPECT_EQ(formats[0]->dataOut[8] >> 2, 0x13);  // quick grow keeps the data
            auto closes = Commands(0x5B);
            ASSERT_EQ(closes.size(), 1u);
            EXPECT_EQ(closes[0]->cdb[2] & 0x07, 0x02);  // close session
        } else {
            EXPECT_TRUE(Commands(0x5B).empty());
            EXPECT_TRUE(Commands(0x04).empty());
        }

        std::string after = Export("after.iso");
        std::vector<uint8_t> now = ReadDisc(after);
        // Outside the system area and the descriptors, the old volume is untouched.
        ASSERT_GE(now.size(), old.size());
        // The first 32 blocks are skipped: 0 to 15 are the system area and 16 to 31 hold the
        // descriptors, which the growth rewrites to lead to the new tree. What follows must match
        // the old disc.
        EXPECT_EQ(DescribeDifference(std::vector<uint8_t>(now.begin() + 32 * kBlock, now.begin() + old.size()),
                                     std::vector<uint8_t>(old.begin() + 32 * kBlock, old.end())),
                  "");
        // No session start is given, as the grown disc is a single volume entered through block
        // 16. Finding grown.txt this way shows that the descriptors were switched to the new tree.
        EXPECT_EQ(DescribeDifference(Extract(after, "", "grown.txt"), ReadWholeFile(dir_.path() / "added" / "grown.txt")),
                  "");
        EXPECT_EQ(DescribeDifference(Extract(after, "", "data.bin"), ReadWholeFile(dir_.path() / "tree1" / "data.bin")),
                  "");
        // The boot record is itself one of the descriptors in the rewritten area, so the growth
        // has to carry it over and keep it pointing to a valid catalog.
        CommandResult boot = RunCommand("xorriso -indev " + ShellQuote(after) + " -report_el_torito plain 2>&1");
        EXPECT_EQ(boot.exit_code, 0) << boot.output;
        EXPECT_NE(boot.output.find("El Torito boot img :   1  BIOS"), std::string::npos) << boot.output;
        TearDown();
        fs::remove_all(dir_.path() / "tree1");
        fs::remove_all(dir_.path() / "added");
    }
}

// Until the new data is all on the disc, the descriptors at block 16 keep
// pointing to the old tree: a growth stopped half-way leaves the disc as it
// was for every reader.
TEST_F(EditedDiscTest, StoppedGrowthLeavesTheOldTreeInPlace)
{
    MakeDisc(kDvdPlusRw);
    uint32_t oldEnd = static_cast<uint32_t>(fs::file_size(first_) / kBlock);
    std::vector<uint8_t> descriptors(16 * kBlock);
    for (uint32_t i = 0; i < 16; ++i) ASSERT_TRUE(sim_->disc.ReadUser(int32_t(16 + i), descriptors.data() + i * kBlock));
    AddFile("grown.txt", 300000);
    const SimDisc original = sim_->disc;
    struct Case {
        const char* name;
        int expected;
    };
    for (const Case& c : {Case{"cancelled", kBurnFailed}, Case{"write fault", kBurnFailed}}) {
        // Restoring the disc, the faults and cancelAfter keeps one case from affecting the other.
        // The added 300000 bytes span 147 blocks, so at 32 blocks a command the data takes several
        // writes. The cancel is seen after a third status line; the fault lies 64 blocks behind
        // the old end, well inside the new data.
        sim_->disc = original;
        sim_->faults = SimFaults{};
        dialog_.cancelAfter = -1;
        if (std::string(c.name) == "cancelled") dialog_.cancelAfter = 2;
        else sim_->faults.mediumErrors.push_back({int32_t(oldEnd + 64), 1});
        dialog_.burn.MaxTransfer = 32 * kBlock;
        EXPECT_EQ(Burn(), c.expected) << c.name;
        std::vector<uint8_t> now(16 * kBlock);
        for (uint32_t i = 0; i < 16; ++i) ASSERT_TRUE(sim_->disc.ReadUser(int32_t(16 + i), now.data() + i * kBlock));
        EXPECT_EQ(DescribeDifference(now, descriptors), "") << c.name;
        // No session is named, so the listing follows the descriptors at block 16. Finding
        // data.bin without grown.txt means that the old tree is still in force. Rock Ridge keeps
        // these names in lower case.
        std::string listing = RunCommand("xorriso -indev " + ShellQuote(Export("stopped.iso")) + " -ls / 2>&1").output;
        EXPECT_EQ(listing.find("grown.txt"), std::string::npos) << c.name << "\n" << listing;
        EXPECT_NE(listing.find("data.bin"), std::string::npos) << c.name << "\n" << listing;
    }
}

// A small UDF bridge volume ends at block 270, inside the 16-block group of
// its anchor at 256: the group is patched from the old disc up to block 269
// and from the new session after it (the old disc has nothing there).
TEST_F(EditedDiscTest, UdfAnchorGroupReachingIntoTheNewSessionIsPatchedFromTheStore)
{
    WriteFile(dir_.path() / "tree1" / "a.txt", 3, 1);
    first_ = (dir_.path() / "first.iso").string();
    CommandResult made = RunCommand("genisoimage -quiet -udf -R -no-pad -V ORVELUDF -o " + ShellQuote(first_) + " " +
                                    Quote(dir_.path() / "tree1") + " 2>&1");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    // The test depends on this size. The group runs from 256 to 271, so blocks 270 and 271 are the
    // two that lie behind the old volume. Another size from genisoimage would change or remove
    // that overlap, so the test stops here.
    ASSERT_EQ(fs::file_size(first_) / kBlock, 270u);
    SimDisc disc;
    std::string error;
    ASSERT_TRUE(disc.LoadIso(first_, kDvdPlusRw, &error)) << error;
    LoadDisc(disc);
    AddFile("grown.txt", 12000);
    sim_->log.clear();
    ASSERT_EQ(Burn(), 0);
    EXPECT_EQ(document_.storeFirst, 270u);
    int anchorWrites = 0;
    for (const SimLogEntry* write : Commands(0x2A))
        if (CdcGet32(write->cdb.data() + 2) == 256 && CdcGet16(write->cdb.data() + 7) == 16) ++anchorWrites;
    EXPECT_EQ(anchorWrites, 1);

    std::string after = Export("after.iso");
    std::vector<uint8_t> now = ReadDisc(after);
    ASSERT_GE(now.size(), 272u * kBlock);
    // The anchor at 256 names its own block (tag identifier 2, location 256).
    const uint8_t* anchor = now.data() + 256 * kBlock;
    EXPECT_EQ(anchor[0] | anchor[1] << 8, 2);
    // UDF stores numbers little-endian while CdcGet32 reads big-endian, so bytes 12 to 15 are
    // handed over in reverse: 00 01 00 00 on the disc becomes 00 00 01 00, which is 256.
    EXPECT_EQ(CdcGet32(std::vector<uint8_t>{anchor[15], anchor[14], anchor[13], anchor[12]}.data()), 256u);
    CommandResult udf = RunCommand("udfinfo " + ShellQuote(after) + " 2>&1");
    EXPECT_EQ(udf.exit_code, 0) << udf.output;
    // With -tudf the archive tool reads the UDF side of the bridge volume, so a file listed just
    // in the ISO 9660 directory would not satisfy the checks below.
    CommandResult listed = RunCommand("7zz l -tudf " + ShellQuote(after) + " 2>&1");
    EXPECT_EQ(listed.exit_code, 0) << listed.output;
    EXPECT_NE(listed.output.find("grown.txt"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("a.txt"), std::string::npos) << listed.output;
}

}  // namespace
