// What a record, and the mark that leads to it, may do to an image: a
// recovery writes nothing without the image's exclusive lock, a record cuts the
// image only where its pieces show the image is the one its save left, a
// mark is believed only when it names this image's own record, a file of
// many names is never saved where its record could be missed, and an image
// moved with its record is judged by its bytes.  Each case runs the built
// vrel as a user does and lets xorriso and isoinfo judge the image.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "imagefiles/image_lock.h"
#include "tests/support/apple_volume.h"
#include "tests/support/ecma130_sectors.h"
#include "tests/support/interrupted_save.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::CommandResult;
using orvel::test::MustRunCommand;
using orvel::test::PatternBytes;
using orvel::test::ReadersSee;
using orvel::test::ReadWholeFile;
using orvel::test::RecordsIn;
using orvel::test::RunCommand;
using orvel::test::RunVrelStopped;
using orvel::test::SaveRecordOf;
using orvel::test::ShellQuote;
using orvel::test::StopAtTheSeal;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

constexpr char kMark[] = "user.orvel.save-record";

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

CommandResult Vrel(const fs::path& image, const std::string& commands, const std::string& env = {})
{
    return RunVrelStopped(image, commands, 0, env);
}

// A Rock Ridge and Joliet image of a few folders and, last, a large file
// that a save may delete, made by genisoimage; files to add beside it.
fs::path MakeSource(const fs::path& dir, const std::string& name = "source.iso")
{
    const fs::path tree = dir / ("tree-" + name);
    for (int f = 0; f < 3; ++f) {
        fs::create_directories(tree / ("dir" + std::to_string(f)));
        for (int i = 0; i < 5; ++i)
            WriteWholeFile(tree / ("dir" + std::to_string(f)) / ("file_" + std::to_string(i) + ".txt"),
                           PatternBytes(2500 + static_cast<size_t>(i * 97), static_cast<unsigned>(f * 10 + i)));
    }
    WriteWholeFile(tree / "zz_large.bin", PatternBytes(600 * 1024, 5));
    const fs::path source = dir / name;
    MustRunCommand("genisoimage -quiet -R -J -V SOURCE -sort /dev/null -o " + Q(source) + " " + Q(tree));
    WriteWholeFile(dir / "added.bin", PatternBytes(300 * 1024, 77));
    return source;
}

// What the readers see of source after a save of commands in place.
std::string AfterSave(const fs::path& source, const fs::path& dir, const std::string& commands)
{
    const fs::path probe = dir / "probe.iso";
    fs::copy_file(source, probe, fs::copy_options::overwrite_existing);
    EXPECT_EQ(1, Vrel(probe, commands).exit_code);
    const std::string seen = ReadersSee(probe, dir);
    fs::remove(probe);
    return seen;
}

std::string MarkOf(const fs::path& image)
{
    char buffer[4096];
    const ssize_t length = ::getxattr(image.c_str(), kMark, buffer, sizeof buffer);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

void SetMark(const fs::path& image, const std::string& recordPath)
{
    ASSERT_EQ(0, ::setxattr(image.c_str(), kMark, recordPath.data(), recordPath.size(), 0)) << std::strerror(errno);
}

using Mount = orvel::test::ScratchMount;

// The header of a real record, sealed anew with a trailer of no pieces
// that gives the image finalLength bytes: what a damaged or foreign record
// of 4,160 bytes holds.
std::vector<uint8_t> RecordWithoutPieces(const std::vector<uint8_t>& real, uint64_t finalLength, uint64_t writtenEnd)
{
    std::vector<uint8_t> record(real.begin(), real.begin() + 4096);
    std::fill(record.begin() + 2048, record.end(), 0);
    uint8_t trailer[64] = {};
    const auto put64 = [&](size_t at, uint64_t value) {
        for (int i = 0; i < 8; ++i) trailer[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    };
    std::memcpy(trailer, "ORVSEAL4", 8);
    std::memcpy(trailer + 56, "ORVSEAL4", 8);
    put64(24, finalLength);
    put64(32, writtenEnd);
    uLong crc = ::crc32(0, record.data(), 2048);
    crc = ::crc32(crc, trailer, 44);
    for (int i = 0; i < 4; ++i) trailer[44 + i] = static_cast<uint8_t>(crc >> (8 * i));
    std::memcpy(record.data() + 2048, trailer, 64);
    record.insert(record.end(), trailer, trailer + 64);
    return record;
}

}  // namespace

// Without the exclusive lock nothing is written: while another program
// holds the image open, an open that would finish a stopped save is
// refused as busy and leaves image and record as they are.
TEST(SaveRecordTrust, ARecoveryWritesNothingWhileOthersHoldTheImage)
{
    TempDir dir;
    const fs::path source = MakeSource(dir.path());
    const fs::path image = dir / "img.iso";
    ASSERT_TRUE(StopAtTheSeal(source, image, "-a added.bin"));
    const std::vector<uint8_t> torn = ReadWholeFile(image);
    const std::vector<uint8_t> record = ReadWholeFile(SaveRecordOf(image));
    // A reader in another process (this one) holds the image's lock shared.
    orvel::ImageFileLock reader;
    ASSERT_EQ(orvel::ImageFileLock::Result::Taken, reader.Share(image.string()));
    const CommandResult opened = Vrel(image, "-x " + Q(dir / "out"));
    reader.Unlock();
    EXPECT_TRUE(Has(opened.output, "being saved by another program")) << opened.output;
    EXPECT_TRUE(ReadWholeFile(image) == torn) << "the image was written without the exclusive lock";
    EXPECT_TRUE(ReadWholeFile(SaveRecordOf(image)) == record);
    EXPECT_FALSE(fs::exists(dir / "out" / "added.bin"));
    // Once the reader is gone, the open finishes the save.
    EXPECT_EQ(1, Vrel(image, "-x " + Q(dir / "out")).exit_code);
    EXPECT_TRUE(fs::exists(dir / "out" / "added.bin"));
}

// A record that makes the image shorter must show by its pieces that the
// image is the one its save left: one of 4,160 bytes with no pieces cuts
// nothing, whatever length it claims; the real record of the save it was
// made from is finished.
TEST(SaveRecordTrust, ARecordCutsOnlyAnImageItsPiecesShow)
{
    TempDir dir;
    const fs::path source = MakeSource(dir.path());
    const fs::path image = dir / "img.iso";
    const std::string shrink = "-d zz_large.bin";
    const std::string after = AfterSave(source, dir.path(), shrink);
    ASSERT_TRUE(StopAtTheSeal(source, image, shrink));
    const std::vector<uint8_t> real = ReadWholeFile(SaveRecordOf(image));

    // The real record: the image is finished.
    const uint64_t before = fs::file_size(source);
    const CommandResult finished = Vrel(image, "-x " + Q(dir / "out"));
    EXPECT_EQ(1, finished.exit_code) << finished.output;
    EXPECT_EQ(after, ReadersSee(image, dir.path()));
    fs::remove_all(dir / "out");

    // No pieces: the image keeps every byte.
    fs::copy_file(source, image, fs::copy_options::overwrite_existing);
    const std::vector<uint8_t> record = RecordWithoutPieces(real, 40000, before);
    ASSERT_EQ(4160u, record.size());
    WriteWholeFile(SaveRecordOf(image), record.data(), record.size());
    const std::vector<uint8_t> whole = ReadWholeFile(image);
    const CommandResult opened = Vrel(image, "-x " + Q(dir / "out"));
    EXPECT_EQ(1, opened.exit_code) << opened.output;
    EXPECT_TRUE(Has(opened.output, "would cut the image")) << opened.output;
    EXPECT_TRUE(ReadWholeFile(image) == whole) << "a record without pieces cut the image";
    EXPECT_TRUE(fs::exists(dir / "out" / "zz_large.bin"));
    EXPECT_TRUE(fs::exists(SaveRecordOf(image)));
    fs::remove_all(dir / "out");

    // No pieces, and a final length 60 MB past the image: nothing grows it.
    fs::remove(SaveRecordOf(image));
    const std::vector<uint8_t> growing = RecordWithoutPieces(real, before + 60'000'000, before);
    WriteWholeFile(SaveRecordOf(image), growing.data(), growing.size());
    const CommandResult grown = Vrel(image, "-x " + Q(dir / "out"));
    EXPECT_EQ(1, grown.exit_code) << grown.output;
    EXPECT_TRUE(Has(grown.output, "would grow the image")) << grown.output;
    EXPECT_TRUE(ReadWholeFile(image) == whole) << "a record without pieces grew the image";
    EXPECT_TRUE(fs::exists(dir / "out" / "zz_large.bin"));
}

// Bytes another program appends to an image after a save of it stopped past
// its seal are not that save's: the save is finished and they stay where
// they lie, with a word; the length the save was giving the file would cut
// them (a save that deletes a file) or the few bytes of a last sector.
class SaveRecordTrustAppended : public testing::TestWithParam<std::tuple<const char*, size_t>> {};

TEST_P(SaveRecordTrustAppended, ARecoveryKeepsWhatAnotherProgramAppended)
{
    const auto [commands, appended] = GetParam();
    TempDir dir;
    const fs::path source = MakeSource(dir.path());
    const fs::path image = dir / "img.iso";
    const std::string after = AfterSave(source, dir.path(), commands);
    ASSERT_TRUE(StopAtTheSeal(source, image, commands));
    const std::string pattern = PatternBytes(appended, 91);
    const std::vector<uint8_t> tail(pattern.begin(), pattern.end());
    WriteWholeFile(dir / "tail", tail.data(), tail.size());
    MustRunCommand("cat " + Q(dir / "tail") + " >> " + Q(image));
    const CommandResult opened = Vrel(image, "-x " + Q(dir / "out"));
    EXPECT_EQ(1, opened.exit_code) << opened.output;
    EXPECT_TRUE(Has(opened.output, "are not its own")) << opened.output;
    EXPECT_FALSE(fs::exists(SaveRecordOf(image)));
    EXPECT_EQ(after, ReadersSee(image, dir.path()));
    const std::vector<uint8_t> now = ReadWholeFile(image);
    ASSERT_GE(now.size(), appended);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), now.end() - static_cast<long>(appended)))
        << "the appended bytes were cut";
}

INSTANTIATE_TEST_SUITE_P(ShrinkingOrGrowing, SaveRecordTrustAppended,
                         testing::Combine(testing::Values("-d zz_large.bin", "-a added.bin"),
                                          testing::Values(size_t{2000}, size_t{64 * 1024})),
                         [](const testing::TestParamInfo<std::tuple<const char*, size_t>>& info) {
                             return std::string(std::get<0>(info.param)[1] == 'd' ? "Shrinking" : "Growing") +
                                    std::to_string(std::get<1>(info.param)) + "BytesAppended";
                         });

// Where a save that grows the image is stopped before its seal: just
// after its first write past the image's old end has been noted, or at the
// last write before the seal.  The image is left so; 0 when no stop is.
enum class UnsealedStop { WhereItFirstGrew, JustBeforeItsSeal };

long StopUnsealed(const fs::path& source, const fs::path& image, const std::string& commands, UnsealedStop where)
{
    const uint64_t before = fs::file_size(source);
    long chosen = 0;
    for (long k = 1; k < 10000; ++k) {
        fs::remove(SaveRecordOf(image));
        fs::copy_file(source, image, fs::copy_options::overwrite_existing);
        if (!orvel::test::RunVrelStoppedAfter(image, commands, k) || orvel::test::SealedRecordBeside(image))
            break;
        // The write that grew the file is followed by the record's note.
        if (fs::file_size(image) > before && !chosen)
            chosen = k + 1;
        if (where == UnsealedStop::JustBeforeItsSeal && chosen)
            chosen = k;
        if (where == UnsealedStop::WhereItFirstGrew && chosen)
            break;
    }
    fs::remove(SaveRecordOf(image));
    fs::copy_file(source, image, fs::copy_options::overwrite_existing);
    if (!chosen || !orvel::test::RunVrelStoppedAfter(image, commands, chosen) ||
        orvel::test::SealedRecordBeside(image) || !fs::exists(SaveRecordOf(image)))
        return 0;
    return chosen;
}

// A save stopped before its seal changed nothing the old image uses, but
// may have written past its old end.  What it put there goes again when the
// file still ends where it left it; bytes another program appended after
// the stop are not the save's, and with them nothing is cut: the appended
// bytes stay byte for byte, the old image opens as before the save, and a
// word says what was left.
class SaveRecordTrustAppendedUnsealed : public testing::TestWithParam<std::tuple<UnsealedStop, size_t>> {};

TEST_P(SaveRecordTrustAppendedUnsealed, AnUnsealedRecordCutsOnlyWhatItsSaveAdded)
{
    const auto [where, appended] = GetParam();
    TempDir dir;
    const fs::path source = MakeSource(dir.path());
    const fs::path image = dir / "img.iso";
    const std::string add = "-a added.bin";
    const std::string before = ReadersSee(source, dir.path());
    ASSERT_NE(0, StopUnsealed(source, image, add, where)) << "no stop leaves the image grown and unsealed";
    const uint64_t stopped = fs::file_size(image);
    const std::vector<uint8_t> original = ReadWholeFile(source);
    ASSERT_GT(stopped, original.size());
    const std::string pattern = PatternBytes(appended, 93);
    const std::vector<uint8_t> tail(pattern.begin(), pattern.end());
    if (appended) {
        WriteWholeFile(dir / "tail", tail.data(), tail.size());
        MustRunCommand("cat " + Q(dir / "tail") + " >> " + Q(image));
    }
    const CommandResult opened = Vrel(image, "-x " + Q(dir / "out"));
    EXPECT_EQ(1, opened.exit_code) << opened.output;
    EXPECT_FALSE(fs::exists(SaveRecordOf(image)));
    EXPECT_FALSE(fs::exists(dir / "out" / "added.bin"));
    EXPECT_EQ(before, ReadersSee(image, dir.path()));
    const std::vector<uint8_t> now = ReadWholeFile(image);
    if (!appended) {
        EXPECT_TRUE(now == original) << "the image was not cut back to its old length: " << now.size() << " bytes, "
                                     << original.size() << " before the save";
        EXPECT_FALSE(Has(opened.output, "left as they are")) << opened.output;
        return;
    }
    // Stopped where it first grew the image, the save had noted the end of
    // its next write, which never came: the appended bytes lie where that
    // write was to go, and nothing is cut either.
    EXPECT_TRUE(Has(opened.output, where == UnsealedStop::JustBeforeItsSeal
                                       ? std::to_string(appended) +
                                             " bytes past the end of the stopped save were left as they are"
                                       : "the image ends inside the last write of that save"))
        << opened.output;
    ASSERT_EQ(stopped + appended, now.size()) << "the image was cut";
    EXPECT_TRUE(std::equal(original.begin(), original.end(), now.begin())) << "the old image was changed";
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), now.end() - static_cast<long>(appended)))
        << "the appended bytes were changed";
}

INSTANTIATE_TEST_SUITE_P(Stops, SaveRecordTrustAppendedUnsealed,
                         testing::Combine(testing::Values(UnsealedStop::WhereItFirstGrew,
                                                          UnsealedStop::JustBeforeItsSeal),
                                          testing::Values(size_t{0}, size_t{64 * 1024})),
                         [](const testing::TestParamInfo<std::tuple<UnsealedStop, size_t>>& info) {
                             const size_t appended = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param) == UnsealedStop::WhereItFirstGrew
                                                    ? "WhereItFirstGrew"
                                                    : "JustBeforeItsSeal") +
                                    (appended ? std::to_string(appended) + "BytesAppended" : "NothingAppended");
                         });

// A raw track grows by whole sectors, from the sync of each to its parity:
// the note of how far a write may reach ends where the last sector's place
// ends, not as far past it as its user bytes lie into it.  Stopped at every
// write before its seal, a save of a raw track (Mode 1, and Mode 2 Form 1,
// whose user bytes lie 24 bytes in) is undone at the next open down to
// the old file, byte for byte, and no word blames another program for what
// the save itself put there.
class SaveRecordTrustRawUnsealed : public testing::TestWithParam<int> {};

TEST_P(SaveRecordTrustRawUnsealed, EveryStopBeforeTheSealCutsTheTrackBackToItsOldBytes)
{
    const int mode = GetParam();
    TempDir dir;
    const std::vector<uint8_t> iso = ReadWholeFile(MakeSource(dir.path()));
    const std::vector<uint8_t> original = orvel::test::Ecma130Track(iso, mode);
    const fs::path source = dir / "source.bin";
    WriteWholeFile(source, original.data(), original.size());
    const fs::path image = dir / "img.bin";
    // More than the padding behind the volume holds: the track must grow,
    // sector by sector, over many writes.
    const std::string more = PatternBytes(1024 * 1024, 78);
    WriteWholeFile(dir / "more.bin", more.data(), more.size());
    const std::string add = "-a more.bin";
    long grown = 0;
    for (long k = 1; k < 10000; ++k) {
        SCOPED_TRACE("stopped after write " + std::to_string(k));
        fs::remove(SaveRecordOf(image));
        fs::copy_file(source, image, fs::copy_options::overwrite_existing);
        if (!orvel::test::RunVrelStoppedAfter(image, add, k) || orvel::test::SealedRecordBeside(image))
            break;
        if (fs::file_size(image) <= original.size())
            continue;
        ++grown;
        const CommandResult opened = Vrel(image, "-x " + Q(dir / "out"));
        fs::remove_all(dir / "out");
        EXPECT_EQ(1, opened.exit_code) << opened.output;
        EXPECT_FALSE(fs::exists(SaveRecordOf(image)));
        EXPECT_FALSE(Has(opened.output, "left as they are")) << opened.output;
        const std::vector<uint8_t> now = ReadWholeFile(image);
        EXPECT_TRUE(now == original) << "the track kept " << static_cast<long long>(now.size() - original.size())
                                     << " bytes of the stopped save's growth";
    }
    EXPECT_GT(grown, 0) << "no stop before the seal left the track grown";
}

INSTANTIATE_TEST_SUITE_P(RawModes, SaveRecordTrustRawUnsealed, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& info) {
                             return "Mode" + std::to_string(info.param);
                         });

// The note of how far an unsealed save grew the image is believed only
// when it holds together: a record of a build before it (zeros there) is
// cut back as those builds did, a damaged note cuts nothing.
TEST(SaveRecordTrust, AnUnsealedRecordsNoteOfItsGrowthIsCheckedBeforeItCuts)
{
    TempDir dir;
    const fs::path source = MakeSource(dir.path());
    const fs::path image = dir / "img.iso";
    ASSERT_NE(0, StopUnsealed(source, image, "-a added.bin", UnsealedStop::JustBeforeItsSeal));
    const std::vector<uint8_t> stopped = ReadWholeFile(image);
    const std::vector<uint8_t> record = ReadWholeFile(SaveRecordOf(image));
    const std::vector<uint8_t> original = ReadWholeFile(source);
    const std::string pattern = PatternBytes(64 * 1024, 95);
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;  // of the record's note, bytes 60 to 80
        bool cut;
        const char* told;
    };
    const std::vector<Case> cases = {
        {"a record of a build before the note", [](std::vector<uint8_t>& r) { std::fill(&r[60], &r[80], 0); },
         true, ""},
        {"a note whose checksum fails", [](std::vector<uint8_t>& r) { r[64] ^= 1; }, false,
         "its note of how far that save grew the image is damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> changed = record;
        c.change(changed);
        WriteWholeFile(SaveRecordOf(image), changed.data(), changed.size());
        std::vector<uint8_t> appended = stopped;
        appended.insert(appended.end(), pattern.begin(), pattern.end());
        WriteWholeFile(image, appended.data(), appended.size());
        const CommandResult opened = Vrel(image, "-x " + Q(dir / "out"));
        fs::remove_all(dir / "out");
        EXPECT_EQ(1, opened.exit_code) << opened.output;
        EXPECT_FALSE(fs::exists(SaveRecordOf(image)));
        EXPECT_TRUE(Has(opened.output, c.told)) << opened.output;
        const std::vector<uint8_t> now = ReadWholeFile(image);
        EXPECT_TRUE(c.cut ? now == original : now == appended) << now.size() << " bytes";
    }
}

// The image's mark leads to a record that is believed only for what it
// proves of this image: a mark naming anything that proves nothing of it
// (a device, a FIFO, a folder, a link, a void file, an unrelated file,
// another image's record beside a file its save never touched) is never
// acted on: nothing that is not a regular file is opened, a regular file
// only read-only for its header, without following a link or waiting on
// it; the mark is cleared, and the image opens and saves in place as if it
// had none.  A copy made with cp -a of an image stopped at its seal is
// finished from the original's record, which stays for the original.  (A
// record that cannot be checked, damaged or emptied, is no forgery to pass
// over: save_record_proof_test.cpp.)
TEST(SaveRecordTrust, AMarkIsBelievedOnlyForWhatItsRecordProves)
{
    TempDir dir;
    const fs::path source = MakeSource(dir.path());
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    const fs::path original = elsewhere / "original.iso";
    const std::string add = "-a " + Q(dir / "added.bin");
    ASSERT_TRUE(StopAtTheSeal(source, original, add));
    const std::vector<uint8_t> originalRecord = ReadWholeFile(SaveRecordOf(original));
    const fs::path image = dir / "img.iso";
    struct Case {
        const char* what;
        std::function<fs::path()> named;  // what the mark names, made here
        bool opened;                      // a regular file: its header may be read
    };
    const std::vector<Case> cases = {
        {"a device", [] { return fs::path("/dev/zero"); }, false},
        {"a FIFO",
         [&] {
             const fs::path fifo = elsewhere / ".fifo.orvel-save";
             if (!fs::exists(fifo))
                 ::mkfifo(fifo.c_str(), 0600);
             return fifo;
         },
         false},
        {"a folder",
         [&] {
             fs::create_directories(elsewhere / "folder");
             return elsewhere / "folder";
         },
         false},
        {"a symbolic link to the original's record",
         [&] {
             if (!fs::is_symlink(elsewhere / "link"))
                 fs::create_symlink(SaveRecordOf(original), elsewhere / "link");
             return elsewhere / "link";
         },
         false},
        {"a void record elsewhere",
         [&] {
             WriteWholeFile(elsewhere / ".void.iso.orvel-save", "ORVVOID4");
             return elsewhere / ".void.iso.orvel-save";
         },
         true},
        {"an unrelated file",
         [&] {
             WriteWholeFile(elsewhere / "notes.txt", "notes");
             return elsewhere / "notes.txt";
         },
         true},
        {"the original's record, beside an image its save never touched",
         [&] { return SaveRecordOf(original); }, true},
    };
    const auto callsOf = [&](const fs::path& calls, const fs::path& named) {
        return RunCommand("grep -F " + ShellQuote("\"" + named.string() + "\"") + " " + Q(calls)).output;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(image);
        fs::copy_file(source, image);
        const fs::path named = c.named();
        SetMark(image, named.string());
        const std::vector<uint8_t> copied = ReadWholeFile(image);
        struct stat was{};
        ASSERT_EQ(0, ::lstat(named.c_str(), &was));
        const std::vector<uint8_t> namedBytes =
            fs::is_regular_file(fs::symlink_status(named)) ? ReadWholeFile(named) : std::vector<uint8_t>{};
        // What is opened, and how, shows in strace's list of the calls.
        const fs::path calls = dir / "calls";
        const CommandResult opened =
            Vrel(image, "-x " + Q(dir / "out"),
                 "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 strace -f -qq -o " + Q(calls) + " -e trace=openat ");
        EXPECT_EQ(1, opened.exit_code) << opened.output;
        EXPECT_FALSE(Has(opened.output, "Warning")) << opened.output;
        EXPECT_TRUE(fs::exists(dir / "out" / "dir2" / "file_4.txt")) << opened.output;
        const std::string opens = callsOf(calls, named);
        if (!c.opened) {
            EXPECT_FALSE(Has(opens, "openat")) << "what the mark names was opened:\n" << opens;
        }
        for (size_t at = 0; at < opens.size();) {
            const size_t end = std::min(opens.find('\n', at), opens.size());
            const std::string call = opens.substr(at, end - at);
            EXPECT_TRUE(Has(call, "O_RDONLY") && Has(call, "O_NONBLOCK") && Has(call, "O_NOFOLLOW")) << call;
            at = end + 1;
        }
        EXPECT_TRUE(MarkOf(image).empty()) << "the mark was not cleared";
        EXPECT_TRUE(ReadWholeFile(image) == copied);
        struct stat now{};
        EXPECT_EQ(0, ::lstat(named.c_str(), &now)) << "what the mark named was removed";
        if (!namedBytes.empty() || fs::is_regular_file(fs::symlink_status(named))) {
            EXPECT_TRUE(ReadWholeFile(named) == namedBytes);
        }
        // A save in place is never refused for it.
        SetMark(image, named.string());
        const CommandResult saved = Vrel(image, "-a added.bin");
        EXPECT_EQ(1, saved.exit_code) << saved.output;
        const std::string seen = ReadersSee(image, dir.path());
        EXPECT_TRUE(Has(seen, "added.bin 307200")) << saved.output << seen;
        EXPECT_TRUE(MarkOf(image).empty());
        fs::remove_all(dir / "out");
    }
    EXPECT_TRUE(ReadWholeFile(SaveRecordOf(original)) == originalRecord);

    // A copy of the stopped image with its mark (cp -a) is finished from the
    // original's record, which stays; the original is finished after it.
    fs::remove(image);
    MustRunCommand("cp -a " + Q(original) + " " + Q(image));
    ASSERT_EQ(SaveRecordOf(original).string(), MarkOf(image));
    const CommandResult copy = Vrel(image, "-x " + Q(dir / "out"));
    EXPECT_EQ(1, copy.exit_code) << copy.output;
    EXPECT_TRUE(fs::exists(dir / "out" / "added.bin")) << copy.output;
    EXPECT_TRUE(Has(ReadersSee(image, dir.path()), "added.bin 307200"));
    EXPECT_TRUE(MarkOf(image).empty());
    EXPECT_TRUE(ReadWholeFile(SaveRecordOf(original)) == originalRecord);
    EXPECT_EQ(1, Vrel(original, "-x " + Q(dir / "out2")).exit_code);
    EXPECT_FALSE(fs::exists(SaveRecordOf(original)));
    EXPECT_TRUE(Has(ReadersSee(original, dir.path()), "added.bin 307200"));
    EXPECT_EQ(2u, RecordsIn(elsewhere).size()) << "the FIFO and the void file stay";
}

// Where the file system keeps no user attributes (ramfs) no mark can lead
// an open by one name to the record left beside another: a save in place of
// a file with more than one name is refused with a message, the image
// untouched and no record left; a file of one name saves in place.
TEST(SaveRecordTrust, AFileOfManyNamesIsNotSavedWhereNoMarkIsKept)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a ramfs needs root";
    TempDir dir;
    const fs::path source = MakeSource(dir.path());
    Mount ram(dir / "ram", "ramfs");
    ASSERT_TRUE(ram.Mounted()) << std::strerror(errno);
    fs::create_directories(dir / "ram" / "a");
    fs::create_directories(dir / "ram" / "b");
    const fs::path image = dir / "ram" / "a" / "img.iso";
    const fs::path link = dir / "ram" / "b" / "link.iso";
    fs::copy_file(source, image);
    fs::create_hard_link(image, link);
    fs::copy_file(dir / "added.bin", dir / "ram" / "b" / "added.bin");
    fs::copy_file(dir / "added.bin", dir / "ram" / "a" / "added.bin");
    const std::vector<uint8_t> before = ReadWholeFile(image);
    for (const fs::path& through : {link, image}) {
        SCOPED_TRACE(through.string());
        const CommandResult saved = Vrel(through, "-a added.bin");
        EXPECT_EQ(0, saved.exit_code) << saved.output;
        EXPECT_TRUE(Has(saved.output, "other names (hard links)")) << saved.output;
        EXPECT_TRUE(ReadWholeFile(image) == before);
        EXPECT_TRUE(RecordsIn(dir / "ram" / "a").empty());
        EXPECT_TRUE(RecordsIn(dir / "ram" / "b").empty());
    }
    fs::remove(link);
    const CommandResult saved = Vrel(image, "-a added.bin");
    EXPECT_EQ(1, saved.exit_code) << saved.output;
    EXPECT_TRUE(Has(ReadersSee(image, dir.path()), "added.bin 307200"));
}

// An image moved to another file system after a stopped save, with its
// record, has another device and inode than the record names: it is judged
// by what it holds, and a half-applied save is finished there.  A record
// beside an image it does not fit is still left alone.
TEST(SaveRecordTrust, AnImageMovedWithItsRecordIsJudgedByItsBytes)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    TempDir dir;
    const fs::path source = MakeSource(dir.path());
    const std::string after = AfterSave(source, dir.path(), "-a added.bin");
    const fs::path image = dir / "img.iso";
    ASSERT_TRUE(StopAtTheSeal(source, image, "-a added.bin"));
    const std::vector<uint8_t> record = ReadWholeFile(SaveRecordOf(image));
    // Half the write-back done, in the disk's 512-byte parts.
    const std::vector<uint8_t> torn = orvel::test::HalfWrittenBack(ReadWholeFile(image), record);
    ASSERT_FALSE(torn.empty());
    WriteWholeFile(image, torn.data(), torn.size());
    Mount other(dir / "other", "tmpfs");
    ASSERT_TRUE(other.Mounted()) << std::strerror(errno);
    const fs::path moved = dir / "other" / "img.iso";
    MustRunCommand("mv " + Q(image) + " " + Q(SaveRecordOf(image)) + " " + Q(dir / "other"));
    // Proven by its bytes, the record is this image's: a write into the
    // image that fails while it is applied refuses the open, as it does
    // where the image never moved, and leaves image and record as they were.
    const CommandResult failed =
        Vrel(moved, "-x " + Q(dir / "out"),
             "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 strace -f -qq -o /dev/null -e inject=pwrite64:error=EIO ");
    EXPECT_EQ(0, failed.exit_code) << failed.output;
    EXPECT_TRUE(Has(failed.output, "is not applied")) << failed.output;
    EXPECT_FALSE(Has(failed.output, "made for another file")) << failed.output;
    EXPECT_FALSE(fs::exists(dir / "out"));
    EXPECT_TRUE(fs::exists(SaveRecordOf(moved)));
    const CommandResult opened = Vrel(moved, "-x " + Q(dir / "out"));
    EXPECT_EQ(1, opened.exit_code) << opened.output;
    EXPECT_FALSE(fs::exists(SaveRecordOf(moved))) << opened.output;
    EXPECT_EQ(after, ReadersSee(moved, dir.path()));

    // Another file of the image's length given the record: its bytes are
    // not the image's, so the record is left alone.
    const fs::path unrelated = dir / "other" / "unrelated.iso";
    WriteWholeFile(unrelated, PatternBytes(fs::file_size(source), 3));
    WriteWholeFile(SaveRecordOf(unrelated), record.data(), record.size());
    const std::vector<uint8_t> was = ReadWholeFile(unrelated);
    const CommandResult left = Vrel(unrelated, "-x " + Q(dir / "out2"));
    EXPECT_TRUE(Has(left.output, SaveRecordOf(unrelated).filename().string())) << left.output;
    EXPECT_TRUE(ReadWholeFile(unrelated) == was);
    EXPECT_TRUE(fs::exists(SaveRecordOf(unrelated)));
}
