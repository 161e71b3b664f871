// The DVD-Video layout: the placement table the IFO headers give, the
// headers and files that disagree with it, and saved images read back by
// isoinfo and udfinfo.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "generation/cd_mem_mgr.h"
#include "core/status_codes.h"
#include "imagetree/dvd_control.h"
#include "imagetree/file_data_placement.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/output_control.h"
#include "tests/support/dvd_folder.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace orvel::test;

namespace {

using Place = std::tuple<std::string, uint32_t, uint32_t>;  // name ("" kept free), start, count

// Flattens the placements in their stored order, so comparing two tables checks the order as well
// as the positions. A placement without a node is a reserved range and gets an empty name.
std::vector<Place> TableOf(const TOrvelDVDControl& doc)
{
    std::vector<Place> table;
    for (const _DVD_FILE_PLACEMENT& place : doc.Placements)
        table.emplace_back(place.Node ? place.Node->Name : "", place.Start, place.Count);
    return table;
}

// The files of /VIDEO_TS/ as isoinfo lists them: name → first block.
std::map<std::string, uint32_t> IsoBlocks(const fs::path& image)
{
    // The listing is grouped by directory, each group under its own heading. The flag follows the
    // headings, so files in other folders, such as a readme in the root, are left out.
    const CommandResult listing = RunCommand("isoinfo -l -i " + ShellQuote(image.string()));
    std::map<std::string, uint32_t> blocks;
    std::istringstream lines(listing.output);
    // Matches plain files only, whose lines begin with a dash. The first number in the brackets is
    // the start block, the second is skipped, and a ";1" version is cut off the name, so "[ 284
    // 00] VIDEO_TS.IFO;1" gives VIDEO_TS.IFO at 284.
    std::regex file(R"(^-.*\[\s*(\d+)\s+\d+\]\s+([^;\s]+)(;1)?\s*$)");
    bool inVideo = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Directory listing of ", 0) == 0)
            inVideo = line.find("/VIDEO_TS/") != std::string::npos;
        std::smatch m;
        if (inVideo && std::regex_match(line, m, file))
            blocks[m[2]] = static_cast<uint32_t>(std::stoul(m[1]));
    }
    return blocks;
}

}  // namespace

TEST(DvdPlacements, FilesFollowEachOtherFromSector284InDvdOrder)
{
    struct Case {
        const char* what;
        DvdFolderLayout layout;
        std::vector<Place> expected;
    };
    // Each variant changes a single field of the default layout, so a shifted table can be traced
    // to that field.
    DvdFolderLayout spare, noMenu, noManagerVob;
    spare.managerSpare = 10;
    noMenu.menuVob = 0;
    noManagerVob.managerVob = 0;
    // Each start is the previous start plus the previous count. By default the manager set takes 2
    // + 3 + 2 = 7 sectors, so the title set begins at 284 + 7 = 291. Ten spare sectors move it to
    // 301, and leaving out the manager's three-sector VOB moves it to 288.
    const std::vector<Case> cases{
        {"every file present",
         {},
         {{"VIDEO_TS.IFO", 284, 2}, {"VIDEO_TS.VOB", 286, 3}, {"VIDEO_TS.BUP", 289, 2}, {"VTS_01_0.IFO", 291, 3},
          {"VTS_01_0.VOB", 294, 2}, {"VTS_01_1.VOB", 296, 4}, {"VTS_01_2.VOB", 300, 1}, {"VTS_01_0.BUP", 301, 3}}},
        {"a manager set larger than its files keeps the rest free",
         spare,
         {{"VIDEO_TS.IFO", 284, 2}, {"VIDEO_TS.VOB", 286, 3}, {"VIDEO_TS.BUP", 289, 2}, {"", 291, 10},
          {"VTS_01_0.IFO", 301, 3}, {"VTS_01_0.VOB", 304, 2}, {"VTS_01_1.VOB", 306, 4}, {"VTS_01_2.VOB", 310, 1},
          {"VTS_01_0.BUP", 311, 3}}},
        {"a title set without a menu VOB keeps its title VOBs",
         noMenu,
         {{"VIDEO_TS.IFO", 284, 2}, {"VIDEO_TS.VOB", 286, 3}, {"VIDEO_TS.BUP", 289, 2}, {"VTS_01_0.IFO", 291, 3},
          {"VTS_01_1.VOB", 294, 4}, {"VTS_01_2.VOB", 298, 1}, {"VTS_01_0.BUP", 299, 3}}},
        {"a manager without a menu VOB",
         noManagerVob,
         {{"VIDEO_TS.IFO", 284, 2}, {"VIDEO_TS.BUP", 286, 2}, {"VTS_01_0.IFO", 288, 3}, {"VTS_01_0.VOB", 291, 2},
          {"VTS_01_1.VOB", 293, 4}, {"VTS_01_2.VOB", 297, 1}, {"VTS_01_0.BUP", 298, 3}}},
    };
    // Each case works in a fresh folder with a fresh document, so no files or placements carry
    // over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        TOrvelDVDControl doc;
        ASSERT_EQ(0, doc.NewFromVideoTS(WriteDvdFolder(dir.path(), c.layout).c_str()));
        ASSERT_EQ(0, doc.BuildPlacements());
        EXPECT_EQ(c.expected, TableOf(doc));
    }
}

TEST(DvdPlacements, HeadersThatDisagreeWithTheFilesStopTheSave)
{
    // A case makes one change to a good folder, either a big-endian 32-bit value written at the
    // offset or a removed file, and names the status expected from it.
    struct Case {
        const char* what;
        const char* file;  // patched, or removed when offset is negative
        int offset;
        uint32_t value;
        int status;
    };
    // The default folder: manager set 7 sectors (IFO 2), title set 13 (IFO 3,
    // menu VOB 2 from sector 3, title VOBs from sector 5).
    const std::vector<Case> cases{
        {"manager IFO's own last sector wrong", "VIDEO_TS.IFO", 28, 5, kImageDvdInvalidIfo},
        {"title IFO's own last sector wrong", "VTS_01_0.IFO", 28, 1, kImageDvdInvalidIfo},
        {"title IFO carrying the manager identifier", "VTS_01_0.IFO", 8, 0x2D564D47 /* "-VMG" */, kImageDvdInvalidIfo},
        {"manager set smaller than its IFO", "VIDEO_TS.IFO", 12, 0, kImageDvdLengthMismatch},
        {"manager set without room for its VOB", "VIDEO_TS.IFO", 12, 3, kImageDvdLengthMismatch},
        {"manager VOB declared elsewhere", "VIDEO_TS.IFO", 0xC0, 4, kImageDvdLengthMismatch},
        {"title set declared larger than its files", "VTS_01_0.IFO", 12, 17, kImageDvdLengthMismatch},
        {"title set declared smaller than its VOBs", "VTS_01_0.IFO", 12, 8, kImageDvdLengthMismatch},
        {"title VOBs declared elsewhere", "VTS_01_0.IFO", 0xC4, 6, kImageDvdLengthMismatch},
        {"menu VOB declared elsewhere", "VTS_01_0.IFO", 0xC0, 2, kImageDvdLengthMismatch},
        {"title set backup missing", "VTS_01_0.BUP", -1, 0, kImageDvdLengthMismatch},
        {"manager set past any image", "VIDEO_TS.IFO", 12, 0xFFFFFFFF, kImageNoSpace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // The disc folder is a subfolder, which keeps out.iso outside the files being saved.
        const fs::path ifo = WriteDvdFolder(dir / "disc", {});
        if (c.offset < 0)
            fs::remove(DvdFile(dir / "disc", c.file));
        else
            PatchBe32(DvdFile(dir / "disc", c.file), static_cast<uint32_t>(c.offset), c.value);
        TOrvelDVDControl doc;
        // Loading succeeds even with a bad header or a missing backup, because the files are
        // checked against the headers only when the placements are built.
        ASSERT_EQ(0, doc.NewFromVideoTS(ifo.c_str()));
        EXPECT_EQ(c.status, doc.BuildPlacements());
        // A failed build leaves no partial table behind, and a save has to report the same status
        // before it creates the image.
        EXPECT_EQ(0, doc.Placements.GetCount());
        EXPECT_EQ(c.status, doc.SaveToFile((dir / "out.iso").c_str(), nullptr, nullptr));
        EXPECT_FALSE(fs::exists(dir / "out.iso")) << "nothing is written";
    }
}

TEST(DvdSave, FilesLieWhereTheTableSaysAndBothFileSystemsReadBack)
{
    TempDir dir;
    DvdFolderLayout layout;
    layout.managerSpare = 10;
    // The first title VOB covers sector 512, where UDF puts an anchor when
    // that sector is free.
    layout.titleVobs = {300, 1};
    TOrvelDVDControl doc;
    ASSERT_EQ(0, doc.NewFromVideoTS(WriteDvdFolder(dir / "disc", layout).c_str()));
    // A file outside VIDEO_TS goes wherever the writer puts it.
    WriteWholeFile(dir / "readme.txt", std::string(5000, 'r'));
    ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "readme.txt").c_str(), nullptr));
    const fs::path image = dir / "dvd.iso";
    ASSERT_EQ(0, doc.SaveToFile(image.c_str(), nullptr, nullptr));

    const std::map<std::string, uint32_t> blocks = IsoBlocks(image);
    const std::vector<uint8_t> bytes = ReadWholeFile(image);
    // Three manager files and five title set files. The readme is not counted because it lies
    // outside VIDEO_TS.
    ASSERT_EQ(8u, blocks.size());
    for (const _DVD_FILE_PLACEMENT& place : doc.Placements) {
        // A reserved range has no file to look up or compare.
        if (!place.Node)
            continue;
        SCOPED_TRACE(place.Node->Name);
        ASSERT_EQ(1u, blocks.count(place.Node->Name));
        EXPECT_EQ(place.Start, blocks.at(place.Node->Name));
        const std::vector<uint8_t> disk = ReadWholeFile(DvdFile(dir / "disc", place.Node->Name));
        // Checked first so the comparison below cannot read past the image. The start is widened
        // to size_t because the byte offset could overflow 32 bits.
        ASSERT_LE(size_t{place.Start} * 2048 + disk.size(), bytes.size());
        EXPECT_EQ("", DescribeDifference(disk.data(), disk.size(), bytes.data() + size_t{place.Start} * 2048,
                                         disk.size()));
    }
    const CommandResult udf = RunCommand("udfinfo " + ShellQuote(image.string()));
    EXPECT_EQ(0, udf.exit_code) << udf.output;
    // The eight video files plus the readme, so UDF has to list the file outside VIDEO_TS too.
    EXPECT_NE(std::string::npos, udf.output.find("numfiles=9")) << udf.output;

    TOrvelDVDControl reopened;
    ASSERT_EQ(0, reopened.OpenImage(image.c_str(), false, nullptr, nullptr));
    EXPECT_EQ(1, reopened.UDFEnabled);
    // An opened DVD image cannot be updated in place, so a change has to go through a full save.
    EXPECT_EQ(kImageFailed, reopened.SaveInPlace(nullptr, nullptr));
    // Saving the opened image again gives the same layout.
    reopened.SetModified(1);
    ASSERT_EQ(0, reopened.SaveToFile((dir / "again.iso").c_str(), nullptr, nullptr));
    // Compares names and start blocks only, not the contents.
    EXPECT_EQ(blocks, IsoBlocks(dir / "again.iso"));
}

TEST(DvdSave, PlacementEventsReachTheCallerOnlyWhenItPlacesFilesItself)
{
    // Reaches the callback through the user pointer. It carries the caller's choice in and the
    // record of events out.
    struct Seen {
        bool placeFiles = false;
        std::vector<std::string> offered;
        int ends = 0;
        int progress = 0;
    };
    // Answering the placement query with kImagePlacedByCallback is what turns on the later
    // placement events, while answering 0 leaves the placing to the writer. The lambda captures
    // nothing, so it can be passed as a plain callback.
    WriteProgressCallback callback = [](OrvelOuputControl*, void* user, int event, uint64_t a, uint64_t) {
        auto* seen = static_cast<Seen*>(user);
        if (event == kOutputPlacementQuery)
            return seen->placeFiles ? kImagePlacedByCallback : 0;
        // The first event argument carries the object's address as an integer and is cast back to
        // read the name.
        if (event == kOutputFilePlacement)
            seen->offered.push_back(reinterpret_cast<OrvelISONodeObject*>(a)->Name);
        if (event == kOutputPlacementEnd)
            ++seen->ends;
        if (event == kOutputProgress)
            ++seen->progress;
        return event == kOutputFilePlacement ? 1 : 0;
    };
    for (bool placeFiles : {false, true}) {
        SCOPED_TRACE(placeFiles ? "caller places files" : "caller places nothing");
        TempDir dir;
        TOrvelDVDControl doc;
        ASSERT_EQ(0, doc.NewFromVideoTS(WriteDvdFolder(dir / "disc", {}).c_str()));
        WriteWholeFile(dir / "readme.txt", std::string(5000, 'r'));
        ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "readme.txt").c_str(), nullptr));
        Seen seen;
        seen.placeFiles = placeFiles;
        ASSERT_EQ(0, doc.SaveToFile((dir / "dvd.iso").c_str(), callback, &seen));
        // Even when the caller places files it is offered only the readme, since the DVD files
        // already have fixed positions.
        EXPECT_EQ(placeFiles ? std::vector<std::string>{"readme.txt"} : std::vector<std::string>{}, seen.offered);
        EXPECT_EQ(placeFiles ? 1 : 0, seen.ends);
        // Progress must arrive in both runs, whatever the answer to the query was.
        EXPECT_GT(seen.progress, 0);
        // The caller's choice must not move the DVD files, so the first one stays at 284.
        EXPECT_EQ(284u, IsoBlocks(dir / "dvd.iso").at("VIDEO_TS.IFO"));
    }
}

TEST(DvdSave, ABackupIfoKeepsItsOwnPlaceWhenIdenticalFilesAreStoredOnce)
{
    TempDir dir;
    const fs::path ifo = WriteDvdFolder(dir / "disc", {});
    // Authoring tools write the backup as a byte-for-byte copy of the IFO.
    fs::copy_file(DvdFile(dir / "disc", "VTS_01_0.IFO"), DvdFile(dir / "disc", "VTS_01_0.BUP"),
                  fs::copy_options::overwrite_existing);
    TOrvelDVDControl doc;
    ASSERT_EQ(0, doc.NewFromVideoTS(ifo.c_str()));
    // Sharing the data of identical files would give the IFO and its backup the same start block.
    doc.AllocateSameFilesOnce = 1;
    ASSERT_EQ(0, doc.SaveToFile((dir / "dvd.iso").c_str(), nullptr, nullptr));
    EXPECT_EQ(1, doc.AllocateSameFilesOnce) << "the setting is the user's";
    const std::map<std::string, uint32_t> blocks = IsoBlocks(dir / "dvd.iso");
    // The same positions as in the default table: the IFO covers 291-293 and the backup its own
    // copy at 301-303.
    EXPECT_EQ(291u, blocks.at("VTS_01_0.IFO"));
    EXPECT_EQ(301u, blocks.at("VTS_01_0.BUP"));
}

TEST(DvdStore, GeneratedImageLaysOutTheFilesAsTheSavedOneAndAnAppendedSessionIsRefused)
{
    TempDir dir;
    DvdFolderLayout layout;
    // Sizes other than the default, so the comparison does not rest on the table tested above.
    layout.titleVobs = {40, 3};
    TOrvelDVDControl doc;
    ASSERT_EQ(0, doc.NewFromVideoTS(WriteDvdFolder(dir / "disc", layout).c_str()));
    const fs::path saved = dir / "saved.iso";
    ASSERT_EQ(0, doc.SaveToFile(saved.c_str(), nullptr, nullptr));

    // Uses 2048-byte blocks starting at block 0, so positions in the store can be compared
    // directly with offsets in the saved image.
    OrvelCDMemMgr store(2048, dir.path().c_str(), 0, OrvelCDMemMgr::kDefaultBlockCount);
    ASSERT_EQ(0, doc.GenerateToStore(&store, nullptr, nullptr));
    ASSERT_EQ(0, store.Seek(0, 2));
    // The position after seeking to the end is the image size, which the saved file must match
    // below.
    std::vector<uint8_t> bytes(store.Tell());
    ASSERT_EQ(0, store.Seek(0, 0));
    size_t done = 0;
    // A read may return fewer bytes than asked for, so the loop goes on until the buffer is full.
    // The assertion ends the test when a read returns nothing, which would otherwise repeat
    // forever.
    while (done < bytes.size()) {
        const size_t got = store.Read(bytes.data() + done, bytes.size() - done);
        ASSERT_NE(0u, got);
        done += got;
    }
    const fs::path generated = dir / "generated.iso";
    // Written to disk because isoinfo and udfinfo work on a file.
    WriteWholeFile(generated, bytes.data(), bytes.size());
    EXPECT_EQ(ReadWholeFile(saved).size(), bytes.size());
    const std::map<std::string, uint32_t> blocks = IsoBlocks(generated);
    EXPECT_EQ(IsoBlocks(saved), blocks);
    // Equal start blocks do not prove equal data, so each file is also compared byte for byte with
    // its source.
    for (const _DVD_FILE_PLACEMENT& place : doc.Placements) {
        if (!place.Node)
            continue;
        SCOPED_TRACE(place.Node->Name);
        const std::vector<uint8_t> disk = ReadWholeFile(DvdFile(dir / "disc", place.Node->Name));
        ASSERT_LE(size_t{place.Start} * 2048 + disk.size(), bytes.size());
        EXPECT_EQ("", DescribeDifference(disk.data(), disk.size(), bytes.data() + size_t{place.Start} * 2048,
                                         disk.size()));
    }
    const CommandResult udf = RunCommand("udfinfo " + ShellQuote(generated.string()));
    EXPECT_EQ(0, udf.exit_code) << udf.output;

    // This store begins at block 20000, while the DVD files have to start at sector 284, so the
    // layout cannot go into an appended session.
    OrvelCDMemMgr appended(2048, dir.path().c_str(), 20000, OrvelCDMemMgr::kDefaultBlockCount);
    EXPECT_EQ(kImageDvdNoMultisession, doc.GenerateToStore(&appended, nullptr, nullptr));
}
