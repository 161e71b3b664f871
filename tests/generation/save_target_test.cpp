// What a save checks before its first byte: a new file never takes the
// place of a file the image is read from (the source image, the boot image
// file, a file added from disk, by any path), and an empty boot image file
// is refused, in place and to a new file, with nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/status_codes.h"
#include "generation/uif_save.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::DescribeDifference;
using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

std::string Pattern(size_t size, unsigned seed)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 29 + seed * 11 + (i >> 10)) & 0xFF);
    return data;
}

std::string Text(const fs::path& path)
{
    const std::vector<uint8_t> bytes = ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// An image made by xorriso, opened, with a file and a folder added from
// disk and a boot image file set.
class SaveTarget : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir / "src");
        fs::create_directories(dir / "folder");
        WriteWholeFile(dir / "src" / "readme.txt", std::string("read me\n"));
        auto made = RunCommand("xorriso -as mkisofs -quiet -R -J -o " + Q(dir / "in.iso") + " " + Q(dir / "src") +
                               " 2>&1");
        ASSERT_EQ(made.exit_code, 0) << made.output;
        WriteWholeFile(dir / "added.dat", Pattern(70000, 1));
        WriteWholeFile(dir / "folder" / "inner.dat", Pattern(5000, 2));
        WriteWholeFile(dir / "boot.img", Pattern(2048, 3));
        ASSERT_EQ(0, doc.OpenImage((dir / "in.iso").c_str(), false, nullptr, nullptr));
        ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "added.dat").c_str(), nullptr));
        ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "folder").c_str(), nullptr));
        ASSERT_EQ(0, doc.SetBootImage((dir / "boot.img").c_str(), 0, 0, 4));
        doc.SetModified(1);
    }

    TempDir dir;
    OrvelISOControl doc;
};

using Save = std::function<int(OrvelISOControl&, const fs::path&)>;

const struct {
    const char* what;
    Save save;
} kSaves[] = {
    {"image file", [](OrvelISOControl& d, const fs::path& t) { return d.SaveToFile(t.c_str(), nullptr, nullptr); }},
    {"UIF file",
     [](OrvelISOControl& d, const fs::path& t) {
         UIFSaveRequest request;
         request.TargetPath = t.string();
         return SaveDocumentAsUIF(&d, request);
     }},
};

TEST_F(SaveTarget, ANewFileNeverTakesThePlaceOfAFileTheImageIsReadFrom)
{
    fs::create_hard_link(dir / "added.dat", dir / "other name.dat");
    fs::create_symlink(dir / "folder" / "inner.dat", dir / "inner link");
    fs::create_symlink(dir / "in.iso", dir / "image link.iso");
    const struct {
        const char* what;
        fs::path target;
        fs::path read;  // the file that must stay whole
    } cases[] = {
        {"the added file", dir / "added.dat", dir / "added.dat"},
        {"a hard link to the added file", dir / "other name.dat", dir / "added.dat"},
        {"a link to a file of an added folder", dir / "inner link", dir / "folder" / "inner.dat"},
        {"the boot image file", dir / "boot.img", dir / "boot.img"},
        {"a link to the source image", dir / "image link.iso", dir / "in.iso"},
    };
    for (const auto& save : kSaves) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(save.what) + " over " + c.what);
            const std::vector<uint8_t> before = ReadWholeFile(c.read);
            EXPECT_EQ(kImageTargetIsSource, save.save(doc, c.target));
            EXPECT_EQ(DescribeDifference(ReadWholeFile(c.read), before), "");
        }
    }
    // Any other file is replaced, and the image reads the files whole.
    const fs::path out = dir / "out.iso";
    WriteWholeFile(out, std::string("an old file of the user's"));
    ASSERT_EQ(0, doc.SaveToFile(out.c_str(), nullptr, nullptr));
    auto extracted = RunCommand("osirrox -indev " + Q(out) + " -extract / " + Q(dir / "x") + " 2>&1");
    ASSERT_EQ(extracted.exit_code, 0) << extracted.output;
    EXPECT_EQ(Text(dir / "x" / "added.dat"), Pattern(70000, 1));
    EXPECT_EQ(Text(dir / "x" / "folder" / "inner.dat"), Pattern(5000, 2));
    EXPECT_EQ(Text(dir / "x" / "readme.txt"), "read me\n");
}

// A boot image file that is empty would give a catalog entry that loads
// nothing from sector 0.
TEST_F(SaveTarget, AnEmptyBootImageFileIsRefusedWithNothingWritten)
{
    WriteWholeFile(dir / "empty.bin", std::string());
    ASSERT_EQ(0, doc.SetBootImage((dir / "empty.bin").c_str(), 0, 0, 0));
    for (const auto& save : kSaves) {
        SCOPED_TRACE(save.what);
        const fs::path target = dir / "new.out";
        EXPECT_EQ(kImageInvalidBootImage, save.save(doc, target));
        EXPECT_FALSE(fs::exists(target));
    }
    const std::vector<uint8_t> before = ReadWholeFile(dir / "in.iso");
    EXPECT_EQ(kImageInvalidBootImage, doc.SaveInPlace(nullptr, nullptr));
    EXPECT_EQ(DescribeDifference(ReadWholeFile(dir / "in.iso"), before), "");
    // With a boot image that has a sector the same save goes through.
    ASSERT_EQ(0, doc.SetBootImage((dir / "boot.img").c_str(), 0, 0, 4));
    ASSERT_EQ(0, doc.SaveInPlace(nullptr, nullptr));
    auto report = RunCommand("xorriso -indev " + Q(dir / "in.iso") + " -report_el_torito plain 2>&1");
    EXPECT_NE(report.output.find("El Torito boot img :   1"), std::string::npos) << report.output;
}

}  // namespace
