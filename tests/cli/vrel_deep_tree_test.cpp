// vrel run as built on a genisoimage image whose folders go nine deep, as
// a user meets it: a folder created and saved in place, then read back by
// xorriso through Rock Ridge and by isoinfo's Joliet tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/deep_tree.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace orvel::test;

TEST(VrelDeepTree, CreatingAFolderKeepsTheRelocatedFolders)
{
    TempDir dir;
    WriteDeepTree(dir / "src", 9);
    const fs::path image = dir / "edit.iso";
    ASSERT_EQ(0, RunCommand("genisoimage -quiet -R -J -o " + ShellQuote(image.string()) + " " +
                            ShellQuote((dir / "src").string()))
                     .exit_code);
    const CommandResult edited = RunCommand("cd " + ShellQuote(dir.path().string()) + " && " +
                                            ShellQuote(ORVEL_VREL_PATH) + " edit.iso -c newdir </dev/null");
    ASSERT_EQ(1, edited.exit_code) << edited.output;  // vrel's code for a saved image
    fs::create_directories(dir / "src" / "newdir");
    const std::map<std::string, std::string> expected = TreeOnDisk(dir / "src");
    EXPECT_EQ(PathsOf(expected), XorrisoPaths(image));
    EXPECT_EQ(PathsOf(expected), IsoinfoPaths(image, "-J"));
    ASSERT_EQ(0, RunCommand("osirrox -indev " + ShellQuote(image.string()) + " -extract / " +
                            ShellQuote((dir / "out").string()) + " 2>/dev/null")
                     .exit_code);
    EXPECT_EQ(expected, TreeOnDisk(dir / "out"));
}

// A run that only reads never writes: the open hides the relocation folder
// of a large deep image as part of reading it, and vrel then finds nothing
// to save, with or without a command.
TEST(VrelDeepTree, ReadingADeepImageLeavesItAsItWas)
{
    TempDir dir;
    WriteDeepTree(dir / "src", 10);
    fs::create_directories(dir / "src" / "many");
    for (int i = 0; i < 3000; ++i)
        WriteWholeFile(dir / "src" / "many" / ("f" + std::to_string(i) + ".txt"), std::to_string(i));
    const fs::path image = dir / "a.iso";
    MustRunCommand("genisoimage -quiet -R -J -o " + ShellQuote(image.string()) + " " +
                   ShellQuote((dir / "src").string()));
    const std::vector<uint8_t> before = ReadWholeFile(image);
    for (const std::string commands : {"-x out", ""}) {
        const CommandResult run = RunVrelOnImage(image, commands);
        EXPECT_EQ(run.output.find("Saving"), std::string::npos) << commands << "\n" << run.output;
        EXPECT_EQ(DescribeDifference(ReadWholeFile(image), before), "") << commands;
    }
    EXPECT_EQ(TreeOnDisk(dir / "src"), TreeOnDisk(dir / "out"));
}
