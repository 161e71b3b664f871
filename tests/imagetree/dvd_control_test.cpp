// The DVD-Video document: a new image from a VIDEO_TS folder on disk, the
// DVD-Video test, and opening images made by genisoimage as DVD-Video.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "core/status_codes.h"
#include "imagetree/dvd_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "tests/support/dvd_folder.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace orvel::test;

namespace {

// The names come back as a set, so comparisons ignore child order, and two children of the same
// name would count once.
std::set<std::string> ChildNames(OrvelISONodeTree* folder)
{
    std::set<std::string> names;
    for (OrvelISONodeObject* child : folder->Children) names.insert(child->Name);
    return names;
}

// Gives nullptr both when the name is missing and when it belongs to a file; the folder check has
// to come before the cast.
OrvelISONodeTree* Folder(OrvelISONodeTree* parent, const char* name)
{
    OrvelISONodeObject* node = parent->FindChild(name);
    return node && node->IsFolder() ? static_cast<OrvelISONodeTree*>(node) : nullptr;
}

// A failed ASSERT marks the test as failed but returns from this helper only, so the calling test
// runs on to its next line.
void MustRun(const std::string& command)
{
    const CommandResult result = RunCommand(command);
    ASSERT_EQ(0, result.exit_code) << command << "\n" << result.output;
}

}  // namespace

TEST(DvdNewFromVideoTS, TakesTheFixedFilesAndEveryTitleVobUpToTheFirstGap)
{
    struct Case {
        const char* what;
        bool lowerCase;
        uint32_t menuVob;
    };
    // The cases vary one thing at a time against the first: the case of the names on disk, then
    // the menu VOB, where 0 means none.
    for (const Case& c : {Case{"upper-case names with a menu VOB", false, 2},
                          Case{"lower-case names on disk", true, 2},
                          Case{"no menu VOB (a title set without menus)", false, 0}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        DvdFolderLayout layout;
        layout.lowerCaseNames = c.lowerCase;
        layout.menuVob = c.menuVob;
        // Three title VOBs make VTS_01_1 to VTS_01_3, which leaves number 4 as the gap.
        layout.titleVobs = {4, 1, 2};
        const fs::path ifo = WriteDvdFolder(dir.path(), layout);
        // VTS_01_4.VOB is missing: VTS_01_5.VOB lies past the gap.
        WriteWholeFile(ifo.parent_path() / (c.lowerCase ? "vts_01_5.vob" : "VTS_01_5.VOB"), std::string(2048, 'x'));
        // A stray file in the same folder must not be taken in; the exact comparison of names
        // further down would show it.
        WriteWholeFile(ifo.parent_path() / "notes.txt", std::string("not part of the disc"));

        TOrvelDVDControl doc;
        ASSERT_EQ(0, doc.NewFromVideoTS(ifo.c_str()));
        EXPECT_EQ(1, doc.UDFEnabled);
        EXPECT_EQ(1, doc.ISO9660Enabled);
        EXPECT_EQ(0, doc.JolietEnabled);
        EXPECT_EQ((std::set<std::string>{"AUDIO_TS", "VIDEO_TS"}), ChildNames(doc.RootFolder));
        OrvelISONodeTree* video = Folder(doc.RootFolder, "VIDEO_TS");
        ASSERT_NE(nullptr, video);
        EXPECT_TRUE(video->Flags & kNodeSystemObject);
        EXPECT_TRUE(Folder(doc.RootFolder, "AUDIO_TS")->Flags & kNodeSystemObject);
        // The expected names are upper-case in every case, so the lower-case run also proves that
        // names are converted on the way into the tree.
        std::set<std::string> expected{"VIDEO_TS.IFO", "VIDEO_TS.VOB", "VIDEO_TS.BUP", "VTS_01_0.IFO",
                                       "VTS_01_0.BUP", "VTS_01_1.VOB", "VTS_01_2.VOB", "VTS_01_3.VOB"};
        if (c.menuVob)
            expected.insert("VTS_01_0.VOB");
        EXPECT_EQ(expected, ChildNames(video));
        EXPECT_TRUE(doc.IsDVDVideo());
    }
}

TEST(DvdNewFromVideoTS, RefusesWhatIsNoVideoManagerIfo)
{
    TempDir dir;
    // A file that does not exist has its own status, apart from kImageFailed for one that is there
    // but has the wrong content.
    EXPECT_EQ(kImageNothingOpen, TOrvelDVDControl().NewFromVideoTS((dir / "VIDEO_TS.IFO").c_str()));
    // The identifier is right but the file is only 12 bytes long, so it is the length that gets it
    // refused.
    WriteWholeFile(dir / "short.ifo", std::string("DVDVIDEO-VMG"));
    EXPECT_EQ(kImageFailed, TOrvelDVDControl().NewFromVideoTS((dir / "short.ifo").c_str()));
    // 12 + 2036 bytes make a full 2,048, which leaves the title set identifier as the reason for
    // the refusal.
    WriteWholeFile(dir / "title.ifo", std::string("DVDVIDEO-VTS") + std::string(2036, '\0'));
    EXPECT_EQ(kImageFailed, TOrvelDVDControl().NewFromVideoTS((dir / "title.ifo").c_str()));
    // The identifier in any case is accepted.
    WriteWholeFile(dir / "lower.ifo", std::string("dvdvideo-vmg") + std::string(2036, '\0'));
    // Neither the file's name nor missing companions matter here: a lone lower.ifo with the right
    // identifier yields a document that passes the DVD-Video test.
    TOrvelDVDControl doc;
    EXPECT_EQ(0, doc.NewFromVideoTS((dir / "lower.ifo").c_str()));
    EXPECT_TRUE(doc.IsDVDVideo());
}

TEST(DvdIsDVDVideo, NeedsBothFoldersAndAManagerIfo)
{
    TempDir dir;
    TOrvelDVDControl doc;
    EXPECT_FALSE(doc.IsDVDVideo()) << "no image";
    ASSERT_EQ(0, doc.NewFromVideoTS(WriteDvdFolder(dir.path(), {}).c_str()));
    ASSERT_TRUE(doc.IsDVDVideo());
    // Removing AUDIO_TS is the only change between the two checks, so a complete VIDEO_TS is not
    // enough by itself. BuildPlacements then refuses with a status of its own instead of laying
    // out the image.
    ASSERT_EQ(0, doc.RootFolder->RemoveChild(doc.RootFolder->FindChild("AUDIO_TS")));
    EXPECT_FALSE(doc.IsDVDVideo());
    EXPECT_EQ(kImageDvdMissingFiles, doc.BuildPlacements());
}

TEST(DvdOpenImage, OpensDvdVideoImagesAndRefusesOthers)
{
    TempDir dir;
    const fs::path ifo = WriteDvdFolder(dir / "disc", {});
    // With -udf genisoimage writes UDF beside ISO 9660 in one image, which is why both flags are
    // expected after opening.
    MustRun("genisoimage -quiet -udf -o " + ShellQuote((dir / "disc.iso").string()) + " " +
            ShellQuote((dir / "disc").string()));
    TOrvelDVDControl doc;
    ASSERT_EQ(0, doc.OpenImage((dir / "disc.iso").c_str(), false, nullptr, nullptr));
    EXPECT_EQ(1, doc.UDFEnabled);
    EXPECT_EQ(1, doc.ISO9660Enabled);
    // An opened DVD-Video image is marked against saving in place, and the SaveInPlace call below
    // has to fail accordingly.
    EXPECT_EQ(1, doc.SourceFile->NoSaveInPlace);
    EXPECT_TRUE(Folder(doc.RootFolder, "VIDEO_TS")->Flags & kNodeSystemObject);
    EXPECT_TRUE(Folder(doc.RootFolder, "AUDIO_TS")->Flags & kNodeSystemObject);
    EXPECT_EQ(kImageFailed, doc.SaveInPlace(nullptr, nullptr));

    // The second image is built from the same folder without AUDIO_TS. It is still a readable ISO
    // image, so the status names missing files, not a general failure.
    fs::remove_all(dir / "disc" / "AUDIO_TS");
    MustRun("genisoimage -quiet -o " + ShellQuote((dir / "noaudio.iso").string()) + " " +
            ShellQuote((dir / "disc").string()));
    EXPECT_EQ(kImageDvdMissingFiles, TOrvelDVDControl().OpenImage((dir / "noaudio.iso").c_str(), false, nullptr, nullptr));
    // 4,096 bytes are two sectors, while ISO 9660 volume descriptors start at sector 16, so
    // nothing here can be recognised as an image.
    WriteWholeFile(dir / "junk.iso", std::string(4096, 'j'));
    EXPECT_EQ(kImageFailed, TOrvelDVDControl().OpenImage((dir / "junk.iso").c_str(), false, nullptr, nullptr));
}
