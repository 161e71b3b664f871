/*
 * Exercises the ways a node enters a document's tree: from disk, from a file node built apart and
 * joined later, from a find-data record with a callback, and as a copy of another node. Beside the
 * resulting tree, the tests watch the document's sector count and its sector map, which must agree
 * with what the nodes hold after additions, refusals and removals. Data already in the image is
 * shared by reference between copies, while data from outside is counted again for each copy. The
 * last tests read data through ReadData, from a callback and from a disk file that changes after
 * it was added.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/status_codes.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_object.h"
#include "imagetree/iso_node_tree.h"
#include "platform/file.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Each test starts from a fresh empty image. The document owns the tree, so pointers taken from
// root() are good only while this object lives.
struct NewDocument {
    NewDocument() { EXPECT_EQ(doc.NewImage(), 0); }
    OrvelISONodeTree* root() { return doc.RootFolder; }
    OrvelISOControl doc;
};

// "path/name" → size (folders: "/"), for comparing a node tree with a disk tree.
void Describe(const OrvelISONodeObject* node, const std::string& prefix, std::map<std::string, std::string>& out)
{
    const std::string path = prefix + node->Name;
    if (node->IsFolder()) {
        out[path] = "/";
        for (const auto* child : static_cast<const OrvelISONodeTree*>(node)->Children)
            Describe(child, path + "/", out);
    } else {
        out[path] = std::to_string(node->Size);
    }
}

TEST(NodeAdding, DiskTreeWithALinkLoopBecomesTheSameNodeTree)
{
    orvel::test::TempDir dir;
    const fs::path top = dir / "top";
    fs::create_directories(top / "sub" / "deeper");
    orvel::test::WriteWholeFile(top / "a.txt", std::string(10, 'a'));
    orvel::test::WriteWholeFile(top / "sub" / "b.bin", std::string(5000, 'b'));
    orvel::test::WriteWholeFile(top / "sub" / "deeper" / "empty", "");
    fs::create_directory_symlink("..", top / "sub" / "loop");          // leads back up: left out
    fs::create_symlink(top / "a.txt", top / "sub" / "link-to-file");   // a file through a link: taken
    ASSERT_EQ(mkfifo((top / "pipe").c_str(), 0600), 0);                 // no contents: left out

    NewDocument d;
    const uint32_t before = d.doc.UsedSectors.load();
    OrvelISONodeObject* node = nullptr;
    ASSERT_EQ(d.root()->AddDiskItem(top.c_str(), &node), 0);
    std::map<std::string, std::string> tree;
    Describe(node, "", tree);
    // Neither "loop" nor "pipe" appears here: both are left out without making the whole call
    // fail. The link to a file appears under the link's own name with its target's size.
    const std::map<std::string, std::string> expected = {
        {"top", "/"},           {"top/a.txt", "10"},           {"top/sub", "/"},
        {"top/sub/b.bin", "5000"}, {"top/sub/deeper", "/"},    {"top/sub/deeper/empty", "0"},
        {"top/sub/link-to-file", "10"}};
    EXPECT_EQ(tree, expected);
    EXPECT_EQ(node->Flags, kNodeOutsideImage);
    EXPECT_EQ(node->Extras().SourcePath, top.string());
    // The name on disk is "a.txt", so this also checks that the lookup ignores case.
    auto* a = static_cast<OrvelISONodeTree*>(node)->FindChild("A.TXT");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetExtension(), "txt");
    EXPECT_EQ(a->Date[0] + 1900 >= 2020, true);
    // Three folders of one sector each, and the files' sectors 1 + 3 + 0 + 1.
    EXPECT_EQ(d.doc.UsedSectors.load(), before + 3 + 5);
    EXPECT_EQ(d.doc.Modified.load(), 1);

    // Removing it gives every sector back.
    EXPECT_EQ(d.root()->RemoveChild(node), 0);
    // Waits for the document's background work before the count is read, so that sectors given
    // back there are included.
    d.doc.Background.JoinAll();
    EXPECT_EQ(d.doc.UsedSectors.load(), before);
}

TEST(NodeAdding, DiskItemsThatCannotBeTaken)
{
    orvel::test::TempDir dir;
    NewDocument d;
    // Starts from a non-null value to prove that a refused call clears the result pointer and does
    // not just leave it alone.
    OrvelISONodeObject* node = reinterpret_cast<OrvelISONodeObject*>(1);
    EXPECT_EQ(d.root()->AddDiskItem(nullptr, &node), kImageFailed);
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(d.root()->AddDiskItem((dir / "missing").c_str(), &node), kImageCannotLoadFile);

    // Sparse files: the largest size a record holds is taken, one byte more is not.
    for (const auto& [name, size, status] : {std::tuple{"fits", 4294967295ull, 0},
                                             std::tuple{"too-large", 4294967296ull, kImageFileTooLarge}}) {
        const fs::path path = dir / name;
        orvel::test::WriteWholeFile(path, "");
        // Sets the length without writing data, so files of about 4 GiB cost next to no disk
        // space. 4294967295 is the largest 32-bit value.
        fs::resize_file(path, size);
        EXPECT_EQ(d.root()->AddDiskItem(path.c_str(), &node), status) << name;
    }
    // Of all the calls above only "fits" left a node behind; a refused item adds nothing to the
    // folder.
    EXPECT_EQ(d.root()->Children.size(), 1u);
    EXPECT_EQ(d.root()->Children[0]->Size, 4294967295ull);
}

// A file node built apart from its folder (as a large drop builds them on
// several threads) and then joined is the node AddDiskItem makes, and the
// document counts it only once joined.  Entries AddDiskItem would refuse, or
// add whole (folders), are refused with the same code or left to it.
TEST(NodeAdding, FileBuiltApartThenJoinedIsTheAddedFile)
{
    orvel::test::TempDir dir;
    const fs::path path = dir / "some data.bin";
    orvel::test::WriteWholeFile(path, std::string(5000, 'd'));
    const auto status = orvel::platform::StatPath(path.string(), true);
    ASSERT_TRUE(status);
    NewDocument d;
    OrvelISONodeObject* added = nullptr;
    ASSERT_EQ(d.root()->AddDiskItem(path.c_str(), &added), 0);
    const uint32_t afterOne = d.doc.UsedSectors.load();

    // The root is given as parent, but the node is not among its children until JoinParent.
    // TakeDiskFile has to come first, since it fills in the node that JoinParent then counts and
    // adds.
    auto* built = new OrvelISONodeFile(&d.doc, d.root(), nullptr);
    ASSERT_EQ(built->TakeDiskFile(path.c_str(), *status), 0);
    EXPECT_EQ(d.doc.UsedSectors.load(), afterOne);
    EXPECT_EQ(d.root()->Children.size(), 1u);
    ASSERT_EQ(built->JoinParent(*status), 0);
    EXPECT_EQ(d.doc.UsedSectors.load(), afterOne + 3);  // 5000 bytes: three sectors
    ASSERT_EQ(d.root()->Children.size(), 2u);
    EXPECT_EQ(d.root()->Children[1], built);
    for (const OrvelISONodeObject* node : {added, static_cast<OrvelISONodeObject*>(built)}) {
        EXPECT_EQ(node->Name, "some data.bin");
        EXPECT_EQ(node->Extras().SourcePath, path.string());
        EXPECT_EQ(node->Size, 5000u);
        EXPECT_EQ(node->GetExtension(), "bin");
        EXPECT_EQ(node->Flags, kNodeOutsideImage);
        EXPECT_EQ(node->Attributes, 0);
        // A node whose data is still outside the image has no recorded directory entry to show;
        // its record reads as 34 zero bytes, the same for both ways of adding.
        OrvelISONodeObject::RecordBuffer buffer;
        const std::span<const uint8_t> record = node->GetDirRecord(buffer);
        EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.end()), std::vector<uint8_t>(34, 0));
    }
    EXPECT_EQ(built->Date, added->Date);

    // Refused before anything is counted: the codes AddDiskItem gives.
    orvel::platform::FileStatus large = *status;
    large.size = 4294967296ull;
    orvel::platform::FileStatus folder = *status;
    folder.isRegular = false;
    folder.isDirectory = true;
    orvel::platform::FileStatus pipe = *status;
    pipe.isRegular = false;
    for (const auto& [name, given, expected] :
         {std::tuple{"too large", large, kImageFileTooLarge}, std::tuple{"folder", folder, kImageFailed},
          std::tuple{"pipe", pipe, kImageCannotLoadFile}}) {
        auto* node = new OrvelISONodeFile(&d.doc, d.root(), nullptr);
        EXPECT_EQ(node->TakeDiskFile(path.c_str(), given), expected) << name;
        // A node that never joined belongs to whoever made it, so it is deleted here; the checks
        // after the loop show that this leaves count and children untouched.
        delete node;
    }
    EXPECT_EQ(d.doc.UsedSectors.load(), afterOne + 3);
    EXPECT_EQ(d.root()->Children.size(), 2u);
}

// A file of the opened image: its sectors held in the document's map as a
// reader holds them.
OrvelISONodeFile* ImageFile(OrvelISONodeTree* folder, const char* name, uint32_t start, uint32_t sectors,
                            uint64_t size)
{
    OrvelISOControl* doc = folder->Control;
    auto* file = new OrvelISONodeFile(doc, folder, name);
    EXPECT_EQ(doc->SectorMap.ReserveRange(&file->Extent, start, sectors, false), 0);
    file->Flags = 0;
    file->StartSector = start;
    file->SectorCount = sectors;
    file->Size = size;
    EXPECT_EQ(doc->AddUsedSectors(sectors), 0);
    EXPECT_EQ(folder->AddChild(file), 0);
    return file;
}

TEST(NodeAdding, CopiesShareExtentsAndReleaseThemLast)
{
    NewDocument d;
    auto* source = ImageFile(d.root(), "data.bin", 100, 3, 5000);
    OrvelISONodeObject* copy = nullptr;
    OrvelISONodeObject* sub = nullptr;
    ASSERT_EQ(d.root()->NewFolder(&sub, "sub"), 0);
    // Taken after the source and the folder are in, so it already includes the source's three
    // sectors.
    const uint32_t before = d.doc.UsedSectors.load();
    ASSERT_EQ(static_cast<OrvelISONodeTree*>(sub)->AddCopyOf(source, &copy), 0);
    EXPECT_EQ(d.doc.UsedSectors.load(), before + 0) << "the data is in the image once";
    EXPECT_EQ(copy->Extent, source->Extent);
    EXPECT_EQ(source->Extent->RefCount, 2);
    EXPECT_EQ(copy->StartSector, 100u);
    EXPECT_EQ(copy->Size, 5000u);

    EXPECT_EQ(d.root()->RemoveChild(source), 0);
    // Sector 101 lies in the middle of the source's range 100 to 102. It stays in use while the
    // copy holds its reference, and only the copy's removal frees it and lowers the count by 3.
    EXPECT_NE(d.doc.SectorMap.FindUsedExtent(101), nullptr);
    EXPECT_EQ(d.doc.UsedSectors.load(), before);
    EXPECT_EQ(static_cast<OrvelISONodeTree*>(sub)->RemoveChild(copy), 0);
    EXPECT_EQ(d.doc.SectorMap.FindUsedExtent(101), nullptr);
    EXPECT_EQ(d.doc.UsedSectors.load(), before - 3);
}

// A copy that cannot hold every piece of its source's data holds none of
// it: an ISO 9660 file recorded in two extents, and a file read from an HFS
// volume with a fragmented fork, whose second piece lies past the map's end.
TEST(NodeAdding, CopyThatFailsHalfWayHoldsNothing)
{
    NewDocument d;
    const uint32_t capacity = d.doc.SectorMap.GetCapacity();
    auto* twoExtents = ImageFile(d.root(), "two extents", 100, 3, 5000);
    // The second piece needs five sectors (10000 bytes) but starts at the map's last one, so
    // reserving it must fail after the first piece has been taken. It borrows the source's extent
    // pointer without adding a reference.
    twoExtents->MakeExtras().MoreExtents.push_back(NodeISOExtent{twoExtents->Extent, capacity - 1, 0, 5, 10000});
    auto* forked = ImageFile(d.root(), "forked", 200, 2, 4000);
    forked->MakeExtras().HFSRecord = std::make_unique<NodeHFSCatalogInfo>();
    forked->Extras().HFSRecord->DataFork.push_back(NodeForkExtent{forked->Extent, 200, 2, 0, 2});
    forked->Extras().HFSRecord->DataFork.push_back(NodeForkExtent{forked->Extent, capacity - 1, 5, 2, 5});
    OrvelISONodeObject* sub = nullptr;
    ASSERT_EQ(d.root()->NewFolder(&sub, "sub"), 0);
    const uint32_t before = d.doc.UsedSectors.load();
    // Both kinds of source must fail alike: no space is reported, no copy is returned, and the
    // reference already taken on the first piece is given back, which brings RefCount to 1 again.
    for (OrvelISONodeObject* source : {static_cast<OrvelISONodeObject*>(twoExtents), static_cast<OrvelISONodeObject*>(forked)}) {
        SCOPED_TRACE(source->Name);
        OrvelISONodeObject* copy = nullptr;
        EXPECT_EQ(static_cast<OrvelISONodeTree*>(sub)->AddCopyOf(source, &copy), kImageNoSpace);
        EXPECT_EQ(copy, nullptr);
        EXPECT_EQ(source->Extent->RefCount, 1) << "only the source holds its data";
        EXPECT_EQ(d.doc.UsedSectors.load(), before);
    }
    EXPECT_TRUE(static_cast<OrvelISONodeTree*>(sub)->Children.empty());
    // The added second pieces hold no reference of their own, so they are taken out before the
    // files are removed; each removal then releases just what ImageFile reserved.
    twoExtents->MakeExtras().MoreExtents.clear();
    forked->Extras().HFSRecord->DataFork.pop_back();
    EXPECT_EQ(d.root()->RemoveChild(twoExtents), 0);
    EXPECT_EQ(d.root()->RemoveChild(forked), 0);
    // These are the first and last sectors of the two files, 100 to 102 and 200 to 201.
    for (uint32_t s : {100u, 102u, 200u, 201u})
        EXPECT_EQ(d.doc.SectorMap.FindUsedExtent(s), nullptr) << s;
}

TEST(NodeAdding, CopyOfOverlappingDataHoldsEverySector)
{
    NewDocument d;
    // File a covers sectors 100 to 109 and b covers 105 to 124, so 105 to 109 belong to both. A
    // copy of b that held only part of its range would lose sectors once a and b are gone, which
    // the first loop would show.
    auto* a = ImageFile(d.root(), "a", 100, 10, 10 * 2048);
    auto* b = ImageFile(d.root(), "b", 105, 20, 20 * 2048);  // runs past a's end
    OrvelISONodeObject* copy = nullptr;
    ASSERT_EQ(d.root()->AddCopyOf(b, &copy), 0);
    EXPECT_EQ(d.root()->RemoveChild(a), 0);
    EXPECT_EQ(d.root()->RemoveChild(b), 0);
    for (uint32_t s = 105; s < 125; ++s)
        EXPECT_NE(d.doc.SectorMap.FindUsedExtent(s), nullptr) << s;
    EXPECT_EQ(d.root()->RemoveChild(copy), 0);
    for (uint32_t s = 100; s < 125; ++s)
        EXPECT_EQ(d.doc.SectorMap.FindUsedExtent(s), nullptr) << s;
}

TEST(NodeAdding, CopyOfADiskFileCountsItsSizeAndAFolderItsContents)
{
    orvel::test::TempDir dir;
    fs::create_directories(dir / "f" / "g");
    orvel::test::WriteWholeFile(dir / "f" / "g" / "x", std::string(4097, 'x'));
    NewDocument d;
    OrvelISONodeObject* folder = nullptr;
    ASSERT_EQ(d.root()->AddDiskItem((dir / "f").c_str(), &folder), 0);
    const uint32_t before = d.doc.UsedSectors.load();
    OrvelISONodeObject* copy = nullptr;
    // The source is also the destination. The copy must hold only what the folder contained
    // beforehand, f/g/x, and not itself, or copying would never end.
    ASSERT_EQ(static_cast<OrvelISONodeTree*>(folder)->AddCopyOf(folder, &copy), 0);  // into itself
    std::map<std::string, std::string> tree;
    Describe(copy, "", tree);
    const std::map<std::string, std::string> expected = {{"f", "/"}, {"f/g", "/"}, {"f/g/x", "4097"}};
    EXPECT_EQ(tree, expected);
    // Two folders of one sector each, and three sectors for 4097 bytes, one byte more than two
    // sectors hold. Unlike data in the image, a disk file is counted again for each copy.
    EXPECT_EQ(d.doc.UsedSectors.load(), before + 2 + 3);
    auto* x = static_cast<OrvelISONodeTree*>(static_cast<OrvelISONodeTree*>(copy)->Children[0])->Children[0];
    EXPECT_EQ(x->Extras().SourcePath, (dir / "f" / "g" / "x").string());
    EXPECT_EQ(d.root()->AddCopyOf(nullptr, &copy), kImageFailed);
    // These two live on the stack and are never added to the root. Being declared after d, they
    // are destroyed while the document they point to still exists. Despite its name, notAFolder is
    // a folder node; what is refused is copying a file into it.
    OrvelISONodeFile plain(&d.doc, d.root(), "plain");
    OrvelISONodeTree notAFolder(&d.doc, d.root(), "folder");
    EXPECT_EQ(notAFolder.CopyFrom(&plain), kImageFailed);
}

// Counts what TestCallback is asked to do; the test hands it over as the node's data context.
struct CallbackLog {
    int releases = 0;
    int reads = 0;
};

// Serves two kinds of call. With a null buffer, position is a request code and not an offset: the
// size goes into value, and a release is counted. With a buffer it is a read, where each byte is
// the low 8 bits of its offset, so offset 2999 gives 183.
int TestCallback(OrvelISONodeObject* node, uint64_t position, void* buffer, uint32_t count, uint64_t* value)
{
    auto* log = static_cast<CallbackLog*>(static_cast<OrvelISONodeFile*>(node)->GetDataContext());
    if (!buffer) {
        if (position == kNodeDataSize)
            *value = 3000;
        if (position == kNodeDataRelease)
            ++log->releases;
        return 0;
    }
    ++log->reads;
    for (uint32_t i = 0; i < count; ++i)
        static_cast<uint8_t*>(buffer)[i] = static_cast<uint8_t>(position + i);
    return 0;
}

TEST(NodeAdding, CallbackFilesShareTheirSourceAndReleaseItOnce)
{
    // Declared outside the inner block because the last release comes when the document is
    // destroyed, and the callback still writes to the log then.
    CallbackLog log;
    {
        NewDocument d;
        _WIN32_FIND_DATA_RECORD record;
        record.FileName = "dir\\track01.dat";
        record.FileSizeLow = 3000;
        OrvelISONodeObject* node = nullptr;
        ASSERT_EQ(d.root()->AddFileFromFindData(record, &node), 0);
        auto* file = static_cast<OrvelISONodeFile*>(node);
        // The directory part before the backslash is dropped from the node's name.
        EXPECT_EQ(file->Name, "track01.dat");
        EXPECT_EQ(file->Flags, kNodeOutsideImage | kNodeCallbackData);
        file->SetDataCallback(TestCallback);
        file->SetDataContext(&log);
        OrvelISONodeObject* copy = nullptr;
        // Copied only after callback and context are set, so the copy can take both over from its
        // source.
        ASSERT_EQ(d.root()->AddCopyOf(file, &copy), 0);
        uint8_t bytes[4];
        ASSERT_EQ(OrvelISONodeFile::ReadData(copy, bytes, 2996, 4), 0);
        EXPECT_EQ(bytes[3], static_cast<uint8_t>(2999));
        // Bytes 2998 to 3001 would run past the size of 3000. The read is refused before the
        // callback is called, which is why the log still shows one read.
        EXPECT_EQ(OrvelISONodeFile::ReadData(copy, bytes, 2998, 4), kImageReadFailed);
        EXPECT_EQ(log.reads, 1);
        EXPECT_EQ(d.root()->RemoveChild(file), 0);
        // The copy still uses the shared source, so removing the original must not release it yet.
        EXPECT_EQ(log.releases, 0);

        // The high part counts units of 4 GiB, so the size becomes 4294967296 + 3000, more than a
        // file may have.
        record.FileSizeHigh = 1;
        EXPECT_EQ(d.root()->AddFileFromFindData(record, &node), kImageFileTooLarge);
    }
    // Destroying the document removed the copy, the last user, and so brought the single release.
    EXPECT_EQ(log.releases, 1);
}

TEST(NodeAdding, ReadDataFromADiskFileThatShrank)
{
    orvel::test::TempDir dir;
    orvel::test::WriteWholeFile(dir / "f", std::string(100, 'q'));
    NewDocument d;
    OrvelISONodeObject* node = nullptr;
    ASSERT_EQ(d.root()->AddDiskItem((dir / "f").c_str(), &node), 0);
    char buffer[100];
    ASSERT_EQ(OrvelISONodeFile::ReadData(node, buffer, 90, 10), 0);
    EXPECT_EQ(buffer[9], 'q');
    // A read from 95 would end at 105, past the 100 bytes the node recorded. It fails as a whole
    // instead of returning the five bytes that exist.
    EXPECT_EQ(OrvelISONodeFile::ReadData(node, buffer, 95, 10), kImageReadFailed);
    orvel::test::WriteWholeFile(dir / "f", std::string(50, 'q'));
    // The node still has its size of 100, so a read of 40 to 59 passes as far as the node knows,
    // but the file now ends at 50. The data comes from disk at each read, and one that comes up
    // short is an error.
    EXPECT_EQ(OrvelISONodeFile::ReadData(node, buffer, 40, 20), kImageReadFailed);
    fs::remove(dir / "f");
    EXPECT_EQ(OrvelISONodeFile::ReadData(node, buffer, 0, 10), kImageReadFailed);
}

}  // namespace
