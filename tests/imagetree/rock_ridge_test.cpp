/*
 * Checks the Rock Ridge reader on directory records built byte by byte in memory. Small builders
 * make single system use entries, Record joins them behind an identifier, and Image plays the disc
 * by serving continuation sectors through a reader that counts its calls. The tests pass both to
 * the functions that detect the extension, read names and relocation entries, collect continuation
 * sectors and strip names. Entry sizes matter throughout, because the lengths given to Ce must
 * match the bytes placed with Put.
 */
#include "imagetree/rock_ridge.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "imagetree/iso9660_layout.h"

using namespace orvel::iso9660;
using namespace orvel::rockridge;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Entry(const char* sig, Bytes data)
{
    // The length byte counts the 4 header bytes too, so data can be at most 251 bytes before it
    // wraps. The final 1 is the entry version.
    Bytes e = {static_cast<uint8_t>(sig[0]), static_cast<uint8_t>(sig[1]), static_cast<uint8_t>(4 + data.size()), 1};
    e.insert(e.end(), data.begin(), data.end());
    return e;
}
// A check2 other than 0xEF spoils the second check byte, which makes the SP invalid.
Bytes Sp(uint8_t check2 = 0xEF) { return Entry("SP", {0xBE, check2, 0}); }
Bytes Rr(uint8_t flags) { return Entry("RR", {flags}); }
// Flag 1 says the name continues in the next NM, and flag 2 stands for the current directory. The
// entry takes 5 bytes plus the name, so "tail" makes 9.
Bytes Nm(const std::string& name, uint8_t flags = 0)
{
    Bytes d = {flags};
    d.insert(d.end(), name.begin(), name.end());
    return Entry("NM", d);
}
Bytes Ce(uint32_t block, uint32_t offset, uint32_t length)
{
    // Three numbers, each stored in both byte orders and so 8 bytes wide, which makes a whole CE
    // 28 bytes long.
    Bytes d(24);
    PutBoth32(d.data(), block);
    PutBoth32(d.data() + 8, offset);
    PutBoth32(d.data() + 16, length);
    return Entry("CE", d);
}
Bytes Er(const std::string& id)
{
    Bytes d = {static_cast<uint8_t>(id.size()), 0, 0, 1};
    d.insert(d.end(), id.begin(), id.end());
    return Entry("ER", d);
}
Bytes Px() { return Entry("PX", Bytes(32, 0)); }
// A CD-XA entry (no SUSP header): owner, attributes, "XA", file number, zeros.
Bytes Xa() { return {0, 0, 0, 0, 0x0D, 0x55, 'X', 'A', 0, 0, 0, 0, 0, 0}; }

// A directory record with identifier id and the given entries as its
// system use area.
Bytes Record(const std::string& id, std::vector<Bytes> entries)
{
    Bytes r(dirrec::SystemUseOffset(id.size()), 0);
    r[dirrec::kIdLength] = static_cast<uint8_t>(id.size());
    std::copy(id.begin(), id.end(), r.begin() + dirrec::kIdentifier);
    for (auto& e : entries) r.insert(r.end(), e.begin(), e.end());
    // Most functions under test get only a pointer to the record, so this byte is what bounds
    // their walk. The whole record must stay within 255 bytes.
    r[0] = static_cast<uint8_t>(r.size());
    return r;
}

struct Image {
    std::map<uint32_t, Bytes> sectors;
    int reads = 0;
    void Put(uint32_t sector, uint32_t offset, std::vector<Bytes> entries)
    {
        Bytes& s = sectors[sector];
        // Growing fills the sector with zeros, and a second Put into the same sector keeps what is
        // there. Nothing checks that the entries fit behind offset.
        s.resize(2048);
        for (auto& e : entries) {
            std::copy(e.begin(), e.end(), s.begin() + offset);
            offset += static_cast<uint32_t>(e.size());
        }
    }
    SectorReader Reader()
    {
        // The lambda holds a pointer to this Image, so the Image must outlive the reader. A sector
        // that was never put gives status 5, which tests can recognise when it is passed on.
        return [this](uint32_t sector, uint8_t* out) {
            ++reads;
            auto it = sectors.find(sector);
            if (it == sectors.end())
                return 5;
            std::copy(it->second.begin(), it->second.end(), out);
            return 0;
        };
    }
};

// The identifier is one zero byte, the form ISO 9660 gives a directory's own record. It needs the
// counted constructor, as a "\0" literal would make an empty string.
Bytes Dot(std::vector<Bytes> entries) { return Record(std::string(1, '\0'), std::move(entries)); }

TEST(RockRidgeDetect, FormsSeenInImages)
{
    struct Case {
        const char* what;
        Bytes dot;
        bool expected;
    } cases[] = {
        {"SP then RR", Dot({Sp(), Rr(0x81)}), true},
        {"SP with wrong check bytes", Dot({Sp(0xEE), Rr(0x81)}), false},
        {"SP, CE, RR in the record itself", Dot({Sp(), Ce(40, 0, 0), Rr(0x81)}), true},
        {"SP then PX and TF (later form)", Dot({Sp(), Px()}), true},
        {"SP then ER naming IEEE_P1282", Dot({Sp(), Er("IEEE_P1282")}), true},
        {"SP then ER naming something else", Dot({Sp(), Er("SOMETHING_ELSE")}), false},
        {"no SP, PX only", Dot({Px()}), false},
        {"an XA entry, then SP and RR", Dot({Xa(), Sp(), Rr(0x81)}), true},
        {"nothing", Dot({}), false},
    };
    // No sector is put here, so each read would fail with 5. The case with a CE must still be
    // detected from the RR in the record itself.
    Image image;
    for (auto& c : cases) EXPECT_EQ(DetectRockRidge(c.dot.data(), c.dot.size(), image.Reader()), c.expected) << c.what;
}

TEST(RockRidgeDetect, EntryInTheContinuationAreaCounts)
{
    // What xorriso writes: SP, CE, with the ER in the continuation area.
    Image image;
    image.Put(40, 100, {Er("IEEE_P1282")});
    // The area is 30 bytes but the ER fills only 18 (4 + 4 + 10), so 12 zero bytes follow it.
    Bytes dot = Dot({Sp(), Ce(40, 100, 30)});
    EXPECT_TRUE(DetectRockRidge(dot.data(), dot.size(), image.Reader()));
}

TEST(RockRidgeName, ReadingRules)
{
    // RR flags 0x89 and 0x81 differ in bit 0x08, which announces an NM. In the last case the bytes
    // are N, M, 8, 1, 0, ?, X, A, so "XA" sits at offsets 6 and 7 just as in Xa(), and the reader
    // must not skip the NM as a CD-XA entry.
    struct Case {
        const char* what;
        std::vector<Bytes> entries;
        bool found;
        std::string name;
    } cases[] = {
        {"plain NM", {Rr(0x89), Nm("Long name.txt")}, true, "Long name.txt"},
        {"RR without the NM bit keeps the ISO name", {Rr(0x81), Nm("ignored")}, false, ""},
        {"NM without RR (later form)", {Px(), Nm("later form")}, true, "later form"},
        {"two parts with CONTINUE", {Nm("first ", 1), Nm("second")}, true, "first second"},
        {"CURRENT flag is ignored", {Nm("", 2)}, false, ""},
        {"a moved folder's record keeps its name", {Nm("moved"), Entry("RE", {})}, true, "moved"},
        {"SP with bad check bytes", {Sp(0x00), Nm("x")}, false, ""},
        {"after an XA entry", {Xa(), Rr(0x89), Nm("after xa")}, true, "after xa"},
        {"NM holding XA where an XA entry would", {Nm("?XA"), Px()}, true, "?XA"},
    };
    Image image;
    for (auto& c : cases) {
        Bytes r = Record("FILE.TXT;1", c.entries);
        std::string name;
        EXPECT_EQ(ReadRockRidgeName(r.data(), image.Reader(), name), c.found) << c.what;
        EXPECT_EQ(name, c.name) << c.what;
    }
}

Bytes Link(const char* sig, uint32_t sector)
{
    Bytes d(8);
    PutBoth32(d.data(), sector);
    return Entry(sig, d);
}

TEST(RockRidgeRelocation, EntriesOfPlaceholdersAndMovedFolders)
{
    // RR flags 0x99 add bit 0x10, for CL, to 0x89. With 0x89 alone the CL and RE behind it are
    // ignored.
    struct Case {
        const char* what;
        std::vector<Bytes> entries;
        bool hasChildLink;
        uint32_t childSector;
        bool relocated;
    } cases[] = {
        {"placeholder as genisoimage writes it", {Rr(0x99), Nm("d8"), Px(), Link("CL", 30)}, true, 30, false},
        {"moved folder's record", {Px(), Entry("RE", {}), Nm("d8")}, false, 0, true},
        {"CL in the continuation area", {Nm("d8"), Ce(60, 0, 12)}, true, 77, false},
        {"a CL too short to name a sector", {Entry("CL", {1, 2})}, false, 0, false},
        {"RR says neither is there", {Rr(0x89), Link("CL", 30), Entry("RE", {})}, false, 0, false},
        {"the first CL counts", {Link("CL", 5), Link("CL", 6)}, true, 5, false},
        {"a PL is no link to a child", {Link("PL", 30)}, false, 0, false},
    };
    Image image;
    // One CL is 12 bytes (4 + 8), the length the CE case gives. The expected child is 77, the
    // sector the CL names, not 60, where the CL is stored.
    image.Put(60, 0, {Link("CL", 77)});
    for (auto& c : cases) {
        Bytes r = Record("D8", c.entries);
        const RelocationEntries found = ReadRelocationEntries(r.data(), image.Reader());
        EXPECT_EQ(found.hasChildLink, c.hasChildLink) << c.what;
        EXPECT_EQ(found.childSector, c.childSector) << c.what;
        EXPECT_EQ(found.relocated, c.relocated) << c.what;
    }
}

TEST(RockRidgeName, PartsStayBelow254Bytes)
{
    Image image;
    image.Put(90, 0, {Nm(std::string(100, 'b'))});
    // 180 + 100 = 280 bytes would pass the limit, so the second part is dropped whole rather than
    // cut to fit, and the read still succeeds with the first part.
    Bytes r = Record("A", {Nm(std::string(180, 'a'), 1), Ce(90, 0, 105)});
    std::string name;
    ASSERT_TRUE(ReadRockRidgeName(r.data(), image.Reader(), name));
    EXPECT_EQ(name, std::string(180, 'a'));
}

TEST(RockRidgeName, SplitAcrossAContinuationArea)
{
    Image image;
    image.Put(50, 8, {Nm("tail", 0)});
    Bytes r = Record("A", {Nm("head-", 1), Ce(50, 8, 9)});
    std::string name;
    ASSERT_TRUE(ReadRockRidgeName(r.data(), image.Reader(), name));
    EXPECT_EQ(name, "head-tail");

    // An NM in the record and a continuation area without one.
    image.Put(51, 0, {Px()});
    r = Record("A", {Nm("only"), Ce(51, 0, 36)});
    ASSERT_TRUE(ReadRockRidgeName(r.data(), image.Reader(), name));
    // The string still held "head-tail" from the read before, so the reader must replace its
    // content, not append to it.
    EXPECT_EQ(name, "only");
}

TEST(RockRidgeContinuation, LoopsAndLongChainsEnd)
{
    // An area that points at itself, and a two-area cycle.
    Image image;
    image.Put(60, 0, {Nm("x", 1), Ce(60, 0, 33)});
    image.Put(61, 0, {Ce(62, 0, 28)});
    image.Put(62, 0, {Ce(61, 0, 28)});
    for (uint32_t start : {60u, 61u}) {
        image.reads = 0;
        Bytes r = Record("A", {Ce(start, 0, 33)});
        std::vector<uint32_t> sectors;
        EXPECT_EQ(CollectContinuationSectors(r.data(), image.Reader(), sectors), 0);
        // The cycle 61, 62, 61 has two areas, so a third read would mean one was visited again.
        EXPECT_LE(image.reads, 2);
        std::string name;
        ReadRockRidgeName(r.data(), image.Reader(), name);
        // Following the NM more than once would give "xx" or longer.
        EXPECT_LE(name.size(), 1u);
    }
    // A long honest chain ends at the hop limit.
    for (uint32_t s = 100; s < 200; ++s) image.Put(s, 0, {Ce(s + 1, 0, 28)});
    image.reads = 0;
    Bytes r = Record("A", {Ce(100, 0, 28)});
    std::vector<uint32_t> sectors;
    // The chain runs on to sector 200, which is absent and would give 5. Status 0 shows that the
    // hop limit ended the walk first, and without an error.
    EXPECT_EQ(CollectContinuationSectors(r.data(), image.Reader(), sectors), 0);
    EXPECT_EQ(sectors.size(), static_cast<size_t>(kMaxContinuationHops));
    EXPECT_EQ(image.reads, kMaxContinuationHops);
}

TEST(RockRidgeContinuation, AreaIsClampedToItsSector)
{
    Image image;
    image.Put(70, 2040, {Nm("abc")});  // 8 bytes, ends exactly at the sector end
    // Added in 32 bits, 2040 + 0xFFFFFFFF wraps to 2039, so the end has to be clamped without
    // trusting that sum. What remains is 2048 - 2040 = 8 bytes, exactly the NM.
    Bytes r = Record("A", {Ce(70, 2040, 0xFFFFFFFF)});
    std::string name;
    ASSERT_TRUE(ReadRockRidgeName(r.data(), image.Reader(), name));
    EXPECT_EQ(name, "abc");
    // An offset beyond the 2048-byte sector leaves no area at all, so no name is found.
    r = Record("A", {Ce(70, 5000, 10)});
    EXPECT_FALSE(ReadRockRidgeName(r.data(), image.Reader(), name));
}

TEST(RockRidgeContinuation, SectorsInChainOrderAndBadSp)
{
    Image image;
    image.Put(80, 0, {Ce(81, 0, 28)});
    image.Put(81, 0, {Px()});
    Bytes r = Record("A", {Ce(80, 0, 28)});
    std::vector<uint32_t> sectors;
    ASSERT_EQ(CollectContinuationSectors(r.data(), image.Reader(), sectors), 0);
    EXPECT_EQ(sectors, (std::vector<uint32_t>{80, 81}));
    r = Record("A", {Sp(0x00), Ce(80, 0, 28)});
    // A bad SP gives 1, while the missing sector below gives the reader's own 5 unchanged.
    EXPECT_EQ(CollectContinuationSectors(r.data(), image.Reader(), sectors), 1);
    r = Record("A", {Ce(99, 0, 28)});
    EXPECT_EQ(CollectContinuationSectors(r.data(), image.Reader(), sectors), 5);
}

TEST(RockRidgeArea, MalformedEntriesEndTheWalk)
{
    Image image;
    Bytes r = Record("A", {Nm("good")});
    r.push_back('N');
    r.push_back('M');
    r.push_back(200);  // claims more than the record holds
    r.push_back(1);
    // The length byte must take in the four added bytes, or the walk would end before it reached
    // the broken entry.
    r[0] = static_cast<uint8_t>(r.size());
    std::string name;
    ASSERT_TRUE(ReadRockRidgeName(r.data(), image.Reader(), name));
    EXPECT_EQ(name, "good");
    // A length of 0 would never move the walk forward, so it ends there and the valid NM behind it
    // is not reached.
    Bytes zero = Record("A", {Bytes{'N', 'M', 0, 1}, Nm("after")});
    EXPECT_FALSE(ReadRockRidgeName(zero.data(), image.Reader(), name));
}

TEST(RockRidgeStrip, NameEntriesAreCutOut)
{
    Bytes r = Record("A", {Rr(0x89), Nm("one", 1), Px(), Nm("two")});
    uint8_t before = r[0];
    StripNameEntries(r.data());
    // Each NM here is 8 bytes (4 + 1 + 3). Both go, although PX stands between them, and the
    // record's length byte shrinks by 16.
    EXPECT_EQ(r[0], before - 8 - 8);
    Bytes expected = Record("A", {Rr(0x89), Px()});
    // Stripping works in place and the vector keeps its old size, so only the first r[0] bytes are
    // compared. The RR flags stay 0x89 even though no NM is left.
    EXPECT_EQ(Bytes(r.begin(), r.begin() + r[0]), expected);
}

}  // namespace
