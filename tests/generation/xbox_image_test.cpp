// Xbox game disc images: the exact bytes of a small image, a round trip of a
// three-level tree through the writer, an independent tree-walking reader
// and our reader, saving in place, and the faults the format invites
// (empty folders, long names, damaged headers).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/status_codes.h"
#include "imagefiles/image_file_factory.h"
#include "imagefiles/iso_file.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/output_control.h"
#include "tests/support/test_support.h"
#include "tests/support/xbox_tree_reader.h"

namespace fs = std::filesystem;
using orvel::test::CollectTree;
using orvel::test::DescribeDifference;
using orvel::test::DiskTree;
using orvel::test::FirstTreeDifference;
using orvel::test::XboxTreeReader;
using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

// Sector numbers in these tests become byte offsets by multiplying with this: sector 32 starts at
// byte 65536.
constexpr size_t kSector = 2048;

// Stores v with the lowest byte first, whatever the byte order of the host: 269 (0x10D) becomes 0D
// 01 00 00. The caller must have four bytes of room at p.
void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Three levels, 200 entries: 4 folders, 4 subfolders in each, 180 files of
// which 100 share one folder (a directory over several sectors), names from
// 1 to 200 bytes, sizes from 0 to several sectors.
void MakeThreeLevelTree(const fs::path& root)
{
    // Filled in the order a * 4 + b, so leaves[5] is Top1/sub_1, the folder that gets the crowd of
    // files below.
    std::vector<fs::path> leaves;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
            const fs::path folder = root / ("Top" + std::to_string(a)) / ("sub_" + std::to_string(b));
            fs::create_directories(folder);
            leaves.push_back(folder);
        }
    // Files 0 to 99 go to leaves[5]. Files 100 to 179 go round all sixteen leaves, five to each,
    // so leaves[5] ends up with 105.
    for (int i = 0; i < 180; ++i) {
        const fs::path& folder = i < 100 ? leaves[5] : leaves[static_cast<size_t>(i) % leaves.size()];
        // Names must not meet within one folder, or a later file would replace an earlier one and
        // the count of 200 entries would fail. The one-letter names hold to this: in leaves[5], i
        // = 0, 17, 34, 51, 68 and 85 give a, r, i, z, q and h. The long names come to 197 or 198
        // bytes.
        std::string name = i % 17 == 0 ? std::string(1, static_cast<char>('a' + i % 26))
                           : i % 29 == 0 ? "Long " + std::to_string(i) + std::string(190, 'L')
                                         : "file " + std::to_string(i) + (i % 2 ? ".xbe" : ".DAT");
        // Sizes jump about below 9000 bytes, five sectors at most: i = 0 gives an empty file, i =
        // 1 gives 977 bytes, i = 10 gives 770.
        std::string data(static_cast<size_t>((i * 977) % 9000), '\0');
        // The first byte is i * 31 modulo 256, which differs for each i up to 179, so data stored
        // under the wrong file's entry shows up in a comparison.
        for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>(i * 31 + k * 7);
        WriteWholeFile(folder / name, data);
    }
}

// Adds what lies directly in source, not source itself, so paths in the image begin with "/Top0"
// and the like. The iterator's order is unspecified, so no test may count on the order in which
// nodes were added. EXPECT is used because ASSERT needs a function that returns void.
OrvelISONodeTree* AddFolders(OrvelISOControl& doc, const fs::path& source)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(source))
        EXPECT_EQ(0, doc.RootFolder->AddDiskItem(entry.path().c_str(), nullptr)) << entry.path();
    return doc.RootFolder;
}

// An image of `sectors` sectors with the header at 32 naming the root, and
// the placeholder descriptors at 16-17 that our writer puts there (the plain
// ISO container finds its start by them).
std::vector<uint8_t> XboxShell(size_t sectors, uint32_t rootSector, uint32_t rootSize)
{
    // At least 33 sectors are needed, because the header in sector 32 is written without a check
    // of the size.
    std::vector<uint8_t> image(sectors * kSector, 0);
    // Type 1 marks the primary descriptor and 255 in the next sector ends the set. Each is
    // followed by the identifier and version byte 1, six bytes without the literal's closing null.
    image[16 * kSector] = 1;
    std::memcpy(image.data() + 16 * kSector + 1, "CD001\x01", 6);
    image[17 * kSector] = 255;
    std::memcpy(image.data() + 17 * kSector + 1, "CD001\x01", 6);
    uint8_t* header = image.data() + 32 * kSector;
    std::memcpy(header, "MICROSOFT*XBOX*MEDIA", 20);
    // The signature stands twice, in the first and in the last 20 bytes of the sector: 2028 + 20 =
    // 2048.
    std::memcpy(header + 2028, "MICROSOFT*XBOX*MEDIA", 20);
    // No check is made that the root lies inside the image or has a sensible size. The
    // damaged-header test passes bad values here on purpose.
    Put32(header + 20, rootSector);
    Put32(header + 24, rootSize);
    return image;
}

// Reported errors in the order they arrive, each as the status and the name of the node it
// concerns.
struct ErrorLog {
    std::vector<std::pair<int, std::string>> errors;
};

// Output callback whose user pointer must be an ErrorLog. For an error event, a carries the status
// and b the address of the node. The name is copied at once, so the log does not depend on how
// long the node lives.
int LogErrors(OrvelOuputControl*, void* user, int event, uint64_t a, uint64_t b)
{
    if (event == kOutputError)
        static_cast<ErrorLog*>(user)->errors.emplace_back(static_cast<int>(a),
                                                          reinterpret_cast<OrvelISONodeObject*>(b)->Name);
    return 0;
}

}  // namespace

// The whole image, byte for byte, built here from the format's tables.
TEST(XboxImage, SmallImageHasExactBytes)
{
    TempDir dir;
    WriteWholeFile(dir / "a.txt", "hello");
    std::string big(3000, '\0');
    // A pattern rather than one repeated value, so that missing or misplaced bytes show in the
    // comparison.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13);
    WriteWholeFile(dir / "Bb.bin", big);
    fs::create_directories(dir / "src" / "dir");
    WriteWholeFile(dir / "src" / "dir" / "c", "");

    OrvelISOControl doc;
    ASSERT_EQ(0, doc.NewImage());
    OrvelISONodeObject* a = nullptr;
    ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "a.txt").c_str(), &a));
    // Comes back as the 0x02 in the attribute byte of a.txt's directory entry below.
    a->Attributes |= kNodeHidden;
    ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "Bb.bin").c_str(), nullptr));
    ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "src" / "dir").c_str(), nullptr));
    doc.XboxEnabled = 1;
    doc.UDFEnabled = 1;  // turned off by the Xbox layout
    ASSERT_EQ(0, doc.SaveToFile((dir / "out.xiso").c_str(), nullptr, nullptr));
    // The save changes the document's own settings too: UDF was switched on just before and must
    // read as off afterwards.
    EXPECT_EQ(0, doc.ISO9660Enabled);
    EXPECT_EQ(0, doc.UDFEnabled);

    // Data and directories after the Xbox area, children before their folder:
    // a.txt 264, Bb.bin 265-266, c (empty, a sector of its own) 267, dir 268,
    // root 269; the end, 270, is filled up to 288.
    std::vector<uint8_t> expected(288 * kSector, 0);
    // Pointers from here stay good because expected is never resized afterwards.
    auto sector = [&](uint32_t n) { return expected.data() + n * kSector; };
    uint8_t* pvd = sector(16);
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    // The volume size of 288 sectors (0x120) in both byte orders, lowest byte first and then
    // highest byte first.
    const uint8_t size288[] = {0x20, 0x01, 0, 0, 0, 0, 0x01, 0x20};
    std::memcpy(pvd + 80, size288, 8);
    // Two 16-bit values, again in both byte orders: 1, and the block size 2048 (0x0800).
    const uint8_t one[] = {1, 0, 0, 1}, block[] = {0, 8, 8, 0};
    std::memcpy(pvd + 120, one, 4);
    std::memcpy(pvd + 124, one, 4);
    std::memcpy(pvd + 128, block, 4);
    // Text fields that are left blank: 623 spaces fill bytes 190 to 812.
    std::memset(pvd + 190, ' ', 623);
    // Four dates of 17 bytes from 813 to 880, each sixteen '0' digits and a zero byte, which in
    // ISO 9660 means no date given. With no clock time in the descriptor, the image can be
    // compared exactly.
    for (int d = 0; d < 4; ++d) std::memset(pvd + 813 + 17 * d, '0', 16);
    pvd[881] = 1;
    uint8_t* terminator = sector(17);
    terminator[0] = 255;
    std::memcpy(terminator + 1, "CD001", 5);
    terminator[6] = 1;
    uint8_t* header = sector(32);
    std::memcpy(header, "MICROSOFT*XBOX*MEDIA", 20);
    Put32(header + 20, 269);
    // The root's size is that of its entries, three of 20 bytes each, not the whole sector they
    // occupy.
    Put32(header + 24, 60);
    std::memcpy(header + 2028, "MICROSOFT*XBOX*MEDIA", 20);
    std::memcpy(sector(33), "QWIX001", 7);
    std::memcpy(sector(264), "hello", 5);
    // The 3000 bytes fill sector 265 and the first 952 bytes of 266; the rest of 266 stays zero.
    std::memcpy(sector(265), big.data(), big.size());
    // Directory space that no entry uses holds 0xFF, unlike the zero fill after file data.
    std::memset(sector(268), 0xFF, kSector);
    // An entry is two 16-bit links, a 32-bit sector, a 32-bit size, an attribute byte, the name's
    // length and the name, filled up with 0xFF to a multiple of four. For "c" that is 14 + 1 = 15,
    // so 16 bytes, with sector 0x10B = 267 and size 0.
    const uint8_t dirEntries[] = {0, 0, 0, 0, 0x0B, 0x01, 0, 0, 0, 0, 0, 0, 0x00, 1, 'c', 0xFF};
    std::memcpy(sector(268), dirEntries, sizeof dirEntries);
    std::memset(sector(269), 0xFF, kSector);
    // The entries form a binary tree whose links count units of four bytes. Bb.bin comes first as
    // the top; its left link 5 leads to byte 20, a.txt, and its right link 10 to byte 40, dir.
    // Letter case does not count in the order, otherwise "Bb.bin" would sort before "a.txt".
    // Attribute 0x02 is hidden and 0x10 is a folder.
    const uint8_t rootEntries[] = {
        5, 0, 10, 0, 0x09, 0x01, 0, 0, 0xB8, 0x0B, 0, 0, 0x00, 6, 'B', 'b', '.', 'b', 'i', 'n',
        0, 0, 0, 0, 0x08, 0x01, 0, 0, 5, 0, 0, 0, 0x02, 5, 'a', '.', 't', 'x', 't', 0xFF,
        0, 0, 0, 0, 0x0C, 0x01, 0, 0, 16, 0, 0, 0, 0x10, 3, 'd', 'i', 'r', 0xFF, 0xFF, 0xFF,
    };
    std::memcpy(sector(269), rootEntries, sizeof rootEntries);
    const std::vector<uint8_t> image = ReadWholeFile(dir / "out.xiso");
    EXPECT_EQ("", DescribeDifference(expected, image));
}

TEST(XboxImage, ThreeLevelTreeRoundTripsThroughWriterAndBothReaders)
{
    TempDir dir;
    MakeThreeLevelTree(dir / "src");
    std::vector<std::string> diskFolders;
    const auto diskFiles = DiskTree(dir / "src", diskFolders);
    // The list of folders includes the source itself, hence the minus one: 180 files + 21 folders
    // - 1 = 200. This also proves that no two generated names collided on disk.
    ASSERT_EQ(200u, diskFiles.size() + diskFolders.size() - 1);

    const fs::path image = dir / "tree.iso";
    {
        OrvelISOControl doc;
        ASSERT_EQ(0, doc.NewImage());
        AddFolders(doc, dir / "src");
        doc.XboxEnabled = 1;
        ASSERT_EQ(0, doc.SaveToFile(image.c_str(), nullptr, nullptr));
    }
    const std::vector<uint8_t> bytes = ReadWholeFile(image);
    // The length is filled up to a multiple of 32 sectors (65536 bytes), just as the small image
    // grows from 270 to 288 sectors.
    EXPECT_EQ(0u, bytes.size() % (32 * kSector));

    // Parses the raw bytes apart from our own reader, so a mistake shared by our writer and reader
    // cannot cancel itself out.
    XboxTreeReader independent{bytes, {}, {}, {}};
    independent.ReadAll();
    EXPECT_EQ("", FirstTreeDifference(diskFiles, independent.files));
    // Both lists are sorted because the walk over the disk and the walk over the image need not
    // meet folders in the same order.
    std::sort(diskFolders.begin(), diskFolders.end());
    std::sort(independent.folders.begin(), independent.folders.end());
    EXPECT_EQ(diskFolders, independent.folders);

    OrvelISOControl reopened;
    ASSERT_EQ(0, reopened.OpenImage(image.c_str(), false, nullptr, nullptr));
    EXPECT_EQ("XBOX DVD", reopened.RootFolder->Name);
    EXPECT_EQ("XBOX DVD", reopened.VolumeLabel);
    EXPECT_EQ(1, reopened.XboxFound);
    // Opening also switches the Xbox layout on for the next save. The save in place test relies on
    // this, as it never sets the flag on the document it reopens.
    EXPECT_EQ(1, reopened.XboxEnabled);
    EXPECT_EQ(0, reopened.ISO9660Enabled);
    EXPECT_EQ(0, reopened.UDFEnabled);
    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<std::string> folders;
    CollectTree(reopened.RootFolder, "", files, folders);
    EXPECT_EQ("", FirstTreeDifference(diskFiles, files));
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(diskFolders, folders);
}

TEST(XboxImage, SaveInPlaceRewritesTheLayoutAndCanBeRepeated)
{
    TempDir dir;
    MakeThreeLevelTree(dir / "src");
    WriteWholeFile(dir / "extra.bin", std::string(5000, 'E'));
    WriteWholeFile(dir / "more.bin", std::string(70, 'M'));
    const fs::path image = dir / "tree.iso";
    {
        OrvelISOControl doc;
        ASSERT_EQ(0, doc.NewImage());
        AddFolders(doc, dir / "src");
        doc.XboxEnabled = 1;
        ASSERT_EQ(0, doc.SaveToFile(image.c_str(), nullptr, nullptr));
    }
    // Stale bytes in the fixed areas that a save in place must clear.
    {
        std::vector<uint8_t> bytes = ReadWholeFile(image);
        // Sector 20 lies between the descriptors and the header, sector 100 between the header
        // area and the first data sector, 264. Both must read as zero after the saves.
        std::memset(bytes.data() + 20 * kSector, 0xAB, kSector);
        std::memset(bytes.data() + 100 * kSector, 0xCD, kSector);
        WriteWholeFile(image, bytes.data(), bytes.size());
    }
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage(image.c_str(), false, nullptr, nullptr));
    ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "extra.bin").c_str(), nullptr));
    ASSERT_EQ(0, doc.SaveInPlace(nullptr, nullptr));
    // A second save of the same document takes the same fixed areas again.
    ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "more.bin").c_str(), nullptr));
    ASSERT_EQ(0, doc.SaveInPlace(nullptr, nullptr));
    doc.CloseImage();

    const std::vector<uint8_t> bytes = ReadWholeFile(image);
    EXPECT_EQ(0u, bytes.size() % (32 * kSector));
    // Besides the two spoiled sectors, this looks at the edges of the gaps: 18 follows the
    // descriptors, 34 follows the header's two sectors and 263 is the last one before file data.
    for (size_t at : {18 * kSector, 20 * kSector, 34 * kSector, 100 * kSector, 263 * kSector})
        EXPECT_EQ(std::vector<uint8_t>(kSector, 0), std::vector<uint8_t>(bytes.begin() + long(at), bytes.begin() + long(at + kSector)))
            << "sector " << at / kSector;
    std::vector<std::string> diskFolders;
    auto expected = DiskTree(dir / "src", diskFolders);
    // Keys are paths from the image's root with a leading slash, as DiskTree gives them.
    expected["/extra.bin"] = std::vector<uint8_t>(5000, 'E');
    expected["/more.bin"] = std::vector<uint8_t>(70, 'M');
    XboxTreeReader independent{bytes, {}, {}, {}};
    independent.ReadAll();
    EXPECT_EQ("", FirstTreeDifference(expected, independent.files));
    OrvelISOControl reopened;
    ASSERT_EQ(0, reopened.OpenImage(image.c_str(), false, nullptr, nullptr));
    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<std::string> folders;
    CollectTree(reopened.RootFolder, "", files, folders);
    EXPECT_EQ("", FirstTreeDifference(expected, files));
}

// An ISO 9660 image by genisoimage keeps its file data right after its
// directories, inside the Xbox area: turned into an Xbox image in place, the
// files there move out first and every byte survives.
TEST(XboxImage, IsoImageTurnedIntoXboxInPlaceMovesFilesOutOfTheFixedArea)
{
    TempDir dir;
    // Names as ISO 9660 keeps them, so that the trees compare as they are.
    fs::create_directories(dir / "src" / "SUB");
    // Sizes run from 1000 to 56000 bytes, 173 sectors in all, fewer than the 232 sectors of the
    // area from 32 to 263. Files with an even number go into the root and odd ones into SUB, so
    // files at both levels are read back.
    for (int i = 0; i < 12; ++i) {
        std::string data(static_cast<size_t>(1000 + i * 5000), static_cast<char>('a' + i));
        WriteWholeFile(dir / "src" / (i % 2 ? "SUB" : "") / ("F" + std::to_string(i) + ".BIN"), data);
    }
    const fs::path image = dir / "made.iso";
    const auto made = RunCommand("genisoimage -quiet -o " + ShellQuote(image.string()) + " " +
                                 ShellQuote((dir / "src").string()));
    ASSERT_EQ(0, made.exit_code) << made.output;

    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage(image.c_str(), false, nullptr, nullptr));
    // Without a file in this area nothing would have to move and the test would prove nothing, so
    // this is a precondition. Looking at the root's own files is enough, since one hit will do.
    bool inArea = false;
    for (OrvelISONodeObject* child : doc.RootFolder->Children)
        inArea = inArea || (child->IsFile() && child->StartSector >= 32 && child->StartSector < 264);
    ASSERT_TRUE(inArea) << "the fixture must hold data in sectors 32-263";
    doc.XboxEnabled = 1;
    // No node was added or removed here, just a layout flag set, so the document is marked as
    // changed explicitly before it is saved.
    doc.SetModified(1);
    ASSERT_EQ(0, doc.SaveInPlace(nullptr, nullptr));
    EXPECT_EQ(0, doc.ISO9660Enabled);
    doc.CloseImage();

    std::vector<std::string> diskFolders;
    const auto expected = DiskTree(dir / "src", diskFolders);
    const std::vector<uint8_t> bytes = ReadWholeFile(image);
    XboxTreeReader independent{bytes, {}, {}, {}};
    independent.ReadAll();
    EXPECT_EQ("", FirstTreeDifference(expected, independent.files));
    OrvelISOControl reopened;
    ASSERT_EQ(0, reopened.OpenImage(image.c_str(), false, nullptr, nullptr));
    EXPECT_EQ(1, reopened.XboxFound);
    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<std::string> folders;
    CollectTree(reopened.RootFolder, "", files, folders);
    EXPECT_EQ("", FirstTreeDifference(expected, files));
}

TEST(XboxImage, EmptyFoldersHiddenEntriesAndEmptyFilesRoundTrip)
{
    TempDir dir;
    fs::create_directories(dir / "src" / "empty");
    fs::create_directories(dir / "src" / "secret");
    WriteWholeFile(dir / "src" / "secret" / "zero", "");
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.NewImage());
    OrvelISONodeObject* empty = nullptr;
    OrvelISONodeObject* secret = nullptr;
    ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "src" / "empty").c_str(), &empty));
    ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "src" / "secret").c_str(), &secret));
    secret->Attributes |= kNodeHidden;
    doc.XboxEnabled = 1;
    const fs::path image = dir / "e.iso";
    ASSERT_EQ(0, doc.SaveToFile(image.c_str(), nullptr, nullptr));

    const std::vector<uint8_t> bytes = ReadWholeFile(image);
    XboxTreeReader independent{bytes, {}, {}, {}};
    independent.ReadAll();
    EXPECT_EQ(0x10, independent.attributes["/empty"]);
    // Folder and hidden together: 0x10 | 0x02.
    EXPECT_EQ(0x12, independent.attributes["/secret"]);
    EXPECT_EQ(std::vector<uint8_t>{}, independent.files["/secret/zero"]);

    OrvelISOControl reopened;
    ASSERT_EQ(0, reopened.OpenImage(image.c_str(), false, nullptr, nullptr));
    OrvelISONodeObject* e = reopened.RootFolder->FindChild("empty");
    OrvelISONodeObject* s = reopened.RootFolder->FindChild("secret");
    // Stops here if either folder is missing, because both pointers are followed below.
    ASSERT_TRUE(e && s);
    EXPECT_TRUE(e->IsFolder());
    EXPECT_TRUE(static_cast<OrvelISONodeTree*>(e)->Children.empty());
    EXPECT_EQ(kNodeDirectory | kNodeHidden, s->Attributes);
    ASSERT_EQ(1u, static_cast<OrvelISONodeTree*>(s)->Children.size());
    EXPECT_EQ(0u, static_cast<OrvelISONodeTree*>(s)->Children[0]->Size);
}

TEST(XboxImage, NameLongerThan255BytesIsRefusedAndReportedWithItsFolders)
{
    TempDir dir;
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.NewImage());
    OrvelISONodeObject* outer = nullptr;
    OrvelISONodeObject* inner = nullptr;
    ASSERT_EQ(0, doc.RootFolder->NewFolder(&outer, "outer"));
    // 90 characters of three bytes each: within the tree's 200-character
    // limit, but 270 bytes.
    std::string name;
    // Each round adds one character that takes three bytes in UTF-8. The limit at stake is one of
    // bytes, because a directory entry keeps the name's length in a single byte, so 255 is the
    // most it can hold.
    for (int i = 0; i < 90; ++i) name += "\xE6\x96\x87";
    ASSERT_EQ(0, static_cast<OrvelISONodeTree*>(outer)->NewFolder(&inner, name.c_str()));
    doc.XboxEnabled = 1;
    ErrorLog log;
    EXPECT_EQ(kImageXboxNameTooLong, doc.SaveToFile((dir / "n.iso").c_str(), LogErrors, &log));
    // The failure is reported from the inside out: the offending folder first, then "outer", then
    // one more report whose status alone is checked. The count is asserted first because the lines
    // below index into the list.
    ASSERT_EQ(3u, log.errors.size());
    EXPECT_EQ(name, log.errors[0].second);
    EXPECT_EQ("outer", log.errors[1].second);
    for (const auto& error : log.errors) EXPECT_EQ(kImageXboxNameTooLong, error.first);
}

TEST(XboxImage, DamagedHeadersAndDirectoriesGiveStatusesNotTrees)
{
    TempDir dir;
    struct Case {
        const char* what;
        uint32_t rootSector, rootSize;
        int status;
    };
    // The shell has 64 sectors, so root sector 1000 lies outside it. Sector 40 lies inside, but
    // the size given there is refused as a directory. A root with sector 0 and size 0 is valid and
    // opens as an image.
    for (const Case& c : {Case{"root past the end", 1000, 2048, kImageReadFailed},
                          Case{"root larger than any directory", 40, 0x7FFFFFFF, kImageInvalidDirectory},
                          Case{"empty root", 0, 0, 0}}) {
        const std::vector<uint8_t> image = XboxShell(64, c.rootSector, c.rootSize);
        WriteWholeFile(dir / "bad.iso", image.data(), image.size());
        OrvelISOControl doc;
        EXPECT_EQ(c.status, doc.OpenImage((dir / "bad.iso").c_str(), false, nullptr, nullptr)) << c.what;
        // A refused file must also leave the document without an image; a failing status alone is
        // not enough.
        EXPECT_EQ(c.status == 0, doc.HasImage()) << c.what;
    }

    // A folder whose entry names its own parent's directory: it is left out
    // and the rest loads.
    std::vector<uint8_t> image = XboxShell(64, 40, 36);
    std::memset(image.data() + 40 * kSector, 0xFF, kSector);
    uint8_t* root = image.data() + 40 * kSector;
    // "loop" is a folder at sector 40 with 36 bytes, exactly the root directory that holds it, so
    // following it would never end. Its right link 5 leads to byte 20, where "f" stands. The
    // entries take 20 + 16 = 36 bytes, the root size given to the shell.
    const uint8_t entries[] = {
        0, 0, 5, 0, 40, 0, 0, 0, 36, 0, 0, 0, 0x10, 4, 'l', 'o', 'o', 'p', 0xFF, 0xFF,
        0, 0, 0, 0, 41, 0, 0, 0, 3, 0, 0, 0, 0x00, 1, 'f', 0xFF,
    };
    std::memcpy(root, entries, sizeof entries);
    std::memcpy(image.data() + 41 * kSector, "abc", 3);
    WriteWholeFile(dir / "loop.iso", image.data(), image.size());
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage((dir / "loop.iso").c_str(), false, nullptr, nullptr));
    // "f" is reachable solely through the link in the entry of "loop", so leaving that folder out
    // must not cut off the entries behind it.
    ASSERT_EQ(1u, doc.RootFolder->Children.size());
    EXPECT_EQ("f", doc.RootFolder->Children[0]->Name);
}

// Images as the common Xbox tools make them: the header at sector 32 and no
// volume descriptors at all.  Every reader that can get such a file (".iso",
// an unknown extension, the forced generic reader) reads it as it lies.
TEST(XboxImage, ImageWithoutDescriptorsOpensAndExtracts)
{
    TempDir dir;
    std::vector<uint8_t> image = XboxShell(48, 40, 24);
    // Wipes the two descriptors the shell put in sectors 16 and 17, which leaves the header at 32
    // as the one thing to recognise the image by.
    std::memset(image.data() + 16 * kSector, 0, 2 * kSector);  // no descriptors
    std::memset(image.data() + 40 * kSector, 0xFF, kSector);
    // One entry without links: sector 41, 11 bytes, an eight-letter name. 14 + 8 = 22 is filled up
    // to 24, the root size given to the shell.
    const uint8_t entry[] = {0, 0, 0, 0, 41, 0, 0, 0, 11, 0, 0, 0, 0x00, 8, 'g', 'a', 'm', 'e', '.', 'x', 'b', 'e', 0xFF, 0xFF};
    std::memcpy(image.data() + 40 * kSector, entry, sizeof entry);
    std::memcpy(image.data() + 41 * kSector, "game binary", 11);

    struct Case {
        const char* name;
        bool force;
    };
    for (const Case& c : {Case{"game.iso", false}, Case{"game.xiso", false}, Case{"game.iso", true}}) {
        SCOPED_TRACE(std::string(c.name) + (c.force ? " forced" : ""));
        WriteWholeFile(dir / c.name, image.data(), image.size());
        OrvelISOControl doc;
        ASSERT_EQ(0, doc.OpenImage((dir / c.name).c_str(), c.force, nullptr, nullptr));
        EXPECT_EQ(1, doc.XboxFound);
        EXPECT_EQ("XBOX DVD", doc.RootFolder->Name);
        ASSERT_EQ(1u, doc.RootFolder->Children.size());
        const fs::path out = dir / "out";
        // Each round extracts the same file name, so the folder is emptied first; otherwise a file
        // left by an earlier round could hide a failed extraction.
        fs::remove_all(out);
        fs::create_directories(out);
        ASSERT_EQ(0, doc.RootFolder->Children[0]->Extract(out.string(), 1, nullptr, nullptr));
        const std::vector<uint8_t> data = ReadWholeFile(out / "game.xbe");
        EXPECT_EQ(std::string(data.begin(), data.end()), "game binary");
    }

    // The plain container reads it unshifted, byte for byte.
    OrvelISOFile iso;
    // Reads the copy of game.iso that the last round of the loop left on disk.
    ASSERT_TRUE(iso.Open((dir / "game.iso").c_str(), "rb"));
    EXPECT_FALSE(iso.IsShifted());
    EXPECT_EQ(image.size(), iso.Size);

    // Half a signature is no Xbox header: the file stays refused, told as
    // holding no volume descriptor at all.
    image[32 * kSector + 2028] = 'X';
    // The byte just changed is the first of the second signature; the one at the start of the
    // sector is still whole. Both have to match before the sector counts as a header.
    WriteWholeFile(dir / "half.iso", image.data(), image.size());
    OrvelISOControl doc;
    EXPECT_EQ(kImageNoPrimaryVolume, doc.OpenImage((dir / "half.iso").c_str(), false, nullptr, nullptr));
    EXPECT_FALSE(doc.HasImage());
}
