// Opening images whose Rock Ridge writer moved folders deeper than eight
// levels into a relocation folder: the tree shows each folder where it
// belongs and no relocation folder, whichever writer made the image and
// however it named or hid that folder; damaged or hostile links end the
// open neither in a loop nor with a file lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imagetree/iso9660_layout.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/support/deep_tree.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace orvel::test;

namespace {

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

// Makes the source image with command ("%o" the image, "%s" the tree).
fs::path MakeImage(const TempDir& dir, std::string command, const fs::path& source)
{
    const fs::path image = dir / "source.iso";
    command.replace(command.find("%o"), 2, Q(image));
    command.replace(command.find("%s"), 2, Q(source));
    const CommandResult made = RunCommand(command + " 2>&1");
    EXPECT_EQ(0, made.exit_code) << command << "\n" << made.output;
    return image;
}

// Whether the plain ISO 9660 tree of the image holds a relocation folder:
// the source really relocates, or the case shows nothing.
bool Relocates(const fs::path& image)
{
    for (const std::string& path : IsoinfoPaths(image, ""))
        if (path.find("RR_MOVE") != std::string::npos)
            return true;
    return false;
}

size_t CountNodes(const OrvelISONodeTree* folder, const std::string& name, size_t& named)
{
    size_t count = 0;
    for (const OrvelISONodeObject* child : folder->Children) {
        ++count;
        named += child->Name == name;
        if (const auto* sub = dynamic_cast<const OrvelISONodeTree*>(child))
            count += CountNodes(sub, name, named);
    }
    return count;
}

std::string LowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

struct Source {
    const char* what;
    const char* command;
    int depth;
    bool ownRelocationFolder;  // the tree holds a folder of the user's named rr_moved
};

void PrintTo(const Source& source, std::ostream* out) { *out << source.what; }

class MovedFolders : public testing::TestWithParam<Source> {};

TEST_P(MovedFolders, StandWhereTheyBelongAndTheRelocationFolderIsGone)
{
    const Source& source = GetParam();
    TempDir dir;
    WriteDeepTree(dir / "src", source.depth);
    if (source.ownRelocationFolder) {
        fs::create_directories(dir / "src" / "rr_moved");
        WriteWholeFile(dir / "src" / "rr_moved" / "mine.txt", std::string("the user's own\n"));
    }
    const fs::path image = MakeImage(dir, source.command, dir / "src");
    ASSERT_TRUE(Relocates(image)) << source.what;

    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage(image.c_str(), false, nullptr, nullptr));
    ASSERT_TRUE(doc.RockRidgeFound);
    // Hiding the relocation folder is how the image is read: the open leaves
    // nothing running that could mark the document changed later.
    EXPECT_EQ(0u, doc.Background.Pending());
    doc.Background.JoinAll();
    EXPECT_EQ(0, doc.Modified.load());
    const OrvelISONodeObject* node = doc.RootFolder;
    for (int level = 1; level <= source.depth; ++level) {
        node = dynamic_cast<const OrvelISONodeTree*>(node)->FindChild(("d" + std::to_string(level)).c_str());
        ASSERT_NE(nullptr, node) << "d" << level;
        ASSERT_TRUE(node->IsFolder()) << "d" << level;
    }
    for (const OrvelISONodeObject* child : doc.RootFolder->Children)
        EXPECT_TRUE(LowerCase(child->Name).find("rr_moved") == std::string::npos || source.ownRelocationFolder)
            << child->Name;
    // The opened tree, extracted, is the tree the image was made of.
    fs::create_directories(dir / "out");
    ASSERT_EQ(0, doc.RootFolder->Extract((dir / "out").string(), 1, nullptr, nullptr));
    EXPECT_EQ(TreeOnDisk(dir / "src"), TreeOnDisk(dir / "out"));
    EXPECT_EQ(0, doc.Modified.load());
}

INSTANTIATE_TEST_SUITE_P(
    Writers, MovedFolders,
    testing::Values(Source{"genisoimage", "genisoimage -quiet -R -J -o %o %s", 9, false},
                    Source{"genisoimage, moved twice", "genisoimage -quiet -R -o %o %s", 17, false},
                    Source{"genisoimage, .rr_moved", "genisoimage -quiet -R -J -hide-rr-moved -o %o %s", 9, false},
                    Source{"xorriso", "xorriso -as mkisofs -quiet -R -J -rr_reloc_dir rr_moved -o %o %s", 9, false},
                    Source{"xorriso, hidden", "xorriso -as mkisofs -quiet -R -hide-rr-moved -o %o %s", 12, false},
                    Source{"xorriso, the user's rr_moved",
                           "xorriso -as mkisofs -quiet -R -rr_reloc_dir rr_moved -o %o %s", 9, true}),
    [](const testing::TestParamInfo<Source>& info) { return "Case" + std::to_string(info.index); });

// A "CL" link that leads nowhere sound: back to the folder holding it or
// to the root (a loop), past the end of the image, or to a sector that
// holds no directory.  The open ends, the placeholder stays what it is,
// and the moved folder is shown where it lies, leaf file and all.
TEST(MovedFolders, BrokenLinksNeitherLoopNorLoseTheFolder)
{
    TempDir dir;
    WriteDeepTree(dir / "src", 9);
    const fs::path image = MakeImage(dir, "genisoimage -quiet -R -o %o %s", dir / "src");
    const std::vector<uint8_t> original = ReadWholeFile(image);
    static const uint8_t kLink[] = {'C', 'L', 12, 1};
    const auto link = std::search(original.begin(), original.end(), std::begin(kLink), std::end(kLink));
    ASSERT_NE(original.end(), link);
    const size_t at = static_cast<size_t>(link - original.begin());
    const uint32_t holder = static_cast<uint32_t>(at / 2048);
    const uint32_t root = orvel::iso9660::Le32(original.data() + 16 * 2048 + 156 + 2);
    struct Case {
        const char* what;
        uint32_t sector;
    } cases[] = {{"its own folder", holder}, {"the root", root}, {"past the end", 0x00FFFFFF}, {"a descriptor", 16}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = original;
        orvel::iso9660::PutBoth32(bytes.data() + at + 4, c.sector);
        const fs::path broken = dir / "broken.iso";
        WriteWholeFile(broken, bytes.data(), bytes.size());
        OrvelISOControl doc;
        ASSERT_EQ(0, doc.OpenImage(broken.c_str(), false, nullptr, nullptr)) << c.what;
        size_t leaves = 0;
        EXPECT_LT(CountNodes(doc.RootFolder, "leaf.txt", leaves), 40u) << c.what;
        EXPECT_EQ(1u, leaves) << c.what;
    }
}

}  // namespace
