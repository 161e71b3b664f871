// A save in place cut short at any of its writes leaves an image that reads
// as before the save or as after it once our program has opened it again;
// a save whose record was sealed always reads as after it.  vrel is stopped
// right after its k-th write to a file (as if killed there), the image is
// opened once by our program, and xorriso and isoinfo judge what is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/status_codes.h"
#include "imagetree/iso_control.h"
#include "tests/support/apple_volume.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

constexpr int kStoppedCode = 119;

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

fs::path RecordOf(const fs::path& image) { return image.parent_path() / ("." + image.filename().string() + ".orvel-save"); }

// vrel run on the image with the commands, stopped after its k-th write
// (0: not stopped); its exit code.
int RunVrel(const fs::path& image, const std::string& commands, long k)
{
    const std::string stop = k > 0 ? "ORVEL_STOP_AFTER_WRITES=" + std::to_string(k) + " " : std::string();
    return RunCommand("cd " + Q(image.parent_path()) + " && " + stop + ShellQuote(ORVEL_VREL_PATH) + " " +
                      Q(image.filename()) + " " + commands + " </dev/null >/dev/null 2>&1")
        .exit_code;
}

// What the independent readers see: every file's path and bytes as xorriso
// extracts them through Rock Ridge, and isoinfo's Joliet listing.
std::string ReadersSee(const fs::path& image, const fs::path& work)
{
    const fs::path out = work / "seen";
    fs::remove_all(out);
    const auto extracted = RunCommand("xorriso -osirrox on -indev " + Q(image) + " -extract / " + Q(out) + " 2>&1");
    std::string seen = "xorriso " + std::to_string(extracted.exit_code) + "\n";
    std::vector<std::string> entries;
    if (fs::exists(out)) {
        for (const auto& entry : fs::recursive_directory_iterator(out)) {
            std::string line = fs::relative(entry.path(), out).string();
            if (entry.is_regular_file()) {
                const std::vector<uint8_t> bytes = ReadWholeFile(entry.path());
                line += " " + std::to_string(bytes.size()) + " " +
                        std::to_string(std::hash<std::string>{}(std::string(bytes.begin(), bytes.end())));
            }
            entries.push_back(line);
        }
    }
    std::sort(entries.begin(), entries.end());
    for (const std::string& line : entries) seen += line + "\n";
    const auto joliet = RunCommand("isoinfo -J -f -i " + Q(image) + " 2>&1");
    std::vector<std::string> names;
    for (size_t at = 0, end; at < joliet.output.size(); at = end + 1) {
        end = joliet.output.find('\n', at);
        if (end == std::string::npos)
            end = joliet.output.size();
        names.push_back(joliet.output.substr(at, end - at));
    }
    std::sort(names.begin(), names.end());
    seen += "isoinfo " + std::to_string(joliet.exit_code) + "\n";
    for (const std::string& name : names) seen += name + "\n";
    std::error_code ignored;
    fs::remove_all(out, ignored);
    return seen;
}

// The record beside the image ends in a sealing trailer.
bool SealedRecordBeside(const fs::path& image)
{
    const std::vector<uint8_t> record = ReadWholeFile(RecordOf(image));
    return record.size() >= 64 + 4096 && std::memcmp(record.data() + record.size() - 64, "ORVSEAL1", 8) == 0;
}

// Our program opens the image once, finishing what the stop left.
void OpenOnce(const fs::path& image)
{
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage(image.c_str(), false, nullptr, nullptr)) << image;
    doc.CloseImage();
}

struct CrashSweep {
    fs::path source;        // the image before the save
    std::string commands;   // the save
    long from = 1;          // the first write to stop after
};

// Stops the save after every write from sweep.from on until it runs
// through; each stop must read as before or as after once opened, and from
// the first stop that reads as after (at the latest once the record is
// sealed) every later one too.  The number of writes of the whole save.
long Sweep(const TempDir& dir, const CrashSweep& sweep)
{
    const fs::path image = dir / "img.iso";
    const std::string before = ReadersSee(sweep.source, dir.path());
    fs::copy_file(sweep.source, image, fs::copy_options::overwrite_existing);
    EXPECT_NE(kStoppedCode, RunVrel(image, sweep.commands, 0));
    const std::string after = ReadersSee(image, dir.path());
    EXPECT_NE(before, after) << "the save changed nothing readers see";
    EXPECT_FALSE(fs::exists(RecordOf(image)));

    bool reachedAfter = false;
    for (long k = sweep.from;; ++k) {
        fs::copy_file(sweep.source, image, fs::copy_options::overwrite_existing);
        const int code = RunVrel(image, sweep.commands, k);
        const bool sealed = fs::exists(RecordOf(image)) && SealedRecordBeside(image);
        OpenOnce(image);
        EXPECT_FALSE(fs::exists(RecordOf(image))) << "stop after write " << k << ": the record stayed";
        const std::string seen = ReadersSee(image, dir.path());
        if (seen == after)
            reachedAfter = true;
        else if (seen == before)
            EXPECT_FALSE(reachedAfter || sealed) << "stop after write " << k << " went back to before the save";
        else
            ADD_FAILURE() << "stop after write " << k << " left an image that is neither:\n" << seen;
        if (code != kStoppedCode) {
            EXPECT_EQ(after, seen);
            return k - 1;
        }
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

}  // namespace

// A small save stopped after each of its writes: adding a file, deleting a
// folder and making one, with Joliet kept and UDF switched on.
TEST(InPlaceCrash, ASmallSaveStoppedAfterAnyWriteReadsAsBeforeOrAfter)
{
    TempDir dir;
    MakeTree(dir / "tree", 3, 6, 3000);
    WriteWholeFile(dir / "added.bin", orvel::test::PatternBytes(70 * 1024, 99));
    const fs::path source = dir / "source.iso";
    orvel::test::MustRunCommand("genisoimage -quiet -R -J -o " + Q(source) + " " + Q(dir / "tree"));
    const long writes = Sweep(dir, {source, "-a added.bin -d dir1 -c newdir -au", 1});
    EXPECT_GT(writes, 5);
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
TEST(InPlaceCrash, ASaveThatKeepsFoldersStoppedAfterAnyWriteReadsAsBeforeOrAfter)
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
    EXPECT_GT(Sweep(dir, {source, commands, 1}), 3);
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
    const fs::path source = dir / "source.iso";
    orvel::test::MustRunCommand("genisoimage -quiet -R -J -o " + Q(source) + " " + Q(dir / "tree"));
    Sweep(dir, {source, "-d gone.bin -a other.bin", 1});
}

// A save whose held sectors do not fit in memory: a large file deleted and
// another written where it lay, stopped after each write of its commit.
TEST(InPlaceCrash, ALargeSaveStoppedInItsCommitReadsAsBeforeOrAfter)
{
    TempDir dir;
    MakeTree(dir / "tree", 2, 20, 5000);
    WriteWholeFile(dir / "tree" / "large.bin", orvel::test::PatternBytes(10 * 1024 * 1024, 5));
    WriteWholeFile(dir / "other.bin", orvel::test::PatternBytes(9 * 1024 * 1024 + 333, 6));
    const fs::path source = dir / "source.iso";
    orvel::test::MustRunCommand("genisoimage -quiet -R -J -o " + Q(source) + " " + Q(dir / "tree"));
    const std::string commands = "-d large.bin -a other.bin";
    // The writes of the save: the first k at which it runs through.
    const fs::path image = dir / "count.iso";
    long low = 1, high = 1;
    for (;; high *= 2) {
        fs::copy_file(source, image, fs::copy_options::overwrite_existing);
        if (RunVrel(image, commands, high) != kStoppedCode)
            break;
        low = high;
        ASSERT_LT(high, 1 << 20);
    }
    while (high - low > 1) {
        const long middle = (low + high) / 2;
        fs::copy_file(source, image, fs::copy_options::overwrite_existing);
        (RunVrel(image, commands, middle) == kStoppedCode ? low : high) = middle;
    }
    // The commit is the last part of the save: from the record's seal on.
    Sweep(dir, {source, commands, std::max(1L, low - 16)});
}

// A record is acted on only for the very file it was made for, intact; a
// link at the record's place is never followed.
TEST(InPlaceCrash, ARecordThatDoesNotMatchIsNotApplied)
{
    TempDir dir;
    MakeTree(dir / "tree", 2, 4, 3000);
    WriteWholeFile(dir / "added.bin", orvel::test::PatternBytes(20 * 1024, 3));
    const fs::path source = dir / "source.iso";
    orvel::test::MustRunCommand("genisoimage -quiet -R -J -o " + Q(source) + " " + Q(dir / "tree"));
    const fs::path image = dir / "img.iso";
    // The first stop that leaves a sealed record.
    long k = 1;
    for (;; ++k) {
        ASSERT_LT(k, 10000);
        fs::copy_file(source, image, fs::copy_options::overwrite_existing);
        ASSERT_EQ(kStoppedCode, RunVrel(image, "-a added.bin", k)) << "no stop left a sealed record";
        if (fs::exists(RecordOf(image)) && SealedRecordBeside(image))
            break;
    }
    const std::vector<uint8_t> record = ReadWholeFile(RecordOf(image));

    // Another file under the same name as the image the record names.
    const fs::path other = dir / "other.iso";
    fs::copy_file(source, other);
    fs::copy_file(RecordOf(image), RecordOf(other));
    const std::vector<uint8_t> otherBefore = ReadWholeFile(other);
    OpenOnce(other);
    EXPECT_TRUE(ReadWholeFile(other) == otherBefore);
    EXPECT_TRUE(fs::exists(RecordOf(other)));

    // A damaged record, a record that is a link.
    std::vector<uint8_t> damaged = record;
    damaged[4096 + 100] ^= 1;
    const std::vector<uint8_t> torn = ReadWholeFile(image);
    WriteWholeFile(RecordOf(image), std::string(damaged.begin(), damaged.end()));
    OpenOnce(image);
    EXPECT_TRUE(ReadWholeFile(image) == torn) << "a damaged record was applied";
    fs::remove(RecordOf(image));
    WriteWholeFile(dir / "record.copy", std::string(record.begin(), record.end()));
    fs::create_symlink(dir / "record.copy", RecordOf(image));
    OpenOnce(image);
    EXPECT_TRUE(ReadWholeFile(image) == torn) << "a record was followed through a link";

    // A save with a link at the record's place writes nothing through it.
    const std::vector<uint8_t> victim(9000, 'v');
    WriteWholeFile(dir / "victim", std::string(victim.begin(), victim.end()));
    fs::remove(RecordOf(image));
    fs::copy_file(source, image, fs::copy_options::overwrite_existing);
    fs::create_symlink(dir / "victim", RecordOf(image));
    EXPECT_NE(kStoppedCode, RunVrel(image, "-a added.bin", 0));
    EXPECT_TRUE(ReadWholeFile(dir / "victim") == victim);
    EXPECT_FALSE(fs::exists(fs::symlink_status(RecordOf(image))));
    EXPECT_NE(std::string::npos, ReadersSee(image, dir.path()).find("added.bin"));
}
