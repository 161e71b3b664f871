// TOrvelVCDControl: the fixed trees of the three types, the CD-i files, the
// layout arithmetic and renumbering of track files, the track limit, and
// extracting track files.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "avdiscs/vcd_cdi_files.h"
#include "avdiscs/vcd_control.h"
#include "avdiscs/vcd_track_file.h"
#include "core/status_codes.h"
#include "imagetree/iso_node_tree.h"
#include "tests/avdiscs/mpeg_test_streams.h"
#include "tests/support/test_support.h"

using namespace orvel::test;

namespace {

// fileNumber is the node's XAFileNumber, which is 1 for the two type 2.0 files in EXT and 0 for
// the other fixed files.
struct Entry {
    uint64_t size;
    int fileNumber;
};

// Every file below the root as "FOLDER/NAME" with its size and file number;
// every root child and every file must be a system object.
std::map<std::string, Entry> Tree(TOrvelVCDControl& doc, std::vector<std::string>* folders)
{
    // The map sorts the files by path, so their order in the tree is not checked. The folder names
    // go into a vector and keep the tree's order, which the expected lists therefore fix.
    std::map<std::string, Entry> files;
    for (OrvelISONodeObject* child : doc.RootFolder->Children) {
        EXPECT_TRUE(child->Flags & kNodeSystemObject) << child->Name;
        // Files directly in the root have their flag checked but do not enter the map.
        if (!child->IsFolder())
            continue;
        folders->push_back(child->Name);
        // Just one level is walked, and each child is cast to a file below, so these folders must
        // hold no folders of their own.
        for (OrvelISONodeObject* file : static_cast<OrvelISONodeTree*>(child)->Children) {
            EXPECT_TRUE(file->Flags & kNodeSystemObject) << file->Name;
            files[child->Name + "/" + file->Name] = {file->Size, static_cast<OrvelISONodeFile*>(file)->XAFileNumber};
        }
    }
    return files;
}

// Holds the CD-i folder setting for one test. It has to be created before the document, because
// the document's tree is made in its constructor.
class CDiFolder {
public:
    explicit CDiFolder(bool withFiles)
    {
        if (withFiles) {
            const std::pair<const char*, size_t> files[] = {
                {"CDI_TEXT.FNT", 13616}, {"CDI_VCD.APP", 102400}, {"CDI_IMAG.RTF", 1315168}};
            for (auto [name, size] : files) {
                Bytes bytes(size);
                for (size_t i = 0; i < size; ++i)
                    bytes[i] = static_cast<uint8_t>(i * 7 + size);
                WriteBytes(dir_ / name, bytes);
            }
            SetCDiFilesFolder(dir_.path().string());
        } else {
            SetCDiFilesFolder("");
        }
    }
    // This body runs before dir_ is destroyed, so the setting is gone before the folder it named
    // is deleted, and the next test does not inherit it.
    ~CDiFolder() { SetCDiFilesFolder(""); }
    std::filesystem::path Path(const char* name) const { return dir_ / name; }

private:
    TempDir dir_;
};

TEST(TOrvelVCDControl, NewDocumentsHoldTheFixedTreeOfTheirType)
{
    CDiFolder cdi(false);
    struct Case {
        uint8_t type;
        std::vector<std::string> folders;
        std::map<std::string, Entry> files;
    };
    // Sizes are those of a document without tracks: 8 is the bare end list, 13 and 20 are the
    // empty search and scan files. Type 1.1 has neither a list offset table nor a play list.
    const Case cases[] = {
        {kVcdType11,
         {"CDI", "EXT", "MPEGAV", "SEGMENT", "VCD"},
         {{"VCD/ENTRIES.VCD", {2048, 0}}, {"VCD/INFO.VCD", {2048, 0}}, {"CDI/CDI_VCD.CFG", {193, 0}}}},
        {kVcdType20,
         {"CDI", "EXT", "MPEGAV", "SEGMENT", "VCD"},
         {{"VCD/ENTRIES.VCD", {2048, 0}},
          {"VCD/INFO.VCD", {2048, 0}},
          {"VCD/LOT.VCD", {65536, 0}},
          {"VCD/PSD.VCD", {8, 0}},
          {"CDI/CDI_VCD.CFG", {193, 0}},
          {"EXT/PSD_X.VCD", {8, 1}},
          {"EXT/LOT_X.VCD", {65536, 1}}}},
        {kVcdTypeSvcd,
         {"EXT", "MPEG2", "SVCD"},
         {{"SVCD/ENTRIES.SVD", {2048, 0}},
          {"SVCD/INFO.SVD", {2048, 0}},
          {"SVCD/LOT.SVD", {65536, 0}},
          {"SVCD/PSD.SVD", {8, 0}},
          {"SVCD/SEARCH.DAT", {13, 0}},
          {"SVCD/TRACKS.SVD", {2048, 0}},
          {"EXT/SCANDATA.DAT", {20, 0}}}},
    };
    for (const Case& c : cases) {
        // The cast matters: a uint8_t would be streamed as a character, not as a number.
        SCOPED_TRACE(int(c.type));
        TOrvelVCDControl doc(c.type);
        ASSERT_TRUE(doc.HasImage());
        std::vector<std::string> folders;
        const auto files = Tree(doc, &folders);
        EXPECT_EQ(c.folders, folders);
        ASSERT_EQ(c.files.size(), files.size());
        for (const auto& [name, want] : c.files) {
            auto it = files.find(name);
            ASSERT_NE(files.end(), it) << name;
            EXPECT_EQ(want.size, it->second.size) << name;
            EXPECT_EQ(want.fileNumber, it->second.fileNumber) << name;
        }
        EXPECT_EQ(1, doc.BinOutput);
        EXPECT_EQ(0, doc.JolietEnabled);
        // This 32-byte field is padded with spaces and has no terminator to rely on, so it is
        // compared by length.
        EXPECT_EQ(0, std::memcmp(doc.VolumeTexts.data() + 34, "CD-RTOS CD-BRIDGE               ", 32));
        EXPECT_EQ(c.type == kVcdTypeSvcd ? 0 : 30, doc.FrontMargin);
        EXPECT_EQ(c.type == kVcdTypeSvcd ? 0 : 45, doc.RearMargin);
        TempDir out;
        // A cue sheet named like its own BIN would overwrite the BIN.
        EXPECT_EQ(kImageNothingOpen, doc.SaveToFile((out / "disc.bin").c_str(), nullptr, nullptr));
        EXPECT_EQ(kImageWriterUnavailable, doc.SaveInPlace(nullptr, nullptr));
        EXPECT_FALSE(std::filesystem::exists(out / "disc.bin"));
    }
}

TEST(TOrvelVCDControl, CDiFilesComeFromTheSettingFolderByteForByte)
{
    CDiFolder cdi(true);
    TOrvelVCDControl doc(kVcdType20);
    auto* folder = static_cast<OrvelISONodeTree*>(doc.RootFolder->FindChild("CDI"));
    ASSERT_NE(nullptr, folder);
    // Three files from the folder and the configuration file, which needs no folder.
    ASSERT_EQ(4u, folder->Children.size());

    auto* cfg = folder->FindChild("CDI_VCD.CFG");
    std::string text(193, '\0');
    // Exactly 193 bytes are read. The lines end in two carriage returns and a line feed, and the
    // last line has no ending, so any change to the text changes the node's size as well.
    ASSERT_EQ(0, OrvelISONodeFile::ReadData(cfg, text.data(), 0, 193));
    EXPECT_EQ("CONTROLS=ALL\r\r\nCURCOL=YELLOW\r\r\nPSDCURCOL=RED\r\r\nPSDCURSHAPE=ARROW\r\r\nCENTRTRACK=2\r\r\n"
              "AUTOPLAY=AUTO_ON\r\r\nDUALCHAN=DUAL_ON\r\r\nTIMECODE_X=64\r\r\nTIMECODE_Y=100\r\r\nLOTID_X=64\r\r\n"
              "LOTID_Y=64\r\r\nALBUM=STANDARD",
              text);
    for (const char* name : {"CDI_TEXT.FNT", "CDI_VCD.APP", "CDI_IMAG.RTF"}) {
        SCOPED_TRACE(name);
        OrvelISONodeObject* node = folder->FindChild(name);
        ASSERT_NE(nullptr, node);
        const Bytes want = ReadWholeFile(cdi.Path(name));
        EXPECT_EQ(want.size(), node->Size);
        Bytes got(want.size());
        ASSERT_EQ(0, OrvelISONodeFile::ReadData(node, got.data(), 0, static_cast<uint32_t>(got.size())));
        EXPECT_EQ("", DescribeDifference(want, got));
        // Nothing past the content is read.
        uint8_t byte = 0;
        // An offset equal to the size is already past the last byte, and here the read fails
        // rather than giving zero bytes.
        EXPECT_NE(0, OrvelISONodeFile::ReadData(node, &byte, want.size(), 1));
        uint64_t length = 0;
        // The same bound holds when the callback is called directly, without ReadData in front of
        // it.
        EXPECT_NE(0, ProvideVCDFileContent(node, want.size() + 10, &byte, 1, &length));
    }
    // The control files are built from the track list when they are read.
    auto* vcd = static_cast<OrvelISONodeTree*>(doc.RootFolder->FindChild("VCD"));
    // The first eight bytes for a document without tracks. The table's single used entry is
    // followed by 0xFFFF entries.
    const std::pair<const char*, Bytes> heads[] = {
        {"INFO.VCD", Bytes{'V', 'I', 'D', 'E', 'O', '_', 'C', 'D'}},
        {"ENTRIES.VCD", Bytes{'E', 'N', 'T', 'R', 'Y', 'V', 'C', 'D'}},
        {"LOT.VCD", Bytes{0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"PSD.VCD", Bytes{0x1F, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& [name, want] : heads) {
        Bytes head(8);
        // The test makes no size request of its own before reading, unlike a direct user of the
        // callback.
        EXPECT_EQ(0, OrvelISONodeFile::ReadData(vcd->FindChild(name), head.data(), 0, head.size())) << name;
        EXPECT_EQ(want, head) << name;
    }
}

// A scanned plain source of packs packs (audio only: no picture needed).
TOrvelMPEGSource* SourceOfPacks(const TempDir& dir, const std::string& name, int packs)
{
    std::vector<Bytes> all;
    for (int i = 0; i < packs; ++i)
        all.push_back(Pack({Packet(0xC0, Bytes(10, static_cast<uint8_t>(i)))}));
    WriteBytes(dir / name, Join(all));
    auto* source = new TOrvelMPEGSource;
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns one. A failure is recorded and the source is still returned.
    EXPECT_EQ(0, source->OpenFile((dir / name).c_str()));
    EXPECT_EQ(0, source->Scan());
    return source;
}

std::vector<std::string> TrackFiles(TOrvelVCDControl& doc)
{
    std::vector<std::string> names;
    for (OrvelISONodeObject* child : doc.TrackFolder()->Children) {
        // The names come in the folder's order, so the comparisons in the tests also fix that
        // order.
        names.push_back(child->Name);
        EXPECT_EQ(1, child->TrackFile);
        EXPECT_EQ(2, child->XAMode);
    }
    return names;
}

TEST(TOrvelVCDControl, TracksFollowTheLayoutArithmeticAndRenumberOnDelete)
{
    CDiFolder cdi(false);
    TempDir dir;
    // A track of this type costs 152 + 30 + 45 = 227 sectors besides its packs.
    TOrvelVCDControl doc(kVcdType20);
    TOrvelMPEGSource* a = SourceOfPacks(dir, "a.mpg", 5);
    TOrvelMPEGSource* b = SourceOfPacks(dir, "b.mpg", 7);
    TOrvelMPEGSource* c = SourceOfPacks(dir, "c.mpg", 3);
    int index = -1;
    ASSERT_EQ(0, doc.AddSource(a, &index));
    EXPECT_EQ(0, index);
    EXPECT_EQ(152, a->TrackStart);
    EXPECT_EQ(152 + 30 + 5 + 45, doc.TrackAreaSize);
    ASSERT_EQ(0, doc.AddSource(b, &index));
    EXPECT_EQ(1, index);
    // 232 sectors are taken by the first track, and the second starts after its own pregap, at
    // 384.
    EXPECT_EQ(152 + 30 + 5 + 45 + 152, b->TrackStart);
    EXPECT_EQ(2 * 227 + 5 + 7, doc.TrackAreaSize);
    ASSERT_EQ(0, doc.AddSource(c, &index));
    EXPECT_EQ((std::vector<std::string>{"AVSEQ01.DAT", "AVSEQ02.DAT", "AVSEQ03.DAT"}), TrackFiles(doc));
    // TrackSectors counts packs alone, 5 + 7 + 3, while TrackAreaSize also holds the pregaps and
    // margins.
    EXPECT_EQ(15, doc.TrackSectors);
    auto* psd = static_cast<OrvelISONodeTree*>(doc.RootFolder->FindChild("VCD"))->FindChild("PSD.VCD");
    // AddSource keeps the node's size in step with the tracks: a 16-byte list for each and the
    // 8-byte end list.
    EXPECT_EQ(16u * 3 + 8, psd->Size);

    const int cStart = c->TrackStart;
    std::vector<OrvelISONodeObject*> removed;
    // A lambda without captures cannot reach the local vector, so a static pointer carries it. It
    // is set again on each run because the vector is a new one.
    static std::vector<OrvelISONodeObject*>* seen = nullptr;
    seen = &removed;
    NodeRemovedHook = [](OrvelISONodeObject* node) { seen->push_back(node); };
    TOrvelMPEGSource* gone = doc.DeleteTrack(1);
    // The hook is cleared at once, since any later removal would write through seen to a vector
    // that may no longer exist.
    NodeRemovedHook = nullptr;
    ASSERT_EQ(b, gone);
    // DeleteTrack hands the source back instead of destroying it, so the caller has to delete it.
    delete gone;
    // Deleting one track reports three removed nodes, as many as there were track files. The
    // pointers are counted and never followed.
    EXPECT_EQ(3u, removed.size());
    // Later tracks move down by the whole cost of the deleted one: 618 - 234 = 384.
    EXPECT_EQ(cStart - (227 + 7), c->TrackStart);
    EXPECT_EQ(2 * 227 + 5 + 3, doc.TrackAreaSize);
    EXPECT_EQ((std::vector<std::string>{"AVSEQ01.DAT", "AVSEQ02.DAT"}), TrackFiles(doc));
    auto* second = static_cast<OrvelISONodeFile*>(doc.TrackFolder()->FindChild("AVSEQ02.DAT"));
    // After the renumbering, name, file number and data context must agree: AVSEQ02.DAT now stands
    // for what was the third source.
    EXPECT_EQ(c, second->GetDataContext());
    EXPECT_EQ(2, second->XAFileNumber);
    // The size counts 2048 bytes a pack, although a pack itself is 2324 bytes long.
    EXPECT_EQ(3u * 2048, second->Size);
    EXPECT_EQ(16u * 2 + 8, psd->Size);
    // Two tracks remain, so index 2 is just past the end. Both bad indexes give null and change
    // nothing.
    EXPECT_EQ(nullptr, doc.DeleteTrack(2));
    EXPECT_EQ(nullptr, doc.DeleteTrack(-1));
}

TEST(TOrvelVCDControl, SuperVideoCDTracksHaveNoMarginsAndMpgFiles)
{
    CDiFolder cdi(false);
    TempDir dir;
    TOrvelVCDControl doc(kVcdTypeSvcd);
    ASSERT_EQ(0, doc.AddSource(SourceOfPacks(dir, "a.mpg", 4)));
    ASSERT_EQ(0, doc.AddSource(SourceOfPacks(dir, "b.mpg", 2)));
    // Without margins the second start is the first pregap, four packs and another pregap: 308.
    EXPECT_EQ(152 + 4 + 152, doc.Tracks[1]->TrackStart);
    EXPECT_EQ(2 * 152 + 6, doc.TrackAreaSize);
    EXPECT_EQ((std::vector<std::string>{"AVSEQ01.MPG", "AVSEQ02.MPG"}), TrackFiles(doc));
}

TEST(TOrvelVCDControl, ANinetyNinthTrackIsRefused)
{
    CDiFolder cdi(false);
    TempDir dir;
    TOrvelVCDControl doc(kVcdType20);
    std::vector<Bytes> one{Pack({Packet(0xC0, Bytes(10, 1))})};
    WriteBytes(dir / "one.mpg", Join(one));
    // The limit is 98 because the ISO part takes the first of the 99 track numbers a CD has. The
    // sources are opened but not scanned, which AddSource accepts.
    for (int i = 0; i < kVcdMaxTracks; ++i) {
        auto* source = new TOrvelMPEGSource;
        ASSERT_EQ(0, source->OpenFile((dir / "one.mpg").c_str()));
        ASSERT_EQ(0, doc.AddSource(source));
    }
    // This source lives on the stack, which is right just because AddSource refuses it: a refused
    // source stays with the caller.
    TOrvelMPEGSource extra;
    ASSERT_EQ(0, extra.OpenFile((dir / "one.mpg").c_str()));
    const int areaBefore = doc.TrackAreaSize;
    EXPECT_EQ(kImageVcdTooManyTracks, doc.AddSource(&extra));
    EXPECT_EQ(static_cast<size_t>(kVcdMaxTracks), doc.Tracks.size());
    // The refusal has to come before any change, so area, track list and folder are all compared
    // with their state before the call.
    EXPECT_EQ(areaBefore, doc.TrackAreaSize);
    EXPECT_EQ(static_cast<size_t>(kVcdMaxTracks), doc.TrackFolder()->Children.size());
    EXPECT_NE(nullptr, doc.TrackFolder()->FindChild("AVSEQ98.DAT"));
}

TEST(OrvelISOVCDNodeFile, ExtractCopiesAPlainTrackAndKeepsWhatItMustKeep)
{
    CDiFolder cdi(false);
    TempDir dir;
    TOrvelVCDControl doc(kVcdType20);
    ASSERT_EQ(0, doc.AddSource(SourceOfPacks(dir, "a.mpg", 3)));
    OrvelISONodeObject* node = doc.TrackFolder()->FindChild("AVSEQ01.DAT");
    ASSERT_NE(nullptr, node);
    const Bytes source = ReadWholeFile(dir / "a.mpg");

    TempDir out;
    ASSERT_EQ(0, node->Extract(out.path().string(), 0, nullptr, nullptr));
    // The extracted file is called .mpg although the node is .DAT. A plain source comes out as it
    // went in, with no header and no sector framing.
    EXPECT_EQ("", DescribeDifference(source, ReadWholeFile(out / "AVSEQ01.mpg")));

    // An existing file is kept without the overwrite flag.
    WriteBytes(out / "AVSEQ01.mpg", Bytes{1, 2, 3});
    // Keeping the existing file counts as success, so a result of 0 does not mean that something
    // was written.
    EXPECT_EQ(0, node->Extract(out.path().string(), 0, nullptr, nullptr));
    EXPECT_EQ((Bytes{1, 2, 3}), ReadWholeFile(out / "AVSEQ01.mpg"));
    EXPECT_EQ(0, node->Extract(out.path().string(), 1, nullptr, nullptr));
    EXPECT_EQ(source.size(), ReadWholeFile(out / "AVSEQ01.mpg").size());

    // A folder of the name fails.
    TempDir blocked;
    std::filesystem::create_directory(blocked / "AVSEQ01.mpg");
    // The overwrite flag is set here, yet a folder in the way is an error and is not replaced.
    EXPECT_EQ(1, node->Extract(blocked.path().string(), 1, nullptr, nullptr));

    // Extracting onto the source itself, under another path to the same
    // file, leaves it whole.
    TempDir same;
    // A hard link is the same file under an unrelated path, so comparing names cannot detect it.
    // Opening it for writing would empty the source before it was read.
    std::filesystem::create_hard_link(dir / "a.mpg", same / "AVSEQ01.mpg");
    EXPECT_EQ(0, node->Extract(same.path().string(), 1, nullptr, nullptr));
    EXPECT_EQ("", DescribeDifference(source, ReadWholeFile(dir / "a.mpg")));
}

TEST(OrvelISOVCDNodeFile, ExtractWritesASectorTrackAsCdxaWithoutLeadingEmptySectors)
{
    CDiFolder cdi(false);
    TempDir dir;
    std::vector<Bytes> packs;
    // 2324 bytes is the data of one Form 2 sector, so this makes two whole sectors of zeros.
    packs.push_back(Bytes(2 * 2324, 0));  // a front margin of two empty sectors
    for (int i = 0; i < 3; ++i)
        packs.push_back(Pack({Packet(0xC0, Bytes(10, static_cast<uint8_t>(i + 1)))}));
    packs.push_back(Bytes(2324, 0));  // a rear margin
    const Bytes sectors = Form2Sectors(Join(packs));
    WriteBytes(dir / "in.dat", CdxaFile(sectors));
    WriteBytes(dir / "empty.dat", CdxaFile(Form2Sectors(Bytes(3 * 2324, 0))));

    TOrvelVCDControl doc(kVcdType20);
    for (const char* name : {"in.dat", "empty.dat"}) {
        auto* source = new TOrvelMPEGSource;
        // The sources are opened but not scanned, so extraction must work from the file alone.
        ASSERT_EQ(0, source->OpenFile((dir / name).c_str()));
        ASSERT_TRUE(source->IsSectorSource());
        ASSERT_EQ(0, doc.AddSource(source));
    }
    TempDir out;
    ASSERT_EQ(0, doc.TrackFolder()->FindChild("AVSEQ01.DAT")->Extract(out.path().string(), 0, nullptr, nullptr));
    const Bytes written = ReadWholeFile(out / "AVSEQ01.mpg");
    Bytes want(44);
    // Five or more sectors would mean the margin was kept: what remains is three packs and the
    // rear margin, 4 x 2352 = 9,408 bytes.
    MakeCdxaHeader(want.data(), 4 * 2352);
    // Leading empty sectors are dropped, here two, but the empty one at the end stays. Sectors are
    // copied raw, with their headers.
    want.insert(want.end(), sectors.begin() + 2 * 2352, sectors.end());
    EXPECT_EQ("", DescribeDifference(want, written));

    // The written file reads back as the same track.
    TOrvelMPEGSource again;
    ASSERT_EQ(0, again.OpenFile((out / "AVSEQ01.mpg").c_str()));
    ASSERT_EQ(0, again.Scan());
    // The rear margin is counted as a pack, which makes four rather than three.
    EXPECT_EQ(4, again.PackCount);

    ASSERT_EQ(0, doc.TrackFolder()->FindChild("AVSEQ02.DAT")->Extract(out.path().string(), 0, nullptr, nullptr));
    const Bytes empty = ReadWholeFile(out / "AVSEQ02.mpg");
    ASSERT_EQ(44u, empty.size());
    // A track of empty sectors gives a bare 44-byte header: the RIFF length is 44 - 8 = 36 and the
    // data length at byte 40 is 0.
    EXPECT_EQ(36, empty[4]);
    EXPECT_EQ(0, empty[40]);

    // A track whose file was cut short fails instead of giving a short file:
    // what came is kept only as AVSEQ01.mpg.incomplete.
    std::filesystem::resize_file(dir / "in.dat", 44 + 3 * 2352 + 100);
    EXPECT_EQ(1, doc.TrackFolder()->FindChild("AVSEQ01.DAT")->Extract(out.path().string(), 1, nullptr, nullptr));
    // The good file from the first extraction is gone too, because the overwrite flag was set.
    EXPECT_FALSE(std::filesystem::exists(out / "AVSEQ01.mpg"));
    const Bytes part = ReadWholeFile(out / "AVSEQ01.mpg.incomplete");
    ASSERT_LT(part.size(), want.size());
    // What is left must be a true beginning of the full result, whatever its length, so the test
    // does not fix how much was copied.
    EXPECT_EQ("", DescribeDifference(Bytes(want.begin(), want.begin() + static_cast<long>(part.size())), part));
}

}  // namespace
