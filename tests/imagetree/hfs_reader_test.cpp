// Opening HFS and HFS+ volumes written by independent tools: hformat/hcopy
// volumes (bare), genisoimage -hfs hybrids (bare and behind a partition map)
// and xorriso -hfsplus hybrids.  Names and data against the source files;
// the partition offset against mmls; damaged catalogs fail cleanly.
#include <gtest/gtest.h>

#include <fstream>

#include "core/status_codes.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "tests/imagetree/iso_test_images.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace orvel::test;

namespace {

struct Fixture {
    TempDir dir;
    fs::path source = dir / "src";
    std::map<std::string, std::string> files;  // path → content

    Fixture()
    {
        fs::create_directories(source / "Sub Dir" / "deeper");
        Put("readme.txt", "hello from the volume\n");
        Put("Mixed_Case.DAT", std::string(5000, 'x') + "end");
        Put("Sub Dir/inner.bin", Pattern(70000));
        Put("Sub Dir/deeper/last.txt", "deep\n");
        Put("empty", "");
    }
    static std::string Pattern(size_t n)
    {
        std::string s(n, '\0');
        for (size_t i = 0; i < n; ++i)
            s[i] = static_cast<char>((i * 131 + i / 511) & 0xFF);
        return s;
    }
    void Put(const std::string& path, const std::string& content)
    {
        WriteWholeFile(source / path, content);
        files[path] = content;
    }
    void ExpectFiles(OrvelISOControl& document, const std::map<std::string, std::string>& expected)
    {
        auto nodes = NodesByPath(document.RootFolder);
        for (const auto& [path, content] : expected) {
            auto it = nodes.find(path);
            ASSERT_NE(it, nodes.end()) << path;
            EXPECT_EQ(it->second->Size, content.size()) << path;
            std::vector<uint8_t> data = NodeData(it->second);
            EXPECT_EQ(DescribeDifference(data.data(), data.size(), reinterpret_cast<const uint8_t*>(content.data()),
                                         content.size()),
                      "")
                << path;
        }
    }
};

// The open of a hybrid shows its ISO 9660 (Rock Ridge, Joliet, UDF) tree;
// the Apple tree is loaded in its place here.
int ReloadAsApple(OrvelISOControl& document, bool plus)
{
    delete document.RootFolder;
    document.RootFolder = nullptr;
    return plus ? document.LoadHFSPlusVolume() : document.LoadHFSVolume();
}

int ReloadAsHFSPlus(OrvelISOControl& document) { return ReloadAsApple(document, true); }

// An HFS volume made with hformat and filled with hcopy (raw copies).
fs::path MakeHfsutilsVolume(Fixture& f, const std::map<std::string, std::string>& names)
{
    const fs::path image = f.dir / "volume.dmg";
    const std::string env = "HOME=" + ShellQuote(f.dir.path().string()) + " ";
    MustRun("dd if=/dev/zero of=" + ShellQuote(image.string()) + " bs=1k count=4096 status=none");
    MustRun(env + "hformat -l 'Test Vol' " + ShellQuote(image.string()) + " >/dev/null");
    MustRun(env + "hmount " + ShellQuote(image.string()) + " >/dev/null");
    MustRun(env + "hmkdir ':Sub Dir'");
    for (const auto& [hfsPath, local] : names)
        MustRun(env + "hcopy -r " + ShellQuote(local) + " " + ShellQuote(hfsPath));
    MustRun(env + "humount");
    return image;
}

TEST(HFSReader, HformatVolumeGivesNamesAndData)
{
    Fixture f;
    const fs::path image = MakeHfsutilsVolume(
        f, {{":readme.txt", (f.source / "readme.txt").string()},
            {":Mixed_Case.DAT", (f.source / "Mixed_Case.DAT").string()},
            {":Sub Dir:inner.bin", (f.source / "Sub Dir/inner.bin").string()}});
    int status = -1;
    auto document = OpenDocument(image, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(document->HFSFound, 1);
    EXPECT_EQ(document->ISO9660Enabled, 0);
    EXPECT_EQ(document->VolumeLabel, "Test Vol");
    EXPECT_EQ(document->SourceHFSVolumeStart, 0u);
    f.ExpectFiles(*document, {{"readme.txt", f.files["readme.txt"]},
                              {"Mixed_Case.DAT", f.files["Mixed_Case.DAT"]},
                              {"Sub Dir/inner.bin", f.files["Sub Dir/inner.bin"]}});
    EXPECT_EQ(NodesByPath(document->RootFolder).size(), 4u);
    EXPECT_EQ(document->HFSBootBlocks.size(), 1024u);
    // Closing gives every sector back.
    document->CloseImage();
    EXPECT_EQ(document->UsedSectors.load(), 16u);
}

TEST(HFSReader, GenisoimageHybridGivesNamesAndData)
{
    for (const char* options : {"-hfs", "-hfs -part"}) {
        SCOPED_TRACE(options);
        Fixture f;
        const fs::path image = f.dir / "hybrid.iso";
        MustRun(std::string("genisoimage -quiet ") + options + " -V HYB -o " + ShellQuote(image.string()) + " " +
                ShellQuote(f.source.string()));
        int status = -1;
        auto document = OpenDocument(image, status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(document->HFSFound, 1);
        EXPECT_EQ(document->RootFolder->Extras().HFSRecord, nullptr);
        ASSERT_EQ(ReloadAsApple(*document, false), 0);
        EXPECT_NE(document->RootFolder->Extras().HFSRecord, nullptr);
        f.ExpectFiles(*document, f.files);
        if (std::string(options).find("-part") != std::string::npos) {
            // mmls lists the HFS partition where we found the volume.
            CommandResult mmls = RunCommand("mmls -t mac " + ShellQuote(image.string()));
            ASSERT_EQ(mmls.exit_code, 0) << mmls.output;
            std::istringstream lines(mmls.output);
            std::string line;
            uint64_t start = 0;
            while (std::getline(lines, line)) {
                if (line.find("Apple_HFS") == std::string::npos)
                    continue;
                std::istringstream words(line);
                std::string slot, table;
                words >> slot >> table >> start;
            }
            EXPECT_NE(start, 0u);
            EXPECT_EQ(document->SourceHFSVolumeStart, start);
        }
    }
}

TEST(HFSPlusReader, XorrisoHybridGivesNamesAndData)
{
    Fixture f;
    f.Put("Sub Dir/Ünïcödé näme.txt", "accents\n");
    const fs::path image = f.dir / "plus.iso";
    MustRun("xorriso -as mkisofs -quiet -hfsplus -V PLUS -o " + ShellQuote(image.string()) + " " +
            ShellQuote(f.source.string()) + " 2>/dev/null");
    int status = -1;
    auto document = OpenDocument(image, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(document->HFSPlusFound, 1);
    ASSERT_EQ(ReloadAsHFSPlus(*document), 0);
    ASSERT_NE(document->RootFolder->Extras().HFSPlusRecord, nullptr);
    std::map<std::string, std::string> expected = f.files;
    // HFS+ keeps names decomposed.
    expected.erase("Sub Dir/Ünïcödé näme.txt");
    f.ExpectFiles(*document, expected);
    bool foundAccented = false;
    for (const auto& [path, node] : NodesByPath(document->RootFolder))
        foundAccented |= path.rfind("Sub Dir/U", 0) == 0 && node->Size == 8;
    EXPECT_TRUE(foundAccented);
    // sleuthkit agrees on the root's names (hfsplus's hpmount cannot find
    // a volume in a partition map of 2048-byte blocks, so it is not asked).
    const std::string img = ShellQuote(image.string());
    CommandResult start = RunCommand("mmls " + img + " | awk '/Apple_HFS/ {print $3 + 0; exit}'");
    ASSERT_EQ(start.exit_code, 0);
    ASSERT_FALSE(start.output.empty());
    CommandResult list =
        RunCommand("fls -f hfs -o " + start.output.substr(0, start.output.find('\n')) + " " + img + " 2>&1");
    EXPECT_EQ(list.exit_code, 0) << list.output;
    EXPECT_NE(list.output.find("\treadme.txt\n"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("\tMixed_Case.DAT\n"), std::string::npos) << list.output;
}

// Damage of the catalog: every case opens as ISO 9660 (the hybrid's other
// tree) or fails with a status, never crashes or hangs.
TEST(HFSPlusReader, DamagedCatalogsFailCleanly)
{
    Fixture f;
    const fs::path image = f.dir / "plus.iso";
    MustRun("xorriso -as mkisofs -quiet -hfsplus -o " + ShellQuote(image.string()) + " " +
            ShellQuote(f.source.string()) + " 2>/dev/null");
    const std::vector<uint8_t> good = ReadWholeFile(image);
    int status = -1;
    auto document = OpenDocument(image, status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(ReloadAsHFSPlus(*document), 0);
    const uint64_t volume = uint64_t{document->SourceHFSPlusVolumeStart} * 512;
    const uint32_t block = document->SourceHFSPlusBlockSize;
    const uint8_t* vh = document->SourceHFSPlusVolumeHeader.data();
    const uint64_t catalog = volume + uint64_t((vh[288] << 24) | (vh[289] << 16) | (vh[290] << 8) | vh[291]) * block;
    const uint32_t nodeSize = (good[catalog + 32] << 8) | good[catalog + 33];
    document.reset();
    struct Damage {
        const char* what;
        uint64_t at;
        std::vector<uint8_t> bytes;
        bool mustFail = true;  // otherwise the damaged record is only left out
        uint64_t at2 = 0;      // a second change, when not 0
        std::vector<uint8_t> bytes2 = {};
    };
    const std::vector<Damage> damages = {
        {"node size not a power of two", catalog + 32, {0x0C, 0x00}},
        {"node size too small", catalog + 32, {0x00, 0x80}},
        {"block size 3072", volume + 1024 + 40, {0, 0, 0x0C, 0}},
        {"first leaf 0", catalog + 24, {0, 0, 0, 0}},
        {"leaf chain loops to itself", catalog + nodeSize, {0, 0, 0, 1}, true, catalog + 28, {0, 0, 0, 9}},
        {"record offsets past the node", catalog + nodeSize + nodeSize - 2, {0xFF, 0xF0}, false},
        {"record count huge", catalog + nodeSize + 10, {0xFF, 0xFF}, false},
        {"key length huge", catalog + nodeSize + 14, {0xFF, 0xF0}, false},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        std::vector<uint8_t> bad = good;
        std::copy(d.bytes.begin(), d.bytes.end(), bad.begin() + d.at);
        if (d.at2)
            std::copy(d.bytes2.begin(), d.bytes2.end(), bad.begin() + d.at2);
        const fs::path damaged = f.dir / "damaged.iso";
        WriteWholeFile(damaged, bad.data(), bad.size());
        auto opened = OpenDocument(damaged, status);
        ASSERT_EQ(status, 0);  // the ISO 9660 tree is still there
        const int load = ReloadAsHFSPlus(*opened);
        if (d.mustFail) {
            EXPECT_NE(load, 0);
        }
        opened->CloseImage();
        EXPECT_EQ(opened->UsedSectors.load(), 16u);
    }
}

// Every move in the main window is a copy and then a remove.  A file read
// from an HFS volume counts its own data, and so does its copy (a save
// writes each copy's data apart): the move leaves the image's used sectors
// as they were, and the moved file keeps its bytes.
TEST(HFSReader, MovingAFileKeepsTheUsedSectorsAndItsData)
{
    Fixture f;
    const fs::path image = MakeHfsutilsVolume(
        f, {{":readme.txt", (f.source / "readme.txt").string()},
            {":Mixed_Case.DAT", (f.source / "Mixed_Case.DAT").string()}});
    int status = -1;
    auto document = OpenDocument(image, status);
    ASSERT_EQ(status, 0);
    OrvelISONodeTree* root = document->RootFolder;
    OrvelISONodeObject* source = root->FindChild("Mixed_Case.DAT");
    ASSERT_NE(nullptr, source);
    ASSERT_TRUE(source->Extras().HFSRecord);
    auto* folder = dynamic_cast<OrvelISONodeTree*>(root->FindChild("Sub Dir"));
    ASSERT_NE(nullptr, folder);
    const uint32_t before = document->UsedSectors.load();
    const uint32_t sectors = (5003 + 2047) / 2048;

    OrvelISONodeObject* moved = nullptr;
    ASSERT_EQ(0, folder->AddCopyOf(source, &moved));
    EXPECT_EQ(before + sectors, document->UsedSectors.load()) << "a copy is written apart";
    ASSERT_EQ(0, root->RemoveChild(source));
    EXPECT_EQ(before, document->UsedSectors.load()) << "a move changes no size";
    // A copy of the copy, removed again, gives back exactly what it took.
    OrvelISONodeObject* again = nullptr;
    ASSERT_EQ(0, root->AddCopyOf(moved, &again));
    ASSERT_EQ(0, root->RemoveChild(again));
    EXPECT_EQ(before, document->UsedSectors.load());

    document->ISO9660Enabled = 1;
    document->RockRidgeEnabled = 1;
    const fs::path saved = f.dir / "moved.iso";
    ASSERT_EQ(0, document->SaveToFile(saved.c_str(), nullptr, nullptr));
    MustRun("xorriso -osirrox on -indev " + ShellQuote(saved.string()) + " -extract / " +
            ShellQuote((f.dir / "out").string()) + " 2>&1");
    EXPECT_FALSE(fs::exists(f.dir / "out" / "Mixed_Case.DAT"));
    const std::vector<uint8_t> data = ReadWholeFile(f.dir / "out" / "Sub Dir" / "Mixed_Case.DAT");
    EXPECT_EQ(f.files["Mixed_Case.DAT"], std::string(data.begin(), data.end()));
    document->CloseImage();
    EXPECT_EQ(document->UsedSectors.load(), 16u);
}

}  // namespace
