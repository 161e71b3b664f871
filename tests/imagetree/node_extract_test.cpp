#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <filesystem>
#include <set>
#include <string>

#include "core/status_codes.h"
#include "imagefiles/iso_file.h"
#include "imagefiles/orvel_file.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/tree_extract.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

// A stream that maps nothing but is not a plain file's class.
class ForwardingFile : public OrvelFile {};

// A document whose source is a small image (128 sectors unless asked for
// more); sector s holds the
// bytes (s * 2048 + i) * 13.
struct ImageDocument {
    // translated: the source is a stream class of its own, which extraction
    // must read through the document rather than from the file.
    explicit ImageDocument(const orvel::test::TempDir& dir, bool translated = false, size_t sectors = 128)
    {
        image.resize(sectors * 2048);
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<uint8_t>(i * 13 + i / 2048);
        path = dir / "source.iso";
        orvel::test::WriteWholeFile(path, image.data(), image.size());
        EXPECT_EQ(doc.NewImage(), 0);
        doc.SourceFile = translated ? new ForwardingFile : new OrvelFile;
        EXPECT_TRUE(doc.SourceFile->Open(path.c_str(), "rb"));
        doc.SourcePath = path.string();
    }
    // A file of the image: Flags 0, its sectors held.
    OrvelISONodeFile* AddFile(OrvelISONodeTree* folder, const std::string& name, uint32_t start, uint64_t size)
    {
        auto* file = new OrvelISONodeFile(&doc, folder, nullptr);
        file->Name = name;
        file->Flags = 0;
        file->StartSector = start;
        file->SectorCount = static_cast<uint32_t>((size + 2047) / 2048);
        file->Size = size;
        file->Date = {106, 1, 2, 3, 4, 5};
        if (file->SectorCount) {
            EXPECT_EQ(doc.SectorMap.ReserveRange(&file->Extent, start, file->SectorCount, false), 0);
        }
        EXPECT_EQ(folder->AddChild(file), 0);
        return file;
    }
    OrvelISONodeTree* AddFolder(OrvelISONodeTree* folder, const std::string& name)
    {
        auto* node = new OrvelISONodeTree(&doc, folder, nullptr);
        node->Name = name;
        node->Attributes = kNodeDirectory;
        node->Flags = 0;
        EXPECT_EQ(folder->AddChild(node), 0);
        return node;
    }
    std::vector<uint8_t> Bytes(uint64_t offset, uint64_t size) const
    {
        return std::vector<uint8_t>(image.begin() + static_cast<long>(offset),
                                    image.begin() + static_cast<long>(offset + size));
    }

    OrvelISOControl doc;
    std::vector<uint8_t> image;
    fs::path path;
};

std::set<std::string> Listing(const fs::path& top)
{
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(top))
        names.insert(fs::relative(entry.path(), top).string() + (entry.is_directory() ? "/" : ""));
    return names;
}

TEST(NodeExtract, HostileNamesStayInsideTheTarget)
{
    orvel::test::TempDir dir;
    ImageDocument d(dir);
    OrvelISONodeTree* root = d.doc.RootFolder;
    d.AddFile(root, ".", 20, 10);
    d.AddFile(root, "a/../../x", 20, 10);
    d.AddFile(root, "..\\..\\y", 20, 10);
    d.AddFile(root, std::string("nul\0name", 8), 20, 10);
    d.AddFile(root, "", 20, 10);
    OrvelISONodeTree* up = d.AddFolder(root, "..");
    d.AddFile(up, "escaped", 20, 10);
    OrvelISONodeTree* slashed = d.AddFolder(root, "x/y");
    d.AddFile(slashed, "z", 20, 10);
    OrvelISONodeTree* deep = d.AddFolder(root, "../../../../tmp");
    d.AddFile(deep, "w", 20, 10);

    fs::create_directory(dir / "out");
    const auto outsideBefore = Listing(dir.path());
    ASSERT_EQ(root->Extract((dir / "out").string(), 1, nullptr, nullptr), 0);
    const std::set<std::string> expected = {"_",    "a_.._.._x", ".._.._y", "nul_name", "__/",
                                            "__/escaped", "x_y/", "x_y/z",    ".._.._.._.._tmp/",
                                            ".._.._.._.._tmp/w"};
    // "" and "." both become "_": the second one finds the first and is
    // replaced, as an existing file is with the overwrite flag.
    EXPECT_EQ(Listing(dir / "out"), expected);
    // Nothing appeared beside the target.
    std::set<std::string> outsideAfter;
    for (const auto& name : Listing(dir.path())) {
        if (name.rfind("out/", 0) != 0)
            outsideAfter.insert(name);
    }
    std::set<std::string> outsideExpected;
    for (const auto& name : outsideBefore) {
        if (name.rfind("out/", 0) != 0)
            outsideExpected.insert(name);
    }
    EXPECT_EQ(outsideAfter, outsideExpected);
}

TEST(NodeExtract, LinksInTheTargetAreNotFollowed)
{
    orvel::test::TempDir dir;
    ImageDocument d(dir);
    OrvelISONodeTree* root = d.doc.RootFolder;
    orvel::test::WriteWholeFile(dir / "precious", "keep me");
    fs::create_directory(dir / "elsewhere");
    fs::create_directory(dir / "out");
    fs::create_symlink(dir / "precious", dir / "out" / "evil");
    fs::create_directory_symlink(dir / "elsewhere", dir / "out" / "evildir");
    fs::create_hard_link(dir / "precious", dir / "out" / "hard");
    auto* evil = d.AddFile(root, "evil", 20, 10);
    auto* hard = d.AddFile(root, "hard", 20, 10);
    OrvelISONodeTree* folder = d.AddFolder(root, "evildir");
    d.AddFile(folder, "inside", 20, 10);

    const std::string out = (dir / "out").string();
    EXPECT_EQ(evil->Extract(out, 0, nullptr, nullptr), 0);  // left alone
    EXPECT_TRUE(fs::is_symlink(dir / "out" / "evil"));
    EXPECT_EQ(evil->Extract(out, 1, nullptr, nullptr), 0);  // replaced, not written through
    EXPECT_FALSE(fs::is_symlink(dir / "out" / "evil"));
    EXPECT_EQ(hard->Extract(out, 1, nullptr, nullptr), 0);
    EXPECT_EQ(folder->Extract(out, 1, nullptr, nullptr), kImageFailed);
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    const auto precious = orvel::test::ReadWholeFile(dir / "precious");
    EXPECT_EQ(std::string(precious.begin(), precious.end()), "keep me");
    EXPECT_EQ(orvel::test::ReadWholeFile(dir / "out" / "hard"), d.Bytes(20 * 2048, 10));
}

TEST(NodeExtract, DataOfTheOpenedImage)
{
    orvel::test::TempDir dir;
    ImageDocument d(dir);
    OrvelISONodeTree* root = d.doc.RootFolder;
    auto* big = d.AddFile(root, "big", 16, 150000);  // more than one piece of 64 sectors
    auto* empty = d.AddFile(root, "empty", 0, 0);
    auto* withAttributes = d.AddFile(root, "ear", 20, 100);
    withAttributes->MutableDirRecord()[1] = 2;  // two sectors of extended attributes before the data
    fs::create_directory(dir / "out");
    const std::string out = (dir / "out").string();

    std::vector<uint64_t> progress;
    auto record = [](void* user, OrvelISONodeObject*, uint64_t done) {
        static_cast<std::vector<uint64_t>*>(user)->push_back(done);
    };
    ASSERT_EQ(big->Extract(out, 1, record, &progress), 0);
    EXPECT_EQ(progress, (std::vector<uint64_t>{0, 131072, 150000}));
    EXPECT_EQ(orvel::test::DescribeDifference(orvel::test::ReadWholeFile(dir / "out" / "big"),
                                              d.Bytes(16 * 2048, 150000)),
              "");
    ASSERT_EQ(empty->Extract(out, 1, nullptr, nullptr), 0);
    EXPECT_EQ(fs::file_size(dir / "out" / "empty"), 0u);
    struct stat st {};
    ASSERT_EQ(stat((dir / "out" / "empty").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1136171045);  // 2006-01-02 03:04:05 UTC
    ASSERT_EQ(withAttributes->Extract(out, 1, nullptr, nullptr), 0);
    EXPECT_EQ(orvel::test::ReadWholeFile(dir / "out" / "ear"), d.Bytes(22 * 2048, 100));

    // The overwrite flag decides about an existing file.
    orvel::test::WriteWholeFile(dir / "out" / "ear", "old");
    EXPECT_EQ(withAttributes->Extract(out, 0, nullptr, nullptr), 0);
    EXPECT_EQ(orvel::test::ReadWholeFile(dir / "out" / "ear").size(), 3u);
    // A folder where the file should go.
    fs::remove(dir / "out" / "big");
    fs::create_directory(dir / "out" / "big");
    EXPECT_EQ(big->Extract(out, 1, nullptr, nullptr), kImageFailed);
    EXPECT_EQ(big->Extract(out, 0, nullptr, nullptr), kImageFailed);
    // A file reaching past the image's end, whose first piece already fails:
    // nothing came, so nothing is left that could pass for it.
    auto* past = d.AddFile(root, "past", 126, 3 * 2048);
    EXPECT_EQ(past->Extract(out, 1, nullptr, nullptr), kImageReadFailed);
    EXPECT_FALSE(fs::exists(dir / "out" / "past"));
    EXPECT_FALSE(fs::exists(dir / "out" / "past.incomplete"));
}

TEST(NodeExtract, ReadDataAcrossSectors)
{
    orvel::test::TempDir dir;
    ImageDocument d(dir);
    auto* file = d.AddFile(d.doc.RootFolder, "f", 16, 8000);
    for (const auto& [offset, count] : {std::pair<uint64_t, uint32_t>{2040, 10}, {0, 8000}, {100, 4096},
                                        {2048, 2048}, {7999, 1}, {8000, 0}}) {
        std::vector<uint8_t> got(count);
        ASSERT_EQ(OrvelISONodeFile::ReadData(file, got.data(), offset, count), 0) << offset;
        EXPECT_EQ(orvel::test::DescribeDifference(got, d.Bytes(16 * 2048 + offset, count)), "") << offset;
    }
    std::vector<uint8_t> got(10, 0xEE);
    EXPECT_EQ(OrvelISONodeFile::ReadData(file, got.data(), 7995, 10), kImageReadFailed);
    EXPECT_EQ(got, std::vector<uint8_t>(10, 0xEE));
}

TEST(NodeExtract, FolderWalkStopsOnCancelAndDiskFileToItself)
{
    orvel::test::TempDir dir;
    ImageDocument d(dir);
    OrvelISONodeTree* root = d.doc.RootFolder;
    OrvelISONodeTree* folder = d.AddFolder(root, "f");
    for (const char* name : {"1", "2", "3"})
        d.AddFile(folder, name, 20, 10);
    fs::create_directory(dir / "out");
    auto cancelAfterFirst = [](void* user, OrvelISONodeObject* node, uint64_t done) {
        if (node->IsFile() && done == 10)
            static_cast<OrvelISOControl*>(user)->CancelExtract = 1;
    };
    EXPECT_EQ(root->Extract((dir / "out").string(), 1, cancelAfterFirst, &d.doc), 0);
    EXPECT_EQ(Listing(dir / "out"), (std::set<std::string>{"f/", "f/1"}));

    // A disk-attached file extracted where it lies is left as it is.
    orvel::test::WriteWholeFile(dir / "out" / "mine.txt", "mine");
    OrvelISONodeObject* attached = nullptr;
    ASSERT_EQ(root->AddDiskItem((dir / "out" / "mine.txt").c_str(), &attached), 0);
    EXPECT_EQ(attached->Extract((dir / "out").string(), 1, nullptr, nullptr), 0);
    EXPECT_EQ(orvel::test::ReadWholeFile(dir / "out" / "mine.txt").size(), 4u);
    // And copied with its own time elsewhere.
    fs::create_directory(dir / "copy");
    EXPECT_EQ(attached->Extract((dir / "copy").string(), 1, nullptr, nullptr), 0);
    EXPECT_EQ(orvel::test::ReadWholeFile(dir / "copy" / "mine.txt").size(), 4u);
    // File times are kept to 100 ns.
    const auto drift = fs::last_write_time(dir / "copy" / "mine.txt") - fs::last_write_time(dir / "out" / "mine.txt");
    EXPECT_LT(std::chrono::abs(drift), std::chrono::nanoseconds(100));
}

TEST(NodeExtract, ReplaceSlashes)
{
    EXPECT_EQ(ReplaceSlashes("a/b\\c"), "a_b_c");
    EXPECT_EQ(ReplaceSlashes(std::string(2000, 'x')).size(), 1023u);
    std::string wide;
    for (int i = 0; i < 600; ++i)
        wide += "\xC3\xA9";
    EXPECT_EQ(ReplaceSlashes(wide).size(), 1022u);  // never half a character
}

// A file's data of the image: sector (start + i) holds the image's bytes;
// sizes from 0 to a little over three sectors.
struct PlannedFile {
    std::string path;
    uint32_t start;
    uint64_t size;
};

class NodeExtractThreads : public ::testing::TestWithParam<bool> {};

// Whole folders are written on several threads: every file comes out with
// its bytes and date, in folders of more files than one worker takes at a
// time, and a name repeated in a folder still ends with the later file.
TEST_P(NodeExtractThreads, EveryFileOfEveryFolder)
{
    orvel::test::TempDir dir;
    ImageDocument d(dir, GetParam());
    OrvelISONodeTree* root = d.doc.RootFolder;
    OrvelISONodeTree* a = d.AddFolder(root, "a");
    OrvelISONodeTree* b = d.AddFolder(a, "b");
    OrvelISONodeTree* repeats = d.AddFolder(root, "r");
    std::vector<PlannedFile> planned;
    auto add = [&](OrvelISONodeTree* folder, const std::string& prefix, int count) {
        for (int i = 0; i < count; ++i) {
            const uint32_t start = 16 + static_cast<uint32_t>(i * 7) % 100;
            const uint64_t size = static_cast<uint64_t>(i * 1009) % 6500;
            d.AddFile(folder, std::to_string(i), start, size);
            planned.push_back({prefix + std::to_string(i), start, size});
        }
    };
    add(a, "a/", 150);
    add(b, "a/b/", 70);
    add(root, "", 5);
    add(repeats, "r/", 100);
    d.AddFile(repeats, "x/y", 20, 100);
    d.AddFile(repeats, "x_y", 40, 200);  // the same name on disk: this one stays

    fs::create_directory(dir / "out");
    ASSERT_EQ(root->Extract((dir / "out").string(), 1, nullptr, nullptr), 0);
    for (const PlannedFile& f : planned) {
        EXPECT_EQ(orvel::test::DescribeDifference(orvel::test::ReadWholeFile(dir / "out" / f.path),
                                                  d.Bytes(uint64_t{f.start} * 2048, f.size)),
                  "")
            << f.path;
        struct stat st {};
        ASSERT_EQ(stat((dir / "out" / f.path).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 1136171045) << f.path;
    }
    EXPECT_EQ(orvel::test::ReadWholeFile(dir / "out" / "r" / "x_y"), d.Bytes(40 * 2048, 200));
    EXPECT_EQ(Listing(dir / "out").size(), planned.size() + 4);  // and the folders a, a/b, r and r/x_y
}

// A failure anywhere in the tree is reported, not lost among the threads,
// and so is a file standing where a folder is to be made.
TEST_P(NodeExtractThreads, FailuresAreReported)
{
    orvel::test::TempDir dir;
    ImageDocument d(dir, GetParam());
    OrvelISONodeTree* root = d.doc.RootFolder;
    OrvelISONodeTree* folder = d.AddFolder(root, "f");
    for (int i = 0; i < 200; ++i)
        d.AddFile(folder, std::to_string(i), i == 130 ? 126 : 20, i == 130 ? 3 * 2048 : 10);  // 130 reaches past the end
    fs::create_directory(dir / "out");
    EXPECT_EQ(root->Extract((dir / "out").string(), 1, nullptr, nullptr), kImageReadFailed);
    EXPECT_FALSE(fs::exists(dir / "out" / "f" / "130"));

    orvel::test::TempDir other;
    ImageDocument e(other, GetParam());
    for (int i = 0; i < 100; ++i)
        e.AddFile(e.AddFolder(e.doc.RootFolder, "f" + std::to_string(i)), "x", 20, 10);
    OrvelISONodeTree* blocked = e.AddFolder(e.doc.RootFolder, "g");
    e.AddFile(blocked, "inside", 20, 10);
    fs::create_directory(other / "out");
    orvel::test::WriteWholeFile(other / "out" / "g", "a file where a folder goes");
    EXPECT_EQ(e.doc.RootFolder->Extract((other / "out").string(), 1, nullptr, nullptr), kImageFailed);
    EXPECT_FALSE(fs::exists(other / "out" / "g" / "inside"));
}

INSTANTIATE_TEST_SUITE_P(Sources, NodeExtractThreads, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "ThroughTheDocument" : "FromTheFile"); });

// A file recorded in several extents comes out as its extents in order,
// wherever they lie, one after another or not, and whether or not the
// progress is reported.
TEST(NodeExtract, FileOfSeveralExtents)
{
    orvel::test::TempDir dir;
    for (const bool translated : {false, true}) {
        ImageDocument d(dir, translated);
        auto* file = d.AddFile(d.doc.RootFolder, "several", 30, 4096);
        file->SetRecord(std::vector<uint8_t>(34, 0));
        file->MutableDirRecord()[10] = 0x00;
        file->MutableDirRecord()[11] = 0x10;  // 4,096 bytes in the first extent
        NodeISOExtent second;
        second.StartSector = 50;
        second.SectorCount = 1;
        second.Bytes = 1000;
        file->MakeExtras().MoreExtents.push_back(second);
        file->Size = 5096;
        std::vector<uint8_t> expected = d.Bytes(30 * 2048, 4096);
        const auto tail = d.Bytes(50 * 2048, 1000);
        expected.insert(expected.end(), tail.begin(), tail.end());

        const fs::path out = dir / (translated ? "t" : "p");
        fs::create_directory(out);
        ASSERT_EQ(d.doc.RootFolder->Extract(out.string(), 1, nullptr, nullptr), 0);
        EXPECT_EQ(orvel::test::DescribeDifference(orvel::test::ReadWholeFile(out / "several"), expected), "");
        fs::remove(out / "several");
        std::vector<uint64_t> progress;
        auto record = [](void* user, OrvelISONodeObject*, uint64_t done) {
            static_cast<std::vector<uint64_t>*>(user)->push_back(done);
        };
        ASSERT_EQ(file->Extract(out.string(), 1, record, &progress), 0);
        EXPECT_EQ(progress, (std::vector<uint64_t>{0, 4096, 5096}));
        EXPECT_EQ(orvel::test::DescribeDifference(orvel::test::ReadWholeFile(out / "several"), expected), "");
        // Extents holding less than the size say is a read failure.
        file->Size = 6000;
        EXPECT_EQ(file->Extract(out.string(), 1, nullptr, nullptr), kImageReadFailed);
        file->Size = 5096;
    }
}

// A large file (its size set before the copy) comes out whole; one whose
// data the image holds only in part fails and keeps only the part read, not
// a file of the full size with a tail of zeros.
TEST(NodeExtract, LargeFileWholeOrCutAtTheFailure)
{
    orvel::test::TempDir dir;
    for (const bool translated : {false, true}) {
        SCOPED_TRACE(translated ? "through the document" : "from the file");
        const fs::path at = dir / (translated ? "t" : "p");
        fs::create_directory(at);
        orvel::test::TempDir images;
        ImageDocument d(images, translated, 5200);  // about 10 MiB
        auto* whole = d.AddFile(d.doc.RootFolder, "whole", 16, (uint64_t{9} << 20) + 5);
        auto* past = d.AddFile(d.doc.RootFolder, "past", 16, uint64_t{12} << 20);
        ASSERT_EQ(whole->Extract(at.string(), 1, nullptr, nullptr), 0);
        EXPECT_EQ(orvel::test::DescribeDifference(orvel::test::ReadWholeFile(at / "whole"),
                                                  d.Bytes(16 * 2048, whole->Size)),
                  "");
        EXPECT_EQ(past->Extract(at.string(), 1, nullptr, nullptr), kImageReadFailed);
        // What came before the failure is kept, under a name that says the
        // file is not whole; none is left under the file's own name.
        EXPECT_FALSE(fs::exists(at / "past"));
        const auto left = orvel::test::ReadWholeFile(at / "past.incomplete");
        EXPECT_GT(left.size(), 0u);
        EXPECT_LT(left.size(), past->Size);
        EXPECT_EQ(orvel::test::DescribeDifference(left, d.Bytes(16 * 2048, left.size())), "");
        // A second failure finds that name taken (perhaps by a file of the
        // user's): it is left alone and the new part goes.
        orvel::test::WriteWholeFile(at / "past.incomplete", "mine");
        EXPECT_EQ(past->Extract(at.string(), 1, nullptr, nullptr), kImageReadFailed);
        EXPECT_FALSE(fs::exists(at / "past"));
        EXPECT_EQ(orvel::test::ReadWholeFile(at / "past.incomplete").size(), 4u);
    }
}

// An image file without its system area (or with another program's header in
// front) is copied from where its sectors lie in the file; data in the
// system area it lacks comes out as the zeros the image shows there.
TEST(NodeExtract, ImageFileWithoutItsSystemArea)
{
    orvel::test::TempDir dir;
    std::vector<uint8_t> stream(64 * 2048);
    for (size_t i = 0; i < stream.size(); ++i)
        stream[i] = static_cast<uint8_t>(i * 7 + i / 2048);
    const uint8_t descriptor[] = {1, 'C', 'D', '0', '0', '1', 1};
    std::copy(std::begin(descriptor), std::end(descriptor), stream.begin() + 16 * 2048);
    const fs::path path = dir / "cut.iso";
    orvel::test::WriteWholeFile(path, stream.data() + 16 * 2048, stream.size() - 16 * 2048);
    OrvelISOControl doc;
    ASSERT_EQ(doc.NewImage(), 0);
    auto* iso = new OrvelISOFile;
    doc.SourceFile = iso;
    ASSERT_TRUE(iso->Open(path.c_str(), "rb"));
    ASSERT_TRUE(iso->IsShifted());
    struct Case {
        const char* name;
        uint32_t start;
        uint64_t size;
    };
    const Case cases[] = {{"in", 20, 5000}, {"system", 10, 2048 * 8}, {"last", 63, 2048}};
    for (const Case& c : cases) {
        auto* file = new OrvelISONodeFile(&doc, doc.RootFolder, nullptr);
        file->Name = c.name;
        file->Flags = 0;
        file->StartSector = c.start;
        file->Size = c.size;
        ASSERT_EQ(doc.RootFolder->AddChild(file), 0);
    }
    fs::create_directory(dir / "out");
    ASSERT_EQ(doc.RootFolder->Extract((dir / "out").string(), 1, nullptr, nullptr), 0);
    for (const Case& c : cases) {
        std::vector<uint8_t> expected(c.size);
        ASSERT_EQ(iso->Seek(int64_t{c.start} * 2048, 0), 0);
        ASSERT_EQ(iso->Read(expected.data(), expected.size()), expected.size());
        EXPECT_EQ(orvel::test::DescribeDifference(orvel::test::ReadWholeFile(dir / "out" / c.name), expected), "")
            << c.name;
    }
}

// What a list extraction told its caller, and on which threads.
struct ListReports {
    std::vector<ExtractTotals> Totals;
    std::vector<std::pair<size_t, int>> Items;
    std::set<std::thread::id> Threads;
    OrvelISOControl* CancelAt = nullptr;  // set the flag once this many files are done
    uint64_t CancelAfterFiles = 0;

    static void Progress(void* user, OrvelISONodeObject* current, const ExtractTotals& totals)
    {
        auto* self = static_cast<ListReports*>(user);
        EXPECT_NE(current, nullptr);
        self->Totals.push_back(totals);
        self->Threads.insert(std::this_thread::get_id());
    }
    static void ItemDone(void* user, size_t item, int status)
    {
        auto* self = static_cast<ListReports*>(user);
        self->Items.emplace_back(item, status);
        self->Threads.insert(std::this_thread::get_id());
    }
    ExtractRequest Request(bool overwrite = true)
    {
        ExtractRequest request;
        request.Overwrite = overwrite;
        request.Progress = Progress;
        request.ItemDone = ItemDone;
        request.User = this;
        return request;
    }
};

// The threads of this process, as the kernel counts them.
int ThreadCount()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    }
    return -1;
}

// The thread count once every thread that has been joined is gone: a
// joined thread's task can still be counted for a moment after the join
// returns (the kernel wakes the joiner before the task has quite left), so
// the count is read until it comes down to expected.  A thread that is never
// joined keeps the test waiting until the test run's own limit ends it.
int ThreadCountAfterJoins(int expected)
{
    int count = ThreadCount();
    while (count > expected) {
        std::this_thread::yield();
        count = ThreadCount();
    }
    return count;
}

class ExtractNodeList : public ::testing::TestWithParam<bool> {};

// The totals grow from the caller's thread only, never pass the sums of the
// files, reach them exactly once and last; the items are told in order.
TEST_P(ExtractNodeList, ProgressAndItemsInOrder)
{
    orvel::test::TempDir dir;
    ImageDocument d(dir, GetParam());
    OrvelISONodeTree* root = d.doc.RootFolder;
    OrvelISONodeTree* a = d.AddFolder(root, "a");
    OrvelISONodeTree* b = d.AddFolder(a, "b");
    uint64_t bytes = 0;
    int files = 0;
    auto add = [&](OrvelISONodeTree* folder, int count) {
        for (int i = 0; i < count; ++i, ++files) {
            const uint64_t size = static_cast<uint64_t>(i * 1009) % 6500;
            d.AddFile(folder, "f" + std::to_string(i), 16 + static_cast<uint32_t>(i % 90), size);
            bytes += size;
        }
    };
    add(a, 300);
    add(b, 150);
    OrvelISONodeTree* c = d.AddFolder(root, "c");
    add(c, 3);
    OrvelISONodeObject* loose = d.AddFile(root, "loose", 16, 100000);
    bytes += 100000;
    ++files;

    fs::create_directory(dir / "out");
    ListReports reports;
    const int threadsBefore = ThreadCount();
    ASSERT_EQ(::ExtractNodeList({a, loose, c}, (dir / "out").string(), reports.Request()), 0);
    EXPECT_EQ(ThreadCountAfterJoins(threadsBefore), threadsBefore);
    EXPECT_EQ(reports.Threads, std::set<std::thread::id>{std::this_thread::get_id()});
    ASSERT_FALSE(reports.Totals.empty());
    int reachedTotals = 0;
    ExtractTotals last;
    for (const ExtractTotals& t : reports.Totals) {
        EXPECT_EQ(t.Files, uint64_t(files));
        EXPECT_EQ(t.Bytes, bytes);
        EXPECT_GE(t.FilesDone, last.FilesDone);
        EXPECT_GE(t.BytesDone, last.BytesDone);
        EXPECT_LE(t.FilesDone, t.Files);
        EXPECT_LE(t.BytesDone, t.Bytes);
        reachedTotals += t.FilesDone == t.Files && t.BytesDone == t.Bytes;
        last = t;
    }
    EXPECT_EQ(reachedTotals, 1);
    EXPECT_EQ(last.FilesDone, last.Files);
    EXPECT_EQ(last.BytesDone, last.Bytes);
    EXPECT_EQ(reports.Items, (std::vector<std::pair<size_t, int>>{{0, 0}, {1, 0}, {2, 0}}));
    EXPECT_EQ(Listing(dir / "out").size(), uint64_t(files) + 3);  // and the folders a, a/b and c
    EXPECT_EQ(orvel::test::ReadWholeFile(dir / "out" / "loose"), d.Bytes(16 * 2048, 100000));
}

// Two failures among files written side by side: the one first in the
// walk's order is reported, every file before it is written, and the items
// are told up to the failed one (files after it may be written: the threads
// run ahead).  A destination that cannot be opened fails
// the first item.
TEST_P(ExtractNodeList, FirstFailureInOrderWithTheFilesBeforeIt)
{
    orvel::test::TempDir dir;
    ImageDocument d(dir, GetParam());
    OrvelISONodeTree* root = d.doc.RootFolder;
    OrvelISONodeObject* first = d.AddFile(root, "first", 20, 10);
    OrvelISONodeTree* folder = d.AddFolder(root, "f");
    for (int i = 0; i < 400; ++i)
        d.AddFile(folder, std::to_string(i), i == 230 ? 126 : 20, i == 230 ? 3 * 2048 : 10);  // reaches past the end
    OrvelISONodeObject* after = d.AddFile(root, "after", 20, 10);
    fs::create_directories(dir / "out" / "f" / "300");  // a folder where file 300 goes: a later failure

    ListReports reports;
    EXPECT_EQ(::ExtractNodeList({first, folder, after}, (dir / "out").string(), reports.Request()),
              kImageReadFailed);
    for (int i = 0; i < 230; ++i)
        EXPECT_EQ(fs::file_size(dir / "out" / "f" / std::to_string(i)), 10u) << i;
    EXPECT_EQ(reports.Items, (std::vector<std::pair<size_t, int>>{{0, 0}, {1, kImageReadFailed}}));

    ListReports missing;
    EXPECT_EQ(::ExtractNodeList({first, after}, (dir / "nowhere").string(), missing.Request()), kImageFailed);
    EXPECT_EQ(missing.Items, (std::vector<std::pair<size_t, int>>{{0, kImageFailed}}));
}

// Items taken in turn: a failed item ends the work with nothing of the
// items after it written, though the walk of a list would otherwise hand
// out the files of a later folder before the failing file is reached.
TEST_P(ExtractNodeList, ItemsInTurnWriteNothingAfterTheFailedItem)
{
    orvel::test::TempDir dir;
    ImageDocument d(dir, GetParam());
    OrvelISONodeTree* root = d.doc.RootFolder;
    OrvelISONodeObject* first = d.AddFile(root, "first", 20, 10);
    OrvelISONodeObject* failing = d.AddFile(root, "failing", 126, 3 * 2048);  // reaches past the end
    OrvelISONodeTree* later = d.AddFolder(root, "later");
    for (int i = 0; i < 200; ++i)
        d.AddFile(later, std::to_string(i), 20, 10);
    OrvelISONodeObject* last = d.AddFile(root, "last", 20, 10);

    fs::create_directory(dir / "out");
    ListReports reports;
    ExtractRequest request = reports.Request();
    request.ItemsInTurn = true;
    EXPECT_EQ(::ExtractNodeList({first, failing, later, last}, (dir / "out").string(), request), kImageReadFailed);
    EXPECT_EQ(reports.Items, (std::vector<std::pair<size_t, int>>{{0, 0}, {1, kImageReadFailed}}));
    EXPECT_EQ(orvel::test::ReadWholeFile(dir / "out" / "first"), d.Bytes(20 * 2048, 10));
    EXPECT_FALSE(fs::exists(dir / "out" / "later"));
    EXPECT_FALSE(fs::exists(dir / "out" / "last"));
}

// Two items of one name meet in one folder on disk: the later one's files
// replace the earlier one's, as one thread writing them in order would.
TEST_P(ExtractNodeList, LaterItemOfARepeatedNameWins)
{
    orvel::test::TempDir dir;
    ImageDocument d(dir, GetParam());
    OrvelISONodeTree* root = d.doc.RootFolder;
    OrvelISONodeTree* early = d.AddFolder(root, "d");
    OrvelISONodeTree* other = d.AddFolder(root, "o");
    OrvelISONodeTree* late = d.AddFolder(other, "d");
    for (int i = 0; i < 300; ++i) {
        d.AddFile(early, std::to_string(i), 30, 3000);
        d.AddFile(late, std::to_string(i), 40, 2000);
    }
    fs::create_directory(dir / "out");
    ASSERT_EQ(::ExtractNodeList({early, late}, (dir / "out").string(), ExtractRequest{true, nullptr, nullptr, nullptr}),
              0);
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(orvel::test::ReadWholeFile(dir / "out" / "d" / std::to_string(i)), d.Bytes(40 * 2048, 2000)) << i;
}

INSTANTIATE_TEST_SUITE_P(Sources, ExtractNodeList, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "ThroughTheDocument" : "FromTheFile"); });

// The data of a file of Size bytes given by a callback: its first read sets
// the cancel flag, as the user's Cancel would while it is written.
template <uint64_t Size>
int CancellingData(OrvelISONodeObject* node, uint64_t position, void* buffer, uint32_t count, uint64_t* value)
{
    if (!buffer) {
        if (position == kNodeDataSize)
            *value = Size;
        return 0;
    }
    node->Control->CancelExtract = 1;
    std::memset(buffer, 'c', count);
    return 0;
}

// Cancel while the workers run: the call ends with 0 and the flag still set,
// no worker is left, files after the cancelled one in its batch are not
// begun, the totals never reach the sums and no unfinished item is told.
TEST(ExtractNodeListCancel, StopsTheWorkersAndJoinsThem)
{
    orvel::test::TempDir dir;
    ImageDocument d(dir);
    OrvelISONodeTree* root = d.doc.RootFolder;
    std::vector<OrvelISONodeObject*> items;
    for (int i = 0; i < 100; ++i)
        items.push_back(d.AddFile(root, "before" + std::to_string(i), 20, 10));
    OrvelISONodeTree* folder = d.AddFolder(root, "f");
    _WIN32_FIND_DATA_RECORD record;
    record.FileName = "cancel";
    record.FileSizeLow = 1000;
    OrvelISONodeObject* cancelling = nullptr;
    ASSERT_EQ(folder->AddFileFromFindData(record, &cancelling), 0);
    static_cast<OrvelISONodeFile*>(cancelling)->SetDataCallback(CancellingData<1000>);
    for (int i = 0; i < 10; ++i)
        d.AddFile(folder, "same_batch" + std::to_string(i), 20, 10);
    for (int i = 0; i < 1000; ++i)
        d.AddFile(d.AddFolder(root, "later" + std::to_string(i)), "x", 20, 10);
    items.push_back(folder);

    fs::create_directory(dir / "out");
    ListReports reports;
    const int threadsBefore = ThreadCount();
    EXPECT_EQ(::ExtractNodeList({root}, (dir / "out").string(), reports.Request()), 0);
    EXPECT_EQ(ThreadCountAfterJoins(threadsBefore), threadsBefore);
    EXPECT_EQ(d.doc.CancelExtract.load(), 1);
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(fs::exists(dir / "out" / "f" / ("same_batch" + std::to_string(i)))) << i;
    for (const ExtractTotals& t : reports.Totals)
        EXPECT_LT(t.FilesDone, t.Files);
    EXPECT_TRUE(reports.Items.empty());
}

// Cancel inside a large file: with progress, the copy stops at the next
// piece and the part written is removed (a cut file would pass for a whole
// one); files finished before stay; the call ends as a cancel, with 0.
class ExtractCancelInsideAFile : public ::testing::TestWithParam<bool> {};

TEST_P(ExtractCancelInsideAFile, RemovesThePartWritten)
{
    orvel::test::TempDir dir;
    ImageDocument d(dir, GetParam(), 8192);  // 16 MiB: a file of 12 MiB is copied in two pieces
    OrvelISONodeTree* root = d.doc.RootFolder;
    auto* big = d.AddFile(root, "big", 16, uint64_t{12} << 20);
    fs::create_directory(dir / "out");
    const std::string out = (dir / "out").string();

    auto cancelInside = [](void* user, OrvelISONodeObject* node, uint64_t done) {
        if (done > 0 && done < node->Size)
            static_cast<OrvelISOControl*>(user)->CancelExtract = 1;
    };
    EXPECT_EQ(big->Extract(out, 1, cancelInside, &d.doc), 0);
    EXPECT_FALSE(fs::exists(dir / "out" / "big"));
    // Without a progress the file is written whole, as before.
    EXPECT_EQ(big->Extract(out, 1, nullptr, nullptr), 0);
    EXPECT_EQ(fs::file_size(dir / "out" / "big"), uint64_t{12} << 20);

    // Through a list: the cancelling file of 1 MiB goes, the one before stays
    // and its item alone is told.
    d.doc.CancelExtract = 0;
    auto* before = d.AddFile(root, "before", 20, 10);
    _WIN32_FIND_DATA_RECORD record;
    record.FileName = "cancel";
    record.FileSizeLow = 1 << 20;
    OrvelISONodeObject* cancelling = nullptr;
    ASSERT_EQ(root->AddFileFromFindData(record, &cancelling), 0);
    static_cast<OrvelISONodeFile*>(cancelling)->SetDataCallback(CancellingData<uint64_t{1} << 20>);
    fs::create_directory(dir / "list");
    ListReports reports;
    EXPECT_EQ(::ExtractNodeList({before, cancelling}, (dir / "list").string(), reports.Request()), 0);
    EXPECT_EQ(d.doc.CancelExtract.load(), 1);
    EXPECT_TRUE(fs::exists(dir / "list" / "before"));
    EXPECT_FALSE(fs::exists(dir / "list" / "cancel"));
    EXPECT_EQ(reports.Items, (std::vector<std::pair<size_t, int>>{{0, 0}}));
}
INSTANTIATE_TEST_SUITE_P(Sources, ExtractCancelInsideAFile, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "ThroughTheDocument" : "FromTheFile"); });

}  // namespace
