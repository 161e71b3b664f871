#include "imagefiles/apple_partition.h"

#include "imagefiles/image_file_factory.h"
#include "imagefiles/orvel_file.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace orvel::test;

namespace {

void PutBE16(std::vector<uint8_t>& d, size_t at, uint16_t v)
{
    d[at] = uint8_t(v >> 8);
    d[at + 1] = uint8_t(v);
}

void PutBE32(std::vector<uint8_t>& d, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        d[at + i] = uint8_t(v >> (24 - 8 * i));
}

// A new-format map entry in block `block`.
void PutPMEntry(std::vector<uint8_t>& d, uint64_t block, uint32_t count, uint32_t start, uint32_t size,
                const char* type)
{
    size_t at = block * 512;
    PutBE16(d, at, 0x504D);
    PutBE32(d, at + 4, count);
    PutBE32(d, at + 8, start);
    PutBE32(d, at + 12, size);
    std::strncpy(reinterpret_cast<char*>(&d[at + 48]), type, 32);
}

void PutSignature(std::vector<uint8_t>& d, uint64_t baseBlock, const char* signature)
{
    d[baseBlock * 512 + 1024] = uint8_t(signature[0]);
    d[baseBlock * 512 + 1025] = uint8_t(signature[1]);
}

struct Found {
    HFSVolumeKind kind;
    uint64_t base;
};

Found Search(const std::vector<uint8_t>& image)
{
    TempDir dir;
    WriteWholeFile(dir / "x.img", image.data(), image.size());
    OrvelFile file;
    EXPECT_TRUE(file.Open((dir / "x.img").c_str(), "rb"));
    uint64_t base = 99999;
    HFSVolumeKind kind = FindHFSVolume(&file, &base);
    EXPECT_EQ(IsHFSDiskImage((dir / "x.img").c_str()), kind != HFSVolumeKind::None);
    return {kind, kind == HFSVolumeKind::None ? 0 : base};
}

}  // namespace

TEST(ApplePartition, FindsBareVolumesBySignature)
{
    std::vector<uint8_t> image(64 * 512, 0);
    PutSignature(image, 0, "H+");
    EXPECT_EQ(Search(image).kind, HFSVolumeKind::HFSPlus);
    PutSignature(image, 0, "HX");
    EXPECT_EQ(Search(image).kind, HFSVolumeKind::HFSX);
    // An HFS wrapper announcing an embedded HFS+ volume is HFS.
    PutSignature(image, 0, "BD");
    image[1024 + 124] = 'H';
    image[1024 + 125] = '+';
    EXPECT_EQ(Search(image).kind, HFSVolumeKind::HFS);

    std::vector<uint8_t> tiny(1535, 0);
    PutSignature(tiny, 0, "H+");
    EXPECT_EQ(Search(tiny).kind, HFSVolumeKind::None) << "a file shorter than 1536 bytes holds no volume";
    EXPECT_EQ(Search(std::vector<uint8_t>(4096, 0)).kind, HFSVolumeKind::None);
}

TEST(ApplePartition, FollowsTheNewMapToTheFirstHfsPartition)
{
    std::vector<uint8_t> image(200 * 512, 0);
    PutPMEntry(image, 1, 4, 1, 4, "Apple_partition_map");
    PutPMEntry(image, 2, 4, 10, 20, "Apple_Free");
    PutPMEntry(image, 3, 4, 64, 100, "Apple_HFS");
    PutPMEntry(image, 4, 4, 170, 10, "Apple_HFS");
    PutSignature(image, 64, "H+");
    Found found = Search(image);
    EXPECT_EQ(found.kind, HFSVolumeKind::HFSPlus);
    EXPECT_EQ(found.base, 64u);

    // The nine-character comparison takes longer type names too.
    std::vector<uint8_t> longer = image;
    PutPMEntry(longer, 3, 4, 64, 100, "Apple_HFSX_extra");
    EXPECT_EQ(Search(longer).base, 64u);

    OrvelFile file;
    TempDir dir;
    WriteWholeFile(dir / "x.img", image.data(), image.size());
    ASSERT_TRUE(file.Open((dir / "x.img").c_str(), "rb"));
    uint64_t base = 0, size = 0;
    ASSERT_TRUE(FindHFSPartition(&file, base, size));
    EXPECT_EQ(base, 64u);
    EXPECT_EQ(size, 100u);
}

TEST(ApplePartition, MapsThatLeadNowhereEndTheSearch)
{
    // The count claims more entries than follow: the walk stops at the first
    // block without "PM".
    std::vector<uint8_t> image(200 * 512, 0);
    PutPMEntry(image, 1, 1000000, 1, 3, "Apple_partition_map");
    PutPMEntry(image, 2, 1000000, 10, 20, "Apple_Free");
    EXPECT_EQ(Search(image).kind, HFSVolumeKind::None);

    // An HFS entry at block 0 points back at the map itself: passed over.
    std::vector<uint8_t> loop(200 * 512, 0);
    PutPMEntry(loop, 1, 2, 0, 200, "Apple_HFS");
    PutPMEntry(loop, 2, 2, 1, 2, "Apple_partition_map");
    EXPECT_EQ(Search(loop).kind, HFSVolumeKind::None);

    // A partition that holds yet another map is followed, a bounded number of
    // levels deep.
    std::vector<uint8_t> nested(4096 * 512, 0);
    for (uint64_t level = 0; level < 12; ++level)
        PutPMEntry(nested, level * 100 + 1, 1, 100, 50, "Apple_HFS");
    EXPECT_EQ(Search(nested).kind, HFSVolumeKind::None);
    PutSignature(nested, 300, "BD");
    EXPECT_EQ(Search(nested).base, 300u);

    // A partition beyond the end of the file.
    std::vector<uint8_t> beyond(16 * 512, 0);
    PutPMEntry(beyond, 1, 1, 0xFFFFFFF0u, 10, "Apple_HFS");
    EXPECT_EQ(Search(beyond).kind, HFSVolumeKind::None);
}

// The driver descriptor record at block 0 names the size of the blocks the
// map counts in: its entries lie one map block apart and its start blocks
// are map blocks.  No record, or a size of 0, means 512 bytes.
TEST(ApplePartition, MapBlocksTakeTheSizeOfTheDriverDescriptorRecord)
{
    struct Case {
        const char* what;
        bool record;
        uint16_t blockBytes;
        HFSVolumeKind kind;
        uint64_t base;  // 512-byte blocks
    } cases[] = {
        {"2048-byte blocks", true, 2048, HFSVolumeKind::HFSPlus, 40 * 4},
        {"4096-byte blocks", true, 4096, HFSVolumeKind::HFSPlus, 40 * 8},
        {"512-byte blocks", true, 512, HFSVolumeKind::HFSPlus, 40},
        {"size 0", true, 0, HFSVolumeKind::HFSPlus, 40},
        {"no record", false, 0, HFSVolumeKind::HFSPlus, 40},
        {"not a power of two", true, 1536, HFSVolumeKind::None, 0},
        {"below 512", true, 256, HFSVolumeKind::None, 0},
    };
    for (const Case& c : cases) {
        const uint64_t unit = c.blockBytes > 512 ? c.blockBytes / 512 : 1;
        std::vector<uint8_t> image(400 * 512, 0);
        if (c.record) {
            PutBE16(image, 0, 0x4552);
            PutBE16(image, 2, c.blockBytes);
        }
        // Entries in map blocks 1 to 3; the HFS one, the third, starts at
        // map block 40 and the volume's signature lies two 512-byte blocks in.
        PutPMEntry(image, 1 * unit, 3, 1, 3, "Apple_partition_map");
        PutPMEntry(image, 2 * unit, 3, 4, 30, "Apple_Free");
        PutPMEntry(image, 3 * unit, 3, 40, 10, "Apple_HFS");
        PutSignature(image, 40 * unit, "H+");
        const Found found = Search(image);
        EXPECT_EQ(found.kind, c.kind) << c.what;
        EXPECT_EQ(found.base, c.base) << c.what;
    }

    // A map of 2048-byte blocks whose entry count runs past its entries, and
    // whose only HFS partition starts far beyond the file, finds nothing.
    std::vector<uint8_t> image(64 * 512, 0);
    PutBE16(image, 0, 0x4552);
    PutBE16(image, 2, 2048);
    PutPMEntry(image, 4, 0xFFFFFFFFu, 1, 3, "Apple_partition_map");
    PutPMEntry(image, 8, 0xFFFFFFFFu, 0xFFFFFFFFu, 10, "Apple_HFS");
    EXPECT_EQ(Search(image).kind, HFSVolumeKind::None);
}

TEST(ApplePartition, OldMapTakesTheFirstTfs1Entry)
{
    std::vector<uint8_t> image(300 * 512, 0);
    PutBE16(image, 512, 0x5453);
    auto entry = [&](int i, uint32_t start, uint32_t count, const char* fs) {
        size_t at = 512 + 2 + size_t(i) * 12;
        PutBE32(image, at, start);
        PutBE32(image, at + 4, count);
        std::memcpy(&image[at + 8], fs, 4);
    };
    entry(0, 0, 10, "TFS1");   // no start: does not qualify
    entry(1, 40, 0, "TFS1");   // no size: does not qualify
    entry(2, 50, 10, "XFS1");
    entry(3, 100, 80, "TFS1");
    entry(41, 200, 80, "TFS1");
    PutSignature(image, 100, "BD");
    Found found = Search(image);
    EXPECT_EQ(found.kind, HFSVolumeKind::HFS);
    EXPECT_EQ(found.base, 100u);
}

// Volumes made by independent tools.
TEST(ApplePartition, FindsVolumesMadeByPeers)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "src/folder");
    WriteWholeFile(dir / "src/folder/a.txt", std::string("hello\n"));
    std::string src = ShellQuote((dir / "src").string());
    struct Case {
        const char* name;
        std::string command;
        HFSVolumeKind kind;
        bool partitioned;
    } cases[] = {
        {"hformat.img",
         "dd if=/dev/zero of=" + ShellQuote((dir / "hformat.img").string()) +
             " bs=1k count=1440 2>/dev/null && HOME=" + ShellQuote(dir.path().string()) +
             " hformat -l Peer " + ShellQuote((dir / "hformat.img").string()),
         HFSVolumeKind::HFS, false},
        {"genisoimage.iso", "genisoimage -quiet -hfs -o " + ShellQuote((dir / "genisoimage.iso").string()) + " " + src,
         HFSVolumeKind::HFS, false},
        {"genisoimage-part.iso",
         "genisoimage -quiet -hfs -part -o " + ShellQuote((dir / "genisoimage-part.iso").string()) + " " + src,
         HFSVolumeKind::HFS, true},
        {"xorriso.iso",
         "xorriso -as mkisofs -hfsplus -o " + ShellQuote((dir / "xorriso.iso").string()) + " " + src + " 2>&1",
         HFSVolumeKind::HFSPlus, true},
        // The native form counts its map in 2048-byte blocks.
        {"xorriso-native.iso",
         "xorriso -hfsplus on -outdev " + ShellQuote((dir / "xorriso-native.iso").string()) + " -map " + src +
             " / 2>&1",
         HFSVolumeKind::HFSPlus, true},
    };
    for (const Case& c : cases) {
        CommandResult made = RunCommand(c.command);
        ASSERT_EQ(made.exit_code, 0) << c.command << "\n" << made.output;
        OrvelFile file;
        ASSERT_TRUE(file.Open((dir / c.name).c_str(), "rb"));
        uint64_t base = 0;
        EXPECT_EQ(FindHFSVolume(&file, &base), c.kind) << c.name;
        EXPECT_EQ(base != 0, c.partitioned) << c.name;
        EXPECT_TRUE(IsHFSDiskImage((dir / c.name).c_str())) << c.name;
        EXPECT_EQ(ChooseImageFileKind((dir / c.name).c_str(), false), ImageFileKind::AppleDisk) << c.name;
    }
}
