// Opening damaged and hostile images, each built here sector by sector:
// the open gives a clear status or skips the damaged part, never hangs,
// never allocates by a size it read, and a failed open leaves nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "generation/el_torito_catalog.h"
#include "imagefiles/orvel_file.h"
#include "imagetree/iso9660_associated_records.h"
#include "imagetree/iso9660_layout.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/ucs2_text.h"
#include "imagetree/volume_descriptor.h"
#include "tests/imagetree/iso_test_images.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace orvel::test;
using namespace orvel::iso9660;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Entry(const char* sig, Bytes data)
{
    Bytes e = {static_cast<uint8_t>(sig[0]), static_cast<uint8_t>(sig[1]), static_cast<uint8_t>(4 + data.size()), 1};
    e.insert(e.end(), data.begin(), data.end());
    return e;
}

Bytes Rec(const std::string& id, uint32_t extent, uint32_t size, uint8_t flags = 0, Bytes systemUse = {})
{
    Bytes r(dirrec::SystemUseOffset(id.size()), 0);
    PutBoth32(r.data() + dirrec::kExtent, extent);
    PutBoth32(r.data() + dirrec::kDataLength, size);
    r[dirrec::kDate] = 111;
    r[dirrec::kDate + 1] = 7;
    r[dirrec::kDate + 2] = 8;
    r[dirrec::kFlags] = flags;
    r[dirrec::kIdLength] = static_cast<uint8_t>(id.size());
    std::copy(id.begin(), id.end(), r.begin() + dirrec::kIdentifier);
    r.insert(r.end(), systemUse.begin(), systemUse.end());
    r[0] = static_cast<uint8_t>(r.size());
    return r;
}

Bytes Dir(const std::string& id, uint32_t extent, uint32_t size = 2048) { return Rec(id, extent, size, 2); }

// An image of `sectors` sectors: primary descriptor at 16 with its root
// directory at 24 (kRoot), terminator at 17.
constexpr uint32_t kRoot = 24;
struct TinyImage {
    Bytes bytes;
    explicit TinyImage(uint32_t sectors = 40, uint32_t rootSize = 2048) : bytes(size_t{sectors} * 2048, 0)
    {
        BuildDefaultPrimaryDescriptor(Sector(16), "TINY", 2048, DescriptorTime{});
        PutBoth32(Sector(16) + vd::kVolumeSpaceSize, sectors);
        Bytes root = Dir(std::string(1, '\0'), kRoot, rootSize);
        std::memcpy(Sector(16) + vd::kRootRecord, root.data(), 34);
        Terminate(17);
    }
    void Terminate(uint32_t n)
    {
        std::memset(Sector(n), 0, 2048);
        Sector(n)[0] = 255;
        std::memcpy(Sector(n) + 1, "CD001", 5);
        Sector(n)[6] = 1;
    }
    uint8_t* Sector(uint32_t n) { return bytes.data() + size_t{n} * 2048; }
    // Writes a directory at sector n: ".", ".." then the records.
    void Directory(uint32_t n, uint32_t parent, std::vector<Bytes> records, Bytes dotSystemUse = {})
    {
        std::vector<Bytes> all = {Rec(std::string(1, '\0'), n, 2048, 2, dotSystemUse), Dir(std::string(1, '\1'), parent)};
        all.insert(all.end(), records.begin(), records.end());
        size_t at = 0;
        for (const Bytes& r : all) {
            if (at % 2048 + r.size() > 2048)
                at = (at / 2048 + 1) * 2048;
            std::memcpy(Sector(n) + at, r.data(), r.size());
            at += r.size();
        }
    }
    void Put(uint32_t n, size_t offset, const Bytes& data) { std::memcpy(Sector(n) + offset, data.data(), data.size()); }
};

class IsoOpenFaults : public ::testing::Test {
protected:
    TempDir dir;
    int status = -1;
    std::unique_ptr<OrvelISOControl> Open(const Bytes& bytes, const char* name = "image.iso")
    {
        WriteWholeFile(dir / name, bytes.data(), bytes.size());
        return OpenDocument(dir / name, status);
    }
    static void ExpectNothingLeft(OrvelISOControl& document)
    {
        EXPECT_FALSE(document.HasImage());
        EXPECT_EQ(document.SourceFile, nullptr);
        EXPECT_EQ(document.UsedSectors, 16u);
        EXPECT_EQ(document.RockRidgeFound, 0);
    }
};

TEST_F(IsoOpenFaults, SizeAndDescriptorSetStatuses)
{
    // A bare Apple volume signature makes the factory read the file as a
    // plain stream, so it reaches the size test.
    Bytes small(32768);
    small[1024] = 'H';
    small[1025] = '+';
    auto document = Open(small, "small.img");
    EXPECT_EQ(status, 4);
    ExpectNothingLeft(*document);
    // The ISO reader itself refuses a file without descriptors; the open
    // tells it as a file without a volume, past the size test.
    document = Open(Bytes(34816), "empty.iso");
    EXPECT_EQ(status, 6);
    ExpectNothingLeft(*document);

    TinyImage noTerminator;
    std::memset(noTerminator.Sector(17), 0, 2048);
    document = Open(noTerminator.bytes);
    EXPECT_EQ(status, 8);
    ExpectNothingLeft(*document);
}

TEST_F(IsoOpenFaults, ExactlyThirtyTwoSectorsOpens)
{
    TinyImage image(32);
    image.Directory(kRoot, kRoot, {Rec("A.TXT;1", 25, 3)});
    image.Put(25, 0, {'a', 'b', 'c'});
    auto document = Open(image.bytes);
    ASSERT_EQ(status, 0);
    auto nodes = NodesByPath(document->RootFolder);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes.begin()->first, "A.TXT");
    EXPECT_EQ(document->VolumeLabel, "TINY");
    EXPECT_EQ(document->RootFolder->Name, "TINY");
}

TEST_F(IsoOpenFaults, DirectoryLoopsAreSkipped)
{
    // A at 25 holds a record naming the root and one naming A itself; B at
    // 26 is loaded once although two folders name it.
    TinyImage image;
    image.Directory(kRoot, kRoot, {Dir("A", 25), Dir("B", 26), Dir("C", 26)});
    image.Directory(25, kRoot, {Dir("ROOT", kRoot), Dir("SELF", 25), Rec("OK.TXT;1", 30, 1)});
    image.Directory(26, kRoot, {Rec("IN_B.TXT;1", 30, 1)});
    auto document = Open(image.bytes);
    ASSERT_EQ(status, 0);
    auto nodes = NodesByPath(document->RootFolder);
    EXPECT_TRUE(nodes.count("A/OK.TXT"));
    EXPECT_FALSE(nodes.count("A/ROOT"));
    EXPECT_FALSE(nodes.count("A/SELF"));
    EXPECT_EQ(nodes.count("B/IN_B.TXT") + nodes.count("C/IN_B.TXT"), 1u);
}

TEST_F(IsoOpenFaults, SharedSubtreesDoNotMultiply)
{
    // Thirty levels, each naming the next level twice: without a visited
    // set this is 2^30 folders.
    TinyImage image(60);
    for (uint32_t level = 0; level < 30; ++level) {
        uint32_t here = kRoot + level, next = here + 1;
        std::vector<Bytes> records;
        if (level < 29)
            records = {Dir("L", next), Dir("R", next)};
        image.Directory(here, level ? here - 1 : kRoot, records);
    }
    auto document = Open(image.bytes);
    ASSERT_EQ(status, 0);
    EXPECT_LE(NodesByPath(document->RootFolder).size(), 60u);
}

TEST_F(IsoOpenFaults, OversizedAndOutOfImageDirectoriesAreDropped)
{
    TinyImage image;
    image.Directory(kRoot, kRoot,
                    {Dir("HUGE", 25, 0xFFFFF000), Dir("FAR", 100000), Dir("GOOD", 25), Rec("F.TXT;1", 30, 5)});
    image.Directory(25, kRoot, {});
    auto document = Open(image.bytes);
    ASSERT_EQ(status, 0);
    auto nodes = NodesByPath(document->RootFolder);
    EXPECT_FALSE(nodes.count("HUGE"));
    EXPECT_FALSE(nodes.count("FAR"));
    EXPECT_TRUE(nodes.count("GOOD"));
    EXPECT_TRUE(nodes.count("F.TXT"));
}

TEST_F(IsoOpenFaults, DamagedRecordsSkipToTheNextSector)
{
    TinyImage image(40, 4096);
    Bytes badId = Rec("BAD", 30, 1);
    badId[dirrec::kIdLength] = 250;
    image.Directory(kRoot, kRoot, {Rec("FIRST;1", 30, 1), badId, Rec("LOST;1", 30, 1)});
    image.Put(kRoot + 1, 0, Rec("SECOND;1", 30, 1));
    auto document = Open(image.bytes);
    ASSERT_EQ(status, 0);
    auto nodes = NodesByPath(document->RootFolder);
    EXPECT_TRUE(nodes.count("FIRST"));
    EXPECT_FALSE(nodes.count("LOST"));
    EXPECT_TRUE(nodes.count("SECOND"));
}

TEST_F(IsoOpenFaults, UnreadableRootLeavesNothing)
{
    TinyImage image;
    Bytes root = Dir(std::string(1, '\0'), 5000);
    std::memcpy(image.Sector(16) + vd::kRootRecord, root.data(), 34);
    auto document = Open(image.bytes);
    EXPECT_NE(status, 0);
    ExpectNothingLeft(*document);

    TinyImage single;
    single.Directory(kRoot, kRoot, {});
    std::memset(single.Sector(kRoot) + 34, 0, 34);  // only the "." record
    document = Open(single.bytes);
    EXPECT_EQ(status, 11);
    ExpectNothingLeft(*document);
}

TEST_F(IsoOpenFaults, RockRidgeContinuationLoopEnds)
{
    Bytes sp = Entry("SP", {0xBE, 0xEF, 0});
    Bytes rr = Entry("RR", {0x89});
    Bytes ce(24);
    PutBoth32(ce.data(), 25);
    PutBoth32(ce.data() + 8, 0);
    PutBoth32(ce.data() + 16, 200);
    Bytes nm = Entry("NM", {1, 'l', 'o', 'o', 'p'});
    Bytes su = nm;
    Bytes ceEntry = Entry("CE", ce);
    su.insert(su.end(), ceEntry.begin(), ceEntry.end());
    Bytes dotSu = sp;
    dotSu.insert(dotSu.end(), rr.begin(), rr.end());
    TinyImage image;
    image.Directory(kRoot, kRoot, {Rec("LOOP.TXT;1", 30, 1, 0, su)}, dotSu);
    // The continuation area continues the name and points back at itself.
    Bytes more = Entry("NM", {1, '-', 'x'});
    more.insert(more.end(), ceEntry.begin(), ceEntry.end());
    image.Put(25, 0, more);
    auto document = Open(image.bytes);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(document->RockRidgeFound, 1);
    auto nodes = NodesByPath(document->RootFolder);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes.begin()->first, "loop-x");
    EXPECT_EQ(nodes.begin()->second->Extras().SuspExtents.size(), 1u);
}

TEST_F(IsoOpenFaults, SupplementaryDescriptorsChooseTheTree)
{
    // Two supplementary descriptors at 17 and 18: the later one, with a
    // Joliet escape, wins; its tree at 26 names the file in UTF-16.
    TinyImage image;
    image.Directory(kRoot, kRoot, {Rec("PRIMARY.TXT;1", 30, 1)});
    for (uint32_t n : {17u, 18u}) {
        BuildDefaultJolietDescriptor(image.Sector(n), "JOLIET", 2048, DescriptorTime{});
        Bytes root = Dir(std::string(1, '\0'), 26);
        std::memcpy(image.Sector(n) + vd::kRootRecord, root.data(), 34);
    }
    std::memcpy(image.Sector(17) + vd::kEscapeSequences, "NO!", 3);
    image.Terminate(19);
    const std::string name = "J\xC3\xBCliet \xF0\x9F\x98\x80.txt";
    std::vector<uint8_t> units = orvel::text::Utf8ToUtf16BE(name + ";1");
    image.Directory(26, 26, {Rec(std::string(units.begin(), units.end()), 30, 1)});
    auto document = Open(image.bytes);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(document->SupplementaryVDSector, 18u);
    EXPECT_EQ(document->JolietInUse, 1);
    auto nodes = NodesByPath(document->RootFolder);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes.begin()->first, name);
    EXPECT_EQ(document->VolumeLabel, "JOLIET");

    // Without the Joliet escape in the later one, the primary tree loads.
    std::memcpy(image.Sector(18) + vd::kEscapeSequences, "NO!", 3);
    document = Open(image.bytes, "image2.iso");
    ASSERT_EQ(status, 0);
    EXPECT_EQ(document->JolietInUse, 0);
    nodes = NodesByPath(document->RootFolder);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes.begin()->first, "PRIMARY.TXT");
}

TEST_F(IsoOpenFaults, BootRecords)
{
    // A boot record at 17 whose catalog lies past the image's end: the open
    // goes on without boot image.  One at 18 is not read at all.
    for (uint32_t at : {17u, 18u}) {
        TinyImage image;
        image.Directory(kRoot, kRoot, {});
        orvel::eltorito::MakeBootRecordDescriptor(image.Sector(at), 9999);
        image.Terminate(at + 1);
        if (at == 18)
            std::memcpy(image.Sector(17), image.Sector(16), 2048);  // a second primary descriptor first
        auto document = Open(image.bytes, at == 17 ? "a.iso" : "b.iso");
        ASSERT_EQ(status, 0) << at;
        EXPECT_EQ(document->BootRecordSector, at);
        EXPECT_FALSE(document->HasBootImage());
        EXPECT_EQ(document->LoadBootCatalog(), at == 17 ? 5 : 18);
    }
}

// Counts the bytes read through it.
class CountingFile : public OrvelFile {
public:
    uint64_t BytesRead = 0;
    size_t Read(void* buffer, size_t length) override
    {
        const size_t read = OrvelFile::Read(buffer, length);
        BytesRead += read;
        return read;
    }
};

TEST_F(IsoOpenFaults, AssociatedFilesWalkReadsEverySectorOnce)
{
    // A Joliet image whose primary tree (walked only for its associated
    // files) names 60 folders of 1 MiB each, every one starting a sector
    // into the one before: read folder by folder that is 60 MiB out of a
    // 1.2 MiB image.  A sound folder behind them still has its associated
    // file found.
    constexpr uint32_t kRootSectors = 64, kOverlapping = 60, kSound = 600, kSectors = 610;
    TinyImage image(kSectors, kRootSectors * 2048);
    std::vector<Bytes> records;
    for (uint32_t i = 0; i < kOverlapping; ++i)
        records.push_back(Dir("D" + std::to_string(i), kRoot + 1 + i, 1u << 20));
    records.push_back(Dir("SOUND", kSound));
    image.Directory(kRoot, kRoot, records);
    image.Directory(kSound, kRoot, {Rec("F.TXT;1", kSound + 1, 10, 0x04), Rec("F.TXT;1", 0, 0)});
    BuildDefaultJolietDescriptor(image.Sector(17), "JOLIET", 2048, DescriptorTime{});
    Bytes jolietRoot = Dir(std::string(1, '\0'), 20);
    std::memcpy(image.Sector(17) + vd::kRootRecord, jolietRoot.data(), 34);
    image.Terminate(18);
    image.Directory(20, 20, {});
    auto document = Open(image.bytes);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(document->JolietInUse, 1);

    auto* counting = new CountingFile;
    ASSERT_TRUE(counting->Open((dir / "image.iso").c_str(), "rb"));
    delete document->SourceFile;
    document->SourceFile = counting;
    const std::vector<AssociatedRecord> found = ReadPrimaryAssociatedRecords(document.get());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].ForkSector, kSound + 1);
    EXPECT_TRUE(found[0].HasOwner);
    EXPECT_EQ(found[0].OwnerPath, (std::vector<std::string>{"SOUND", "F.TXT"}));
    // The descriptor, the root's 64 sectors and the sound folder's one.
    EXPECT_LE(counting->BytesRead, uint64_t{1 + kRootSectors + 1} * 2048);
}

}  // namespace
