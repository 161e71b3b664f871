// Burning an image file that a crash left with a sealed save record beside
// it (or beside the data file its cue sheet names), with no document open:
// the burn finishes the save before it reads, and the disc gets the image
// as the save left it when it ran through.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "drives/burn_thread.h"
#include "tests/drives/sim_fixture.h"
#include "tests/support/apple_volume.h"
#include "tests/support/ecma130_sectors.h"
#include "tests/support/interrupted_save.h"

namespace fs = std::filesystem;
using orvel::test::ReadersSee;
using orvel::test::ReadWholeFile;
using orvel::test::SaveRecordOf;
using orvel::test::SimHandle;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

const char kSave[] = "-a added.bin -c newdir";

// Burns the image file on a blank CD-R and asks nothing.
class QuietDialog : public BurnDialogLink {
public:
    explicit QuietDialog(BurnFormSettings settings) : burn_(std::move(settings)) {}
    BurnFormSettings TakeBurnSettings() override { return burn_; }
    EraseFormSettings TakeEraseSettings() override { return {}; }
    bool Cancelled() override { return false; }
    void SetRange(int32_t, int32_t, int32_t) override {}
    void SetStatus(const std::string&, int32_t) override {}
    std::string AskPassword(int) override { return {}; }

private:
    BurnFormSettings burn_;
};

int Burn(SimHandle& sim, const fs::path& image)
{
    sim.disc().MakeBlank(orvel::sim::kCdR, 359849);
    BurnFormSettings settings;
    settings.Drive = sim.get();
    settings.BurnEnabled = 1;
    settings.ImagePath = image.string();
    QuietDialog dialog(settings);
    TBurnThread thread(&dialog, false, false);
    thread.Start();
    return thread.WaitFor();
}

// The user data of the disc's first blocks.
std::vector<uint8_t> DiscData(SimHandle& sim, size_t blocks)
{
    std::vector<uint8_t> out(blocks * 2048);
    for (size_t i = 0; i < blocks; ++i)
        if (!sim.disc().ReadUser(int32_t(i), out.data() + i * 2048)) ADD_FAILURE() << "block " << i;
    return out;
}

}  // namespace

TEST(InterruptedSaveBurn, BurningFinishesASealedSaveFirst)
{
    TempDir dir;
    fs::create_directories(dir / "tree");
    WriteWholeFile(dir / "tree" / "readme.txt", std::string("read me\n"));
    WriteWholeFile(dir / "tree" / "notes.dat", orvel::test::PatternBytes(30000, 1));
    orvel::test::MustRunCommand("genisoimage -quiet -R -J -o " + orvel::test::ShellQuote((dir / "small.iso").string()) +
                                " " + orvel::test::ShellQuote((dir / "tree").string()));
    const std::vector<uint8_t> iso = ReadWholeFile(dir / "small.iso");
    const std::vector<uint8_t> raw = orvel::test::Ecma130Track(iso, 1);
    WriteWholeFile(dir / "added.bin", orvel::test::PatternBytes(70 * 1024, 9));

    struct Case {
        const char* what;
        const char* saved;   // the file the save wrote, by its own name
        const char* burned;  // the image file the burn is given
    } cases[] = {
        {"an ISO file", "img.iso", "img.iso"},
        {"a cue sheet whose BIN was saved", "disc.bin", "disc.cue"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool cue = fs::path(c.burned).extension() == ".cue";
        const fs::path source = dir / (std::string("source_") + c.saved);
        const std::vector<uint8_t>& bytes = cue ? raw : iso;
        WriteWholeFile(source, bytes.data(), bytes.size());
        if (cue)
            WriteWholeFile(dir / "disc.cue", std::string("FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n"
                                                         "    INDEX 01 00:00:00\n"));
        const fs::path after = dir / (std::string("after_") + c.saved);
        fs::copy_file(source, after);
        ASSERT_FALSE(orvel::test::RunVrelStoppedAfter(after, kSave, 0));
        std::vector<uint8_t> saved = ReadWholeFile(after);
        if (cue)
            saved = orvel::test::Ecma130UserData(saved);
        WriteWholeFile(dir / "saved.iso", saved.data(), saved.size());
        const std::string expected = ReadersSee(dir / "saved.iso", dir.path());
        ASSERT_NE(expected.find("added.bin"), std::string::npos) << expected;

        const fs::path image = dir / c.saved;
        ASSERT_GT(orvel::test::TearSaveAtItsSeal(source, image, kSave), 0) << "no stop left a sealed record";
        SimHandle sim;
        ASSERT_EQ(Burn(sim, dir / c.burned), 0);
        EXPECT_FALSE(fs::exists(SaveRecordOf(image)));
        const std::vector<uint8_t> burned = DiscData(sim, saved.size() / 2048);
        WriteWholeFile(dir / "burned.iso", burned.data(), burned.size());
        EXPECT_EQ(ReadersSee(dir / "burned.iso", dir.path()), expected);
    }
}
