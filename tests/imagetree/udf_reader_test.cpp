/*
 * Exercises UDF reading from the bottom up: first the CRC, descriptor tags, d-strings, timestamps
 * and entity identifiers on byte arrays, then whole images. The images are made at run time by
 * mkudffs and genisoimage, so these tools, udfinfo and diff must be installed. Images are opened
 * either through OpenImage, which chooses the tree to show, or through the local OpenUDF, which
 * goes straight to the UDF tree. Collect then flattens the loaded tree into a path map, and
 * ReadNode fetches file contents for comparison with the source.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/status_codes.h"
#include "imagefiles/byte_fields.h"
#include "imagefiles/orvel_file.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/udf_layout.h"
#include "imagetree/udf_primitives.h"
#include "imagetree/udf_reader.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using namespace orvel::udf;

namespace {

// Opens an image's UDF volume the way the document's open does for a UDF
// image: the recognition sequence after any ISO 9660 descriptors, then the
// UDF loader.
int OpenUDF(OrvelISOControl& doc, const fs::path& path)
{
    // The same document may already hold an image, as in the cdrw cases below, so the earlier
    // image and its sector map are dropped first.
    doc.CloseImage();
    doc.ResetSectorMap();
    auto* file = new OrvelFile();
    if (!file->Open(path.c_str(), "rb")) {
        delete file;
        return kImageNotFound;
    }
    // The division drops a partial sector at the end, so the scan below stays within whole
    // sectors.
    const uint64_t sectors = file->Size / 2048;
    uint64_t scan = 16;
    uint8_t head[8] = {};
    // ISO 9660 descriptors start at sector 16 and carry CD001 in bytes 1 to 5. With descriptors in
    // sectors 16, 17 and 18 the loop leaves scan at 19; on a pure UDF image the first comparison
    // fails and scan stays 16. A failed seek or a short read also ends it.
    while (scan < sectors && file->Seek(static_cast<int64_t>(scan * 2048), 0) == 0 && file->Read(head, 7) == 7 &&
           std::memcmp(head + 1, "CD001", 5) == 0)
        ++scan;
    doc.ScanUDFRecognition(file, scan, sectors);
    // The document gets the file before UDFFound is tested, so the early return still leaves the
    // pointer with it. LoadUDFVolume takes no file argument and needs this done first.
    doc.SourceFile = file;
    doc.SourcePath = path.string();
    if (!doc.UDFFound)
        return kImageNoPrimaryVolume;
    return doc.LoadUDFVolume();
}

// Returns the value of a key=value line, or an empty string if the key is missing. The key must
// begin a line, so "label" does not match inside "xlabel=". For "a=1\nlabel=Vol\n" the newline is
// found at 3, the key starts at 4, the value at 10, and the next newline at 13 ends it.
std::string Field(const std::string& text, const std::string& key)
{
    size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos)
        at = text.rfind(key + "=", 0) == 0 ? 0 : std::string::npos;
    else
        ++at;
    if (at == std::string::npos)
        return "";
    const size_t start = at + key.size() + 1;
    // On a last line without a newline, find gives npos and the huge length is clamped by substr
    // to the end of the text.
    return text.substr(start, text.find('\n', start) - start);
}

std::vector<uint8_t> ReadNode(OrvelISONodeObject* node)
{
    std::vector<uint8_t> data(node->Size);
    // EXPECT is used because ASSERT needs a function returning void. After a failed read the
    // buffer is still returned, so the caller's comparison runs too.
    EXPECT_EQ(OrvelISONodeFile::ReadData(node, data.data(), 0, static_cast<uint32_t>(data.size())), 0) << node->Name;
    return data;
}

// Adds folders as well as files to the map, with keys such as "/sub/b.bin" when the first prefix
// is empty. The map holds the tree's own pointers and nothing here frees them. The cast to a tree
// node depends on the IsFolder test before it.
void Collect(OrvelISONodeTree* folder, const std::string& prefix, std::map<std::string, OrvelISONodeObject*>& out)
{
    for (OrvelISONodeObject* child : folder->Children) {
        const std::string path = prefix + "/" + child->Name;
        out[path] = child;
        if (child->IsFolder())
            Collect(static_cast<OrvelISONodeTree*>(child), path, out);
    }
}

}  // namespace

TEST(UDFPrimitives, CrcOfKnownTextsAndAnyLength)
{
    const char* text = "123456789";
    // 0x31C3 is the well-known check value of the CRC-16 with polynomial 0x1021 and start value 0;
    // the start value is also why no input gives 0.
    EXPECT_EQ(UDFCrc(reinterpret_cast<const uint8_t*>(text), 9), 0x31C3);
    EXPECT_EQ(UDFCrc(nullptr, 0), 0);
    // Past 2,032 bytes the CRC is still computed (a long sparing table can be
    // checked), and it differs from the placeholder.
    std::vector<uint8_t> bytes(5000, 0x5A);
    EXPECT_NE(UDFCrc(bytes.data(), bytes.size()), 0xFFFF);
    // If bytes after the first 2,032 were ignored, these two results would be equal.
    EXPECT_NE(UDFCrc(bytes.data(), 2033), UDFCrc(bytes.data(), 2032));
}

TEST(UDFPrimitives, TagsAreBuiltAndCheckedInOrder)
{
    OrvelISOControl doc;
    uint8_t fid[40] = {};
    // Bytes 0 to 15 are left for the tag; only the 24 bytes after it are filled and covered by the
    // CRC.
    for (int i = 16; i < 40; ++i)
        fid[i] = static_cast<uint8_t>(i * 7);
    // MakeUDFTag takes the size of the whole descriptor, 40, and stores a CRC length of 40 - 16 =
    // 24. CheckUDFTag instead takes the lowest and highest CRC length it may accept.
    EXPECT_EQ(doc.MakeUDFTag(fid, 1234, kTagFileId, 0, 40), 0);
    EXPECT_EQ(orvel::bytes::Le16(fid + kTagCrcLength), 24);
    EXPECT_EQ(orvel::bytes::Le16(fid + kTagCrc), UDFCrc(fid + 16, 24));
    EXPECT_EQ(orvel::bytes::Le16(fid + kTagVersion), 2);
    EXPECT_EQ(doc.CheckUDFTag(fid, 1234, kTagFileId, 0, 24), 0);

    struct Case {
        const char* what;
        std::function<void(uint8_t*)> damage;
        uint32_t location, low, high;
        uint16_t identifier;
        int result;
        uint32_t kind;
    };
    // The rows fix the order of the checks. Flipping a bit of byte 0 spoils both the identifier
    // and the tag checksum, and the checksum error must win. Byte 30 lies behind the tag, so the
    // checksum still holds and only the CRC fails. In the length row the stored 24 is below the
    // minimum of 30. The last row passes kTagAny so that the identifier cannot fail before the
    // location does.
    const Case cases[] = {
        {"checksum before identifier", [](uint8_t* d) { d[0] ^= 1; }, 1234, 0, 24, kTagFileId, 212, kErrorChecksum},
        {"wrong identifier", nullptr, 1234, 0, 24, kTagFileEntry, 211, kErrorIdentifier},
        {"crc length out of range", nullptr, 1234, 30, 100, kTagFileId, 201, kErrorCrcLength},
        {"crc mismatch", [](uint8_t* d) { d[30] ^= 0xFF; }, 1234, 0, 24, kTagFileId, 212, kErrorCrc},
        {"wrong location", nullptr, 99, 0, 24, kTagAny, 201, kErrorLocation},
    };
    for (const Case& c : cases) {
        uint8_t copy[40];
        std::memcpy(copy, fid, 40);
        // An empty function means the bytes stay intact and the arguments of the check are what is
        // wrong.
        if (c.damage)
            c.damage(copy);
        // Clearing first makes sure the kind read below was recorded by this case and not by the
        // one before.
        doc.ClearUDFTagError();
        EXPECT_EQ(doc.CheckUDFTag(copy, c.location, c.identifier, c.low, c.high), c.result) << c.what;
        EXPECT_EQ(orvel::bytes::Le32(doc.UDFTagError.data()), c.kind) << c.what;
    }
    // Only the first version mismatch of a volume is reported.
    doc.UDFVersionCheck = 1;
    // The tag was built with version 2, so expecting 3 forces the mismatch; the second identical
    // call must then pass.
    doc.UDFDescriptorVersion = 3;
    EXPECT_EQ(doc.CheckUDFTag(fid, 1234, kTagFileId, 0, 24), 201);
    EXPECT_EQ(doc.CheckUDFTag(fid, 1234, kTagFileId, 0, 24), 0);

    // A descriptor longer than 2,032 bytes checks with its real CRC.
    std::vector<uint8_t> table(4096, 0x33);
    doc.MakeUDFTag(table.data(), 7, kTagSparingTable, 0, 4096);
    // The upper limit is exact: 4,096 bytes less the 16-byte tag leave a CRC length of 4,080.
    EXPECT_EQ(doc.CheckUDFTag(table.data(), 7, kTagSparingTable, 0, 4080), 0);
}

TEST(UDFPrimitives, DStringsTimestampsAndEntityIds)
{
    uint8_t field[128];
    // In a 32-byte field the first byte holds the character width and the last the used length.
    // That leaves 30 of the 40 letters, and the length is 31 because it counts the width byte.
    MakeUDFDString(field, std::string(40, 'x').c_str(), 32, 8);
    EXPECT_EQ(field[0], 8);
    EXPECT_EQ(field[31], 31);
    EXPECT_EQ(UDFDStringToAnsi(field, 32), std::string(30, 'x'));
    // An empty text is the empty d-string: every byte zero, in both widths
    // (UBSan also watches that nothing is copied from a null pointer).
    for (int width : {8, 16}) {
        std::memset(field, 0x5A, sizeof field);
        MakeUDFDString(field, "", 32, width);
        EXPECT_EQ(std::count(field, field + 32, 0), 32) << width;
        EXPECT_EQ(UDFDStringToAnsi(field, 32), "");
        // Unlike a d-string, plain d-characters keep their width byte even for an empty text,
        // hence a length of 1.
        EXPECT_EQ(MakeUDFDChars(field, "", 31, width), 1u);
        EXPECT_EQ(field[0], width);
    }
    // The 126 bytes between the first and last byte hold 63 two-byte units; the length is 1 + 126
    // = 127.
    MakeUDFDString(field, std::string(70, 'y').c_str(), 128, 16);
    EXPECT_EQ(field[0], 16);
    EXPECT_EQ(field[127], 127);
    EXPECT_EQ(UDFDStringToAnsi(field, 128), std::string(63, 'y'));
    // A pair of surrogates is never split by the cut: 15 pairs fill 60 bytes,
    // the 16th does not fit into 32 - 2 bytes.
    std::string wide;
    for (int i = 0; i < 16; ++i)
        wide += "\xF0\x9F\x98\x80";
    MakeUDFDString(field, wide.c_str(), 32, 16);
    // The 30 free bytes hold 15 units. Seven pairs take 28 bytes and an eighth would need 32, so
    // the length is 1 + 28 = 29 and two bytes stay unused.
    EXPECT_EQ(field[31], 29);
    EXPECT_EQ(UDFDStringToAnsi(field, 32), wide.substr(0, 7 * 4));
    // A last byte of 0 reads as empty whatever the rest holds.
    std::memset(field, 'A', 32);
    field[31] = 0;
    EXPECT_EQ(UDFDStringToAnsi(field, 32), "");
    // Latin-1 d-characters come back as UTF-8.
    const uint8_t latin[] = {8, 'c', 'a', 'f', 0xE9};
    EXPECT_EQ(UDFDCharsToAnsi(latin, 5), "caf\xC3\xA9");
    EXPECT_EQ(UDFDCharsToAnsi(latin, 0), "");

    uint8_t stamp[12];
    orvel::platform::SystemTime time;
    time.year = 2024;
    time.month = 2;
    time.day = 29;
    time.hour = 23;
    time.minute = 59;
    time.second = 58;
    MakeUDFTimestamp(stamp, time);
    // The year is stored low byte first: 2024 is 0x07E8, giving E8 07 in bytes 2 and 3.
    const uint8_t expected[12] = {0, 0, 0xE8, 0x07, 2, 29, 23, 59, 58, 0, 0, 0};
    EXPECT_EQ(std::memcmp(stamp, expected, 12), 0);

    uint8_t entity[32];
    const uint8_t rev150[] = {0x50, 0x01, 5};
    const uint8_t rev201[] = {0x01, 0x02, 5};
    MakeUDFEntityId(entity, "*UDF Sparing Table", rev150, 3);
    EXPECT_EQ(UDFCheckEntityId(entity, "*UDF Sparing Table"), 0);
    EXPECT_NE(UDFCheckEntityId(entity, "*UDF Virtual Partition"), 0);
    MakeUDFEntityId(entity, "*UDF Sparing Table", rev201, 3);
    // The name matches here, so the refusal comes from the revision alone: 0x0150 was accepted
    // above and 0x0201 is not.
    EXPECT_NE(UDFCheckEntityId(entity, "*UDF Sparing Table"), 0);
}

// Volumes made by mkudffs for each kind of medium open with the label
// udfinfo reports, as far as this reader goes: UDF 2.01 virtual partitions
// use the newer table form and are refused with their own status.
TEST(UDFReader, MkudffsVolumesOpenWithTheirLabel)
{
    orvel::test::TempDir dir;
    struct Case {
        const char* media;
        const char* revision;
        int status;
    };
    const Case cases[] = {{"hd", "0x0150", 0},   {"hd", "0x0201", 0},   {"cdr", "0x0150", 0},
                          {"cdr", "0x0201", kImageUdfNoVirtualPartition}, {"cdrw", "0x0150", 0},
                          {"cdrw", "0x0201", 0}};
    for (const Case& c : cases) {
        const std::string label = std::string("Vol_") + c.media + c.revision;
        const fs::path image = dir / (label + ".img");
        const std::string size = std::string(c.media) == "cdrw" ? "100M" : "3M";  // sparse
        const std::string make = "truncate -s " + size + " " + ShellQuote(image.string()) +
                                 " && mkudffs --blocksize=2048 --media-type=" + c.media + " --udfrev=" + c.revision +
                                 (std::string(c.media) == "cdrw" ? " --sparspace=8192" : "") +
                                 " --label=" + label + " " + ShellQuote(image.string());
        ASSERT_EQ(RunCommand(make).exit_code, 0) << make;
        if (std::string(c.media) == "cdr") {
            // A write-once disc ends where its track ends, just after the
            // allocation table; the image of it ends there too.
            const std::vector<uint8_t> bytes = orvel::test::ReadWholeFile(image);
            size_t end = bytes.size();
            // Whole zero sectors are taken off the end until one holds data. The size test comes
            // first so that the range never starts before the buffer. The 3M image is a multiple
            // of 2,048 bytes, so the cut falls on a sector boundary.
            while (end >= 2048 && std::all_of(bytes.begin() + static_cast<long>(end - 2048),
                                              bytes.begin() + static_cast<long>(end), [](uint8_t b) { return b == 0; }))
                end -= 2048;
            fs::resize_file(image, end);
        }
        const auto info = RunCommand("udfinfo " + ShellQuote(image.string()));
        ASSERT_EQ(info.exit_code, 0);
        OrvelISOControl doc;
        EXPECT_EQ(doc.OpenImage(image.c_str(), false, nullptr, nullptr), c.status) << label;
        if (c.status == 0) {
            EXPECT_EQ(doc.ISO9660Enabled, 0);
            EXPECT_EQ(doc.UDFFound, 1);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(doc.VolumeTexts.data())), label);
            EXPECT_EQ(doc.VolumeLabel, Field(info.output, "label")) << label;
            ASSERT_NE(doc.RootFolder, nullptr);
            EXPECT_EQ(doc.RootFolder->Name, doc.VolumeLabel);
        }
        if (std::string(c.media) == "cdrw") {
            ASSERT_EQ(OpenUDF(doc, image), 0);
            ASSERT_FALSE(doc.UDFPartitions.empty());
            const auto* sparing = doc.UDFPartitions.back().Sparing.get();
            ASSERT_NE(sparing, nullptr) << label;
            // mkudffs writes tables far longer than 2,032 bytes; a 1.50 table
            // is kept (a 2.01 one names a revision this reader does not take).
            EXPECT_GT(sparing->TableSize, 2032u);
            // Both sides are truth values: the 1.50 table must have entries and the 2.01 table
            // must have none. The volume opens with status 0 either way.
            EXPECT_EQ(sparing->MapEntries.empty(), std::string(c.revision) == "0x0201") << label;
        }
        doc.CloseImage();
    }
}

TEST(UDFReader, MkudffsBlockSizeOtherThan2048IsRefused)
{
    orvel::test::TempDir dir;
    const fs::path image = dir / "small.img";
    ASSERT_EQ(RunCommand("truncate -s 2M " + ShellQuote(image.string()) + " && mkudffs --blocksize=512 --label=S " +
                         ShellQuote(image.string()))
                  .exit_code,
              0);
    OrvelISOControl doc;
    const int status = OpenUDF(doc, image);
    EXPECT_NE(status, 0);
    EXPECT_EQ(doc.RootFolder, nullptr);
}

// A genisoimage bridge image: the UDF tree loads, and every file reads back
// equal to its source.
TEST(UDFReader, GenisoimageTreeReadsBackEqualToTheSource)
{
    orvel::test::TempDir dir;
    const fs::path source = dir / "src";
    fs::create_directories(source / "sub" / "deeper");
    fs::create_directories(source / "empty");
    std::map<std::string, std::string> files = {
        {"/a.txt", "hello"},
        {"/sub/b.bin", std::string(5000, 'b')},
        {"/sub/deeper/c with space.dat", std::string(70000, 'c')},
        {"/zero.len", ""},
    };
    std::string big;
    // The term i * 31 repeats every 256 bytes, and i / 4096 shifts it by one in each 4,096-byte
    // stretch. Data taken from another stretch therefore differs at once.
    for (int i = 0; i < 300000; ++i)
        big.push_back(static_cast<char>(i * 31 + i / 4096));
    files["/sub/big.raw"] = big;
    for (const auto& [name, data] : files)
        orvel::test::WriteWholeFile(source.string() + name, data);
    const fs::path image = dir / "bridge.iso";
    const auto made = RunCommand("genisoimage -quiet -udf -J -R -V Bridge_Label -o " + ShellQuote(image.string()) +
                                 " " + ShellQuote(source.string()));
    ASSERT_EQ(made.exit_code, 0) << made.output;

    OrvelISOControl doc;
    // The image also has Rock Ridge names, for which OpenImage would show the ISO 9660 tree, so
    // the UDF loader is called through the helper.
    ASSERT_EQ(OpenUDF(doc, image), 0);
    EXPECT_EQ(doc.VolumeLabel, "Bridge_Label");
    std::map<std::string, OrvelISONodeObject*> nodes;
    Collect(doc.RootFolder, "", nodes);
    for (const auto& [name, data] : files) {
        // The key is checked first because operator[] would insert a null pointer for a missing
        // name.
        ASSERT_TRUE(nodes.count(name)) << name;
        OrvelISONodeObject* node = nodes[name];
        EXPECT_TRUE(node->IsFile());
        EXPECT_EQ(node->Size, data.size()) << name;
        const std::vector<uint8_t> read = ReadNode(node);
        EXPECT_EQ(orvel::test::DescribeDifference(read, std::vector<uint8_t>(data.begin(), data.end())), "") << name;
    }
    ASSERT_TRUE(nodes.count("/empty"));
    EXPECT_TRUE(nodes["/empty"]->IsFolder());
    EXPECT_TRUE(nodes["/sub/deeper"]->IsFolder());
    EXPECT_EQ(nodes["/a.txt"]->GetExtension(), "txt");

    // A range in the middle of the large file.
    std::vector<uint8_t> part(10000);
    // Offset 123,456 is byte 576 of the file's sector 60, and the range ends inside sector 65, so
    // both ends of the read are unaligned.
    ASSERT_EQ(OrvelISONodeFile::ReadData(nodes["/sub/big.raw"], part.data(), 123456, 10000), 0);
    EXPECT_EQ(std::memcmp(part.data(), big.data() + 123456, 10000), 0);

    // The whole tree extracts equal to the source.
    const fs::path out = dir / "out";
    fs::create_directories(out);
    ASSERT_EQ(doc.RootFolder->Extract(out.string(), 1, nullptr, nullptr), 0);
    // A recursive diff also reports missing or extra names, which covers the empty folder that the
    // files map leaves out.
    const auto diff = RunCommand("diff -r " + ShellQuote(source.string()) + " " +
                                 ShellQuote(out.string()));
    EXPECT_EQ(diff.exit_code, 0) << diff.output;
    doc.CloseImage();
}

// Without Rock Ridge the UDF tree of a bridge image is the one shown; with
// it, the ISO 9660 tree.
TEST(UDFReader, BridgeImagesShowTheUDFTreeUnlessRockRidgeIsThere)
{
    orvel::test::TempDir dir;
    const fs::path source = dir / "src";
    fs::create_directories(source / "folder");
    // The spaces and mixed case matter: plain ISO 9660 names cannot carry them, and no Joliet tree
    // is requested, so the name must come from UDF or Rock Ridge.
    orvel::test::WriteWholeFile(source / "folder" / "Mixed Case Name.txt", std::string("udf"));
    for (const bool rockRidge : {false, true}) {
        const fs::path image = dir / (rockRidge ? "rr.iso" : "plain.iso");
        const auto made = RunCommand(std::string("genisoimage -quiet -udf ") + (rockRidge ? "-R " : "") + "-V Vol -o " +
                                     ShellQuote(image.string()) + " " + ShellQuote(source.string()));
        ASSERT_EQ(made.exit_code, 0) << made.output;
        OrvelISOControl doc;
        ASSERT_EQ(doc.OpenImage(image.c_str(), false, nullptr, nullptr), 0);
        EXPECT_EQ(doc.UDFFound, 1);
        EXPECT_EQ(doc.ISO9660Enabled, 1);
        EXPECT_EQ(doc.RockRidgeFound, rockRidge ? 1 : 0);
        std::map<std::string, OrvelISONodeObject*> nodes;
        Collect(doc.RootFolder, "", nodes);
        ASSERT_TRUE(nodes.count("/folder/Mixed Case Name.txt")) << rockRidge;
        OrvelISONodeObject* file = nodes["/folder/Mixed Case Name.txt"];
        // Name and contents are the same in both trees; the UDF entry on the node is what tells
        // which tree was loaded.
        EXPECT_EQ(file->Extras().UDFEntry != nullptr, !rockRidge);
        const std::vector<uint8_t> data = ReadNode(file);
        EXPECT_EQ(std::string(data.begin(), data.end()), "udf");
    }
}
