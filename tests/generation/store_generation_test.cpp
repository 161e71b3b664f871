// Generating a document's image into the block store and reading it back as
// a file: byte for byte what saving the same document writes, accepted by
// the independent readers, and holding file data only by reference.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "generation/cd_mem_mgr.h"
#include "core/status_codes.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/output_control.h"
#include "tests/support/store_compare.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::DescribeDifference;
using orvel::test::ReadStore;
using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WithoutGenerationTimes;
using orvel::test::WriteWholeFile;

namespace {

// Temporary paths end up in shell command lines, so each is quoted here before it is joined into
// one.
std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

// ASSERT_EQ needs a function returning void, and its failure leaves just this helper. The calling
// test is marked failed but carries on with its next statement, so later checks there may fail as
// a consequence.
void MustRun(const std::string& command)
{
    auto result = RunCommand(command);
    ASSERT_EQ(0, result.exit_code) << command << "\n" << result.output;
}

// files files in nested folders: UTF-8 names, names of 100 to 180
// characters (longer than Joliet and a plain record can hold), sizes from 0
// to a few hundred KiB.
void MakeSourceTree(const fs::path& root, int files)
{
    // The fixed seed gives the same sizes and bytes on every run, so a failure can be repeated.
    // Reordering the draws below changes the whole tree.
    std::mt19937 random(11);
    std::vector<fs::path> folders{root};
    fs::path deep = root;
    for (int level = 1; level <= 7; ++level) {
        // Each pass appends to the previous path, so the seventh folder lies seven levels below
        // the root. With the root that makes the eight directory levels that ISO 9660
        // traditionally allows.
        deep /= "Ebene " + std::to_string(level) + " ordner ß";
        folders.push_back(deep);
    }
    // With the root and the seven nested folders this makes 20 entries. Each "dir N" itself
    // receives no file, since just its "sub" is in the list.
    for (int i = 0; i < 12; ++i) folders.push_back(root / ("dir " + std::to_string(i)) / "sub");
    for (const fs::path& folder : folders) fs::create_directories(folder);
    for (int i = 0; i < files; ++i) {
        std::string name;
        // The number i in each name keeps names unique. Case 2 gives 102 to 178 letters before the
        // number: i = 2 gives 102 and i = 78 gives 178. As 20 folders is a multiple of 4, a folder
        // gets one kind of name; the root, for example, gets the "plain" ones.
        switch (i % 4) {
        case 0: name = "plain " + std::to_string(i) + ".txt"; break;
        case 1: name = "naïve café 文件 " + std::to_string(i) + ".dat"; break;
        case 2: name = std::string(100 + i % 80, 'L') + " " + std::to_string(i) + ".bin"; break;
        default: name = "Mixed Case Name " + std::to_string(i); break;
        }
        // Every 60th file is large and the rest have 0 to 5999 bytes. With 1000 files, i = 0, 60,
        // ... 960 gives 17 large ones of 200000 to 200960 bytes, about 3.4 MB together, beside
        // roughly 3 MB of small ones.
        const size_t size = i % 60 == 0 ? 200000 + static_cast<size_t>(i) : static_cast<size_t>(random() % 6000);
        std::string data(size, '\0');
        for (char& c : data) c = static_cast<char>(random());
        // Files are dealt out in turn: i = 23 goes to folder 23 % 20 = 3. A count of 1000 puts 50
        // files in each folder, and 40 still puts two in each.
        WriteWholeFile(folders[static_cast<size_t>(i) % folders.size()] / name, data);
    }
}

// Adds the entries of source one by one, so that they land directly in the image root and source
// itself does not become a folder there. A failed assertion stops the adding but not the calling
// test.
void AddTree(OrvelISOControl& doc, const fs::path& source)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(source))
        ASSERT_EQ(0, doc.RootFolder->AddDiskItem(entry.path().c_str(), nullptr)) << entry.path();
}

// A no-emulation loader of 4 sectors that carries a boot information table.
void MakeLoader(const fs::path& path)
{
    std::string loader(8192, '\x90');
    // This overload copies up to a terminating zero byte. None of the four bytes is zero, so
    // exactly four are replaced and the length stays 8192.
    loader.replace(0, 4, "\xFA\xEA\x40\x7C");
    // The two bytes at offset 16 are little-endian: 0x00 + 0x20 * 256 = 8192, which equals the
    // size of the file written below.
    loader[16] = 0x00;
    loader[17] = 0x20;  // stated length 8192
    WriteWholeFile(path, loader);
}

// The parameter rows fill this by position, so the order of the fields must match the order of the
// values in the braces there.
struct Settings {
    int level;
    bool rockRidge;
    bool joliet;
    bool boot;
};

class StoreEqualsSave : public ::testing::TestWithParam<Settings> {};

// Builds one document and writes it twice, first into the store and then with SaveToFile, and
// compares the two. Saving after generating also shows that generating leaves the document in a
// state that still saves to the same image.
TEST_P(StoreEqualsSave, AThousandFilesReadBackAsTheSavedImage)
{
    const Settings settings = GetParam();
    TempDir dir;
    MakeSourceTree(dir / "src", 1000);
    MakeLoader(dir / "loader.bin");
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.NewImage());
    doc.ISOLevel = settings.level;
    doc.RockRidgeEnabled = settings.rockRidge;
    doc.JolietEnabled = settings.joliet;
    AddTree(doc, dir / "src");
    if (settings.boot) {
        ASSERT_EQ(0, doc.SetBootImage((dir / "loader.bin").c_str(), 0, 0, 4));
    }

    // The spill folder lies beside "src", not in it, so the store's own file cannot become part of
    // the tree being imaged.
    fs::create_directories(dir / "tmp");
    OrvelCDMemMgr store(2048, (dir / "tmp").c_str(), 0, OrvelCDMemMgr::kDefaultBlockCount);
    ASSERT_EQ(0, doc.GenerateToStore(&store, nullptr, nullptr));
    const std::vector<uint8_t> generated = ReadStore(store);
    ASSERT_EQ(0, doc.SaveToFile((dir / "saved.iso").c_str(), nullptr, nullptr));
    const std::vector<uint8_t> saved = ReadWholeFile(dir / "saved.iso");
    // The two runs happen at different moments, so generation times are masked on both sides
    // before comparing. Comparing a description with the empty string keeps a failure message
    // readable, where comparing the vectors would print their bytes.
    ASSERT_EQ("", DescribeDifference(WithoutGenerationTimes(saved), WithoutGenerationTimes(generated)));
    // LastImageEnd counts 2048-byte sectors. It is widened to 64 bits before the multiplication,
    // so the product cannot wrap at 32 bits.
    EXPECT_EQ(uint64_t{doc.LastImageEnd} * 2048, generated.size());

    // File data stays in its files: the spill file holds the generated
    // structures only.
    ASSERT_FALSE(store.SpillPath().empty());
    // The spill file must stay below a quarter of the image. The source files alone hold over 6
    // MB, so copying their data into the spill file would bring it close to the full image size
    // and fail here.
    EXPECT_LT(fs::file_size(store.SpillPath()) * 4, generated.size());
}

// The values are level, Rock Ridge, Joliet and boot. Booting is tried both with and without Rock
// Ridge, and the rows include each name extension without the other as well as both together.
INSTANTIATE_TEST_SUITE_P(Settings, StoreEqualsSave,
                         ::testing::Values(Settings{2, true, true, true}, Settings{1, true, true, false},
                                           Settings{0, false, true, true}, Settings{2, true, false, false}));

// Checks just that the store and the saved file agree for these two kinds of image, not that the
// result is valid for either console.
TEST(GenerateToStore, XboxAndPspImagesMatchTheirSavedFiles)
{
    TempDir dir;
    MakeSourceTree(dir / "src", 60);
    // Each pass has its own document and store, so settings of the first kind cannot leak into the
    // second. The file saved.iso is overwritten, and the kind is added to the messages to tell the
    // passes apart.
    for (int kind : {0, 1}) {
        OrvelISOControl doc;
        ASSERT_EQ(0, doc.NewImage());
        (kind == 0 ? doc.XboxEnabled : doc.PspEnabled) = 1;
        doc.JolietEnabled = 1;
        AddTree(doc, dir / "src");
        OrvelCDMemMgr store(2048, dir.path().c_str(), 0, OrvelCDMemMgr::kDefaultBlockCount);
        ASSERT_EQ(0, doc.GenerateToStore(&store, nullptr, nullptr)) << kind;
        const std::vector<uint8_t> generated = ReadStore(store);
        ASSERT_EQ(0, doc.SaveToFile((dir / "saved.iso").c_str(), nullptr, nullptr)) << kind;
        EXPECT_EQ("", DescribeDifference(WithoutGenerationTimes(ReadWholeFile(dir / "saved.iso")),
                                         WithoutGenerationTimes(generated)))
            << kind;
    }
}

// Uses the same options as the first row of StoreEqualsSave, but judges the image by outside
// tools. This catches errors that GenerateToStore and SaveToFile might share, which a comparison
// of the two cannot show.
TEST(GenerateToStore, TheStoreImagePassesEveryIndependentReader)
{
    TempDir dir;
    MakeSourceTree(dir / "src", 1000);
    MakeLoader(dir / "loader.bin");
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.NewImage());
    doc.ISOLevel = 2;
    doc.RockRidgeEnabled = 1;
    doc.JolietEnabled = 1;
    AddTree(doc, dir / "src");
    ASSERT_EQ(0, doc.SetBootImage((dir / "loader.bin").c_str(), 0, 0, 4));
    OrvelCDMemMgr store(2048, dir.path().c_str(), 0, OrvelCDMemMgr::kDefaultBlockCount);
    ASSERT_EQ(0, doc.GenerateToStore(&store, nullptr, nullptr));
    const std::vector<uint8_t> image = ReadStore(store);
    const fs::path iso = dir / "store.iso";
    // The tools read files, so the image is copied out of the store to disk first.
    WriteWholeFile(iso, image.data(), image.size());
    const std::string quoted = Q(iso);

    // The verdict is taken from the text, not from the exit code: a line containing ": " counts as
    // a complaint unless it is about name length.
    auto verify = RunCommand("isovfy " + quoted);
    std::string complaints;
    std::istringstream lines(verify.output);
    // isovfy knows identifiers of at most 31 characters; longer ISO 9660:1999
    // names are the only complaint allowed.
    for (std::string line; std::getline(lines, line);)
        if (line.find(": ") != std::string::npos && line.find("File name length") == std::string::npos)
            complaints += line + "\n";
    EXPECT_TRUE(complaints.empty()) << complaints.substr(0, 3000);

    auto info = RunCommand("isoinfo -d -i " + quoted);
    // The size stated in the volume descriptor is in 2048-byte blocks and must match the number of
    // bytes actually read from the store.
    EXPECT_NE(std::string::npos, info.output.find("Volume size is: " + std::to_string(image.size() / 2048)))
        << info.output;
    EXPECT_NE(std::string::npos, info.output.find("Joliet with UCS level 3 found"));
    EXPECT_NE(std::string::npos, info.output.find("Rock Ridge signatures version 1 found"));
    EXPECT_NE(std::string::npos, info.output.find("El Torito"));
    // Each name extension is listed separately. File 5 has 5 % 4 = 1 and so a UTF-8 name, looked
    // up in the Rock Ridge listing; file 3 has a mixed-case name with spaces, looked up in the
    // Joliet one.
    EXPECT_NE(std::string::npos, RunCommand("isoinfo -R -l -i " + quoted).output.find("naïve café 文件 5.dat"));
    EXPECT_NE(std::string::npos, RunCommand("isoinfo -J -l -i " + quoted).output.find("Mixed Case Name 3"));
    EXPECT_EQ(0, RunCommand("isoinfo -l -i " + quoted).exit_code);
    auto found = RunCommand("xorriso -indev " + quoted + " -find / -type f 2>/dev/null");
    int listed = 0;
    std::istringstream foundLines(found.output);
    // xorriso prints each path in single quotes, so a line starting with '/ is one file; rfind
    // with position 0 tests just that prefix. The count must be exactly 1000, so the boot loader
    // must not appear as a file of this tree.
    for (std::string line; std::getline(foundLines, line);) listed += line.rfind("'/", 0) == 0 ? 1 : 0;
    EXPECT_EQ(1000, listed) << found.output.substr(0, 1000);
    // File 2 has 102 letters before " 2.bin". Searching for 100 of them followed by that ending
    // matches the tail of the name, and a name cut short would have lost the ending.
    EXPECT_NE(std::string::npos, found.output.find(std::string(100, 'L') + " 2.bin"));
    auto boot = RunCommand("xorriso -indev " + quoted + " -report_el_torito plain 2>/dev/null");
    EXPECT_TRUE(std::regex_search(boot.output, std::regex(R"(El Torito boot img :\s+1\s+BIOS)"))) << boot.output;

    // 7-Zip reads the Joliet tree: the same contents must come out.
    auto seven = RunCommand("7zz x -y -o" + Q(dir / "7zz") + " " + quoted);
    // Fatal, because the checks below need the extracted files.
    ASSERT_EQ(0, seven.exit_code) << seven.output;
    // It also shows the boot image, as a file of its own "[BOOT]" folder.
    EXPECT_TRUE(fs::exists(dir / "7zz" / "[BOOT]"));
    // Left in place, the loader would count as one more file and the comparison with the source
    // would fail.
    fs::remove_all(dir / "7zz" / "[BOOT]");
    // Gathers contents without names, because names too long for Joliet cannot come out unchanged.
    // A multiset keeps duplicates, so if two files are empty and one gets lost, the sets still
    // differ.
    auto contents = [](const fs::path& root) {
        std::multiset<std::vector<uint8_t>> all;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file())
                all.insert(ReadWholeFile(entry.path()));
        return all;
    };
    // EXPECT_TRUE on the comparison avoids printing megabytes of file data on failure.
    EXPECT_TRUE(contents(dir / "src") == contents(dir / "7zz"));
}

// An image made by xorriso with Rock Ridge symlinks and 150-character names
// is opened, edited and generated; the names and link targets survive.
TEST(GenerateToStore, RockRidgeNamesAndSymlinksOfAnOpenedImageSurvive)
{
    TempDir dir;
    const fs::path src = dir / "src";
    const std::string longName = std::string(140, 'n') + "_long_name";  // 150 characters
    // This creates "folder" as well as the long-named folder in it, which stays empty and so tests
    // that an empty folder survives.
    fs::create_directories(src / "folder" / std::string(150, 'd'));
    WriteWholeFile(src / "folder" / longName, std::string(5000, 'q'));
    WriteWholeFile(src / "gone.txt", "bye");
    WriteWholeFile(src / "kept.txt", std::string(70000, 'k'));
    // The targets are stored as text and need not exist. They cover a path of 7 + 150 = 157
    // characters, one that climbs to the parent folder, and one of 150 characters that leads
    // nowhere.
    fs::create_symlink("folder/" + longName, src / "link_to_long");
    fs::create_symlink("../kept.txt", src / "folder" / "up_link");
    fs::create_symlink(std::string(150, 't'), src / "dangling");
    MustRun("xorriso -as mkisofs -quiet -R -o " + Q(dir / "in.iso") + " " + Q(src));

    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage((dir / "in.iso").c_str(), false, nullptr, nullptr));
    // The edit removes one file that came with the image and adds one from disk, so the new image
    // mixes data from both sources.
    ASSERT_EQ(0, doc.RootFolder->RemoveChild(doc.RootFolder->FindChild("gone.txt")));
    WriteWholeFile(dir / "added.dat", std::string(3000, 'a'));
    ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "added.dat").c_str(), nullptr));
    doc.RockRidgeEnabled = 1;
    doc.SetModified(1);

    OrvelCDMemMgr store(2048, dir.path().c_str(), 0, OrvelCDMemMgr::kDefaultBlockCount);
    ASSERT_EQ(0, doc.GenerateToStore(&store, nullptr, nullptr));
    const std::vector<uint8_t> image = ReadStore(store);
    ASSERT_EQ(0, doc.SaveToFile((dir / "saved.iso").c_str(), nullptr, nullptr));
    ASSERT_EQ("", DescribeDifference(WithoutGenerationTimes(ReadWholeFile(dir / "saved.iso")),
                                     WithoutGenerationTimes(image)));

    const fs::path out = dir / "out.iso";
    WriteWholeFile(out, image.data(), image.size());
    MustRun("osirrox -indev " + Q(out) + " -extract / " + Q(dir / "x") + " 2>/dev/null");
    // read_symlink returns the link's text without following it, which is why the dangling link
    // can be checked the same way.
    EXPECT_EQ("folder/" + longName, fs::read_symlink(dir / "x" / "link_to_long").string());
    EXPECT_EQ("../kept.txt", fs::read_symlink(dir / "x" / "folder" / "up_link").string());
    EXPECT_EQ(std::string(150, 't'), fs::read_symlink(dir / "x" / "dangling").string());
    EXPECT_TRUE(fs::is_directory(dir / "x" / "folder" / std::string(150, 'd')));
    // The sizes 5000, 70000 and 3000 are not multiples of 2048, so the comparison also checks that
    // each file's exact length is kept, without sector padding.
    EXPECT_EQ(std::vector<uint8_t>(5000, 'q'), ReadWholeFile(dir / "x" / "folder" / longName));
    EXPECT_EQ(std::vector<uint8_t>(70000, 'k'), ReadWholeFile(dir / "x" / "kept.txt"));
    EXPECT_EQ(std::vector<uint8_t>(3000, 'a'), ReadWholeFile(dir / "x" / "added.dat"));
    EXPECT_FALSE(fs::exists(dir / "x" / "gone.txt"));
}

// Passed to Record as its user pointer. The test sets placeFiles before the run; Record fills in
// the other fields.
struct Events {
    std::vector<int> seen;
    uint64_t maxPosition = 0, total = 0;
    bool placeFiles = false;
};

// Notes every event in order. For progress events, a is the position and b the total; the highest
// position and the latest total are kept. The answer is 0 except to a placement query when
// placeFiles is set.
int Record(OrvelOuputControl*, void* user, int event, uint64_t a, uint64_t b)
{
    auto* events = static_cast<Events*>(user);
    events->seen.push_back(event);
    if (event == kOutputProgress) {
        events->maxPosition = std::max(events->maxPosition, a);
        events->total = b;
    }
    return event == kOutputPlacementQuery && events->placeFiles ? kImagePlacedByCallback : 0;
}

// Runs once with the callback declining placement and once with it claiming the files, since the
// expected last events differ.
TEST(GenerateToStore, EventsEndWithTheChecksumPhaseAndNeverSayWritingDone)
{
    TempDir dir;
    MakeSourceTree(dir / "src", 40);
    for (bool placeFiles : {false, true}) {
        OrvelISOControl doc;
        ASSERT_EQ(0, doc.NewImage());
        AddTree(doc, dir / "src");
        Events events;
        events.placeFiles = placeFiles;
        OrvelCDMemMgr store(2048, dir.path().c_str(), 0, OrvelCDMemMgr::kDefaultBlockCount);
        ASSERT_EQ(0, doc.GenerateToStore(&store, Record, &events));
        EXPECT_EQ(0, std::count(events.seen.begin(), events.seen.end(), kOutputWriteDone));
        // Must stay fatal and come before the tail is taken: stepping back two places from the end
        // of a shorter vector would be undefined.
        ASSERT_GE(events.seen.size(), 2u);
        // Without placement the last event must be the checksum phase. With it, the last two must
        // be the checksum phase and then the end of placement.
        const std::vector<int> tail(events.seen.end() - (placeFiles ? 2 : 1), events.seen.end());
        const std::vector<int> expected = placeFiles ? std::vector<int>{kOutputChecksumPhase, kOutputPlacementEnd}
                                                     : std::vector<int>{kOutputChecksumPhase};
        EXPECT_EQ(expected, tail);
        EXPECT_LE(events.maxPosition, events.total);
        // Without this, a run that reported no progress would pass the check above as 0 <= 0.
        EXPECT_GT(events.maxPosition, 0u);
    }
}

// Stores the run number at each event through the user pointer, which must point to a uint64_t.
// Returning 0 leaves placement queries declined, as in Record.
int NoteRun(OrvelOuputControl* output, void* user, int, uint64_t, uint64_t)
{
    *static_cast<uint64_t*>(user) = output->RunNumber;
    return 0;
}

// Placement facts left in the nodes belong to the run that set them: a
// later run, whose context may sit at the same address, does not take them
// for its own.  Files whose paths differ only in case are different files.
TEST(GenerateToStore, PlacementsBelongToTheirRunAndPathsCompareExactly)
{
    TempDir dir;
    fs::create_directories(dir / "src");
    // Both files have 3000 bytes, so size cannot tell them apart, but their contents differ. If
    // one were taken for the other, the extracted bytes would show it. The test needs a file
    // system that distinguishes case.
    WriteWholeFile(dir / "src" / "Same.txt", std::string(3000, 'U'));
    WriteWholeFile(dir / "src" / "same.txt", std::string(3000, 'l'));
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.NewImage());
    doc.AllocateSameFilesOnce = 1;
    doc.RockRidgeEnabled = 1;
    // Here the folder itself is added, unlike in AddTree, so the files sit under a "src" node that
    // can be looked up.
    ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "src").c_str(), nullptr));
    auto* folder = dynamic_cast<OrvelISONodeTree*>(doc.RootFolder->FindChild("src"));
    ASSERT_NE(nullptr, folder);
    ASSERT_EQ(2u, folder->Children.size());
    // Either of the two files will do; the node is kept to see which run marked it last.
    OrvelISONodeObject* file = folder->Children[0];

    uint64_t runs[2] = {};
    for (uint64_t& run : runs) {
        OrvelCDMemMgr store(2048, dir.path().c_str(), 0, OrvelCDMemMgr::kDefaultBlockCount);
        ASSERT_EQ(0, doc.GenerateToStore(&store, NoteRun, &run));
        // The node must carry the number of the run just finished. In the second pass, a mark left
        // over from the first would fail here.
        EXPECT_EQ(run, file->OutputRun);
        const std::vector<uint8_t> image = ReadStore(store);
        const fs::path iso = dir / "out.iso";
        WriteWholeFile(iso, image.data(), image.size());
        MustRun("osirrox -indev " + Q(iso) + " -extract /src " + Q(dir / "x") + " 2>/dev/null");
        EXPECT_EQ(std::vector<uint8_t>(3000, 'U'), ReadWholeFile(dir / "x" / "Same.txt"));
        EXPECT_EQ(std::vector<uint8_t>(3000, 'l'), ReadWholeFile(dir / "x" / "same.txt"));
        // Cleared so that the second pass cannot pass its checks on files extracted by the first.
        fs::remove_all(dir / "x");
    }
    EXPECT_NE(runs[0], runs[1]);
}

TEST(GenerateToStore, RefusesWhatItCannotGenerate)
{
    TempDir dir;
    OrvelISOControl empty;
    OrvelCDMemMgr store(2048, dir.path().c_str(), 0, OrvelCDMemMgr::kDefaultBlockCount);
    // This document never had NewImage called, so there is nothing to generate. A null store on an
    // open document gives the same code below.
    EXPECT_EQ(kImageNothingOpen, empty.GenerateToStore(&store, nullptr, nullptr));

    OrvelISOControl doc;
    ASSERT_EQ(0, doc.NewImage());
    EXPECT_EQ(kImageNothingOpen, doc.GenerateToStore(nullptr, nullptr, nullptr));
    // HFS cannot start a later session of a disc: refused before any block
    // is taken.
    doc.HFSPlusEnabled = 1;
    // The third argument is 30000 instead of the 0 used elsewhere, which makes this store begin at
    // a later block, as a further session would.
    OrvelCDMemMgr session(2048, dir.path().c_str(), 30000, OrvelCDMemMgr::kDefaultBlockCount);
    EXPECT_EQ(kImageHfsMultisession, doc.GenerateToStore(&session, nullptr, nullptr));
    EXPECT_EQ(0u, session.ImageEnd());
    // Switched off again because the same document is generated successfully below.
    doc.HFSPlusEnabled = 0;

    // A store used before is emptied first, not mixed with the new image.
    ASSERT_EQ(0, doc.GenerateToStore(&store, nullptr, nullptr));
    // The first image is copied into a vector before the store is reused, since the second run
    // replaces the store's contents.
    const std::vector<uint8_t> first = ReadStore(store);
    ASSERT_EQ(0, doc.GenerateToStore(&store, nullptr, nullptr));
    EXPECT_EQ("", DescribeDifference(WithoutGenerationTimes(first), WithoutGenerationTimes(ReadStore(store))));
}

}  // namespace
