// Files whose names agree in their first 31 characters share one HFS name,
// so the HFS volume vrel writes numbers all but the first ("~1", "~2"...).
// Opened again, each file (empty ones too, which share no data with their
// Apple file) stands for its numbered Apple file: a delete takes the file
// off every volume, and the others keep their names.  Judged by hfsutils
// (hls) and isoinfo.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/apple_volume.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::HfsutilsEnvironment;
using orvel::test::MustRunCommand;
using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::RunVrelOnImage;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

// 31 characters: the HFS name of every file below.
const std::string kStem = "a_name_of_thirty_one_characters";

std::set<std::string> HfsNames(const fs::path& image, const fs::path& home)
{
    const std::string env = HfsutilsEnvironment(home);
    EXPECT_EQ(0, RunCommand(env + "hmount " + Q(image) + " >/dev/null 2>&1").exit_code);
    const auto listed = RunCommand(env + "hls -1a");
    RunCommand(env + "humount >/dev/null 2>&1");
    EXPECT_EQ(listed.exit_code, 0) << listed.output;
    std::set<std::string> names;
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            names.insert(line);
    return names;
}

std::string IsoNames(const fs::path& image) { return MustRunCommand("isoinfo -R -f -i " + Q(image) + " 2>&1"); }

}  // namespace

TEST(VrelHfsNumberedNames, ADeleteTakesANumberedEmptyFileOffTheAppleVolume)
{
    static_assert(sizeof "a_name_of_thirty_one_characters" - 1 == 31);
    TempDir dir;
    fs::create_directories(dir / "src");
    const std::vector<std::pair<std::string, std::string>> files = {
        {kStem + "_alpha.txt", ""}, {kStem + "_beta.txt", ""}, {kStem + "_gamma.txt", "gamma data"},
        {kStem + "_delta.txt", ""}, {"other.txt", ""}};
    for (const auto& [name, data] : files)
        WriteWholeFile(dir / "src" / name, data);
    const fs::path image = dir / "names.iso";
    MustRunCommand("genisoimage -quiet -J -R -o " + Q(image) + " " + Q(dir / "src") + " 2>&1");

    auto result = RunVrelOnImage(image, "-ah");
    ASSERT_NE(result.output.find("ok"), std::string::npos) << result.output;
    const std::set<std::string> before = HfsNames(image, dir.path());
    ASSERT_EQ(before.size(), files.size()) << ::testing::PrintToString(before);
    ASSERT_TRUE(before.count(kStem)) << ::testing::PrintToString(before);
    for (const char* numbered : {"~1", "~2", "~3"})
        ASSERT_TRUE(before.count(kStem.substr(0, 31 - 2) + numbered)) << ::testing::PrintToString(before);

    // Every empty file in turn, and the file with data, each after the
    // last: the Apple volume loses exactly one name each time.
    std::set<std::string> left = before;
    std::string isoLeft = IsoNames(image);
    for (const std::string& gone : {kStem + "_beta.txt", kStem + "_alpha.txt", kStem + "_gamma.txt"}) {
        SCOPED_TRACE(gone);
        result = RunVrelOnImage(image, "-d " + ShellQuote(gone));
        ASSERT_NE(result.output.find("ok"), std::string::npos) << result.output;
        const std::set<std::string> now = HfsNames(image, dir.path());
        EXPECT_EQ(now.size(), left.size() - 1) << ::testing::PrintToString(now);
        EXPECT_TRUE(std::includes(left.begin(), left.end(), now.begin(), now.end())) << ::testing::PrintToString(now);
        EXPECT_TRUE(now.count("other.txt"));
        left = now;
        const std::string iso = IsoNames(image);
        EXPECT_EQ(iso.find(gone), std::string::npos) << iso;
        for (const auto& [name, data] : files) {
            if (isoLeft.find(name) != std::string::npos && name != gone) {
                EXPECT_NE(iso.find(name), std::string::npos) << name << "\n" << iso;
            }
        }
        isoLeft = iso;
    }
    // The file with data was the one that went with gamma: the last two
    // left are empty ones and other.txt.
    EXPECT_EQ(left.size(), 2u);
}
