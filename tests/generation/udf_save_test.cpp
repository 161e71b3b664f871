// Saves with UDF on, to a new file and in place, with and without ISO 9660:
// udfinfo reports what was written, 7-Zip extracts both trees equal to the
// source, and our own reader opens the result again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "generation/file_sink.h"
#include "core/status_codes.h"
#include "imagefiles/byte_fields.h"
#include "imagefiles/orvel_file.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_mem_mgr.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/output_control.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

constexpr uint64_t kBigSize = 1536ull << 20;  // 1.5 GiB of holes

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

std::string Field(const std::string& text, const std::string& key)
{
    const size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos)
        return "";
    const size_t start = at + key.size() + 2;
    return text.substr(start, text.find('\n', start) - start);
}

std::string Udfinfo(const fs::path& image)
{
    const auto result = RunCommand("udfinfo " + Q(image));
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return "\n" + result.output;
}

std::string Bytes(size_t size, unsigned seed)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return data;
}

// The files and folders below root, but for one left out by name.
std::map<std::string, std::vector<uint8_t>> ReadTree(const fs::path& root, const std::string& except = "")
{
    std::map<std::string, std::vector<uint8_t>> tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!except.empty() && entry.path().filename() == except)
            continue;
        if (entry.is_regular_file())
            tree[fs::relative(entry.path(), root).string()] = ReadWholeFile(entry.path());
        else if (entry.is_directory())
            tree[fs::relative(entry.path(), root).string() + "/"] = {};
    }
    return tree;
}

// What 7-Zip extracts of one file system of the image (udf or iso), read
// back as a tree; extra arguments exclude files.
std::map<std::string, std::vector<uint8_t>> Extract(const fs::path& image, const std::string& type,
                                                    const fs::path& out, const std::string& extra = "")
{
    const auto result =
        RunCommand("7zz x -t" + type + " -y -o" + Q(out) + " " + Q(image) + " " + extra + " 2>&1");
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return ReadTree(out);
}

// Every file of the tree below folder, read through our reader.
void ReadNodes(OrvelISONodeObject* node, const std::string& path, std::map<std::string, std::vector<uint8_t>>& out)
{
    if (node->IsFolder()) {
        if (!path.empty())
            out[path + "/"] = {};
        for (OrvelISONodeObject* child : static_cast<OrvelISONodeTree*>(node)->Children)
            ReadNodes(child, path.empty() ? child->Name : path + "/" + child->Name, out);
        return;
    }
    std::vector<uint8_t> data(static_cast<size_t>(node->Size));
    if (!data.empty()) {
        EXPECT_EQ(OrvelISONodeFile::ReadData(node, data.data(), 0, static_cast<uint32_t>(data.size())), 0) << path;
    }
    out[path] = data;
}

std::map<std::string, std::vector<uint8_t>> ReadBack(const fs::path& image, OrvelISOControl& doc)
{
    std::map<std::string, std::vector<uint8_t>> tree;
    EXPECT_EQ(doc.OpenImage(image.c_str(), false, nullptr, nullptr), 0);
    if (doc.RootFolder)
        ReadNodes(doc.RootFolder, "", tree);
    return tree;
}

void AddAll(OrvelISOControl& doc, const fs::path& source)
{
    for (const auto& entry : fs::directory_iterator(source)) {
        OrvelISONodeObject* added = nullptr;
        ASSERT_EQ(doc.RootFolder->AddDiskItem(entry.path().c_str(), &added), 0) << entry.path();
    }
}

// One sector of the image, empty when the image is shorter.
std::vector<uint8_t> SectorAt(const fs::path& image, uint64_t sector)
{
    std::vector<uint8_t> data(2048);
    FILE* file = std::fopen(image.c_str(), "rb");
    const bool read = file && fseeko(file, static_cast<off_t>(sector * 2048), SEEK_SET) == 0 &&
                      std::fread(data.data(), 1, data.size(), file) == data.size();
    if (file)
        std::fclose(file);
    return read ? data : std::vector<uint8_t>{};
}

uint16_t TagAt(const fs::path& image, uint64_t sector)
{
    const std::vector<uint8_t> data = SectorAt(image, sector);
    return data.empty() ? 0 : orvel::bytes::Le16(data.data());
}

std::string IdentifierAt(const fs::path& image, uint64_t sector)
{
    const std::vector<uint8_t> data = SectorAt(image, sector);
    return data.empty() ? "" : std::string(reinterpret_cast<const char*>(data.data() + 1), 5);
}

// A small tree with nested folders, an empty file and, unless the tree goes
// through a Joliet writer that shortens names past 110 characters, a
// 127-character name.
fs::path SmallSource(const fs::path& dir, bool longName = true)
{
    const fs::path source = dir / "src";
    fs::create_directories(source / "docs" / "deep");
    WriteWholeFile(source / "readme.txt", std::string("hello udf\n"));
    WriteWholeFile(source / "docs" / "a.bin", Bytes(70000, 1));
    WriteWholeFile(source / "docs" / "deep" / "b.bin", Bytes(4097, 2));
    if (longName)
        WriteWholeFile(source / "docs" / (std::string(123, 'n') + ".txt"), Bytes(10, 3));
    WriteWholeFile(source / "empty.dat", std::string());
    return source;
}

}  // namespace

// 500 files in 50 folders with ISO 9660, Joliet, Rock Ridge and UDF, a
// 127-character name and a 1.5 GiB file of holes.
TEST(UDFSave, FiveHundredFilesWithISO9660CheckedByUdfinfo7ZipAndOurReader)
{
    TempDir dir;
    const fs::path source = dir / "src";
    for (int f = 0; f < 50; ++f) {
        const fs::path folder = source / ("Folder " + std::to_string(f));
        fs::create_directories(folder);
        for (int i = 0; i < 10; ++i)
            WriteWholeFile(folder / ("file_" + std::to_string(i) + ".dat"), Bytes((f * 10 + i) * 37 % 6000, f + i));
    }
    WriteWholeFile(source / "Folder 3" / (std::string(123, 'n') + ".txt"), std::string("long name"));
    {
        FILE* big = std::fopen((source / "big.bin").c_str(), "wb");
        ASSERT_NE(big, nullptr);
        ASSERT_EQ(ftruncate(fileno(big), static_cast<off_t>(kBigSize)), 0);
        std::fclose(big);
    }

    OrvelISOControl doc;
    ASSERT_EQ(doc.NewImage(), 0);
    AddAll(doc, source);
    doc.VolumeLabel = "Bridge Volume";
    doc.JolietEnabled = 1;
    doc.RockRidgeEnabled = 1;
    doc.UDFEnabled = 1;
    const fs::path image = dir / "bridge.iso";
    ASSERT_EQ(doc.SaveToFile(image.c_str(), nullptr, nullptr), 0);

    // Primary, Joliet, terminator, then the recognition sequence.
    EXPECT_EQ(IdentifierAt(image, 16), "CD001");
    EXPECT_EQ(IdentifierAt(image, 18), "CD001");
    EXPECT_EQ(IdentifierAt(image, 19), "BEA01");
    EXPECT_EQ(IdentifierAt(image, 20), "NSR02");
    EXPECT_EQ(IdentifierAt(image, 21), "TEA01");
    EXPECT_EQ(TagAt(image, 256), 2);
    EXPECT_EQ(TagAt(image, 512), 2);

    const std::string info = Udfinfo(image);
    EXPECT_EQ(Field(info, "label"), "Bridge Volume");
    EXPECT_EQ(Field(info, "udfrev"), "1.50");
    EXPECT_EQ(Field(info, "blocksize"), "2048");
    EXPECT_EQ(Field(info, "numfiles"), "502");
    EXPECT_EQ(Field(info, "numdirs"), "51");

    auto expected = ReadTree(source, "big.bin");
    auto udf = Extract(image, "udf", dir / "udf", "'-x!big.bin'");
    EXPECT_TRUE(udf == expected) << "UDF tree differs";
    const auto listing = RunCommand("7zz l -tudf " + Q(image) + " big.bin");
    EXPECT_NE(listing.output.find(std::to_string(kBigSize)), std::string::npos) << listing.output;
    // The Joliet tree 7-Zip reads shortens the long name to a record's
    // room, 110 units, keeping the extension.
    const std::string longPath = "Folder 3/" + std::string(123, 'n') + ".txt";
    auto iso = Extract(image, "iso", dir / "iso", "'-x!big.bin'");
    EXPECT_EQ(iso.erase("Folder 3/" + std::string(106, 'n') + ".txt"), 1u);
    expected.erase(longPath);
    EXPECT_TRUE(iso == expected) << "ISO 9660 tree differs";

    // Our reader opens it (the Rock Ridge tree) and knows of the UDF volume.
    OrvelISOControl reread;
    ASSERT_EQ(reread.OpenImage(image.c_str(), false, nullptr, nullptr), 0);
    EXPECT_EQ(reread.UDFFound, 1);
    OrvelISONodeObject* big = reread.RootFolder->FindChild("big.bin");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->Size, kBigSize);
}

// UDF alone: the recognition sequence from 16, no ISO 9660 descriptor, and
// the UDF tree read back by our reader and 7-Zip.
TEST(UDFSave, UDFOnlyToANewFile)
{
    TempDir dir;
    const fs::path source = SmallSource(dir.path());
    OrvelISOControl doc;
    ASSERT_EQ(doc.NewImage(), 0);
    AddAll(doc, source);
    doc.VolumeLabel = "Only UDF";
    doc.ISO9660Enabled = 0;
    doc.UDFEnabled = 1;
    const fs::path image = dir / "only.udf";
    ASSERT_EQ(doc.SaveToFile(image.c_str(), nullptr, nullptr), 0);

    EXPECT_EQ(IdentifierAt(image, 16), "BEA01");
    EXPECT_EQ(IdentifierAt(image, 17), "NSR02");
    EXPECT_EQ(IdentifierAt(image, 18), "TEA01");
    const std::string info = Udfinfo(image);
    EXPECT_EQ(Field(info, "label"), "Only UDF");
    EXPECT_EQ(Field(info, "numfiles"), "5");
    EXPECT_EQ(Field(info, "numdirs"), "3");
    // The 300 anchors end the image.
    const uint64_t sectors = fs::file_size(image) / 2048;
    EXPECT_EQ(TagAt(image, sectors - 1), 2);
    EXPECT_EQ(TagAt(image, sectors - 300), 2);

    const auto expected = ReadTree(source);
    EXPECT_TRUE(Extract(image, "udf", dir / "out") == expected);
    OrvelISOControl reread;
    const auto ours = ReadBack(image, reread);
    EXPECT_EQ(reread.ISO9660Enabled, 0);
    EXPECT_EQ(reread.VolumeLabel, "Only UDF");
    EXPECT_TRUE(ours == expected);
}

// Saving in place with UDF on: an image made by genisoimage with UDF (with
// Rock Ridge, so the ISO 9660 tree is loaded; without, so the UDF tree is),
// our own UDF-only image, and an ISO 9660 image that gains UDF.  Every file
// stays and the new one joins, in both trees.
TEST(UDFSave, InPlaceKeepsEveryFile)
{
    struct Case {
        const char* name;
        const char* maker;  // "" for our own UDF-only save
        bool iso9660;
    };
    const Case cases[] = {
        {"bridge with Rock Ridge", "genisoimage -quiet -udf -J -R -V BRIDGE", true},
        {"bridge without Rock Ridge", "genisoimage -quiet -udf -J -V BRIDGE", true},
        {"ISO 9660 gaining UDF", "genisoimage -quiet -J -V BRIDGE", true},
        {"UDF only", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path source = SmallSource(dir.path(), false);
        const fs::path image = dir / "image.iso";
        if (*c.maker) {
            const auto made = RunCommand(std::string(c.maker) + " -o " + Q(image) + " " + Q(source) + " 2>&1");
            ASSERT_EQ(made.exit_code, 0) << made.output;
        } else {
            OrvelISOControl fresh;
            ASSERT_EQ(fresh.NewImage(), 0);
            AddAll(fresh, source);
            fresh.VolumeLabel = "BRIDGE";
            fresh.ISO9660Enabled = 0;
            fresh.UDFEnabled = 1;
            ASSERT_EQ(fresh.SaveToFile(image.c_str(), nullptr, nullptr), 0);
        }

        OrvelISOControl doc;
        ASSERT_EQ(doc.OpenImage(image.c_str(), false, nullptr, nullptr), 0);
        WriteWholeFile(dir / "added.bin", Bytes(50000, 9));
        OrvelISONodeObject* added = nullptr;
        ASSERT_EQ(doc.RootFolder->AddDiskItem((dir / "added.bin").c_str(), &added), 0);
        doc.UDFEnabled = 1;
        doc.SetModified(1);
        ASSERT_EQ(doc.SaveInPlace(nullptr, nullptr), 0);
        doc.CloseImage();

        WriteWholeFile(source / "added.bin", Bytes(50000, 9));
        const auto expected = ReadTree(source);
        const std::string info = Udfinfo(image);
        EXPECT_EQ(Field(info, "label"), "BRIDGE");
        EXPECT_EQ(Field(info, "numfiles"), "5");
        EXPECT_EQ(Field(info, "numdirs"), "3");
        EXPECT_EQ(TagAt(image, 256), 2);
        EXPECT_TRUE(Extract(image, "udf", dir / "udf") == expected);
        if (c.iso9660) {
            const auto iso = Extract(image, "iso", dir / "iso");
            EXPECT_EQ(iso.size(), expected.size());
            EXPECT_EQ(iso.at("added.bin"), expected.at("added.bin"));
        }
        OrvelISOControl reread;
        const auto ours = ReadBack(image, reread);
        EXPECT_EQ(ours.size(), expected.size());
        EXPECT_EQ(ours.count("added.bin"), 1u);
    }
}

// An image that an earlier vrel run gave an HFS volume (counted into the
// volume, so the file grew by it) switches HFS off and gains UDF in one save
// in place: the file is cut to the new volume's end, and UDF readers find
// the anchors at 256 and at the end.  Data of another program behind the
// old end still keeps the file's length and its own bytes.
TEST(UDFSave, InPlaceWithTheHFSVolumeOffEndsWhereTheVolumeEnds)
{
    TempDir dir;
    const fs::path source = SmallSource(dir.path(), false);
    const fs::path image = dir / "image.iso";
    const auto made = RunCommand("genisoimage -quiet -J -R -V BRIDGE -o " + Q(image) + " " + Q(source) + " 2>&1");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    WriteWholeFile(dir / "added.bin", Bytes(50000, 9));
    auto run = orvel::test::RunVrelOnImage(image, "-ah -a added.bin");
    ASSERT_EQ(run.exit_code, 1) << run.output;
    const uint64_t withHFS = fs::file_size(image);
    WriteWholeFile(source / "added.bin", Bytes(50000, 9));
    const auto expected = ReadTree(source);

    const fs::path behind = dir / "behind.iso";
    fs::copy_file(image, behind);
    const std::string foreign = Bytes(64 * 2048, 4);
    {
        std::FILE* file = std::fopen(behind.c_str(), "ab");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(foreign.data(), 1, foreign.size(), file), foreign.size());
        std::fclose(file);
    }
    for (const fs::path& target : {image, behind}) {
        run = orvel::test::RunVrelOnImage(target, "-au -rh");
        ASSERT_EQ(run.exit_code, 1) << run.output;
        ASSERT_NE(run.output.find("ok"), std::string::npos) << run.output;
    }

    const uint64_t length = fs::file_size(image);
    EXPECT_LT(length, withHFS);
    const std::string info = Udfinfo(image);
    EXPECT_EQ(info.find("Anchor Volume Descriptor Pointer not found"), std::string::npos) << info;
    EXPECT_EQ(Field(info, "blocks"), std::to_string(length / 2048)) << info;
    EXPECT_EQ(Field(info, "behindblocks"), "0") << info;
    EXPECT_EQ(TagAt(image, 256), 2);
    EXPECT_EQ(TagAt(image, length / 2048 - 1), 2) << "no anchor in the last sector";
    const std::string iso = RunCommand("isoinfo -d -i " + Q(image)).output;
    EXPECT_NE(iso.find("Volume size is: " + std::to_string(length / 2048) + "\n"), std::string::npos) << iso;
    EXPECT_TRUE(Extract(image, "udf", dir / "udf") == expected);
    EXPECT_TRUE(Extract(image, "iso", dir / "iso") == expected);

    const std::vector<uint8_t> kept = ReadWholeFile(behind);
    ASSERT_EQ(kept.size(), withHFS + foreign.size());
    EXPECT_TRUE(std::string(kept.end() - static_cast<long>(foreign.size()), kept.end()) == foreign)
        << "the data behind the volume changed";
    EXPECT_TRUE(Extract(behind, "udf", dir / "udf2") == expected);
}

// An ISO 9660 image whose file data lie over sector 256 gains UDF in place:
// the data move away, the anchor takes the sector, and both trees still give
// every file back.
TEST(UDFSave, InPlaceMovesDataOffTheAnchorSector)
{
    TempDir dir;
    const fs::path source = dir / "src";
    fs::create_directories(source);
    for (int i = 0; i < 8; ++i)
        WriteWholeFile(source / ("part" + std::to_string(i) + ".bin"), Bytes(100000, i));
    const fs::path image = dir / "image.iso";
    const auto made = RunCommand("genisoimage -quiet -J -V MOVED -o " + Q(image) + " " + Q(source) + " 2>&1");
    ASSERT_EQ(made.exit_code, 0) << made.output;

    OrvelISOControl doc;
    ASSERT_EQ(doc.OpenImage(image.c_str(), false, nullptr, nullptr), 0);
    bool covered = false;
    for (OrvelISONodeObject* child : doc.RootFolder->Children)
        covered |= child->StartSector <= 256 && 256 < child->StartSector + (child->Size + 2047) / 2048;
    ASSERT_TRUE(covered) << "no file lies over sector 256";
    doc.UDFEnabled = 1;
    doc.SetModified(1);
    ASSERT_EQ(doc.SaveInPlace(nullptr, nullptr), 0);
    doc.CloseImage();

    EXPECT_EQ(TagAt(image, 256), 2);
    EXPECT_EQ(TagAt(image, 512), 2);
    const auto expected = ReadTree(source);
    EXPECT_TRUE(Extract(image, "udf", dir / "udf") == expected);
    EXPECT_TRUE(Extract(image, "iso", dir / "iso") == expected);
    EXPECT_EQ(Field(Udfinfo(image), "label"), "MOVED");
}

// The node slot writes the whole tree through an output context, placing
// the file data as the ISO 9660 walk would, and gives back the root's ICB
// and the counters.
TEST(UDFSave, NodeSlotWritesTheTreeThroughTheOutputContext)
{
    TempDir dir;
    const fs::path source = SmallSource(dir.path());
    OrvelISOControl doc;
    ASSERT_EQ(doc.NewImage(), 0);
    AddAll(doc, source);
    OrvelISONodeObject* readme = doc.RootFolder->FindChild("readme.txt");
    ASSERT_NE(readme, nullptr);

    OrvelOuputControl output(&doc, nullptr, nullptr);
    uint8_t icb[16] = {};
    // Without a sink there is nothing to write through.
    EXPECT_EQ(doc.RootFolder->WriteUDFEntries(&output, icb), kImageFailed);

    OrvelISOMemMgr map(&doc, OrvelISOMemMgr::kImageCapacity);
    map.Reset();
    _ISO_MEM_EXTENT* fixed = nullptr;
    ASSERT_EQ(map.ReserveAt(&fixed, 0, 24, false), 0);
    OrvelFile target;
    ASSERT_TRUE(target.Create((dir / "tree.img").c_str()));
    FileImageSink sink(map, &target, &doc);
    output.SectorMap = &map;
    output.Target = &target;
    output.Sink = &sink;
    output.WriteAllData = 1;
    // A file is no root to start the walk from.
    EXPECT_EQ(readme->WriteUDFEntries(&output, icb), kImageFailed);
    ASSERT_EQ(doc.RootFolder->WriteUDFEntries(&output, icb), 0);
    EXPECT_EQ(output.UDFFileCount, 5u);
    EXPECT_EQ(output.UDFDirectoryCount, 3u);
    EXPECT_EQ(output.NextUniqueId, 16u + 8u);
    EXPECT_TRUE(PlacedInRun(readme, &output));
    EXPECT_GE(readme->OutputSector, 24u);
    ASSERT_EQ(target.Close(), 0);
    EXPECT_EQ(orvel::bytes::Le32(icb), 2048u);
    const uint32_t rootEntry = orvel::bytes::Le32(icb + 4) + 16;
    EXPECT_EQ(TagAt(dir / "tree.img", rootEntry), 261);
    const std::vector<uint8_t> data = SectorAt(dir / "tree.img", readme->OutputSector);
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data()), 10), "hello udf\n");
}

// A file whose data are kept inside its UDF file entry (as some writers do
// for small files) has no sectors of its own: a save in place copies the
// data out instead of naming the entry's sector as the data.  The source is
// UDF only and the save turns ISO 9660 on, so the descriptor area from 16
// is taken whole and both trees must give the data back.
TEST(UDFSave, InPlaceCopiesDataKeptInsideTheFileEntry)
{
    TempDir dir;
    const fs::path source = SmallSource(dir.path(), false);
    const std::string inside = "kept inside the entry";
    WriteWholeFile(source / "inline.txt", inside);
    const fs::path image = dir / "image.udf";
    {
        OrvelISOControl fresh;
        ASSERT_EQ(fresh.NewImage(), 0);
        AddAll(fresh, source);
        fresh.VolumeLabel = "INLINE";
        fresh.ISO9660Enabled = 0;
        fresh.UDFEnabled = 1;
        ASSERT_EQ(fresh.SaveToFile(image.c_str(), nullptr, nullptr), 0);
    }
    // Move the file's data into its entry: allocation type 3 and the bytes
    // in place of the descriptors.
    uint32_t entrySector = 0;
    {
        OrvelISOControl doc;
        ASSERT_EQ(doc.OpenImage(image.c_str(), false, nullptr, nullptr), 0);
        OrvelISONodeObject* node = doc.RootFolder->FindChild("inline.txt");
        ASSERT_NE(node, nullptr);
        ASSERT_NE(node->Extras().UDFEntry, nullptr);
        entrySector = node->Extras().UDFEntry->EntryBlock + 16;
        std::vector<uint8_t> entry = SectorAt(image, entrySector);
        ASSERT_EQ(entry.size(), 2048u);
        entry[34] = static_cast<uint8_t>((entry[34] & ~7) | 3);
        orvel::bytes::PutLe32(entry.data() + 172, static_cast<uint32_t>(inside.size()));
        std::fill(entry.begin() + 176, entry.end(), 0);
        std::copy(inside.begin(), inside.end(), entry.begin() + 176);
        doc.MakeUDFTag(entry.data(), entrySector - 16, 261, 0, static_cast<uint32_t>(176 + inside.size()));
        FILE* file = std::fopen(image.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(fseeko(file, static_cast<off_t>(entrySector) * 2048, SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(entry.data(), 1, entry.size(), file), entry.size());
        std::fclose(file);
    }
    ASSERT_TRUE(Extract(image, "udf", dir / "before") == ReadTree(source)) << "7-Zip reads the entry's data";

    OrvelISOControl doc;
    ASSERT_EQ(doc.OpenImage(image.c_str(), false, nullptr, nullptr), 0);
    WriteWholeFile(dir / "added.bin", Bytes(5000, 4));
    OrvelISONodeObject* added = nullptr;
    ASSERT_EQ(doc.RootFolder->AddDiskItem((dir / "added.bin").c_str(), &added), 0);
    doc.ISO9660Enabled = 1;
    doc.JolietEnabled = 1;
    doc.SetModified(1);
    ASSERT_EQ(doc.SaveInPlace(nullptr, nullptr), 0);
    doc.CloseImage();

    WriteWholeFile(source / "added.bin", Bytes(5000, 4));
    const auto expected = ReadTree(source);
    EXPECT_TRUE(Extract(image, "udf", dir / "udf") == expected);
    EXPECT_TRUE(Extract(image, "iso", dir / "iso") == expected);
    EXPECT_EQ(IdentifierAt(image, 16), "CD001");
    EXPECT_EQ(Field(Udfinfo(image), "numfiles"), "6");
}
