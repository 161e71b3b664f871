// A save in place whose write-back the disk tore: a full disk, a kill inside
// a large write or a power loss leaves each 512-byte part of what the save
// writes holding its old or its new bytes, in any mix.  The next open
// finishes such an image from its sealed record; an image holding anything
// else is never written.  A sealed record cut short or damaged over such an
// image fails the open unless the image shows itself whole.  Each case runs
// the built vrel as a user does; xorriso and isoinfo judge the image.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/apple_volume.h"
#include "tests/support/interrupted_save.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::CommandResult;
using orvel::test::MustRunCommand;
using orvel::test::PatternBytes;
using orvel::test::ReadersSee;
using orvel::test::ReadWholeFile;
using orvel::test::SaveRecordOf;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

CommandResult Vrel(const fs::path& image, const std::string& commands)
{
    return orvel::test::RunVrelStopped(image, commands, 0);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A root of 300 small files (Rock Ridge and Joliet, by genisoimage) and a
// folder of 50 files to add: a small save that rewrites the root's sectors
// in place.
fs::path MakeWideRoot(const TempDir& dir)
{
    const fs::path tree = dir / "tree";
    fs::create_directories(tree);
    for (int i = 0; i < 300; ++i)
        WriteWholeFile(tree / ("file_" + std::to_string(1000 + i) + ".txt"),
                       PatternBytes(200 + static_cast<size_t>(i), static_cast<unsigned>(i)));
    fs::create_directories(dir / "names");
    for (int i = 0; i < 50; ++i)
        WriteWholeFile(dir / "names" / ("added_" + std::to_string(i) + ".txt"),
                       PatternBytes(100 + static_cast<size_t>(i), static_cast<unsigned>(500 + i)));
    const fs::path source = dir / "source.iso";
    MustRunCommand("genisoimage -quiet -R -J -o " + Q(source) + " " + Q(tree));
    return source;
}

const std::string kSmallSave = "-a names -c newdir -d file_1007.txt";

// What the readers see once the save ran through, on a copy of source.
std::string SeenAfter(const TempDir& dir, const fs::path& source, const std::string& commands)
{
    const fs::path probe = dir / "probe.iso";
    fs::copy_file(source, probe, fs::copy_options::overwrite_existing);
    EXPECT_EQ(1, Vrel(probe, commands).exit_code);
    return ReadersSee(probe, dir.path());
}

// The tears tried: the write-back's parts in its own order cut after the
// first n, the same from its end (a page cache writing back later pages
// first), and random mixes.
std::vector<std::vector<bool>> Tears(size_t parts)
{
    return orvel::test::Tears(parts, {size_t{1}, parts / 4, parts / 2, parts * 3 / 4, parts - 1}, 80, 8);
}

// The save stopped once its seal is whole, its trailer and its stamp
// durable, before anything is written back.
void StopWithItsStamp(const fs::path& source, const fs::path& image, const std::string& commands)
{
    const long sealedAt = orvel::test::TearSaveAtItsSeal(source, image, commands);
    ASSERT_NE(0, sealedAt);
    for (long k = sealedAt; k < sealedAt + 4; ++k) {
        fs::remove(SaveRecordOf(image));
        fs::copy_file(source, image, fs::copy_options::overwrite_existing);
        ASSERT_TRUE(orvel::test::RunVrelStoppedAfter(image, commands, k));
        const std::vector<uint8_t> record = ReadWholeFile(SaveRecordOf(image));
        if (record.size() > 2056 && std::memcmp(record.data() + 2048, "ORVSEAL4", 8) == 0)
            return;
    }
    FAIL() << "the seal's stamp was never written";
}

}  // namespace

// The tears are cut into ranges, each a test of its own, so that ctest
// runs them side by side; the ranges meet end to end over however many
// tears there are.
class TornWriteBackMixes : public testing::TestWithParam<int> {
public:
    static constexpr int kRanges = 3;
};

INSTANTIATE_TEST_SUITE_P(Tears, TornWriteBackMixes, testing::Range(0, TornWriteBackMixes::kRanges),
                         [](const testing::TestParamInfo<int>& info) {
                             return "Range" + std::to_string(info.param + 1) + "of" +
                                    std::to_string(TornWriteBackMixes::kRanges);
                         });

// A small save's write-back torn into its 512-byte parts, in order, from
// its end and in random mixes: every such image is finished by the next
// open and reads as after the save.  A part that holds neither its old nor
// its new bytes makes the image another one: the record is left alone and
// nothing is written.
TEST_P(TornWriteBackMixes, EveryMixOfOldAndNewPartsIsFinished)
{
    TempDir dir;
    const fs::path source = MakeWideRoot(dir);
    const std::string before = ReadersSee(source, dir.path());
    const std::string after = SeenAfter(dir, source, kSmallSave);
    ASSERT_NE(before, after);
    const fs::path image = dir / "img.iso";
    ASSERT_TRUE(orvel::test::StopAtTheSeal(source, image, kSmallSave));
    const std::vector<uint8_t> record = ReadWholeFile(SaveRecordOf(image));
    const std::vector<uint8_t> old = ReadWholeFile(image);
    const size_t parts = orvel::test::WriteBackParts(record).size();
    ASSERT_GE(parts, 8u) << "the save writes back too little to tear";

    const std::vector<std::vector<bool>> tears = Tears(parts);
    const size_t first = tears.size() * static_cast<size_t>(GetParam()) / TornWriteBackMixes::kRanges;
    const size_t end = tears.size() * static_cast<size_t>(GetParam() + 1) / TornWriteBackMixes::kRanges;
    for (auto tear = tears.begin() + static_cast<long>(first); tear != tears.begin() + static_cast<long>(end); ++tear) {
        std::string which;
        for (const bool isNew : *tear) which += isNew ? 'n' : 'o';
        SCOPED_TRACE(which);
        const std::vector<uint8_t> torn = orvel::test::TornImage(old, record, *tear);
        WriteWholeFile(image, torn.data(), torn.size());
        WriteWholeFile(SaveRecordOf(image), record.data(), record.size());
        fs::remove_all(dir / "out");
        const CommandResult opened = Vrel(image, "-x " + Q(dir / "out"));
        EXPECT_EQ(1, opened.exit_code) << opened.output;
        EXPECT_FALSE(fs::exists(SaveRecordOf(image))) << opened.output;
        EXPECT_EQ(after, ReadersSee(image, dir.path()));
    }
    if (GetParam() != TornWriteBackMixes::kRanges - 1)
        return;

    // One part of the root holding bytes of neither side.
    std::vector<bool> half(parts, false);
    for (size_t i = 0; i < parts / 2; ++i) half[i] = true;
    std::vector<uint8_t> other = orvel::test::TornImage(old, record, half);
    const orvel::test::SealedPiece part = orvel::test::WriteBackParts(record)[parts * 3 / 4];
    for (uint64_t i = 0; i < part.Length; ++i) other[part.Offset + i] ^= 0xA5;
    WriteWholeFile(image, other.data(), other.size());
    WriteWholeFile(SaveRecordOf(image), record.data(), record.size());
    const CommandResult opened = Vrel(image, "-x " + Q(dir / "out"));
    EXPECT_TRUE(Has(opened.output, "does not fit the image any more")) << opened.output;
    EXPECT_TRUE(ReadWholeFile(image) == other) << "an image holding other bytes was written";
    EXPECT_TRUE(fs::exists(SaveRecordOf(image)));
}

namespace {

// A small tmpfs of its own, gone with the test.
class SmallDisk {
public:
    SmallDisk(const fs::path& at, const std::string& size) : at_(at)
    {
        fs::create_directories(at);
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(at_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool Mounted() const { return mounted_; }
    uint64_t Free() const
    {
        struct statvfs info{};
        ::statvfs(at_.c_str(), &info);
        return uint64_t{info.f_bavail} * info.f_frsize;
    }

private:
    fs::path at_;
    bool mounted_ = false;
};

}  // namespace

// A sparse image on a disk that fills up while the save writes its data
// back into the image's holes: the write stops inside a piece, at a page.
// With room again, the next open finishes the save from its record.
TEST(TornWriteBack, AFullDiskDuringTheWriteBackOfASparseImageIsFinished)
{
    TempDir dir;
    const fs::path tree = dir / "tree";
    fs::create_directories(tree / "docs");
    for (int i = 0; i < 20; ++i)
        WriteWholeFile(tree / "docs" / ("doc_" + std::to_string(i) + ".txt"),
                       PatternBytes(3000 + static_cast<size_t>(i), static_cast<unsigned>(i)));
    WriteWholeFile(tree / "zeros.bin", std::string(2 * 1024 * 1024, '\0'));
    WriteWholeFile(dir / "added.bin", PatternBytes(1536 * 1024, 7));
    const fs::path source = dir / "source.iso";
    MustRunCommand("genisoimage -quiet -R -J -o " + Q(source) + " " + Q(tree));
    // Another program's data behind the volume: every write of the save
    // then goes through its record, the new file's data too, which is
    // written back into the holes the deleted file left.
    const std::string behind = PatternBytes(64 * 1024, 3);
    MustRunCommand("head -c " + std::to_string(behind.size()) + " /dev/zero >> " + Q(source));
    {
        std::vector<uint8_t> bytes = ReadWholeFile(source);
        std::memcpy(bytes.data() + bytes.size() - behind.size(), behind.data(), behind.size());
        WriteWholeFile(source, bytes.data(), bytes.size());
    }
    const std::string save = "-d zeros.bin -a " + Q(dir / "added.bin");
    const std::string after = SeenAfter(dir, source, save);

    SmallDisk disk(dir / "disk", "6m");
    ASSERT_TRUE(disk.Mounted()) << "a tmpfs cannot be mounted here: " << std::strerror(errno);
    const fs::path image = dir / "disk" / "img.iso";
    const fs::path filler = dir / "disk" / "filler";
    bool torn = false;
    // The room left for the save grows until it suffices for the record
    // but not for the write-back as well.
    for (uint64_t room = 1024 * 1024; room < 5 * 1024 * 1024 && !torn; room += 64 * 1024) {
        fs::remove(filler);
        fs::remove(SaveRecordOf(image));
        MustRunCommand("cp --sparse=always " + Q(source) + " " + Q(image));
        const uint64_t free = disk.Free();
        if (free <= room)
            break;
        MustRunCommand("fallocate -l " + std::to_string(free - room) + " " + Q(filler));
        const CommandResult saved = Vrel(image, save);
        torn = saved.exit_code != 1 && orvel::test::SealedRecordBeside(image);
    }
    ASSERT_TRUE(torn) << "no room left made the write-back stop";
    fs::remove(filler);
    const CommandResult opened = Vrel(image, "-x " + Q(dir / "out"));
    EXPECT_EQ(1, opened.exit_code) << opened.output;
    EXPECT_FALSE(fs::exists(SaveRecordOf(image))) << opened.output;
    EXPECT_EQ(after, ReadersSee(image, dir.path()));
    const std::vector<uint8_t> finished = ReadWholeFile(image);
    ASSERT_GE(finished.size(), behind.size());
    EXPECT_TRUE(std::equal(behind.begin(), behind.end(), finished.end() - static_cast<long>(behind.size()),
                           [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }))
        << "the data behind the volume changed";
}

// A sealed record over a half-committed image, cut short or with its
// header damaged: read through its stamp when its lists are whole, else the
// open is refused, the image and the record untouched.  Over an image the
// save never touched, a damaged record lets the image open as it is.
TEST(TornWriteBack, ACutOrDamagedSealedRecordNeverOpensAHalfCommittedImage)
{
    TempDir dir;
    const fs::path source = MakeWideRoot(dir);
    const std::string before = ReadersSee(source, dir.path());
    const std::string after = SeenAfter(dir, source, kSmallSave);
    const fs::path image = dir / "img.iso";
    StopWithItsStamp(source, image, kSmallSave);
    const std::vector<uint8_t> record = ReadWholeFile(SaveRecordOf(image));
    const std::vector<uint8_t> old = ReadWholeFile(image);
    const size_t parts = orvel::test::WriteBackParts(record).size();
    std::vector<bool> half(parts, false);
    for (size_t i = 0; i < parts / 2; ++i) half[i] = true;
    const std::vector<uint8_t> halfDone = orvel::test::TornImage(old, record, half);

    using Change = std::function<std::vector<uint8_t>(std::vector<uint8_t>)>;
    const auto cutTo = [](size_t keep) {
        return Change([keep](std::vector<uint8_t> r) {
            r.resize(std::min(r.size(), keep));
            return r;
        });
    };
    const auto flip = [](size_t at) {
        return Change([at](std::vector<uint8_t> r) {
            r[at] ^= 0x40;
            return r;
        });
    };
    const size_t size = record.size();
    enum class Then { Finished, Refused, OpensAsItIs };
    struct Case {
        const char* what;
        Change change;
        bool halfCommitted;
        Then then;
        const char* told;
    };
    const std::vector<Case> cases = {
        {"cut inside its trailer", cutTo(size - 20), true, Then::Finished, ""},
        {"cut just before its trailer", cutTo(size - 64), true, Then::Finished, ""},
        {"cut inside its lists", cutTo(size - 64 - 6), true, Then::Refused, "is damaged"},
        {"cut to its header's place", cutTo(4096), true, Then::Refused, "is damaged"},
        {"cut to nothing", cutTo(0), true, Then::Refused, "is empty"},
        {"its header's magic damaged", flip(2), true, Then::Refused, "is damaged"},
        {"its old length damaged", flip(30), true, Then::Refused, "is damaged"},
        {"its header's magic damaged, the image untouched", flip(2), false, Then::OpensAsItIs, "holds none of that save"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t>& start = c.halfCommitted ? halfDone : old;
        const std::vector<uint8_t> changed = c.change(record);
        WriteWholeFile(image, start.data(), start.size());
        WriteWholeFile(SaveRecordOf(image), changed.data(), changed.size());
        fs::remove_all(dir / "out");
        const CommandResult opened = Vrel(image, "-x " + Q(dir / "out"));
        EXPECT_TRUE(Has(opened.output, c.told)) << opened.output;
        switch (c.then) {
        case Then::Finished:
            EXPECT_EQ(1, opened.exit_code) << opened.output;
            EXPECT_FALSE(fs::exists(SaveRecordOf(image)));
            EXPECT_EQ(after, ReadersSee(image, dir.path()));
            break;
        case Then::Refused:
            EXPECT_EQ(0, opened.exit_code) << opened.output;
            EXPECT_TRUE(Has(opened.output, "can't be finished")) << opened.output;
            EXPECT_FALSE(fs::exists(dir / "out")) << "a half-committed image was read";
            EXPECT_TRUE(ReadWholeFile(image) == start) << "the image was written or cut";
            EXPECT_TRUE(ReadWholeFile(SaveRecordOf(image)) == changed);
            break;
        case Then::OpensAsItIs:
            EXPECT_EQ(1, opened.exit_code) << opened.output;
            EXPECT_TRUE(ReadWholeFile(image) == start) << "the image was written or cut";
            EXPECT_EQ(before, ReadersSee(image, dir.path()));
            EXPECT_TRUE(fs::exists(SaveRecordOf(image)));
            break;
        }
    }
}
