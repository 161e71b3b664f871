// The record beside an image as a contract between processes: one save of
// an image at a time, a record applied only to the bytes and through the
// layout it was made for, bounded before it is read, and never passed over
// in silence.  Each case runs the built vrel as a user does and lets
// xorriso and isoinfo judge the image.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/status_codes.h"
#include "imagetree/iso_control.h"
#include "tests/support/apple_volume.h"
#include "tests/support/ecma130_sectors.h"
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
using orvel::test::SealedRecordIn;
using orvel::test::SaveRecordOf;
using orvel::test::RunCommand;
using orvel::test::RunVrelStopped;
using orvel::test::ShellQuote;
using orvel::test::StopAtTheSeal;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

CommandResult Vrel(const fs::path& image, const std::string& commands, const std::string& env = {})
{
    return RunVrelStopped(image, commands, 0, env);
}

// vrel under strace, which injects the failures: the leak checker does not
// run under a tracer.
const std::string kUnderStrace =
    "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 strace -f -qq -o /dev/null ";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A Rock Ridge and Joliet image of a few folders, made by genisoimage, and
// a file to add beside it.
fs::path MakeSource(const TempDir& dir, const std::string& name = "source.iso")
{
    const fs::path tree = dir / ("tree-" + name);
    for (int f = 0; f < 3; ++f) {
        fs::create_directories(tree / ("dir" + std::to_string(f)));
        for (int i = 0; i < 6; ++i)
            WriteWholeFile(tree / ("dir" + std::to_string(f)) / ("file_" + std::to_string(i) + ".txt"),
                           PatternBytes(2500 + static_cast<size_t>(i * 97), static_cast<unsigned>(f * 10 + i)));
    }
    const fs::path source = dir / name;
    MustRunCommand("genisoimage -quiet -R -J -V " + name.substr(0, 8) + " -o " + Q(source) + " " + Q(tree));
    WriteWholeFile(dir / "added.bin", PatternBytes(300 * 1024, 77));
    WriteWholeFile(dir / "second.bin", PatternBytes(5000, 78));
    return source;
}

// Waits for a file to appear: the event a held save signals.
void WaitForFile(const fs::path& path)
{
    while (!fs::exists(path)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The document's open of the image, forced to the generic reader or not:
// its status and what it told.
std::pair<int, std::string> OpenWithNotices(const fs::path& image, bool generic = false)
{
    OrvelISOControl doc;
    const int status = doc.OpenImage(image.c_str(), generic, nullptr, nullptr);
    std::string told;
    for (const std::string& notice : doc.Notices) told += notice + "\n";
    doc.CloseImage();
    return {status, told};
}

}  // namespace

// Two processes on one image: while a save holds it, a run that only reads
// is refused with a message and a second save is refused, neither touching
// the image or the record; the first save then finishes as if alone.
TEST(SaveRecordContract, OneSaveOfAnImageAtATime)
{
    TempDir dir;
    const fs::path source = MakeSource(dir);
    const fs::path image = dir / "img.iso";
    fs::copy_file(source, image);
    const fs::path hold = dir / "hold";
    auto first = std::async(std::launch::async, [&] {
        return Vrel(image, "-a added.bin", "ORVEL_TEST_SAVE_HOLD=" + Q(hold) + " ");
    });
    WaitForFile(dir / "hold.reached");
    ASSERT_TRUE(fs::exists(SaveRecordOf(image)));
    const std::vector<uint8_t> during = ReadWholeFile(image);
    const std::vector<uint8_t> record = ReadWholeFile(SaveRecordOf(image));

    const CommandResult reader = Vrel(image, "-x " + Q(dir / "out"));
    EXPECT_EQ(0, reader.exit_code) << reader.output;
    EXPECT_TRUE(Has(reader.output, "being saved by another program")) << reader.output;
    const CommandResult second = Vrel(image, "-a second.bin");
    EXPECT_EQ(0, second.exit_code) << second.output;
    EXPECT_TRUE(Has(second.output, "being saved by another program")) << second.output;
    // Nor does a save of another image to a new file take its place.
    {
        OrvelISOControl other;
        ASSERT_EQ(0, other.OpenImage(source.c_str(), false, nullptr, nullptr));
        EXPECT_EQ(kImageSaveInProgress, other.SaveToFile(image.c_str(), nullptr, nullptr));
        other.CloseImage();
    }
    EXPECT_TRUE(ReadWholeFile(image) == during) << "another process changed the image during the save";
    EXPECT_TRUE(ReadWholeFile(SaveRecordOf(image)) == record) << "another process changed the live record";

    WriteWholeFile(hold, "");
    const CommandResult saved = first.get();
    EXPECT_EQ(1, saved.exit_code) << saved.output;
    EXPECT_FALSE(fs::exists(SaveRecordOf(image)));
    const std::string seen = ReadersSee(image, dir.path());
    EXPECT_TRUE(Has(seen, "xorriso 0\n")) << seen;
    EXPECT_TRUE(Has(seen, "added.bin 307200")) << seen;
    EXPECT_FALSE(Has(seen, "second.bin")) << seen;
}

// A record stays with the bytes it was made for: another image put in the
// image's place (cp keeps the inode), a backup restored over it, or a
// session another program appended, is opened as it is, the record is left
// alone and the user is told; the image is never written or cut.
TEST(SaveRecordContract, ARecordActsOnlyOnTheImageItWasMadeFor)
{
    TempDir dir;
    const fs::path source = MakeSource(dir);
    const fs::path other = MakeSource(dir, "other.iso");
    const fs::path image = dir / "img.iso";
    struct Case {
        const char* what;
        bool sealed;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"another image copied over a sealed stop", true,
         [&] { MustRunCommand("cp " + Q(other) + " " + Q(image)); }},
        {"another image copied over an unsealed stop", false,
         [&] { MustRunCommand("cp " + Q(other) + " " + Q(image)); }},
        {"a session appended by xorriso after a sealed stop", true,
         [&] {
             MustRunCommand("xorriso -dev stdio:" + Q(image) + " -map " + Q(dir / "second.bin") +
                            " /later.bin -commit 2>&1");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(SaveRecordOf(image));
        if (c.sealed) {
            ASSERT_TRUE(StopAtTheSeal(source, image, "-a added.bin"));
        } else {
            fs::copy_file(source, image, fs::copy_options::overwrite_existing);
            ASSERT_EQ(kStoppedCode, RunVrelStopped(image, "-a added.bin", 1).exit_code);
            ASSERT_TRUE(fs::exists(SaveRecordOf(image)));
        }
        struct stat was{};
        ASSERT_EQ(0, ::stat(image.c_str(), &was));
        const ino_t inode = was.st_ino;
        c.change();
        struct stat info{};
        ASSERT_EQ(0, ::stat(image.c_str(), &info));
        ASSERT_EQ(inode, info.st_ino) << "the case must keep the image's inode";
        const std::vector<uint8_t> placed = ReadWholeFile(image);
        const std::string expected = ReadersSee(image, dir.path());
        const CommandResult opened = Vrel(image, "-x " + Q(dir / "out"));
        EXPECT_EQ(1, opened.exit_code) << opened.output;
        EXPECT_TRUE(Has(opened.output, "does not fit the image any more")) << opened.output;
        EXPECT_TRUE(Has(opened.output, SaveRecordOf(image).filename().string())) << opened.output;
        EXPECT_TRUE(ReadWholeFile(image) == placed) << "the record was applied to another image";
        EXPECT_TRUE(fs::exists(SaveRecordOf(image)));
        EXPECT_EQ(expected, ReadersSee(image, dir.path()));
        EXPECT_TRUE(Has(expected, "xorriso 0\n")) << expected;
        // A save meets it and names it.
        const CommandResult save = Vrel(image, "-a second.bin");
        EXPECT_EQ(0, save.exit_code) << save.output;
        EXPECT_TRUE(Has(save.output, SaveRecordOf(image).filename().string())) << save.output;
        EXPECT_TRUE(ReadWholeFile(image) == placed);
        fs::remove_all(dir / "out");
    }
}

// A raw Mode 1 track saved and stopped after its seal, then renamed with its
// record to a name that another reader takes: the record is applied only
// through the layout it was written through.  The open through the other
// reader is refused and writes nothing; the generic reader (the windows'
// second try) finishes it, and every raw sector stays sound.
TEST(SaveRecordContract, ARecordIsAppliedOnlyThroughItsLayout)
{
    TempDir dir;
    const fs::path source = MakeSource(dir);
    const fs::path raw = dir / "raw-source.img";
    const std::vector<uint8_t> track = orvel::test::Ecma130Track(ReadWholeFile(source), 1);
    WriteWholeFile(raw, track.data(), track.size());
    const fs::path image = dir / "img.img";
    ASSERT_TRUE(StopAtTheSeal(raw, image, "-a added.bin"));
    const fs::path renamed = dir / "img.iso";
    fs::rename(image, renamed);
    fs::rename(SaveRecordOf(image), SaveRecordOf(renamed));
    const std::vector<uint8_t> torn = ReadWholeFile(renamed);

    const CommandResult opened = Vrel(renamed, "-x " + Q(dir / "out"));
    EXPECT_EQ(0, opened.exit_code) << opened.output;
    EXPECT_TRUE(Has(opened.output, "is not applied")) << opened.output;
    EXPECT_TRUE(ReadWholeFile(renamed) == torn) << "a record was applied through another layout";
    std::string first;
    EXPECT_EQ(0u, orvel::test::Ecma130UnsoundSectors(ReadWholeFile(renamed), &first)) << first;

    const auto [status, told] = OpenWithNotices(renamed, true);
    EXPECT_EQ(0, status) << told;
    EXPECT_FALSE(fs::exists(SaveRecordOf(renamed)));
    const std::vector<uint8_t> finished = ReadWholeFile(renamed);
    EXPECT_EQ(0u, orvel::test::Ecma130UnsoundSectors(finished, &first)) << first;
    // The user data of the finished track, as a plain image the readers take.
    std::vector<uint8_t> user;
    for (size_t at = 0; at + 2352 <= finished.size(); at += 2352)
        user.insert(user.end(), finished.begin() + static_cast<long>(at + 16),
                    finished.begin() + static_cast<long>(at + 16 + 2048));
    WriteWholeFile(dir / "user.iso", user.data(), user.size());
    const std::string seen = ReadersSee(dir / "user.iso", dir.path());
    EXPECT_TRUE(Has(seen, "added.bin 307200")) << seen;
}

// Records the open does not apply are reported, with why, and a record that
// may hold a half-applied save of this image fails the open: one byte of
// its trailer and of its stamp flipped, owned by another user, a link.
// Nothing is written or cut.
TEST(SaveRecordContract, ARecordThatIsNotAppliedIsReported)
{
    TempDir dir;
    const fs::path source = MakeSource(dir);
    const fs::path image = dir / "img.iso";
    ASSERT_TRUE(StopAtTheSeal(source, image, "-a added.bin"));
    const std::vector<uint8_t> sealed = ReadWholeFile(SaveRecordOf(image));
    const std::vector<uint8_t> torn = ReadWholeFile(image);
    struct Case {
        const char* what;
        std::function<void(const fs::path& record)> make;
        const char* told;
    };
    const std::vector<Case> cases = {
        {"a flipped byte of the trailer's mark and of its stamp's",
         [&](const fs::path& record) {
             std::vector<uint8_t> bytes = sealed;
             bytes[bytes.size() - 64 + 3] ^= 0x20;
             bytes[2048 + 3] ^= 0x20;
             WriteWholeFile(record, bytes.data(), bytes.size());
         },
         "is damaged"},

        {"owned by another user",
         [&](const fs::path& record) {
             WriteWholeFile(record, sealed.data(), sealed.size());
             ASSERT_EQ(0, ::chown(record.c_str(), 4242, 4242));
         },
         "belongs to another user"},
        {"a symbolic link",
         [&](const fs::path& record) {
             WriteWholeFile(dir / "elsewhere", sealed.data(), sealed.size());
             fs::create_symlink(dir / "elsewhere", record);
         },
         "symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteWholeFile(image, torn.data(), torn.size());
        fs::remove(SaveRecordOf(image));
        fs::remove_all(dir / "out");
        c.make(SaveRecordOf(image));
        const CommandResult opened = Vrel(image, "-x " + Q(dir / "out"));
        EXPECT_EQ(0, opened.exit_code) << opened.output;
        EXPECT_TRUE(Has(opened.output, c.told)) << opened.output;
        EXPECT_TRUE(Has(opened.output, SaveRecordOf(image).filename().string())) << opened.output;
        EXPECT_TRUE(ReadWholeFile(image) == torn) << "the image was written or cut";
        EXPECT_FALSE(fs::exists(dir / "out")) << "a half-applied save was read in silence";
    }
}

// A FIFO, or a folder, named like the record: no open waits on it, and it
// is reported and left alone.
TEST(SaveRecordContract, OnlyARegularFileIsOpenedAsARecord)
{
    TempDir dir;
    const fs::path source = MakeSource(dir);
    const fs::path image = dir / "img.iso";
    fs::copy_file(source, image);
    ASSERT_EQ(0, ::mkfifo(SaveRecordOf(image).c_str(), 0600));
    const CommandResult opened = Vrel(image, "-x " + Q(dir / "out"));
    EXPECT_EQ(1, opened.exit_code) << opened.output;
    EXPECT_TRUE(Has(opened.output, "is not a save record")) << opened.output;
    EXPECT_TRUE(fs::exists(dir / "out" / "dir1" / "file_3.txt"));
    EXPECT_TRUE(fs::is_fifo(SaveRecordOf(image)));
}

namespace {

// The save of a copy of source at image, through the name through, stopped
// at the first write that leaves a sealed record in image's folder.
void StopThroughAtTheSeal(const fs::path& source, const fs::path& image, const fs::path& through,
                          const std::string& commands)
{
    for (long k = 1; k < 5000; ++k) {
        fs::copy_file(source, image, fs::copy_options::overwrite_existing);
        for (const fs::path& record : RecordsIn(image.parent_path())) fs::remove(record);
        ASSERT_EQ(kStoppedCode, RunVrelStopped(through, commands, k).exit_code);
        if (SealedRecordIn(image.parent_path()))
            return;
    }
    FAIL() << "no stop left a sealed record";
}

}  // namespace

// A save through a symbolic link or a hard link of another name keeps its
// record where an open of the file by any of its names finds it; a name at
// the file system's limit is saved in place like any other.
TEST(SaveRecordContract, TheRecordIsFoundWhateverNameLedToTheImage)
{
    TempDir dir;
    const fs::path source = MakeSource(dir);
    const fs::path folder = dir / "images";
    fs::create_directories(folder);
    fs::create_directories(dir / "links");
    const fs::path image = folder / "img.iso";
    const std::string add = "-a " + Q(dir / "added.bin");
    const std::string after = [&] {
        const fs::path probe = dir / "probe.iso";
        fs::copy_file(source, probe);
        EXPECT_EQ(1, Vrel(probe, add).exit_code);
        return ReadersSee(probe, dir.path());
    }();
    const fs::path symlink = dir / "links" / "through-symlink.iso";
    const fs::path hardlink = folder / "hard.iso";
    fs::copy_file(source, image);
    fs::create_symlink(image, symlink);
    for (const fs::path& through : {symlink, hardlink}) {
        SCOPED_TRACE(through.filename().string());
        if (through == hardlink) {
            fs::remove(symlink);
            fs::create_hard_link(image, hardlink);
        }
        StopThroughAtTheSeal(source, image, through, add);
        EXPECT_TRUE(RecordsIn(dir / "links").empty());
        const CommandResult opened = Vrel(image, "-x " + Q(dir / "out"));
        EXPECT_EQ(1, opened.exit_code) << opened.output;
        EXPECT_EQ(after, ReadersSee(image, dir.path()));
        EXPECT_TRUE(RecordsIn(folder).empty());
        fs::remove_all(dir / "out");
    }

    // 250 bytes: ".NAME.orvel-save" would pass the limit of 255.
    const fs::path longFolder = dir / "long";
    fs::create_directories(longFolder);
    const fs::path longName = longFolder / (std::string(246, 'n') + ".iso");
    fs::copy_file(source, longName);
    const CommandResult saved = Vrel(longName, add);
    EXPECT_EQ(1, saved.exit_code) << saved.output;
    EXPECT_EQ(after, ReadersSee(longName, dir.path()));
    StopThroughAtTheSeal(source, longName, longName, add);
    for (const fs::path& record : RecordsIn(longFolder)) EXPECT_LE(record.filename().string().size(), 255u);
    const auto [status, told] = OpenWithNotices(longName);
    EXPECT_EQ(0, status) << told;
    EXPECT_EQ(after, ReadersSee(longName, dir.path()));
    EXPECT_TRUE(RecordsIn(longFolder).empty());
}

// A failed flush of the seal: the record is made void before the image is
// cut back, also when it cannot be removed; when it cannot even be voided
// the image keeps what the save wrote, and the next open finishes it.
TEST(SaveRecordContract, AFailedSealNeverLeavesASealedRecordBesideACutImage)
{
    TempDir dir;
    const fs::path source = MakeSource(dir);
    const fs::path image = dir / "img.iso";
    const std::string before = ReadersSee(source, dir.path());
    const std::string after = [&] {
        const fs::path probe = dir / "probe.iso";
        fs::copy_file(source, probe);
        EXPECT_EQ(1, Vrel(probe, "-a added.bin").exit_code);
        return ReadersSee(probe, dir.path());
    }();
    // The save's flushes: the image's data past its old end, then the
    // record's seal.  Its resizes: the image grown to its final length (the
    // source's padding behind the volume), the record cut to its sealed
    // length, then the record emptied when it cannot be removed.
    const std::string failSeal = "fdatasync:error=EIO:when=2";
    struct Case {
        const char* what;
        std::string inject;
        bool readsAfter;
    };
    const std::vector<Case> cases = {
        {"the record removed", failSeal, false},
        {"the record cannot be removed: emptied", failSeal + " -e inject=unlink,unlinkat:error=EIO", false},
        {"the record can be neither removed nor emptied",
         failSeal + " -e inject=unlink,unlinkat:error=EIO -e inject=ftruncate:error=EIO:when=3+", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::copy_file(source, image, fs::copy_options::overwrite_existing);
        fs::remove(SaveRecordOf(image));
        const CommandResult failed = Vrel(image, "-a added.bin", kUnderStrace + "-e inject=" + c.inject + " ");
        EXPECT_EQ(0, failed.exit_code) << failed.output;
        const auto [status, told] = OpenWithNotices(image);
        EXPECT_EQ(0, status) << told;
        EXPECT_FALSE(fs::exists(SaveRecordOf(image)));
        EXPECT_EQ(c.readsAfter ? after : before, ReadersSee(image, dir.path()));
    }
}

// An unsealed record beside an image of exactly its old length, on a file
// system that takes no removal (read-only mount, injected): the image is
// whole, it opens with a warning.
TEST(SaveRecordContract, AWholeImageOpensWhenItsRecordCannotBeRemoved)
{
    TempDir dir;
    const fs::path source = MakeSource(dir);
    const fs::path image = dir / "img.iso";
    fs::copy_file(source, image);
    ASSERT_EQ(kStoppedCode, RunVrelStopped(image, "-a added.bin", 1).exit_code);
    ASSERT_TRUE(fs::exists(SaveRecordOf(image)));
    ::truncate(image.c_str(), static_cast<off_t>(fs::file_size(source)));
    const CommandResult opened =
        Vrel(image, "-x " + Q(dir / "out"), kUnderStrace + "-e inject=unlink,unlinkat:error=EROFS ");
    EXPECT_EQ(1, opened.exit_code) << opened.output;
    EXPECT_TRUE(Has(opened.output, "could not be removed")) << opened.output;
    EXPECT_TRUE(fs::exists(dir / "out" / "dir2" / "file_5.txt"));
    EXPECT_TRUE(ReadWholeFile(image) == ReadWholeFile(source));
}

// A record far larger than any save of the image could write (a sparse file
// of 16 GiB, 8 KiB on disk) is judged from its header and bounds alone: it
// is damaged beside the image it names and beside one it does not, and
// read through beside neither.
TEST(SaveRecordContract, ARecordIsBoundedBeforeItIsRead)
{
    TempDir dir;
    const fs::path source = MakeSource(dir);
    const fs::path image = dir / "img.iso";
    ASSERT_TRUE(StopAtTheSeal(source, image, "-a added.bin"));
    const std::vector<uint8_t> sealed = ReadWholeFile(SaveRecordOf(image));
    const std::vector<uint8_t> torn = ReadWholeFile(image);
    const fs::path other = dir / "other.iso";
    fs::copy_file(source, other);
    for (const fs::path& beside : {other, image}) {
        SCOPED_TRACE(beside.filename().string());
        const fs::path record = SaveRecordOf(beside);
        fs::remove(record);
        const uint64_t size = uint64_t{16} << 30;
        {
            const int fd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(4096, ::pwrite(fd, sealed.data(), 4096, 0));
            ASSERT_EQ(64, ::pwrite(fd, sealed.data() + sealed.size() - 64, 64, static_cast<off_t>(size - 64)));
            ::close(fd);
        }
        const std::vector<uint8_t> was = ReadWholeFile(beside);
        // Beside another image it may be that image's record, moved with
        // it from another disk: it cannot be checked there either.
        const auto [status, told] = OpenWithNotices(beside);
        EXPECT_EQ(kImageUnfinishedSave, status) << told;
        EXPECT_TRUE(Has(told, "is damaged")) << told;
        EXPECT_TRUE(ReadWholeFile(beside) == was);
        EXPECT_EQ(size, fs::file_size(record));
    }
}
