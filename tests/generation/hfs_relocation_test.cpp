// A save in place that needs sectors held by a file of an HFS hybrid for a
// fixed structure (here the first UDF anchor at 256) moves the file's data
// and keeps its Apple record: Finder information and dates must not be lost
// because the data moved.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

OrvelISONodeObject* Child(OrvelISOControl& doc, const std::string& name)
{
    for (OrvelISONodeObject* child : doc.RootFolder->Children)
        if (child->Name == name)
            return child;
    return nullptr;
}

std::vector<uint8_t> ReadNode(OrvelISONodeObject* node)
{
    std::vector<uint8_t> bytes(node->Size);
    EXPECT_EQ(0, OrvelISONodeFile::ReadData(node, bytes.data(), 0, static_cast<uint32_t>(bytes.size())));
    return bytes;
}

// The Apple record a node holds: its own when the Apple tree is the
// document's, else the one carried from the Apple volume.
const NodeHFSCatalogInfo* AppleRecord(const OrvelISONodeObject* node)
{
    return node->Extras().HFSRecord ? node->Extras().HFSRecord.get() : node->Extras().SourceAppleInfo.get();
}

TEST(AppleHybridRelocation, AFileMovedOutOfTheAnchorBlockKeepsItsAppleRecord)
{
    // As opened, the ISO 9660 tree is the document and carries the Apple
    // record; the Apple tree loaded in its place holds its own.
    for (const bool appleTree : {false, true}) {
        SCOPED_TRACE(appleTree ? "the Apple tree" : "the ISO 9660 tree");
        TempDir dir;
        fs::create_directories(dir / "src");
        std::string big(1 << 20, '\0');
        for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + i / 2048);
        WriteWholeFile(dir / "src" / "big.bin", big);
        WriteWholeFile(dir / "src" / "a.txt", "small");
        const fs::path image = dir / "hybrid.iso";
        const auto made = RunCommand("genisoimage -quiet -hfs --hfs-type TEXT --hfs-creator ttxt -o " +
                                     ShellQuote(image.string()) + " " + ShellQuote((dir / "src").string()));
        ASSERT_EQ(0, made.exit_code) << made.output;

        OrvelISOControl doc;
        ASSERT_EQ(0, doc.OpenImage(image.c_str(), false, nullptr, nullptr));
        ASSERT_EQ(1, doc.HFSFound);
        if (appleTree) {
            delete doc.RootFolder;
            doc.RootFolder = nullptr;
            ASSERT_EQ(0, doc.LoadHFSVolume());
        }
        // Over ISO 9660 names alone the Apple names are shown.
        OrvelISONodeObject* node = Child(doc, "big.bin");
        ASSERT_NE(nullptr, node);
        ASSERT_NE(nullptr, AppleRecord(node));
        const uint32_t oldStart = node->StartSector;
        ASSERT_LE(oldStart, 256u);
        ASSERT_GT(oldStart + node->Size / 2048, 256u) << "the file does not cover block 256: the case is not shown";
        const std::vector<uint8_t> header = AppleRecord(node)->Header;

        doc.UDFEnabled = 1;
        doc.SetModified(1);
        ASSERT_EQ(0, doc.SaveInPlace(nullptr, nullptr));
        EXPECT_NE(oldStart, node->StartSector);
        ASSERT_NE(nullptr, AppleRecord(node)) << "the move dropped the file's Apple record";
        EXPECT_EQ(header, AppleRecord(node)->Header);
        EXPECT_EQ(std::vector<uint8_t>(big.begin(), big.end()), ReadNode(node));

        // The saved image read afresh: the Apple tree still gives the file
        // its name, type and creator and its moved data.  (The open shows
        // the UDF tree; the Apple tree is loaded on its own.)
        OrvelISOControl reopened;
        ASSERT_EQ(0, reopened.OpenImage(image.c_str(), false, nullptr, nullptr));
        ASSERT_EQ(1, reopened.HFSFound);
        delete reopened.RootFolder;
        reopened.RootFolder = nullptr;
        ASSERT_EQ(0, reopened.LoadHFSVolume());
        OrvelISONodeObject* again = Child(reopened, "big.bin");
        ASSERT_NE(nullptr, again);
        ASSERT_NE(nullptr, again->Extras().HFSRecord.get());
        const std::string packed(again->Extras().HFSRecord->Header.begin(), again->Extras().HFSRecord->Header.end());
        EXPECT_NE(std::string::npos, packed.find("TEXTttxt"));
        EXPECT_EQ(std::vector<uint8_t>(big.begin(), big.end()), ReadNode(again));
        const auto listed = RunCommand("isoinfo -l -i " + ShellQuote(image.string()));
        EXPECT_NE(std::string::npos, listed.output.find("BIG.BIN")) << listed.output;
    }
}

}  // namespace
