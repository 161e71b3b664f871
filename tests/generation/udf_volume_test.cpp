#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "generation/file_sink.h"
#include "core/status_codes.h"
#include "generation/udf_volume.h"
#include "imagefiles/byte_fields.h"
#include "imagefiles/orvel_file.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_mem_mgr.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/udf_node_entries.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;

namespace {

constexpr uint64_t kBigSize = 1536ull << 20;  // 1.5 GiB, all holes

std::string Field(const std::string& text, const std::string& key)
{
    const size_t at = text.find(key + "=");
    if (at == std::string::npos)
        return "";
    const size_t start = at + key.size() + 1;
    return text.substr(start, text.find('\n', start) - start);
}

// Writes the UDF volume of doc's tree alone (no ISO 9660) into path the way
// a save lays it out: sectors 0 to 23 and the anchors at 256 and 512 first.
// File data is placed as the data placement of a save would; a file of holes
// only is placed without being written, so the image keeps its holes.
int WriteUDFOnlyImage(OrvelISOControl& doc, const fs::path& path, const std::string& label, UDFWriteContext& context)
{
    OrvelISOMemMgr map(&doc, 52429500);
    map.Reset();
    _ISO_MEM_EXTENT* extent = nullptr;
    EXPECT_EQ(map.ReserveAt(&extent, 0, 24, false), 0);
    EXPECT_EQ(map.ReserveAt(&extent, 256, 1, true), 0);
    EXPECT_EQ(map.ReserveAt(&extent, 512, 1, true), 0);
    OrvelFile target;
    if (!target.Create(path.c_str()))
        return kImageCannotWrite;
    FileImageSink sink(map, &target, &doc);
    context.Sink = &sink;
    context.Document = &doc;
    context.PlaceData = [&](OrvelISONodeObject* node, uint32_t* first) {
        _ISO_MEM_EXTENT* data = nullptr;
        if (int status = sink.AllocateBytes(node->Size, &data, first))
            return status;
        if (node->Size == kBigSize)
            return 0;
        return sink.PutData(*first, node->Size, [node](uint64_t offset, void* buffer, uint32_t count) {
            return OrvelISONodeFile::ReadData(node, buffer, offset, count);
        }, {});
    };
    UDFVolumeSettings settings;
    settings.HaveSector256 = settings.HaveSector512 = true;
    settings.Label = label;
    settings.TickCount = 0x1A2B;
    settings.Now.year = 2025;
    settings.Now.month = 6;
    settings.Now.day = 7;
    const int status = WriteUDFVolume(context, doc.RootFolder, settings);
    const int closed = target.Close();
    return status ? status : closed;
}

}  // namespace

TEST(UDFNames, CutAt127UnitsOnACharacterBoundaryAndKeptUnique)
{
    std::set<std::vector<uint8_t>> taken;
    const std::string long1 = std::string(150, 'a');
    const auto first = UDFDirectoryName(long1, taken);
    EXPECT_EQ(first.size(), 254u);
    // A second name with the same first 127 characters gets a number.
    const auto second = UDFDirectoryName(long1 + "b", taken);
    EXPECT_EQ(second.size(), 254u);
    EXPECT_NE(first, second);
    EXPECT_EQ(second[252], 0);
    EXPECT_EQ(second[253], '1');
    const auto third = UDFDirectoryName(long1 + "c", taken);
    EXPECT_EQ(third[253], '2');
    // A character outside the basic plane at the cut is left out whole.
    std::set<std::vector<uint8_t>> fresh;
    const std::string wide = std::string(126, 'x') + "\xF0\x9F\x98\x80";
    const auto cut = UDFDirectoryName(wide, fresh);
    EXPECT_EQ(cut.size(), 252u);
    // Names of up to 127 units stay as they are.
    const auto exact = UDFDirectoryName(std::string(127, 'q'), fresh);
    EXPECT_EQ(exact.size(), 254u);
    EXPECT_EQ(exact.back(), 'q');
}

// 500 files in 50 folders, a 127-character name and a 1.5 GiB file of holes:
// udfinfo reports what was written, 7-Zip extracts the tree byte for byte,
// and our own reader finds the large file in several extents.
TEST(UDFVolume, FiveHundredFilesCheckedByUdfinfoAnd7Zip)
{
    orvel::test::TempDir dir;
    const fs::path source = dir / "src";
    fs::create_directories(source);
    for (int f = 0; f < 50; ++f) {
        const fs::path folder = source / ("Folder " + std::to_string(f));
        fs::create_directories(folder);
        for (int i = 0; i < 10; ++i) {
            std::string data;
            for (int k = 0; k < (f * 10 + i) * 37 % 6000; ++k)
                data.push_back(static_cast<char>('a' + (k * 7 + f + i) % 26));
            orvel::test::WriteWholeFile(folder / ("file_" + std::to_string(i) + ".dat"), data);
        }
    }
    const std::string longName = std::string(123, 'n') + ".txt";
    orvel::test::WriteWholeFile(source / "Folder 3" / longName, std::string("long name"));
    {
        FILE* big = std::fopen((source / "big.bin").c_str(), "wb");
        ASSERT_NE(big, nullptr);
        ASSERT_EQ(ftruncate(fileno(big), static_cast<off_t>(kBigSize)), 0);
        std::fclose(big);
    }

    OrvelISOControl doc;
    ASSERT_EQ(doc.NewImage(), 0);
    for (const auto& entry : fs::directory_iterator(source)) {
        OrvelISONodeObject* added = nullptr;
        ASSERT_EQ(doc.RootFolder->AddDiskItem(entry.path().c_str(), &added), 0) << entry.path();
    }
    const fs::path image = dir / "udf.img";
    UDFWriteContext context;
    ASSERT_EQ(WriteUDFOnlyImage(doc, image, "UDF Test Volume", context), 0);
    EXPECT_EQ(context.FileCount, 502u);
    EXPECT_EQ(context.DirectoryCount, 51u);

    // The holes stay holes.
    struct stat info {};
    ASSERT_EQ(stat(image.c_str(), &info), 0);
    EXPECT_GT(static_cast<uint64_t>(info.st_size), kBigSize);
    EXPECT_LT(static_cast<uint64_t>(info.st_blocks) * 512, 64ull << 20);

    const auto udfinfo = RunCommand("udfinfo " + ShellQuote(image.string()));
    ASSERT_EQ(udfinfo.exit_code, 0) << udfinfo.output;
    EXPECT_EQ(Field(udfinfo.output, "label"), "UDF Test Volume");
    EXPECT_EQ(Field(udfinfo.output, "udfrev"), "1.50");
    EXPECT_EQ(Field(udfinfo.output, "blocksize"), "2048");
    EXPECT_EQ(Field(udfinfo.output, "numfiles"), "502");
    EXPECT_EQ(Field(udfinfo.output, "numdirs"), "51");

    const fs::path out = dir / "out";
    const auto extracted = RunCommand("7zz x -tudf -y -o" + ShellQuote(out.string()) + " " +
                                      ShellQuote(image.string()) + " '-x!big.bin'");
    ASSERT_EQ(extracted.exit_code, 0) << extracted.output;
    const auto diff = RunCommand("diff -r --exclude=big.bin " + ShellQuote(source.string()) + " " +
                                 ShellQuote(out.string()));
    EXPECT_EQ(diff.exit_code, 0) << diff.output;
    const auto listing = RunCommand("7zz l -tudf " + ShellQuote(image.string()) + " big.bin");
    EXPECT_NE(listing.output.find(std::to_string(kBigSize)), std::string::npos) << listing.output;

    // Our reader: the large file's entry carries two descriptors.
    OrvelISOControl reread;
    ASSERT_EQ(reread.OpenImage(image.c_str(), false, nullptr, nullptr), 0);
    EXPECT_EQ(reread.VolumeLabel, "UDF Test Volume");
    OrvelISONodeObject* big = reread.RootFolder->FindChild("big.bin");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->Size, kBigSize);
    std::vector<uint8_t> entry;
    ASSERT_EQ(big->ReadUDFFileEntry(entry), 0);
    EXPECT_EQ(orvel::bytes::Le32(entry.data() + 172), 32u);
    std::vector<uint8_t> tail(4096, 0xEE);
    ASSERT_EQ(OrvelISONodeFile::ReadData(big, tail.data(), kBigSize - tail.size(), 4096), 0);
    EXPECT_EQ(std::count(tail.begin(), tail.end(), 0), 4096);
}
