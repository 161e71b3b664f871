/*
 * Tests a whole document over a floppy image: adding, renaming, moving, deleting, extracting and
 * saving. Added files stay in a local folder and their contents are read from there when the
 * document is saved, so several tests change or remove a source in between. Most tests then save
 * and open the image again, to check what was written and not just the tree in memory. Others
 * place raw directory entries in the image first and open it after that. Where structure matters,
 * fsck.fat gives a second opinion.
 */
#include "fat/fat_nodes.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/background_work.h"
#include "fat/fat_control.h"
#include "fat/fat_layout.h"
#include "fat/fat_names.h"
#include "tests/fat/fat_fixtures.h"
#include "tests/support/test_support.h"

namespace orvel::test {
namespace {

namespace fs = std::filesystem;

// A blank floppy opened in a document, with a folder for local files.
class FatDocument : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The image in memory stays as it was built. A test that needs special entries changes it,
        // saves it over this file and opens the document again.
        image.Save(dir / "disk.img");
        fs::create_directories(dir / "local");
        ASSERT_EQ(OpenFat(control, dir / "disk.img"), 0);
    }
    OrvelFATTreeObject* Root() { return static_cast<OrvelFATTreeObject*>(control.Root); }
    // Writes the local source and adds it to the given folder, or to the root. The source path
    // depends on the name alone, so using a name again overwrites the earlier source. The check is
    // an EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
    OrvelFATDIObject* AddFile(const std::string& name, const std::string& data = "x",
                              OrvelFATTreeObject* folder = nullptr)
    {
        const fs::path path = dir / "local" / name;
        WriteWholeFile(path, data);
        OrvelDIObject* node = nullptr;
        EXPECT_EQ((folder ? folder : Root())->AddLocalItem(path.c_str(), &node), 0) << name;
        return static_cast<OrvelFATDIObject*>(node);
    }
    OrvelFATTreeObject* NewFolder(const char* name, OrvelFATTreeObject* in = nullptr)
    {
        OrvelDIObject* node = nullptr;
        EXPECT_EQ((in ? in : Root())->CreateNewFolder(&node, name), 0);
        return static_cast<OrvelFATTreeObject*>(node);
    }
    // Saves and loads the same file again, so the tree comes from the bytes on disk; tests look
    // their nodes up anew afterwards. A failed ASSERT here leaves only this helper, not the
    // calling test.
    void Reopen()
    {
        ASSERT_EQ(control.Save(nullptr, nullptr), 0);
        ASSERT_EQ(OpenFat(control, dir / "disk.img"), 0);
    }

    // Members are destroyed in reverse order, so the document goes before the folder that holds
    // its files.
    TempDir dir;
    HandImage image;
    OrvelFATControl control;
};

TEST_F(FatDocument, ShortNamesAndAliases)
{
    // A FirstSlot of -1 means that the file has no long-name entries. A lower-case name needs
    // them, even though its short name is only the upper-case form without a number.
    EXPECT_EQ(AddFile("README.TXT")->FirstSlot, -1);
    OrvelFATDIObject* lower = AddFile("readme2.txt");
    EXPECT_NE(lower->FirstSlot, -1);
    EXPECT_EQ(lower->ShortName, "README2.TXT");
    EXPECT_EQ(AddFile("longfilename.txt")->ShortName, "LONGFI~0.TXT");
    EXPECT_EQ(AddFile("longfilemore.txt")->ShortName, "LONGFI~1.TXT");
    for (int i = 2; i < 10; ++i)
        AddFile("longfile" + std::to_string(i) + "x.txt");
    // Numbers 0 to 9 are used up by now. The two digits of 10 take one more place, so the stem is
    // cut to five characters to stay within eight.
    EXPECT_EQ(AddFile("longfilelast.txt")->ShortName, "LONGF~10.TXT");
    // The space and inner dot are dropped and the plus becomes an underscore, which leaves AB_CD
    // before the number.
    EXPECT_EQ(AddFile("a b+c.d.e")->ShortName, "AB_CD~0.E");
    EXPECT_EQ(AddFile("\xC3\xA9t\xC3\xA9.txt")->ShortName, "_T_~0.TXT");
    Reopen();
    EXPECT_EQ(FindNode(control, "longfilelast.txt")->ShortName, "LONGF~10.TXT");
    EXPECT_EQ(FindNode(control, "\xC3\xA9t\xC3\xA9.txt")->ShortName, "_T_~0.TXT");
    EXPECT_EQ(FindNode(control, "readme2.txt")->ShortName, "README2.TXT");
}

// Aliases read from the image count: a new alias never repeats one.
TEST_F(FatDocument, AliasesNeverRepeatASiblingsShortName)
{
    HandImage::PutEntry(image.RootSlot(0), "LONGFI~0TXT", 0x20, 0, 0);
    image.Save(dir / "disk.img");
    ASSERT_EQ(OpenFat(control, dir / "disk.img"), 0);
    EXPECT_EQ(AddFile("longfilename.txt")->ShortName, "LONGFI~1.TXT");
    // A plain name an alias already took gets a long name of its own.
    OrvelFATDIObject* spaced = AddFile("aaaa bbbb");
    // The stem AAAABBBB is cut to six characters to make room for ~0.
    EXPECT_EQ(spaced->ShortName, "AAAABB~0");
    OrvelFATDIObject* plain = AddFile("AAAABB~0");
    EXPECT_NE(plain->ShortName, "AAAABB~0");
    EXPECT_NE(plain->FirstSlot, -1);
    // Deleting frees the alias for the next name of the group.
    ASSERT_EQ(spaced->Discard(), 0);
    EXPECT_EQ(AddFile("aaaa bbbb cccc")->ShortName, "AAAABB~0");
}

TEST_F(FatDocument, LongNameEntriesAndTheirPadding)
{
    std::vector<_PACKED_DIRENT> entries;
    // A long-name entry holds 13 UTF-16 units. A name of exactly 13 fills it and gets neither an
    // end mark nor padding, so one long entry and the short one are enough.
    AddFile("abcdefghijklm")->BuildDirEntries(entries, true);  // 13 characters
    ASSERT_EQ(entries.size(), 2u);
    // 0x40 marks the last part of the name and the low bits give its number. The last part is
    // stored first, so a name in two parts starts with 0x42 and goes on with 0x01.
    EXPECT_EQ(entries[0][0], 0x41);
    EXPECT_EQ(fat::Le16(&entries[0][30]), 'm');
    // Byte 13 ties the long entry to the short entry that follows it.
    EXPECT_EQ(entries[0][13], fat::ShortNameChecksum(entries[1].data()));
    AddFile("abcdefghijklmn")->BuildDirEntries(entries, true);  // 14
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0][0], 0x42);
    EXPECT_EQ(entries[1][0], 0x01);
    EXPECT_EQ(fat::Le16(&entries[0][1]), 'n');
    EXPECT_EQ(fat::Le16(&entries[0][3]), 0);
    // After the letter and the zero that ends the name, the other eleven units must be 0xFFFF.
    for (int offset : {5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30})
        EXPECT_EQ(fat::Le16(&entries[0][offset]), 0xFFFF) << offset;
    // Slots count UTF-16 units: an emoji takes two.
    OrvelFATDIObject* emoji = AddFile("\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
                                      "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80");
    // Seven emoji are 14 units, one too many for a single entry: two long entries and the short
    // one make three slots.
    EXPECT_EQ(emoji->LastSlot - emoji->FirstSlot + 1, 3);
    Reopen();
    EXPECT_NE(FindNode(control, "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
                                "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"),
              nullptr);
}

TEST_F(FatDocument, NewFolderNamesKeepCounting)
{
    NewFolder("New Folder");
    NewFolder("New Folder 1");
    // Without a name the folder gets the next number. Number 2 is not given out again after its
    // folder is deleted, so the following one is 3.
    OrvelFATTreeObject* second = NewFolder(nullptr);
    EXPECT_EQ(second->Name, "New Folder 2");
    ASSERT_EQ(second->Discard(), 0);
    EXPECT_EQ(NewFolder(nullptr)->Name, "New Folder 3");
    OrvelDIObject* node = nullptr;
    // Names are compared without regard to case, so this one clashes with "New Folder".
    EXPECT_EQ(Root()->CreateNewFolder(&node, "new folder"), 1);  // the name is taken
}

TEST_F(FatDocument, RenameRefusesBadNamesAndCutsLongOnes)
{
    OrvelFATDIObject* file = AddFile("file.txt");
    // In ";x" nothing is left before the semicolon, as the part from there on is cut off. A
    // refused name must leave the old one in place.
    for (const char* bad : {".hidden", "a/b", "a\\b", "tab\tname", "what?", "", ";x"})
        EXPECT_EQ(file->Rename(bad), 1) << bad;
    EXPECT_EQ(file->Name, "file.txt");
    const std::string longName(250, 'n');
    ASSERT_EQ(file->Rename(longName.c_str()), 0);
    EXPECT_EQ(file->Name, std::string(200, 'n'));
    EXPECT_EQ(file->LastSlot - file->FirstSlot + 1, 1 + 16);  // ceil(200 / 13) + 1
    // The semicolon and what follows it are dropped, as with a version number.
    ASSERT_EQ(file->Rename("version;2"), 0);
    EXPECT_EQ(file->Name, "version");
    Reopen();
    EXPECT_NE(FindNode(control, "VERSION"), nullptr);
}

TEST_F(FatDocument, RootWithOneFreeSlot)
{
    char name[12];
    // 223 of the 224 root slots are filled. The format gives exactly 11 characters, and the
    // twelfth byte of name is for the closing zero. The entries have cluster 0, so they use no
    // space.
    for (int i = 0; i < 223; ++i) {
        std::snprintf(name, sizeof name, "F%07d   ", i);
        HandImage::PutEntry(image.RootSlot(i), name, 0x20, 0, 0);
    }
    image.Save(dir / "disk.img");
    ASSERT_EQ(OpenFat(control, dir / "disk.img"), 0);
    WriteWholeFile(dir / "local" / "a long name.txt", "x");
    // A name of 15 characters takes two long entries and a short one, three slots where one is
    // free.
    EXPECT_EQ(Root()->AddLocalItem((dir / "local" / "a long name.txt").c_str(), nullptr), DI_ERR_ADD_FAILED);
    uint64_t used = 0, total = 0;
    control.GetSpace(&used, &total);
    EXPECT_EQ(used, 0u);  // the failed add gave its cluster back
    // A plain name needs only its short entry and so takes the last slot.
    AddFile("LAST.TXT");
    EXPECT_EQ(Root()->AddLocalItem((dir / "local" / "LAST.TXT").c_str(), nullptr), DI_ERR_ADD_FAILED);
    control.VolumeLabel = "FULL";
    EXPECT_EQ(control.Save(nullptr, nullptr), DI_ERR_NO_SPACE);  // no slot left for the label
}

TEST_F(FatDocument, FolderGrowsByAClusterWhenFull)
{
    OrvelFATTreeObject* folder = NewFolder("Sub");
    // A cluster of 512 bytes holds 16 entries of 32 bytes. The dot entries take two, so 14 files
    // fill it and the fifteenth brings a second cluster.
    EXPECT_EQ(folder->SlotCount, 16u);
    for (int i = 0; i < 14; ++i)
        AddFile("F" + std::to_string(i), "x", folder);
    EXPECT_EQ(folder->SlotCount, 16u);
    AddFile("F14", "x", folder);
    EXPECT_EQ(folder->SlotCount, 32u);
    Reopen();
    EXPECT_EQ(FindNode(control, "Sub")->Children.size(), 15u);
    // With -n fsck.fat only reports and changes nothing; exit code 0 means that it found no
    // errors.
    const PeerResult fsck = RunPeer("fsck.fat -n " + ShellQuote((dir / "disk.img").string()));
    EXPECT_EQ(fsck.exit_code, 0) << fsck.output;
}

TEST_F(FatDocument, DeletedEntriesKeepTheirOldBytes)
{
    AddFile("KEEP.TXT", "keep");
    AddFile("GONE.TXT", std::string(1500, 'g'));
    control.VolumeLabel = "DISK";  // its entry stays where it is
    Reopen();
    auto* gone = static_cast<OrvelFATDIObject*>(FindNode(control, "GONE.TXT"));
    const uint32_t first = uint32_t(gone->FirstCluster);
    ASSERT_EQ(gone->Discard(), 0);
    // The chain is freed as soon as the file is discarded, before any save.
    EXPECT_EQ(control.FATManager->Get(first), 0u);
    Reopen();
    const auto bytes = ReadWholeFile(dir / "disk.img");
    // GONE.TXT had the second root slot. Only the first byte of its name is replaced by the
    // deleted mark 0xE5; the other ten must still read as before.
    EXPECT_EQ(bytes[0x2600 + 32], 0xE5);
    EXPECT_EQ(std::memcmp(&bytes[0x2600 + 33], "ONE    TXT", 10), 0);
    EXPECT_EQ(FindNode(control, "GONE.TXT"), nullptr);
    EXPECT_NE(FindNode(control, "KEEP.TXT"), nullptr);
}

// A deleted long-name entry keeps its slot: it is not reused and stays.
TEST_F(FatDocument, DeletedLongNameEntriesKeepTheirSlots)
{
    uint8_t* slot = image.RootSlot(0);
    std::memset(slot, 0, 32);
    slot[0] = 0xE5;
    slot[11] = 0x0F;
    slot[1] = 'z';
    image.Save(dir / "disk.img");
    ASSERT_EQ(OpenFat(control, dir / "disk.img"), 0);
    // Slot 0 is passed over, so the short entry lands in slot 1.
    EXPECT_EQ(AddFile("NEW.TXT")->LastSlot, 1);
    Reopen();
    const auto bytes = ReadWholeFile(dir / "disk.img");
    // slot points into the image in memory, which saving the document does not touch, so it still
    // holds the bytes expected on disk.
    EXPECT_EQ(std::memcmp(bytes.data() + 0x2600, slot, 32), 0);
}

TEST_F(FatDocument, ExtractKeepsExistingFilesUnlessOverwriting)
{
    AddFile("a.txt", "from the image");
    Reopen();
    TempDir out;
    WriteWholeFile(out / "a.txt", "mine");
    // A file that is kept is no error: the result is 0 either way, and only the contents show the
    // difference.
    EXPECT_EQ(control.Root->ExtractTo(out.path().c_str(), false, nullptr, nullptr), 0);
    EXPECT_EQ(ReadWholeFile(out / "a.txt"), std::vector<uint8_t>({'m', 'i', 'n', 'e'}));
    EXPECT_EQ(control.Root->ExtractTo(out.path().c_str(), true, nullptr, nullptr), 0);
    const auto data = ReadWholeFile(out / "a.txt");
    EXPECT_EQ(std::string(data.begin(), data.end()), "from the image");
}

// Long names from the image never leave the target folder.
TEST_F(FatDocument, ExtractedNamesStayInTheTarget)
{
    // Writes one long-name entry and its short entry into two neighbouring slots. The text may
    // have at most 13 units; once its zero has been copied, the rest is filled with 0xFFFF and
    // text is not read any further.
    auto putLong = [&](int slot, const char16_t* text, const char* shortName) {
        uint8_t field[11];
        std::memcpy(field, shortName, 11);
        uint8_t* entry = image.RootSlot(slot);
        std::memset(entry, 0, 32);
        entry[0] = 0x41;
        entry[11] = 0x0F;
        // The checksum must match the short name, or the long name would not belong to the entry
        // after it.
        entry[13] = fat::ShortNameChecksum(field);
        bool ended = false;
        for (int c = 0; c < 13; ++c) {
            const uint16_t unit = ended ? 0xFFFF : uint16_t(text[c]);
            ended = ended || text[c] == 0;
            fat::PutLe16(entry + fat::kLongCharOffsets[c], unit);
        }
        HandImage::PutEntry(image.RootSlot(slot + 1), shortName, 0x20, 0, 0);
    };
    putLong(0, u"../evil", "EVIL       ");
    putLong(2, u"..", "DOTS       ");
    image.Save(dir / "disk.img");
    ASSERT_EQ(OpenFat(control, dir / "disk.img"), 0);
    TempDir out;
    // Extraction goes one level down, so a name that climbed out would show up as "evil" in a
    // folder the test can look at.
    fs::create_directories(out / "in");
    EXPECT_EQ(control.Root->ExtractTo((out / "in").c_str(), true, nullptr, nullptr), 0);
    EXPECT_TRUE(fs::exists(out / "in" / ".._evil"));
    EXPECT_TRUE(fs::exists(out / "in" / "___"));
    EXPECT_FALSE(fs::exists(out / "evil"));
}

TEST_F(FatDocument, MovingAndTheOwnSubtree)
{
    OrvelFATTreeObject* a = NewFolder("A");
    OrvelFATTreeObject* b = NewFolder("B", a);
    OrvelDIObject* out = nullptr;
    // B lies inside A, so moving A there would cut both off from the root. Both this and moving A
    // into itself are refused with 1.
    EXPECT_EQ(b->MoveChild(a, &out), 1);
    EXPECT_EQ(a->MoveChild(a, &out), 1);
    OrvelFATDIObject* file = AddFile("f.txt", "data", b);
    // The file leaves B before B leaves A, so A must be empty after the reload.
    ASSERT_EQ(Root()->MoveChild(file, &out), 0);
    ASSERT_EQ(Root()->MoveChild(b, &out), 0);
    Reopen();
    EXPECT_NE(FindNode(control, "B"), nullptr);
    EXPECT_NE(FindNode(control, "f.txt"), nullptr);
    EXPECT_TRUE(FindNode(control, "A")->Children.empty());
    std::string path;
    GetPath(FindNode(control, "f.txt"), path, false);
    EXPECT_EQ(path, "\\f.txt");
    GetPath(control.Root, path, false);
    EXPECT_EQ(path, "\\");
    EXPECT_TRUE(control.Root->HasChild("F.TXT"));
    // Moving a folder also changes which parent its ".." entry must name, which fsck.fat can check
    // from outside.
    const PeerResult fsck = RunPeer("fsck.fat -n " + ShellQuote((dir / "disk.img").string()));
    EXPECT_EQ(fsck.exit_code, 0) << fsck.output;
}

TEST_F(FatDocument, SaveChecksEverySourceFirst)
{
    AddFile("stays.txt", "stays");
    AddFile("goes.txt", "goes");
    fs::remove(dir / "local" / "goes.txt");
    const auto before = ReadWholeFile(dir / "disk.img");
    // The missing source is noticed before anything is written: the image stays the same byte for
    // byte, although the other file could have been saved.
    EXPECT_EQ(control.Save(nullptr, nullptr), DI_ERR_FILE_NOT_FOUND);
    EXPECT_EQ(ReadWholeFile(dir / "disk.img"), before);
}

TEST_F(FatDocument, SourcesThatChangedSizeAreFitted)
{
    AddFile("grows.bin", std::string(100, 'a'));
    AddFile("shrinks.bin", std::string(5000, 'b'));
    AddFile("empties.bin", std::string(700, 'c'));
    // Changed after being added but before the save: one grows from 1 cluster to 6, one shrinks
    // from 10 to 1, and one drops from 2 to none.
    WriteWholeFile(dir / "local" / "grows.bin", std::string(3000, 'A'));
    WriteWholeFile(dir / "local" / "shrinks.bin", std::string(10, 'B'));
    WriteWholeFile(dir / "local" / "empties.bin", std::string());
    Reopen();
    TempDir out;
    ASSERT_EQ(control.Root->ExtractTo(out.path().c_str(), true, nullptr, nullptr), 0);
    EXPECT_EQ(CompareTrees(out.path(), dir / "local", false), "");
    uint64_t used = 0, total = 0;
    control.GetSpace(&used, &total);
    // 3,000 bytes need six clusters, 10 bytes need one and the empty file has none. Clusters
    // reserved for the old sizes must have been given back.
    EXPECT_EQ(used, 512u * (6 + 1));
    const PeerResult fsck = RunPeer("fsck.fat -n " + ShellQuote((dir / "disk.img").string()));
    EXPECT_EQ(fsck.exit_code, 0) << fsck.output;
}

TEST_F(FatDocument, SaveAsOntoAnAddedSourceIsRefused)
{
    AddFile("source.img", "not a disk");
    // The target is also a source still to be read, so writing it would destroy the data. The call
    // is refused and the file keeps its contents.
    EXPECT_EQ(control.SaveAs((dir / "local" / "source.img").c_str(), nullptr, nullptr), 1);
    const auto data = ReadWholeFile(dir / "local" / "source.img");
    EXPECT_EQ(std::string(data.begin(), data.end()), "not a disk");
    const auto before = ReadWholeFile(dir / "disk.img");
    ASSERT_EQ(control.SaveAs((dir / "copy.img").c_str(), nullptr, nullptr), 0);
    // Saving under another name puts the added file into the copy only; the image that was opened
    // stays as it was.
    EXPECT_EQ(ReadWholeFile(dir / "disk.img"), before);
    OrvelFATControl copy;
    ASSERT_EQ(OpenFat(copy, dir / "copy.img"), 0);
    EXPECT_NE(FindNode(copy, "source.img"), nullptr);
}

TEST_F(FatDocument, LocalItemsAddedSafely)
{
    fs::create_directories(dir / "tree" / "inner");
    WriteWholeFile(dir / "tree" / "inner" / "x:y*z.txt", "odd");
    // This link leads back to a folder above it, and following it would never end. It is left out
    // without failing the add, while a link to a file is added with the size of its target, here 3
    // bytes.
    fs::create_directory_symlink(dir / "tree", dir / "tree" / "inner" / "back");
    fs::create_symlink(dir / "tree" / "inner" / "x:y*z.txt", dir / "tree" / "link.txt");
    OrvelDIObject* node = nullptr;
    ASSERT_EQ(Root()->AddLocalItem((dir / "tree").c_str(), &node), 0);
    EXPECT_NE(FindNode(control, "tree/inner/x_y_z.txt"), nullptr);
    EXPECT_EQ(FindNode(control, "tree/inner/back"), nullptr);
    EXPECT_EQ(FindNode(control, "tree/link.txt")->Size, 3u);
    EXPECT_EQ(Root()->AddLocalItem((dir / "nothing").c_str(), &node), DI_ERR_FILE_NOT_FOUND);
}

TEST_F(FatDocument, ProgressNeverPassesItsTotal)
{
    AddFile("big.bin", std::string(20000, 'z'));
    struct Seen {
        uintptr_t last = 0, total = 0;
        bool over = false;
    } seen;
    auto callback = [](OrvelDIOuputControl*, void* user, int event, uintptr_t a, uintptr_t b) {
        // The callback gets the test's own structure through the user pointer. Event 1 carries the
        // amount done and the total, and returning 0 lets the save go on.
        auto* s = static_cast<Seen*>(user);
        if (event == 1) {
            s->over = s->over || a > b;
            s->last = a;
            s->total = b;
        }
        return 0;
    };
    ASSERT_EQ(control.Save(callback, &seen), 0);
    EXPECT_FALSE(seen.over);
    // Makes sure that progress was reported at all; otherwise the check above would pass without
    // testing anything.
    EXPECT_GT(seen.last, 0u);
}

TEST(OrvelDIControl, BaseDocumentDoesNothing)
{
    OrvelDIControl control;
    // The base class has no format of its own, so each of these calls reports 1.
    EXPECT_EQ(control.Save(nullptr, nullptr), 1);
    EXPECT_EQ(control.SaveAs("/tmp/x", nullptr, nullptr), 1);
    EXPECT_EQ(control.CreateNew(0), 1);
    uint64_t used = 0, total = 0;
    EXPECT_EQ(control.GetSpace(&used, &total), 1);
}

}  // namespace
}  // namespace orvel::test

namespace orvel::test {
namespace {

TEST_F(FatDocument, SavingTwiceKeepsOneLabel)
{
    control.VolumeLabel = "FIRST";
    ASSERT_EQ(control.Save(nullptr, nullptr), 0);
    control.VolumeLabel = "SECOND";
    ASSERT_EQ(control.Save(nullptr, nullptr), 0);
    const PeerResult fsck = RunPeer("fsck.fat -n " + ShellQuote((dir / "disk.img").string()));
    EXPECT_EQ(fsck.exit_code, 0) << fsck.output;
    ASSERT_EQ(OpenFat(control, dir / "disk.img"), 0);
    EXPECT_EQ(control.VolumeLabel, "SECOND");
    const auto bytes = ReadWholeFile(dir / "disk.img");
    // The label takes slot 0 of an otherwise empty root. A zero as the first byte of slot 1 ends
    // the directory there, so the second save replaced the label and did not add another.
    EXPECT_EQ(bytes[0x2600 + 32], 0);
}

TEST_F(FatDocument, ExtractionStopsWhenCancelled)
{
    AddFile("a.txt", "a");
    AddFile("b.txt", "b");
    Reopen();
    control.CancelRequested = true;
    TempDir out;
    // Cancelling is not reported as an error: the result is still 0 and only the empty folder
    // shows that nothing was extracted.
    EXPECT_EQ(control.Root->ExtractTo(out.path().c_str(), true, nullptr, nullptr), 0);
    EXPECT_TRUE(fs::is_empty(out.path()));
}

TEST_F(FatDocument, ReplacedDocumentGoesOnAThreadOfItsOwn)
{
    AddFile("a.txt", "a");
    auto* other = new OrvelFATControl;
    ASSERT_EQ(OpenFat(*other, dir / "disk.img"), 0);
    // The document must come from new and must not be used after this call, which takes over
    // deleting it. Joining waits for that to finish, so the test passes if both calls return
    // without a crash.
    DeleteDiskControlInBackground(other);
    JoinBackgroundThreads();
    SUCCEED();
}

}  // namespace
}  // namespace orvel::test
