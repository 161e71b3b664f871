// The fixed areas of an image generated into the block store: where the
// ISO 9660 descriptors go with and without Joliet and a boot image, and the
// HFS size limit, which ends a generation before anything is placed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "generation/cd_mem_mgr.h"
#include "core/status_codes.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/support/store_compare.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::ReadStore;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

constexpr size_t kSector = 2048;

struct DescriptorCase {
    bool joliet;
    bool boot;
    std::vector<int> types;  // of blocks 16 to 19, -1 for a zero block
};

class StoreDescriptors : public ::testing::TestWithParam<DescriptorCase> {};

// Without UDF four blocks are kept from 16 whatever is written: primary,
// boot record, supplementary, terminator, packed in that order.
TEST_P(StoreDescriptors, ArePackedFromBlock16)
{
    const DescriptorCase c = GetParam();
    TempDir dir;
    WriteWholeFile(dir / "file.txt", std::string(3000, 'f'));
    WriteWholeFile(dir / "loader.bin", std::string(8192, '\x90'));
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.NewImage());
    ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "file.txt").c_str(), nullptr));
    doc.JolietEnabled = c.joliet;
    if (c.boot) {
        ASSERT_EQ(0, doc.SetBootImage((dir / "loader.bin").c_str(), 0, 0, 4));
    }
    OrvelCDMemMgr store(2048, dir.path().c_str(), 0, OrvelCDMemMgr::kDefaultBlockCount);
    ASSERT_EQ(0, doc.GenerateToStore(&store, nullptr, nullptr));
    const std::vector<uint8_t> image = ReadStore(store);
    ASSERT_GT(image.size(), 20 * kSector);
    EXPECT_EQ(std::vector<uint8_t>(16 * kSector, 0), std::vector<uint8_t>(image.begin(), image.begin() + 16 * kSector));
    for (size_t i = 0; i < 4; ++i) {
        const uint8_t* block = image.data() + (16 + i) * kSector;
        if (c.types[i] < 0) {
            EXPECT_EQ(std::vector<uint8_t>(kSector, 0), std::vector<uint8_t>(block, block + kSector)) << 16 + i;
            continue;
        }
        EXPECT_EQ(c.types[i], block[0]) << 16 + i;
        EXPECT_EQ("CD001", std::string(reinterpret_cast<const char*>(block + 1), 5)) << 16 + i;
    }
    // The first block after the descriptors is no longer theirs.
    EXPECT_NE("CD001", std::string(reinterpret_cast<const char*>(image.data() + 20 * kSector + 1), 5));
}

INSTANTIATE_TEST_SUITE_P(Cases, StoreDescriptors,
                         ::testing::Values(DescriptorCase{true, false, {1, 2, 255, -1}},
                                           DescriptorCase{true, true, {1, 0, 2, 255}},
                                           DescriptorCase{false, true, {1, 0, 255, -1}},
                                           DescriptorCase{false, false, {1, 255, -1, -1}}));

// HFS numbers its 1024-byte allocation blocks in 16 bits and keeps a quarter
// free: a document of 48 MiB or more is refused with 401 before any block
// is placed; 47 MiB is generated.  The data are holes, so the test costs
// no disk.
TEST(StoreHFSLimit, FortyEightMiBIsRefusedFortySevenIsGenerated)
{
    TempDir dir;
    for (const auto& [mib, status] : {std::pair{48, kImageHfsTooLarge}, std::pair{47, 0}}) {
        const fs::path file = dir / ("data" + std::to_string(mib) + ".bin");
        const int fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(0, ::ftruncate(fd, static_cast<off_t>(mib) << 20));
        ::close(fd);
        OrvelISOControl doc;
        ASSERT_EQ(0, doc.NewImage());
        ASSERT_EQ(0, doc.RootFolder->AddDiskItem(file.c_str(), nullptr));
        doc.HFSEnabled = 1;
        OrvelCDMemMgr store(2048, dir.path().c_str(), 0, OrvelCDMemMgr::kDefaultBlockCount);
        EXPECT_EQ(status, doc.GenerateToStore(&store, nullptr, nullptr)) << mib;
        if (status)
            EXPECT_EQ(0u, store.ImageEnd()) << "placed before the limit was checked";
        else
            EXPECT_GT(store.ImageEnd(), uint32_t{47} << 9);
    }
}

// HFS+ on leaves HFS off, in the document too.
TEST(StoreHFSLimit, HFSPlusTurnsHFSOff)
{
    TempDir dir;
    WriteWholeFile(dir / "file.txt", std::string(3000, 'f'));
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.NewImage());
    ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "file.txt").c_str(), nullptr));
    doc.HFSEnabled = doc.HFSPlusEnabled = 1;
    OrvelCDMemMgr store(2048, dir.path().c_str(), 0, OrvelCDMemMgr::kDefaultBlockCount);
    ASSERT_EQ(0, doc.GenerateToStore(&store, nullptr, nullptr));
    EXPECT_EQ(1, doc.HFSPlusEnabled);
    EXPECT_EQ(0, doc.HFSEnabled);
}

}  // namespace
