/*
 * Checks how El Torito boot catalogs are written and parsed, and how the loader images they point
 * to are measured and moved. Catalog builds one sound sector that the tests damage or extend;
 * TableLoader builds a three-sector loader whose boot info table holds, and ReaderOf serves such
 * an image in place of a disc. The loader tests build on one another: first whether a table holds,
 * then how long it makes the image, then what is rewritten when the image moves. A rejected
 * catalog or boot record gives 19, while 5 is ReaderOf's own failure.
 */
#include "generation/el_torito_catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "imagetree/iso9660_layout.h"

using namespace orvel::iso9660;
using namespace orvel::eltorito;

namespace {

// A catalog is one 2048-byte sector of 32-byte slots: the validation entry at 0, the default entry
// at 32 (no emulation, sector 40, four 512-byte units). The zeros from 64 on mean no sections, so
// tests can write headers there.
std::vector<uint8_t> Catalog()
{
    std::vector<uint8_t> c(2048, 0);
    MakeBootValidationEntry(c.data());
    MakeBootDefaultEntry(c.data() + 32, 0, 40, 0, 4, 0);
    return c;
}

// Kind 0x90 says more section headers follow and 0x91 marks the last one. The count at byte 2
// covers section entries only, not their extension entries.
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
    // The sixteen little-endian words must add up to 0 modulo 65536, so the sum is cut back to 16
    // bits at each step.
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
    // Only the last letter differs, so a comparison that stops short of all 23 characters would
    // wrongly accept it.
    std::memcpy(vd.data() + 7, "EL TORITO SPECIFICATIOX", 23);
    EXPECT_EQ(ParseBootRecord(vd.data(), sector), 19);
    std::memset(vd.data(), 'A', vd.size());  // no terminator anywhere
    EXPECT_EQ(ParseBootRecord(vd.data(), sector), 19);
}

TEST(ElToritoCatalog, DefaultEntrySizes)
{
    // Without emulation the count is in 512-byte units: 5 gives 2560, and 0 is taken as one whole
    // 2048-byte sector. For floppy media 1 to 3 the size comes from the disk format and the count
    // of 1 has no say.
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
    // The header ID has to be 1. The checksum is not redone here, so the entry is wrong on that
    // account as well.
    cat[0] = 2;
    BootCatalog parsed;
    EXPECT_EQ(ParseBootCatalog(cat.data(), parsed), 19);
    cat = Catalog();
    // 0x44 marks an extension entry; a default entry starts with 0x88 or 0x00.
    cat[32] = 0x44;
    EXPECT_EQ(ParseBootCatalog(cat.data(), parsed), 19);
    cat = Catalog();
    cat[33] = 4;  // hard disk emulation is not read
    EXPECT_EQ(ParseBootCatalog(cat.data(), parsed), 19);
}

TEST(ElToritoCatalog, LoaderLengthRule)
{
    // With a zero first word the length at 16 is not consulted and the given 2048 comes back. Once
    // kLoaderWord is there, 5000 bytes round up to three sectors, 6144.
    std::vector<uint8_t> first(2048, 0);
    EXPECT_EQ(LoaderImageBytes(first.data(), 2048), 2048u);
    PutLe32(first.data(), eltorito::kLoaderWord);
    PutLe32(first.data() + 16, 5000);
    EXPECT_EQ(LoaderImageBytes(first.data(), 2048), 6144u);
    // An absurd length is held to 2949120 bytes, the size of a 2.88 MB floppy. Rounding 0xFFFFFFFF
    // up in 32 bits would wrap to 0 instead.
    PutLe32(first.data() + 16, 0xFFFFFFFF);
    EXPECT_EQ(LoaderImageBytes(first.data(), 2048), 2949120u);

    PutLe32(first.data() + 16, 5000);
    // The table is patched only if the image's sectors match the stated length: 5000 bytes need
    // three sectors, so two are refused and nothing is promised about byte 12.
    EXPECT_FALSE(PatchBootInfoTable(first.data(), 99, 2));
    EXPECT_TRUE(PatchBootInfoTable(first.data(), 99, 3));
    EXPECT_EQ(Le32(first.data() + 12), 99u);
}

// A loader of 5,001 bytes at sector 40 whose table a mastering tool filled
// in: every byte from 64 on is 1, so the checksum is 1,234 words of
// 0x01010101 and a last word of one byte.
std::vector<uint8_t> TableLoader(uint32_t sector = 40)
{
    std::vector<uint8_t> loader(3 * 2048, 0);
    // Bytes 64 to 5000 are 4937 in number, which is 1234 * 4 + 1. The rest of the third sector
    // stays zero and lies outside the checksum.
    std::fill(loader.begin() + 64, loader.begin() + 5001, 1);
    loader[0] = 0xFA;  // not the own loader's first word
    loader[1] = 0xEB;
    // The table's four fields: the volume descriptor's sector at 8, the loader's own sector at 12,
    // its length in bytes at 16 and the checksum at 20.
    PutLe32(loader.data() + 8, 16);
    PutLe32(loader.data() + 12, sector);
    PutLe32(loader.data() + 16, 5001);
    // The product exceeds 32 bits and wraps, just as the 32-bit checksum does. The trailing 1 is
    // the single last byte, padded with zeros to a word.
    PutLe32(loader.data() + 20, 1234u * 0x01010101u + 1u);
    return loader;
}

// The reader keeps a reference, so the vector must outlive it. Offsets count sectors from the
// start of the image, not of the disc: an image said to lie at sector 40 is still read from 0.
BootImageReader ReaderOf(const std::vector<uint8_t>& image)
{
    return [&image](uint32_t offset, uint32_t count, std::vector<uint8_t>& buffer) {
        // Widening to size_t before adding keeps a large offset from wrapping and passing the
        // bounds check.
        if ((size_t{offset} + count) * 2048 > image.size())
            return 5;
        buffer.assign(image.begin() + offset * 2048, image.begin() + (offset + count) * 2048);
        return 0;
    };
}

TEST(ElToritoCatalog, BootInfoTableIsToldByWhatItHolds)
{
    // Each change is made to a fresh loader that holds for sector 40. The checksum starts at byte
    // 64, so the first word is free to differ, and it ends with the length, so byte 5001 is free
    // too while 5000 is not.
    struct Case {
        const char* what;
        bool holds;
        void (*change)(std::vector<uint8_t>&);
    } cases[] = {
        {"as filled in", true, [](std::vector<uint8_t>&) {}},
        {"the own loader's first word makes no difference", true,
         [](std::vector<uint8_t>& l) { PutLe32(l.data(), eltorito::kLoaderWord); }},
        {"a byte of the loader changed", false, [](std::vector<uint8_t>& l) { l[3000] = 2; }},
        {"the last byte changed", false, [](std::vector<uint8_t>& l) { l[5000] = 2; }},
        {"a byte past the length changed", true, [](std::vector<uint8_t>& l) { l[5001] = 9; }},
        {"another sector", false, [](std::vector<uint8_t>& l) { PutLe32(l.data() + 12, 41); }},
        {"another descriptor sector", false, [](std::vector<uint8_t>& l) { PutLe32(l.data() + 8, 17); }},
        {"no length", false, [](std::vector<uint8_t>& l) { PutLe32(l.data() + 16, 0); }},
        {"a length no loader has", false, [](std::vector<uint8_t>& l) { PutLe32(l.data() + 16, 0x7FFFFFFF); }},
        {"a table of zeros", false, [](std::vector<uint8_t>& l) { std::fill(l.begin() + 8, l.begin() + 64, 0); }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> loader = TableLoader();
        c.change(loader);
        EXPECT_EQ(HoldsBootInfoTable(loader.data(), loader.size(), 40), c.holds) << c.what;
    }
    const std::vector<uint8_t> loader = TableLoader();
    // All 5001 bytes must be at hand to check the sum; the last, incomplete word needs no padding
    // bytes from the caller.
    EXPECT_FALSE(HoldsBootInfoTable(loader.data(), 5000, 40)) << "fewer bytes than the length";
    EXPECT_TRUE(HoldsBootInfoTable(loader.data(), 5001, 40));
}

TEST(ElToritoCatalog, ALoaderWithATableIsTakenWhole)
{
    struct Case {
        const char* what;
        // True lets the first word alone vouch for the length at 16. The two failing tables are
        // run with it set to show that it does nothing without kLoaderWord.
        bool ownLoader;
        uint32_t entryBytes;
        // The larger of the entry's size and the table's length in whole sectors: 5001 bytes give
        // 6144, which beats 2048 but not 8192.
        uint32_t expected;
        void (*change)(std::vector<uint8_t>&);
    } cases[] = {
        {"a table that holds", false, 2048, 6144, [](std::vector<uint8_t>&) {}},
        {"a table that holds, the entry loading more", false, 8192, 8192, [](std::vector<uint8_t>&) {}},
        {"a checksum that does not match", true, 2048, 2048, [](std::vector<uint8_t>& l) { l[100] = 0; }},
        {"a table naming another sector", true, 2048, 2048,
         [](std::vector<uint8_t>& l) { PutLe32(l.data() + 12, 7); }},
        // The own loader: the length at 16 is taken on its first word
        // alone, for the default entry only.
        {"the own loader", true, 2048, 4096,
         [](std::vector<uint8_t>& l) {
             PutLe32(l.data(), eltorito::kLoaderWord);
             // Sector 0 stops the table from holding for 40, so only the first-word rule can
             // lengthen the image: 3000 bytes become two sectors, 4096.
             PutLe32(l.data() + 12, 0);
             PutLe32(l.data() + 16, 3000);
         }},
        {"the own loader's word in a section entry", false, 2048, 2048,
         [](std::vector<uint8_t>& l) {
             PutLe32(l.data(), eltorito::kLoaderWord);
             PutLe32(l.data() + 12, 0);
             PutLe32(l.data() + 16, 3000);
         }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image = TableLoader();
        c.change(image);
        EXPECT_EQ(NoEmulationImageBytes(image.data(), 40, c.entryBytes, c.ownLoader, ReaderOf(image)), c.expected)
            << c.what;
    }
    // A loader whose stated length runs past what can be read stays as
    // the entry gives it.
    std::vector<uint8_t> cut = TableLoader();
    // One sector is left while the table states 5001 bytes, so ReaderOf refuses the read needed to
    // check it.
    cut.resize(2048);
    EXPECT_EQ(NoEmulationImageBytes(cut.data(), 40, 2048, false, ReaderOf(cut)), 2048u);
}

TEST(ElToritoCatalog, AMovedLoadersTableNamesTheNewPlaceOnly)
{
    const std::vector<uint8_t> image = TableLoader();
    std::vector<uint8_t> head;
    bool patched = false;
    // The image moves from sector 40 to 90 and is three sectors long. The first word is not
    // kLoaderWord, so it is the table that earns the patch, although the own-loader flag is set.
    ASSERT_EQ(MovedBootImageHead(ReaderOf(image), 40, 90, 3, true, head, patched), 0);
    EXPECT_TRUE(patched);
    ASSERT_EQ(head.size(), 3u * 2048);
    EXPECT_EQ(Le32(head.data() + 12), 90u);
    std::vector<uint8_t> expected = image;
    PutLe32(expected.data() + 12, 90);
    EXPECT_TRUE(head == expected) << "only the sector field changes";
    // The sector field at 12 lies before byte 64, where the checksum begins, so changing it leaves
    // the sum valid.
    EXPECT_TRUE(HoldsBootInfoTable(head.data(), head.size(), 90)) << "length and checksum still hold";

    // Left alone: a table that does not hold, and one that covers more
    // than the image carried.
    std::vector<uint8_t> damaged = TableLoader();
    damaged[4000] = 0;
    ASSERT_EQ(MovedBootImageHead(ReaderOf(damaged), 40, 90, 3, true, head, patched), 0);
    EXPECT_FALSE(patched);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), damaged.begin()));
    EXPECT_EQ(Le32(head.data() + 12), 40u);
    // Two sectors carry 4096 bytes, fewer than the 5001 the table covers, so its checksum cannot
    // be confirmed.
    ASSERT_EQ(MovedBootImageHead(ReaderOf(image), 40, 90, 2, true, head, patched), 0);
    EXPECT_FALSE(patched);

    // The own loader keeps its rule: its sector is written when the
    // length fills the image's sectors.
    std::vector<uint8_t> own(3 * 2048, 0);
    PutLe32(own.data(), eltorito::kLoaderWord);
    // 5000 bytes fill exactly three sectors, the count passed below. The other table fields stay
    // zero, so no table holds and only the own-loader rule can patch.
    PutLe32(own.data() + 16, 5000);
    ASSERT_EQ(MovedBootImageHead(ReaderOf(own), 40, 90, 3, true, head, patched), 0);
    EXPECT_TRUE(patched);
    EXPECT_EQ(Le32(head.data() + 12), 90u);
    ASSERT_EQ(MovedBootImageHead(ReaderOf(own), 40, 90, 3, false, head, patched), 0);
    EXPECT_FALSE(patched) << "the own loader's rule is the default entry's";

    // A read that fails is the failure.
    const std::vector<uint8_t> none;
    EXPECT_EQ(MovedBootImageHead(ReaderOf(none), 40, 90, 3, true, head, patched), 5);
}

// grub's El Torito image names its core's second 512-byte block at byte
// 2548: it follows the image, and the table's checksum, which covers it,
// still holds.  Without a table that holds the pointer moves all the same.
TEST(ElToritoCatalog, GrubsCorePointerFollowsTheImage)
{
    // The pointer is a 64-bit little-endian number of a 512-byte block, written here as two 32-bit
    // halves.
    auto put64 = [](std::vector<uint8_t>& bytes, uint64_t value) {
        PutLe32(bytes.data() + 2548, static_cast<uint32_t>(value));
        PutLe32(bytes.data() + 2552, static_cast<uint32_t>(value >> 32));
    };
    auto get64 = [](const std::vector<uint8_t>& bytes) {
        return uint64_t{Le32(bytes.data() + 2548)} | uint64_t{Le32(bytes.data() + 2552)} << 32;
    };
    std::vector<uint8_t> image = TableLoader();
    // A sector is four such blocks, so 40 * 4 + 5 = 165 is block 5 of the image. After the move to
    // sector 90 it must read 365.
    put64(image, 40 * 4 + 5);
    // Byte 2548 lies within the summed range 64 to 5000, so the table holds only after the sum is
    // redone.
    PutLe32(image.data() + 20, BootInfoChecksum(image.data(), 5001));
    ASSERT_TRUE(HoldsBootInfoTable(image.data(), image.size(), 40));
    std::vector<uint8_t> head;
    bool patched = false;
    ASSERT_EQ(MovedBootImageHead(ReaderOf(image), 40, 90, 3, false, head, patched), 0);
    EXPECT_TRUE(patched);
    ASSERT_GE(head.size(), 2u * 2048);
    EXPECT_EQ(get64(head), 90u * 4 + 5);
    EXPECT_EQ(Le32(head.data() + 12), 90u);
    EXPECT_TRUE(HoldsBootInfoTable(head.data(), head.size(), 90)) << "the checksum follows the pointer";

    std::vector<uint8_t> noTable = image;
    // A wrong descriptor sector is enough to make the table not hold, while the pointer stays
    // sound.
    PutLe32(noTable.data() + 8, 0);
    ASSERT_EQ(MovedBootImageHead(ReaderOf(noTable), 40, 90, 3, false, head, patched), 0);
    EXPECT_TRUE(patched);
    EXPECT_EQ(get64(head), 90u * 4 + 5);
    EXPECT_EQ(Le32(head.data() + 20), Le32(noTable.data() + 20)) << "no table, no checksum to keep";

    // A value that names another place is not grub's pointer.
    std::vector<uint8_t> other = image;
    // 41 * 4 + 5 = 169 is not the 165 expected of an image at sector 40, so it must survive the
    // move as it is.
    put64(other, 41 * 4 + 5);
    ASSERT_EQ(MovedBootImageHead(ReaderOf(other), 40, 90, 3, false, head, patched), 0);
    EXPECT_EQ(get64(head), 41u * 4 + 5);
}

TEST(ElToritoCatalog, SectionsWithExtensionsAndAFinalHeader)
{
    auto cat = Catalog();
    // Section 1 (more follow): two entries, the first with two extension
    // entries.  Section 2 (last): one floppy entry.
    PutSectionHeader(cat, 64, 0x90, 2);
    MakeBootDefaultEntry(cat.data() + 96, 0, 50, 0, 8, 0xEF);
    cat[128] = 0x44;
    // Bit 0x20 announces another extension entry; the zero at 161 ends the chain, so the next
    // entry is read at 192.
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
    // The load sector sits 8 bytes into its entry, so the entry at 96 gives 104.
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
             // Byte 66 is the count of the header at 64. Slots from 160 on are filled so that only
             // the sector's end can stop the parser.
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
        // Damage in a section is not an error, unlike damage in the validation or default entry:
        // parsing stops and the entries read so far stay.
        ASSERT_EQ(ParseBootCatalog(cat.data(), parsed), 0) << c.what;
        EXPECT_GE(parsed.sectionEntries.size(), c.expected) << c.what;
        // Slots 96 to 2016 number (2048 - 96) / 32 = 61, the most a single sector can hold here.
        EXPECT_LE(parsed.sectionEntries.size(), 61u) << c.what;
        EXPECT_EQ(parsed.sectionEntries[0].loadSector, 50u) << c.what;
    }
}

}  // namespace
