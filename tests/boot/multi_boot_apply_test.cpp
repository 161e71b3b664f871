/*
 * Applies multi-boot projects to images held in memory and checks the resulting tree, boot
 * settings and temporary files. The fixture supplies a new image and an existing temporary folder.
 * Its tests apply a whole project with ApplyMultiBootProject or place a single item with
 * AddBootItemImage, then read file contents back through NodeBytes. Separate tests cover the
 * extraction of the boot programs and a saved disc, which is read with xorriso and isoinfo instead
 * of the project's own code.
 */
#include "boot/multi_boot_apply.h"

#include <gtest/gtest.h>

#include <sstream>

#include "boot/driver_resource.h"
#include "boot/multi_boot_image.h"
#include "core/status_codes.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "tests/boot/boot_disc_fixture.h"
#include "tests/support/test_support.h"

namespace {

using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

// Reads the node's whole content from offset 0. The node must not be null, because its Size is
// used before anything is checked.
std::vector<uint8_t> NodeBytes(OrvelISONodeObject* node)
{
    std::vector<uint8_t> bytes(node->Size);
    EXPECT_EQ(0, OrvelISONodeFile::ReadData(node, bytes.data(), 0, static_cast<uint32_t>(bytes.size())));
    return bytes;
}

TEST(ExtractDriverResource, WritesTheBootPrograms)
{
    TempDir dir;
    ASSERT_TRUE(ExtractDriverResource((dir / "loader.bin").c_str(), nullptr, kResourceBootLoader));
    const auto loader = ReadWholeFile(dir / "loader.bin");
    ASSERT_EQ(2048u, loader.size());
    EXPECT_EQ((std::vector<uint8_t>{0xFA, 0xEA, 0x40, 0x7C, 0x00, 0x00}), std::vector<uint8_t>(loader.begin(), loader.begin() + 6));
    // Read as a little-endian number, bytes 16 to 19 are 0x800 = 2,048, the same as the loader's
    // size.
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x08, 0x00, 0x00}), std::vector<uint8_t>(loader.begin() + 16, loader.begin() + 20));
    ASSERT_TRUE(ExtractDriverResource((dir / "mboot.bin").c_str(), nullptr, kResourceMenuProgram));
    EXPECT_EQ(ReadWholeFile(std::filesystem::path(ORVEL_BINARY_DIR) / "boot/mboot.bin"), ReadWholeFile(dir / "mboot.bin"));
    // A number without a resource and a path in a folder that does not exist both return false;
    // the missing folder is not created.
    EXPECT_FALSE(ExtractDriverResource((dir / "x.bin").c_str(), nullptr, 142));
    EXPECT_FALSE(ExtractDriverResource((dir / "no/such/x.bin").c_str(), nullptr, kResourceBootLoader));
}

class MultiBootApplyTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the directory outlives the image whose nodes were
    // added from files in it.
    TempDir dir;
    OrvelISOControl doc;
    std::string work;

    void SetUp() override
    {
        ASSERT_EQ(0, doc.NewImage());
        // The temporary folder has to exist before a project is applied; FailuresAndTargetFolder
        // checks that a missing one is an error.
        std::filesystem::create_directories(dir / "work");
        work = (dir / "work").string();
    }
    size_t CountNamed(OrvelISONodeTree* folder, const std::string& name)
    {
        size_t count = 0;
        for (auto* child : folder->Children) count += child->Name == name;
        return count;
    }
};

TEST_F(MultiBootApplyTest, ApplyingTwiceReplacesFilesAndItemsFromTheProjectComeThroughTheTempFolder)
{
    WriteWholeFile(dir / "a.img", std::string(3000, 'a'));
    OrvelMultiBootImage project;
    // The reboot item takes index 0, which shows that image files are named by their position in
    // the project: the only image becomes 1.bin, not 0.bin.
    project.AddItem()->Type = _ORVEL_BOOT_ITEM::kTypeReboot;
    auto* item = project.AddItem();
    item->Source = _ORVEL_BOOT_ITEM::kSourceLocalFile;
    item->ImagePath = (dir / "a.img").string();
    // The loaded copy is the one applied, so the image data comes out of the project file and is
    // written to work/1.bin on its way into the tree.
    ASSERT_EQ(0, project.SaveToFile((dir / "p.mbi").c_str()));
    OrvelMultiBootImage loaded;
    ASSERT_EQ(0, loaded.LoadFromFile((dir / "p.mbi").c_str()));

    std::vector<std::string> removed;
    MultiBootTreeHooks hooks;
    // The hook has to do the removal itself, not just record it. The name is copied first, while
    // the node is still in the tree.
    hooks.RemoveNode = [&removed](OrvelISONodeObject* node) {
        removed.push_back(node->Name);
        return node->GetParent()->RemoveChild(node);
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(0, ApplyMultiBootProject(&doc, loaded, work, hooks));
        OrvelISONodeTree* root = doc.RootFolder;
        EXPECT_EQ(1u, CountNamed(root, "mboot.mbt"));
        EXPECT_EQ(1u, CountNamed(root, "mboot.bin"));
        EXPECT_EQ(1u, CountNamed(root, "mboot"));
        auto* folder = static_cast<OrvelISONodeTree*>(root->FindChild("mboot"));
        ASSERT_EQ(1u, folder->Children.size());
        EXPECT_EQ("1.bin", folder->Children[0]->Name);
        EXPECT_EQ(std::vector<uint8_t>(3000, 'a'), NodeBytes(folder->Children[0]));
        EXPECT_EQ(std::vector<uint8_t>(3000, 'a'), ReadWholeFile(dir / "work/1.bin"));
        std::string script;
        loaded.GetMenuScript(script, true);
        EXPECT_EQ(std::vector<uint8_t>(script.begin(), script.end()), NodeBytes(root->FindChild("mboot.mbt")));
        EXPECT_EQ(0, doc.BootMediaType);
        EXPECT_EQ(0x7C0, doc.BootLoadSegment);
        EXPECT_EQ(4, doc.BootSectorCount);
        // Only the start of the path is compared, so a name with more characters after
        // "loader.bin" passes as well.
        EXPECT_EQ(0u, doc.BootImagePath.find(work + "/loader.bin"));
    }
    // The first round finds nothing to replace. The second removes each old file once, item images
    // first, and keeps using the mboot folder, which is why the folder is not in the list.
    EXPECT_EQ((std::vector<std::string>{"1.bin", "mboot.mbt", "mboot.bin"}), removed);
}

TEST_F(MultiBootApplyTest, SourceNodeThatIsTheReplacedFileIsCopiedFirst)
{
    WriteWholeFile(dir / "first.img", std::string(700, 'f'));
    OrvelMultiBootImage project;
    auto* item = project.AddItem();
    item->Source = _ORVEL_BOOT_ITEM::kSourceLocalFile;
    item->ImagePath = (dir / "first.img").string();
    ASSERT_EQ(0, AddBootItemImage(&doc, project, 0, *item, work, {}));
    auto* folder = static_cast<OrvelISONodeTree*>(doc.RootFolder->FindChild("mboot"));
    ASSERT_NE(nullptr, folder);
    // The image's own "0.bin" chosen again as the item's source.
    item->Source = _ORVEL_BOOT_ITEM::kSourceNode;
    // The source is now the very node that the new 0.bin replaces. Its 700 bytes have to be copied
    // out before the node is removed, or there would be nothing left to place.
    item->ImageNode = static_cast<OrvelISONodeFile*>(folder->FindChild("0.bin"));
    ASSERT_EQ(0, AddBootItemImage(&doc, project, 0, *item, work, {}));
    ASSERT_EQ(1u, folder->Children.size());
    EXPECT_EQ("0.bin", folder->Children[0]->Name);
    EXPECT_EQ(std::vector<uint8_t>(700, 'f'), NodeBytes(folder->Children[0]));
}

// Two items swap the files an earlier apply put into mboot: each source is
// the file the other item's placement replaces.
TEST_F(MultiBootApplyTest, ItemsWhoseSourcesAreEachOthersFilesKeepTheirData)
{
    WriteWholeFile(dir / "a.img", std::string(900, 'a'));
    WriteWholeFile(dir / "b.img", std::string(1900, 'b'));
    OrvelMultiBootImage first;
    for (const char* file : {"a.img", "b.img"}) {
        auto* item = first.AddItem();
        item->Source = _ORVEL_BOOT_ITEM::kSourceLocalFile;
        item->ImagePath = (dir / file).string();
    }
    ASSERT_EQ(0, ApplyMultiBootProject(&doc, first, work, {}));
    auto* folder = static_cast<OrvelISONodeTree*>(doc.RootFolder->FindChild("mboot"));
    ASSERT_NE(nullptr, folder);
    OrvelMultiBootImage swapped;
    // Item 0 takes the old 1.bin and item 1 the old 0.bin. Placing item 0 replaces the file that
    // item 1 still needs, so both sources must be copied before either is replaced. The sizes 900
    // and 1,900 make a mix-up visible. Source is left unset, so a new item has to use ImageNode by
    // default.
    for (const char* name : {"1.bin", "0.bin"})
        swapped.AddItem()->ImageNode = static_cast<OrvelISONodeFile*>(folder->FindChild(name));
    ASSERT_EQ(0, ApplyMultiBootProject(&doc, swapped, work, {}));
    ASSERT_EQ(2u, folder->Children.size());
    EXPECT_EQ(std::vector<uint8_t>(1900, 'b'), NodeBytes(folder->FindChild("0.bin")));
    EXPECT_EQ(std::vector<uint8_t>(900, 'a'), NodeBytes(folder->FindChild("1.bin")));
}

// A copy of a file that an earlier apply wrote to the temporary folder
// keeps its data when a later apply writes a file of the same name there.
TEST_F(MultiBootApplyTest, TemporaryFilesOfEarlierAppliesAreNotWrittenOver)
{
    // Saves a project with one image of 1,000 equal bytes. Loading it back makes the apply write
    // that image to the temporary folder, which the test depends on.
    auto projectOf = [this](const std::string& name, char fill) {
        WriteWholeFile(dir / (name + ".img"), std::string(1000, fill));
        OrvelMultiBootImage project;
        auto* item = project.AddItem();
        item->Source = _ORVEL_BOOT_ITEM::kSourceLocalFile;
        item->ImagePath = (dir / (name + ".img")).string();
        EXPECT_EQ(0, project.SaveToFile((dir / (name + ".mbi")).c_str()));
    };
    projectOf("first", 'a');
    projectOf("second", 'b');
    OrvelMultiBootImage first;
    ASSERT_EQ(0, first.LoadFromFile((dir / "first.mbi").c_str()));
    ASSERT_EQ(0, ApplyMultiBootProject(&doc, first, work, {}));
    auto* folder = static_cast<OrvelISONodeTree*>(doc.RootFolder->FindChild("mboot"));
    ASSERT_NE(nullptr, folder);
    OrvelMultiBootImage second;
    ASSERT_EQ(0, second.LoadFromFile((dir / "second.mbi").c_str()));
    // Item 1 is the a data of the first apply, whose tree node may still read from the temporary
    // file. Item 0 of this project brings b data for the same name, 0.bin. If it were written over
    // the old file, item 1 would come out as b too.
    second.AddItem()->ImageNode = static_cast<OrvelISONodeFile*>(folder->FindChild("0.bin"));
    ASSERT_EQ(0, ApplyMultiBootProject(&doc, second, work, {}));
    EXPECT_EQ(std::vector<uint8_t>(1000, 'b'), NodeBytes(folder->FindChild("0.bin")));
    EXPECT_EQ(std::vector<uint8_t>(1000, 'a'), NodeBytes(folder->FindChild("1.bin")));
}

TEST_F(MultiBootApplyTest, FailuresAndTargetFolder)
{
    OrvelMultiBootImage project;
    auto* item = project.AddItem();
    // No source at all.
    EXPECT_EQ(kImageCannotOpenFile, AddBootItemImage(&doc, project, 0, *item, work, {}));
    item->Source = _ORVEL_BOOT_ITEM::kSourceLocalFile;
    item->ImagePath = (dir / "missing.img").string();
    EXPECT_NE(0, ApplyMultiBootProject(&doc, project, work, {}));
    EXPECT_FALSE(doc.HasBootImage()) << "a failed item leaves the boot image alone";
    // Item images are placed before the script, so a failing item leaves no script behind either.
    EXPECT_EQ(nullptr, doc.RootFolder->FindChild("mboot.mbt"));
    // Items of other types need nothing.
    item->Type = _ORVEL_BOOT_ITEM::kTypeBiosDrive;
    EXPECT_EQ(0, AddBootItemImage(&doc, project, 0, *item, work, {}));
    // A file named "mboot" in the root: images go to the root itself.
    OrvelISOControl other;
    ASSERT_EQ(0, other.NewImage());
    WriteWholeFile(dir / "mboot", "x");
    WriteWholeFile(dir / "img", "y");
    ASSERT_EQ(0, other.RootFolder->AddDiskItem((dir / "mboot").c_str(), nullptr));
    item->Type = _ORVEL_BOOT_ITEM::kTypeImage;
    item->ImagePath = (dir / "img").string();
    // The file name comes from the index passed in, here 3, although the project has a single
    // item.
    ASSERT_EQ(0, AddBootItemImage(&other, project, 3, *item, work, {}));
    EXPECT_NE(nullptr, other.RootFolder->FindChild("3.bin"));
    // A folder the window cannot make: the root as well.
    OrvelISOControl third;
    ASSERT_EQ(0, third.NewImage());
    MultiBootTreeHooks noFolders;
    // A null from the hook is not treated as an error: the call still returns 0.
    noFolders.AddFolderNode = [](OrvelISONodeTree*, const char*) -> OrvelISONodeTree* { return nullptr; };
    ASSERT_EQ(0, AddBootItemImage(&third, project, 2, *item, work, noFolders));
    EXPECT_NE(nullptr, third.RootFolder->FindChild("2.bin"));
    // A temporary folder that cannot take the script.
    OrvelMultiBootImage empty;
    EXPECT_NE(0, ApplyMultiBootProject(&doc, empty, (dir / "no/such").string(), {}));
}

TEST(MultiBootDisc, IndependentReadersSeeTheBootRecordAndFiles)
{
    TempDir dir;
    const auto disc = orvel::test::MakeBootDisc(dir.path(), true, 20);
    const auto report = RunCommand("xorriso -indev " + ShellQuote(disc.Image) + " -report_el_torito plain 2>&1");
    ASSERT_EQ(0, report.exit_code) << report.output;
    EXPECT_NE(std::string::npos, report.output.find("none")) << report.output;
    // One boot image of 4 sectors without emulation.
    std::istringstream lines(report.output);
    std::string line, entry;
    // The match must be at the start of the line and include the number 1, which passes over the
    // heading line of the same table.
    while (std::getline(lines, line))
        if (line.find("El Torito boot img :   1") == 0)
            entry = line;
    ASSERT_FALSE(entry.empty()) << report.output;
    std::istringstream fields(entry.substr(std::string("El Torito boot img :").size()));
    std::string number, platform, bootable, emulation, segment, type, sectors, lba;
    // The columns are read by position, so all of those before the block address must be taken
    // even though only three values are checked.
    fields >> number >> platform >> bootable >> emulation >> segment >> type >> sectors >> lba;
    EXPECT_EQ("none", emulation) << entry;
    EXPECT_EQ("4", sectors) << entry;
    // The loader's own block stands at its byte 12.
    const auto image = ReadWholeFile(disc.Image);
    const uint32_t block = std::stoul(lba);
    // The bytes read below go up to index 15, so 16 bytes must lie within the image. The 64-bit
    // product keeps a large block number from wrapping around: 2,097,152 x 2,048 is already 2^32.
    ASSERT_LT(uint64_t{block} * 2048 + 16, image.size());
    const uint8_t* loader = image.data() + uint64_t{block} * 2048;
    // The number is stored with its lowest byte first. The last byte is made unsigned before the
    // shift, since a value of 0x80 or more shifted by 24 would not fit in a signed int.
    EXPECT_EQ(block, uint32_t(loader[12] | loader[13] << 8 | loader[14] << 16 | uint32_t(loader[15]) << 24));
    EXPECT_EQ(0xFA, loader[0]);

    const auto listing = RunCommand("isoinfo -l -i " + ShellQuote(disc.Image));
    ASSERT_EQ(0, listing.exit_code) << listing.output;
    // The three items with images, f, d and n, come first in the menu and so give 0.BIN to 2.BIN;
    // the BIOS drive and reboot items add no file.
    for (const char* name : {"  MBOOT.MBT", "  MBOOT.BIN", "  0.BIN", "  1.BIN", "  2.BIN"})
        EXPECT_NE(std::string::npos, listing.output.find(name)) << name << "\n" << listing.output;
    EXPECT_NE(std::string::npos, listing.output.find("Directory listing of /MBOOT/")) << listing.output;
}

}  // namespace
