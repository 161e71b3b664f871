/*
 * Checks the folder tree of an image document: adding, removing and renaming nodes, and what each
 * edit does to short names, directory size estimates, the sector count and name look-ups. Tests
 * work on a NewDocument and put files into its folders with AddFile. An edit in a folder reaches
 * the document too, through its sector count and its modified mark. A removed folder gives its
 * sectors back on a background thread, so a test joins that work before it reads the count.
 */
#include "imagetree/iso_node_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "imagetree/iso_control.h"
#include "core/background_work.h"
#include "core/status_codes.h"
#include "imagetree/iso_node_file.h"

namespace {

// A document with a new empty image.
struct NewDocument {
    // EXPECT is used because ASSERT returns from its function and cannot stand in a constructor.
    // The document member is already built when this body runs.
    NewDocument() { EXPECT_EQ(doc.NewImage(), 0); }
    OrvelISONodeTree* root() { return doc.RootFolder; }
    OrvelISOControl doc;
};

// Returns a file that the folder already holds. Adding it does not count the sectors of its
// contents, so tests that look at UsedSectors call AddUsedBytes themselves.
OrvelISONodeFile* AddFile(OrvelISONodeTree* folder, const std::string& name, uint64_t size = 0)
{
    auto* file = new OrvelISONodeFile(folder->Control, folder, name.c_str());
    file->Size = size;
    EXPECT_EQ(folder->AddChild(file), 0);
    return file;
}

struct ShortNameCase {
    const char* longName;
    const char* shortName;
};
class ShortNameInEmptyFolder : public ::testing::TestWithParam<ShortNameCase> {};

TEST_P(ShortNameInEmptyFolder, KeepsOrMakes)
{
    NewDocument d;
    EXPECT_EQ(AddFile(d.root(), GetParam().longName)->GetShortName(), GetParam().shortName);
}

// A made name has at most eight bytes before the dot, so a one-digit number leaves six for the
// prefix. "abcd" and one "é" fill these six exactly. After "abcde" the "é" would end at the
// seventh byte, so it is dropped whole and the prefix stays at five.
INSTANTIATE_TEST_SUITE_P(OrvelISONodeTree, ShortNameInEmptyFolder,
                         ::testing::Values(ShortNameCase{"README", "README"}, ShortNameCase{"ABCDEFGH", "ABCDEFGH"},
                                           ShortNameCase{"abcdefgh.txt", "abcdefgh.txt"},
                                           ShortNameCase{"ABCDEFGHI", "ABCDEF~0"},
                                           ShortNameCase{"notes.text", "notes~0.tex"},
                                           ShortNameCase{"a.b.c", "a.b.c"},
                                           ShortNameCase{"abc.def.ghi", "abc~0.ghi"},
                                           ShortNameCase{"abcdefghij.", "abcdef~0"},
                                           // Cuts never split a character: "é" is two bytes.
                                           ShortNameCase{"abcdé\xC3\xA9xyz.txt", "abcd\xC3\xA9~0.txt"},
                                           ShortNameCase{"abcde\xC3\xA9xyz.txt", "abcde~0.txt"}));

TEST(OrvelISONodeTree, ShortNameGroupsShareOneMask)
{
    NewDocument d;
    auto* one = AddFile(d.root(), "Document1.txt");
    auto* two = AddFile(d.root(), "Document2.txt");
    auto* three = AddFile(d.root(), "Document3.doc");
    EXPECT_EQ(one->GetShortName(), "Docume~0.txt");
    EXPECT_EQ(two->GetShortName(), "Docume~1.txt");
    EXPECT_EQ(three->GetShortName(), "Docume~0.doc");
    ASSERT_TRUE(one->GetShortNameMask());
    EXPECT_EQ(one->GetShortNameMask(), two->GetShortNameMask());
    // Each bit stands for a digit in use: ~0 and ~1 give 0x1 + 0x2 = 0x3. A name with another
    // extension belongs to another group and starts again at ~0.
    EXPECT_EQ(one->GetShortNameMask()->Mask, 0x3);
    EXPECT_NE(three->GetShortNameMask(), one->GetShortNameMask());

    // Removing frees the digit for the next name of the group.
    EXPECT_EQ(d.root()->RemoveChild(one), 0);
    EXPECT_EQ(two->GetShortNameMask()->Mask, 0x2);
    EXPECT_EQ(AddFile(d.root(), "Documentary.txt")->GetShortName(), "Docume~0.txt");
}

TEST(OrvelISONodeTree, KeptAndMadeNamesNeverCollideAsWritten)
{
    NewDocument d;
    EXPECT_EQ(AddFile(d.root(), "readme")->GetShortName(), "readme");
    // Upper-cased on writing, this would be the same identifier.
    EXPECT_EQ(AddFile(d.root(), "README")->GetShortName(), "README~0");
    EXPECT_EQ(AddFile(d.root(), "Document1.txt")->GetShortName(), "Docume~0.txt");
    // A literal name equal to a made one is made unique as well.
    EXPECT_EQ(AddFile(d.root(), "DOCUME~0.TXT")->GetShortName(), "DOCUME~1.TXT");
    // A made name skips a digit a kept name already holds.
    AddFile(d.root(), "LONGNA~0.TXT");
    // The extension is cut to "txt", and ~0 is already held by the literal name above, although
    // that name was kept and not made.
    EXPECT_EQ(AddFile(d.root(), "longname.txt1")->GetShortName(), "longna~1.txt");
    EXPECT_EQ(AddFile(d.root(), "longname2.txt")->GetShortName(), "longna~2.txt");
}

// Groups of 1, 10, 100 and 1,000 names with one prefix: every name stays in
// 8.3 form and unique as written.
class ShortNameGroups : public ::testing::TestWithParam<int> {};

TEST_P(ShortNameGroups, StaysEightDotThreeAndUnique)
{
    NewDocument d;
    std::set<std::string> written;
    std::vector<std::string> names;
    for (int i = 0; i < GetParam(); ++i) {
        auto* file = AddFile(d.root(), "VeryLongFileNamePrefix_" + std::to_string(i) + ".data");
        const std::string& s = file->GetShortName();
        const size_t dot = s.find('.');
        ASSERT_NE(dot, std::string::npos) << s;
        EXPECT_LE(dot, 8u) << s;
        EXPECT_EQ(s.size() - dot - 1, 3u) << s;
        // Names are compared in upper case because two that differ only in case would become one
        // identifier when written.
        EXPECT_TRUE(written.insert(AsciiUpper(s)).second) << s;
        names.push_back(s);
    }
    // The prefix gives up a letter for each digit the number gains, so the part before the dot
    // stays at eight: 6 + 1 + 1 for ~9, 5 + 1 + 2 for ~10 and 3 + 1 + 4 for ~1000.
    const std::vector<std::string> expectedFront = {"VeryLo~0.dat", "VeryLo~1.dat", "VeryLo~9.dat",
                                                    "VeryL~10.dat", "VeryL~99.dat", "Very~100.dat",
                                                    "Very~999.dat", "Ver~1000.dat"};
    const std::vector<int> at = {0, 1, 9, 10, 99, 100, 999, 1000};
    for (size_t i = 0; i < at.size(); ++i) {
        // Smaller groups do not reach the later positions. Position 1000 exists only in the group
        // of 1,001.
        if (at[i] < GetParam()) {
            EXPECT_EQ(names[static_cast<size_t>(at[i])], expectedFront[i]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(OrvelISONodeTree, ShortNameGroups, ::testing::Values(1, 10, 100, 1000, 1001));

TEST(OrvelISONodeTree, ReleasedDigitsAreReusedInLaterGroups)
{
    NewDocument d;
    std::vector<OrvelISONodeFile*> files;
    for (int i = 0; i < 25; ++i)
        files.push_back(AddFile(d.root(), "SharedPrefixName" + std::to_string(i)));
    EXPECT_EQ(files[13]->GetShortName(), "Share~13");
    EXPECT_EQ(d.root()->RemoveChild(files[13]), 0);
    EXPECT_EQ(d.root()->RemoveChild(files[2]), 0);
    // The lowest free number goes first, whatever the order of removal: 13 was freed before 2, yet
    // 2 is handed out first. With both taken again, the next is 25, after the original 0 to 24.
    EXPECT_EQ(AddFile(d.root(), "SharedPrefixAgain")->GetShortName(), "Shared~2");
    EXPECT_EQ(AddFile(d.root(), "SharedPrefixOnceMore")->GetShortName(), "Share~13");
    EXPECT_EQ(AddFile(d.root(), "SharedPrefixLast")->GetShortName(), "Share~25");
}

TEST(OrvelISONodeTree, RenameCutsVersionAndLength)
{
    NewDocument d;
    auto* file = AddFile(d.root(), "old.txt");
    EXPECT_EQ(file->SetName("FILE.TXT;1"), 0);
    EXPECT_EQ(file->Name, "FILE.TXT");
    // The version is cut from Name but still counts for the short name, so "FILE.TXT" does not
    // keep its own text here.
    EXPECT_EQ(file->GetShortName(), "FILE~0.TXT");  // made from the full text
    EXPECT_TRUE(d.root()->HasChildNamed("file.txt"));
    EXPECT_FALSE(d.root()->HasChildNamed("old.txt"));
    EXPECT_EQ(d.root()->FindChild("FILE.TXT"), file);

    EXPECT_EQ(file->SetName(std::string(250, 'x').c_str()), 0);
    EXPECT_EQ(file->Name.size(), 200u);
    // 200 characters, not 200 bytes, and never half a character.
    std::string wide;
    for (int i = 0; i < 250; ++i)
        wide += "\xC3\xA9";
    EXPECT_EQ(file->SetName(wide.c_str()), 0);
    EXPECT_EQ(file->Name.size(), 400u);
    // A null name succeeds and changes nothing.
    EXPECT_EQ(file->SetName(nullptr), 0);
    EXPECT_EQ(file->Name.size(), 400u);
    EXPECT_EQ(d.doc.Modified.load(), 1);
}

TEST(OrvelISONodeTree, DirectoryEstimatesAndSize)
{
    NewDocument d;
    OrvelISONodeObject* made = nullptr;
    ASSERT_EQ(d.root()->NewFolder(&made, "folder"), 0);
    auto* folder = static_cast<OrvelISONodeTree*>(made);
    AddFile(folder, std::string(40, 'n'));
    // The two dot records take 34 bytes each. A record is 33 bytes plus the name, rounded up to an
    // even length: 33 + 40 gives 74. Joliet takes two bytes a character, so 33 + 80 gives 114.
    EXPECT_EQ(folder->ISODirSize, 68u + 74u);
    EXPECT_EQ(folder->JolietDirSize, 68u + 114u);
    EXPECT_EQ(folder->Size, 2048u);

    // Records that would run past a sector start the next one.
    folder->ISODirSize = 2000;
    AddFile(folder, std::string(40, 'm'));
    EXPECT_EQ(folder->ISODirSize, 2122u);
    // With Joliet in use (a new image) the size follows the Joliet estimate.
    EXPECT_EQ(folder->Size, 2048u);
    // The ISO estimate of 2,122 bytes now decides, which rounds up to two sectors.
    d.doc.JolietInUse = 0;
    folder->UpdateDirSize();
    EXPECT_EQ(folder->Size, 4096u);
}

TEST(OrvelISONodeTree, UsedSectorsFollowAddAndRemove)
{
    NewDocument d;
    EXPECT_EQ(d.doc.UsedSectors.load(), 21u);
    auto* file = AddFile(d.root(), "data.bin");
    // 5,000 bytes take three sectors, so the count goes from 21 to 24. Removing the file takes the
    // same three off again, worked out from its Size.
    ASSERT_EQ(d.doc.AddUsedBytes(5000), 0);  // what attaching would have counted
    file->Size = 5000;
    EXPECT_EQ(d.doc.UsedSectors.load(), 24u);
    EXPECT_EQ(d.root()->RemoveChild(file), 0);
    EXPECT_EQ(d.doc.UsedSectors.load(), 21u);
    OrvelISONodeObject* folder = nullptr;
    ASSERT_EQ(d.root()->NewFolder(&folder, nullptr), 0);
    EXPECT_EQ(d.doc.UsedSectors.load(), 22u);
    EXPECT_EQ(d.root()->RemoveChild(folder), 0);
    // The folder's sectors come back on a background thread, so the count is read after that work
    // has ended.
    d.doc.Background.JoinAll();
    EXPECT_EQ(d.doc.UsedSectors.load(), 21u);
}

TEST(OrvelISONodeTree, RemovingANodeItDoesNotHoldChangesNothing)
{
    NewDocument d;
    // The stray names the root as its parent but was never added. Having the parent pointer is not
    // enough to be removed.
    OrvelISONodeFile stray(&d.doc, d.root(), "stray");
    AddFile(d.root(), "kept");
    EXPECT_EQ(d.root()->RemoveChild(&stray), 1);
    EXPECT_EQ(d.root()->RemoveChild(nullptr), 1);
    EXPECT_EQ(d.root()->Children.size(), 1u);
}

// Removing a set of children at once leaves the folder as removing them one
// by one does: names, short names (freed for reuse), estimates, sizes and
// sectors.  Strays, nulls and repeats in the set are skipped.
TEST(OrvelISONodeTree, RemoveChildrenEqualsOneByOne)
{
    NewDocument single;
    NewDocument batch;
    std::vector<OrvelISONodeObject*> one;
    std::vector<OrvelISONodeObject*> many;
    for (NewDocument* d : {&single, &batch}) {
        std::vector<OrvelISONodeObject*>& going = d == &single ? one : many;
        for (int i = 0; i < 40; ++i) {
            auto* file = AddFile(d->root(), "a long shared file name " + std::to_string(i) + ".txt", 3000);
            ASSERT_EQ(d->doc.AddUsedBytes(3000), 0);
            // Of the 40 files, 13 have a remainder of 1 and stay. With the file added after the
            // removal, the folder ends with 14 children.
            if (i % 3 != 1)
                going.push_back(file);
        }
        OrvelISONodeObject* folder = nullptr;
        ASSERT_EQ(d->root()->NewFolder(&folder, "sub"), 0);
        going.push_back(folder);
    }
    for (OrvelISONodeObject* node : one)
        ASSERT_EQ(single.root()->RemoveChild(node), 0);
    OrvelISONodeFile stray(&batch.doc, batch.root(), "stray");
    // A repeat, a stray and a null are mixed in. The call reports them with 1 but still removes
    // the valid nodes, whereas an empty set gives 0.
    many.push_back(many.front());
    many.push_back(&stray);
    many.push_back(nullptr);
    EXPECT_EQ(batch.root()->RemoveChildren(many), 1);
    EXPECT_EQ(batch.root()->RemoveChildren({}), 0);
    // Both documents must have finished giving back the removed folder before their sector counts
    // can be compared.
    single.doc.Background.JoinAll();
    batch.doc.Background.JoinAll();
    // The new name needs a short name as well, so a number freed in one document but not in the
    // other would show in the comparison below.
    for (NewDocument* d : {&single, &batch})
        AddFile(d->root(), "a long shared file name again.txt");
    auto names = [](OrvelISONodeTree* folder) {
        std::vector<std::string> out;
        for (OrvelISONodeObject* child : folder->Children) out.push_back(child->Name + "|" + child->GetShortName());
        return out;
    };
    EXPECT_EQ(names(batch.root()), names(single.root()));
    EXPECT_EQ(batch.root()->Children.size(), 14u);
    EXPECT_EQ(batch.root()->ISODirSize, single.root()->ISODirSize);
    EXPECT_EQ(batch.root()->JolietDirSize, single.root()->JolietDirSize);
    EXPECT_EQ(batch.root()->TotalBytes, single.root()->TotalBytes);
    EXPECT_EQ(batch.root()->Size, single.root()->Size);
    EXPECT_EQ(batch.doc.UsedSectors.load(), single.doc.UsedSectors.load());
    EXPECT_EQ(batch.root()->FindChild("sub"), nullptr);
    EXPECT_NE(batch.root()->FindChild("a long shared file name 1.txt"), nullptr);
    EXPECT_EQ(batch.root()->FindChild("a long shared file name 0.txt"), nullptr);
    EXPECT_EQ(batch.doc.Modified.load(), 1);
}

TEST(OrvelISONodeTree, NewFolderNames)
{
    NewDocument d;
    OrvelISONodeObject* parentNode = nullptr;
    ASSERT_EQ(d.root()->NewFolder(&parentNode, "p"), 0);
    auto* p = static_cast<OrvelISONodeTree*>(parentNode);
    OrvelISONodeObject* a = nullptr;
    OrvelISONodeObject* b = nullptr;
    OrvelISONodeObject* c = nullptr;
    ASSERT_EQ(p->NewFolder(&a, "New Folder"), 0);
    ASSERT_EQ(p->NewFolder(&b, "New Folder 1"), 0);
    ASSERT_EQ(p->NewFolder(&c, nullptr), 0);
    EXPECT_EQ(c->Name, "New Folder 2");
    EXPECT_EQ(p->RemoveChild(b), 0);
    ASSERT_EQ(p->NewFolder(&c, nullptr), 0);
    // Number 1 is free again but is not reused, unlike the digits of short names.
    EXPECT_EQ(c->Name, "New Folder 3");
    EXPECT_TRUE(c->Attributes & kNodeDirectory);
    EXPECT_EQ(p->NewFolder(&c, "new folder"), 1);  // taken, in any case
    // A refusal clears the result, so the pointer from the call before does not linger.
    EXPECT_EQ(c, nullptr);
}

TEST(OrvelISONodeTree, NodePathsAndDates)
{
    NewDocument d;
    std::string path;
    GetNodePath(d.root(), path, false);
    EXPECT_EQ(path, "\\");
    OrvelISONodeObject* a = nullptr;
    ASSERT_EQ(d.root()->NewFolder(&a, "a"), 0);
    auto* file = AddFile(static_cast<OrvelISONodeTree*>(a), "b.txt");
    GetNodePath(file, path, false);
    EXPECT_EQ(path, "\\a\\b.txt");
    GetNodePath(file, path, true);
    EXPECT_EQ(path, "\\A\\B.TXT");

    // Month and day are zero, which formats as an empty text even though another byte is set.
    file->Date = {0, 0, 0, 0, 0, 30};
    EXPECT_EQ(OrvelISONodeObject::FormatDate(file), "");
    file->Date = {106, 1, 2, 3, 4, 5};
    // The year is 1900 + 106, and the seconds are left out.
    EXPECT_EQ(OrvelISONodeObject::FormatDate(file), "2006-01-02 03:04");
}

TEST(OrvelISONodeTree, ModifiedMarkOnlyForNodesOfTheImage)
{
    NewDocument d;
    OrvelISONodeFile node(&d.doc, d.root(), "x");
    // A freshly made node has Flags at 1, and in that state SetModified does nothing. With Flags
    // at 0 the mark can be set and cleared.
    EXPECT_EQ(node.Flags, 1);
    node.SetModified(1);
    EXPECT_EQ(node.Flags, 1);
    node.Flags = 0;
    node.SetModified(1);
    EXPECT_EQ(node.Flags, kNodeModified);
    node.SetModified(0);
    EXPECT_EQ(node.Flags, 0);
}

TEST(OrvelISONodeTree, SortOrders)
{
    NewDocument d;
    std::vector<OrvelISONodeObject*> nodes = {AddFile(d.root(), "b"), AddFile(d.root(), "_z"),
                                              AddFile(d.root(), "A")};
    std::sort(nodes.begin(), nodes.end(), OrvelISONodeTree::CompareNames);
    EXPECT_EQ(nodes[0]->Name, "A");
    EXPECT_EQ(nodes[1]->Name, "b");
    // Names compare as if in upper case: '_' has a higher code than 'Z' but a lower one than 'a',
    // so folding to lower case would put it first.
    EXPECT_EQ(nodes[2]->Name, "_z");  // '_' sorts after the letters

    // After the first sort nodes[0] is "A". With the private folder mark it goes behind the other
    // names in catalog order.
    nodes[0]->MakeExtras().HFSPlusRecord = std::make_unique<NodeHFSCatalogInfo>();
    nodes[0]->Extras().HFSPlusRecord->PrivateDataFolder = true;
    std::sort(nodes.begin(), nodes.end(), OrvelISONodeTree::CompareCatalogOrder);
    EXPECT_EQ(nodes[2]->Name, "A");
    nodes[2]->MakeExtras().HFSPlusRecord.reset();
}

TEST(OrvelISOControl, CatalogIdsDepthFirst)
{
    NewDocument d;
    OrvelISONodeObject* folder = nullptr;
    ASSERT_EQ(d.root()->NewFolder(&folder, "b-folder"), 0);
    auto* inner = AddFile(static_cast<OrvelISONodeTree*>(folder), "inner");
    auto* first = AddFile(d.root(), "a-file");
    auto* last = AddFile(d.root(), "c-file");
    // The root gets 2 without using the counter. The others are numbered in name order and not in
    // the order they were added, and a folder's contents come before its next sibling. The counter
    // ends at the next free number.
    uint32_t counter = 17;
    ASSERT_EQ(d.doc.AssignHFSCatalogIds(&counter, d.root()), 0);
    EXPECT_EQ(d.root()->CatalogId, 2u);
    EXPECT_EQ(first->CatalogId, 17u);
    EXPECT_EQ(folder->CatalogId, 18u);
    EXPECT_EQ(inner->CatalogId, 19u);
    EXPECT_EQ(last->CatalogId, 20u);
    EXPECT_EQ(counter, 21u);
}

}  // namespace

namespace {

// The name index is built at the first look-up; edits made before it (adds,
// renames, removals, clearing the folder) and after it give the same answers.
class NameLookUps : public ::testing::TestWithParam<bool> {};

TEST_P(NameLookUps, FollowEditsMadeBeforeAndAfterTheFirstLookUp)
{
    const bool lookFirst = GetParam();
    NewDocument d;
    OrvelISONodeTree* root = d.root();
    auto* a = AddFile(root, "a.txt");
    if (lookFirst) {
        EXPECT_EQ(root->FindChild("A.TXT"), a);
    }
    auto* upper = AddFile(root, "B.txt");
    auto* lower = AddFile(root, "b.TXT");
    auto* gone = AddFile(root, "gone.txt");
    auto* renamed = AddFile(root, "old.txt");
    EXPECT_EQ(root->RemoveChild(gone), 0);
    // Many names at once (before the rename, which looks the folder up, the
    // index is still unbuilt when nothing was looked up first).
    std::vector<bool> repeated;
    EXPECT_EQ(root->FindChildren({"B.TXT", "gone.txt", "a.txt", "b.txt", "nothing", "A.txt"}, &repeated),
              (std::vector<OrvelISONodeObject*>{upper, nullptr, a, upper, nullptr, a}));
    // A name is marked as repeated when an earlier entry of the request equals it in any case:
    // "b.txt" follows "B.TXT" and "A.txt" follows "a.txt". The node is still returned for both.
    EXPECT_EQ(repeated, (std::vector<bool>{false, false, false, true, false, true}));
    EXPECT_EQ(renamed->SetName("new.txt"), 0);
    EXPECT_EQ(root->FindChild("b.txt"), upper);  // the first of equal names
    EXPECT_EQ(root->FindChild("gone.txt"), nullptr);
    EXPECT_EQ(root->FindChild("old.txt"), nullptr);
    EXPECT_EQ(root->FindChild("NEW.TXT"), renamed);
    // It has the same name and parent as a held child, so HoldsChild has to go by the node itself
    // and not by its name.
    OrvelISONodeFile stray(&d.doc, root, "a.txt");
    EXPECT_FALSE(root->HoldsChild(&stray));
    EXPECT_TRUE(root->HoldsChild(a));
    EXPECT_EQ(root->RemoveChildren({upper}), 0);
    // With the first of two equal names gone, the look-up must fall through to the second.
    EXPECT_EQ(root->FindChild("B.TXT"), lower);
    EXPECT_EQ(root->FindChildren({"new.txt", "old.txt", "b.txt"}),
              (std::vector<OrvelISONodeObject*>{renamed, nullptr, lower}));

    root->DeleteChildren();
    // The old entry must be gone from the index before a new file with the same name is added, or
    // the look-up could return the old node.
    EXPECT_EQ(root->FindChild("a.txt"), nullptr);
    auto* again = AddFile(root, "a.txt");
    EXPECT_EQ(root->FindChild("a.txt"), again);
    d.doc.Background.JoinAll();
}

INSTANTIATE_TEST_SUITE_P(OrvelISONodeTree, NameLookUps, ::testing::Bool());

// Several threads may make the first look-up of a folder at once.
TEST(OrvelISONodeTree, FirstLookUpsFromSeveralThreadsAgree)
{
    NewDocument d;
    std::vector<OrvelISONodeFile*> files;
    for (int i = 0; i < 2000; ++i)
        files.push_back(AddFile(d.root(), "file " + std::to_string(i) + ".txt"));
    std::vector<int> found(4, 0);
    std::vector<std::thread> threads;
    // Nothing has looked up a name yet, so the threads meet while the index is still unbuilt. Each
    // takes its own t by value and writes its own slot of found, which is read after the joins.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = t; i < 2000; i += 7)
                found[t] += d.root()->FindChild(("FILE " + std::to_string(i) + ".TXT").c_str()) == files[i];
        });
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(found[t], (2000 - t + 6) / 7) << t;
}

// With the sector count at the capacity, a change that needs a directory
// sector more is refused and leaves everything as it was.
TEST(OrvelISONodeTree, FullImageRefusesGrowthAndKeepsState)
{
    NewDocument d;
    OrvelISONodeObject* made = nullptr;
    ASSERT_EQ(d.root()->NewFolder(&made, "f"), 0);
    auto* folder = static_cast<OrvelISONodeTree*>(made);
    auto* child = AddFile(folder, "short.txt");
    // Both estimates are put 8 bytes short of a full sector, so any further record needs a second
    // one. The sector count is then filled to capacity, so that one cannot be had.
    folder->JolietDirSize = 2040;
    folder->ISODirSize = 2040;
    const uint32_t full = OrvelISOMemMgr::kImageCapacity;
    ASSERT_EQ(d.doc.AddUsedSectors(full - d.doc.UsedSectors.load()), 0);

    auto* extra = new OrvelISONodeFile(&d.doc, folder, "another-file.txt");
    EXPECT_EQ(folder->AddChild(extra), kImageNoSpace);
    // A refused child is not taken over by the folder, so the caller still has to delete it.
    delete extra;
    EXPECT_EQ(folder->Children.size(), 1u);
    EXPECT_EQ(folder->ISODirSize, 2040u);
    EXPECT_EQ(folder->Size, 2048u);

    // The longer name makes the Joliet record 52 bytes longer, from 52 to 104, and 2,040 + 52
    // passes the sector's end. The old name, short name and look-up entry must all survive the
    // refusal.
    EXPECT_EQ(child->SetName("a-much-longer-name-for-the-file.txt"), kImageNoSpace);
    EXPECT_EQ(child->Name, "short.txt");
    EXPECT_EQ(child->GetShortName(), "short.txt");
    EXPECT_EQ(folder->ISODirSize, 2040u);
    EXPECT_TRUE(folder->HasChildNamed("short.txt"));
    EXPECT_EQ(d.doc.UsedSectors.load(), full);
}

// A removed folder gives its sectors back on its own thread; closing or
// destroying the document right after must wait for it, never free the
// sector map under it.
TEST(OrvelISONodeTree, DocumentWaitsForARemovedFolder)
{
    for (int round = 0; round < 3; ++round) {
        // Made with new because each round ends the document in a different way: closed first,
        // deleted directly, or deleted on a background thread.
        auto* doc = new OrvelISOControl;
        ASSERT_EQ(doc->NewImage(), 0);
        OrvelISONodeObject* folder = nullptr;
        ASSERT_EQ(doc->RootFolder->NewFolder(&folder, "big"), 0);
        auto* big = static_cast<OrvelISONodeTree*>(folder);
        for (int i = 0; i < 2000; ++i) {
            auto* file = new OrvelISONodeFile(doc, big, ("f" + std::to_string(i)).c_str());
            file->Flags = 0;
            // Taking every second sector keeps the 2,000 extents apart, so the removed folder has
            // many separate pieces to give back to the map while the document is being closed.
            ASSERT_EQ(doc->SectorMap.ReserveRange(&file->Extent, 100 + 2 * i, 1, false), 0);
            file->StartSector = 100 + 2 * i;
            file->SectorCount = 1;
            file->Size = 2048;
            ASSERT_EQ(big->AddChild(file), 0);
        }
        ASSERT_EQ(doc->RootFolder->RemoveChild(big), 0);
        if (round == 0) {
            doc->CloseImage();
            EXPECT_EQ(doc->Background.Pending(), 0u);
            delete doc;
        } else if (round == 1) {
            delete doc;
        } else {
            DeleteInBackground(doc);
            // Waits for the deletion itself, so it cannot run on into the next round or past the
            // end of the test.
            JoinBackgroundThreads();
        }
    }
}

}  // namespace
