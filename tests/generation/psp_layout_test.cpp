// PSP disc images: the identifiers and application-use bytes of the primary
// descriptor, no Joliet, spaces in sectors 14-15; checked by isoinfo and
// reopened by our reader.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/status_codes.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

constexpr size_t kSector = 2048;

// Copies count bytes starting at byte from; the range must lie inside the image, as it is not
// checked here.
std::vector<uint8_t> Bytes(const std::vector<uint8_t>& image, size_t from, size_t count)
{
    return std::vector<uint8_t>(image.begin() + static_cast<long>(from), image.begin() + static_cast<long>(from + count));
}

}  // namespace

TEST(PspImage, PrimaryDescriptorCarriesPspIdentifiersAndNoJolietIsWritten)
{
    TempDir dir;
    fs::create_directories(dir / "src" / "PSP_GAME" / "SYSDIR");
    WriteWholeFile(dir / "src" / "PSP_GAME" / "SYSDIR" / "EBOOT.BIN", std::string(5000, 'e'));
    WriteWholeFile(dir / "src" / "UMD_DATA.BIN", "ULES-00000|0000000000000001|0001|G");
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.NewImage());
    // The two items are added one by one so that they land in the root, without the src folder
    // above them; the path looked up in the listing depends on it.
    for (const char* name : {"PSP_GAME", "UMD_DATA.BIN"})
        ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "src" / name).c_str(), nullptr));
    doc.PspEnabled = 1;
    // Joliet and UDF are switched on to show that PSP overrides them: the save leaves
    // JolietEnabled at 1 but writes no Joliet, and sets UDFEnabled back to 0.
    doc.JolietEnabled = 1;
    doc.UDFEnabled = 1;
    const fs::path image = dir / "psp.iso";
    ASSERT_EQ(0, doc.SaveToFile(image.c_str(), nullptr, nullptr));
    EXPECT_EQ(1, doc.JolietEnabled) << "the setting itself is kept";
    EXPECT_EQ(0, doc.UDFEnabled);

    const auto info = RunCommand("isoinfo -d -i " + ShellQuote(image.string()));
    ASSERT_EQ(0, info.exit_code) << info.output;
    EXPECT_NE(std::string::npos, info.output.find("System id: PSP GAME")) << info.output;
    EXPECT_NE(std::string::npos, info.output.find("Application id: PSP GAME")) << info.output;
    EXPECT_NE(std::string::npos, info.output.find("NO Joliet present")) << info.output;
    const auto listing = RunCommand("isoinfo -f -i " + ShellQuote(image.string()));
    EXPECT_NE(std::string::npos, listing.output.find("/PSP_GAME/SYSDIR/EBOOT.BIN")) << listing.output;

    const std::vector<uint8_t> bytes = ReadWholeFile(image);
    // Bytes 28672 to 32767 are spaces, and the 14 sectors before them stay zero.
    EXPECT_EQ(std::vector<uint8_t>(2 * kSector, ' '), Bytes(bytes, 14 * kSector, 2 * kSector));
    EXPECT_EQ(std::vector<uint8_t>(14 * kSector, 0), Bytes(bytes, 0, 14 * kSector));
    const size_t pvd = 16 * kSector;
    EXPECT_EQ(0, std::memcmp(bytes.data() + pvd + 1024, "CD-XA001", 8));
    // A Joliet descriptor would push the terminator, type 255, further back.
    EXPECT_EQ(255, bytes[17 * kSector]) << "the terminator follows the primary descriptor";
    // Application-use bytes: the set bytes, and the runs around them.
    struct Byte {
        // Counted from the start of the primary descriptor, so 883 is image byte 32768 + 883 =
        // 33651.
        size_t at;
        uint8_t value;
    };
    // The application-use field runs from 883 to 1394. Pairs such as 914 and 915 pin the edge
    // between a run of zeros and a run of spaces, 1023 and 1032 enclose the eight bytes of
    // CD-XA001, and 1395 is the first byte after the field.
    for (const Byte& b : {Byte{883, 0}, Byte{914, 0}, Byte{915, ' '}, Byte{1023, ' '}, Byte{1032, ' '},
                          Byte{1139, 0}, Byte{1147, 0x08}, Byte{1149, 0x24}, Byte{1153, 0x0A}, Byte{1163, 0x25},
                          Byte{1171, ' '}, Byte{1211, 0x08}, Byte{1219, 0x70}, Byte{1220, 0xE4}, Byte{1221, 0x47},
                          Byte{1231, 0x01}, Byte{1234, 0}, Byte{1235, ' '}, Byte{1275, 0x14}, Byte{1291, 0x80},
                          Byte{1298, 0}, Byte{1299, ' '}, Byte{1394, ' '}, Byte{1395, 0}})
        EXPECT_EQ(b.value, bytes[pvd + b.at]) << "byte " << b.at;

    // A fresh document gets no settings from this test, so the PSP flags below must come from
    // opening the image.
    OrvelISOControl reopened;
    ASSERT_EQ(0, reopened.OpenImage(image.c_str(), false, nullptr, nullptr));
    EXPECT_EQ(1, reopened.PspFound);
    EXPECT_EQ(1, reopened.PspEnabled);
    EXPECT_EQ(0, reopened.JolietInUse);
}
