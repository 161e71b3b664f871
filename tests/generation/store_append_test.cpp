// Generating an edited disc as a session appended to it: the store's blocks
// written after the disc's old data (a further session), or with the new
// descriptors copied over the disc's own and the fixed blocks in place (a
// rewritable disc grown in place), read back by independent readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "generation/cd_mem_mgr.h"
#include "core/status_codes.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_object.h"
#include "imagetree/iso_node_tree.h"
#include "tests/support/store_compare.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::DescribeDifference;
using orvel::test::DiscWithSession;
using orvel::test::GrownDisc;
using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::SessionBytes;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WithoutGenerationTimes;
using orvel::test::WriteWholeFile;
using orvel::test::MustRunCommand;

namespace {

constexpr uint32_t kBlock = 2048;

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

std::string Bytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(random());
    return data;
}

// Every file below root by its relative path, with its bytes.
std::map<std::string, std::vector<uint8_t>> ReadTree(const fs::path& root)
{
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        if (entry.is_directory())
            files[relative + "/"] = {};
        else if (entry.is_regular_file())
            files[relative] = ReadWholeFile(entry.path());
    }
    return files;
}

void ExpectSameTree(const fs::path& expected, const fs::path& actual)
{
    auto want = ReadTree(expected), got = ReadTree(actual);
    // The boot catalog of a bootable disc is a file the writer made.
    got.erase("boot.cat");
    for (const auto& [path, bytes] : want) {
        auto it = got.find(path);
        if (it == got.end()) {
            ADD_FAILURE() << path << " missing in " << actual;
            continue;
        }
        EXPECT_TRUE(it->second == bytes) << path << " differs";
    }
    for (const auto& [path, bytes] : got) EXPECT_TRUE(want.count(path)) << path << " should not be there";
}

uint32_t BlocksOf(const fs::path& path) { return static_cast<uint32_t>(fs::file_size(path) / kBlock); }

// The extent column of isoinfo's listing for one name ("[ 33 00]").
std::string ExtentOf(const std::string& listing, const std::string& name)
{
    for (size_t at = listing.find(name); at != std::string::npos; at = listing.find(name, at + 1)) {
        const size_t line = listing.rfind('\n', at) + 1;
        const size_t open = listing.find('[', line);
        if (open < at)
            return listing.substr(open, listing.find(']', open) - open + 1);
    }
    return "";
}

// The "El Torito" lines of xorriso's boot report: where the catalog and
// the boot images lie, and their entries.
std::string ElToritoLines(const std::string& report)
{
    std::string lines;
    size_t at = 0;
    while (at < report.size()) {
        const size_t end = std::min(report.find('\n', at), report.size());
        if (report.compare(at, 9, "El Torito") == 0)
            lines += report.substr(at, end - at + 1);
        at = end + 1;
    }
    return lines;
}

// The tree of a first session, and the same tree as it must read after the
// edits every test makes.
struct FirstSession {
    fs::path source, expected, image;
};

FirstSession MakeFirstSession(const TempDir& dir, const std::string& options)
{
    FirstSession s{dir / "src", dir / "expected", dir / "one.iso"};
    fs::create_directories(s.source / "keep" / "deep");
    fs::create_directories(s.source / "old folder");
    WriteWholeFile(s.source / "a.txt", std::string("first session text\n"));
    WriteWholeFile(s.source / "keep" / "b.bin", Bytes(70000, 1));
    WriteWholeFile(s.source / "keep" / "deep" / "c.bin", Bytes(5000, 2));
    WriteWholeFile(s.source / "gone.txt", std::string("to be deleted"));
    WriteWholeFile(s.source / "old folder" / "inside.txt", std::string("moves with its folder"));
    // Large enough that the disc reaches past block 512.
    WriteWholeFile(s.source / "big.bin", Bytes(1200000, 4));
    WriteWholeFile(s.source / "boot.img", Bytes(4 * kBlock, 5));
    // Its Rock Ridge name needs a continuation area.
    WriteWholeFile(s.source / "keep" / std::string(200, 'n'), std::string("long name"));
    MustRunCommand("xorriso -as mkisofs -quiet -R " + options + " -o " + Q(s.image) + " " + Q(s.source) + " 2>&1");
    fs::copy(s.source, s.expected, fs::copy_options::recursive);
    return s;
}

// Deletes a file, renames a file and a folder, adds a file and a new folder
// with a file: the same edits in the expected tree.
void EditTree(OrvelISOControl& doc, const TempDir& dir, const FirstSession& s)
{
    OrvelISONodeTree* root = doc.RootFolder;
    ASSERT_EQ(0, root->RemoveChild(root->FindChild("gone.txt")));
    fs::remove(s.expected / "gone.txt");
    ASSERT_EQ(0, root->FindChild("a.txt")->SetName("renamed.txt"));
    fs::rename(s.expected / "a.txt", s.expected / "renamed.txt");
    ASSERT_EQ(0, root->FindChild("old folder")->SetName("new folder name"));
    fs::rename(s.expected / "old folder", s.expected / "new folder name");

    WriteWholeFile(dir / "added.dat", Bytes(300000, 3));
    ASSERT_EQ(0, root->AddDiskItem((dir / "added.dat").c_str(), nullptr));
    fs::copy_file(dir / "added.dat", s.expected / "added.dat");
    fs::create_directories(dir / "fresh");
    WriteWholeFile(dir / "fresh" / "note.txt", std::string("a file of the new session\n"));
    ASSERT_EQ(0, root->AddDiskItem((dir / "fresh").c_str(), nullptr));
    fs::copy(dir / "fresh", s.expected / "fresh", fs::copy_options::recursive);
    doc.SetModified(1);
}

TEST(StoreAppend, AnEditedDiscGetsASessionThatReadersListAfterTheOldData)
{
    TempDir dir;
    const FirstSession s = MakeFirstSession(dir, "");
    const std::vector<uint8_t> old = ReadWholeFile(s.image);
    const std::string oldListing = MustRunCommand("isoinfo -R -l -i " + Q(s.image));

    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage(s.image.c_str(), false, nullptr, nullptr));
    EditTree(doc, dir, s);
    doc.JolietEnabled = 1;
    doc.RockRidgeEnabled = 1;
    auto* keep = dynamic_cast<OrvelISONodeTree*>(doc.RootFolder->FindChild("keep"));
    ASSERT_NE(nullptr, keep);
    OrvelISONodeObject* longName = keep->FindChild(std::string(200, 'n').c_str());
    ASSERT_NE(nullptr, longName);
    const std::vector<_ISO_MEM_EXTENT*> continuation = longName->Extras().SuspExtents;
    ASSERT_FALSE(continuation.empty());
    doc.UDFEnabled = 1;
    WriteWholeFile(dir / "loader.img", Bytes(4 * kBlock, 8));
    ASSERT_EQ(0, doc.SetBootImage((dir / "loader.img").c_str(), 0, 0, 4));

    // As on a CD: the next session starts after a gap behind the old one.
    const uint32_t first = BlocksOf(s.image) + 11400 + 150;
    OrvelCDMemMgr store(2048, dir.path().c_str(), first, OrvelCDMemMgr::kDefaultBlockCount);
    ASSERT_EQ(0, doc.GenerateToStore(&store, nullptr, nullptr));
    EXPECT_EQ(0u, store.VolumeDescriptorBlocks);
    EXPECT_TRUE(store.FixedBlocks.empty());
    // The document still holds the disc's areas: a later save in place must
    // not take them for free sectors.
    EXPECT_EQ(continuation, longName->Extras().SuspExtents);
    for (const _ISO_MEM_EXTENT* area : continuation) EXPECT_TRUE(area->InUse);

    const fs::path disc = dir / "disc.img";
    const std::vector<uint8_t> bytes = DiscWithSession(old, store);
    WriteWholeFile(disc, bytes.data(), bytes.size());

    const std::string at = " -T " + std::to_string(first);
    const std::string listing = MustRunCommand("isoinfo -R -l" + at + " -i " + Q(disc));
    EXPECT_NE(std::string::npos, listing.find("renamed.txt")) << listing;
    EXPECT_NE(std::string::npos, listing.find("note.txt")) << listing;
    EXPECT_EQ(std::string::npos, listing.find("gone.txt")) << listing;
    // Files of the disc are named at their old blocks, new data after the
    // session's start.
    EXPECT_EQ(ExtentOf(oldListing, "b.bin"), ExtentOf(listing, "b.bin"));
    EXPECT_EQ(ExtentOf(oldListing, "inside.txt"), ExtentOf(listing, "inside.txt"));
    const std::string added = ExtentOf(listing, "added.dat");
    ASSERT_FALSE(added.empty()) << listing;
    EXPECT_GE(std::stoul(added.substr(1)), first);
    const std::string joliet = MustRunCommand("isoinfo -J -l" + at + " -i " + Q(disc));
    EXPECT_NE(std::string::npos, joliet.find("new folder name")) << joliet;

    MustRunCommand("xorriso -osirrox on -load sbsector " + std::to_string(first) + " -indev " + Q(disc) + " -extract / " +
            Q(dir / "out") + " 2>&1");
    ExpectSameTree(s.expected, dir / "out");
    // A UDF reader told where the session starts finds its volume: every
    // file and folder of the edited tree.
    const std::string udf = MustRunCommand("udfinfo --startblock=" + std::to_string(first) + " " + Q(disc) + " 2>&1");
    EXPECT_NE(std::string::npos, udf.find("numfiles=9\n")) << udf;
    EXPECT_NE(std::string::npos, udf.find("numdirs=5\n")) << udf;
    EXPECT_NE(std::string::npos, udf.find("integrity=closed")) << udf;
    // The new boot image and its catalog lie in the session.
    const std::string boot = MustRunCommand("xorriso -load sbsector " + std::to_string(first) + " -indev " + Q(disc) +
                                     " -report_el_torito plain 2>&1");
    const size_t catalog = boot.find("El Torito catalog  : ");
    ASSERT_NE(std::string::npos, catalog) << boot;
    EXPECT_GE(std::stoul(boot.substr(catalog + 21)), first) << boot;
    // The readers that start at block 16 still see the first session.
    const std::string before = MustRunCommand("isoinfo -R -l -i " + Q(disc));
    EXPECT_NE(std::string::npos, before.find("gone.txt")) << before;
}

TEST(StoreAppend, AThirdSessionFollowsTwoMadeByAnotherWriter)
{
    TempDir dir;
    const FirstSession s = MakeFirstSession(dir, "-J");
    const uint32_t second = BlocksOf(s.image) + 11400 + 150;
    fs::create_directories(dir / "more");
    WriteWholeFile(dir / "more" / "second.txt", std::string("written by the second session\n"));
    MustRunCommand("xorriso -as mkisofs -quiet -R -J -C 0," + std::to_string(second) + " -M " + Q(s.image) + " -o " +
            Q(dir / "two.iso") + " " + Q(dir / "more") + " 2>&1");
    fs::copy_file(dir / "more" / "second.txt", s.expected / "second.txt");
    std::vector<uint8_t> disc = ReadWholeFile(s.image);
    disc.resize(size_t{second} * kBlock, 0);
    const std::vector<uint8_t> two = ReadWholeFile(dir / "two.iso");
    disc.insert(disc.end(), two.begin(), two.end());

    // The disc as a multi-session reader shows it: the last session's
    // descriptors from block 16, every other block where the disc has it.
    std::vector<uint8_t> view = disc;
    for (size_t block = 16; (block + 1) * kBlock <= two.size(); ++block) {
        const uint8_t* descriptor = two.data() + block * kBlock;
        if (std::string(reinterpret_cast<const char*>(descriptor) + 1, 5) != "CD001")
            break;
        std::copy_n(descriptor, kBlock, view.begin() + static_cast<ptrdiff_t>(block * kBlock));
    }
    WriteWholeFile(dir / "view.iso", view.data(), view.size());
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage((dir / "view.iso").c_str(), false, nullptr, nullptr));
    ASSERT_NE(nullptr, doc.RootFolder->FindChild("second.txt"));
    EditTree(doc, dir, s);

    const uint32_t third = static_cast<uint32_t>(disc.size() / kBlock) + 6750 + 150;
    OrvelCDMemMgr store(2048, dir.path().c_str(), third, OrvelCDMemMgr::kDefaultBlockCount);
    ASSERT_EQ(0, doc.GenerateToStore(&store, nullptr, nullptr));
    // The generation left the document as the disc has it: the same session
    // again.
    OrvelCDMemMgr again(2048, dir.path().c_str(), third, OrvelCDMemMgr::kDefaultBlockCount);
    ASSERT_EQ(0, doc.GenerateToStore(&again, nullptr, nullptr));
    EXPECT_EQ("", DescribeDifference(WithoutGenerationTimes(SessionBytes(store)),
                                     WithoutGenerationTimes(SessionBytes(again))));
    const std::vector<uint8_t> bytes = DiscWithSession(disc, store);
    WriteWholeFile(dir / "disc.img", bytes.data(), bytes.size());

    MustRunCommand("xorriso -osirrox on -load sbsector " + std::to_string(third) + " -indev " + Q(dir / "disc.img") +
            " -extract / " + Q(dir / "out") + " 2>&1");
    ExpectSameTree(s.expected, dir / "out");
    const std::string joliet = MustRunCommand("isoinfo -J -l -T " + std::to_string(third) + " -i " + Q(dir / "disc.img"));
    EXPECT_NE(std::string::npos, joliet.find("second.txt")) << joliet;
    EXPECT_NE(std::string::npos, joliet.find("renamed.txt")) << joliet;
}

TEST(StoreAppend, ADiscGrownInPlaceShowsTheEditedTreeFromBlock16AndKeepsItsBootCatalog)
{
    TempDir dir;
    const FirstSession s =
        MakeFirstSession(dir, "-J -b boot.img -c boot.cat -no-emul-boot -boot-load-size 4");
    const std::vector<uint8_t> old = ReadWholeFile(s.image);
    const std::string oldBoot =
        ElToritoLines(MustRunCommand("xorriso -indev " + Q(s.image) + " -report_el_torito plain 2>&1"));
    ASSERT_NE(std::string::npos, oldBoot.find("El Torito boot img")) << oldBoot;

    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage(s.image.c_str(), false, nullptr, nullptr));
    ASSERT_TRUE(doc.HasBootImage());
    EditTree(doc, dir, s);
    // The big file covered blocks 256 and 512: without it they take the
    // new UDF anchors.
    ASSERT_EQ(0, doc.RootFolder->RemoveChild(doc.RootFolder->FindChild("big.bin")));
    fs::remove(s.expected / "big.bin");
    // UDF names end at 127 characters.
    auto* keep = dynamic_cast<OrvelISONodeTree*>(doc.RootFolder->FindChild("keep"));
    ASSERT_NE(nullptr, keep);
    ASSERT_EQ(0, keep->RemoveChild(keep->FindChild(std::string(200, 'n').c_str())));
    fs::remove(s.expected / "keep" / std::string(200, 'n'));
    doc.UDFEnabled = 1;

    // DVD+RW: the next writable block is the end of the volume.
    const uint32_t first = BlocksOf(s.image);
    ASSERT_GT(first, 512u);
    OrvelCDMemMgr store(2048, dir.path().c_str(), first, OrvelCDMemMgr::kDefaultBlockCount);
    store.ExpandsVolumeSet = true;
    ASSERT_EQ(0, doc.GenerateToStore(&store, nullptr, nullptr));
    // Primary, boot record, Joliet, terminator and the UDF recognition
    // sequence.
    EXPECT_EQ(8u, store.VolumeDescriptorBlocks);
    ASSERT_EQ(2u, store.FixedBlocks.size());
    EXPECT_EQ(256u, store.FixedBlocks[0].Block);
    EXPECT_EQ(512u, store.FixedBlocks[1].Block);
    const fs::path disc = dir / "disc.img";
    const std::vector<uint8_t> bytes = GrownDisc(old, store);
    WriteWholeFile(disc, bytes.data(), bytes.size());

    const std::string listing = MustRunCommand("isoinfo -R -l -i " + Q(disc));
    EXPECT_NE(std::string::npos, listing.find("renamed.txt")) << listing;
    EXPECT_EQ(std::string::npos, listing.find("gone.txt")) << listing;
    MustRunCommand("xorriso -osirrox on -indev " + Q(disc) + " -extract / " + Q(dir / "out") + " 2>&1");
    ExpectSameTree(s.expected, dir / "out");
    // 7-Zip reads the UDF volume through the anchor at 256.
    MustRunCommand("7zz x -tudf -y -o" + Q(dir / "out7") + " " + Q(disc) + " >/dev/null");
    ExpectSameTree(s.expected, dir / "out7");

    const std::string boot = ElToritoLines(MustRunCommand("xorriso -indev " + Q(disc) + " -report_el_torito plain 2>&1"));
    EXPECT_EQ(oldBoot, boot) << "the catalog and the boot image stay where the disc has them";
}

TEST(StoreAppend, ADiscGrownWithoutUDFLeavesNoOldUDFVolumeToFind)
{
    TempDir dir;
    fs::create_directories(dir / "src");
    WriteWholeFile(dir / "src" / "a.txt", std::string("kept\n"));
    MustRunCommand("genisoimage -quiet -udf -J -R -o " + Q(dir / "one.iso") + " " + Q(dir / "src") + " 2>&1");
    MustRunCommand("udfinfo " + Q(dir / "one.iso") + " 2>&1");

    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage((dir / "one.iso").c_str(), false, nullptr, nullptr));
    WriteWholeFile(dir / "b.txt", std::string("added\n"));
    ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "b.txt").c_str(), nullptr));
    doc.UDFEnabled = 0;
    doc.JolietEnabled = 0;
    doc.SetModified(1);
    OrvelCDMemMgr store(2048, dir.path().c_str(), BlocksOf(dir / "one.iso"), OrvelCDMemMgr::kDefaultBlockCount);
    store.ExpandsVolumeSet = true;
    ASSERT_EQ(0, doc.GenerateToStore(&store, nullptr, nullptr));
    // The disc's primary, Joliet and terminator and its recognition sequence
    // up to TEA01 (16-21): the new set is only primary and terminator.
    EXPECT_EQ(6u, store.VolumeDescriptorBlocks);
    const std::vector<uint8_t> bytes = GrownDisc(ReadWholeFile(dir / "one.iso"), store);
    WriteWholeFile(dir / "grown.iso", bytes.data(), bytes.size());

    EXPECT_NE(0, RunCommand("udfinfo " + Q(dir / "grown.iso") + " 2>&1").exit_code)
        << "a UDF reader would show the tree before the edit";
    const std::string listing = MustRunCommand("isoinfo -R -l -i " + Q(dir / "grown.iso"));
    EXPECT_NE(std::string::npos, listing.find("a.txt")) << listing;
    EXPECT_NE(std::string::npos, listing.find("b.txt")) << listing;
}

// Our own image without Joliet: its file's data lies right after the four
// descriptor blocks it reserves.
void SaveSmallImage(const TempDir& dir, const fs::path& image, bool boot)
{
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.NewImage());
    if (boot) {
        WriteWholeFile(dir / "loader.img", Bytes(4 * kBlock, 6));
        ASSERT_EQ(0, doc.SetBootImage((dir / "loader.img").c_str(), 0, 0, 4));
    } else {
        WriteWholeFile(dir / "early.bin", Bytes(9000, 7));
        ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "early.bin").c_str(), nullptr));
    }
    doc.JolietEnabled = 0;
    ASSERT_EQ(0, doc.SaveToFile(image.c_str(), nullptr, nullptr));
}

TEST(StoreAppend, GrowthNeverOverwritesKeptDataAndRefusesWhatASessionCannotHold)
{
    TempDir dir;
    const fs::path withFile = dir / "file.iso", withBoot = dir / "boot.iso";
    SaveSmallImage(dir, withFile, false);
    SaveSmallImage(dir, withBoot, true);

    struct Case {
        const char* what;
        fs::path image;
        bool expand;
        void (*edit)(OrvelISOControl&, const TempDir&);
        int status;
    };
    auto none = [](OrvelISOControl&, const TempDir&) {};
    auto dropFile = [](OrvelISOControl& doc, const TempDir&) {
        ASSERT_EQ(0, doc.RootFolder->RemoveChild(doc.RootFolder->FindChild("early.bin")));
    };
    auto newBoot = [](OrvelISOControl& doc, const TempDir& d) {
        ASSERT_EQ(0, doc.SetBootImage((d / "loader.img").c_str(), 0, 0, 4));
    };
    auto hfsPlus = [](OrvelISOControl& doc, const TempDir&) { doc.HFSPlusEnabled = 1; };
    auto hfs = [](OrvelISOControl& doc, const TempDir&) { doc.HFSEnabled = 1; };
    auto xbox = [](OrvelISOControl& doc, const TempDir&) { doc.XboxEnabled = 1; };
    const Case cases[] = {
        {"descriptors over a kept file", withFile, true, none, kImageCannotExpandVolumeSet},
        {"the file deleted", withFile, true, dropFile, 0},
        {"a session after the disc overwrites nothing", withFile, false, none, 0},
        {"descriptors over the kept boot catalog", withBoot, true, none, kImageCannotExpandVolumeSet},
        {"a new boot image replaces the catalog", withBoot, true, newBoot, 0},
        {"HFS+ in a later session", withFile, false, hfsPlus, kImageHfsMultisession},
        {"HFS in a later session", withFile, true, hfs, kImageHfsMultisession},
        {"an Xbox layout in a later session", withFile, false, xbox, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OrvelISOControl doc;
        ASSERT_EQ(0, doc.OpenImage(c.image.c_str(), false, nullptr, nullptr));
        if (OrvelISONodeObject* early = doc.RootFolder->FindChild("early.bin")) {
            ASSERT_LT(early->StartSector, 23u) << "the fixture's file must lie where new descriptors go";
        }
        if (doc.HasBootImage()) {
            ASSERT_LT(doc.BootCatalogSector, 24u) << "the fixture's catalog must lie where new descriptors go";
        }
        c.edit(doc, dir);
        // Joliet, a boot record and UDF's recognition sequence: 8 blocks.
        doc.JolietEnabled = 1;
        doc.UDFEnabled = 1;
        doc.SetModified(1);
        OrvelCDMemMgr store(2048, dir.path().c_str(), BlocksOf(c.image), OrvelCDMemMgr::kDefaultBlockCount);
        store.ExpandsVolumeSet = c.expand;
        EXPECT_EQ(c.status, doc.GenerateToStore(&store, nullptr, nullptr));
        if (c.status != 0)
            continue;
        EXPECT_GT(store.ImageEnd(), uint64_t{store.FirstBlock()} * kBlock);
        if (!c.expand)
            continue;
        // What the check let through is read back whole.
        const std::vector<uint8_t> bytes = GrownDisc(ReadWholeFile(c.image), store);
        WriteWholeFile(dir / "grown.iso", bytes.data(), bytes.size());
        const std::string listing = MustRunCommand("isoinfo -J -l -i " + Q(dir / "grown.iso"));
        EXPECT_EQ(std::string::npos, listing.find("early.bin")) << listing;
        EXPECT_NE(std::string::npos, listing.find("Directory listing of /")) << listing;
    }
}

}  // namespace
