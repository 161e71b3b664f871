// What a save in place must leave alone until it commits: every sector the
// image on disk points to, including what the document's map does not hold
// (the tree it did not load, the path tables, files deleted before the
// save).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "generation/old_image_use.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_object.h"
#include "imagetree/iso_node_tree.h"
#include "tests/support/apple_volume.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

std::string Q(const fs::path& path) { return "'" + path.string() + "'"; }

uint32_t Le32At(const std::vector<uint8_t>& bytes, size_t at)
{
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

bool Covers(const SectorRuns& runs, uint64_t first, uint64_t count)
{
    return std::any_of(runs.begin(), runs.end(),
                       [&](const auto& run) { return run.first <= first && first + count <= run.second; });
}

}  // namespace

TEST(OldImageUse, CoversWhatTheMapDoesNotHold)
{
    TempDir dir;
    fs::create_directories(dir / "tree" / "dir");
    for (int i = 0; i < 40; ++i)
        WriteWholeFile(dir / "tree" / "dir" / ("a_rather_long_file_name_" + std::to_string(i) + ".txt"),
                       orvel::test::PatternBytes(3000 + static_cast<size_t>(i), static_cast<unsigned>(i)));
    WriteWholeFile(dir / "tree" / "gone.bin", orvel::test::PatternBytes(20000, 99));
    const fs::path image = dir / "rr.iso";
    orvel::test::MustRunCommand("genisoimage -quiet -R -J -o " + Q(image) + " " + Q(dir / "tree"));
    const std::vector<uint8_t> bytes = orvel::test::ReadWholeFile(image);

    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage(image.c_str(), false, nullptr, nullptr));
    auto* gone = dynamic_cast<OrvelISONodeObject*>(doc.RootFolder->FindChild("gone.bin"));
    ASSERT_NE(nullptr, gone);
    const uint32_t goneFirst = gone->StartSector;
    ASSERT_EQ(0, doc.RootFolder->RemoveChild(gone));
    ASSERT_EQ(nullptr, doc.SectorMap.FindUsedExtent(goneFirst));

    const std::optional<SectorRuns> use = OldImageUse(&doc, doc.SourceFile, {});
    ASSERT_TRUE(use.has_value());
    EXPECT_TRUE(Covers(*use, goneFirst, 10)) << "a file deleted before the save";
    // The Joliet descriptor follows the primary one: its root folder and
    // path tables, which the loaded Rock Ridge tree does not reach.
    const size_t joliet = 17 * 2048;
    ASSERT_EQ(2, bytes[joliet]);
    const uint32_t jolietRoot = Le32At(bytes, joliet + 158);
    EXPECT_TRUE(Covers(*use, jolietRoot, 1)) << "the Joliet root folder";
    EXPECT_TRUE(Covers(*use, Le32At(bytes, joliet + 140), 1)) << "the Joliet path table";
    EXPECT_TRUE(Covers(*use, Le32At(bytes, 16 * 2048 + 140), 1)) << "the primary path table";
    // Every folder of the Joliet tree: its subfolder's extent is listed in
    // its root.
    bool sawFolder = false;
    for (size_t at = size_t{jolietRoot} * 2048; bytes[at] != 0; at += bytes[at]) {
        if ((bytes[at + 25] & 2) && bytes[at + 32] > 1) {
            EXPECT_TRUE(Covers(*use, Le32At(bytes, at + 2), (Le32At(bytes, at + 10) + 2047) / 2048));
            sawFolder = true;
        }
    }
    EXPECT_TRUE(sawFolder);
    // Beyond the old image nothing is used.
    EXPECT_FALSE(Covers(*use, bytes.size() / 2048, 1));
    doc.CloseImage();

    // A UDF volume is not in the map: nothing may be written around it.
    const fs::path udf = dir / "udf.iso";
    orvel::test::MustRunCommand("genisoimage -quiet -R -J -udf -o " + Q(udf) + " " + Q(dir / "tree"));
    ASSERT_EQ(0, doc.OpenImage(udf.c_str(), false, nullptr, nullptr));
    EXPECT_FALSE(OldImageUse(&doc, doc.SourceFile, {}).has_value());
}
