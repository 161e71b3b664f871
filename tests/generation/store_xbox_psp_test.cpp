// Xbox and PSP layouts generated into the block store: the Xbox tree read
// back by a walker of its own and by our reader, the header and the image
// size, long names refused; the PSP identifiers as isoinfo sees them and the
// spaces of blocks 14-15; the settings each layout switches off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "generation/cd_mem_mgr.h"
#include "generation/cd_output_control.h"
#include "core/status_codes.h"
#include "generation/store_sink.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/output_control.h"
#include "tests/support/store_compare.h"
#include "tests/support/test_support.h"
#include "tests/support/xbox_tree_reader.h"

namespace fs = std::filesystem;
using orvel::test::CollectTree;
using orvel::test::DescribeDifference;
using orvel::test::DiskTree;
using orvel::test::FileTree;
using orvel::test::FirstTreeDifference;
using orvel::test::ReadStore;
using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WithoutGenerationTimes;
using orvel::test::WriteWholeFile;
using orvel::test::XboxTreeReader;

namespace {

constexpr size_t kSector = 2048;

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

std::vector<uint8_t> BlockOf(const std::vector<uint8_t>& image, size_t block)
{
    return {image.begin() + static_cast<long>(block * kSector), image.begin() + static_cast<long>((block + 1) * kSector)};
}

void AddAll(OrvelISOControl& doc, const fs::path& source)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(source))
        ASSERT_EQ(0, doc.RootFolder->AddDiskItem(entry.path().c_str(), nullptr)) << entry.path();
}

// Two levels, a folder of 120 entries (a directory over several sectors),
// an empty folder, an empty file, names of 1 to 200 bytes.
void MakeTree(const fs::path& root)
{
    fs::create_directories(root / "empty");
    fs::create_directories(root / "Media" / "many");
    fs::create_directories(root / "media2");
    for (int i = 0; i < 120; ++i) {
        const std::string name = i % 23 == 0 ? std::string(1, static_cast<char>('a' + i % 26))
                                 : i % 31 == 0 ? "Long " + std::to_string(i) + std::string(190, 'L')
                                               : "file " + std::to_string(i) + (i % 2 ? ".xbe" : ".DAT");
        std::string data(static_cast<size_t>((i * 977) % 9000), '\0');
        for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>(i * 31 + k * 7);
        WriteWholeFile(root / "Media" / "many" / name, data);
    }
    WriteWholeFile(root / "default.xbe", std::string(5000, 'x'));
    WriteWholeFile(root / "media2" / "zero", "");
}

struct ErrorLog {
    std::vector<std::pair<int, std::string>> errors;
};

int LogErrors(OrvelOuputControl*, void* user, int event, uint64_t a, uint64_t b)
{
    if (event == kOutputError)
        static_cast<ErrorLog*>(user)->errors.emplace_back(static_cast<int>(a),
                                                          reinterpret_cast<OrvelISONodeObject*>(b)->Name);
    return 0;
}

// One image generated into a fresh store.
std::vector<uint8_t> Generate(OrvelISOControl& doc, const fs::path& work)
{
    OrvelCDMemMgr store(2048, work.c_str(), 0, OrvelCDMemMgr::kDefaultBlockCount);
    EXPECT_EQ(0, doc.GenerateToStore(&store, nullptr, nullptr));
    return ReadStore(store);
}

}  // namespace

TEST(StoreXbox, TreeRoundTripsThroughAWalkerOfItsOwnAndOurReader)
{
    TempDir dir;
    MakeTree(dir / "src");
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.NewImage());
    AddAll(doc, dir / "src");
    doc.RootFolder->FindChild("media2")->Attributes |= kNodeHidden;
    doc.RootFolder->FindChild("default.xbe")->Attributes |= kNodeHidden;
    doc.XboxEnabled = 1;
    doc.ISO9660Enabled = doc.UDFEnabled = doc.PspEnabled = doc.HFSEnabled = doc.HFSPlusEnabled = 1;
    const std::vector<uint8_t> image = Generate(doc, dir.path());
    // Xbox stands alone: the other file systems stay off afterwards.
    EXPECT_EQ(1, doc.XboxEnabled);
    EXPECT_EQ(0, doc.ISO9660Enabled + doc.UDFEnabled + doc.PspEnabled + doc.HFSEnabled + doc.HFSPlusEnabled);
    ASSERT_EQ(0u, image.size() % (32 * kSector));
    ASSERT_EQ(0, doc.SaveToFile((dir / "saved.xiso").c_str(), nullptr, nullptr));
    ASSERT_EQ("", DescribeDifference(WithoutGenerationTimes(ReadWholeFile(dir / "saved.xiso")),
                                     WithoutGenerationTimes(image)));

    // The placeholder descriptors give the whole size; the header follows.
    EXPECT_EQ(1, image[16 * kSector]);
    EXPECT_EQ(image.size() / kSector, Le32(image.data() + 16 * kSector + 80));
    EXPECT_EQ(255, image[17 * kSector]);
    EXPECT_EQ(0, std::memcmp(image.data() + 33 * kSector, "QWIX001", 7));

    std::vector<std::string> diskFolders;
    const FileTree expected = DiskTree(dir / "src", diskFolders);
    XboxTreeReader walker{image, {}, {}, {}};
    walker.ReadAll();
    EXPECT_EQ("", FirstTreeDifference(expected, walker.files));
    std::sort(diskFolders.begin(), diskFolders.end());
    std::sort(walker.folders.begin(), walker.folders.end());
    EXPECT_EQ(diskFolders, walker.folders);
    EXPECT_EQ(0x12, walker.attributes["/media2"]);
    EXPECT_EQ(0x02, walker.attributes["/default.xbe"]);
    EXPECT_EQ(0x00, walker.attributes["/media2/zero"]);
    EXPECT_EQ(0x10, walker.attributes["/empty"]);

    // The empty folder's table is one block of 0xFF, named with its size.
    const uint8_t* header = image.data() + 32 * kSector;
    const uint8_t* root = image.data() + size_t{Le32(header + 20)} * kSector;
    const std::vector<uint8_t> rootTable(root, root + Le32(header + 24));
    bool sawEmpty = false;
    for (size_t at = 0; at + 14 <= rootTable.size();) {
        if (Le32(rootTable.data() + at) == 0xFFFFFFFFu) {
            at = (at / kSector + 1) * kSector;
            continue;
        }
        const uint8_t* entry = rootTable.data() + at;
        if (std::string(reinterpret_cast<const char*>(entry + 14), entry[13]) == "empty") {
            sawEmpty = true;
            EXPECT_EQ(kSector, Le32(entry + 8));
            EXPECT_EQ(std::vector<uint8_t>(kSector, 0xFF), BlockOf(image, Le32(entry + 4)));
        }
        at += (14u + entry[13] + 3) & ~3u;
    }
    EXPECT_TRUE(sawEmpty);

    const fs::path path = dir / "store.xiso";
    WriteWholeFile(path, image.data(), image.size());
    OrvelISOControl reread;
    ASSERT_EQ(0, reread.OpenImage(path.c_str(), false, nullptr, nullptr));
    EXPECT_EQ(1, reread.XboxFound);
    FileTree ours;
    std::vector<std::string> ourFolders;
    CollectTree(reread.RootFolder, "", ours, ourFolders);
    EXPECT_EQ("", FirstTreeDifference(expected, ours));
}

// The image ends on a multiple of 32 blocks: a root holding one file of k
// blocks ends at 264 + k + 1 (the fixed area, the data, the root table).
TEST(StoreXbox, ImageIsPaddedToThirtyTwoBlocksOnlyWhenItNeedsIt)
{
    TempDir dir;
    for (const auto& [blocks, end] : {std::pair{23u, 288u}, std::pair{24u, 320u}, std::pair{55u, 320u}}) {
        fs::remove_all(dir / "src");
        fs::create_directories(dir / "src");
        WriteWholeFile(dir / "src" / "data.bin", std::string(size_t{blocks} * kSector - 100, 'd'));
        OrvelISOControl doc;
        ASSERT_EQ(0, doc.NewImage());
        AddAll(doc, dir / "src");
        doc.XboxEnabled = 1;
        const std::vector<uint8_t> image = Generate(doc, dir.path());
        EXPECT_EQ(size_t{end} * kSector, image.size()) << blocks;
        const uint8_t* header = image.data() + 32 * kSector;
        EXPECT_EQ(264u + blocks, Le32(header + 20)) << blocks;
        EXPECT_EQ(end, Le32(image.data() + 16 * kSector + 80)) << blocks;
    }
}

TEST(StoreXbox, NameLongerThan255BytesIsRefusedWithItsFolders)
{
    TempDir dir;
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.NewImage());
    OrvelISONodeObject* outer = nullptr;
    OrvelISONodeObject* inner = nullptr;
    ASSERT_EQ(0, doc.RootFolder->NewFolder(&outer, "outer"));
    // 90 three-byte characters: 270 bytes, more than the length byte holds.
    std::string name;
    for (int i = 0; i < 90; ++i) name += "\xE6\x96\x87";
    ASSERT_EQ(0, static_cast<OrvelISONodeTree*>(outer)->NewFolder(&inner, name.c_str()));
    doc.XboxEnabled = 1;
    ErrorLog log;
    OrvelCDMemMgr store(2048, dir.path().c_str(), 0, OrvelCDMemMgr::kDefaultBlockCount);
    EXPECT_EQ(kImageXboxNameTooLong, doc.GenerateToStore(&store, LogErrors, &log));
    ASSERT_EQ(3u, log.errors.size());
    EXPECT_EQ(name, log.errors[0].second);
    EXPECT_EQ("outer", log.errors[1].second);
    for (const auto& error : log.errors) EXPECT_EQ(kImageXboxNameTooLong, error.first);
}

// Node slot 16 writes the Xbox tree into the store through a generation
// context and fills the root's entry.
TEST(StoreXbox, NodeSlotWritesTheTreeThroughTheStoreContext)
{
    TempDir dir;
    MakeTree(dir / "src");
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.NewImage());
    AddAll(doc, dir / "src");
    OrvelCDMemMgr store(2048, dir.path().c_str(), 0, OrvelCDMemMgr::kDefaultBlockCount);
    OrvelCDOuputControl output(&doc, nullptr, nullptr);
    StoreImageSink sink(store, &doc);
    output.Store = &store;
    output.SectorMap = &store.Allocator();
    output.Sink = &sink;
    output.WriteAllData = 1;
    _ISO_MEM_EXTENT* fixed = nullptr;
    ASSERT_EQ(0, sink.ReserveAt(0, 264, true, &fixed));
    uint8_t entry[2048];
    std::memset(entry, 0xFF, sizeof entry);
    EXPECT_EQ(kImageFailed, doc.RootFolder->StoreXboxEntries(&output, nullptr));
    ASSERT_EQ(0, doc.RootFolder->StoreXboxEntries(&output, entry));
    const std::vector<uint8_t> image = ReadStore(store);
    EXPECT_EQ(0x10, entry[12]);
    ASSERT_GE(Le32(entry + 4), 264u);
    ASSERT_LE((size_t{Le32(entry + 4)} * kSector) + Le32(entry + 8), image.size());
    // The root table's first entry names one of the root's children.
    const uint8_t* first = image.data() + size_t{Le32(entry + 4)} * kSector;
    EXPECT_NE(nullptr, doc.RootFolder->FindChild(std::string(reinterpret_cast<const char*>(first + 14), first[13]).c_str()));
}

// A PSP image, with and without a boot image: PSP turns ISO 9660 on and
// Joliet, UDF, HFS and HFS+ off for the run, but leaves the Joliet choice
// standing.  (Xbox would win over PSP: it is not asked for here.)
TEST(StorePsp, IsoinfoSeesThePspIdentifiersAndBlocks14And15HoldSpaces)
{
    TempDir dir;
    MakeTree(dir / "src");
    std::string loader(8192, '\x90');
    WriteWholeFile(dir / "loader.bin", loader);
    for (bool boot : {false, true}) {
        OrvelISOControl doc;
        ASSERT_EQ(0, doc.NewImage());
        AddAll(doc, dir / "src");
        doc.PspEnabled = 1;
        doc.JolietEnabled = doc.UDFEnabled = doc.HFSEnabled = doc.HFSPlusEnabled = 1;
        doc.ISO9660Enabled = 0;
        if (boot) {
            ASSERT_EQ(0, doc.SetBootImage((dir / "loader.bin").c_str(), 0, 0, 4));
        }
        const std::vector<uint8_t> image = Generate(doc, dir.path());
        EXPECT_EQ(1, doc.JolietEnabled);
        EXPECT_EQ(0, doc.JolietInUse);
        EXPECT_EQ(1, doc.ISO9660Enabled);
        EXPECT_EQ(0, doc.UDFEnabled + doc.XboxEnabled + doc.HFSEnabled + doc.HFSPlusEnabled);

        for (size_t block = 0; block < 14; ++block)
            EXPECT_EQ(std::vector<uint8_t>(kSector, 0), BlockOf(image, block)) << block;
        EXPECT_EQ(std::vector<uint8_t>(kSector, ' '), BlockOf(image, 14));
        EXPECT_EQ(std::vector<uint8_t>(kSector, ' '), BlockOf(image, 15));
        EXPECT_EQ(0, std::memcmp(image.data() + 16 * kSector + 1024, "CD-XA001", 8));
        // Primary, the boot record when there is one, the terminator.
        const std::vector<uint8_t> types = boot ? std::vector<uint8_t>{1, 0, 255} : std::vector<uint8_t>{1, 255};
        for (size_t i = 0; i < types.size(); ++i) EXPECT_EQ(types[i], image[(16 + i) * kSector]) << boot << i;
        EXPECT_EQ(std::vector<uint8_t>(kSector, 0), BlockOf(image, 16 + types.size()));

        const fs::path path = dir / "psp.iso";
        WriteWholeFile(path, image.data(), image.size());
        const auto info = RunCommand("isoinfo -d -i " + ShellQuote(path.string()));
        EXPECT_EQ(0, info.exit_code) << info.output;
        EXPECT_NE(std::string::npos, info.output.find("System id: PSP GAME")) << info.output;
        EXPECT_NE(std::string::npos, info.output.find("Application id: PSP GAME")) << info.output;
        EXPECT_NE(std::string::npos, info.output.find("NO Joliet present")) << info.output;
        EXPECT_NE(std::string::npos, info.output.find("Volume size is: " + std::to_string(image.size() / kSector)));
        const auto listing = RunCommand("isoinfo -f -i " + ShellQuote(path.string()));
        EXPECT_NE(std::string::npos, listing.output.find("/DEFAULT.XBE")) << listing.output.substr(0, 500);
    }
}
