#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "core/status_codes.h"
#include "imagefiles/orvel_file.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

// A document whose source is a small image of 128 sectors; sector s holds the
// bytes (s * 2048 + i) * 13.
struct ImageDocument {
    explicit ImageDocument(const orvel::test::TempDir& dir)
    {
        image.resize(128 * 2048);
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<uint8_t>(i * 13 + i / 2048);
        path = dir / "source.iso";
        orvel::test::WriteWholeFile(path, image.data(), image.size());
        EXPECT_EQ(doc.NewImage(), 0);
        doc.SourceFile = new OrvelFile;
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
    withAttributes->DirRecord[1] = 2;  // two sectors of extended attributes before the data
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
    // A file reaching past the image's end.
    auto* past = d.AddFile(root, "past", 126, 3 * 2048);
    EXPECT_EQ(past->Extract(out, 1, nullptr, nullptr), kImageReadFailed);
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

}  // namespace
