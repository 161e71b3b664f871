// A file recorded in two extents that do not follow each other: saved in
// place its extents stay where they lie, named again by two ISO 9660 and two
// Joliet records and by two UDF allocation descriptors; saved to a new file
// it is one run.  xorriso and 7-Zip read the file whole from each tree.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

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
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 29 + seed * 53 + (i >> 8)) & 0xFF);
    return data;
}

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void PutBoth32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
        p[7 - i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// genisoimage lays A, B and C out one after another.  The records are then
// changed by hand into a file A of two extents, A's data and C's, with B's
// data between them now named by C:  A.BIN;1 (more follows) A.BIN;1 C.BIN;1.
void MakeSplitFileImage(const fs::path& dir, const fs::path& image)
{
    fs::create_directories(dir / "src");
    WriteWholeFile(dir / "src" / "a.bin", Pattern(6144, 1));
    WriteWholeFile(dir / "src" / "b.bin", Pattern(2048, 2));
    WriteWholeFile(dir / "src" / "c.bin", Pattern(3000, 3));
    auto made = RunCommand("genisoimage -quiet -o " + Q(image) + " " + Q(dir / "src") + " 2>&1");
    ASSERT_EQ(0, made.exit_code) << made.output;
    std::vector<uint8_t> bytes = ReadWholeFile(image);
    uint8_t* root = bytes.data() + 16 * 2048 + 156;
    uint8_t* directory = bytes.data() + size_t{Le32(root + 2)} * 2048;
    std::vector<uint8_t*> records;
    for (size_t at = 0; at < 2048 && directory[at] != 0; at += directory[at]) records.push_back(directory + at);
    ASSERT_EQ(5u, records.size());  // ".", "..", A, B, C
    uint8_t* a = records[2];
    uint8_t* b = records[3];
    uint8_t* c = records[4];
    ASSERT_EQ(0, std::memcmp(a + 33, "A.BIN;1", 7));
    const uint32_t bLocation = Le32(b + 2), bLength = Le32(b + 10);
    PutBoth32(b + 2, Le32(c + 2));
    PutBoth32(b + 10, Le32(c + 10));
    PutBoth32(c + 2, bLocation);
    PutBoth32(c + 10, bLength);
    std::memcpy(b + 33, "A.BIN;1", 7);
    a[25] |= 0x80;
    WriteWholeFile(image, bytes.data(), bytes.size());
}

std::vector<uint8_t> Extracted(const std::string& command, const fs::path& file)
{
    fs::remove(file);
    auto result = RunCommand(command + " 2>&1");
    EXPECT_EQ(0, result.exit_code) << command << "\n" << result.output;
    return fs::exists(file) ? ReadWholeFile(file) : std::vector<uint8_t>{};
}

// File A and C as xorriso reads them from the ISO 9660 (and Joliet) tree
// and 7-Zip from the UDF tree.
void ExpectFilesWhole(const fs::path& image, const fs::path& work, bool joliet)
{
    const std::string a = Pattern(6144, 1) + Pattern(3000, 3);
    const std::vector<uint8_t> wantA(a.begin(), a.end());
    const std::string c = Pattern(2048, 2);
    const std::vector<uint8_t> wantC(c.begin(), c.end());
    std::vector<std::string> readers = {"xorriso -osirrox on -indev " + Q(image) + " -rockridge off -joliet off",
                                        "7zz e -y -tudf " + Q(image) + " -o" + Q(work)};
    if (joliet)
        readers.push_back("xorriso -osirrox on -indev " + Q(image) + " -rockridge off -joliet on");
    // The names come from the plain ISO 9660 tree the image was opened with.
    for (const std::string& reader : readers) {
        const bool seven = reader.rfind("7zz", 0) == 0;
        const auto extract = [&](const std::string& name) {
            return seven ? Extracted(reader + " " + name, work / name)
                         : Extracted(reader + " -extract /" + name + " " + Q(work / "extracted"), work / "extracted");
        };
        const std::vector<uint8_t> gotA = extract("A.BIN");
        EXPECT_TRUE(gotA == wantA) << reader << "\n" << DescribeDifference(gotA, wantA);
        const std::vector<uint8_t> gotC = extract("C.BIN");
        EXPECT_TRUE(gotC == wantC) << reader << "\n" << DescribeDifference(gotC, wantC);
    }
}

// The records of the root that isoinfo lists under the name.
size_t RecordsNamed(const fs::path& image, const std::string& name)
{
    const auto listing = RunCommand("isoinfo -l -i " + Q(image));
    size_t count = 0;
    for (size_t at = listing.output.find(" " + name + " \n"); at != std::string::npos;
         at = listing.output.find(" " + name + " \n", at + 1))
        ++count;
    return count;
}

TEST(MultiExtentFile, KeepsItsExtentsInPlaceAndBecomesOneRunInANewFile)
{
    TempDir dir;
    const fs::path image = dir / "split.iso";
    ASSERT_NO_FATAL_FAILURE(MakeSplitFileImage(dir.path(), image));
    const auto before = RunCommand("xorriso -indev " + Q(image) + " -lsl /A.BIN 2>/dev/null");
    ASSERT_NE(std::string::npos, before.output.find(" 9144 ")) << before.output;

    WriteWholeFile(dir / "added.txt", std::string("added"));
    for (int save = 0; save < 2; ++save) {
        OrvelISOControl doc;
        ASSERT_EQ(0, doc.OpenImage(image.c_str(), false, nullptr, nullptr));
        doc.UDFEnabled = 1;
        doc.JolietEnabled = 1;
        if (save == 0) {
            ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "added.txt").c_str(), nullptr));
        }
        doc.SetModified(1);
        ASSERT_EQ(0, doc.SaveInPlace(nullptr, nullptr)) << save;
        // Still two records: the extents were not copied together.  (The
        // second save reads the tree from the UDF volume the first one
        // wrote, whose descriptors it may join.)
        if (save == 0) {
            EXPECT_EQ(2u, RecordsNamed(image, "A.BIN"));
        }
        ASSERT_NO_FATAL_FAILURE(ExpectFilesWhole(image, dir.path(), true));
    }

    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage(image.c_str(), false, nullptr, nullptr));
    doc.UDFEnabled = 1;
    doc.JolietEnabled = 0;
    doc.SetModified(1);
    const fs::path copy = dir / "copy.iso";
    ASSERT_EQ(0, doc.SaveToFile(copy.c_str(), nullptr, nullptr));
    EXPECT_EQ(1u, RecordsNamed(copy, "A.BIN"));
    ASSERT_NO_FATAL_FAILURE(ExpectFilesWhole(copy, dir.path(), false));
}

}  // namespace
