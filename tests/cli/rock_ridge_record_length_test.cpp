// Rock Ridge records at the edge of their length.  A directory record is
// written with an even length; one whose name and Rock Ridge entries came to
// 255 bytes was padded to 256, which its length byte stores as 0, and every
// reader took the folder or file for the end of the directory.  Names of
// every length around the edges (the fixed entries of a new node, and the
// longest ISO 9660:1999 identifier that leaves room for a "CE" entry) are
// saved to a new image and in place, and judged by xorriso and isoinfo.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::MustRunCommand;
using orvel::test::RunCommand;
using orvel::test::RunVrelOnImage;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

// A name of exactly length characters, told apart by its first letters.
std::string NameOfLength(char kind, size_t length)
{
    std::string name = std::string(1, kind) + std::to_string(length) + "_";
    return name + std::string(length - name.size(), 'x');
}

// Files and folders (each with a file inside) with names of every length in
// the two ranges; returns the paths below the tree's top as xorriso lists
// them.
std::set<std::string> MakeTree(const fs::path& top)
{
    std::set<std::string> paths;
    fs::create_directories(top);
    for (auto [first, last] : {std::pair<size_t, size_t>{60, 95}, {180, 200}}) {
        for (size_t length = first; length <= last; ++length) {
            const std::string file = NameOfLength('f', length);
            const std::string folder = NameOfLength('d', length);
            WriteWholeFile(top / file, file);
            fs::create_directories(top / folder);
            WriteWholeFile(top / folder / "inside.txt", folder);
            paths.insert("/" + file);
            paths.insert("/" + folder);
            paths.insert("/" + folder + "/inside.txt");
        }
    }
    return paths;
}

std::set<std::string> XorrisoPaths(const fs::path& image, const std::string& below)
{
    std::set<std::string> paths;
    const std::string listing = MustRunCommand("xorriso -indev " + Q(image) + " -find " + below + " 2>/dev/null");
    size_t at = 0;
    while ((at = listing.find('\'', at)) != std::string::npos) {
        const size_t end = listing.find('\'', at + 1);
        if (end == std::string::npos)
            break;
        std::string path = listing.substr(at + 1, end - at - 1);
        if (path.rfind(below + "/", 0) == 0)
            paths.insert(path.substr(below.size()));
        at = end + 1;
    }
    return paths;
}

enum class Route { NewImage, InPlaceOnXorrisoImage };

class RockRidgeRecordLength : public ::testing::TestWithParam<Route> {};

TEST_P(RockRidgeRecordLength, EveryNameLengthIsSeenByEveryReader)
{
    TempDir dir;
    const fs::path tree = dir / "tree";
    const std::set<std::string> expected = MakeTree(tree);
    const fs::path image = dir / "image.iso";
    if (GetParam() == Route::InPlaceOnXorrisoImage) {
        fs::create_directories(dir / "seed");
        WriteWholeFile(dir / "seed" / "seed.txt", std::string("seed"));
        MustRunCommand("xorriso -as mkisofs -quiet -R -J -o " + Q(image) + " " + Q(dir / "seed"));
    }
    auto saved = RunVrelOnImage(image, "-l3 -ar -a " + Q(tree));
    ASSERT_EQ(1, saved.exit_code) << saved.output;

    EXPECT_EQ(expected, XorrisoPaths(image, "/tree"));
    const std::string isoinfo = MustRunCommand("isoinfo -R -l -i " + Q(image));
    for (const std::string& path : expected) {
        const std::string name = path.substr(path.rfind('/') + 1);
        EXPECT_NE(std::string::npos, isoinfo.find("  " + name + " ")) << name;
    }
    const fs::path out = dir / "out";
    MustRunCommand("xorriso -osirrox on -indev " + Q(image) + " -extract /tree " + Q(out));
    EXPECT_EQ(0, RunCommand("diff -r " + Q(tree) + " " + Q(out)).exit_code);
}

INSTANTIATE_TEST_SUITE_P(Routes, RockRidgeRecordLength,
                         ::testing::Values(Route::NewImage, Route::InPlaceOnXorrisoImage),
                         [](const auto& info) {
                             return info.param == Route::NewImage ? "NewImage" : "InPlaceOnXorrisoImage";
                         });

}  // namespace
