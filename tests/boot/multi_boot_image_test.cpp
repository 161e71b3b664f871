/*
 * Tests multi-boot project files from two sides: projects filled through the class, saved to a
 * temporary folder and loaded again, and files whose bytes are crafted or altered so that the
 * loader must reject or trim them. CraftedProject builds a file front to back, because its offsets
 * are taken from the current size: EmptyLists first, then the item count, then the items. Results
 * are 0 or a status code, and several tests then look at the folder or the object to see what a
 * failure left.
 */
#include "boot/multi_boot_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <filesystem>

#include "core/status_codes.h"
#include "tests/support/test_support.h"

namespace {

using orvel::test::ReadWholeFile;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

// Overwrites four bytes in place, lowest first, so at + 4 must not exceed the vector's size.
// 262495 is 0x4015F and is stored as 5F 01 04 00.
void PutLe32(std::vector<uint8_t>& out, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}
void AppendLe32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A project file built byte by byte: header, empty line lists, the given
// item records, and an image table.
struct CraftedProject {
    // The fixed header is 60 bytes; fields that are not set stay 0, such as the image table's
    // offset at 48.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(60, 0);
    CraftedProject()
    {
        std::memcpy(bytes.data(), "OrvelISO Mulit-Boot Image", 25);
        PutLe32(bytes, 32, 262495);
        PutLe32(bytes, 52, 1);
        PutLe32(bytes, 56, 20);
    }
    void EmptyLists()
    {
        PutLe32(bytes, 36, static_cast<uint32_t>(bytes.size()));
        AppendLe32(bytes, 0);
        PutLe32(bytes, 40, static_cast<uint32_t>(bytes.size()));
        AppendLe32(bytes, 0);
        PutLe32(bytes, 44, static_cast<uint32_t>(bytes.size()));
    }
    // titleLength is what the record claims and may differ from the title's real size. The 16
    // added for the record length covers the fixed fields, 1 + 1 + 4 + 4 + 1 + 1 + 4; a claim of
    // 0xFFFFFFFF wraps the sum to 15.
    void Item(uint32_t titleLength, const std::string& title)
    {
        AppendLe32(bytes, titleLength + 16);
        bytes.push_back(0);
        bytes.push_back(0x80);
        AppendLe32(bytes, 0xFFFFFFFF);
        AppendLe32(bytes, 1);
        bytes.push_back(0x41);
        bytes.push_back(0);
        AppendLe32(bytes, titleLength);
        bytes.insert(bytes.end(), title.begin(), title.end());
    }
};

class OrvelMultiBootImageTest : public ::testing::Test {
protected:
    TempDir dir;

    // A project of a BIOS-drive item, an image item from a local file and a
    // reboot item, with header and help lines.
    void FillProject(OrvelMultiBootImage& project, const std::vector<uint8_t>& image)
    {
        project.SetDefaultHeader();
        project.HelpLines = {"Help one", "Help two"};
        project.Timeout = 7;
        WriteWholeFile(dir / "floppy.img", image.data(), image.size());
        auto* drive = project.AddItem();
        drive->Type = _ORVEL_BOOT_ITEM::kTypeBiosDrive;
        drive->BiosDrive = 0x80;
        drive->HotKey = 'H';
        drive->Title = "Hard disk";
        // Type keeps its default, which makes this the image item. The pointer stays good after
        // the next AddItem because Items holds its elements through pointers.
        auto* floppy = project.AddItem();
        floppy->Source = _ORVEL_BOOT_ITEM::kSourceLocalFile;
        floppy->ImagePath = (dir / "floppy.img").string();
        floppy->HotKey = 0x74;  // F5
        floppy->Title = "Floppy";
        auto* reboot = project.AddItem();
        reboot->Type = _ORVEL_BOOT_ITEM::kTypeReboot;
        reboot->HotKey = '7';
        reboot->Title = "Reboot";
        project.DefaultItem = floppy;
    }
};

TEST_F(OrvelMultiBootImageTest, RoundTripKeepsEverythingAndStoresImagesOfImageItemsOnly)
{
    OrvelMultiBootImage project;
    const std::vector<uint8_t> image(1474560, 0x5A);
    FillProject(project, image);
    const auto path = dir / "menu.mbi";
    ASSERT_EQ(0, project.SaveToFile(path.c_str()));

    OrvelMultiBootImage loaded;
    ASSERT_EQ(0, loaded.LoadFromFile(path.c_str()));
    EXPECT_EQ(path.string(), loaded.FileName);
    EXPECT_EQ(project.HeaderLines, loaded.HeaderLines);
    EXPECT_EQ(project.HelpLines, loaded.HelpLines);
    EXPECT_TRUE(loaded.HelpEnabled);
    EXPECT_EQ(7, loaded.Timeout);
    ASSERT_EQ(3u, loaded.Items.size());
    EXPECT_EQ(loaded.Items[1].get(), loaded.DefaultItem);
    // The image table has one entry, for the middle item; the two others have no image and get -1.
    const int32_t indexes[] = {-1, 0, -1};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(project.Items[i]->Type, loaded.Items[i]->Type);
        EXPECT_EQ(project.Items[i]->HotKey, loaded.Items[i]->HotKey);
        EXPECT_EQ(project.Items[i]->Title, loaded.Items[i]->Title);
        EXPECT_EQ(project.Items[i]->BiosDrive, loaded.Items[i]->BiosDrive);
        EXPECT_EQ(indexes[i], loaded.Items[i]->ImageIndex);
        EXPECT_TRUE(loaded.Items[i]->ImagePath.empty());
    }
    std::vector<uint8_t> back;
    ASSERT_EQ(0, loaded.ReadBootImage(0, back));
    EXPECT_EQ(image, back);
    EXPECT_EQ(kMultiBootNoSuchImage, loaded.ReadBootImage(1, back));

    // Saved again, over its own file, the project still carries its image.
    ASSERT_EQ(0, loaded.SaveToFile(path.c_str()));
    // The image for that second save came from the very file being replaced, so its bytes had to
    // be read before the old file was gone.
    OrvelMultiBootImage again;
    ASSERT_EQ(0, again.LoadFromFile(path.c_str()));
    ASSERT_EQ(0, again.ReadBootImage(0, back));
    EXPECT_EQ(image, back);
    EXPECT_EQ(std::vector<std::string>{"menu.mbi"}, [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().extension() != ".img")
                names.push_back(entry.path().filename().string());
        return names;
    }());
}

TEST_F(OrvelMultiBootImageTest, EmptyProjectHasEmptyListsAndImageTable)
{
    OrvelMultiBootImage project;
    const auto path = dir / "empty.mbi";
    ASSERT_EQ(0, project.SaveToFile(path.c_str()));
    const auto bytes = ReadWholeFile(path);
    // The header and four zero counts, for header lines, help lines, items and images, at 60, 64,
    // 68 and 72.
    ASSERT_EQ(60u + 4 * 4, bytes.size());
    const uint32_t tableAt = bytes[48] | bytes[49] << 8;
    EXPECT_EQ(72u, tableAt);
    OrvelMultiBootImage loaded;
    EXPECT_EQ(0, loaded.LoadFromFile(path.c_str()));
    EXPECT_TRUE(loaded.Items.empty());
    EXPECT_FALSE(loaded.HelpEnabled);
}

TEST_F(OrvelMultiBootImageTest, ImageSizeLimitAndMissingSources)
{
    struct Case {
        uint64_t size;  // of a local file; 0 = no source at all
        int expected;
    };
    const Case cases[] = {{kMultiBootMaxImage, 0}, {kMultiBootMaxImage + 1, kImageFileTooLarge}, {0, kImageCannotOpenFile}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        OrvelMultiBootImage project;
        auto* item = project.AddItem();
        if (c.size) {
            // resize_file needs an existing file, so the comma expression first creates it empty
            // and then yields its path.
            std::filesystem::resize_file((WriteWholeFile(dir / "big.img", ""), dir / "big.img"), c.size);
            item->Source = _ORVEL_BOOT_ITEM::kSourceLocalFile;
            item->ImagePath = (dir / "big.img").string();
        }
        const auto path = dir / "limit.mbi";
        std::filesystem::remove(path);
        EXPECT_EQ(c.expected, project.SaveToFile(path.c_str()));
        EXPECT_EQ(c.expected == 0, std::filesystem::exists(path));
        size_t files = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
        // A good save leaves big.img and limit.mbi, a refused image leaves big.img alone, and the
        // case without a source leaves the folder empty.
        EXPECT_EQ(c.size ? (c.expected ? 1u : 2u) : 0u, files) << "a failed save leaves nothing behind";
        std::filesystem::remove(dir / "big.img");
    }
}

TEST_F(OrvelMultiBootImageTest, FailedSaveKeepsTheExistingFile)
{
    const auto path = dir / "keep.mbi";
    WriteWholeFile(path, "old content");
    OrvelMultiBootImage project;
    project.AddItem();  // an image item without a source
    EXPECT_EQ(kImageCannotOpenFile, project.SaveToFile(path.c_str()));
    const auto bytes = ReadWholeFile(path);
    EXPECT_EQ("old content", std::string(bytes.begin(), bytes.end()));
    // The same project still has an item without a source, so this result shows that the output
    // file's failure is met first.
    EXPECT_EQ(kImageBootImageWriteFailed, project.SaveToFile((dir / "no/such/folder.mbi").c_str()));
}

TEST_F(OrvelMultiBootImageTest, HeaderChecks)
{
    OrvelMultiBootImage project;
    const auto path = dir / "h.mbi";
    ASSERT_EQ(0, project.SaveToFile(path.c_str()));
    const auto good = ReadWholeFile(path);
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
        int expected;
    };
    // Changes to a saved empty project of 76 bytes. 262495 is the highest version accepted, and 59
    // bytes is one short of the header. Offset 60 holds the header lines' count: 0x40000000 times
    // a 4-byte length is 2^32, which is 0 in 32 bits.
    const Case cases[] = {
        {"version 262495", [](auto& b) { PutLe32(b, 32, 262495); }, 0},
        {"version 1", [](auto& b) { PutLe32(b, 32, 1); }, 0},
        {"version 262496", [](auto& b) { PutLe32(b, 32, 262496); }, kMultiBootBadProject},
        {"signature", [](auto& b) { b[9] = 'm'; }, kMultiBootBadProject},
        {"short header", [](auto& b) { b.resize(59); }, kMultiBootBadProject},
        {"list past the end", [](auto& b) { PutLe32(b, 36, 5000); }, kMultiBootBadProject},
        {"huge line count", [](auto& b) { PutLe32(b, 60, 0x40000000); }, kMultiBootBadProject},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = good;
        c.change(bytes);
        WriteWholeFile(path, bytes.data(), bytes.size());
        EXPECT_EQ(c.expected, project.LoadFromFile(path.c_str()));
        // The cases share one project object, so a failed load has to clear the name that an
        // earlier good load set.
        EXPECT_EQ(c.expected ? "" : path.string(), project.FileName);
    }
    EXPECT_EQ(kImageCannotOpenFile, project.LoadFromFile((dir / "missing.mbi").c_str()));
}

TEST_F(OrvelMultiBootImageTest, CraftedLengthsAreBoundedByTheFile)
{
    struct Case {
        const char* what;
        uint32_t statedLength;
        std::string title;
        int expected;
    };
    // In 32 bits 0xFFFFFFFF plus one is 0, so a size check made after the addition would pass. The
    // last case claims 10 bytes where 3 remain.
    const Case cases[] = {
        {"line length wraps length + 1", 0xFFFFFFFF, "", kMultiBootBadProject},
        {"title longer than the file", 0x7FFFFFFF, "abc", kMultiBootBadProject},
        {"title cut short", 10, "abc", kMultiBootBadProject},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CraftedProject crafted;
        crafted.EmptyLists();
        AppendLe32(crafted.bytes, 1);
        crafted.Item(c.statedLength, c.title);
        WriteWholeFile(dir / "c.mbi", crafted.bytes.data(), crafted.bytes.size());
        OrvelMultiBootImage project;
        EXPECT_EQ(c.expected, project.LoadFromFile((dir / "c.mbi").c_str()));
    }
    // A header line whose length would wrap when one is added for its NUL.
    CraftedProject lines;
    PutLe32(lines.bytes, 36, 60);
    AppendLe32(lines.bytes, 1);
    AppendLe32(lines.bytes, 0xFFFFFFFF);
    WriteWholeFile(dir / "l.mbi", lines.bytes.data(), lines.bytes.size());
    OrvelMultiBootImage project;
    EXPECT_EQ(kMultiBootBadProject, project.LoadFromFile((dir / "l.mbi").c_str()));
}

TEST_F(OrvelMultiBootImageTest, LongTitleIsCutAndItsRestSkipped)
{
    CraftedProject crafted;
    crafted.EmptyLists();
    AppendLe32(crafted.bytes, 2);
    // 1023 characters are kept, and the other 77 must still be passed over, or the second record
    // would be read from the middle of the first title.
    crafted.Item(1100, std::string(1100, 'T'));
    crafted.Item(5, "Second");
    // Item stated 5 bytes but appended 6; dropping the last one makes the title end exactly at the
    // end of the file.
    crafted.bytes.pop_back();  // "Secon"
    WriteWholeFile(dir / "t.mbi", crafted.bytes.data(), crafted.bytes.size());
    OrvelMultiBootImage project;
    ASSERT_EQ(0, project.LoadFromFile((dir / "t.mbi").c_str()));
    ASSERT_EQ(2u, project.Items.size());
    EXPECT_EQ(std::string(1023, 'T'), project.Items[0]->Title);
    EXPECT_EQ("Secon", project.Items[1]->Title);
    EXPECT_EQ(0x41, project.Items[1]->HotKey);
}

TEST_F(OrvelMultiBootImageTest, ReadBootImageChecksTheTable)
{
    OrvelMultiBootImage project;
    FillProject(project, std::vector<uint8_t>(1000, 1));
    const auto path = dir / "r.mbi";
    ASSERT_EQ(0, project.SaveToFile(path.c_str()));
    OrvelMultiBootImage loaded;
    ASSERT_EQ(0, loaded.LoadFromFile(path.c_str()));
    auto bytes = ReadWholeFile(path);
    const uint32_t table = bytes[48] | bytes[49] << 8 | bytes[50] << 16;
    // After the table's 4-byte count comes the offset of the first image record, and the record
    // begins with the image's size.
    const uint32_t record = bytes[table + 4] | bytes[table + 5] << 8 | bytes[table + 6] << 16;
    PutLe32(bytes, record, 0x7FFFFFFF);  // an image larger than the file
    // The project was loaded before this change, so ReadBootImage has to check the size against
    // the file at the time it reads.
    WriteWholeFile(path, bytes.data(), bytes.size());
    std::vector<uint8_t> image;
    EXPECT_EQ(kMultiBootBadProject, loaded.ReadBootImage(0, image));
    EXPECT_TRUE(image.empty());
    EXPECT_EQ(kMultiBootNoSuchImage, loaded.ReadBootImage(-1, image));
}

}  // namespace
