// The burn dialog's worker against a scripted dialog and the simulated
// drive: settings taken at the start, dispatch by image kind, the gauge and
// status line, the password prompt of a protected image, and erasing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drives/burn_thread.h"
#include "imagefiles/orvel_file.h"
#include "imagefiles/uif_writer.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "tests/drives/sim_fixture.h"
#include "tests/support/uif_from_image.h"

using namespace orvel::sim;
using orvel::test::SimHandle;
using orvel::test::TempDir;

namespace {

// Answers the worker from preset fields and records its calls in plain vectors. Nothing here is
// locked, so a test reads the records only after the worker has been waited for, as RunThread
// does.
class ScriptedDialog : public BurnDialogLink {
public:
    BurnFormSettings TakeBurnSettings() override
    {
        // Both Take methods raise this one counter, so a total of 1 after a run shows that
        // settings were taken once and of one kind only.
        ++snapshots;
        return burn;
    }
    EraseFormSettings TakeEraseSettings() override
    {
        ++snapshots;
        return erase;
    }
    bool Cancelled() override { return false; }
    void SetRange(int32_t minimum, int32_t maximum, int32_t position) override
    {
        // All three numbers go into one string, such as 0..1000@1000, so a single comparison
        // checks range and position together.
        ranges.push_back(std::to_string(minimum) + ".." + std::to_string(maximum) + "@" + std::to_string(position));
    }
    void SetStatus(const std::string& text, int32_t) override { statuses.push_back(text); }
    // Hands out the scripted passwords from the front, one per prompt. The attempt is recorded
    // before the list is looked at, so a prompt that gets no password still counts; the empty
    // string returned then stands for a cancelled prompt.
    std::string AskPassword(int attempt) override
    {
        attempts.push_back(attempt);
        if (passwords.empty()) return std::string();
        std::string next = passwords.front();
        passwords.erase(passwords.begin());
        return next;
    }
    BurnFormSettings burn;
    EraseFormSettings erase;
    int snapshots = 0;
    std::vector<std::string> ranges, statuses, passwords;
    std::vector<int> attempts;
};

// Runs one burn or erase to its end and returns the worker's code. In the tests below 0 is
// success, 1 a burn or erase that could not be done and 2 an image that did not open. The handler
// writes to a local by reference, so WaitFor must come before the return, and OnTerminate must
// have run by the time WaitFor is back.
int RunThread(ScriptedDialog& dialog, bool erase)
{
    TBurnThread thread(&dialog, erase, false);
    bool terminated = false;
    thread.OnTerminate = [&terminated](TBurnThread&) { terminated = true; };
    thread.Start();
    int result = thread.WaitFor();
    EXPECT_TRUE(terminated);
    return result;
}

// A protected UIF file holding the image.
std::string WriteProtectedUif(const TempDir& dir, const std::string& iso, const char* password)
{
    std::string path = (dir.path() / "secret.uif").string();
    UIFWriteOptions options;
    InitUIFWriteOptions(&options);
    options.Flags = kUIFWriteEncrypt;
    // Cut to leave one byte for the terminator, since the copy below does not bring one along.
    const size_t length = std::min(std::strlen(password), sizeof options.Password - 1);
    std::memcpy(options.Password, password, length);
    options.Password[length] = '\0';
    OrvelFile source, target;
    EXPECT_TRUE(source.Open(iso.c_str(), "rb") && target.Create(path.c_str()));
    EXPECT_TRUE(WriteUIFImage(&source, &target, &options));
    // Closed before the path is handed out, so the burn opens the file only after writing has
    // ended.
    target.Close();
    return path;
}

class BurnThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        iso_ = orvel::test::MakeIso(dir_, "image.iso", 100000);
        image_ = orvel::test::ReadWholeFile(iso_);
        dialog_.burn.Drive = sim_.get();
        dialog_.burn.BurnEnabled = 1;
        dialog_.burn.ImagePath = iso_;
        dialog_.erase.Drive = sim_.get();
        dialog_.erase.EraseEnabled = 1;
        sim_.disc().MakeBlank(kCdR, 359849);
    }
    // Reads the disc back from block 0 in whole 2048-byte blocks. A size that is no multiple loses
    // its tail: 5000 bytes would read two blocks and leave the last 904 bytes zero.
    std::vector<uint8_t> DiscData(size_t bytes)
    {
        std::vector<uint8_t> out(bytes);
        for (size_t i = 0; i < bytes / 2048; ++i) EXPECT_TRUE(sim_.disc().ReadUser(int32_t(i), out.data() + i * 2048));
        return out;
    }
    // Members are destroyed in reverse order, so dialog_, which keeps the drive pointer taken from
    // sim_, goes before sim_, and the directory outlasts them all.
    TempDir dir_;
    std::string iso_;
    std::vector<uint8_t> image_;
    SimHandle sim_;
    ScriptedDialog dialog_;
};

}  // namespace

TEST_F(BurnThreadTest, BurnsAnImageFileAndReportsEveryStep)
{
    ASSERT_EQ(RunThread(dialog_, false), 0);
    EXPECT_EQ(dialog_.snapshots, 1);
    EXPECT_TRUE(DiscData(image_.size()) == image_);
    EXPECT_TRUE(sim_.drive().trayOpen);  // ejected at the end
    std::string blocks = std::to_string(image_.size() / 2048);
    ASSERT_FALSE(dialog_.ranges.empty());
    EXPECT_EQ(dialog_.ranges.front(), "0.." + blocks + "@0");
    // Guards the index size() - 2 below and keeps the first status apart from the last two.
    ASSERT_GE(dialog_.statuses.size(), 3u);
    EXPECT_EQ(dialog_.statuses.front(), "0 / " + blocks);
    // A find result of 0 means the text begins this way; what follows "Cache " is left open.
    EXPECT_EQ(dialog_.statuses[dialog_.statuses.size() - 2].find(blocks + " / " + blocks + " - Cache "), 0u);
    EXPECT_EQ(dialog_.statuses.back(), "Close Session ...");
}

TEST_F(BurnThreadTest, NoUsableDiscEndsWithOneAndTheTrayOpen)
{
    dialog_.burn.BurnEnabled = 0;
    EXPECT_EQ(RunThread(dialog_, false), 1);
    // 0x2A is WRITE(10), so an empty list means no data was sent to the disc.
    EXPECT_TRUE(sim_.Commands(0x2A).empty());
    EXPECT_TRUE(sim_.drive().trayOpen);
}

TEST_F(BurnThreadTest, ImagesThatDoNotOpenEndWithTheirCodes)
{
    dialog_.burn.ImagePath = (dir_.path() / "missing.iso").string();
    EXPECT_EQ(RunThread(dialog_, false), 2);
    EXPECT_TRUE(sim_.Commands(0x2A).empty());
}

TEST_F(BurnThreadTest, CueImagesGoToTheSessionAtOnceBurner)
{
    // Thirty raw audio sectors of 2352 bytes. The cue sheet names the file without a directory, so
    // both are written to the same one.
    std::vector<uint8_t> raw(30 * 2352, 0);
    orvel::test::WriteWholeFile(dir_.path() / "audio.bin", raw.data(), raw.size());
    std::string cue = (dir_.path() / "audio.cue").string();
    orvel::test::WriteWholeFile(cue, "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    dialog_.burn.ImagePath = cue;
    ASSERT_EQ(RunThread(dialog_, false), 0);
    // 0x5D is SEND CUE SHEET, the command that tells this path from the data image burner's.
    EXPECT_EQ(sim_.Commands(0x5D).size(), 1u);
    ASSERT_EQ(sim_.disc().tracks.size(), 1u);
    // A control value of 0 marks an audio track; a data track would have bit 0x04 set.
    EXPECT_EQ(sim_.disc().tracks[0].control, 0);
}

TEST_F(BurnThreadTest, ProtectedImageAsksForItsPassword)
{
    // The key takes 31 characters: a typed password that goes on past them
    // still opens the image.
    const char* password = "a-password-of-thirty-one-chars!";
    ASSERT_EQ(std::strlen(password), 31u);
    dialog_.burn.ImagePath = WriteProtectedUif(dir_, iso_, password);
    dialog_.passwords = {"wrong", std::string(password) + " and more typed after it"};
    ASSERT_EQ(RunThread(dialog_, false), 0);
    EXPECT_EQ(dialog_.attempts, (std::vector<int>{0, 1}));
    EXPECT_TRUE(DiscData(image_.size()) == image_);

    // A cancelled prompt: the image does not open.
    sim_.disc().MakeBlank(kCdR, 359849);
    // The first burn left attempts 0 and 1 here. With no passwords left, the next prompt returns
    // the empty string, and the single attempt expected below shows that a cancel is not asked
    // again.
    dialog_.attempts.clear();
    dialog_.passwords.clear();
    EXPECT_EQ(RunThread(dialog_, false), 2);
    EXPECT_EQ(dialog_.attempts, (std::vector<int>{0}));
}

// A drive whose state file's faults refuse FORMAT UNIT: the blank
// rewritable DVD is not taken as formatted, and the burn ends before its
// first write instead of failing at it (or writing onto a medium in a state
// nobody chose).
TEST_F(BurnThreadTest, ARefusedFormatEndsTheBurnBeforeAnyWrite)
{
    for (uint16_t profile : {uint16_t(kDvdPlusRw), uint16_t(kDvdRwSequential)}) {
        SCOPED_TRACE(profile);
        SimDisc blank;
        blank.MakeBlank(profile, 20000);
        const std::string state = (dir_.path() / ("refuses-" + std::to_string(profile) + ".simdrive")).string();
        std::string error;
        ASSERT_TRUE(CreateSimulatedDrive(state, blank, &error)) << error;
        // 4 is the operation code of FORMAT UNIT, the same one counted in the log below.
        orvel::test::WriteWholeFile(state + ".faults", std::string("reject 4\n"));
        _CDC_HANDLE1 drive;
        drive.kind = kCdcTransportPassThrough;
        std::unique_ptr<SimDevice> device = SimDevice::Open(state, &error);
        ASSERT_NE(device, nullptr) << error;
        // Taken before the move below. Moving the pointer hands over ownership but leaves the
        // device where it is, so the reference stays good as long as drive lives.
        SimDrive& sim = device->drive;
        drive.device = std::move(device);
        drive.path = state;
        // The drive is local to this round of the loop, so the pointer has to be set anew before
        // each run.
        dialog_.burn.Drive = &drive;
        EXPECT_EQ(RunThread(dialog_, false), 1);
        size_t formats = 0, writes = 0;
        for (const SimLogEntry& entry : sim.log) {
            formats += entry.cdb[0] == 0x04;
            writes += entry.cdb[0] == 0x2A;
        }
        // Exactly one attempt: the format was tried, and its refusal was not followed by another.
        EXPECT_EQ(formats, 1u);
        EXPECT_EQ(writes, 0u);
        EXPECT_TRUE(sim.trayOpen);
    }
}

TEST_F(BurnThreadTest, ErasingReportsWhatTheDriveDid)
{
    struct Case {
        uint16_t profile;
        uint8_t enabled;
        int result;
        size_t blanks;
    } cases[] = {
        {kCdRw, 1, 0, 1},
        {kDvdPlusRw, 1, 1, 1},  // DVD+RW takes no BLANK: a failure, not "done"
        {kCdRw, 0, 1, 0},       // the refresh found nothing to erase: nothing sent
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        std::string error;
        // Every case starts from a recorded disc; otherwise the check for an empty track list
        // would pass without any erasing.
        ASSERT_TRUE(sim_.disc().LoadIso(iso_, c.profile, &error)) << error;
        sim_.ClearLog();
        dialog_.erase.EraseEnabled = c.enabled;
        EXPECT_EQ(RunThread(dialog_, true), c.result);
        // 0xA1 is BLANK. It is counted even when the drive refuses it, hence one command but
        // result 1 for DVD+RW.
        EXPECT_EQ(sim_.Commands(0xA1).size(), c.blanks);
        if (c.result == 0) {
            EXPECT_TRUE(sim_.disc().tracks.empty());
        }
        EXPECT_FALSE(sim_.drive().trayOpen);  // an erase does not eject
    }
}

TEST(BurnThreadProgress, GaugeMovesAtMostOncePerWholePercent)
{
    ScriptedDialog dialog;
    // Never started: the callback is static and gets the thread as an argument, so the test can
    // call it directly.
    TBurnThread thread(&dialog, false, false);
    for (uint64_t done = 0; done <= 1000; ++done)
        EXPECT_EQ(TBurnThread::GenerateProgress(nullptr, &thread, 1, done, 1000), 0);
    // The 1001 calls cover the whole percents 0 to 100, which makes 101 updates; done values 0 to
    // 9, for example, all fall on 0 percent and move the gauge once.
    EXPECT_EQ(dialog.ranges.size(), 101u);
    EXPECT_EQ(dialog.ranges.back(), "0..1000@1000");
    // Other events (placement among them) are left to the writer: answer 0.
    EXPECT_EQ(TBurnThread::GenerateProgress(nullptr, &thread, 10, 0, 0), 0);
    EXPECT_EQ(TBurnThread::GenerateProgress(nullptr, &thread, 1, 5, 0), 0);  // a total of 0 is ignored
    EXPECT_EQ(dialog.ranges.size(), 101u);
}

namespace {

// The dialog of a burn started from an open document that was never saved.
class DocumentDialog : public ScriptedDialog {
public:
    // The document is borrowed, not owned, and must outlive the run.
    OrvelISOControl* OpenDocument() override { return document; }
    OrvelISOControl* document = nullptr;
};

}  // namespace

TEST(BurnThreadDocument, ANeverSavedDocumentIsGeneratedAndBurned)
{
    TempDir dir;
    std::string content(300000, '\0');
    // 13 * 2048 is a multiple of 256, so the first term repeats in every block; adding the block
    // number makes the 147 blocks differ, and a misplaced block shows up.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13 + i / 2048);
    orvel::test::WriteWholeFile(dir.path() / "payload.bin", content);
    OrvelISOControl document;
    ASSERT_EQ(document.NewImage(), 0);
    OrvelISONodeObject* node = nullptr;
    ASSERT_EQ(document.RootFolder->AddDiskItem((dir.path() / "payload.bin").c_str(), &node), 0);
    ASSERT_NE(node, nullptr);

    SimHandle sim;
    sim.disc().MakeBlank(kCdR, 359849);
    DocumentDialog dialog;
    dialog.document = &document;
    dialog.burn.Drive = sim.get();
    dialog.burn.BurnEnabled = 1;
    ASSERT_EQ(RunThread(dialog, false), 0);
    ASSERT_FALSE(dialog.statuses.empty());
    EXPECT_EQ(dialog.statuses.front(), "Preparing ...");

    uint8_t sector[2048];
    // Sector 16 holds the first ISO 9660 volume descriptor: type byte 1, then CD001.
    ASSERT_TRUE(sim.disc().ReadUser(16, sector));
    // The literal is split because C, D and the digits are hexadecimal too and would be drawn into
    // the \x01 escape.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sector), 6), std::string("\x01" "CD001"));
    ASSERT_NE(node->OutputSector, 0u);
    std::string burned;
    // Rounded up to whole blocks: 300000 bytes take 147 blocks, or 301056 bytes, and the resize
    // below drops the 1056 bytes of filling.
    for (uint32_t i = 0; i < (content.size() + 2047) / 2048; ++i) {
        ASSERT_TRUE(sim.disc().ReadUser(int32_t(node->OutputSector + i), sector));
        burned.append(reinterpret_cast<char*>(sector), 2048);
    }
    burned.resize(content.size());
    EXPECT_TRUE(burned == content);
}

// An opened, unmodified compressed image is burnt from its own data, which
// the burn reads as the document's other readers do, while a reader on
// another thread (a search) reads a file of it.
TEST(BurnThreadDocument, AnUnmodifiedImageIsBurnedWhileAFileOfItIsRead)
{
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "tree");
    std::string content(600000, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13 + i / 2048);
    orvel::test::WriteWholeFile(dir.path() / "tree" / "payload.bin", content);
    const std::string iso = (dir.path() / "doc.iso").string();
    orvel::test::MustRunCommand("xorriso -as mkisofs -quiet -o " + orvel::test::ShellQuote(iso) + " " +
                                orvel::test::ShellQuote((dir.path() / "tree").string()));
    const std::string uif = (dir.path() / "doc.uif").string();
    ASSERT_TRUE(orvel::test::CompressToUif(iso, uif, 16));
    OrvelISOControl document;
    ASSERT_EQ(document.OpenImage(uif.c_str(), false, nullptr, nullptr), 0);
    OrvelISONodeObject* node = document.RootFolder->FindChild("payload.bin");
    ASSERT_NE(node, nullptr);

    std::atomic<bool> stop{false};
    // The reader only counts its failures; the main thread checks the count after the join.
    std::atomic<int> wrongReads{0};
    std::promise<void> reading;
    std::thread reader([&] {
        std::vector<char> piece(131072);
        bool told = false;
        while (!stop.load()) {
            for (uint64_t at = 0; at < content.size(); at += piece.size()) {
                // The last piece is shorter: 600000 bytes make four full pieces and one of 75712.
                const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(piece.size(), content.size() - at));
                if (OrvelISONodeFile::ReadData(node, piece.data(), at, n) != 0 ||
                    std::memcmp(piece.data(), content.data() + at, n) != 0)
                    wrongReads.fetch_add(1);
                // Signalled after the first read even if it was wrong, so the main thread cannot
                // wait forever, and only once, because a second set_value would throw.
                if (!told) {
                    reading.set_value();
                    told = true;
                }
            }
        }
    });
    // Holds the burn back until the reader has finished a first read, so the two overlap.
    reading.get_future().wait();
    SimHandle sim;
    sim.disc().MakeBlank(kCdR, 359849);
    DocumentDialog dialog;
    dialog.document = &document;
    dialog.burn.Drive = sim.get();
    dialog.burn.BurnEnabled = 1;
    const int status = RunThread(dialog, false);
    // The reader is stopped and joined before any ASSERT, which would leave the function;
    // destroying a thread that is still joinable ends the program.
    stop = true;
    reader.join();
    ASSERT_EQ(status, 0);
    EXPECT_EQ(wrongReads.load(), 0);

    // Compared with the ISO that the compressed file was made from, so the disc must hold the
    // unpacked data.
    const std::vector<uint8_t> expected = orvel::test::ReadWholeFile(iso);
    std::vector<uint8_t> burned;
    uint8_t sector[2048];
    for (uint32_t i = 0; i < expected.size() / 2048; ++i) {
        ASSERT_TRUE(sim.disc().ReadUser(int32_t(i), sector)) << i;
        burned.insert(burned.end(), sector, sector + 2048);
    }
    EXPECT_EQ(orvel::test::DescribeDifference(burned, expected), "");
}
