// An image file that xorriso grew by a second session, saved in place by
// vrel again and again: every earlier session stays byte for byte, xorriso
// still lists it and loads its tree, and the latest tree is the edited one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/apple_volume.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::DescribeDifference;
using orvel::test::ReadTree;
using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::RunVrelOnImage;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

constexpr size_t kSector = 2048;

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

std::string Peer(const std::string& command)
{
    const auto result = RunCommand(command + " 2>&1");
    EXPECT_EQ(0, result.exit_code) << command << "\n" << result.output;
    return result.output;
}

// The sessions xorriso lists: start sector and size.
std::vector<std::pair<uint32_t, uint32_t>> Sessions(const fs::path& image)
{
    std::vector<std::pair<uint32_t, uint32_t>> sessions;
    std::istringstream lines(Peer("xorriso -indev " + Q(image) + " -toc"));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("ISO session", 0) != 0)
            continue;
        // "ISO session  :   2 ,      1696 ,       155s , ISOIMAGE"
        std::istringstream fields(line.substr(line.find(':') + 1));
        std::string index, comma, start, size;
        fields >> index >> comma >> start >> comma >> size;
        sessions.emplace_back(std::stoul(start), std::stoul(size));
    }
    return sessions;
}

// The paths xorriso finds in the session that starts at sector start.
std::string SessionListing(const fs::path& image, uint32_t start)
{
    return Peer("xorriso -load sbsector " + std::to_string(start) + " -indev " + Q(image) + " -find / 2>/dev/null");
}

std::string ListingOnly(const std::string& output)
{
    std::string paths;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("'/", 0) == 0)
            paths += line + "\n";
    return paths;
}

std::vector<uint8_t> Sectors(const std::vector<uint8_t>& bytes, uint32_t first, uint32_t end)
{
    EXPECT_LE(end * kSector, bytes.size());
    return std::vector<uint8_t>(bytes.begin() + static_cast<long>(first * kSector),
                                bytes.begin() + static_cast<long>(std::min(bytes.size(), end * kSector)));
}

class GrownImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir / "s1");
        fs::create_directories(dir / "s2");
        for (int i = 1; i <= 1500; ++i)
            WriteWholeFile(dir / "s1" / ("f" + std::to_string(i) + ".txt"), "first session file " + std::to_string(i));
        WriteWholeFile(dir / "s2" / "b.txt", std::string("second session\n"));
        Peer("xorriso -as mkisofs --emul-toc -R -J -quiet -o " + Q(image) + " " + Q(dir / "s1"));
        Peer("xorriso -dev stdio:" + Q(image) + " -joliet on -map " + Q(dir / "s2") + " /second -commit");
        const auto sessions = Sessions(image);
        ASSERT_EQ(2u, sessions.size());
        ASSERT_EQ(32u, sessions[0].first);
        last = sessions[1].first;
        firstListing = ListingOnly(SessionListing(image, 32));
        ASSERT_NE(std::string::npos, firstListing.find("'/f1500.txt'"));
        firstByIsoinfo = Peer("isoinfo -R -f -T 32 -i " + Q(image));
        ASSERT_NE(std::string::npos, firstByIsoinfo.find("/f1500.txt"));
        before = ReadWholeFile(image);
    }

    // What the edits must not have touched, and what xorriso must still see.
    void ExpectEarlierSessionKept()
    {
        const std::vector<uint8_t> now = ReadWholeFile(image);
        EXPECT_EQ("", DescribeDifference(Sectors(before, 32, last), Sectors(now, 32, last)));
        const auto sessions = Sessions(image);
        ASSERT_EQ(2u, sessions.size());
        EXPECT_EQ(32u, sessions[0].first);
        EXPECT_EQ(last, sessions[1].first);
        EXPECT_EQ(firstListing, ListingOnly(SessionListing(image, 32)));
        EXPECT_EQ(firstByIsoinfo, Peer("isoinfo -R -f -T 32 -i " + Q(image)));
        EXPECT_EQ(std::string::npos, firstListing.find("added.txt"));
    }

    TempDir dir;
    fs::path image = dir / "ms.iso";
    uint32_t last = 0;
    std::string firstListing, firstByIsoinfo;
    std::vector<uint8_t> before;
};

// Two saves in place, one adding a file, one making a folder.
TEST_F(GrownImage, SavesInPlaceKeepTheEarlierSession)
{
    WriteWholeFile(dir / "added.txt", std::string("added in place\n"));
    auto run = RunVrelOnImage(image, "-a added.txt");
    ASSERT_EQ(1, run.exit_code) << run.output;
    ExpectEarlierSessionKept();
    run = RunVrelOnImage(image, "-c newdir");
    ASSERT_EQ(1, run.exit_code) << run.output;
    ExpectEarlierSessionKept();

    // The latest tree, by xorriso through Rock Ridge and through Joliet, and
    // by isoinfo, which reads the set at sector 16.
    for (const char* how : {"", " -read_fs norock"}) {
        fs::remove_all(dir / "out");
        Peer("xorriso -osirrox on" + std::string(how) + " -indev " + Q(image) + " -extract / " + Q(dir / "out"));
        const auto tree = ReadTree(dir / "out");
        EXPECT_EQ(1502u, tree.size()) << how;
        EXPECT_EQ("added in place\n", tree.count("added.txt") ? tree.at("added.txt") : "") << how;
        EXPECT_EQ("second session\n", tree.count("second/b.txt") ? tree.at("second/b.txt") : "") << how;
        EXPECT_EQ("first session file 777", tree.count("f777.txt") ? tree.at("f777.txt") : "") << how;
        EXPECT_TRUE(fs::is_directory(dir / "out" / "newdir")) << how;
    }
    const std::string rr = Peer("isoinfo -R -l -i " + Q(image));
    EXPECT_EQ(std::string::npos, rr.find("rror")) << rr;
    EXPECT_NE(std::string::npos, rr.find(" added.txt")) << rr;
    EXPECT_NE(std::string::npos, rr.find(" newdir")) << rr;
    const std::string joliet = Peer("isoinfo -J -f -i " + Q(image));
    EXPECT_NE(std::string::npos, joliet.find("/second/b.txt")) << joliet;
    // The latest session, mounted by its own start, is the same tree.
    const std::string latest = ListingOnly(SessionListing(image, last));
    EXPECT_NE(std::string::npos, latest.find("'/added.txt'")) << latest;
    EXPECT_NE(std::string::npos, latest.find("'/newdir'")) << latest;
    const std::string latestByIsoinfo = Peer("isoinfo -R -f -T " + std::to_string(last) + " -i " + Q(image));
    EXPECT_NE(std::string::npos, latestByIsoinfo.find("/added.txt")) << latestByIsoinfo;
    EXPECT_NE(std::string::npos, latestByIsoinfo.find("/second/b.txt")) << latestByIsoinfo;
}

// Volumes that would need sectors of the earlier session are refused before
// anything is written.
TEST_F(GrownImage, VolumesThatNeedTheEarlierSessionAreRefused)
{
    for (const char* commands : {"-au", "-ah"}) {
        const auto run = RunVrelOnImage(image, commands);
        EXPECT_NE(1, run.exit_code) << commands << "\n" << run.output;
        EXPECT_EQ("", DescribeDifference(before, ReadWholeFile(image))) << commands;
    }
}

// An image file of one session at sector 32 (made with an emulated TOC):
// the save renews that session's own set too, so xorriso lists and loads
// the saved tree there, and a session it appends later starts after it.
TEST(GrownImageOfOneSession, TheSessionListNamesTheSavedTree)
{
    TempDir dir;
    fs::create_directories(dir / "s1");
    for (int i = 1; i <= 300; ++i)
        WriteWholeFile(dir / "s1" / ("f" + std::to_string(i) + ".txt"), "file " + std::to_string(i));
    const fs::path image = dir / "one.iso";
    Peer("xorriso -as mkisofs --emul-toc -R -J -quiet -o " + Q(image) + " " + Q(dir / "s1"));
    ASSERT_EQ(1u, Sessions(image).size());
    WriteWholeFile(dir / "added.txt", std::string("added in place\n"));
    const auto run = RunVrelOnImage(image, "-a added.txt");
    ASSERT_EQ(1, run.exit_code) << run.output;
    const auto sessions = Sessions(image);
    ASSERT_EQ(1u, sessions.size());
    EXPECT_EQ(32u, sessions[0].first);
    EXPECT_NE(std::string::npos, ListingOnly(SessionListing(image, 32)).find("'/added.txt'"));

    WriteWholeFile(dir / "later.txt", std::string("appended by xorriso\n"));
    Peer("xorriso -dev stdio:" + Q(image) + " -map " + Q(dir / "later.txt") + " /later.txt -commit");
    ASSERT_EQ(2u, Sessions(image).size());
    const std::string saved = ListingOnly(SessionListing(image, 32));
    EXPECT_NE(std::string::npos, saved.find("'/added.txt'")) << saved;
    EXPECT_NE(std::string::npos, saved.find("'/f300.txt'")) << saved;
    fs::remove_all(dir / "out");
    Peer("xorriso -osirrox on -indev " + Q(image) + " -extract / " + Q(dir / "out"));
    const auto tree = ReadTree(dir / "out");
    EXPECT_EQ(302u, tree.size());
    EXPECT_EQ("added in place\n", tree.count("added.txt") ? tree.at("added.txt") : "");
    EXPECT_EQ("file 300", tree.count("f300.txt") ? tree.at("f300.txt") : "");
}

}  // namespace
