// Joliet identifiers are the whole name as far as a directory record can
// hold it (110 UTF-16 units); only a longer name is shortened, inside its
// stem so that its extension stays, and stays unique in its folder.  The
// saved names are read back by isoinfo, xorriso and 7-Zip.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imagetree/iso_control.h"
#include "imagetree/iso_directory_records.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/ucs2_text.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;

namespace {

std::string Repeat(char c, size_t n) { return std::string(n, c); }

struct NameCase {
    std::string name;
    std::string joliet;  // the identifier it gets, as text
};

// One folder's names, each with the identifier it must get (in this order:
// a later name that collides is the one that changes).
std::vector<NameCase> Cases()
{
    const std::string shared = Repeat('y', 70);
    return {
        {shared + "_alpha.txt", shared + "_alpha.txt"},
        {shared + "_beta.txt", shared + "_beta.txt"},
        {Repeat('a', 106) + ".txt", Repeat('a', 106) + ".txt"},  // exactly the record's room
        {Repeat('b', 107) + ".txt", Repeat('b', 106) + ".txt"},  // one unit more: the stem gives it up
        {Repeat('c', 141) + "one.txt", Repeat('c', 106) + ".txt"},
        {Repeat('c', 141) + "two.txt", Repeat('c', 104) + "~1.txt"},  // same cut: numbered before the extension
        // A character outside the basic plane where the stem is cut goes whole.
        {Repeat('d', 105) + "\xF0\x9F\x98\x80" + "xx.txt", Repeat('d', 105) + ".txt"},
        // An extension too long to keep is part of the stem.
        {Repeat('e', 20) + "." + Repeat('f', 120), Repeat('e', 20) + "." + Repeat('f', 89)},
        {"Readme.txt", "Readme.txt"},
        {"README.TXT", "README~1.TXT"},
    };
}

void AddNames(OrvelISOControl& doc, const std::vector<NameCase>& cases)
{
    for (const NameCase& c : cases) {
        _WIN32_FIND_DATA_RECORD record;
        record.FileName = c.name;
        ASSERT_EQ(0, doc.RootFolder->AddFileFromFindData(record, nullptr)) << c.name;
    }
}

TEST(JolietNames, WholeUpToTheRecordsRoomAndShortenedKeepingTheExtension)
{
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.NewImage());
    const std::vector<NameCase> cases = Cases();
    ASSERT_NO_FATAL_FAILURE(AddNames(doc, cases));
    ChildIdentifiers ids;
    MakeChildIdentifiers(doc.RootFolder, false, ids);
    ASSERT_EQ(cases.size(), ids.Count());
    for (const NameCase& c : cases) {
        // Found by the exact name: a look-up by name ignores case.
        const OrvelISONodeObject* node = nullptr;
        for (const OrvelISONodeObject* child : doc.RootFolder->Children)
            if (child->Name == c.name)
                node = child;
        ASSERT_NE(nullptr, node) << c.name;
        const ChildIdentifiers::Pair id = ids.Find(node);
        EXPECT_EQ(c.joliet, orvel::text::Utf16BEToUtf8(id.Joliet.data(), id.Joliet.size())) << c.name;
        EXPECT_LE(33 + id.Joliet.size() + 1, 255u) << c.name;
    }
}

// Siblings whose names differ only in the case of ASCII letters clash, at
// every length (names are compared in blocks of bytes); letters of other
// scripts whose UTF-16 units end in the byte of an ASCII letter do not.
TEST(JolietNames, CaseClashesAreFoundAtEveryLengthAndOnlyForASCIILetters)
{
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.NewImage());
    std::vector<NameCase> cases;
    for (size_t length = 1; length <= 19; ++length) {
        const std::string lower = Repeat('k', length - 1) + "q";
        const std::string upper = Repeat('K', length - 1) + "Q";
        cases.push_back({lower, lower});
        cases.push_back({upper, upper + "~1"});
    }
    // U+0161 and U+0141 are 01 61 and 01 41; U+0101 and U+0041 differ in
    // the first byte only.
    for (const char* name : {"\xC5\xA1", "\xC5\x81", "x\xC5\xA1y", "x\xC5\x81y", "\xC4\x81", "A"})
        cases.push_back({name, name});
    ASSERT_NO_FATAL_FAILURE(AddNames(doc, cases));
    ChildIdentifiers ids;
    MakeChildIdentifiers(doc.RootFolder, false, ids);
    ASSERT_EQ(cases.size(), ids.Count());
    for (size_t i = 0; i < cases.size(); ++i) {
        const ChildIdentifiers::Pair id = ids.Find(doc.RootFolder->Children[i]);
        EXPECT_EQ(cases[i].joliet, orvel::text::Utf16BEToUtf8(id.Joliet.data(), id.Joliet.size())) << i;
    }
    // The ISO 9660 identifiers too: every one of the pairs is told apart.
    for (size_t i = 0; i + 1 < 38; i += 2) {
        const ChildIdentifiers::Pair a = ids.Find(doc.RootFolder->Children[i]);
        const ChildIdentifiers::Pair b = ids.Find(doc.RootFolder->Children[i + 1]);
        EXPECT_NE(std::string(a.Iso.begin(), a.Iso.end()), std::string(b.Iso.begin(), b.Iso.end())) << i;
    }
}

TEST(JolietNames, PeersReadTheWholeAndShortenedNamesOfASavedImage)
{
    TempDir dir;
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.NewImage());
    const std::vector<NameCase> cases = Cases();
    ASSERT_NO_FATAL_FAILURE(AddNames(doc, cases));
    doc.JolietEnabled = 1;
    const fs::path image = dir / "names.iso";
    ASSERT_EQ(0, doc.SaveToFile(image.c_str(), nullptr, nullptr));
    const std::string quoted = ShellQuote(image.string());
    const auto isoinfo = RunCommand("isoinfo -J -l -i " + quoted + " 2>/dev/null");
    const auto xorriso = RunCommand("xorriso -indev " + quoted + " -rockridge off -joliet on -find / 2>/dev/null");
    const auto sevenZip = RunCommand("7zz l " + quoted);
    for (const NameCase& c : cases) {
        EXPECT_NE(std::string::npos, isoinfo.output.find("  " + c.joliet + " \n")) << c.joliet << "\n" << isoinfo.output;
        EXPECT_NE(std::string::npos, xorriso.output.find("'/" + c.joliet + "'")) << c.joliet << "\n" << xorriso.output;
        EXPECT_NE(std::string::npos, sevenZip.output.find("  " + c.joliet + "\n")) << c.joliet << "\n" << sevenZip.output;
    }
}

}  // namespace
