// Opening images written by independent tools: genisoimage and xorriso trees
// with Rock Ridge and Joliet, a level-3 file over 4 GiB, El Torito catalogs.
// Names, sizes and dates are checked against the source tree and against
// what isoinfo and xorriso report; file data against the source files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <fstream>
#include <sstream>

#include "imagetree/iso9660_layout.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "tests/imagetree/iso_test_images.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace orvel::test;

namespace {

// Every source entry is in the tree with its name, size, date and data.
void ExpectTreeMatchesSource(OrvelISOControl& document, const std::vector<SourceEntry>& source)
{
    // Equal counts plus a successful lookup for each source entry leave no room for extra nodes,
    // so stray entries fail here as well as lost ones. The count is an EXPECT, so on a mismatch
    // the loop still runs and can name the missing path.
    auto nodes = NodesByPath(document.RootFolder);
    EXPECT_EQ(nodes.size(), source.size());
    for (const SourceEntry& e : source) {
        auto it = nodes.find(e.path);
        // A failed ASSERT returns from this helper only: the remaining entries go unchecked, but
        // the calling test carries on with its next statement.
        ASSERT_NE(it, nodes.end()) << e.path;
        OrvelISONodeObject* node = it->second;
        EXPECT_EQ(node->IsFolder(), e.folder) << e.path;
        std::tm utc{};
        gmtime_r(&e.mtime, &utc);
        // A directory record counts years from 1900 just as tm_year does, but months from 1 where
        // tm_mon starts at 0. 8 July 2011 thus gives 111, 7, 8. The time is UTC, so a node date
        // kept in local time would fail.
        const uint8_t expected[6] = {static_cast<uint8_t>(utc.tm_year), static_cast<uint8_t>(utc.tm_mon + 1),
                                     static_cast<uint8_t>(utc.tm_mday), static_cast<uint8_t>(utc.tm_hour),
                                     static_cast<uint8_t>(utc.tm_min), static_cast<uint8_t>(utc.tm_sec)};
        EXPECT_EQ(std::vector<uint8_t>(node->Date.begin(), node->Date.end()),
                  std::vector<uint8_t>(expected, expected + 6))
            << e.path;
        if (e.folder)
            continue;
        EXPECT_EQ(node->Size, e.content.size()) << e.path;
        std::vector<uint8_t> data = NodeData(node);
        // An empty description means equal data. Otherwise the text itself appears in the failure
        // message, which is more use than a bare false.
        EXPECT_EQ(DescribeDifference(data.data(), data.size(), reinterpret_cast<const uint8_t*>(e.content.data()),
                                     e.content.size()),
                  "")
            << e.path;
    }
}

// Our tree against a peer's listing: the same paths, kinds and file sizes
// (and days, when the peer gives them).
void ExpectTreeMatchesPeer(OrvelISOControl& document, const std::map<std::string, PeerEntry>& peer,
                           const char* peerName, bool asciiOnly = false)
{
    auto nodes = NodesByPath(document.RootFolder);
    size_t compared = 0;
    for (const auto& [path, node] : nodes) {
        // Without the cast, a signed char would make UTF-8 bytes negative, so 0xC3 would be -61,
        // pass the test and count as ASCII.
        bool ascii = std::all_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (asciiOnly && !ascii)
            continue;
        auto it = peer.find(path);
        ASSERT_NE(it, peer.end()) << peerName << " does not list " << path;
        EXPECT_EQ(it->second.folder, node->IsFolder()) << path;
        if (!node->IsFolder()) {
            EXPECT_EQ(it->second.size, node->Size) << peerName << " " << path;
        }
        if (!it->second.date.empty()) {
            EXPECT_EQ(it->second.date, NodeDay(node)) << peerName << " " << path;
        }
        ++compared;
    }
    // Each node was found in the listing, so equal counts prove that the listing has nothing more.
    // With asciiOnly the listing may still hold the names skipped above, and the counts can't be
    // compared.
    if (!asciiOnly) {
        EXPECT_EQ(compared, peer.size()) << peerName;
    }
    // Guards against an empty pass: with asciiOnly, a tree with no nodes or no ASCII names would
    // otherwise compare nothing and succeed.
    EXPECT_GT(compared, 0u);
}

// Each test gets its own fixture object and so its own temporary directory. The image lies beside
// the source folder, not in it, so the tools never pack the image into itself.
class IsoOpenPeers : public ::testing::Test {
protected:
    TempDir dir;
    fs::path src() const { return dir.path() / "src"; }
    fs::path image() const { return dir.path() / "image.iso"; }
};

TEST_F(IsoOpenPeers, GenisoimageRockRidgeTreeOf500Files)
{
    auto source = MakeSourceTree(src(), 500, 8, false);
    MustRun("genisoimage -quiet -input-charset utf-8 -J -joliet-long -R -o " + ShellQuote(image()) + " " +
            ShellQuote(src()));
    // Starts at a value that isn't success, so the 0 asserted below must have been written by the
    // open.
    int status = -1;
    auto document = OpenDocument(image(), status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(document->RockRidgeFound, 1);
    EXPECT_EQ(document->JolietInUse, 1);
    ExpectTreeMatchesSource(*document, source);
    ExpectTreeMatchesPeer(*document, IsoinfoListing(image(), "-R"), "isoinfo -l -R");
    ExpectTreeMatchesPeer(*document, XorrisoListing(image(), ""), "xorriso -find");
    // Checked last, after the data of each file has been read, so neither opening nor reading may
    // mark the document as changed.
    EXPECT_EQ(document->Modified, 0);
}

TEST_F(IsoOpenPeers, XorrisoTreeShowsRockRidgeNamesOfTheLaterForm)
{
    auto source = MakeSourceTree(src(), 500, 8, true);
    MustRun("xorriso -as mkisofs -quiet -J -R -o " + ShellQuote(image()) + " " + ShellQuote(src()));
    int status = -1;
    auto document = OpenDocument(image(), status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(document->RockRidgeFound, 1) << "SP, PX, TF, CE with ER: Rock Ridge without an RR entry";
    ExpectTreeMatchesSource(*document, source);
    ExpectTreeMatchesPeer(*document, IsoinfoListing(image(), "-R"), "isoinfo -l -R");
    ExpectTreeMatchesPeer(*document, XorrisoListing(image(), ""), "xorriso -find");
}

TEST_F(IsoOpenPeers, JolietTreeWithSurrogatePairs)
{
    auto source = MakeSourceTree(src(), 40, 3, true);
    // With Rock Ridge switched off, the long names can come from the Joliet tree only. UTF-16 lets
    // a character beyond U+FFFF be stored as two units, such as U+1F600 as D83D DE00.
    MustRun("xorriso -as mkisofs -quiet --norock -J -joliet-long -joliet-utf16 -o " + ShellQuote(image()) + " " +
            ShellQuote(src()));
    int status = -1;
    auto document = OpenDocument(image(), status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(document->RockRidgeFound, 0);
    EXPECT_EQ(document->JolietInUse, 1);
    EXPECT_EQ(document->JolietEnabled, 1);
    ExpectTreeMatchesSource(*document, source);
    // Only ASCII paths are compared with isoinfo here; the others were already checked against the
    // source tree just above.
    ExpectTreeMatchesPeer(*document, IsoinfoListing(image(), "-J"), "isoinfo -l -J", true);
    // The primary tree's short names raise no ISO level when Joliet is read.
    EXPECT_EQ(document->ISOLevel, 0);
}

TEST_F(IsoOpenPeers, PlainPrimaryTreeCutsVersionsAndRaisesTheLevel)
{
    fs::create_directories(src() / "DIR");
    WriteWholeFile(src() / "README.TXT", std::string("readme"));
    // Thirteen characters before the dot break the 8.3 form, which README.TXT keeps. This is the
    // name that raises the level checked below.
    WriteWholeFile(src() / "DIR" / "ABCDEFGHIJKLM.TXT", std::string("x"));
    // Neither -R nor -J is given, so the primary tree is the only source of names; -l lets it hold
    // names of up to 31 characters.
    MustRun("genisoimage -quiet -l -o " + ShellQuote(image()) + " " + ShellQuote(src()));
    int status = -1;
    auto document = OpenDocument(image(), status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(document->RockRidgeFound, 0);
    EXPECT_EQ(document->JolietInUse, 0);
    auto nodes = NodesByPath(document->RootFolder);
    ASSERT_TRUE(nodes.count("README.TXT"));
    ASSERT_TRUE(nodes.count("DIR/ABCDEFGHIJKLM.TXT"));
    // The version suffix must be gone before the extension is taken, or this would be "TXT;1".
    EXPECT_EQ(nodes["README.TXT"]->GetExtension(), "TXT");
    EXPECT_EQ(document->ISOLevel, 1);
    ExpectTreeMatchesPeer(*document, IsoinfoListing(image(), ""), "isoinfo -l");
}

// A node gives its record through the identifier, and the CD-XA entry after
// it when there is one, read again from the image where it lies; the Rock
// Ridge fields come with the whole record.  With -XA the Rock Ridge entries
// follow the XA entry and are still read.
TEST_F(IsoOpenPeers, NodesKeepTheRecordsFixedPartAndXAEntry)
{
    auto source = MakeSourceTree(src(), 20, 2, false);
    for (const char* xa : {"", "-XA "}) {
        fs::remove(image());
        MustRun(std::string("genisoimage -quiet -input-charset utf-8 -R ") + xa + "-o " + ShellQuote(image()) + " " +
                ShellQuote(src()));
        int status = -1;
        auto document = OpenDocument(image(), status);
        ASSERT_EQ(status, 0) << xa;
        ExpectTreeMatchesSource(*document, source);
        for (const auto& [path, node] : NodesByPath(document->RootFolder)) {
            EXPECT_TRUE(node->SourceRecordInImage()) << path;
            // Storage handed to GetDirRecord for the record's bytes; it has to outlive the span
            // returned.
            OrvelISONodeObject::RecordBuffer kept;
            const std::span<const uint8_t> record = node->GetDirRecord(kept);
            // The smallest record is 33 fixed bytes and an identifier of one byte.
            ASSERT_GE(record.size(), 34u) << path;
            // Byte 32 holds the identifier's length. An even length is followed by a pad byte: for
            // 12 characters, 33 + 12 + 1 puts the system use area at 46, while for 7 it starts at
            // 40.
            const size_t systemUse = orvel::iso9660::dirrec::SystemUseOffset(record[32]);
            // The CD-XA entry is 14 bytes long with its "XA" signature at offsets 6 and 7. Without
            // -XA the span must end right where the system use area would begin.
            ASSERT_EQ(record.size(), systemUse + (*xa ? 14 : 0)) << xa << path;
            if (*xa) {
                EXPECT_EQ(record[systemUse + 6], 'X') << path;
                EXPECT_EQ(record[systemUse + 7], 'A') << path;
            }
            // Byte 0 must not be used as the length of this span, since stepping by it would run
            // past the end.
            EXPECT_GT(record[0], record.size()) << "the length byte counts the whole record: " << path;
            // A record's length is stored in one byte, so 255 bytes hold the longest.
            std::array<uint8_t, 255> buffer;
            std::span<const uint8_t> whole;
            ASSERT_EQ(0, node->ReadSourceRecord(buffer, whole)) << path;
            EXPECT_GT(whole.size(), systemUse) << path;
            EXPECT_TRUE(std::equal(record.begin() + 1, record.end(), whole.begin() + 1)) << path;
            // A save that copies the data into one run drops the extended
            // attribute record: the record read back says so too.
            const uint8_t extAttr = record[1];
            EXPECT_EQ(extAttr, node->ExtAttrLength()) << path;
            // The 3 exists only in the node, not in the image, so finding it in both forms of the
            // record shows that the node's value replaces the byte read.
            node->SetExtAttrLength(3);
            ASSERT_EQ(0, node->ReadSourceRecord(buffer, whole)) << path;
            EXPECT_EQ(3, whole[1]) << path;
            EXPECT_EQ(3, node->GetDirRecord(kept)[1]) << path;
            // Puts the original value back, so that the save below doesn't run with the test's 3
            // in each node.
            node->SetExtAttrLength(extAttr);
        }
        // The Rock Ridge fields carried over keep the names through a save.
        const fs::path saved = dir.path() / "saved.iso";
        fs::remove(saved);
        ASSERT_EQ(document->SaveToFile(saved.c_str(), nullptr, nullptr), 0) << xa;
        auto reopened = OpenDocument(saved, status);
        ASSERT_EQ(status, 0) << xa;
        EXPECT_EQ(reopened->RockRidgeFound, 1) << xa;
        ExpectTreeMatchesSource(*reopened, source);
    }
}

TEST_F(IsoOpenPeers, LevelThreeFileOverFourGiBReadsBackWhole)
{
    // This is 4296015995 bytes, more than the 32-bit length field of one directory record can
    // hold, so the file needs a second extent.
    const uint64_t size = (4ull << 30) + (1 << 20) + 123;
    fs::create_directories(src());
    {
        std::ofstream f(src() / "big.bin", std::ios::binary);
        f << "HEAD";
        // The first extent ends at 0xFFFFF800, which is 4294965248 bytes or 2097151 whole sectors.
        // Starting two bytes earlier puts "SP" at its end and "LIT" at the start of the next. The
        // stretches skipped by seeking read as zeros.
        f.seekp(0xFFFFF800 - 2);
        f << "SPLIT";  // across the end of the first extent
        // The last four bytes written also fix the file's length at exactly size.
        f.seekp(static_cast<std::streamoff>(size - 4));
        f << "TAIL";
    }
    WriteWholeFile(src() / "after.txt", std::string("after"));
    MustRun("xorriso -as mkisofs -quiet -iso-level 3 -R -o " + ShellQuote(image()) + " " + ShellQuote(src()));
    int status = -1;
    auto document = OpenDocument(image(), status);
    ASSERT_EQ(status, 0);
    auto nodes = NodesByPath(document->RootFolder);
    EXPECT_EQ(nodes.size(), 2u) << "the extents of one file make one node";
    ASSERT_TRUE(nodes.count("big.bin"));
    OrvelISONodeObject* big = nodes["big.bin"];
    EXPECT_EQ(big->Size, size);
    char head[4], split[5], tail[4];
    ASSERT_EQ(OrvelISONodeFile::ReadData(big, head, 0, 4), 0);
    // One call has to gather its five bytes from both extents.
    ASSERT_EQ(OrvelISONodeFile::ReadData(big, split, 0xFFFFF800 - 2, 5), 0);
    ASSERT_EQ(OrvelISONodeFile::ReadData(big, tail, size - 4, 4), 0);
    // The arrays have no terminating zero, so the length is passed.
    EXPECT_EQ(std::string(head, 4), "HEAD");
    EXPECT_EQ(std::string(split, 5), "SPLIT");
    EXPECT_EQ(std::string(tail, 4), "TAIL");
    // Four bytes from size - 3 would end one byte past the file: the read must fail, not return a
    // short result.
    EXPECT_NE(OrvelISONodeFile::ReadData(big, tail, size - 3, 4), 0);
    EXPECT_EQ(XorrisoListing(image(), "")["big.bin"].size, size);
    // The neighbour must keep its own data, whatever joining the big file's extents does.
    std::vector<uint8_t> after = NodeData(nodes["after.txt"]);
    EXPECT_EQ(std::string(after.begin(), after.end()), "after");
}

}  // namespace
