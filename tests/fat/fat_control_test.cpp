/*
 * Builds small FAT volumes in a temporary folder, opens them with an OrvelFATControl and compares
 * its codes, fields and object tree with hand-computed values. The volumes come from CreateNew,
 * from WriteBlankVolume with a chosen geometry, or from a HandImage whose root slots, FAT entries
 * and clusters a test sets before saving it. Sound volumes check the layout arithmetic; damaged
 * ones check which code comes back and that refused work leaves the file's bytes alone. fsck.fat
 * and the command-line tool give a second view of some results.
 */
#include "fat/fat_control.h"

#include <gtest/gtest.h>

#include <cstring>

#include "fat/fat_layout.h"
#include "fat/floppy_templates.h"
#include "tests/fat/fat_fixtures.h"
#include "tests/support/test_support.h"

namespace orvel::test {
namespace {

namespace fs = std::filesystem;

// The expected layout of one kind of blank floppy. dataOffset counts bytes from the start of the
// image to the first data cluster.
struct KindCase {
    int kind;
    uint32_t bytes;
    uint32_t dataOffset;
    uint32_t sectorsPerFat;
    uint8_t media;
    uint32_t serial;
};

class OrvelFATControlKinds : public ::testing::TestWithParam<KindCase> {};

// Checks the created file on disk as well as the fields the control holds after CreateNew. The
// temporary folder is set before CreateNew, and dir is declared before control so that it is
// destroyed after it.
TEST_P(OrvelFATControlKinds, BlankFloppyMatchesItsKind)
{
    const KindCase& c = GetParam();
    TempDir dir;
    SetDiskImageTempFolder(dir.path().c_str());
    OrvelFATControl control;
    ASSERT_EQ(control.CreateNew(c.kind), 0);
    EXPECT_TRUE(control.IsNew());
    const std::vector<uint8_t> image = ReadWholeFile(control.NewImagePath);
    ASSERT_EQ(image.size(), c.bytes);
    // Eleven bytes are three of jump code and eight of OEM name.
    EXPECT_EQ(std::memcmp(image.data(), "\xEB\x3C\x90OrvelISO", 11), 0);
    EXPECT_EQ(image[510], 0x55);
    EXPECT_EQ(image[511], 0xAA);
    EXPECT_EQ(fat::Le32(image.data() + 39), c.serial);
    EXPECT_EQ(std::memcmp(image.data() + 54, "FAT12   ", 8), 0);
    // One reserved sector puts the first FAT at 512, and the second follows it directly: for kind
    // 0 at 512 + 9 x 512 = 5120. FAT12 packs entries 0 and 1 into three bytes, so F0 FF FF reads
    // as 0xFF0 and 0xFFF; the zero after them is the low byte of entry 2, the first data cluster,
    // which is free.
    for (uint32_t fatStart : {512u, 512u + 512u * c.sectorsPerFat}) {
        EXPECT_EQ(image[fatStart], c.media);
        EXPECT_EQ(image[fatStart + 1], 0xFF);
        EXPECT_EQ(image[fatStart + 2], 0xFF);
        EXPECT_EQ(image[fatStart + 3], 0x00);
    }
    // The root area ends in zeros and the data area is filled with 0xF6, so these two neighbouring
    // bytes pin the exact border between them.
    EXPECT_EQ(image[c.dataOffset - 1], 0x00);
    EXPECT_EQ(image[c.dataOffset], 0xF6);
    EXPECT_EQ(control.DataOffset, c.dataOffset);
    EXPECT_EQ(control.FATBits, 12u);
    EXPECT_TRUE(control.VolumeLabel.empty());
    EXPECT_TRUE(control.Root->Children.empty());
    // With -n fsck.fat changes nothing, and exit code 0 means it found no errors.
    const PeerResult fsck = RunPeer("fsck.fat -n " + ShellQuote(control.NewImagePath));
    EXPECT_EQ(fsck.exit_code, 0) << fsck.output;
}

// dataOffset must agree with the other columns. For kind 0, 1 reserved sector, 2 x 9 FAT sectors
// and 14 root sectors make 33, and 33 x 512 = 0x4200.
INSTANTIATE_TEST_SUITE_P(Kinds, OrvelFATControlKinds,
                         ::testing::Values(KindCase{0, 1474560, 0x4200, 9, 0xF0, 0x40C94BCC},
                                           KindCase{1, 2949120, 0x4400, 9, 0xF0, 0x3FD728D6},
                                           KindCase{2, 1228800, 0x3A00, 7, 0xF9, 0x41043F8C},
                                           KindCase{3, 737280, 0x1C00, 3, 0xF9, 0x433C491A},
                                           KindCase{4, 368640, 0x1800, 2, 0xFD, 0x4BA707D7}));

TEST(OrvelFATControl, NewFloppySpaceAndUnknownKind)
{
    TempDir dir;
    SetDiskImageTempFolder(dir.path().c_str());
    OrvelFATControl control;
    // The kinds run from 0 to 4. A refused kind leaves the control usable, as the next call shows.
    EXPECT_EQ(control.CreateNew(5), 1);
    ASSERT_EQ(control.CreateNew(0), 0);
    // 1474560 bytes are 2880 sectors; less the 33 before the data, 2847 clusters of one sector
    // remain. The space total counts these clusters alone, so the FATs and the root do not show up
    // as used.
    EXPECT_EQ(control.ClusterCount, 2847u);
    uint64_t used = 0, total = 0;
    ASSERT_EQ(control.GetSpace(&used, &total), 0);
    EXPECT_EQ(total, 2847u * 512);
    EXPECT_EQ(used, 0u);
}

// The boundary between FAT12 and FAT16 lies at 4,087 clusters.
TEST(OrvelFATControl, ClusterCountChoosesTheFatWidth)
{
    TempDir dir;
    // 4086 is the last count read as FAT12 and 4087 the first read as FAT16; a reader using the
    // customary limit of 4,085 would fail on 4086. Sixteen FAT sectors hold 4096 entries of 16
    // bits, enough for 4087 clusters and the two reserved entries, so the FAT's size does not get
    // the volume refused.
    for (uint32_t clusters : {4084u, 4086u, 4087u}) {
        const fs::path path = dir / ("c" + std::to_string(clusters));
        // 1 reserved + 2 x 16 FAT sectors + 32 root sectors before the data.
        WriteBlankVolume(path, 512, 1, 1, 512, 1 + 32 + 32 + clusters, 16, 0xF8);
        OrvelFATControl control;
        ASSERT_EQ(OpenFat(control, path), 0) << clusters;
        EXPECT_EQ(control.ClusterCount, clusters);
        EXPECT_EQ(control.FATBits, clusters < 4087 ? 12u : 16u) << clusters;
    }
}

// The root area is counted in whole sectors: with 17 entries (544 bytes) in
// 512-byte sectors the data starts two sectors after the root.
TEST(OrvelFATControl, RootAreaIsRoundedUpToSectors)
{
    TempDir dir;
    const fs::path path = dir / "odd-root.img";
    WriteBlankVolume(path, 512, 1, 1, 17, 2000, 6, 0xF8);
    OrvelFATControl control;
    ASSERT_EQ(OpenFat(control, path), 0);
    // The root starts after 1 reserved and 2 x 6 FAT sectors, at sector 13. Its 544 bytes take
    // sectors 13 and 14, so the data starts at 15. Rounding down would give 14 and shift every
    // cluster by a sector.
    EXPECT_EQ(control.RootOffset, 512u * 13);
    EXPECT_EQ(control.DataOffset, 512u * 15);
    EXPECT_EQ(control.ClusterCount, 2000u - 15);
}

TEST(OrvelFATControl, OpenFailures)
{
    TempDir dir;
    OrvelFATControl control;
    EXPECT_EQ(control.Open((dir / "missing.img").c_str()), DI_ERR_OPEN_FAILED);
    EXPECT_FALSE(control.IsOpen());
    // The file starts with a jump byte but ends before a full boot sector, so it is refused for
    // its length and not for its first byte.
    WriteWholeFile(dir / "short.img", std::string(40, '\xEB'));
    EXPECT_EQ(control.Open((dir / "short.img").c_str()), DI_ERR_NOT_FAT);
    EXPECT_FALSE(control.IsOpen());
    EXPECT_EQ(control.Root, nullptr);
}

// Bad parameter blocks: each mutation of a sound 1.44 MB boot sector is
// refused, and the file stays as it was.
TEST(OrvelFATControl, BadParameterBlocksAreRefused)
{
    // Each mutation overwrites bytes of the boot sector from offset on. Numbers there are
    // little-endian: 0x2C, 0x01 is 300. One sector per FAT holds 341 entries of 12 bits, far too
    // few for some 2,800 clusters.
    struct Mutation {
        const char* what;
        int offset;
        std::vector<uint8_t> bytes;
    } mutations[] = {
        {"no jump", 0, {0x00}},
        {"media 0xFA", 21, {0xFA}},
        {"no root entries (FAT32)", 17, {0, 0}},
        {"300 bytes per sector", 11, {0x2C, 0x01}},
        {"3 sectors per cluster", 13, {3}},
        {"no reserved sectors", 14, {0, 0}},
        {"no FATs", 16, {0}},
        {"no sectors per FAT", 22, {0, 0}},
        {"areas past the volume", 19, {30, 0}},
        {"FAT too small for its clusters", 22, {1, 0}},
        {"beyond FAT16's clusters", 19, {0, 0}},
    };
    TempDir dir;
    for (const Mutation& m : mutations) {
        // A fresh image each round keeps the mutations from adding up, so a refusal belongs to the
        // one named.
        HandImage image;
        std::memcpy(image.bytes.data() + m.offset, m.bytes.data(), m.bytes.size());
        // A zero 16-bit total makes the 32-bit total at offset 32 count. 70,000 sectors at one per
        // cluster are more clusters than 16-bit entries can number.
        if (std::string(m.what) == "beyond FAT16's clusters")
            fat::PutLe32(image.bytes.data() + 32, 70000);  // 32-bit total, 9-sector FAT
        const fs::path path = dir / "bad.img";
        image.Save(path);
        OrvelFATControl control;
        EXPECT_EQ(OpenFat(control, path), DI_ERR_NOT_FAT) << m.what;
        EXPECT_EQ(ReadWholeFile(path), image.bytes) << m.what;
    }
}

// An image cut inside its first FAT.
TEST(OrvelFATControl, ShortFatIsRefused)
{
    TempDir dir;
    HandImage image;
    // 0x800 leaves the boot sector whole and 1536 of the first FAT's 4608 bytes, so the parameter
    // block passes and reading the FAT has to fail.
    image.bytes.resize(0x800);
    image.Save(dir / "cut.img");
    OrvelFATControl control;
    EXPECT_EQ(OpenFat(control, dir / "cut.img"), DI_ERR_NOT_FAT);
}

TEST(OrvelFATControl, LabelIsReadAndRootShowsIt)
{
    TempDir dir;
    HandImage image;
    // Attribute 0x08 marks a volume label. It names the root, without its padding blanks, and does
    // not become a child.
    HandImage::PutEntry(image.RootSlot(0), "MY DISK    ", 0x08, 0, 0);
    image.Save(dir / "label.img");
    OrvelFATControl control;
    ASSERT_EQ(OpenFat(control, dir / "label.img"), 0);
    EXPECT_EQ(control.VolumeLabel, "MY DISK");
    EXPECT_EQ(control.LabelSlot, 0);
    EXPECT_EQ(control.Root->Name, "MY DISK");
    EXPECT_TRUE(control.Root->Children.empty());
}

TEST(OrvelFATControl, ChainReadersStopAtBadLinks)
{
    TempDir dir;
    HandImage image;
    HandImage::PutEntry(image.RootSlot(0), "FILE    BIN", 0x20, 2, 2000);
    image.SetFat(2, 3);
    image.SetFat(3, 0xB80);  // past the last data cluster
    std::memset(image.Cluster(2), 'x', 1024);
    image.Save(dir / "link.img");
    OrvelFATControl control;
    ASSERT_EQ(OpenFat(control, dir / "link.img"), 0);
    uint32_t cluster = 0;
    // Two links from cluster 2 lead to 3 and then to 0xB80. The output keeps 3, the last cluster
    // in range. The start is checked too, even when no link is to be followed.
    EXPECT_EQ(control.ReadChainLink(2, 2, &cluster), DI_ERR_CLUSTER_RANGE);
    EXPECT_EQ(cluster, 3u);
    EXPECT_EQ(control.ReadChainLink(0xB80, 0, &cluster), DI_ERR_CLUSTER_RANGE);
    std::vector<uint8_t> buffer(2000);
    // Of the 2000 bytes asked for, clusters 2 and 3 give 1024 before the bad link; the short count
    // is the sign of failure. Starting at 100, a read of 512 takes 412 bytes from cluster 2 and
    // 100 from cluster 3.
    EXPECT_EQ(control.ReadChainData(2, 0, buffer.data(), buffer.size(), &cluster), 1024u);
    EXPECT_EQ(control.ReadChainData(2, 100, buffer.data(), 512, &cluster), 512u);
    EXPECT_EQ(cluster, 3u);
    // Reading ends at a cluster's end: it goes on at the next.
    EXPECT_EQ(control.ReadChainData(2, 0, buffer.data(), 512, &cluster), 512u);
    EXPECT_EQ(cluster, 3u);
    TempDir out;
    EXPECT_EQ(control.Root->ExtractTo(out.path().c_str(), true, nullptr, nullptr), DI_ERR_CLUSTER_RANGE);
}

// A chain that links back into itself gives each of its clusters once and
// then fails as a chain that ends early does, however large its entry says
// the file is: extraction and the command line never write the loop's data
// over and over up to the entry's size.
TEST(OrvelFATControl, LoopingChainsAreReadOnce)
{
    struct Case {
        const char* what;
        uint32_t size;
        // Cluster and successor, in chain order with each cluster listed once. The expected data
        // is built from this order, so written must be 512 times the number of links.
        std::vector<std::pair<uint32_t, uint32_t>> links;
        size_t written;
    } cases[] = {
        // The fuzzer's volume: a gigabyte claimed, cluster 32 naming itself.
        {"cluster naming itself", 0x40000000, {{2, 32}, {32, 32}}, 1024},
        // Few enough links that no bound on the chain's length could see it.
        {"link back to the first", 3 * 512, {{2, 3}, {3, 2}}, 1024},
        {"link back in a block", 200 * 512, {{2, 3}, {3, 4}, {4, 3}}, 1536},
    };
    for (const Case& c : cases) {
        TempDir dir;
        HandImage image;
        HandImage::PutEntry(image.RootSlot(0), "LOOP    BIN", 0x20, 2, c.size);
        for (const auto& [cluster, next] : c.links) {
            image.SetFat(cluster, next);
            // The letter depends on the cluster: 2 gives c, 3 gives d and 32 gives g. A repeated
            // or misplaced cluster therefore shows in the extracted bytes.
            std::memset(image.Cluster(cluster), int('a' + cluster % 26), 512);
        }
        image.Save(dir / "loop.img");
        OrvelFATControl control;
        ASSERT_EQ(OpenFat(control, dir / "loop.img"), 0) << c.what;
        EXPECT_TRUE(control.Damaged) << c.what;
        uint64_t reported = 0;
        // Keeps the latest value instead of adding up, because done is a running total.
        auto progress = [](void* user, OrvelDIObject*, uint64_t done) { *static_cast<uint64_t*>(user) = done; };
        EXPECT_EQ(control.Root->ExtractTo(dir.path().c_str(), true, progress, &reported), DI_ERR_CLUSTER_END)
            << c.what;
        // The data read before the loop closes stays on disk although the extraction fails.
        EXPECT_EQ(fs::file_size(dir / "LOOP.BIN"), c.written) << c.what;
        EXPECT_EQ(reported, c.written) << c.what;
        // The chain's clusters in their order, each once.
        std::vector<uint8_t> expected;
        for (const auto& link : c.links)
            expected.insert(expected.end(), 512, uint8_t('a' + link.first % 26));
        EXPECT_EQ(ReadWholeFile(dir / "LOOP.BIN"), expected) << c.what;

        // The tool must fail as well and print the code, yet leave the same partial file.
        const PeerResult tool = RunFatimage("extract " + ShellQuote((dir / "loop.img").string()) + " " +
                                            ShellQuote((dir / "out").string()));
        EXPECT_NE(tool.exit_code, 0) << c.what;
        EXPECT_NE(tool.output.find("0x40007"), std::string::npos) << c.what << tool.output;
        EXPECT_EQ(fs::file_size(dir / "out" / "LOOP.BIN"), c.written) << c.what;
    }
}

// Damaged images: each opens (or fails) with a clear code in bounded time
// and is never written.
TEST(OrvelFATControl, DamagedImages)
{
    TempDir dir;
    // Reading and editing are judged apart: an image may extract without error and still refuse a
    // change.
    struct Case {
        const char* what;
        void (*build)(HandImage&);
        int openResult;
        int extractResult;
        int editResult;
    } cases[] = {
        {"folder naming itself",
         [](HandImage& i) {
             // AGAIN leads back to its own folder's cluster and ROOT to cluster 0, which stands
             // for the root folder. Following either would never end.
             HandImage::PutEntry(i.RootSlot(0), "LOOP       ", 0x10, 2, 0);
             i.SetFat(2, 0xFFF);
             HandImage::PutEntry(i.Cluster(2), ".          ", 0x10, 2, 0);
             HandImage::PutEntry(i.Cluster(2) + 32, "..         ", 0x10, 0, 0);
             HandImage::PutEntry(i.Cluster(2) + 64, "AGAIN      ", 0x10, 2, 0);
             HandImage::PutEntry(i.Cluster(2) + 96, "ROOT       ", 0x10, 0, 0);
         },
         0, 0, 0},
        {"files sharing clusters",
         [](HandImage& i) {
             // ONE needs two clusters for its 600 bytes, 2 and 3, and TWO starts at 3. Each file
             // reads well alone, but the shared cluster makes the edit fail.
             HandImage::PutEntry(i.RootSlot(0), "ONE     TXT", 0x20, 2, 600);
             HandImage::PutEntry(i.RootSlot(1), "TWO     TXT", 0x20, 3, 100);
             i.SetFat(2, 3);
             i.SetFat(3, 0xFFF);
         },
         0, 0, DI_ERR_CLUSTER_RANGE},
        {"chain looping on itself",
         [](HandImage& i) {
             HandImage::PutEntry(i.RootSlot(0), "LOOP    BIN", 0x20, 2, 100000);
             i.SetFat(2, 3);
             i.SetFat(3, 2);
         },
         0, DI_ERR_CLUSTER_END, DI_ERR_CLUSTER_RANGE},
        {"folder chain looping",
         [](HandImage& i) {
             HandImage::PutEntry(i.RootSlot(0), "DIR        ", 0x10, 2, 0);
             i.SetFat(2, 3);
             i.SetFat(3, 2);
         },
         0, 0, DI_ERR_CLUSTER_RANGE},
        {"size past the volume",
         [](HandImage& i) {
             // The chain itself is sound but one cluster long, so extraction runs out of data
             // while an edit is still accepted.
             HandImage::PutEntry(i.RootSlot(0), "HUGE    BIN", 0x20, 2, 0x7FFFFFFF);
             i.SetFat(2, 0xFFF);
         },
         0, DI_ERR_CLUSTER_END, 0},
        {"FAT entry 0 zeroed",
         [](HandImage& i) {
             // Entries 0 and 1 belong to no data cluster, so losing them harms neither reading nor
             // editing.
             i.SetFat(0, 0);
             i.SetFat(1, 0);
         },
         0, 0, 0},
    };
    for (const Case& c : cases) {
        HandImage image;
        c.build(image);
        const fs::path path = dir / "damaged.img";
        image.Save(path);
        OrvelFATControl control;
        ASSERT_EQ(OpenFat(control, path), c.openResult) << c.what;
        TempDir out;
        EXPECT_EQ(control.Root->ExtractTo(out.path().c_str(), true, nullptr, nullptr), c.extractResult) << c.what;
        OrvelDIObject* made = nullptr;
        EXPECT_EQ(control.Root->FolderCommand(1, "NEW", &made), c.editResult) << c.what;
        // After a refused edit, Save gives the same code and writes nothing. Cases whose edit
        // succeeds are not saved here.
        if (c.editResult) {
            EXPECT_EQ(control.Save(nullptr, nullptr), c.editResult) << c.what;
            EXPECT_EQ(ReadWholeFile(path), image.bytes) << c.what;
        }
    }
}

TEST(OrvelFATControl, FolderLoopsAreDropped)
{
    TempDir dir;
    HandImage image;
    HandImage::PutEntry(image.RootSlot(0), "LOOP       ", 0x10, 2, 0);
    image.SetFat(2, 0xFFF);
    HandImage::PutEntry(image.Cluster(2), ".          ", 0x10, 2, 0);
    HandImage::PutEntry(image.Cluster(2) + 32, "..         ", 0x10, 0, 0);
    HandImage::PutEntry(image.Cluster(2) + 64, "AGAIN      ", 0x10, 2, 0);
    // This entry follows the looping one, so finding it shows that the reader skips AGAIN and goes
    // on through the folder.
    HandImage::PutEntry(image.Cluster(2) + 96, "FILE    TXT", 0x20, 0, 0);
    image.Save(dir / "loop.img");
    OrvelFATControl control;
    ASSERT_EQ(OpenFat(control, dir / "loop.img"), 0);
    ASSERT_EQ(control.Root->Children.size(), 1u);
    OrvelDIObject* loop = control.Root->Children[0];
    ASSERT_EQ(loop->Children.size(), 1u);
    EXPECT_EQ(loop->Children[0]->Name, "FILE.TXT");
}

TEST(OrvelFATControl, SaveAsToAMissingFolderFailsAndOntoItselfIsRefused)
{
    TempDir dir;
    HandImage image;
    image.Save(dir / "a.img");
    OrvelFATControl control;
    ASSERT_EQ(OpenFat(control, dir / "a.img"), 0);
    EXPECT_EQ(control.SaveAs((dir / "no/such/b.img").c_str(), nullptr, nullptr), 1);
    // The target is the image the control has open. The comparison below shows that the refusal
    // comes before a byte of it is changed.
    EXPECT_EQ(control.SaveAs((dir / "a.img").c_str(), nullptr, nullptr), 1);
    EXPECT_EQ(ReadWholeFile(dir / "a.img"), image.bytes);
}

TEST(OrvelFATControl, EmptyLabelWritesADeletedLabelEntry)
{
    TempDir dir;
    HandImage image;
    HandImage::PutEntry(image.RootSlot(0), "FILE    TXT", 0x20, 0, 0);
    image.Save(dir / "a.img");
    OrvelFATControl control;
    ASSERT_EQ(OpenFat(control, dir / "a.img"), 0);
    ASSERT_EQ(control.Save(nullptr, nullptr), 0);
    const auto saved = ReadWholeFile(dir / "a.img");
    // 0x2600 is the root's start, after 1 + 2 x 9 sectors. FILE.TXT keeps slot 0, so the label
    // entry lands in slot 1: 0xE5 in its first byte marks it deleted, while the attribute at byte
    // 11 still says label.
    EXPECT_EQ(saved[0x2600 + 32], 0xE5);
    EXPECT_EQ(saved[0x2600 + 32 + 11], 0x08);
}

}  // namespace
}  // namespace orvel::test
