// What a stopped save's record proves decides what the open does, wherever
// the record lies; where it lies decides only whether it goes once applied.
// One situation for each act of the open's table (a record made for this
// very file, one the image's bytes prove, one that carries the record's
// form but cannot be checked over an image that shows all or none of its
// save and over one half-applied, another file's sound record, no record at
// all, a void one, a mark whose record is gone), and beside them the ways
// a user parts an image from a record that cannot be checked: each runs the
// built vrel as a user does and looks at the exit code, what it said, and
// what became of the image, the record and the mark.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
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
using orvel::test::RunVrelStopped;
using orvel::test::SaveRecordOf;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

constexpr char kMark[] = "user.orvel.save-record";

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string MarkOf(const fs::path& image)
{
    char buffer[4096];
    const ssize_t length = ::getxattr(image.c_str(), kMark, buffer, sizeof buffer);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

void SetMark(const fs::path& image, const fs::path& record)
{
    ASSERT_EQ(0, ::setxattr(image.c_str(), kMark, record.c_str(), record.string().size(), 0)) << std::strerror(errno);
}

// What one open must leave of the image, the record and the mark.
enum class Image { AsItWas, AsAfterTheSave };
enum class Kept { AsItWas, Removed };

// A Rock Ridge and Joliet image made by genisoimage, the file a save adds,
// what readers see after that save, and the write at which it seals.
struct Suite {
    std::unique_ptr<TempDir> dir;
    fs::path source;
    std::string add;
    std::string after;
    long seal = 0;
};

Suite& Shared()
{
    static Suite suite;
    return suite;
}

// What a case made: the image the open goes through and the record it
// should meet, with what both held before the open.
struct Situation {
    fs::path opened;
    fs::path record;
};

struct Env {
    TempDir& dir;
    const Suite& suite;
    std::unique_ptr<orvel::test::ScratchMount> disk;

    // A fresh copy of the source at image, its save stopped right after the
    // write that seals its record.
    void StopAtTheSeal(const fs::path& image)
    {
        fs::remove(SaveRecordOf(image));
        fs::remove(image);
        fs::copy_file(suite.source, image);
        ASSERT_EQ(kStoppedCode, RunVrelStopped(image, suite.add, suite.seal).exit_code);
        ASSERT_TRUE(orvel::test::SealedRecordBeside(image));
    }
    // The write-back half done, in the disk's 512-byte parts, in the file
    // itself (its inode and mark kept).
    void HalfApply(const fs::path& image)
    {
        const std::vector<uint8_t> torn =
            orvel::test::HalfWrittenBack(ReadWholeFile(image), ReadWholeFile(SaveRecordOf(image)));
        ASSERT_FALSE(torn.empty());
        WriteWholeFile(image, torn.data(), torn.size());
    }
    fs::path AnotherDisk()
    {
        disk = std::make_unique<orvel::test::ScratchMount>(dir / "disk", "tmpfs");
        EXPECT_TRUE(disk->Mounted()) << std::strerror(errno);
        return dir / "disk";
    }
};

void Flip(const fs::path& file, size_t at)
{
    std::vector<uint8_t> bytes = ReadWholeFile(file);
    ASSERT_LT(at, bytes.size());
    bytes[at] ^= 0x40;
    WriteWholeFile(file, bytes.data(), bytes.size());
}

// One byte of the record's data area damaged where the half-applied image
// still holds the old bytes: the piece must be written, and cannot be.
void DamageAPieceToWrite(const fs::path& record)
{
    const std::vector<uint8_t> bytes = ReadWholeFile(record);
    const std::vector<orvel::test::SealedPiece> parts = orvel::test::WriteBackParts(bytes);
    ASSERT_GT(parts.size(), 2u);
    Flip(record, 4096 + parts[1].At);
}

struct Case {
    const char* name;
    const char* row;  // the proof, what the image shows, and the act it reaches
    std::function<Situation(Env&)> make;
    int exit;                 // vrel: 1 for success, 0 for an error
    const char* told;         // said by the open ("" for nothing asked)
    bool warns;               // whether it said anything at all
    Image image;              // AsItWas: byte for byte
    Kept record;
    Kept mark;  // Removed: the image carries no mark afterwards
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name << " (" << c.row << ")"; }

const Case kCases[] = {
    {"StoppedAtItsSealOpenedByItsName", "this file -> apply, removed",
     [](Env& env) {
         const fs::path image = env.dir / "img.iso";
         env.StopAtTheSeal(image);
         return Situation{image, SaveRecordOf(image)};
     },
     1, "", false, Image::AsAfterTheSave, Kept::Removed, Kept::Removed},
    {"HalfAppliedMovedToAnotherDisk", "by its bytes -> apply, removed: nothing beside it is its file",
     [](Env& env) {
         const fs::path image = env.dir / "img.iso";
         env.StopAtTheSeal(image);
         env.HalfApply(image);
         const fs::path moved = env.AnotherDisk() / "img.iso";
         MustRunCommand("mv " + Q(image) + " " + Q(moved));
         return Situation{moved, SaveRecordOf(image)};
     },
     1, "", false, Image::AsAfterTheSave, Kept::Removed, Kept::Removed},
    {"HalfAppliedCopiedWithCpA", "by its bytes -> apply, kept for the original beside it",
     [](Env& env) {
         const fs::path image = env.dir / "img.iso";
         env.StopAtTheSeal(image);
         env.HalfApply(image);
         fs::create_directories(env.dir / "e");
         MustRunCommand("cp -a " + Q(image) + " " + Q(env.dir / "e" / "copy.iso"));
         return Situation{env.dir / "e" / "copy.iso", SaveRecordOf(image)};
     },
     1, "", false, Image::AsAfterTheSave, Kept::AsItWas, Kept::Removed},
    {"DamagedHeaderWhereMarkedOverAnUntouchedImage", "cannot be checked, none of it shown -> left alone and told",
     [](Env& env) {
         const fs::path original = env.dir / "original.iso";
         env.StopAtTheSeal(original);
         Flip(SaveRecordOf(original), 20);
         const fs::path image = env.dir / "img.iso";
         fs::copy_file(env.suite.source, image);
         SetMark(image, SaveRecordOf(original));
         return Situation{image, SaveRecordOf(original)};
     },
     1, "holds none of that save", true, Image::AsItWas, Kept::AsItWas, Kept::AsItWas},
    {"DamagedPieceHalfAppliedMovedToAnotherDisk", "cannot be checked, half-applied -> refused",
     [](Env& env) {
         const fs::path image = env.dir / "img.iso";
         env.StopAtTheSeal(image);
         env.HalfApply(image);
         DamageAPieceToWrite(SaveRecordOf(image));
         const fs::path moved = env.AnotherDisk() / "img.iso";
         MustRunCommand("mv " + Q(image) + " " + Q(moved));
         return Situation{moved, SaveRecordOf(image)};
     },
     0, "is damaged", true, Image::AsItWas, Kept::AsItWas, Kept::AsItWas},
    {"RecordOfTwoNamesHalfAppliedCopiedWithCpA", "cannot be checked, half-applied -> refused",
     [](Env& env) {
         const fs::path image = env.dir / "img.iso";
         env.StopAtTheSeal(image);
         env.HalfApply(image);
         fs::create_directories(env.dir / "e");
         MustRunCommand("cp -a " + Q(image) + " " + Q(env.dir / "e" / "copy.iso"));
         fs::create_hard_link(SaveRecordOf(image), env.dir / "second-name");
         return Situation{env.dir / "e" / "copy.iso", SaveRecordOf(image)};
     },
     0, "other names (hard links)", true, Image::AsItWas, Kept::AsItWas, Kept::AsItWas},
    {"DamagedHeaderHalfAppliedMovedToAnotherFolder", "cannot be checked, half-applied -> refused",
     [](Env& env) {
         const fs::path image = env.dir / "img.iso";
         env.StopAtTheSeal(image);
         env.HalfApply(image);
         Flip(SaveRecordOf(image), 20);
         fs::create_directories(env.dir / "e");
         MustRunCommand("mv " + Q(image) + " " + Q(env.dir / "e"));
         return Situation{env.dir / "e" / "img.iso", SaveRecordOf(image)};
     },
     0, "is damaged", true, Image::AsItWas, Kept::AsItWas, Kept::AsItWas},
    {"DamagedHeaderHalfAppliedBesideItsName", "cannot be checked, half-applied -> refused",
     [](Env& env) {
         const fs::path image = env.dir / "img.iso";
         env.StopAtTheSeal(image);
         env.HalfApply(image);
         Flip(SaveRecordOf(image), 20);
         return Situation{image, SaveRecordOf(image)};
     },
     0, "is damaged", true, Image::AsItWas, Kept::AsItWas, Kept::AsItWas},
    {"EmptyFileWhereMarked", "cannot be checked (cut to nothing), nothing shown -> refused",
     [](Env& env) {
         const fs::path image = env.dir / "img.iso";
         fs::copy_file(env.suite.source, image);
         WriteWholeFile(env.dir / ".empty.iso.orvel-save", "");
         SetMark(image, env.dir / ".empty.iso.orvel-save");
         return Situation{image, env.dir / ".empty.iso.orvel-save"};
     },
     0, "is empty", true, Image::AsItWas, Kept::AsItWas, Kept::AsItWas},
    {"AnotherImagesRecordWhereMarked", "another file's -> ignored, the mark goes",
     [](Env& env) {
         const fs::path original = env.dir / "original.iso";
         env.StopAtTheSeal(original);
         const fs::path image = env.dir / "img.iso";
         fs::copy_file(env.suite.source, image);
         SetMark(image, SaveRecordOf(original));
         return Situation{image, SaveRecordOf(original)};
     },
     1, "", false, Image::AsItWas, Kept::AsItWas, Kept::Removed},
    {"AnotherImagesRecordBesideItsName", "another file's -> ignored, named where it holds the record's place",
     [](Env& env) {
         const fs::path original = env.dir / "original.iso";
         env.StopAtTheSeal(original);
         const fs::path image = env.dir / "img.iso";
         fs::copy_file(env.suite.source, image);
         fs::copy_file(SaveRecordOf(original), SaveRecordOf(image));
         return Situation{image, SaveRecordOf(image)};
     },
     1, "made for another file", true, Image::AsItWas, Kept::AsItWas, Kept::Removed},
    {"FifoWhereMarked", "no record -> ignored, the mark goes",
     [](Env& env) {
         const fs::path image = env.dir / "img.iso";
         fs::copy_file(env.suite.source, image);
         const fs::path fifo = env.dir / ".fifo.orvel-save";
         EXPECT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
         SetMark(image, fifo);
         return Situation{image, fifo};
     },
     1, "", false, Image::AsItWas, Kept::AsItWas, Kept::Removed},
    {"NotesBesideItsNameWithTheMarkNamingThem", "no record -> ignored and named, the mark goes",
     [](Env& env) {
         const fs::path image = env.dir / "img.iso";
         fs::copy_file(env.suite.source, image);
         WriteWholeFile(SaveRecordOf(image), "notes");
         SetMark(image, SaveRecordOf(image));
         return Situation{image, SaveRecordOf(image)};
     },
     1, "is not a save record", true, Image::AsItWas, Kept::AsItWas, Kept::Removed},
    {"VoidBesideItsNameWithTheMarkNamingIt", "void -> discarded, removed",
     [](Env& env) {
         const fs::path image = env.dir / "img.iso";
         fs::copy_file(env.suite.source, image);
         WriteWholeFile(SaveRecordOf(image), "ORVVOID4");
         SetMark(image, SaveRecordOf(image));
         return Situation{image, SaveRecordOf(image)};
     },
     1, "", false, Image::AsItWas, Kept::Removed, Kept::Removed},
    {"RecordDeleted", "gone -> warned at every open, the mark stays",
     [](Env& env) {
         const fs::path image = env.dir / "img.iso";
         env.StopAtTheSeal(image);
         fs::remove(SaveRecordOf(image));
         return Situation{image, SaveRecordOf(image)};
     },
     1, "is gone", true, Image::AsItWas, Kept::AsItWas, Kept::AsItWas},
};

void BuildSuite()
{
    Suite& suite = Shared();
    suite.dir = std::make_unique<TempDir>();
    const fs::path dir = suite.dir->path();
    const fs::path tree = dir / "tree";
    for (int f = 0; f < 3; ++f) {
        fs::create_directories(tree / ("dir" + std::to_string(f)));
        for (int i = 0; i < 5; ++i)
            WriteWholeFile(tree / ("dir" + std::to_string(f)) / ("file_" + std::to_string(i) + ".txt"),
                           PatternBytes(2500 + static_cast<size_t>(i * 97), static_cast<unsigned>(f * 10 + i)));
    }
    suite.source = dir / "source.iso";
    MustRunCommand("genisoimage -quiet -R -J -V SOURCE -o " + Q(suite.source) + " " + Q(tree));
    WriteWholeFile(dir / "added.bin", PatternBytes(300 * 1024, 77));
    suite.add = "-a " + Q(dir / "added.bin");
    const fs::path probe = dir / "probe.iso";
    fs::copy_file(suite.source, probe);
    ASSERT_EQ(1, RunVrelStopped(probe, suite.add, 0).exit_code);
    suite.after = ReadersSee(probe, dir);
    suite.seal = orvel::test::TearSaveAtItsSeal(suite.source, dir / "seal.iso", suite.add);
    ASSERT_GT(suite.seal, 0) << "no stop left a sealed record";
}

// The source and its stop at the seal, made once for every case.
template <typename Param>
class WithTheSharedSave : public testing::TestWithParam<Param> {
protected:
    static void SetUpTestSuite()
    {
        if (!Shared().dir)
            BuildSuite();
    }
};

class SaveRecordProof : public WithTheSharedSave<Case> {};

TEST_P(SaveRecordProof, TheOpenDoesWhatTheRecordProvesWhereverItLies)
{
    const Case& c = GetParam();
    TempDir dir;
    Env env{dir, Shared(), nullptr};
    ASSERT_GT(env.suite.seal, 0);
    const Situation made = c.make(env);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<uint8_t> image = ReadWholeFile(made.opened);
    struct stat was{};
    const bool recordThere = ::lstat(made.record.c_str(), &was) == 0;
    const std::vector<uint8_t> record =
        fs::is_regular_file(fs::symlink_status(made.record)) ? ReadWholeFile(made.record) : std::vector<uint8_t>{};
    const std::string mark = MarkOf(made.opened);

    const CommandResult opened = RunVrelStopped(made.opened, "-x " + Q(dir / "out"), 0);
    EXPECT_EQ(c.exit, opened.exit_code) << opened.output;
    EXPECT_TRUE(Has(opened.output, c.told)) << opened.output;
    EXPECT_EQ(c.warns, Has(opened.output, "Warning") || c.exit == 0) << opened.output;
    if (c.exit == 0) {
        EXPECT_TRUE(Has(opened.output, "can't be finished")) << opened.output;
        EXPECT_TRUE(Has(opened.output, made.record.string())) << "the refusal does not name the record";
        EXPECT_FALSE(fs::exists(dir / "out")) << "a half-applied image was read";
    } else {
        EXPECT_TRUE(fs::exists(dir / "out" / "dir2" / "file_4.txt")) << opened.output;
    }
    if (c.image == Image::AsItWas) {
        EXPECT_TRUE(ReadWholeFile(made.opened) == image) << "the image was written";
    } else {
        EXPECT_EQ(env.suite.after, ReadersSee(made.opened, dir.path()));
    }
    struct stat now{};
    if (c.record == Kept::Removed) {
        EXPECT_NE(0, ::lstat(made.record.c_str(), &now)) << "the record stayed";
    } else {
        ASSERT_EQ(recordThere, ::lstat(made.record.c_str(), &now) == 0) << "the record was removed";
        if (!record.empty()) {
            EXPECT_TRUE(ReadWholeFile(made.record) == record) << "the record was written";
        }
    }
    EXPECT_EQ(c.mark == Kept::Removed ? std::string() : mark, MarkOf(made.opened));
}

INSTANTIATE_TEST_SUITE_P(EveryAct, SaveRecordProof, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });


// The mark goes before the record, in the save and in the open that
// finishes one: a mark that cannot be taken away keeps the record, and a
// program stopped between the two leaves a record the next open finds the
// image whole by, never a mark naming a record that is gone (which would
// warn of a save half-applied at every open).
struct MarkCase {
    const char* name;
    bool inTheOpen;      // the open that finishes a save stopped at its seal, or the save itself
    const char* inject;  // what fremovexattr meets, as strace's inject= says it
};

void PrintTo(const MarkCase& c, std::ostream* out) { *out << c.name; }

class SaveRecordMarkFirst : public WithTheSharedSave<MarkCase> {};

TEST_P(SaveRecordMarkFirst, NoLaterOpenWarnsOfASaveThatWasDone)
{
    const MarkCase& c = GetParam();
    TempDir dir;
    Env env{dir, Shared(), nullptr};
    ASSERT_GT(env.suite.seal, 0);
    const fs::path image = dir / "img.iso";
    const std::string injected =
        std::string("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 strace -f -qq -o /dev/null -e inject=fremovexattr:") +
        c.inject + " ";
    if (c.inTheOpen) {
        env.StopAtTheSeal(image);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_FALSE(MarkOf(image).empty());
        RunVrelStopped(image, "-x " + Q(dir / "first"), 0, injected);
    } else {
        fs::copy_file(env.suite.source, image);
        RunVrelStopped(image, env.suite.add, 0, injected);
    }
    // Whatever that run said, the image holds the save, or the record that
    // finishes it.
    const CommandResult opened = RunVrelStopped(image, "-x " + Q(dir / "out"), 0);
    EXPECT_EQ(1, opened.exit_code) << opened.output;
    EXPECT_FALSE(Has(opened.output, "Warning")) << opened.output;
    EXPECT_TRUE(fs::exists(dir / "out" / "added.bin")) << opened.output;
    EXPECT_EQ(env.suite.after, ReadersSee(image, dir.path()));
    EXPECT_FALSE(fs::exists(SaveRecordOf(image)));
    EXPECT_TRUE(MarkOf(image).empty());
    const CommandResult again = RunVrelStopped(image, "-x " + Q(dir / "again"), 0);
    EXPECT_FALSE(Has(again.output, "Warning")) << again.output;
}

INSTANTIATE_TEST_SUITE_P(
    FailedOrStopped, SaveRecordMarkFirst,
    testing::Values(MarkCase{"TheSavesMarkCannotBeTakenAway", false, "error=EIO"},
                    MarkCase{"TheSaveStopsAtItsMark", false, "signal=KILL"},
                    MarkCase{"TheOpensMarkCannotBeTakenAway", true, "error=EIO"},
                    MarkCase{"TheOpenStopsAtItsMark", true, "signal=KILL"}),
    [](const testing::TestParamInfo<MarkCase>& info) { return std::string(info.param.name); });

}  // namespace
