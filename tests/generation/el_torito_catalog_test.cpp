#include "generation/el_torito_catalog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imagetree/iso9660_layout.h"

using namespace orvel::iso9660;
using namespace orvel::eltorito;

namespace {

std::vector<uint8_t> Catalog()
{
    std::vector<uint8_t> c(2048, 0);
    MakeBootValidationEntry(c.data());
    MakeBootDefaultEntry(c.data() + 32, 0, 40, 0, 4, 0);
    return c;
}

void PutSectionHeader(std::vector<uint8_t>& c, size_t at, uint8_t kind, uint16_t count)
{
    c[at] = kind;
    c[at + 1] = 0xEF;
    PutLe16(c.data() + at + 2, count);
}

TEST(ElToritoCatalog, ValidationEntrySumsToZero)
{
    std::vector<uint8_t> e(32, 0);
    MakeBootValidationEntry(e.data());
    uint16_t sum = 0;
    for (size_t i = 0; i < 32; i += 2) sum = static_cast<uint16_t>(sum + Le16(e.data() + i));
    EXPECT_EQ(sum, 0);
    EXPECT_EQ(e[30], 0x55);
    EXPECT_EQ(e[31], 0xAA);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(e.data() + 4), 20), "OrvelISO Boot Record");
}

TEST(ElToritoCatalog, BootRecordRoundTripAndCaseInsensitiveCheck)
{
    std::vector<uint8_t> vd(2048);
    MakeBootRecordDescriptor(vd.data(), 33);
    uint32_t sector = 0;
    ASSERT_EQ(ParseBootRecord(vd.data(), sector), 0);
    EXPECT_EQ(sector, 33u);
    std::memcpy(vd.data() + 7, "El Torito Specification", 23);
    EXPECT_EQ(ParseBootRecord(vd.data(), sector), 0);
    std::memcpy(vd.data() + 7, "EL TORITO SPECIFICATIOX", 23);
    EXPECT_EQ(ParseBootRecord(vd.data(), sector), 19);
    std::memset(vd.data(), 'A', vd.size());  // no terminator anywhere
    EXPECT_EQ(ParseBootRecord(vd.data(), sector), 19);
}

TEST(ElToritoCatalog, DefaultEntrySizes)
{
    struct Case {
        uint8_t media;
        uint16_t count;
        uint32_t bytes;
    } cases[] = {{0, 0, 2048}, {0, 4, 2048}, {0, 5, 2560}, {1, 1, 1228800}, {2, 1, 1474560}, {3, 1, 2949120}};
    for (auto& c : cases) {
        auto cat = Catalog();
        MakeBootDefaultEntry(cat.data() + 32, c.media, 40, 0, c.count, 0);
        BootCatalog parsed;
        ASSERT_EQ(ParseBootCatalog(cat.data(), parsed), 0);
        EXPECT_EQ(parsed.defaultEntry.bytes, c.bytes) << int(c.media) << " " << c.count;
        EXPECT_EQ(parsed.defaultEntry.loadSector, 40u);
    }
}

TEST(ElToritoCatalog, DamagedHeaderOrDefaultEntry)
{
    auto cat = Catalog();
    cat[0] = 2;
    BootCatalog parsed;
    EXPECT_EQ(ParseBootCatalog(cat.data(), parsed), 19);
    cat = Catalog();
    cat[32] = 0x44;
    EXPECT_EQ(ParseBootCatalog(cat.data(), parsed), 19);
    cat = Catalog();
    cat[33] = 4;  // hard disk emulation is not read
    EXPECT_EQ(ParseBootCatalog(cat.data(), parsed), 19);
}

TEST(ElToritoCatalog, LoaderLengthRule)
{
    std::vector<uint8_t> first(2048, 0);
    EXPECT_EQ(LoaderImageBytes(first.data(), 2048), 2048u);
    PutLe32(first.data(), eltorito::kLoaderWord);
    PutLe32(first.data() + 16, 5000);
    EXPECT_EQ(LoaderImageBytes(first.data(), 2048), 6144u);
    PutLe32(first.data() + 16, 0xFFFFFFFF);
    EXPECT_EQ(LoaderImageBytes(first.data(), 2048), 2949120u);

    PutLe32(first.data() + 16, 5000);
    EXPECT_FALSE(PatchBootInfoTable(first.data(), 99, 2));
    EXPECT_TRUE(PatchBootInfoTable(first.data(), 99, 3));
    EXPECT_EQ(Le32(first.data() + 12), 99u);
}

TEST(ElToritoCatalog, SectionsWithExtensionsAndAFinalHeader)
{
    auto cat = Catalog();
    // Section 1 (more follow): two entries, the first with two extension
    // entries.  Section 2 (last): one floppy entry.
    PutSectionHeader(cat, 64, 0x90, 2);
    MakeBootDefaultEntry(cat.data() + 96, 0, 50, 0, 8, 0xEF);
    cat[128] = 0x44;
    cat[129] = 0x20;
    cat[160] = 0x44;
    cat[161] = 0x00;
    MakeBootDefaultEntry(cat.data() + 192, 0, 60, 0, 0, 0xEF);
    PutSectionHeader(cat, 224, 0x91, 1);
    MakeBootDefaultEntry(cat.data() + 256, 2, 70, 0, 1, 0);
    BootCatalog parsed;
    ASSERT_EQ(ParseBootCatalog(cat.data(), parsed), 0);
    ASSERT_EQ(parsed.sectionEntries.size(), 3u);
    EXPECT_EQ(parsed.sectionEntries[0].loadSector, 50u);
    EXPECT_EQ(parsed.sectionEntries[0].bytes, 4096u);
    EXPECT_EQ(parsed.sectionEntries[0].fieldOffset, 104u);
    EXPECT_EQ(parsed.sectionEntries[1].loadSector, 60u);
    EXPECT_EQ(parsed.sectionEntries[1].bytes, 2048u);
    EXPECT_EQ(parsed.sectionEntries[2].loadSector, 70u);
    EXPECT_EQ(parsed.sectionEntries[2].bytes, 1474560u);
}

TEST(ElToritoCatalog, DamagedSectionsKeepWhatCameBefore)
{
    struct Case {
        const char* what;
        size_t expected;
        void (*damage)(std::vector<uint8_t>&);
    } cases[] = {
        {"bad boot indicator in the second entry", 1, [](std::vector<uint8_t>& c) { c[128] = 0x12; }},
        {"announced extension missing", 1,
         [](std::vector<uint8_t>& c) {
             c[128] = 0x44;
             c[129] = 0x20;
         }},
        {"count running past the sector", 2,
         [](std::vector<uint8_t>& c) {
             PutLe16(c.data() + 66, 0xFFFF);
             for (size_t at = 160; at + 32 <= 2048; at += 32) MakeBootDefaultEntry(c.data() + at, 0, 1, 0, 1, 0);
         }},
    };
    for (auto& c : cases) {
        auto cat = Catalog();
        PutSectionHeader(cat, 64, 0x91, 2);
        MakeBootDefaultEntry(cat.data() + 96, 0, 50, 0, 4, 0xEF);
        MakeBootDefaultEntry(cat.data() + 128, 0, 60, 0, 4, 0xEF);
        c.damage(cat);
        BootCatalog parsed;
        ASSERT_EQ(ParseBootCatalog(cat.data(), parsed), 0) << c.what;
        EXPECT_GE(parsed.sectionEntries.size(), c.expected) << c.what;
        EXPECT_LE(parsed.sectionEntries.size(), 61u) << c.what;
        EXPECT_EQ(parsed.sectionEntries[0].loadSector, 50u) << c.what;
    }
}

}  // namespace
