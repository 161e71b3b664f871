// Apple volumes written by the image writers, checked by independent
// readers: mmls for the partition map, hpfsck/hpls/hpcopy and sleuthkit for
// HFS+, hmount/hls/hcopy for HFS, and our own reader reading back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "core/status_codes.h"
#include "imagetree/hfs_catalog_writer.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/ucs2_text.h"
#include "tests/support/apple_volume.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::Decomposed;
using orvel::test::ExtractPartition;
using orvel::test::ForkedFile;
using orvel::test::FsstatValue;
using orvel::test::MacBinary;
using orvel::test::MakeAppleTestTree;
using orvel::test::MakeForkedHFSVolume;
using orvel::test::PatternBytes;
using orvel::test::ReadTree;
using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

// Saves folder trees as disc images that hold an HFS or HFS+ volume, alone or beside ISO 9660 and
// Joliet, and checks that names and bytes come back unchanged. The common path is: build a source
// tree, save it, cut the Apple volume out with ExtractPartition, then run outside tools on that
// bare volume and compare with a map of expected contents. The later tests start from an existing
// volume instead, editing it in place or carrying its resource forks into a new image. Each test
// has its own TempDir, which doubles as HOME where hfsutils are used, because hcopy and hls act on
// whatever hmount last recorded there.
std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

// Returns the status of the save instead of expecting zero, so a test can also ask for a save that
// must fail. Setup steps use EXPECT because ASSERT needs a function that returns void. Just one
// Apple format is switched on per call: plus=true gives HFS+, plus=false gives HFS.
int SaveImage(const fs::path& source, const fs::path& image, bool plus, bool iso, const char* label = "Hybrid Vol")
{
    OrvelISOControl doc;
    EXPECT_EQ(0, doc.NewImage());
    doc.ISO9660Enabled = iso ? 1 : 0;
    doc.JolietEnabled = iso ? 1 : 0;
    doc.HFSPlusEnabled = plus ? 1 : 0;
    doc.HFSEnabled = plus ? 0 : 1;
    // The root's name becomes the volume name, which the tests later look for in fsstat's output,
    // in VolumeLabel and as the folder 7-Zip extracts into.
    doc.RootFolder->Name = label;
    // The directory iterator gives entries in no fixed order, so the tests cannot count on names
    // reaching the document sorted.
    for (const fs::directory_entry& entry : fs::directory_iterator(source))
        EXPECT_EQ(0, doc.RootFolder->AddDiskItem(entry.path().c_str(), nullptr)) << entry.path();
    // The document ends with this call, so whatever reads the image afterwards has nothing but the
    // file to go by.
    return doc.SaveToFile(image.c_str(), nullptr, nullptr);
}

TEST(HfsPlusHybrid, SleuthkitAnd7ZipFindEveryFileByNameWithItsBytes)
{
    TempDir dir;
    const auto files = MakeAppleTestTree(dir / "src", 60);
    const fs::path image = dir / "hybrid.iso";
    ASSERT_EQ(0, SaveImage(dir / "src", image, true, true));
    // The tools below get no partition offset, so the volume has to start at byte 0 of the file
    // they are given.
    const fs::path volume = ExtractPartition(image, dir / "volume.hfsplus");

    auto stat = RunCommand("fsstat -f hfs " + Q(volume));
    ASSERT_EQ(0, stat.exit_code) << stat.output;
    EXPECT_EQ("Hybrid Vol", FsstatValue(stat.output, "Volume Name"));
    EXPECT_EQ(std::to_string(files.size()), FsstatValue(stat.output, "Number of files"));
    EXPECT_EQ("3", FsstatValue(stat.output, "Number of folders")) << "the root is not counted";

    // Lookups by name go down the catalog's index, so a name out of order
    // would not be found.
    int many = 0;
    for (const auto& [path, data] : files) {
        // The counter moves only for paths under many/, since && stops at the first false test.
        // The paths numbered 0, 10, 20 and so on are looked up and the rest skipped: 60 such paths
        // would leave six.
        if (path.rfind("many/", 0) == 0 && many++ % 10)
            continue;  // a sample of the big folder is enough
        // HFS+ keeps names decomposed; sleuthkit compares them as stored.
        const std::string stored = Decomposed(path);
        auto inode = RunCommand("ifind -f hfs -n " + ShellQuote(stored) + " " + Q(volume));
        ASSERT_EQ(0, inode.exit_code) << path << "\n" << inode.output;
        // ifind prints the catalog number followed by a newline, so the text is cut at the first
        // line end before it goes into the icat command. The file's bytes go to out.bin, which
        // each pass overwrites, and are compared from there.
        auto content = RunCommand("icat -f hfs " + Q(volume) + " " + inode.output.substr(0, inode.output.find('\n')) +
                                  " > " + Q(dir / "out.bin"));
        ASSERT_EQ(0, content.exit_code) << path;
        EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), ReadWholeFile(dir / "out.bin")) << path;
    }

    // Standard error is joined to the output so that the search for WARNING sees messages on
    // either stream, not just the exit code.
    auto extract = RunCommand("7zz x -y -o" + Q(dir / "x") + " " + Q(volume) + " 2>&1");
    ASSERT_EQ(0, extract.exit_code) << extract.output;
    EXPECT_EQ(std::string::npos, extract.output.find("WARNING")) << extract.output;
    // This pass covers the whole map, including the files of the big folder that the name lookups
    // skipped.
    for (const auto& [path, data] : files)
        EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()),
                  ReadWholeFile(dir / "x" / "Hybrid Vol" / Decomposed(path)))
            << path;
}

TEST(HfsHybrid, HfsutilsReadEveryFileByName)
{
    TempDir dir;
    const auto files = MakeAppleTestTree(dir / "src", 60);
    const fs::path image = dir / "hybrid.iso";
    ASSERT_EQ(0, SaveImage(dir / "src", image, false, true));
    const fs::path volume = ExtractPartition(image, dir / "volume.hfs");
    // hfsutils keeps its current volume under $HOME: each test has its own.
    const std::string env = "HOME=" + Q(dir.path()) + " ";
    // hmount records the volume as the current one; the hcopy calls below name only a path inside
    // it and depend on this step.
    ASSERT_EQ(0, RunCommand(env + "hmount " + Q(volume)).exit_code);
    for (const auto& [path, data] : files) {
        // hfsutils names are Mac Roman bytes.
        std::string macPath = ":" + path;
        // HFS separates folders with colons, and a leading colon makes the path relative to the
        // current folder, here the root. For example, many/a becomes :many:a.
        for (char& c : macPath) c = c == '/' ? ':' : c;
        // printf %s adds no newline, which would otherwise become part of the converted name. The
        // pipeline's exit code is that of iconv, so a name Mac Roman cannot hold stops the test
        // here.
        auto convert = RunCommand("printf %s " + ShellQuote(macPath) + " | iconv -f UTF-8 -t MACINTOSH");
        ASSERT_EQ(0, convert.exit_code);
        const fs::path out = dir / "out.bin";
        // Without this, a copy left by the previous file could be taken for the result of this
        // one.
        fs::remove(out);
        // The -r mode copies the data fork raw; hcopy's other modes may translate text or wrap the
        // file, and the bytes would then differ.
        auto copy = RunCommand(env + "hcopy -r " + ShellQuote(convert.output) + " " + Q(out));
        ASSERT_EQ(0, copy.exit_code) << path << "\n" << copy.output;
        EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), ReadWholeFile(out)) << path;
    }
    RunCommand(env + "humount");
}

TEST(AppleVolumes, OurReaderOpensWhatWeWriteWithAndWithoutISO9660)
{
    struct Case {
        bool plus, iso;
    };
    // All four pairings run, because the volume is reached differently: alone it is the tree the
    // open shows, beside ISO 9660 it has to be loaded explicitly.
    for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
        SCOPED_TRACE(std::string(c.plus ? "HFS+" : "HFS") + (c.iso ? " beside ISO 9660" : " alone"));
        TempDir dir;
        const auto files = MakeAppleTestTree(dir / "src", 3);
        const fs::path image = dir / "out.img";
        ASSERT_EQ(0, SaveImage(dir / "src", image, c.plus, c.iso));
        OrvelISOControl doc;
        ASSERT_EQ(0, doc.OpenImage(image.c_str(), false, nullptr, nullptr));
        EXPECT_EQ(c.plus ? 1 : 0, doc.HFSPlusFound);
        EXPECT_EQ(c.plus ? 0 : 1, doc.HFSFound);
        // Beside ISO 9660 (and so Joliet) the open shows the Joliet tree; the
        // Apple tree is what this reads, so it is loaded on its own.
        if (c.iso) {
            // The tree shown by the open is freed by hand before the Apple one takes its place,
            // and the pointer is cleared so that it never refers to the freed tree while the
            // volume loads.
            delete doc.RootFolder;
            doc.RootFolder = nullptr;
            ASSERT_EQ(0, c.plus ? doc.LoadHFSPlusVolume() : doc.LoadHFSVolume());
        }
        // A root with its own HFS or HFS+ record shows that the tree under test came from the
        // Apple volume and not from Joliet.
        ASSERT_NE(nullptr,
                  c.plus ? doc.RootFolder->Extras().HFSPlusRecord.get() : doc.RootFolder->Extras().HFSRecord.get());
        EXPECT_EQ("Hybrid Vol", doc.VolumeLabel);
        fs::create_directories(dir / "x");
        ASSERT_EQ(0, doc.RootFolder->Extract((dir / "x").string(), 1, nullptr, nullptr));
        std::map<std::string, std::string> expected;
        // Only HFS+ names are expected in decomposed form; names from HFS must read back just as
        // they were given.
        for (const auto& [path, data] : files) expected[c.plus ? Decomposed(path) : path] = data;
        // The root folder extracts as a folder of the volume's name, or as
        // the folder itself.
        const fs::path named = dir / "x" / "Hybrid Vol";
        // Comparing whole maps also catches files that should not be there, which a loop over the
        // expected ones would miss.
        EXPECT_EQ(expected, ReadTree(fs::exists(named) ? named : dir / "x"));
    }
}

TEST(AppleVolumes, AnHFSVolumeTooLargeForItsBlockNumbersFailsBeforeWriting)
{
    TempDir dir;
    fs::create_directories(dir / "src");
    // A sparse file: the size counts, not the disk space.
    { std::ofstream(dir / "src" / "big.bin"); }
    // resize_file needs an existing file, so the stream above is opened and closed in its own
    // block first. The new length is 49 * 1048576 = 51380224 bytes.
    fs::resize_file(dir / "src" / "big.bin", 49ull << 20);
    const fs::path image = dir / "out.iso";
    // The refusal must arrive as this particular status and leave no file at the target path. The
    // same source then saves as HFS+, which shows that the format was the obstacle and not the
    // source.
    EXPECT_EQ(kImageHfsTooLarge, SaveImage(dir / "src", image, false, true));
    EXPECT_FALSE(fs::exists(image));
    // HFS+ has 32-bit block numbers.
    EXPECT_EQ(0, SaveImage(dir / "src", image, true, true));
}

TEST(AppleVolumes, NamesCutToTheFormatsLimitStayUnique)
{
    TempDir dir;
    const std::string stem(40, 'n');
    std::map<std::string, std::string> files;
    // The two long names have 41 characters and differ only in the last, so cutting them to 31
    // makes them equal. The other two differ only in case, which HFS ignores when it compares
    // names. The source folder must lie on a case-sensitive file system, or same and SAME would be
    // one folder.
    for (const std::string& name : {stem + "1", stem + "2", std::string("same"), std::string("SAME")}) {
        fs::create_directories(dir / "src" / name);
        // Length plus last character gives a different seed for each name: 90, 91, 105 and 73.
        files[name] = PatternBytes(10, static_cast<unsigned>(name.size() + name.back()));
        WriteWholeFile(dir / "src" / name / "f", files[name]);
    }
    const fs::path image = dir / "out.iso";
    ASSERT_EQ(0, SaveImage(dir / "src", image, false, true));
    const fs::path volume = ExtractPartition(image, dir / "volume.hfs");
    const std::string env = "HOME=" + Q(dir.path()) + " ";
    ASSERT_EQ(0, RunCommand(env + "hmount " + Q(volume)).exit_code);
    auto listing = RunCommand(env + "hls -1");
    // Unmounting before the checks means a failed one does not leave the volume mounted.
    RunCommand(env + "humount");
    std::set<std::string> names;
    std::istringstream lines(listing.output);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 31u) << line;
        names.insert(line);
    }
    // Equal lines would merge in the set, so four entries mean four different names.
    EXPECT_EQ(4u, names.size()) << listing.output;
    EXPECT_EQ(1u, names.count(stem.substr(0, 31))) << listing.output;
    // The second long name gives up two more characters for its suffix: 29 + 2 = 31, still within
    // the limit.
    EXPECT_EQ(1u, names.count(stem.substr(0, 29) + "~1")) << listing.output;
}

TEST(AppleVolumes, SavedInPlaceTheHFSPlusVolumeShowsTheEditedTree)
{
    TempDir dir;
    const auto files = MakeAppleTestTree(dir / "src", 3);
    const fs::path image = dir / "image.iso";
    ASSERT_EQ(0, SaveImage(dir / "src", image, true, true));
    {
        OrvelISOControl doc;
        ASSERT_EQ(0, doc.OpenImage(image.c_str(), false, nullptr, nullptr));
        // The Joliet tree is the document; the HFS+ volume is written from it.
        ASSERT_EQ(1, doc.HFSPlusFound);
        // HFSPlusFound reports what the open met in the image, while this flag asks for the volume
        // to be written.
        doc.HFSPlusEnabled = 1;
        WriteWholeFile(dir / "added.txt", std::string("added in place"));
        ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "added.txt").c_str(), nullptr));
        doc.SetModified(1);
        ASSERT_EQ(0, doc.SaveInPlace(nullptr, nullptr));
    }
    const fs::path volume = ExtractPartition(image, dir / "volume.hfsplus");
    // The header tells an in-place save by its last-mounted version.
    const std::vector<uint8_t> header = ReadWholeFile(volume);
    // The HFS+ volume header starts at byte 1024 of the volume and keeps the last-mounted version
    // in the four bytes at offset 8, so bytes 1032 to 1035 are read.
    EXPECT_EQ("VREL", std::string(header.begin() + 1024 + 8, header.begin() + 1024 + 12));
    auto extract = RunCommand("7zz x -y -o" + Q(dir / "x") + " " + Q(volume) + " 2>&1");
    ASSERT_EQ(0, extract.exit_code) << extract.output;
    std::map<std::string, std::string> expected;
    for (const auto& [path, data] : files) expected[Decomposed(path)] = data;
    expected["added.txt"] = "added in place";
    // 7-Zip puts the tree in a folder of the volume's name, which the save
    // takes from the document's label (the Joliet one).
    const fs::directory_iterator folder(dir / "x");
    // An empty output folder would make the iterator equal to the end iterator, which must not be
    // dereferenced below.
    ASSERT_NE(folder, fs::directory_iterator());
    EXPECT_EQ(expected, ReadTree(folder->path()));
}

TEST(AppleVolumes, ResourceForksOfAnOpenedHFSVolumeAreCopiedIntoTheNewOne)
{
    TempDir dir;
    const std::string env = "HOME=" + Q(dir.path()) + " ";
    const std::string data = PatternBytes(5000, 11), resource = PatternBytes(70000, 12);
    const fs::path source = dir / "source.hfs";
    // A fatal failure inside the helper returns only from the helper; this wrapper ends the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(MakeForkedHFSVolume(source, dir.path(), {{"forked", data, resource}}));

    for (bool iso : {false, true}) {
        SCOPED_TRACE(iso ? "beside ISO 9660" : "alone");
        OrvelISOControl doc;
        // Each pass opens the source anew, so the second save does not start from a document the
        // first one has already used.
        ASSERT_EQ(0, doc.OpenImage(source.c_str(), false, nullptr, nullptr));
        ASSERT_EQ(1, doc.HFSFound);
        doc.ISO9660Enabled = iso ? 1 : 0;
        doc.HFSEnabled = 1;
        const fs::path image = dir / "out.img";
        ASSERT_EQ(0, doc.SaveToFile(image.c_str(), nullptr, nullptr));
        const fs::path volume = ExtractPartition(image, dir / "volume.hfs");
        ASSERT_EQ(0, RunCommand(env + "hmount " + Q(volume)).exit_code);
        fs::remove(dir / "out.bin");
        // The -m mode writes MacBinary, which puts both forks and the Finder information into one
        // file.
        auto copy = RunCommand(env + "hcopy -m :forked " + Q(dir / "out.bin"));
        RunCommand(env + "humount");
        ASSERT_EQ(0, copy.exit_code) << copy.output;
        const std::vector<uint8_t> out = ReadWholeFile(dir / "out.bin");
        const std::string expected = MacBinary("forked", data, resource);
        // The output may be longer than the expected text, so only the expected length is
        // compared; this check keeps the iterators below inside the buffer.
        ASSERT_GE(out.size(), expected.size());
        // The forks, byte for byte, and the Finder type and creator.
        EXPECT_EQ(expected.substr(65, 8), std::string(out.begin() + 65, out.begin() + 73));
        // The MacBinary header takes 128 bytes and each fork is padded to a multiple of 128. The
        // 5000 data bytes fill 5120, so the resource fork starts at 128 + 5120 = 5248. Apart from
        // type and creator, the header is left out of the comparison.
        EXPECT_EQ(expected.substr(128), std::string(out.begin() + 128, out.begin() + static_cast<long>(expected.size())));
    }
}


// A save in place moves a resource fork whose blocks do not start on a sector
// (here: an hformat volume of 512-byte blocks).  The document then names the
// copy, so a second save of the same document finds the fork again instead
// of dropping it.
TEST(AppleVolumes, AResourceForkMovedByASaveInPlaceSurvivesTheNextSave)
{
    TempDir dir;
    const std::string env = "HOME=" + Q(dir.path()) + " ";
    // The lengths are chosen against 512-byte blocks: a fork of 1500 bytes takes three blocks,
    // 1536 bytes, which is no whole 2048-byte sector, so what follows can start in the middle of
    // one. The third file has an empty data fork and only a resource fork.
    const std::vector<ForkedFile> forked = {{"first", PatternBytes(700, 21), PatternBytes(1500, 22)},
                                            {"second", PatternBytes(3000, 23), PatternBytes(70000, 24)},
                                            {"third", PatternBytes(0, 25), PatternBytes(5000, 26)}};
    const fs::path image = dir / "forks.hfs";
    ASSERT_NO_FATAL_FAILURE(MakeForkedHFSVolume(image, dir.path(), forked));

    // hcopy -m of every forked file from the saved volume, and our own
    // reader over the document's idea of where each fork lies.
    auto checkForks = [&](OrvelISOControl& doc, const std::string& when) {
        SCOPED_TRACE(when);
        // The volume is cut out again on every call, because each save changes the image and an
        // earlier copy would show the old state.
        const fs::path volume = ExtractPartition(image, dir / "volume.hfs");
        ASSERT_EQ(0, RunCommand(env + "hmount " + Q(volume)).exit_code);
        for (const ForkedFile& f : forked) {
            fs::remove(dir / "out.bin");
            auto copy = RunCommand(env + "hcopy -m :" + f.name + " " + Q(dir / "out.bin"));
            ASSERT_EQ(0, copy.exit_code) << f.name << "\n" << copy.output;
            const std::vector<uint8_t> out = ReadWholeFile(dir / "out.bin");
            const std::string expected = MacBinary(f.name, f.data, f.resource);
            ASSERT_GE(out.size(), expected.size()) << f.name;
            EXPECT_EQ(expected.substr(128), std::string(out.begin() + 128, out.begin() + static_cast<long>(expected.size())))
                << f.name;
        }
        RunCommand(env + "humount");
        for (const ForkedFile& f : forked) {
            OrvelISONodeObject* node = nullptr;
            for (OrvelISONodeObject* child : doc.RootFolder->Children)
                if (child->Name == f.name)
                    node = child;
            ASSERT_NE(nullptr, node) << f.name;
            ASSERT_NE(nullptr, node->Extras().HFSRecord.get()) << f.name;
            std::vector<uint8_t> fork(f.resource.size());
            uint32_t done = 0;
            // The read follows the extents held in the node's record. If a save moved the fork
            // without updating them, other bytes would come back even though the hfsutils check
            // above passed.
            ASSERT_EQ(0, doc.ReadHFSFork(node->Extras().HFSRecord->ResourceFork, 0, static_cast<uint32_t>(fork.size()),
                                         fork.data(), &done))
                << f.name;
            EXPECT_EQ(f.resource, std::string(fork.begin(), fork.end())) << f.name;
        }
    };

    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage(image.c_str(), false, nullptr, nullptr));
    ASSERT_EQ(1, doc.HFSFound);
    std::map<std::string, uint32_t> before;
    // The first sector of each resource fork is noted before any save, as the reference for
    // telling whether the fork moved.
    for (OrvelISONodeObject* child : doc.RootFolder->Children)
        if (child->Extras().HFSRecord && !child->Extras().HFSRecord->ResourceFork.empty())
            before[child->Name] = child->Extras().HFSRecord->ResourceFork.front().FirstSector;
    ASSERT_EQ(forked.size(), before.size());
    // Both rounds use the same document without reopening the image, so the second save has to
    // find the forks through the records the first one left behind.
    for (int round = 1; round <= 2; ++round) {
        const std::string added = "added" + std::to_string(round) + ".txt";
        WriteWholeFile(dir / added, "save " + std::to_string(round));
        ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / added).c_str(), nullptr));
        doc.SetModified(1);
        ASSERT_EQ(0, doc.SaveInPlace(nullptr, nullptr)) << "save " << round;
        if (round == 1) {
            int moved = 0;
            for (OrvelISONodeObject* child : doc.RootFolder->Children) {
                // The file added in this round is not in the map and is skipped, which also keeps
                // the lookup with [] below from inserting new entries.
                if (!before.count(child->Name))
                    continue;
                ASSERT_NE(nullptr, child->Extras().HFSRecord.get()) << child->Name;
                ASSERT_FALSE(child->Extras().HFSRecord->ResourceFork.empty())
                    << child->Name << ": the node lost its fork";
                if (child->Extras().HFSRecord->ResourceFork.front().FirstSector != before[child->Name])
                    ++moved;
            }
            // If every fork had stayed in place, the second round would prove nothing about moved
            // forks, so the test insists that at least one did move.
            ASSERT_GT(moved, 0) << "no fork had to move: the case is not shown";
        }
        checkForks(doc, "after save " + std::to_string(round));
    }
}

}  // namespace
