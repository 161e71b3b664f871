// A DVD-Video image made from a VIDEO_TS folder authored by ffmpeg and
// dvdauthor: lsdvd plays it as it plays the folder, isoinfo finds every file
// at the sector the IFOs give, udfinfo reads the UDF volume.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "core/status_codes.h"
#include "imagetree/dvd_control.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace orvel::test;

namespace {

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

uint32_t Be32(const std::vector<uint8_t>& bytes, size_t at)
{
    return uint32_t{bytes.at(at)} << 24 | uint32_t{bytes.at(at + 1)} << 16 | uint32_t{bytes.at(at + 2)} << 8 |
           bytes.at(at + 3);
}

std::map<std::string, uint32_t> IsoBlocks(const fs::path& image)
{
    const CommandResult listing = RunCommand("isoinfo -l -i " + Q(image));
    std::map<std::string, uint32_t> blocks;
    std::istringstream lines(listing.output);
    std::regex file(R"(^-.*\[\s*(\d+)\s+\d+\]\s+([^;\s]+)(;1)?\s*$)");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, file))
            blocks[m[2]] = static_cast<uint32_t>(std::stoul(m[1]));
    }
    return blocks;
}

// The title lines of lsdvd's report ("Title: 01, Length: ...").
std::vector<std::string> Titles(const fs::path& disc)
{
    const CommandResult report = RunCommand("lsdvd -x " + Q(disc) + " 2>/dev/null");
    std::vector<std::string> titles;
    std::istringstream lines(report.output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Title: ", 0) == 0)
            titles.push_back(line);
    return titles;
}

// One second of PAL test pattern with a tone, one title without menus.
fs::path AuthorVideoTs(const fs::path& dir)
{
    const fs::path movie = dir / "movie.mpg", disc = dir / "authored";
    const CommandResult encode =
        RunCommand("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i "
                   "sine=frequency=440:sample_rate=48000 -t 1 -target pal-dvd -y " + Q(movie));
    EXPECT_EQ(0, encode.exit_code) << encode.output;
    const CommandResult author = RunCommand("(VIDEO_FORMAT=PAL dvdauthor -o " + Q(disc) + " -t " + Q(movie) +
                                            " && VIDEO_FORMAT=PAL dvdauthor -o " + Q(disc) + " -T) 2>&1");
    EXPECT_EQ(0, author.exit_code) << author.output;
    return disc;
}

}  // namespace

TEST(DvdPeers, AnAuthoredFolderBecomesAnImageThatPlaysTheSame)
{
    TempDir dir;
    const fs::path disc = AuthorVideoTs(dir.path());
    const fs::path video = disc / "VIDEO_TS";
    ASSERT_TRUE(fs::exists(video / "VTS_01_1.VOB"));
    ASSERT_FALSE(fs::exists(video / "VTS_01_0.VOB")) << "the fixture is a title set without menus";

    TOrvelDVDControl doc;
    ASSERT_EQ(0, doc.NewFromVideoTS((video / "VIDEO_TS.IFO").c_str()));
    const fs::path image = dir / "dvd.iso";
    ASSERT_EQ(0, doc.SaveToFile(image.c_str(), nullptr, nullptr));

    const std::vector<std::string> titles = Titles(image);
    ASSERT_EQ(1u, titles.size());
    EXPECT_NE(std::string::npos, titles[0].find("Length: 00:00:01")) << titles[0];
    EXPECT_EQ(Titles(disc), titles);

    // Where the IFOs put the title set and its VOBs: the manager's title
    // table gives the set's first sector relative to the manager's, the set's
    // IFO its title VOBs' first sector relative to its own.
    const std::vector<uint8_t> manager = ReadWholeFile(video / "VIDEO_TS.IFO");
    const std::vector<uint8_t> titleSet = ReadWholeFile(video / "VTS_01_0.IFO");
    const size_t titleTable = size_t{Be32(manager, 0xC4)} * 2048;
    const uint32_t setStart = TOrvelDVDControl::kFirstVideoSector + Be32(manager, titleTable + 8 + 8);
    const uint32_t setSectors = Be32(titleSet, 12) + 1;
    const std::map<std::string, uint32_t> blocks = IsoBlocks(image);
    EXPECT_EQ(284u, blocks.at("VIDEO_TS.IFO"));
    EXPECT_EQ(setStart, blocks.at("VTS_01_0.IFO"));
    EXPECT_EQ(setStart + Be32(titleSet, 0xC4), blocks.at("VTS_01_1.VOB"));
    EXPECT_EQ(setStart + setSectors - titleSet.size() / 2048, blocks.at("VTS_01_0.BUP"));

    const CommandResult udf = RunCommand("udfinfo " + Q(image));
    EXPECT_EQ(0, udf.exit_code) << udf.output;
    EXPECT_NE(std::string::npos, udf.output.find("udfrev=1.50")) << udf.output;

    TOrvelDVDControl opened;
    ASSERT_EQ(0, opened.OpenImage(image.c_str(), false, nullptr, nullptr));
    EXPECT_EQ(kImageFailed, opened.SaveInPlace(nullptr, nullptr));
}
