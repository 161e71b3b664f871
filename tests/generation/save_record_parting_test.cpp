// An image parted from its record every way a user parts them, at each kind
// of stop: a record is believed for what it proves wherever it lies, a
// proven one is applied and removed unless a file beside it is the one it
// was made for (the original of a copy), and a record that is gone is said
// to be gone at every open, before any save runs over what it left.  Each case runs the built vrel as a user
// does and lets xorriso (Rock Ridge) and isoinfo (Joliet) judge the image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/apple_volume.h"
#include "tests/support/interrupted_save.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::CommandResult;
using orvel::test::kStoppedCode;
using orvel::test::MustRunCommand;
using orvel::test::PatternBytes;
using orvel::test::ReadersSee;
using orvel::test::ReadWholeFile;
using orvel::test::RecordsIn;
using orvel::test::RunVrelStopped;
using orvel::test::SaveRecordOf;
using orvel::test::SealedRecordIn;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

enum class Stop { BeforeTheSeal, AtTheSeal, InsideTheWriteBack };

enum class Parting {
    ImageMovedToAnotherFolder,  // mv d/img.iso e/: same file system, the record left in d/
    ImageMovedToAnotherDisk,    // mv d/img.iso onto a tmpfs, the record left in d/
    NameSavedThroughRemoved,    // saved through a hard link in e/, which is then removed
    ImageCopied,                // cp -a of the half-applied image, the original kept
    RecordMoved,                // the record moved into another folder
    RecordDeleted,
};

// What the open must make of the image.
enum class Then {
    Finished,         // as after the save (as before it, for a stop before the seal)
    GoneWarned,       // opened as it is, with a warning at every open
};

struct Row {
    Parting parting;
    Then then;
    bool recordStays;  // the record stays where the save left it
};

// The table: what each parting makes of the image, whatever the stop.
constexpr Row kRows[] = {
    {Parting::ImageMovedToAnotherFolder, Then::Finished, false},
    {Parting::ImageMovedToAnotherDisk, Then::Finished, false},  // nothing beside the record is its file
    {Parting::NameSavedThroughRemoved, Then::Finished, false},
    {Parting::ImageCopied, Then::Finished, true},
    {Parting::RecordMoved, Then::GoneWarned, true},
    {Parting::RecordDeleted, Then::GoneWarned, false},
};

const char* Name(Stop stop)
{
    switch (stop) {
    case Stop::BeforeTheSeal: return "BeforeTheSeal";
    case Stop::AtTheSeal: return "AtTheSeal";
    case Stop::InsideTheWriteBack: return "InsideTheWriteBack";
    }
    return "";
}

const char* Name(Parting parting)
{
    switch (parting) {
    case Parting::ImageMovedToAnotherFolder: return "ImageMovedToAnotherFolder";
    case Parting::ImageMovedToAnotherDisk: return "ImageMovedToAnotherDisk";
    case Parting::NameSavedThroughRemoved: return "NameSavedThroughRemoved";
    case Parting::ImageCopied: return "ImageCopied";
    case Parting::RecordMoved: return "RecordMoved";
    case Parting::RecordDeleted: return "RecordDeleted";
    }
    return "";
}

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

CommandResult Vrel(const fs::path& image, const std::string& commands)
{
    return RunVrelStopped(image, commands, 0);
}

// A Rock Ridge and Joliet image of a few folders made by genisoimage, and a
// file to add beside it.
fs::path MakeSource(const fs::path& dir)
{
    const fs::path tree = dir / "tree";
    for (int f = 0; f < 3; ++f) {
        fs::create_directories(tree / ("dir" + std::to_string(f)));
        for (int i = 0; i < 5; ++i)
            WriteWholeFile(tree / ("dir" + std::to_string(f)) / ("file_" + std::to_string(i) + ".txt"),
                           PatternBytes(2500 + static_cast<size_t>(i * 97), static_cast<unsigned>(f * 10 + i)));
    }
    const fs::path source = dir / "source.iso";
    MustRunCommand("genisoimage -quiet -R -J -V SOURCE -o " + Q(source) + " " + Q(tree));
    WriteWholeFile(dir / "added.bin", PatternBytes(300 * 1024, 77));
    WriteWholeFile(dir / "second.bin", PatternBytes(5000, 78));
    return source;
}

class SaveRecordParting : public testing::TestWithParam<std::tuple<Stop, Row>> {};

TEST_P(SaveRecordParting, TheOpenDoesWhatTheRecordProves)
{
    const auto [stop, row] = GetParam();
    if (row.parting == Parting::ImageMovedToAnotherDisk && ::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    TempDir dir;
    const fs::path source = MakeSource(dir.path());
    const fs::path d = dir / "d";
    const fs::path e = dir / "e";
    fs::create_directories(d);
    fs::create_directories(e);
    const std::string add = "-a " + Q(dir / "added.bin");
    const std::string before = ReadersSee(source, dir.path());
    const std::string after = [&] {
        const fs::path probe = dir / "probe.iso";
        fs::copy_file(source, probe);
        EXPECT_EQ(1, Vrel(probe, add).exit_code);
        return ReadersSee(probe, dir.path());
    }();
    ASSERT_NE(before, after);

    // The save, through the name it goes by, stopped after its k-th write.
    const fs::path image = d / "img.iso";
    const fs::path through = row.parting == Parting::NameSavedThroughRemoved ? e / "link.iso" : image;
    const fs::path recordFolder = through.parent_path();
    const auto stopAfter = [&](long k) {
        fs::remove(through);
        fs::remove(image);
        for (const fs::path& record : RecordsIn(recordFolder)) fs::remove(record);
        fs::copy_file(source, image);
        if (through != image)
            fs::create_hard_link(image, through);
        return RunVrelStopped(through, add, k).exit_code == kStoppedCode;
    };
    long seal = 1;
    while (stopAfter(seal) && !SealedRecordIn(recordFolder)) ++seal;
    ASSERT_TRUE(SealedRecordIn(recordFolder)) << "no stop left a sealed record";
    ASSERT_GT(seal, 1);
    if (stop == Stop::BeforeTheSeal) {
        ASSERT_TRUE(stopAfter(seal - 1));
    } else if (stop == Stop::InsideTheWriteBack) {
        // The first stop of the write-back that readers see: the image a
        // mix of before and after.
        long k = seal + 1;
        while (stopAfter(k) && ReadersSee(image, dir.path()) == before) ++k;
        ASSERT_TRUE(SealedRecordIn(recordFolder)) << "no stop inside the write-back changed what readers see";
    }
    ASSERT_EQ(1u, RecordsIn(recordFolder).size());
    const fs::path record = RecordsIn(recordFolder).at(0);

    // Parted.
    fs::path opened = image;
    std::unique_ptr<orvel::test::ScratchMount> disk;
    switch (row.parting) {
    case Parting::ImageMovedToAnotherFolder:
        opened = e / "img.iso";
        MustRunCommand("mv " + Q(image) + " " + Q(opened));
        break;
    case Parting::ImageMovedToAnotherDisk:
        disk = std::make_unique<orvel::test::ScratchMount>(dir / "disk", "tmpfs");
        ASSERT_TRUE(disk->Mounted());
        opened = dir / "disk" / "img.iso";
        MustRunCommand("mv " + Q(image) + " " + Q(opened));
        break;
    case Parting::NameSavedThroughRemoved:
        fs::remove(through);
        break;
    case Parting::ImageCopied:
        opened = e / "copy.iso";
        MustRunCommand("cp -a " + Q(image) + " " + Q(opened));
        break;
    case Parting::RecordMoved:
        MustRunCommand("mv " + Q(record) + " " + Q(e));
        break;
    case Parting::RecordDeleted:
        fs::remove(record);
        break;
    }
    const std::vector<uint8_t> parted = ReadWholeFile(opened);

    const CommandResult open = Vrel(opened, "-x " + Q(dir / "out"));
    EXPECT_EQ(1, open.exit_code) << open.output;
    if (row.then == Then::Finished) {
        EXPECT_FALSE(Has(open.output, "Warning")) << open.output;
        EXPECT_EQ(stop == Stop::BeforeTheSeal ? before : after, ReadersSee(opened, dir.path())) << open.output;
        EXPECT_EQ(row.recordStays, fs::exists(record)) << open.output;
        // Finished, the image saves in place again.
        const CommandResult saved = Vrel(opened, "-a " + Q(dir / "second.bin"));
        EXPECT_EQ(1, saved.exit_code) << saved.output;
        EXPECT_TRUE(Has(ReadersSee(opened, dir.path()), "second.bin 5000")) << saved.output;
    } else {
        EXPECT_TRUE(Has(open.output, "Warning: A save of this image stopped")) << open.output;
        EXPECT_TRUE(Has(open.output, "is gone")) << open.output;
        EXPECT_TRUE(ReadWholeFile(opened) == parted) << "the open wrote the image";
        // Every open says so again, before anything else is done.
        const CommandResult again = Vrel(opened, "-x " + Q(dir / "out2"));
        EXPECT_EQ(1, again.exit_code) << again.output;
        EXPECT_TRUE(Has(again.output, "is gone")) << again.output;
        EXPECT_TRUE(ReadWholeFile(opened) == parted) << "the open wrote the image";
        EXPECT_EQ(row.recordStays, fs::exists(e / record.filename()));
        // A save in place of its own, after that word, puts the image right.
        const CommandResult saved = Vrel(opened, "-a " + Q(dir / "second.bin"));
        EXPECT_EQ(1, saved.exit_code) << saved.output;
        EXPECT_LT(saved.output.find("is gone"), saved.output.find("Saving")) << saved.output;
        EXPECT_FALSE(Has(Vrel(opened, "-x " + Q(dir / "out3")).output, "Warning")) << "the word stayed";
    }
    // The original of a copy is still finished from its own record, which
    // then goes.
    if (row.parting == Parting::ImageCopied) {
        const CommandResult original = Vrel(image, "-x " + Q(dir / "out4"));
        EXPECT_EQ(1, original.exit_code) << original.output;
        EXPECT_EQ(stop == Stop::BeforeTheSeal ? before : after, ReadersSee(image, dir.path()));
        EXPECT_FALSE(fs::exists(record));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryWay, SaveRecordParting,
                         testing::Combine(testing::Values(Stop::BeforeTheSeal, Stop::AtTheSeal,
                                                          Stop::InsideTheWriteBack),
                                          testing::ValuesIn(kRows)),
                         [](const testing::TestParamInfo<std::tuple<Stop, Row>>& info) {
                             return std::string(Name(std::get<0>(info.param))) + "_" +
                                    Name(std::get<1>(info.param).parting);
                         });

}  // namespace
