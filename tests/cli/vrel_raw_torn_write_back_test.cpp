// A save in place of a raw track (2352-byte sectors in a .bin file) whose
// write-back the disk tore: each 512-byte part of the file that the save
// writes holds its old or its new bytes, in any mix, and a raw sector may so
// hold new user data under an old EDC and parity.  The next open by the
// built vrel finishes the save: the file comes out as the save left it when
// it ran through, every sector sound by the tests' own ECMA-130 reader, and
// the user data, cut out by bchunk, read by xorriso and isoinfo.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ecma130_sectors.h"
#include "tests/support/apple_volume.h"
#include "tests/support/interrupted_save.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::CommandResult;
using orvel::test::DescribeDifference;
using orvel::test::Ecma130Track;
using orvel::test::Ecma130UnsoundSectors;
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

constexpr size_t kPart = 512;

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

// A root of 200 small files (Rock Ridge and Joliet, by genisoimage) as the
// user data of a Mode 1 raw track, and a folder of files to add: a save that
// rewrites the root's sectors in place and adds data past the old end.
fs::path MakeRawTrack(const TempDir& dir)
{
    const fs::path tree = dir / "tree";
    fs::create_directories(tree);
    for (int i = 0; i < 200; ++i)
        WriteWholeFile(tree / ("file_" + std::to_string(1000 + i) + ".txt"),
                       PatternBytes(300 + static_cast<size_t>(i), static_cast<unsigned>(i)));
    fs::create_directories(dir / "names");
    for (int i = 0; i < 30; ++i)
        WriteWholeFile(dir / "names" / ("added_" + std::to_string(i) + ".txt"),
                       PatternBytes(700 + static_cast<size_t>(i), static_cast<unsigned>(500 + i)));
    MustRunCommand("genisoimage -quiet -R -J -o " + Q(dir / "user.iso") + " " + Q(tree));
    const std::vector<uint8_t> raw = Ecma130Track(ReadWholeFile(dir / "user.iso"), 1);
    const fs::path source = dir / "source.bin";
    WriteWholeFile(source, raw.data(), raw.size());
    return source;
}

const std::string kSave = "-a names -c newdir -d file_1007.txt";

// What the readers see of the user data bchunk cuts out of the raw track.
std::string UserDataSeen(const fs::path& raw, const fs::path& work)
{
    fs::create_directories(work);
    fs::copy_file(raw, work / "peer.bin", fs::copy_options::overwrite_existing);
    WriteWholeFile(work / "peer.cue", std::string("FILE \"peer.bin\" BINARY\n  TRACK 01 MODE1/2352\n"
                                                  "    INDEX 01 00:00:00\n"));
    MustRunCommand("cd " + Q(work) + " && bchunk peer.bin peer.cue cut >/dev/null");
    return ReadersSee(work / "cut01.iso", work);
}

// The tears tried over parts: in the save's order cut after the first n,
// the same from the end, and random mixes.
std::vector<std::vector<bool>> Tears(size_t parts)
{
    return orvel::test::Tears(parts, {size_t{1}, parts / 3, parts / 2, parts - 1}, 23, 6);
}

}  // namespace

TEST(VrelRawTornWriteBack, EveryMixOfOldAndNewPartsIsFinished)
{
    TempDir dir;
    const fs::path source = MakeRawTrack(dir);
    const fs::path probe = dir / "probe.bin";
    fs::copy_file(source, probe);
    ASSERT_EQ(1, RunVrelStopped(probe, kSave, 0).exit_code);
    const std::string after = UserDataSeen(probe, dir / "judge");
    ASSERT_NE(UserDataSeen(source, dir / "judge"), after);

    // Stopped with its record sealed and nothing written back yet; then
    // finished once, untorn, for the file the write-back leaves.
    const fs::path image = dir / "img.bin";
    ASSERT_TRUE(orvel::test::StopAtTheSeal(source, image, kSave));
    const std::vector<uint8_t> record = ReadWholeFile(SaveRecordOf(image));
    const std::vector<uint8_t> old = ReadWholeFile(image);
    ASSERT_EQ(1, RunVrelStopped(image, "-x " + Q(dir / "out"), 0).exit_code);
    const std::vector<uint8_t> written = ReadWholeFile(image);
    ASSERT_EQ(old.size(), written.size()) << "the write-back changed the file's length";
    std::string fault;
    ASSERT_EQ(0u, Ecma130UnsoundSectors(written, &fault)) << fault;
    ASSERT_EQ(after, UserDataSeen(image, dir / "judge"));

    // The parts of the file the write-back changed.
    std::vector<size_t> parts;
    for (size_t at = 0; at < old.size(); at += kPart)
        if (!std::equal(old.begin() + static_cast<long>(at),
                        old.begin() + static_cast<long>(std::min(old.size(), at + kPart)),
                        written.begin() + static_cast<long>(at)))
            parts.push_back(at);
    ASSERT_GE(parts.size(), 8u) << "the save writes back too little to tear";

    for (const std::vector<bool>& tear : Tears(parts.size())) {
        std::string which;
        for (const bool isNew : tear) which += isNew ? 'n' : 'o';
        SCOPED_TRACE(which);
        std::vector<uint8_t> torn = old;
        for (size_t i = 0; i < parts.size(); ++i)
            if (tear[i])
                std::copy_n(written.begin() + static_cast<long>(parts[i]),
                            std::min(kPart, old.size() - parts[i]), torn.begin() + static_cast<long>(parts[i]));
        WriteWholeFile(image, torn.data(), torn.size());
        WriteWholeFile(SaveRecordOf(image), record.data(), record.size());
        fs::remove_all(dir / "out");
        const CommandResult opened = RunVrelStopped(image, "-x " + Q(dir / "out"), 0);
        EXPECT_EQ(1, opened.exit_code) << opened.output;
        EXPECT_FALSE(fs::exists(SaveRecordOf(image))) << opened.output;
        EXPECT_EQ("", DescribeDifference(written, ReadWholeFile(image)));
    }
    // The last one judged by the peers as well.
    EXPECT_EQ(after, UserDataSeen(image, dir / "judge"));
}

// The save itself stopped, as if killed, at writes of its write-back after
// the seal: each such raw track is finished by the next open, its sectors
// whole and its user data as after the save.
TEST(VrelRawTornWriteBack, StoppedDuringItsWriteBackItIsFinished)
{
    TempDir dir;
    const fs::path source = MakeRawTrack(dir);
    const fs::path probe = dir / "probe.bin";
    fs::copy_file(source, probe);
    ASSERT_EQ(1, RunVrelStopped(probe, kSave, 0).exit_code);
    const std::string after = UserDataSeen(probe, dir / "judge");

    const fs::path image = dir / "img.bin";
    const long sealedAt = orvel::test::TearSaveAtItsSeal(source, image, kSave);
    ASSERT_NE(0, sealedAt);
    int stops = 0;
    for (const long past : {1L, 2L, 3L, 5L, 8L, 13L, 21L}) {
        SCOPED_TRACE("stopped at write " + std::to_string(sealedAt + past));
        fs::remove(SaveRecordOf(image));
        fs::copy_file(source, image, fs::copy_options::overwrite_existing);
        if (!orvel::test::RunVrelStoppedAfter(image, kSave, sealedAt + past))
            break;  // the save ran through before this write
        ++stops;
        fs::remove_all(dir / "out");
        const CommandResult opened = RunVrelStopped(image, "-x " + Q(dir / "out"), 0);
        EXPECT_EQ(1, opened.exit_code) << opened.output;
        EXPECT_FALSE(fs::exists(SaveRecordOf(image))) << opened.output;
        std::string fault;
        EXPECT_EQ(0u, Ecma130UnsoundSectors(ReadWholeFile(image), &fault)) << fault;
        EXPECT_EQ(after, UserDataSeen(image, dir / "judge"));
    }
    EXPECT_GE(stops, 2) << "the write-back took too few writes to stop inside it";
}
