// Xbox and PSP layouts generated into the block store: the Xbox tree read
// back by a walker of its own and by our reader, the header and the image
// size, long names refused; the PSP identifiers as isoinfo sees them and the
// spaces of blocks 14-15; the settings each layout switches off.  Both also
// as a session appended to the disc the document was opened from, and as a
// rewritable disc grown in place with the fixed blocks of each layout.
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
#include "imagetree/iso_node_object.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/output_control.h"
#include "tests/support/store_compare.h"
#include "tests/support/test_support.h"
#include "tests/support/xbox_tree_reader.h"

namespace fs = std::filesystem;
using orvel::test::CollectTree;
using orvel::test::DescribeDifference;
using orvel::test::DiscWithSession;
using orvel::test::GrownDisc;
using orvel::test::DiskTree;
using orvel::test::FileTree;
using orvel::test::FirstTreeDifference;
using orvel::test::ReadStore;
using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::SessionBytes;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WithoutGenerationTimes;
using orvel::test::WriteWholeFile;
using orvel::test::XboxTreeReader;
using orvel::test::MustRunCommand;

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

namespace {

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

uint32_t BlocksOf(const fs::path& path) { return static_cast<uint32_t>(fs::file_size(path) / kSector); }

std::string Pattern(size_t size, unsigned seed)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + seed * 7 + i / 2048) & 0xFF);
    return data;
}

// The edits every session test makes to an opened disc, and the same edits
// in the expected tree on disk: a file removed, a file and a folder
// renamed, a file and a folder with a file added.
void EditOpenedTree(OrvelISOControl& doc, const fs::path& work, const fs::path& expected, const char* gone,
                    const char* renamed, const char* folder)
{
    OrvelISONodeTree* root = doc.RootFolder;
    ASSERT_NE(nullptr, root->FindChild(gone)) << gone;
    ASSERT_EQ(0, root->RemoveChild(root->FindChild(gone)));
    fs::remove(expected / gone);
    ASSERT_EQ(0, root->FindChild(renamed)->SetName("renamed.bin"));
    fs::rename(expected / renamed, expected / "renamed.bin");
    ASSERT_EQ(0, root->FindChild(folder)->SetName("moved folder"));
    fs::rename(expected / folder, expected / "moved folder");
    WriteWholeFile(work / "added.dat", Pattern(300000, 3));
    ASSERT_EQ(0, root->AddDiskItem((work / "added.dat").c_str(), nullptr));
    fs::copy_file(work / "added.dat", expected / "added.dat");
    fs::create_directories(work / "fresh");
    WriteWholeFile(work / "fresh" / "note.txt", std::string("written by the new session\n"));
    ASSERT_EQ(0, root->AddDiskItem((work / "fresh").c_str(), nullptr));
    fs::copy(work / "fresh", expected / "fresh", fs::copy_options::recursive);
    doc.SetModified(1);
}

// An Xbox disc of our own making, and its tree on disk.
void MakeXboxDisc(const fs::path& dir, const fs::path& disc)
{
    MakeTree(dir / "src");
    WriteWholeFile(dir / "src" / "data.bin", Pattern(70000, 1));
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.NewImage());
    AddAll(doc, dir / "src");
    doc.XboxEnabled = 1;
    ASSERT_EQ(0, doc.SaveToFile(disc.c_str(), nullptr, nullptr));
    fs::copy(dir / "src", dir / "expected", fs::copy_options::recursive);
}

void ExpectXboxTree(const std::vector<uint8_t>& disc, uint32_t headerSector, const fs::path& expected)
{
    std::vector<std::string> diskFolders;
    const FileTree want = DiskTree(expected, diskFolders);
    XboxTreeReader walker{disc, {}, {}, {}, headerSector};
    walker.ReadAll();
    EXPECT_EQ("", FirstTreeDifference(want, walker.files));
    std::sort(diskFolders.begin(), diskFolders.end());
    std::sort(walker.folders.begin(), walker.folders.end());
    EXPECT_EQ(diskFolders, walker.folders);
}

// The minimal descriptors and the header of an Xbox layout whose fixed
// blocks are counted from first; the image ends at E, a multiple of 32.
void ExpectXboxLayoutAt(const std::vector<uint8_t>& disc, uint32_t first)
{
    ASSERT_EQ(0u, disc.size() % (32 * kSector));
    const uint8_t* primary = disc.data() + (size_t{first} + 16) * kSector;
    EXPECT_EQ(1, primary[0]);
    EXPECT_EQ(0, std::memcmp(primary + 1, "CD001", 5));
    EXPECT_EQ(disc.size() / kSector, Le32(primary + 80));
    EXPECT_EQ(255, disc[(size_t{first} + 17) * kSector]);
    EXPECT_EQ(0, std::memcmp(disc.data() + (size_t{first} + 32) * kSector, "MICROSOFT*XBOX*MEDIA", 20));
    EXPECT_EQ(0, std::memcmp(disc.data() + (size_t{first} + 33) * kSector, "QWIX001", 7));
}

}  // namespace

// An edited Xbox disc as a further session behind a gap: the header and the
// minimal descriptors 32 and 16 blocks into the session, the old files where
// the disc has them, the new ones in the session.
TEST(StoreXboxSession, AnEditedXboxDiscGetsASessionWithItsOwnHeader)
{
    TempDir dir;
    const fs::path one = dir / "one.xiso";
    ASSERT_NO_FATAL_FAILURE(MakeXboxDisc(dir.path(), one));
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage(one.c_str(), false, nullptr, nullptr));
    ASSERT_EQ(1, doc.XboxEnabled);
    const uint32_t oldDataSector = doc.RootFolder->FindChild("data.bin")->StartSector;
    ASSERT_NO_FATAL_FAILURE(EditOpenedTree(doc, dir.path(), dir / "expected", "default.xbe", "data.bin", "media2"));

    const uint32_t first = BlocksOf(one) + 11400 + 150;
    OrvelCDMemMgr store(2048, dir.path().c_str(), first, OrvelCDMemMgr::kDefaultBlockCount);
    ASSERT_EQ(0, doc.GenerateToStore(&store, nullptr, nullptr));
    EXPECT_TRUE(store.FixedBlocks.empty());
    const std::vector<uint8_t> disc = DiscWithSession(ReadWholeFile(one), store);
    ASSERT_NO_FATAL_FAILURE(ExpectXboxLayoutAt(disc, first));
    ASSERT_NO_FATAL_FAILURE(ExpectXboxTree(disc, first + 32, dir / "expected"));
    // The disc's file stays where it lies; only the new data is in the session.
    EXPECT_EQ(oldDataSector, doc.RootFolder->FindChild("renamed.bin")->StartSector);
    EXPECT_LT(oldDataSector, first);
    // The old session is still there for a reader that starts at block 32.
    ASSERT_NO_FATAL_FAILURE(ExpectXboxLayoutAt(ReadWholeFile(one), 0));
}

// A rewritable disc grown in place: the header goes to blocks 32-33 of the
// disc (a fixed block) and the minimal descriptors to 16-17, so every reader
// finds the edited tree where it looks.
TEST(StoreXboxSession, AGrownXboxDiscShowsTheEditedTreeFromBlock32)
{
    TempDir dir;
    const fs::path one = dir / "one.xiso";
    ASSERT_NO_FATAL_FAILURE(MakeXboxDisc(dir.path(), one));
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage(one.c_str(), false, nullptr, nullptr));
    ASSERT_NO_FATAL_FAILURE(EditOpenedTree(doc, dir.path(), dir / "expected", "default.xbe", "data.bin", "media2"));

    const uint32_t first = BlocksOf(one);
    OrvelCDMemMgr store(2048, dir.path().c_str(), first, OrvelCDMemMgr::kDefaultBlockCount);
    store.ExpandsVolumeSet = true;
    ASSERT_EQ(0, doc.GenerateToStore(&store, nullptr, nullptr));
    EXPECT_EQ(2u, store.VolumeDescriptorBlocks);
    ASSERT_EQ(1u, store.FixedBlocks.size());
    EXPECT_EQ(32u, store.FixedBlocks[0].Block);
    EXPECT_EQ(2u, store.FixedBlocks[0].Count);
    const std::vector<uint8_t> session = SessionBytes(store);
    EXPECT_EQ(0, std::memcmp(store.FixedBlocks[0].Data, session.data() + 32 * kSector, 2 * kSector))
        << "the disc's header is the session's";

    const std::vector<uint8_t> disc = GrownDisc(ReadWholeFile(one), store);
    ASSERT_NO_FATAL_FAILURE(ExpectXboxLayoutAt(disc, 0));
    ASSERT_NO_FATAL_FAILURE(ExpectXboxTree(disc, 32, dir / "expected"));
    const fs::path grown = dir / "grown.xiso";
    WriteWholeFile(grown, disc.data(), disc.size());
    OrvelISOControl reread;
    ASSERT_EQ(0, reread.OpenImage(grown.c_str(), false, nullptr, nullptr));
    EXPECT_EQ(1, reread.XboxFound);
    FileTree ours;
    std::vector<std::string> ourFolders, diskFolders;
    CollectTree(reread.RootFolder, "", ours, ourFolders);
    EXPECT_EQ("", FirstTreeDifference(DiskTree(dir / "expected", diskFolders), ours));
}

// The header may only go over blocks 32-33 of the disc when the edited tree
// keeps nothing there.
TEST(StoreXboxSession, AGrownDiscRefusesAnXboxHeaderOverAKeptFile)
{
    TempDir dir;
    WriteWholeFile(dir / "early.bin", Pattern(60000, 5));
    {
        OrvelISOControl doc;
        ASSERT_EQ(0, doc.NewImage());
        ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "early.bin").c_str(), nullptr));
        doc.JolietEnabled = 0;
        ASSERT_EQ(0, doc.SaveToFile((dir / "one.iso").c_str(), nullptr, nullptr));
    }
    for (bool dropFile : {false, true}) {
        SCOPED_TRACE(dropFile ? "the file deleted" : "the file kept");
        OrvelISOControl doc;
        ASSERT_EQ(0, doc.OpenImage((dir / "one.iso").c_str(), false, nullptr, nullptr));
        OrvelISONodeObject* early = doc.RootFolder->FindChild("early.bin");
        ASSERT_NE(nullptr, early);
        ASSERT_LE(early->StartSector, 32u) << "the fixture's file must cover blocks 32-33";
        ASSERT_GE(early->StartSector + early->SectorCount, 34u) << "the fixture's file must cover blocks 32-33";
        if (dropFile) {
            ASSERT_EQ(0, doc.RootFolder->RemoveChild(early));
        }
        doc.XboxEnabled = 1;
        doc.SetModified(1);
        OrvelCDMemMgr store(2048, dir.path().c_str(), BlocksOf(dir / "one.iso"), OrvelCDMemMgr::kDefaultBlockCount);
        store.ExpandsVolumeSet = true;
        EXPECT_EQ(dropFile ? 0 : kImageCannotExpandVolumeSet, doc.GenerateToStore(&store, nullptr, nullptr));
        if (dropFile) {
            ASSERT_EQ(1u, store.FixedBlocks.size());
            EXPECT_EQ(32u, store.FixedBlocks[0].Block);
        }
    }
}

namespace {

// A disc made by xorriso with Rock Ridge and Joliet, its tree kept on disk.
void MakeIsoDisc(const fs::path& dir, const fs::path& disc)
{
    const fs::path src = dir / "src";
    fs::create_directories(src / "keep" / "deep");
    fs::create_directories(src / "old folder");
    WriteWholeFile(src / "a.txt", std::string("first session text\n"));
    WriteWholeFile(src / "keep" / "b.bin", Pattern(70000, 1));
    WriteWholeFile(src / "keep" / "deep" / "c.bin", Pattern(5000, 2));
    WriteWholeFile(src / "gone.txt", std::string("to be deleted"));
    WriteWholeFile(src / "old folder" / "inside.txt", std::string("moves with its folder"));
    MustRunCommand("xorriso -as mkisofs -quiet -R -J -o " + Q(disc) + " " + Q(src) + " 2>&1");
    fs::copy(src, dir / "expected", fs::copy_options::recursive);
}

std::vector<uint8_t> Spaces(size_t blocks) { return std::vector<uint8_t>(blocks * kSector, ' '); }

void ExpectPspDescriptor(const std::vector<uint8_t>& disc, uint32_t first)
{
    const uint8_t* primary = disc.data() + (size_t{first} + 16) * kSector;
    EXPECT_EQ(1, primary[0]);
    EXPECT_EQ(0, std::memcmp(primary + 8, "PSP GAME ", 9));
    EXPECT_EQ(0, std::memcmp(primary + 574, "PSP GAME ", 9));
    EXPECT_EQ(0, std::memcmp(primary + 1024, "CD-XA001", 8));
    EXPECT_EQ(255, disc[(size_t{first} + 17) * kSector]) << "primary and terminator, no Joliet";
    const std::vector<uint8_t> system(disc.begin() + static_cast<ptrdiff_t>((size_t{first} + 14) * kSector),
                                      disc.begin() + static_cast<ptrdiff_t>((size_t{first} + 16) * kSector));
    EXPECT_EQ(Spaces(2), system);
}

void ExpectSameDiskTree(const fs::path& expected, const fs::path& actual)
{
    std::vector<std::string> wantFolders, gotFolders;
    EXPECT_EQ("", FirstTreeDifference(DiskTree(expected, wantFolders), DiskTree(actual, gotFolders)));
    std::sort(wantFolders.begin(), wantFolders.end());
    std::sort(gotFolders.begin(), gotFolders.end());
    EXPECT_EQ(wantFolders, gotFolders);
}

}  // namespace

// A PSP layout as a further session: its spaces 14-15 blocks and its
// descriptors 16 blocks into the session, read by xorriso from there.
TEST(StorePspSession, AnEditedDiscGetsAPspSessionThatXorrisoReads)
{
    TempDir dir;
    const fs::path one = dir / "one.iso";
    ASSERT_NO_FATAL_FAILURE(MakeIsoDisc(dir.path(), one));
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage(one.c_str(), false, nullptr, nullptr));
    ASSERT_NO_FATAL_FAILURE(EditOpenedTree(doc, dir.path(), dir / "expected", "gone.txt", "a.txt", "old folder"));
    // PSP directory records carry XA fields, which Rock Ridge readers do
    // not look past: the names are ISO 9660:1999 names, kept as they are.
    doc.PspEnabled = 1;
    doc.RockRidgeEnabled = 0;
    doc.ISOLevel = 2;
    doc.NameCase = 1;

    const uint32_t first = BlocksOf(one) + 11400 + 150;
    OrvelCDMemMgr store(2048, dir.path().c_str(), first, OrvelCDMemMgr::kDefaultBlockCount);
    ASSERT_EQ(0, doc.GenerateToStore(&store, nullptr, nullptr));
    EXPECT_TRUE(store.FixedBlocks.empty());
    const std::vector<uint8_t> disc = DiscWithSession(ReadWholeFile(one), store);
    ASSERT_NO_FATAL_FAILURE(ExpectPspDescriptor(disc, first));
    const fs::path image = dir / "disc.img";
    WriteWholeFile(image, disc.data(), disc.size());

    const std::string at = "-load sbsector " + std::to_string(first) + " -indev " + Q(image);
    const std::string pvd = MustRunCommand("xorriso " + at + " -pvd_info 2>&1");
    EXPECT_NE(std::string::npos, pvd.find("PSP GAME")) << pvd;
    MustRunCommand("xorriso -osirrox on " + at + " -extract / " + Q(dir / "out") + " 2>&1");
    ExpectSameDiskTree(dir / "expected", dir / "out");
}

// A rewritable disc grown in place with a PSP layout: the new descriptors
// over the disc's from block 16 and the spaces written to blocks 14-15 of the
// disc, which isoinfo, xorriso and our reader all see.
TEST(StorePspSession, AGrownDiscGetsThePspSpacesAtBlocks14And15)
{
    TempDir dir;
    const fs::path one = dir / "one.iso";
    ASSERT_NO_FATAL_FAILURE(MakeIsoDisc(dir.path(), one));
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage(one.c_str(), false, nullptr, nullptr));
    ASSERT_NO_FATAL_FAILURE(EditOpenedTree(doc, dir.path(), dir / "expected", "gone.txt", "a.txt", "old folder"));
    // PSP directory records carry XA fields, which Rock Ridge readers do
    // not look past: the names are ISO 9660:1999 names, kept as they are.
    doc.PspEnabled = 1;
    doc.RockRidgeEnabled = 0;
    doc.ISOLevel = 2;
    doc.NameCase = 1;

    OrvelCDMemMgr store(2048, dir.path().c_str(), BlocksOf(one), OrvelCDMemMgr::kDefaultBlockCount);
    store.ExpandsVolumeSet = true;
    ASSERT_EQ(0, doc.GenerateToStore(&store, nullptr, nullptr));
    ASSERT_EQ(1u, store.FixedBlocks.size());
    EXPECT_EQ(14u, store.FixedBlocks[0].Block);
    ASSERT_EQ(2u, store.FixedBlocks[0].Count);
    EXPECT_EQ(Spaces(2), std::vector<uint8_t>(store.FixedBlocks[0].Data, store.FixedBlocks[0].Data + 2 * kSector));
    const std::vector<uint8_t> disc = GrownDisc(ReadWholeFile(one), store);
    ASSERT_NO_FATAL_FAILURE(ExpectPspDescriptor(disc, 0));
    const fs::path grown = dir / "grown.iso";
    WriteWholeFile(grown, disc.data(), disc.size());

    const std::string info = MustRunCommand("isoinfo -d -i " + Q(grown));
    EXPECT_NE(std::string::npos, info.find("System id: PSP GAME")) << info;
    EXPECT_NE(std::string::npos, info.find("Application id: PSP GAME")) << info;
    MustRunCommand("xorriso -osirrox on -indev " + Q(grown) + " -extract / " + Q(dir / "out") + " 2>&1");
    ExpectSameDiskTree(dir / "expected", dir / "out");

    OrvelISOControl reread;
    ASSERT_EQ(0, reread.OpenImage(grown.c_str(), false, nullptr, nullptr));
    EXPECT_EQ(1, reread.PspFound);
    FileTree ours;
    std::vector<std::string> ourFolders, diskFolders;
    CollectTree(reread.RootFolder, "", ours, ourFolders);
    EXPECT_EQ("", FirstTreeDifference(DiskTree(dir / "expected", diskFolders), ours));
}
