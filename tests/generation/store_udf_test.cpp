// UDF generated into the block store: bridge and UDF-only images read back
// from the store equal the saved file of the same document (but for the
// times listed in tests/support/store_compare.h), pass udfinfo and 7-Zip, and
// open again in our reader; a 1.5 GiB file of holes comes back whole through
// 7-Zip, its data spread over several allocation descriptors.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "generation/cd_mem_mgr.h"
#include "generation/cd_output_control.h"
#include "core/status_codes.h"
#include "generation/store_sink.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "tests/support/store_compare.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::DescribeDifference;
using orvel::test::ReadStore;
using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WithoutGenerationTimes;
using orvel::test::WriteWholeFile;

namespace {

using Tree = std::map<std::string, std::vector<uint8_t>>;

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

const uint8_t* Block(const std::vector<uint8_t>& image, uint64_t block) { return image.data() + block * 2048; }
uint16_t Tag(const std::vector<uint8_t>& image, uint64_t block) { return static_cast<uint16_t>(Le32(Block(image, block))); }
std::string Identifier(const std::vector<uint8_t>& image, uint64_t block)
{
    return std::string(reinterpret_cast<const char*>(Block(image, block)) + 1, 5);
}

// The udfinfo line key=value, as one map.
std::map<std::string, std::string> Udfinfo(const fs::path& image)
{
    const auto result = RunCommand("udfinfo " + Q(image));
    EXPECT_EQ(0, result.exit_code) << result.output;
    std::map<std::string, std::string> fields;
    size_t at = 0;
    for (size_t end; (end = result.output.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = result.output.substr(at, end - at);
        const size_t equals = line.find('=');
        // "start=16, blocks=N, type=PSPACE" lines are kept whole under their type.
        const size_t type = line.find("type=");
        if (type != std::string::npos)
            fields[line.substr(type)] = line;
        else if (equals != std::string::npos)
            fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return fields;
}

// Files and folders ("name/") below a folder on disk.
Tree DiskTree(const fs::path& root, const std::string& except = "")
{
    Tree tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().filename() == except)
            continue;
        const std::string relative = fs::relative(entry.path(), root).string();
        if (entry.is_directory())
            tree[relative + "/"] = {};
        else
            tree[relative] = ReadWholeFile(entry.path());
    }
    return tree;
}

// The same from our reader's tree of a document.
void NodeTree(OrvelISONodeObject* node, const std::string& path, Tree& out)
{
    if (node->IsFolder()) {
        if (!path.empty())
            out[path + "/"] = {};
        for (OrvelISONodeObject* child : static_cast<OrvelISONodeTree*>(node)->Children)
            NodeTree(child, path.empty() ? child->Name : path + "/" + child->Name, out);
        return;
    }
    std::vector<uint8_t> data(static_cast<size_t>(node->Size));
    if (!data.empty()) {
        EXPECT_EQ(0, OrvelISONodeFile::ReadData(node, data.data(), 0, static_cast<uint32_t>(data.size()))) << path;
    }
    out[path] = data;
}

std::string Bytes(size_t size, unsigned seed)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return data;
}

const std::string kLongName = std::string(123, 'n') + ".txt";  // 127 characters

// Nested folders, an empty file and a 127-character name.
fs::path SmallSource(const fs::path& dir)
{
    const fs::path source = dir / "src";
    fs::create_directories(source / "docs" / "deep");
    fs::create_directories(source / "empty folder");
    WriteWholeFile(source / "readme.txt", std::string("hello udf\n"));
    WriteWholeFile(source / "docs" / "a.bin", Bytes(70000, 1));
    WriteWholeFile(source / "docs" / "deep" / "b.bin", Bytes(4097, 2));
    WriteWholeFile(source / "docs" / kLongName, Bytes(10, 3));
    WriteWholeFile(source / "empty.dat", std::string());
    return source;
}

void AddAll(OrvelISOControl& doc, const fs::path& source)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(source))
        ASSERT_EQ(0, doc.RootFolder->AddDiskItem(entry.path().c_str(), nullptr)) << entry.path();
}

// Streams the store's image to a file as a burner reads it, in pieces; runs
// of zeros stay holes, so a mostly empty image of gigabytes costs little disk.
uint64_t WriteStoreSparse(OrvelCDMemMgr& store, const fs::path& path)
{
    EXPECT_EQ(0, store.Seek(0, 2));
    const uint64_t size = store.Tell();
    EXPECT_EQ(0, store.Seek(0, 0));
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    EXPECT_GE(fd, 0);
    std::vector<uint8_t> piece(4 << 20);
    const std::vector<uint8_t> zeros(piece.size(), 0);
    uint64_t done = 0;
    while (done < size) {
        const size_t got = store.Read(piece.data(), std::min<uint64_t>(piece.size(), size - done));
        if (got == 0)
            break;
        if (got != zeros.size() || std::memcmp(piece.data(), zeros.data(), got) != 0) {
            EXPECT_EQ(static_cast<ssize_t>(got), ::pwrite(fd, piece.data(), got, static_cast<off_t>(done)));
        }
        done += got;
    }
    EXPECT_EQ(size, done);
    EXPECT_EQ(0, ::ftruncate(fd, static_cast<off_t>(done)));
    ::close(fd);
    return done;
}

// A no-emulation loader of 4 sectors.
void MakeLoader(const fs::path& path)
{
    std::string loader(8192, '\x90');
    loader.replace(0, 4, "\xFA\xEA\x40\x7C");
    WriteWholeFile(path, loader);
}

struct Layout {
    const char* name;
    bool iso;
    bool joliet;
    bool boot;
    // Identifiers of blocks 16 to 23: "CD001", "BEA01", ..., or "" for zeros.
    std::vector<std::string> blocks;
};

class StoreUDF : public ::testing::TestWithParam<Layout> {};

// The same tree generated and saved with one file-system choice: equal
// bytes, the descriptors where they belong, and three readers that agree.
TEST_P(StoreUDF, ImageEqualsTheSavedFileAndReadsBackEverywhere)
{
    const Layout layout = GetParam();
    TempDir dir;
    const fs::path source = SmallSource(dir.path());
    MakeLoader(dir / "loader.bin");
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.NewImage());
    AddAll(doc, source);
    // 32 characters: whole in the 128-byte identifiers.
    doc.VolumeLabel = "A label of exactly 32 characters";
    doc.ISO9660Enabled = layout.iso;
    doc.JolietEnabled = layout.joliet;
    doc.UDFEnabled = 1;
    if (layout.boot) {
        ASSERT_EQ(0, doc.SetBootImage((dir / "loader.bin").c_str(), 0, 0, 4));
    }

    OrvelCDMemMgr store(2048, dir.path().c_str(), 0, OrvelCDMemMgr::kDefaultBlockCount);
    ASSERT_EQ(0, doc.GenerateToStore(&store, nullptr, nullptr));
    const std::vector<uint8_t> image = ReadStore(store);
    ASSERT_EQ(0, doc.SaveToFile((dir / "saved.iso").c_str(), nullptr, nullptr));
    ASSERT_EQ("", DescribeDifference(WithoutGenerationTimes(ReadWholeFile(dir / "saved.iso")),
                                     WithoutGenerationTimes(image)));

    // The descriptors from 16: the ISO 9660 ones written, the recognition
    // sequence right after them, zeros where nothing goes.
    for (size_t i = 0; i < layout.blocks.size(); ++i) {
        const uint8_t* block = Block(image, 16 + i);
        if (layout.blocks[i].empty())
            EXPECT_TRUE(std::all_of(block, block + 2048, [](uint8_t b) { return b == 0; })) << 16 + i;
        else
            EXPECT_EQ(layout.blocks[i], Identifier(image, 16 + i)) << 16 + i;
    }
    // 300 anchors end the image, each naming its own block; the partition
    // stops before them.
    const uint64_t end = image.size() / 2048;
    for (uint64_t block : {end - 300, end - 1, uint64_t{256}, uint64_t{512}}) {
        EXPECT_EQ(2, Tag(image, block)) << block;
        EXPECT_EQ(block, Le32(Block(image, block) + 12)) << block;
    }
    if (end - 301 != 512) {
        EXPECT_NE(2, Tag(image, end - 301));
    }

    const fs::path path = dir / "store.iso";
    WriteWholeFile(path, image.data(), image.size());
    auto info = Udfinfo(path);
    EXPECT_EQ("A label of exactly 32 characters", info["label"]);
    EXPECT_EQ("1.50", info["udfrev"]);
    EXPECT_EQ("5", info["numfiles"]);
    EXPECT_EQ("4", info["numdirs"]);
    EXPECT_EQ("closed", info["integrity"]);
    EXPECT_EQ("start=16, blocks=" + std::to_string(end - 300 - 16) + ", type=PSPACE", info["type=PSPACE"]);

    const Tree expected = DiskTree(source);
    const auto seven = RunCommand("7zz x -tudf -y -o" + Q(dir / "7zz") + " " + Q(path) + " 2>&1");
    ASSERT_EQ(0, seven.exit_code) << seven.output;
    EXPECT_TRUE(expected == DiskTree(dir / "7zz")) << "7-Zip's UDF tree differs";
    EXPECT_TRUE(fs::exists(dir / "7zz" / "docs" / kLongName));

    // Without Rock Ridge our reader takes the UDF tree, long names and all.
    OrvelISOControl reread;
    ASSERT_EQ(0, reread.OpenImage(path.c_str(), false, nullptr, nullptr));
    EXPECT_EQ(1, reread.UDFFound);
    Tree ours;
    NodeTree(reread.RootFolder, "", ours);
    EXPECT_TRUE(expected == ours) << "our reader's tree differs";
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, StoreUDF,
    ::testing::Values(
        Layout{"BridgeWithJolietAndBoot", true, true, true,
               {"CD001", "CD001", "CD001", "CD001", "BEA01", "NSR02", "TEA01", ""}},
        Layout{"BridgeAlone", true, false, false, {"CD001", "CD001", "BEA01", "NSR02", "TEA01", ""}},
        Layout{"UDFOnly", false, true, false, {"BEA01", "NSR02", "TEA01", "", "", "", "", ""}}),
    [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

// A file of 1.5 GiB (holes but for marks at its ends and around the first
// descriptor's end) in a bridge image: 7-Zip gives it back byte for byte,
// which needs the second allocation descriptor, and the store never copies
// its data.
TEST(StoreUDFLarge, SparseFileOfOneAndAHalfGiBComesBackWhole)
{
    constexpr uint64_t kBig = 1536ull << 20;
    constexpr uint64_t kFirstPiece = 0x3FFFF800;  // the longest extent one descriptor names
    TempDir dir;
    const fs::path source = dir / "src";
    fs::create_directories(source);
    WriteWholeFile(source / kLongName, Bytes(5000, 4));
    {
        const int fd = ::open((source / "big.bin").c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(0, ::ftruncate(fd, static_cast<off_t>(kBig)));
        for (uint64_t at : {uint64_t{0}, kFirstPiece - 4096, kBig - 4096}) {
            const std::string mark = Bytes(8192 - (at == kBig - 4096 ? 4096 : 0), static_cast<unsigned>(at));
            ASSERT_EQ(static_cast<ssize_t>(mark.size()), ::pwrite(fd, mark.data(), mark.size(), static_cast<off_t>(at)));
        }
        ::close(fd);
    }
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.NewImage());
    AddAll(doc, source);
    doc.VolumeLabel = "BIG";
    doc.UDFEnabled = 1;

    OrvelCDMemMgr store(2048, dir.path().c_str(), 0, OrvelCDMemMgr::kDefaultBlockCount);
    ASSERT_EQ(0, doc.GenerateToStore(&store, nullptr, nullptr));
    ASSERT_FALSE(store.SpillPath().empty());
    EXPECT_LT(fs::file_size(store.SpillPath()), 4u << 20);
    const fs::path image = dir / "big.iso";
    const uint64_t size = WriteStoreSparse(store, image);
    EXPECT_GT(size, kBig);

    auto info = Udfinfo(image);
    EXPECT_EQ("BIG", info["label"]);
    EXPECT_EQ("2", info["numfiles"]);
    EXPECT_EQ("start=16, blocks=" + std::to_string(size / 2048 - 300 - 16) + ", type=PSPACE", info["type=PSPACE"]);
    const auto same = RunCommand("7zz x -tudf -so " + Q(image) + " big.bin | cmp - " + Q(source / "big.bin") + " 2>&1");
    EXPECT_EQ(0, same.exit_code) << same.output;
    const auto named = RunCommand("7zz x -tudf -so " + Q(image) + " " + Q(kLongName) + " | cmp - " +
                                  Q(source / kLongName) + " 2>&1");
    EXPECT_EQ(0, named.exit_code) << named.output;
}

// An image made by genisoimage with UDF and without Rock Ridge opens with
// its UDF tree; edited and generated UDF-only, the files kept from it are
// read through their UDF extents only when the store is read, long after
// the generation returned, and come back whole.
TEST(StoreUDFOpened, UDFTreeOfAnOpenedImageGeneratedAlone)
{
    TempDir dir;
    const fs::path source = SmallSource(dir.path());
    // genisoimage writes no UDF image 7-Zip can read with a 127-character name.
    fs::remove(source / "docs" / kLongName);
    const fs::path input = dir / "in.iso";
    const auto made = RunCommand("genisoimage -quiet -udf -J -V OPENED -o " + Q(input) + " " + Q(source) + " 2>&1");
    ASSERT_EQ(0, made.exit_code) << made.output;
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage(input.c_str(), false, nullptr, nullptr));
    ASSERT_EQ(1, doc.UDFFound);
    ASSERT_EQ(0, doc.RootFolder->RemoveChild(doc.RootFolder->FindChild("readme.txt")));
    WriteWholeFile(dir / "added.dat", Bytes(9000, 5));
    ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "added.dat").c_str(), nullptr));
    doc.ISO9660Enabled = 0;
    doc.UDFEnabled = 1;
    doc.SetModified(1);

    OrvelCDMemMgr store(2048, dir.path().c_str(), 0, OrvelCDMemMgr::kDefaultBlockCount);
    ASSERT_EQ(0, doc.GenerateToStore(&store, nullptr, nullptr));
    const std::vector<uint8_t> image = ReadStore(store);
    ASSERT_EQ(0, doc.SaveToFile((dir / "saved.udf").c_str(), nullptr, nullptr));
    ASSERT_EQ("", DescribeDifference(WithoutGenerationTimes(ReadWholeFile(dir / "saved.udf")),
                                     WithoutGenerationTimes(image)));
    EXPECT_EQ("BEA01", Identifier(image, 16));

    fs::remove(source / "readme.txt");
    fs::copy_file(dir / "added.dat", source / "added.dat");
    const fs::path path = dir / "store.udf";
    WriteWholeFile(path, image.data(), image.size());
    const auto seven = RunCommand("7zz x -tudf -y -o" + Q(dir / "7zz") + " " + Q(path) + " 2>&1");
    ASSERT_EQ(0, seven.exit_code) << seven.output;
    EXPECT_TRUE(DiskTree(source) == DiskTree(dir / "7zz")) << "7-Zip's UDF tree differs";
}

// Node slot 13 writes the whole UDF tree into the store through a
// generation context, as slot 14 does into a file.
TEST(StoreUDFSlot, WritesTheTreeThroughTheStoreContext)
{
    TempDir dir;
    const fs::path source = SmallSource(dir.path());
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.NewImage());
    AddAll(doc, source);
    OrvelISONodeObject* readme = doc.RootFolder->FindChild("readme.txt");
    ASSERT_NE(nullptr, readme);

    OrvelCDMemMgr store(2048, dir.path().c_str(), 0, OrvelCDMemMgr::kDefaultBlockCount);
    OrvelCDOuputControl output(&doc, nullptr, nullptr);
    uint8_t icb[16] = {};
    // Without the store's sink there is nowhere to write.
    EXPECT_EQ(kImageFailed, doc.RootFolder->StoreUDFEntries(&output, icb));

    StoreImageSink sink(store, &doc);
    output.Store = &store;
    output.SectorMap = &store.Allocator();
    output.Sink = &sink;
    output.WriteAllData = 1;
    _ISO_MEM_EXTENT* fixed = nullptr;
    ASSERT_EQ(0, sink.ReserveAt(0, 24, false, &fixed));
    EXPECT_EQ(kImageFailed, readme->StoreUDFEntries(&output, icb));
    ASSERT_EQ(0, doc.RootFolder->StoreUDFEntries(&output, icb));
    EXPECT_EQ(5u, output.UDFFileCount);
    EXPECT_EQ(4u, output.UDFDirectoryCount);
    EXPECT_EQ(16u + 9u, output.NextUniqueId);

    const std::vector<uint8_t> image = ReadStore(store);
    EXPECT_EQ(2048u, Le32(icb));
    ASSERT_LT((uint64_t{Le32(icb + 4)} + 16) * 2048, image.size());
    EXPECT_EQ(261, Tag(image, Le32(icb + 4) + 16));
    ASSERT_GE(readme->OutputSector, 24u);
    EXPECT_EQ("hello udf\n", std::string(reinterpret_cast<const char*>(Block(image, readme->OutputSector)), 10));
}

}  // namespace
