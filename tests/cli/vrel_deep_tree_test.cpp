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
