// HFS and HFS+ hybrids generated into the block store and read back the way
// a burner reads them: the layout the store gives the volume, the
// independent readers (mmls, sleuthkit, 7-Zip, hfsutils) finding every file,
// resource forks, and the part of the image that a save of the same
// document writes alike.  (The HFS size limit in the store is tested with
// the other store layouts.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "generation/cd_mem_mgr.h"
#include "core/status_codes.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/support/apple_volume.h"
#include "tests/support/store_compare.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::Decomposed;
using orvel::test::DescribeDifference;
using orvel::test::ExtractPartition;
using orvel::test::FsstatValue;
using orvel::test::HfsutilsEnvironment;
using orvel::test::MacBinary;
using orvel::test::MakeAppleTestTree;
using orvel::test::MakeForkedHFSVolume;
using orvel::test::PatternBytes;
using orvel::test::ReadTree;
using orvel::test::ReadStore;
using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::SharedAppleVolumePart;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WithoutGenerationTimes;
using orvel::test::WriteTestFiles;
using orvel::test::WriteWholeFile;

namespace {

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

uint32_t Be32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}
uint16_t Be16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

// The Apple test tree, with two names that HFS cuts to the same 31
// characters and a file large enough for hfsutils, which mount no volume
// under 800 KiB (the store keeps no 10 MiB of free blocks).
std::map<std::string, std::string> MakeSource(const fs::path& root, int manyFiles)
{
    std::map<std::string, std::string> files = MakeAppleTestTree(root, manyFiles);
    const std::map<std::string, std::string> more = {{std::string(40, 'n') + "1", PatternBytes(10, 40)},
                                                     {std::string(40, 'n') + "2", PatternBytes(11, 41)},
                                                     {"sub/filler.bin", PatternBytes(600000, 42)}};
    WriteTestFiles(root, more);
    files.insert(more.begin(), more.end());
    return files;
}

void MakeDocument(OrvelISOControl& doc, const fs::path& source, bool plus, bool iso)
{
    ASSERT_EQ(0, doc.NewImage());
    doc.ISO9660Enabled = iso ? 1 : 0;
    doc.JolietEnabled = iso ? 1 : 0;
    doc.UDFEnabled = 0;
    doc.HFSPlusEnabled = plus ? 1 : 0;
    doc.HFSEnabled = plus ? 0 : 1;
    doc.RootFolder->Name = "Store Vol";
    for (const fs::directory_entry& entry : fs::directory_iterator(source))
        ASSERT_EQ(0, doc.RootFolder->AddDiskItem(entry.path().c_str(), nullptr)) << entry.path();
}

// Generates the document into a fresh store and writes what a burner would
// read into a file.
std::vector<uint8_t> Generate(OrvelISOControl& doc, const fs::path& dir, const fs::path& image)
{
    fs::create_directories(dir / "tmp");
    OrvelCDMemMgr store(2048, (dir / "tmp").c_str(), 0, OrvelCDMemMgr::kDefaultBlockCount);
    EXPECT_EQ(0, doc.GenerateToStore(&store, nullptr, nullptr));
    std::vector<uint8_t> bytes = ReadStore(store);
    WriteWholeFile(image, std::string(bytes.begin(), bytes.end()));
    return bytes;
}

// Counts the set bits of a bitmap (most significant bit first) over blocks
// [0, blocks).
uint64_t SetBits(const uint8_t* bitmap, uint64_t blocks)
{
    uint64_t set = 0;
    for (uint64_t n = 0; n < blocks; ++n) set += (bitmap[n / 8] >> (7 - n % 8)) & 1;
    return set;
}

TEST(HfsPlusInTheStore, TheLayoutAndEveryIndependentReaderAgree)
{
    TempDir dir;
    const auto files = MakeSource(dir / "src", 60);
    OrvelISOControl doc;
    MakeDocument(doc, dir / "src", true, true);
    const fs::path image = dir / "store.iso";
    const std::vector<uint8_t> b = Generate(doc, dir.path(), image);
    ASSERT_GT(b.size(), 20u * 2048);
    const uint64_t end = b.size() / 2048;

    // Block 0: the driver descriptor map and three map entries; the volume
    // runs from block 11 to 4 blocks before the end, which are free.
    EXPECT_EQ('E', b[0]);
    EXPECT_EQ('R', b[1]);
    EXPECT_EQ(end * 4, Be32(b, 4));
    for (int entry = 1; entry <= 3; ++entry) {
        EXPECT_EQ('P', b[entry * 512]);
        EXPECT_EQ('M', b[entry * 512 + 1]);
        EXPECT_EQ(3u, Be32(b, entry * 512 + 4));
    }
    EXPECT_EQ("OrvelISO Tessarn v5.2", std::string(reinterpret_cast<const char*>(&b[1024 + 16])));
    EXPECT_EQ(44u, Be32(b, 1024 + 8));
    EXPECT_EQ((end - 4) * 4 - 44, Be32(b, 1024 + 12));
    EXPECT_EQ("Apple_Free", std::string(reinterpret_cast<const char*>(&b[1536 + 48])));
    EXPECT_EQ(16u, Be32(b, 1536 + 12));
    EXPECT_EQ(std::vector<uint8_t>(4 * 2048, 0), std::vector<uint8_t>(b.end() - 4 * 2048, b.end()));

    // The header at byte 1024 of block 11, and its copy at byte 1024 of the
    // volume's last block.
    const size_t header = 11 * 2048 + 1024;
    EXPECT_EQ(0x482Bu, Be16(b, header));
    EXPECT_EQ(4u, Be16(b, header + 2));
    EXPECT_EQ(2048u, Be32(b, header + 40));
    const uint32_t total = Be32(b, header + 44);
    EXPECT_EQ(end - 4 - 11, total);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + header, b.begin() + header + 512),
              std::vector<uint8_t>(b.begin() + (end - 5) * 2048 + 1024, b.begin() + (end - 5) * 2048 + 1536));
    // The bitmap marks every block up to its own last one and the block of
    // the alternate header; the free count is what it leaves clear.
    const uint32_t bitmapStart = Be32(b, header + 112 + 16), bitmapBlocks = Be32(b, header + 112 + 20);
    const uint8_t* bitmap = b.data() + (11 + bitmapStart) * 2048;
    EXPECT_EQ(bitmapStart + bitmapBlocks + 1, SetBits(bitmap, total));
    EXPECT_EQ(1, (bitmap[(total - 1) / 8] >> (7 - (total - 1) % 8)) & 1);
    EXPECT_EQ(total - SetBits(bitmap, total), Be32(b, header + 48));
    EXPECT_EQ(4u, Be32(b, header + 48));
    // Both trees are whole blocks of whole 4096-byte nodes, and each header
    // counts the nodes its fork holds.
    for (size_t fork : {192u, 272u}) {
        const uint64_t length = uint64_t{Be32(b, header + fork)} << 32 | Be32(b, header + fork + 4);
        const uint32_t start = Be32(b, header + fork + 16);
        const size_t node0 = (11 + start) * 2048;
        EXPECT_EQ(4096u, Be16(b, node0 + 14 + 18));
        EXPECT_EQ(length / 4096, Be32(b, node0 + 14 + 22));
        EXPECT_EQ(length / 2048, Be32(b, header + fork + 20));
    }

    const fs::path volume = ExtractPartition(image, dir / "volume.hfsplus");
    auto stat = RunCommand("fsstat -f hfs " + Q(volume));
    ASSERT_EQ(0, stat.exit_code) << stat.output;
    EXPECT_EQ("Store Vol", FsstatValue(stat.output, "Volume Name"));
    EXPECT_EQ(std::to_string(files.size()), FsstatValue(stat.output, "Number of files"));
    EXPECT_EQ("3", FsstatValue(stat.output, "Number of folders")) << "the root is not counted";
    // fls lists the whole tree from the catalog; icat gives the data back.
    auto listing = RunCommand("fls -f hfs -r -p " + Q(volume));
    ASSERT_EQ(0, listing.exit_code) << listing.output;
    for (const auto& [path, data] : files) {
        const std::string stored = Decomposed(path);
        EXPECT_NE(std::string::npos, listing.output.find("\t" + stored + "\n")) << path;
        if (path.rfind("many/", 0) == 0 && path.find("1.dat") == std::string::npos)
            continue;  // a sample of the big folder is enough for the lookups
        auto inode = RunCommand("ifind -f hfs -n " + ShellQuote(stored) + " " + Q(volume));
        ASSERT_EQ(0, inode.exit_code) << path << "\n" << inode.output;
        ASSERT_EQ(0, RunCommand("icat -f hfs " + Q(volume) + " " + inode.output.substr(0, inode.output.find('\n')) +
                                " > " + Q(dir / "out.bin"))
                         .exit_code);
        EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), ReadWholeFile(dir / "out.bin")) << path;
    }
    auto extract = RunCommand("7zz x -y -o" + Q(dir / "x") + " " + Q(volume) + " 2>&1");
    ASSERT_EQ(0, extract.exit_code) << extract.output;
    EXPECT_EQ(std::string::npos, extract.output.find("WARNING")) << extract.output;
    std::map<std::string, std::string> expected;
    for (const auto& [path, data] : files) expected[Decomposed(path)] = data;
    EXPECT_EQ(expected, ReadTree(dir / "x" / "Store Vol"));
}

TEST(HfsInTheStore, HfsutilsReadEveryFileByNameAndTheVolumeAddsUp)
{
    TempDir dir;
    const auto files = MakeSource(dir / "src", 60);
    OrvelISOControl doc;
    MakeDocument(doc, dir / "src", false, true);
    const fs::path image = dir / "store.iso";
    const std::vector<uint8_t> b = Generate(doc, dir.path(), image);
    const uint64_t end = b.size() / 2048;

    // The master directory block: 1024-byte blocks from block 16, the used
    // blocks and a reserve of ten, whose last holds the alternate copy.
    const size_t mdb = 11 * 2048 + 1024;
    EXPECT_EQ(0x4244u, Be16(b, mdb));
    EXPECT_EQ(1024u, Be32(b, mdb + 20));
    EXPECT_EQ(20u, Be16(b, mdb + 28));
    const uint16_t used = Be16(b, mdb + 16), blocks = Be16(b, mdb + 18);
    EXPECT_EQ(used + 10u, blocks);
    EXPECT_EQ((end - 4 - 16) * 2, blocks);
    const size_t alternate = 16 * 2048 + size_t{blocks} * 1024 - 1024;
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + mdb, b.begin() + mdb + 162),
              std::vector<uint8_t>(b.begin() + alternate, b.begin() + alternate + 162));
    const uint8_t* bitmap = b.data() + 11 * 2048 + 1536;
    EXPECT_EQ(used + 1u, SetBits(bitmap, blocks));
    EXPECT_EQ(blocks - used - 1u, Be16(b, mdb + 34));
    EXPECT_EQ(3u, Be32(b, mdb + 88)) << "folders without the root";

    const fs::path volume = ExtractPartition(image, dir / "volume.hfs");
    const std::string env = HfsutilsEnvironment(dir.path());
    ASSERT_EQ(0, RunCommand(env + "hmount " + Q(volume)).exit_code);
    auto names = RunCommand(env + "hls -1");
    EXPECT_NE(std::string::npos, names.output.find(std::string(31, 'n') + "\n")) << names.output;
    EXPECT_NE(std::string::npos, names.output.find(std::string(29, 'n') + "~1\n")) << names.output;
    for (const auto& [path, data] : files) {
        if (path.rfind(std::string(40, 'n'), 0) == 0)
            continue;  // cut names, listed above
        std::string macPath = ":" + path;
        for (char& c : macPath) c = c == '/' ? ':' : c;
        auto convert = RunCommand("printf %s " + ShellQuote(macPath) + " | iconv -f UTF-8 -t MACINTOSH");
        ASSERT_EQ(0, convert.exit_code);
        fs::remove(dir / "out.bin");
        auto copy = RunCommand(env + "hcopy -r " + ShellQuote(convert.output) + " " + Q(dir / "out.bin"));
        ASSERT_EQ(0, copy.exit_code) << path << "\n" << copy.output;
        EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), ReadWholeFile(dir / "out.bin")) << path;
    }
    RunCommand(env + "humount");
}

// The B-tree files are the store's own work files: read by path when the
// image is read, removed with the store's work folder.
TEST(AppleVolumesInTheStore, TheTreeFilesLiveUntilTheStoreIsCleared)
{
    TempDir dir;
    MakeSource(dir / "src", 3);
    for (bool plus : {true, false}) {
        SCOPED_TRACE(plus ? "HFS+" : "HFS");
        OrvelISOControl doc;
        MakeDocument(doc, dir / "src", plus, true);
        fs::create_directories(dir / "tmp");
        OrvelCDMemMgr store(2048, (dir / "tmp").c_str(), 0, OrvelCDMemMgr::kDefaultBlockCount);
        ASSERT_EQ(0, doc.GenerateToStore(&store, nullptr, nullptr));
        const std::string folder = store.WorkFolder();
        ASSERT_FALSE(folder.empty());
        int trees = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name.rfind("dir_", 0) == 0 || name.rfind("ext_", 0) == 0) << name;
            EXPECT_EQ(".tmp", entry.path().extension().string());
            ++trees;
        }
        EXPECT_EQ(2, trees);
        EXPECT_FALSE(ReadStore(store).empty());
        store.Clear();
        EXPECT_FALSE(fs::exists(folder));
    }
}

// Store and saved file of one document, compared where the two layouts are
// the same (the differences are listed with SharedAppleVolumePart).
TEST(AppleVolumesInTheStore, TheStoreWritesTheSavedVolumeWhereTheLayoutsAgree)
{
    TempDir dir;
    MakeSource(dir / "src", 80);
    for (bool plus : {true, false}) {
        SCOPED_TRACE(plus ? "HFS+" : "HFS");
        OrvelISOControl doc;
        MakeDocument(doc, dir / "src", plus, true);
        const std::vector<uint8_t> generated = Generate(doc, dir.path(), dir / "store.iso");
        ASSERT_EQ(0, doc.SaveToFile((dir / "saved.iso").c_str(), nullptr, nullptr));
        const std::vector<uint8_t> saved = ReadWholeFile(dir / "saved.iso");
        const std::vector<uint8_t> a = SharedAppleVolumePart(WithoutGenerationTimes(saved));
        const std::vector<uint8_t> b = SharedAppleVolumePart(WithoutGenerationTimes(generated));
        EXPECT_GT(a.size(), 100u * 2048) << "the catalog and the file data are compared";
        EXPECT_EQ("", DescribeDifference(a, b));
    }
}

// Resource forks of an opened HFS volume are copied into new blocks of the
// store and read when the store is read.
TEST(AppleVolumesInTheStore, ResourceForksOfAnOpenedVolumeAreCopied)
{
    TempDir dir;
    const std::string env = HfsutilsEnvironment(dir.path());
    const std::string data = PatternBytes(3000, 31), resource = PatternBytes(50000, 32);
    const fs::path source = dir / "source.hfs";
    ASSERT_NO_FATAL_FAILURE(MakeForkedHFSVolume(source, dir.path(), {{"forked", data, resource}}));

    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage(source.c_str(), false, nullptr, nullptr));
    ASSERT_EQ(1, doc.HFSFound);
    doc.ISO9660Enabled = 1;
    doc.HFSEnabled = 1;
    // hfsutils mount nothing under 800 KiB.
    WriteWholeFile(dir / "filler.bin", PatternBytes(900000, 33));
    ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "filler.bin").c_str(), nullptr));
    const fs::path image = dir / "store.iso";
    Generate(doc, dir.path(), image);
    const fs::path volume = ExtractPartition(image, dir / "volume.hfs");
    ASSERT_EQ(0, RunCommand(env + "hmount " + Q(volume)).exit_code);
    auto copy = RunCommand(env + "hcopy -m :forked " + Q(dir / "out.bin"));
    RunCommand(env + "humount");
    ASSERT_EQ(0, copy.exit_code) << copy.output;
    const std::vector<uint8_t> out = ReadWholeFile(dir / "out.bin");
    const std::string expected = MacBinary("forked", data, resource);
    ASSERT_GE(out.size(), expected.size());
    EXPECT_EQ(expected.substr(128), std::string(out.begin() + 128, out.begin() + static_cast<long>(expected.size())));
}

}  // namespace
