// A save in place cut short at any of its writes leaves an image that reads
// as before the save or as after it once our program has opened it again;
// a save whose record was sealed always reads as after it.  vrel is stopped
// right after its k-th write to a file (as if killed there), the image is
// opened once by our program, and xorriso and isoinfo judge what is left.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/status_codes.h"
#include "imagetree/iso_control.h"
#include "tests/support/apple_volume.h"
#include "tests/support/installer_checks.h"
#include "tests/support/installer_images.h"
#include "tests/support/interrupted_save.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

using orvel::test::kStoppedCode;
using orvel::test::ReadersSee;
using orvel::test::SaveRecordOf;
using orvel::test::SealedRecordBeside;
using orvel::test::StopAtTheSeal;

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

// vrel run on the image with the commands, stopped after its k-th write
// (0: not stopped); its exit code.
int RunVrel(const fs::path& image, const std::string& commands, long k)
{
    return orvel::test::RunVrelStopped(image, commands, k).exit_code;
}

uint64_t Le(const std::vector<uint8_t>& bytes, size_t at, int size)
{
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[at + static_cast<size_t>(i)];
    return value;
}

void PutLe(std::vector<uint8_t>& bytes, size_t at, uint64_t value, int size)
{
    for (int i = 0; i < size; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

struct Piece {
    uint64_t offset;
    uint64_t length;
};

// An index entry: stream offset, length, place in the data area, the
// checksums of the bytes before and after the save.
constexpr size_t kEntry = 28;

// The index of a sealed record of byte pieces, where its entries lie.
size_t IndexStart(const std::vector<uint8_t>& record) { return 4096 + Le(record, record.size() - 64 + 8, 8); }

std::vector<Piece> PiecesOf(const std::vector<uint8_t>& record)
{
    std::vector<Piece> pieces;
    const uint64_t count = Le(record, record.size() - 64 + 16, 8);
    for (uint64_t i = 0; i < count; ++i) {
        const size_t at = IndexStart(record) + static_cast<size_t>(i) * kEntry;
        pieces.push_back({Le(record, at, 8), Le(record, at + 8, 4)});
    }
    return pieces;
}

// The trailer's checksum taken again after the record was changed on
// purpose: over the header's first half, the index, the samples, the parts'
// checksums and the trailer before its own place; the stamp made a copy of
// the trailer again.
void Reseal(std::vector<uint8_t>& record)
{
    const size_t trailer = record.size() - 64;
    const size_t index = IndexStart(record);
    uLong crc = ::crc32(0, record.data(), 2048);
    crc = ::crc32(crc, record.data() + index, static_cast<uInt>(trailer + 44 - index));
    PutLe(record, trailer + 44, crc, 4);
    std::memcpy(record.data() + 2048, record.data() + trailer, 64);
}

// The same for a record of the older form: over everything before it.
void ResealOlder(std::vector<uint8_t>& record)
{
    const size_t trailer = record.size() - 64;
    PutLe(record, trailer + 32, ::crc32(0, record.data(), static_cast<uInt>(trailer + 32)), 4);
}

// Our program opens the image once, finishing what the stop left.
void OpenOnce(const fs::path& image)
{
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage(image.c_str(), false, nullptr, nullptr)) << image;
    doc.CloseImage();
}

// An open that must refuse the image: a save record beside it holds a save
// that cannot be finished.  What it tells the user.
std::string OpenRefused(const fs::path& image)
{
    OrvelISOControl doc;
    EXPECT_EQ(kImageUnfinishedSave, doc.OpenImage(image.c_str(), false, nullptr, nullptr)) << image;
    std::string told;
    for (const std::string& notice : doc.Notices) told += notice + "\n";
    return told;
}

struct CrashSweep {
    fs::path source;        // the image before the save
    std::string commands;   // the save
    long from = 1;          // the first write to stop after
    int range = 0;          // the range of stops this run takes,
    int ranges = 1;         // of so many,
    long width = 0;         // each of so many stops (StopRangeOf)
    long fewest = 0;        // the writes the whole save makes at least
};

// Checked on the image at every stop once it is opened again (the bytes
// of what lies behind the volume).
using StopCheck = std::function<void(const fs::path& image, long k)>;

// Stops the save after every write from sweep.from on until it runs
// through, or after those of sweep's range; each stop must read as before
// or as after once opened, and from the first stop that reads as after (at
// the latest once the record is sealed) every later one too.  The number
// of writes of the whole save, or, for a range that ends before the save
// does, the last write it stopped after.
long Sweep(const TempDir& dir, const CrashSweep& sweep, const StopCheck& check = {})
{
    const fs::path image = dir / "img.iso";
    const std::string before = ReadersSee(sweep.source, dir.path());
    fs::copy_file(sweep.source, image, fs::copy_options::overwrite_existing);
    EXPECT_NE(kStoppedCode, RunVrel(image, sweep.commands, 0));
    const std::string after = ReadersSee(image, dir.path());
    EXPECT_NE(before, after) << "the save changed nothing readers see";
    EXPECT_FALSE(fs::exists(SaveRecordOf(image)));

    orvel::test::StopRange range{sweep.from, 0, LONG_MAX, true};
    if (sweep.ranges > 1) {
        range = orvel::test::StopRangeOf(sweep.from, sweep.width, sweep.range, sweep.ranges);
        // A range starts with the last stop of the one before it, so that
        // "never as before once as after" is judged where two ranges meet
        // as well.
        range.first = std::max(sweep.from, range.first - 1);
    }
    bool reachedAfter = false;
    for (long k = range.first;; ++k) {
        // A fresh file for each stop, as the count of the save's writes
        // takes it: what the run before left on the file (its mark) is not
        // this stop's.
        fs::remove(image);
        fs::copy_file(sweep.source, image);
        const int code = RunVrel(image, sweep.commands, k);
        const bool sealed = fs::exists(SaveRecordOf(image)) && SealedRecordBeside(image);
        OpenOnce(image);
        EXPECT_FALSE(fs::exists(SaveRecordOf(image))) << "stop after write " << k << ": the record stayed";
        if (check)
            check(image, k);
        const std::string seen = ReadersSee(image, dir.path());
        if (seen == after)
            reachedAfter = true;
        else if (seen == before)
            EXPECT_FALSE(reachedAfter || sealed) << "stop after write " << k << " went back to before the save";
        else
            ADD_FAILURE() << "stop after write " << k << " left an image that is neither:\n" << seen;
        if (code != kStoppedCode) {
            EXPECT_EQ(after, seen);
            // The run that goes through is met by the range that holds the
            // save's end, after a stop of its own (or at the sweep's first).
            if (k > range.first || k == sweep.from) {
                EXPECT_GT(k - 1, sweep.fewest) << "the save made too few writes to stop inside it";
                EXPECT_LE(k, range.held) << "the save now makes " << k - 1 << " writes, more than the ranges of this sweep hold ("
                                         << range.held - 1 << "): give it more ranges or wider ones";
            }
            return k - 1;
        }
        if (!range.toTheEnd && k >= range.last)
            return k;
        if (k > 100000) {
            ADD_FAILURE() << "the save never ran through";
            return k;
        }
    }
}

void MakeTree(const fs::path& root, int folders, int files, size_t bytes)
{
    for (int f = 0; f < folders; ++f) {
        const fs::path folder = root / ("dir" + std::to_string(f));
        fs::create_directories(folder);
        for (int i = 0; i < files; ++i)
            WriteWholeFile(folder / ("file_with_a_long_name_" + std::to_string(i) + ".txt"),
                           orvel::test::PatternBytes(bytes + static_cast<size_t>(i * 37), static_cast<unsigned>(f * 100 + i)));
    }
}

// A Rock Ridge and Joliet image of dir/tree, made by genisoimage.
fs::path GenisoimageOf(const fs::path& dir)
{
    const fs::path source = dir / "source.iso";
    orvel::test::MustRunCommand("genisoimage -quiet -R -J -o " + Q(source) + " " + Q(dir / "tree"));
    return source;
}

// A sweep over every stop of a long save is cut into Ranges ranges of
// stops (StopRangeOf), each a test of its own named after its range, so
// that ctest runs them side by side and none takes long.  Each test gives
// its ranges' width: about 20 stops of a small image take a range, fewer
// where each stop is judged by more readers or reads larger files.
template <int Ranges>
class SweptInRanges : public testing::TestWithParam<int> {
public:
    static constexpr int kRanges = Ranges;

    static std::string Name(const testing::TestParamInfo<int>& info)
    {
        return "Range" + std::to_string(info.param + 1) + "of" + std::to_string(Ranges);
    }

protected:
    CrashSweep InRange(CrashSweep sweep, long width, long fewest) const
    {
        sweep.range = GetParam();
        sweep.ranges = Ranges;
        sweep.width = width;
        sweep.fewest = fewest;
        return sweep;
    }
    // What a test checks once, before its sweep, is checked with its first
    // range.
    bool FirstRange() const { return GetParam() == 0; }
};

class InPlaceCrashShortSweep : public SweptInRanges<2> {};
class InPlaceCrashSweep : public SweptInRanges<5> {};
class InPlaceCrashLongSweep : public SweptInRanges<14> {};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Stops, InPlaceCrashShortSweep, testing::Range(0, InPlaceCrashShortSweep::kRanges),
                         InPlaceCrashShortSweep::Name);
INSTANTIATE_TEST_SUITE_P(Stops, InPlaceCrashSweep, testing::Range(0, InPlaceCrashSweep::kRanges),
                         InPlaceCrashSweep::Name);
INSTANTIATE_TEST_SUITE_P(Stops, InPlaceCrashLongSweep, testing::Range(0, InPlaceCrashLongSweep::kRanges),
                         InPlaceCrashLongSweep::Name);

// A small save stopped after each of its writes: adding a file, deleting a
// folder and making one, with Joliet kept and UDF switched on.
TEST_P(InPlaceCrashSweep, ASmallSaveStoppedAfterAnyWriteReadsAsBeforeOrAfter)
{
    TempDir dir;
    MakeTree(dir / "tree", 3, 6, 3000);
    WriteWholeFile(dir / "added.bin", orvel::test::PatternBytes(70 * 1024, 99));
    const fs::path source = GenisoimageOf(dir.path());
    Sweep(dir, InRange({source, "-a added.bin -d dir1 -c newdir -au", 1}, 20, 5));
}

// What hls lists of an image's HFS volume, with each file's type.
std::string HfsListing(const fs::path& image, const fs::path& home)
{
    const std::string env = orvel::test::HfsutilsEnvironment(home);
    return RunCommand(env + "hmount " + Q(image) + " >/dev/null && " + env + "hls -lR | sed 's/ [A-Z][a-z][a-z] [ 0-9][0-9] [0-9:]* / /'; " +
                      env + "humount")
        .output;
}

// A hybrid of ISO 9660 and HFS whose volumes hide a file from each other,
// saved in place and stopped after each write: ISO 9660 and the Apple
// volume each read as before or as after, and neither ever lists the file
// hidden from it.
TEST_P(InPlaceCrashLongSweep, AHybridSaveStoppedAfterAnyWriteKeepsEachVolumeAsBeforeOrAfter)
{
    TempDir dir;
    MakeTree(dir / "tree", 1, 2, 3000);
    WriteWholeFile(dir / "tree" / "onlyhfs.txt", orvel::test::PatternBytes(700, 12));
    WriteWholeFile(dir / "tree" / "onlyiso.txt", orvel::test::PatternBytes(800, 13));
    WriteWholeFile(dir / "added.bin", orvel::test::PatternBytes(70 * 1024, 99));
    const fs::path source = dir / "source.iso";
    orvel::test::MustRunCommand("genisoimage -quiet -R -hfs -hide onlyhfs.txt -hide-hfs onlyiso.txt -o " + Q(source) +
                                " " + Q(dir / "tree"));
    const std::string commands = "-a added.bin -c newdir";
    const std::string appleBefore = HfsListing(source, dir.path());
    const fs::path done = dir / "done.iso";
    fs::copy_file(source, done);
    ASSERT_EQ(1, RunVrel(done, commands, 0));
    const std::string appleAfter = HfsListing(done, dir.path());
    ASSERT_NE(appleBefore, appleAfter);
    ASSERT_NE(std::string::npos, appleAfter.find("onlyhfs.txt")) << appleAfter;
    ASSERT_EQ(std::string::npos, appleAfter.find("onlyiso.txt")) << appleAfter;
    Sweep(dir, InRange({source, commands, 1}, 20, 5), [&](const fs::path& image, long k) {
        const std::string apple = HfsListing(image, dir.path());
        EXPECT_TRUE(apple == appleBefore || apple == appleAfter) << "stop after write " << k << ":\n" << apple;
        const std::string iso = RunCommand("isoinfo -f -i " + Q(image)).output;
        EXPECT_EQ(std::string::npos, iso.find("ONLYHFS")) << "stop after write " << k << ":\n" << iso;
    });
}

// A save of an installer-style image whose EFI partition, appended behind
// the volume, its El Torito entry boots from: stopped after each write,
// the image reads as before or after, and the partition and everything
// behind the volume stay byte for byte as they were at every stop.
TEST_P(InPlaceCrashShortSweep, ASaveBesideAnAppendedPartitionNeverTouchesIt)
{
    TempDir dir;
    MakeTree(dir / "tree", 2, 4, 3000);
    orvel::test::MustRunCommand("mkfs.fat -C " + Q(dir / "efi.img") + " 2048 >/dev/null && printf efi > " +
                                Q(dir / "boot.efi") + " && mcopy -i " + Q(dir / "efi.img") + " " +
                                Q(dir / "boot.efi") + " ::/BOOTX64.EFI");
    const fs::path source = dir / "source.iso";
    orvel::test::MustRunCommand("xorriso -as mkisofs -quiet -R -J -o " + Q(source) +
                                " -append_partition 2 0xef " + Q(dir / "efi.img") +
                                " -e --interval:appended_partition_2:all:: -no-emul-boot " + Q(dir / "tree") + " 2>&1");
    const std::vector<uint8_t> original = ReadWholeFile(source);
    const size_t volumeEnd = size_t{original[16 * 2048 + 80]} | size_t{original[16 * 2048 + 81]} << 8 |
                             size_t{original[16 * 2048 + 82]} << 16;
    const std::vector<uint8_t> behind(original.begin() + static_cast<long>(volumeEnd * 2048), original.end());
    ASSERT_GT(behind.size(), 2048u * 1024);
    const auto check = [&](const fs::path& image, long k) {
        const std::vector<uint8_t> now = ReadWholeFile(image);
        ASSERT_EQ(now.size(), original.size()) << "stop after write " << k;
        EXPECT_TRUE(std::equal(behind.begin(), behind.end(), now.begin() + static_cast<long>(volumeEnd * 2048)))
            << "stop after write " << k << " changed what lies behind the volume";
        EXPECT_TRUE(std::equal(original.begin(), original.begin() + 512, now.begin()))
            << "stop after write " << k << " changed the MBR";
    };
    Sweep(dir, InRange({source, "-f dir1 -d 'file_with_a_long_name_1.txt' -l NEWLABEL", 1}, 24, 3), check);
}

// The second of two small saves in a row, stopped after each of its writes.
// The first leaves the folder it writes anew near the image's end; the
// second writes the folders above it and leaves it where it lies, so the
// length the second one's record gives the file must reach past it.
TEST(InPlaceCrash, ASecondSaveStoppedAfterAnyWriteReadsAsBeforeOrAfter)
{
    TempDir dir;
    fs::create_directories(dir / "tree" / "deep" / "er");
    for (int i = 0; i < 40; ++i)
        WriteWholeFile(dir / "tree" / "deep" / "er" / ("f_" + std::to_string(i)), "file " + std::to_string(i) + "\n");
    const fs::path source = dir / "source.iso";
    orvel::test::MustRunCommand("xorriso -as mkisofs -quiet -R -J -o " + Q(source) + " " + Q(dir / "tree"));
    ASSERT_NE(kStoppedCode, RunVrel(source, "-f deep/er -d 'f_2*'", 0));
    const std::string commands = "-f deep -c newdir";
    const fs::path whole = dir / "whole.iso";
    fs::copy_file(source, whole);
    ASSERT_NE(kStoppedCode, RunVrel(whole, commands, 0));
    const std::string after = ReadersSee(whole, dir.path());
    EXPECT_EQ(0u, after.find("xorriso 0\n")) << after;
    EXPECT_NE(std::string::npos, after.find("\ndeep/er/f_39 ")) << after;
    EXPECT_NE(std::string::npos, after.find("\ndeep/newdir\n")) << after;
    EXPECT_GT(Sweep(dir, {source, commands, 1}), 3);
}

// The line of a directory in isoinfo's path table listing.
std::string PathTableLine(const std::string& listing, const std::string& name)
{
    const size_t at = listing.find(" " + name + "\n");
    if (at == std::string::npos)
        return {};
    const size_t start = listing.rfind('\n', at) + 1;
    return listing.substr(start, at - start);
}

// A save that leaves folders where they lie, patching only the ".."
// records of those below the folders it writes, stopped after each of its
// writes.
TEST_P(InPlaceCrashShortSweep, ASaveThatKeepsFoldersStoppedAfterAnyWriteReadsAsBeforeOrAfter)
{
    TempDir dir;
    MakeTree(dir / "tree", 4, 8, 2000);
    fs::create_directories(dir / "tree" / "dir1" / "inner");
    WriteWholeFile(dir / "tree" / "dir1" / "inner" / "deep.bin", orvel::test::PatternBytes(5000, 7));
    WriteWholeFile(dir / "added.bin", orvel::test::PatternBytes(30 * 1024, 98));
    const fs::path source = dir / "source.iso";
    orvel::test::MustRunCommand("xorriso -as mkisofs -quiet -R -J -o " + Q(source) + " " + Q(dir / "tree"));
    const std::string commands = "-f dir1 -a added.bin";
    // The root and dir1 are written again; the other folders stay where
    // they lay.
    const fs::path probe = dir / "probe.iso";
    fs::copy_file(source, probe);
    ASSERT_NE(kStoppedCode, RunVrel(probe, commands, 0));
    for (const bool joliet : {false, true}) {
        const std::string options = joliet ? "-J -p -i " : "-p -i ";
        const std::string before = RunCommand("isoinfo " + options + Q(source)).output;
        const std::string after = RunCommand("isoinfo " + options + Q(probe)).output;
        for (const std::string name : {"dir0", "dir2", "dir3", "inner"}) {
            std::string id = name;
            if (!joliet)
                for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            EXPECT_NE("", PathTableLine(before, id)) << before;
            EXPECT_EQ(PathTableLine(before, id), PathTableLine(after, id)) << after;
        }
        EXPECT_NE(PathTableLine(before, joliet ? "dir1" : "DIR1"), PathTableLine(after, joliet ? "dir1" : "DIR1"));
    }
    // The ".." records patched go into the record as the bytes that change.
    if (FirstRange()) {
        const fs::path sealed = dir / "sealed.iso";
        ASSERT_TRUE(StopAtTheSeal(source, sealed, commands));
        const std::vector<Piece> pieces = PiecesOf(ReadWholeFile(SaveRecordOf(sealed)));
        EXPECT_TRUE(std::any_of(pieces.begin(), pieces.end(), [](const Piece& piece) { return piece.length < 100; }));
    }
    Sweep(dir, InRange({source, commands, 1}, 18, 3));
}

// New data laid where a file deleted in the same run lay: the old image
// still lists that file until the save is committed, so its sectors must
// not change before then, though the document has given them up.
TEST(InPlaceCrash, DataPutWhereADeletedFileLayWaitsForTheCommit)
{
    TempDir dir;
    MakeTree(dir / "tree", 2, 4, 2500);
    WriteWholeFile(dir / "tree" / "gone.bin", orvel::test::PatternBytes(96 * 1024, 41));
    WriteWholeFile(dir / "tree" / "after.bin", orvel::test::PatternBytes(4000, 42));
    WriteWholeFile(dir / "other.bin", orvel::test::PatternBytes(90 * 1024, 43));
    const fs::path source = GenisoimageOf(dir.path());
    Sweep(dir, {source, "-d gone.bin -a other.bin", 1});
}

// A save whose held sectors do not fit in memory: a large file deleted and
// another written where it lay, stopped after each write of its commit.
TEST_P(InPlaceCrashShortSweep, ALargeSaveStoppedInItsCommitReadsAsBeforeOrAfter)
{
    TempDir dir;
    MakeTree(dir / "tree", 2, 20, 5000);
    WriteWholeFile(dir / "tree" / "large.bin", orvel::test::PatternBytes(10 * 1024 * 1024, 5));
    WriteWholeFile(dir / "other.bin", orvel::test::PatternBytes(9 * 1024 * 1024 + 333, 6));
    const fs::path source = GenisoimageOf(dir.path());
    const std::string commands = "-d large.bin -a other.bin";
    // The commit is the last part of the save: from the record's seal on,
    // its last 16 writes and the run that goes through, in two ranges.
    // The save made 178 writes when this was written (its record notes
    // how far it grows the file before each write past its end).
    const long writes = orvel::test::WritesOfSave(source, dir / "count.iso", commands, 178);
    Sweep(dir, InRange({source, commands, std::max(1L, writes - 16)}, 10, 0));
}

// A record is acted on only for the very file it was made for, intact; a
// link at the record's place is never followed.
TEST(InPlaceCrash, ARecordThatDoesNotMatchIsNotApplied)
{
    TempDir dir;
    MakeTree(dir / "tree", 2, 4, 3000);
    WriteWholeFile(dir / "added.bin", orvel::test::PatternBytes(20 * 1024, 3));
    const fs::path source = GenisoimageOf(dir.path());
    const fs::path image = dir / "img.iso";
    ASSERT_TRUE(StopAtTheSeal(source, image, "-a added.bin")) << "no stop left a sealed record";
    const std::vector<uint8_t> record = ReadWholeFile(SaveRecordOf(image));

    // Another file under the same name as the image the record names.
    const fs::path other = dir / "other.iso";
    fs::copy_file(source, other);
    fs::copy_file(SaveRecordOf(image), SaveRecordOf(other));
    const std::vector<uint8_t> otherBefore = ReadWholeFile(other);
    OpenOnce(other);
    EXPECT_TRUE(ReadWholeFile(other) == otherBefore);
    EXPECT_TRUE(fs::exists(SaveRecordOf(other)));

    // A damaged record, a record that is a link: the image holds a save
    // stopped half-way that they cannot finish, so the open is refused and
    // says why.
    std::vector<uint8_t> damaged = record;
    damaged[4096 + 100] ^= 1;
    const std::vector<uint8_t> torn = ReadWholeFile(image);
    WriteWholeFile(SaveRecordOf(image), std::string(damaged.begin(), damaged.end()));
    EXPECT_NE(std::string::npos, OpenRefused(image).find("is damaged"));
    EXPECT_TRUE(ReadWholeFile(image) == torn) << "a damaged record was applied";
    fs::remove(SaveRecordOf(image));
    WriteWholeFile(dir / "record.copy", std::string(record.begin(), record.end()));
    fs::create_symlink(dir / "record.copy", SaveRecordOf(image));
    EXPECT_NE(std::string::npos, OpenRefused(image).find("symbolic link"));
    EXPECT_TRUE(ReadWholeFile(image) == torn) << "a record was followed through a link";

    // A save that meets a link at the record's place writes nothing through
    // it, nor anything else: it names what is in its way.
    const std::vector<uint8_t> victim(9000, 'v');
    WriteWholeFile(dir / "victim", std::string(victim.begin(), victim.end()));
    fs::remove(SaveRecordOf(image));
    fs::remove(SaveRecordOf(other));
    fs::copy_file(source, image, fs::copy_options::overwrite_existing);
    fs::create_symlink(dir / "victim", SaveRecordOf(image));
    const orvel::test::CommandResult saved = orvel::test::RunVrelStopped(image, "-a added.bin", 0);
    EXPECT_EQ(0, saved.exit_code) << saved.output;
    EXPECT_NE(std::string::npos, saved.output.find(SaveRecordOf(image).filename().string())) << saved.output;
    EXPECT_TRUE(ReadWholeFile(dir / "victim") == victim);
    EXPECT_TRUE(fs::is_symlink(SaveRecordOf(image)));
    EXPECT_TRUE(ReadWholeFile(image) == ReadWholeFile(source));
}

// A save stopped by an older build after its seal left a record of whole
// sectors in slots: it is still finished, the slots' order apart from the
// sectors' as that build could leave it.
TEST(InPlaceCrash, ARecordSealedInTheOlderFormIsFinished)
{
    TempDir dir;
    MakeTree(dir / "tree", 3, 5, 2500);
    WriteWholeFile(dir / "added.bin", orvel::test::PatternBytes(40 * 1024, 12));
    const fs::path source = GenisoimageOf(dir.path());
    const fs::path saved = dir / "saved.iso";
    fs::copy_file(source, saved);
    ASSERT_NE(kStoppedCode, RunVrel(saved, "-a added.bin -d dir1 -c newdir", 0));
    const std::vector<uint8_t> before = ReadWholeFile(source);
    const std::vector<uint8_t> after = ReadWholeFile(saved);
    ASSERT_EQ(0u, before.size() % 2048);

    // The image as the seal finds it: its old part as it was, what the save
    // put past it there already.
    const fs::path image = dir / "img.iso";
    std::vector<uint8_t> torn = before;
    if (after.size() > before.size())
        torn.insert(torn.end(), after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end());
    WriteWholeFile(image, torn.data(), torn.size());
    struct stat info{};
    ASSERT_EQ(0, ::stat(image.c_str(), &info));

    // Runs of the sectors that differ, their slots laid out last run first.
    struct Run {
        uint64_t sector, count;
    };
    std::vector<Run> runs;
    for (uint64_t sector = 0; (sector + 1) * 2048 <= std::min(before.size(), after.size()); ++sector) {
        if (std::memcmp(before.data() + sector * 2048, after.data() + sector * 2048, 2048) == 0)
            continue;
        if (!runs.empty() && runs.back().sector + runs.back().count == sector)
            ++runs.back().count;
        else
            runs.push_back({sector, 1});
    }
    ASSERT_GT(runs.size(), 2u);
    uint64_t slots = 0;
    for (const Run& run : runs) slots += run.count;
    std::vector<uint8_t> record(4096 + slots * 2048 + runs.size() * 24 + 64, 0);
    std::memcpy(record.data(), "ORVSAVE1", 8);
    PutLe(record, 8, static_cast<uint64_t>(info.st_dev), 8);
    PutLe(record, 16, static_cast<uint64_t>(info.st_ino), 8);
    PutLe(record, 24, before.size(), 8);
    PutLe(record, 32, 2048, 4);
    PutLe(record, 36, ::crc32(0, record.data(), 36), 4);
    uint64_t slot = slots;
    for (size_t i = 0; i < runs.size(); ++i) {
        slot -= runs[i].count;
        std::memcpy(record.data() + 4096 + slot * 2048, after.data() + runs[i].sector * 2048, runs[i].count * 2048);
        const size_t entry = 4096 + slots * 2048 + i * 24;
        PutLe(record, entry, runs[i].sector, 8);
        PutLe(record, entry + 8, slot, 8);
        PutLe(record, entry + 16, runs[i].count, 8);
    }
    const size_t trailer = record.size() - 64;
    std::memcpy(record.data() + trailer, "ORVSEAL1", 8);
    PutLe(record, trailer + 8, slots, 8);
    PutLe(record, trailer + 16, runs.size(), 8);
    PutLe(record, trailer + 24, after.size(), 8);
    ResealOlder(record);
    WriteWholeFile(SaveRecordOf(image), record.data(), record.size());

    OpenOnce(image);
    EXPECT_FALSE(fs::exists(SaveRecordOf(image)));
    EXPECT_TRUE(ReadWholeFile(image) == after);
    EXPECT_EQ(ReadersSee(saved, dir.path()), ReadersSee(image, dir.path()));
}

// A sealed record whose index of pieces does not hold together is never
// applied, though its trailer's checksum holds: the open is refused and the
// image stays as the stop left it.  The same record intact is applied.
TEST(InPlaceCrash, ARecordWithABadIndexOfPiecesIsRefused)
{
    TempDir dir;
    MakeTree(dir / "tree", 3, 5, 3000);
    WriteWholeFile(dir / "added.bin", orvel::test::PatternBytes(20 * 1024, 13));
    const fs::path source = GenisoimageOf(dir.path());
    const fs::path image = dir / "img.iso";
    ASSERT_TRUE(StopAtTheSeal(source, image, "-a added.bin"));
    const std::vector<uint8_t> sealed = ReadWholeFile(SaveRecordOf(image));
    const std::vector<uint8_t> torn = ReadWholeFile(image);
    ASSERT_GE(PiecesOf(sealed).size(), 2u);
    const size_t first = IndexStart(sealed);
    const size_t last = first + (PiecesOf(sealed).size() - 1) * kEntry;
    const size_t trailer = sealed.size() - 64;
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
        bool applied;
    };
    const std::vector<Case> cases = {
        {"intact", [](std::vector<uint8_t>&) {}, true},
        {"a piece whose bytes pass the data area",
         [&](std::vector<uint8_t>& r) { PutLe(r, last + 12, Le(r, trailer + 8, 8), 8); }, false},
        {"pieces that overlap",
         [&](std::vector<uint8_t>& r) { PutLe(r, first + kEntry, Le(r, first, 8), 8); }, false},
        {"a piece of no bytes", [&](std::vector<uint8_t>& r) { PutLe(r, last + 8, 0, 4); }, false},
        {"a piece past the image's old end", [&](std::vector<uint8_t>& r) { PutLe(r, last, uint64_t{1} << 40, 8); },
         false},
        {"a piece whose end overflows", [&](std::vector<uint8_t>& r) { PutLe(r, last, UINT64_MAX - 1, 8); }, false},
        {"a piece whose bytes are not the ones the save put there",
         [&](std::vector<uint8_t>& r) { PutLe(r, last + 24, Le(r, last + 24, 4) ^ 1, 4); }, false},
        {"a header of the older form",
         [](std::vector<uint8_t>& r) {
             std::memcpy(r.data(), "ORVSAVE1", 8);
             PutLe(r, 36, ::crc32(0, r.data(), 36), 4);
         },
         false},
        {"more pieces than the index holds",
         [&](std::vector<uint8_t>& r) { PutLe(r, trailer + 16, Le(r, trailer + 16, 8) + 1, 8); }, false},
        {"a data area that claims more than the image ever held",
         [&](std::vector<uint8_t>& r) { PutLe(r, trailer + 8, uint64_t{1} << 40, 8); }, false},
    };
    const std::string before = ReadersSee(source, dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> record = sealed;
        c.change(record);
        if (std::memcmp(record.data(), "ORVSAVE4", 8) == 0 && Le(record, record.size() - 64 + 8, 8) < record.size())
            Reseal(record);
        WriteWholeFile(image, torn.data(), torn.size());
        WriteWholeFile(SaveRecordOf(image), record.data(), record.size());
        if (c.applied) {
            OpenOnce(image);
            EXPECT_FALSE(fs::exists(SaveRecordOf(image)));
            EXPECT_NE(std::string::npos, ReadersSee(image, dir.path()).find("added.bin"));
        } else {
            EXPECT_NE(std::string::npos, OpenRefused(image).find(SaveRecordOf(image).string()));
            EXPECT_TRUE(ReadWholeFile(image) == torn) << "a record with a bad index was applied";
            EXPECT_EQ(before, ReadersSee(image, dir.path()));
            EXPECT_TRUE(fs::exists(SaveRecordOf(image)));
        }
        fs::remove(SaveRecordOf(image));
    }
}

// An installer image laid out as Debian's, its doc folder deleted: stopped
// after each write, the image reads as before or after, keeps its length,
// and its partition tables, the backup GPT at its end included, are byte
// for byte as they were and read by sgdisk as before.
TEST_P(InPlaceCrashSweep, AnInstallerImagesTablesStayAtEveryStop)
{
    TempDir dir;
    const fs::path source = dir / "source.iso";
    orvel::test::MakeDebianIsohybrid(dir / "src", source);
    const std::vector<uint8_t> original = ReadWholeFile(source);
    const orvel::test::SgdiskReport problems = orvel::test::SgdiskVerify(source);
    // The system area, and the last 16 sectors where xorriso puts the
    // backup GPT's table and header.
    constexpr size_t kArea = 16 * 2048;
    ASSERT_GT(original.size(), 2 * kArea);
    const auto check = [&](const fs::path& image, long k) {
        const std::vector<uint8_t> now = ReadWholeFile(image);
        ASSERT_EQ(now.size(), original.size()) << "stop after write " << k;
        EXPECT_TRUE(std::equal(original.begin(), original.begin() + kArea, now.begin()))
            << "stop after write " << k << " changed the system area";
        EXPECT_TRUE(std::equal(original.end() - kArea, original.end(), now.end() - kArea))
            << "stop after write " << k << " changed the backup GPT";
        SCOPED_TRACE("stop after write " + std::to_string(k));
        orvel::test::ExpectSgdiskAgrees(problems, image, {});
    };
    Sweep(dir, InRange({source, "-d doc -l NEWLABEL", 1}, 18, 3), check);
}

// The same layout grown past the room its backup GPT takes, which the save
// then moves to the file's new end: stopped after each write, the image
// reads as before or after, and sgdisk finds both GPTs as sound as before.
TEST_P(InPlaceCrashSweep, ASaveThatMovesTheBackupGptStoppedAfterAnyWrite)
{
    TempDir dir;
    const fs::path source = dir / "source.iso";
    orvel::test::MakeDebianIsohybrid(dir / "src", source);
    const orvel::test::SgdiskReport problems = orvel::test::SgdiskVerify(source);
    WriteWholeFile(dir / "big.bin", orvel::test::PatternBytes(3'000'000, 5));
    const auto check = [&](const fs::path& image, long k) {
        SCOPED_TRACE("stop after write " + std::to_string(k));
        orvel::test::ExpectSgdiskAgrees(problems, image, {});
    };
    Sweep(dir, InRange({source, "-a big.bin", 1}, 20, 3), check);
}

// grub's BIOS-only image saved in place once, then a second save (a new
// label, a file added) stopped after each of its writes: the second writes
// its folders anew in front of those of the first, which then lie behind
// its last used sector, in the padding it keeps, and are cleared to zeros
// with the rest of the save.  At every stop the image reads as before or
// after, and its volume ends in the zeros grub-mkrescue put behind its
// last used sector.
TEST_P(InPlaceCrashSweep, ASaveThatClearsItsPaddingKeepsTheZerosAtEveryStop)
{
    TempDir dir;
    const fs::path made = dir / "made.iso", source = dir / "source.iso";
    orvel::test::MakeGrubRescueImage(dir / "src", made, false);
    ASSERT_GE(orvel::test::ZeroPaddingBehindLastUsed(made), 16u);
    fs::copy_file(made, source);
    ASSERT_EQ(1, RunVrel(source, "-l FIRST", 0));
    const auto check = [&](const fs::path& image, long k) {
        SCOPED_TRACE("stop after write " + std::to_string(k));
        orvel::test::ExpectPaddingKept(made, image);
    };
    WriteWholeFile(dir / "note.txt", "a note\n");
    // The save made 83 writes when its ranges were cut.
    Sweep(dir, InRange({source, "-l SECOND -a note.txt", 1}, 20, 3), check);
}

namespace {

// A save of grub's rescue image, and the ranges its sweep of stops is cut
// into: as many as its length asks.
struct RescueSave {
    const char* name;
    const char* commands;
    int range;
    int ranges;
    long width;
};

void PrintTo(const RescueSave& save, std::ostream* out) { *out << save.commands << ", range " << save.range + 1; }

std::vector<RescueSave> RescueSavesInRanges()
{
    std::vector<RescueSave> saves;
    // The saves made 247 and 42 writes when their ranges were last cut.
    for (const RescueSave save :
         {RescueSave{"KeptBesideTheTables", "-d doc", 0, 20, 16}, RescueSave{"SwitchedOff", "-rh+ -d doc", 0, 4, 14}})
        for (int range = 0; range < save.ranges; ++range)
            saves.push_back({save.name, save.commands, range, save.ranges, save.width});
    return saves;
}

}  // namespace

// grub's rescue image, whose HFS+ volume is written anew with its map
// beside the MBR and the GPT, or switched off (a folder deleted with it): both
// GPTs are rewritten without the old volume's entries.  Stopped after each
// write, the image reads as before or after, and sgdisk finds both GPTs as
// sound as before.
class InPlaceCrashRescueImage : public testing::TestWithParam<RescueSave> {};

TEST_P(InPlaceCrashRescueImage, BothGptsStaySoundAtEveryStop)
{
    const RescueSave save = GetParam();
    TempDir dir;
    const fs::path source = dir / "source.iso";
    orvel::test::MakeGrubRescueImage(dir / "src", source, true);
    const orvel::test::SgdiskReport problems = orvel::test::SgdiskVerify(source);
    // Stopped before or after: the entry array as grub made it, or of 96
    // once written anew beside the Apple volume's map.
    const bool shortens = std::string(save.commands).find("-rh+") == std::string::npos;
    const auto check = [&](const fs::path& image, long k) {
        SCOPED_TRACE("stop after write " + std::to_string(k));
        const orvel::test::SgdiskReport now = orvel::test::SgdiskVerify(image);
        EXPECT_EQ(problems.problems, now.problems) << now.output;
        if (!shortens || now.warnings != orvel::test::SgdiskWarnings({orvel::test::kSgdiskGrubArrayGap,
                                                                       orvel::test::kSgdiskShortenedArray})) {
            EXPECT_EQ(orvel::test::SgdiskWarnings({orvel::test::kSgdiskGrubArrayGap}), now.warnings) << now.output;
        }
    };
    Sweep(dir, {source, save.commands, 1, save.range, save.ranges, save.width, 3}, check);
}

INSTANTIATE_TEST_SUITE_P(AppleVolume, InPlaceCrashRescueImage, testing::ValuesIn(RescueSavesInRanges()),
                         [](const testing::TestParamInfo<RescueSave>& info) {
                             return std::string(info.param.name) + "_Range" + std::to_string(info.param.range + 1) +
                                    "of" + std::to_string(info.param.ranges);
                         });
