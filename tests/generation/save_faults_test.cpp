// Faults a save must not make: identifiers that collide or overflow their
// record after cutting, path tables that cannot number their directories,
// writing onto the image being read, data silently lost, and containers
// that cannot take sectors back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <set>
#include <string>

#include "core/status_codes.h"
#include "generation/extent_relocation.h"
#include "generation/file_sink.h"
#include "imagefiles/orvel_file.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_directory_records.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/output_control.h"
#include "imagetree/ucs2_text.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

OrvelISONodeObject* AddFile(OrvelISONodeTree* folder, const fs::path& path)
{
    OrvelISONodeObject* node = nullptr;
    EXPECT_EQ(0, folder->AddDiskItem(path.c_str(), &node)) << path;
    return node;
}

TEST(SaveFaults, CutJolietAndIsoIdentifiersStayUniqueAndWithinTheirLimits)
{
    TempDir dir;
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.NewImage());
    doc.ISOLevel = 2;
    doc.RockRidgeEnabled = 1;
    // Names sharing their first 70 characters, one with a character
    // outside the basic plane, one long enough to push a record past 255
    // bytes (its Joliet name is shortened too).
    const std::string prefix(62, 'n');
    std::vector<std::string> names = {prefix + "abcdefgh-1", prefix + "abcdefgh-2", prefix + "\xF0\x9F\x98\x80tail",
                                      prefix + "ab", std::string(199, 'L')};
    for (const std::string& name : names) {
        WriteWholeFile(dir / name, std::string("x"));
        OrvelISONodeObject* node = AddFile(doc.RootFolder, dir / name);
        ASSERT_NE(nullptr, node);
        node->XAMode = 1;
    }
    ChildIdentifiers ids;
    MakeChildIdentifiers(doc.RootFolder, true, ids);
    ASSERT_EQ(names.size(), ids.Count());
    std::set<std::vector<uint8_t>> iso, joliet;
    for (size_t i = 0; i < ids.Count(); ++i) {
        const OrvelISONodeObject* node = ids.NodeAt(i);
        const ChildIdentifiers::Pair id = ids.At(i);
        EXPECT_TRUE(iso.insert(std::vector<uint8_t>(id.Iso.begin(), id.Iso.end())).second);
        EXPECT_TRUE(joliet.insert(std::vector<uint8_t>(id.Joliet.begin(), id.Joliet.end())).second);
        EXPECT_LE(id.Joliet.size(), 2 * kJolietNameUnits);
        // Never half a surrogate pair at the end.
        const uint16_t last = static_cast<uint16_t>(id.Joliet[id.Joliet.size() - 2] << 8 | id.Joliet.back());
        EXPECT_FALSE(last >= 0xD800 && last < 0xDC00) << node->Name;
        // Record: 33 + identifier + pad + CD-XA field + at least a "CE".
        EXPECT_LE(33 + id.Iso.size() + 1 + 14 + 28, 255u) << node->Name;
    }
    // Readers parse a system use area that starts with a CD-XA field as
    // SUSP (the "SP" skip length is 0), so the names are checked by a peer
    // without the field.
    for (OrvelISONodeObject* node : doc.RootFolder->Children) node->XAMode = 0;
    ASSERT_EQ(0, doc.SaveToFile((dir / "out.iso").c_str(), nullptr, nullptr));
    auto rockRidge = RunCommand("xorriso -indev " + ShellQuote((dir / "out.iso").string()) + " -find / 2>/dev/null");
    for (const std::string& name : names) EXPECT_NE(std::string::npos, rockRidge.output.find(name)) << name << "\n" << rockRidge.output;
}

// Names equal but for case, and thousands whose Joliet cut is the same, all
// get identifiers of their own, and each child finds its own.
TEST(SaveFaults, IdentifiersEqualButForCaseOrCutAreMadeUnique)
{
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.NewImage());
    doc.ISOLevel = 2;
    std::vector<std::string> names = {"readme.txt", "README.TXT", "ReadMe.txt"};
    for (int i = 0; i < 3000; ++i) names.push_back(std::string(70, 'j') + std::to_string(i));
    for (const std::string& name : names) {
        _WIN32_FIND_DATA_RECORD record;
        record.FileName = name;
        ASSERT_EQ(0, doc.RootFolder->AddFileFromFindData(record, nullptr)) << name;
    }
    ChildIdentifiers ids;
    MakeChildIdentifiers(doc.RootFolder, false, ids);
    ASSERT_EQ(names.size(), ids.Count());
    std::set<std::string> iso, joliet;
    for (const OrvelISONodeObject* child : doc.RootFolder->Children) {
        const ChildIdentifiers::Pair id = ids.Find(child);
        ASSERT_FALSE(id.Iso.empty());
        ASSERT_FALSE(id.Joliet.empty());
        std::string jolietText;
        for (size_t i = 1; i < id.Joliet.size(); i += 2) jolietText += static_cast<char>(std::toupper(id.Joliet[i]));
        EXPECT_TRUE(iso.insert(std::string(id.Iso.begin(), id.Iso.end())).second) << child->Name;
        EXPECT_TRUE(joliet.insert(jolietText).second) << child->Name;
    }
    EXPECT_EQ(1u, iso.count("README.TXT"));
    EXPECT_EQ(1u, joliet.count("README.TXT"));
    OrvelISONodeObject stranger(&doc);
    EXPECT_TRUE(ids.Find(&stranger).Iso.empty());
}

TEST(SaveFaults, MoreFoldersThanAPathTableCanNumberAreRefusedBeforeWriting)
{
    TempDir dir;
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.NewImage());
    OrvelISONodeObject* folder = nullptr;
    for (int i = 0; i < 65535; ++i) ASSERT_EQ(0, doc.RootFolder->NewFolder(&folder, ("d" + std::to_string(i)).c_str()));
    EXPECT_EQ(kImageTooManyDirectories, doc.SaveToFile((dir / "out.iso").c_str(), nullptr, nullptr));
    EXPECT_FALSE(fs::exists(dir / "out.iso"));
}

int RecordEvents(OrvelOuputControl*, void* user, int event, uint64_t a, uint64_t)
{
    if (event == kOutputError)
        static_cast<std::vector<int>*>(user)->push_back(static_cast<int>(a));
    return 0;
}

TEST(SaveFaults, ADiskFileGoneAtSaveTimeFailsTheSaveWithAnErrorEvent)
{
    TempDir dir;
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.NewImage());
    WriteWholeFile(dir / "vanishing.txt", std::string(5000, 'v'));
    ASSERT_NE(nullptr, AddFile(doc.RootFolder, dir / "vanishing.txt"));
    fs::remove(dir / "vanishing.txt");
    std::vector<int> errors;
    EXPECT_EQ(kImageCannotLoadFile, doc.SaveToFile((dir / "out.iso").c_str(), RecordEvents, &errors));
    EXPECT_EQ(std::vector<int>{kImageCannotLoadFile}, errors);
}

// A file empty when added is checked at save without being opened; what
// became of it since still decides the save.
TEST(SaveFaults, AFileEmptyWhenAddedIsSavedAsItStandsAtSaveTime)
{
    enum class Then { StaysEmpty, Grows, IsRemoved, BecomesAFolder };
    for (Then then : {Then::StaysEmpty, Then::Grows, Then::IsRemoved, Then::BecomesAFolder}) {
        TempDir dir;
        OrvelISOControl doc;
        ASSERT_EQ(0, doc.NewImage());
        const fs::path file = dir / "later.txt";
        WriteWholeFile(file, std::string());
        ASSERT_NE(nullptr, AddFile(doc.RootFolder, file));
        if (then == Then::Grows)
            WriteWholeFile(file, std::string(5000, 'g'));
        if (then == Then::IsRemoved || then == Then::BecomesAFolder)
            fs::remove(file);
        if (then == Then::BecomesAFolder)
            fs::create_directory(file);
        const fs::path image = dir / "out.iso";
        const int status = doc.SaveToFile(image.c_str(), nullptr, nullptr);
        const int index = static_cast<int>(then);
        if (then == Then::IsRemoved || then == Then::BecomesAFolder) {
            EXPECT_EQ(kImageCannotLoadFile, status) << index;
            continue;
        }
        ASSERT_EQ(0, status) << index;
        auto got = RunCommand("isoinfo -R -i " + ShellQuote(image.string()) + " -x /LATER.TXT");
        ASSERT_EQ(0, got.exit_code) << got.output;
        EXPECT_EQ(then == Then::Grows ? std::string(5000, 'g') : std::string(), got.output) << index;
    }
}

// A large folder's empty files are checked on several threads; each keeps
// its own verdict.
TEST(SaveFaults, ManyEmptyFilesCheckedTogetherKeepTheirOwnState)
{
    TempDir dir;
    fs::create_directory(dir / "many");
    for (int i = 0; i < 2100; ++i) WriteWholeFile(dir / "many" / ("f" + std::to_string(1000 + i) + ".txt"), std::string());
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.NewImage());
    ASSERT_NE(nullptr, AddFile(doc.RootFolder, dir / "many"));
    WriteWholeFile(dir / "many" / "f2500.txt", std::string("grown"));
    const fs::path image = dir / "out.iso";
    ASSERT_EQ(0, doc.SaveToFile(image.c_str(), nullptr, nullptr));
    auto grown = RunCommand("isoinfo -i " + ShellQuote(image.string()) + " -x /MANY/F2500.TXT");
    EXPECT_EQ("grown", grown.output);
    auto listing = RunCommand("isoinfo -l -i " + ShellQuote(image.string()));
    EXPECT_NE(std::string::npos, listing.output.find("F3099.TXT")) << listing.output.substr(0, 2000);

    fs::remove(dir / "many" / "f1077.txt");
    std::vector<int> errors;
    EXPECT_EQ(kImageCannotLoadFile, doc.SaveToFile((dir / "again.iso").c_str(), RecordEvents, &errors));
    EXPECT_EQ(std::vector<int>{kImageCannotLoadFile}, errors);
}

// Files in a folder whose names start with what a save writes beside its
// target.
std::vector<std::string> FilesBeside(const fs::path& folder)
{
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".orvel-new-") != std::string::npos)
            found.push_back(entry.path().filename().string());
    return found;
}

// A save to a file is written beside it and takes its place only once it
// succeeded: a save that fails half way (a disk file the tree reads is
// gone) leaves an older file of that name as it was, and a new name
// unmade.  A save that succeeds keeps the replaced file's mode and, through
// a link, replaces the file the link names.
TEST(SaveFaults, ASaveToAFileReplacesItOnlyWhenItSucceeded)
{
    enum class Before { Nothing, OlderImage, LinkToOlderImage };
    for (Before before : {Before::Nothing, Before::OlderImage, Before::LinkToOlderImage}) {
        const int index = static_cast<int>(before);
        TempDir dir;
        fs::create_directory(dir / "out");
        const fs::path target = dir / "out" / "image.iso";
        const fs::path older = dir / "out" / "older.iso";
        const std::string olderBytes(64 * 1024, 'o');
        if (before != Before::Nothing) {
            WriteWholeFile(before == Before::OlderImage ? target : older, olderBytes);
            ::chmod((before == Before::OlderImage ? target : older).c_str(), 0640);
        }
        if (before == Before::LinkToOlderImage)
            fs::create_symlink("older.iso", target);
        const fs::path kept = before == Before::LinkToOlderImage ? older : target;

        OrvelISOControl doc;
        ASSERT_EQ(0, doc.NewImage());
        WriteWholeFile(dir / "a.txt", std::string(300000, 'a'));
        WriteWholeFile(dir / "gone.txt", std::string(300000, 'g'));
        ASSERT_NE(nullptr, AddFile(doc.RootFolder, dir / "a.txt"));
        ASSERT_NE(nullptr, AddFile(doc.RootFolder, dir / "gone.txt"));
        fs::remove(dir / "gone.txt");
        EXPECT_EQ(kImageCannotLoadFile, doc.SaveToFile(target.c_str(), nullptr, nullptr)) << index;
        if (before == Before::Nothing) {
            EXPECT_FALSE(fs::exists(target)) << index;
        } else {
            const std::vector<uint8_t> now = ReadWholeFile(kept);
            EXPECT_TRUE(olderBytes == std::string(now.begin(), now.end())) << index;
        }
        EXPECT_EQ(std::vector<std::string>{}, FilesBeside(dir / "out")) << index;

        WriteWholeFile(dir / "gone.txt", std::string(300000, 'g'));
        ASSERT_EQ(0, doc.SaveToFile(target.c_str(), nullptr, nullptr)) << index;
        EXPECT_EQ(std::vector<std::string>{}, FilesBeside(dir / "out")) << index;
        EXPECT_EQ(before == Before::LinkToOlderImage, fs::is_symlink(target)) << index;
        auto got = RunCommand("isoinfo -i " + ShellQuote(target.string()) + " -x /GONE.TXT");
        EXPECT_TRUE(got.output == std::string(300000, 'g')) << index << ": " << got.output.size() << " bytes";
        if (before != Before::Nothing) {
            EXPECT_EQ(fs::perms(0640), fs::status(kept).permissions()) << index;
        }
    }
}

struct OpenedImage {
    TempDir dir;
    OrvelISOControl doc;
    fs::path image;
    explicit OpenedImage(bool keepOpen = true)
    {
        fs::create_directories(dir / "src");
        WriteWholeFile(dir / "src" / "a.txt", std::string(3000, 'a'));
        image = dir / "image.iso";
        auto made = RunCommand("genisoimage -quiet -R -o " + ShellQuote(image.string()) + " " +
                               ShellQuote((dir / "src").string()));
        EXPECT_EQ(0, made.exit_code) << made.output;
        if (keepOpen) {
            EXPECT_EQ(0, doc.OpenImage(image.c_str(), false, nullptr, nullptr));
        }
    }
};

TEST(SaveFaults, TheImageIsNeverWrittenOntoItsOwnSourceByAnyPath)
{
    OpenedImage opened;
    const std::vector<uint8_t> before = ReadWholeFile(opened.image);
    fs::create_hard_link(opened.image, opened.dir / "link.iso");
    fs::create_symlink(opened.image, opened.dir / "sym.iso");
    opened.doc.SetModified(1);
    for (const char* name : {"image.iso", "link.iso", "sym.iso"})
        EXPECT_EQ(kImageTargetIsSource, opened.doc.SaveToFile((opened.dir / name).c_str(), nullptr, nullptr)) << name;
    EXPECT_TRUE(before == ReadWholeFile(opened.image));
}

TEST(SaveFaults, AContainerThatCannotBeWrittenBackIsRefusedBeforeWriting)
{
    OpenedImage opened;
    const std::vector<uint8_t> before = ReadWholeFile(opened.image);
    WriteWholeFile(opened.dir / "new.txt", std::string("new"));
    ASSERT_NE(nullptr, AddFile(opened.doc.RootFolder, opened.dir / "new.txt"));
    opened.doc.SetModified(1);
    opened.doc.SourceFile->NoSaveInPlace = 1;
    EXPECT_EQ(kImageCannotSaveInPlace, opened.doc.SaveInPlace(nullptr, nullptr));
    EXPECT_TRUE(before == ReadWholeFile(opened.image));
}

TEST(SaveFaults, RelocatedFilesKeepTheirDataAndTheRangeComesFree)
{
    OpenedImage opened;
    OrvelISONodeObject* file = opened.doc.RootFolder->FindChild("a.txt");
    ASSERT_NE(nullptr, file);
    const uint32_t old = file->StartSector;
    ASSERT_TRUE(opened.doc.SourceFile->Open(opened.image.c_str(), "rb+"));
    OrvelOuputControl output(&opened.doc, nullptr, nullptr);
    FileImageSink sink(opened.doc.SectorMap, opened.doc.SourceFile, &opened.doc);
    output.Sink = &sink;
    // A range that ends just before the file leaves it; one that touches
    // its last sector moves it.
    EXPECT_EQ(0, RelocateOverlappingFiles(&opened.doc, &output, old - 1, 1));
    EXPECT_EQ(old, file->StartSector);
    EXPECT_EQ(0, RelocateOverlappingFiles(&opened.doc, &output, old + 1, 1));
    EXPECT_NE(old, file->StartSector);
    _ISO_MEM_EXTENT* extent = nullptr;
    EXPECT_EQ(0, opened.doc.SectorMap.ReserveAt(&extent, old, 2, true));
    std::vector<uint8_t> data(3000);
    ASSERT_EQ(0, OrvelISONodeFile::ReadData(file, data.data(), 0, 3000));
    EXPECT_EQ(std::vector<uint8_t>(3000, 'a'), data);
}

}  // namespace
