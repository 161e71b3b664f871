// The CD-i files setting: a Video CD made in the window and saved carries
// the three CD-i program files from the folder the settings name.
#include <gtest/gtest.h>

#include <QAction>
#include <QTemporaryDir>
#include <filesystem>
#include <memory>

#include "avdiscs/mpeg_source.h"
#include "avdiscs/vcd_cdi_files.h"
#include "avdiscs/vcd_control.h"
#include "gui/common/orvel_settings.h"
#include "gui/mainwindow/engine_windows.h"
#include "gui/mainwindow/tessarn_form.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "tests/gui/scripted_prompter.h"
#include "tests/support/test_support.h"

using namespace orvel::test;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// The three program files, each with bytes of its own.
void WriteCDiFiles(const fs::path& folder)
{
    // The three sizes differ, so a size check alone already tells the files apart when they are
    // read back.
    const std::pair<const char*, size_t> files[] = {
        {"CDI_TEXT.FNT", 13616}, {"CDI_VCD.APP", 102400}, {"CDI_IMAG.RTF", 1315168}};
    for (auto [name, size] : files) {
        Bytes bytes(size);
        // The start value depends on the size: 13616 gives 48, 102400 gives 0 and 1315168 gives
        // 96, each modulo 256. Two files swapped in the image, or data read from a shifted sector,
        // therefore show up as different bytes.
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + size);
        WriteWholeFile(folder / name, bytes.data(), bytes.size());
    }
}

TEST(OrvelSettingsCDiFilesFolder, AVideoCDSavedWithTheSettingHoldsTheThreeFiles)
{
    TempDir dir;
    fs::create_directories(dir / "cdi");
    WriteCDiFiles(dir / "cdi");
    const fs::path clip = dir / "clip.mpg";
    CommandResult made = RunCommand(
        "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i "
        "sine=frequency=440:sample_rate=44100 -t 1 -target pal-vcd -y " + ShellQuote(clip.string()) + " 2>&1");
    ASSERT_EQ(made.exit_code, 0) << made.output;

    // Set before the form exists, so a folder left behind by an earlier test in this process
    // cannot stand in for the one written to the settings below.
    SetCDiFilesFolder("");
    QTemporaryDir home;
    OrvelSettings settings(home.filePath("OrvelISO.ini"));
    ASSERT_TRUE(settings.WriteText(QStringLiteral("CDiFilesFolder"), QString::fromStdString((dir / "cdi").string())));
    ScriptedPrompter prompter;
    // Built after the prompter and the settings it is given, so it is destroyed before them even
    // when a failed assertion returns early.
    auto form = std::make_unique<TTessarnForm>(prompter, settings);
    ConnectEngineWindows(*form, prompter, settings);
    form->FormCreate();
    form->findChild<QAction*>(QStringLiteral("VideoCDimagefilebin1"))->trigger();
    // ImageControl is read only after the menu action has run, since the action puts the Video CD
    // document there; any other kind of document makes the cast null.
    auto* document = dynamic_cast<TOrvelVCDControl*>(form->ImageControl);
    ASSERT_NE(document, nullptr);
    auto* source = new TOrvelMPEGSource;
    ASSERT_EQ(source->OpenFile(clip.c_str()), 0);
    ASSERT_EQ(source->Scan(), 0);
    ASSERT_EQ(document->AddSource(source), 0);
    const fs::path cue = dir / "disc.cue";
    ASSERT_EQ(document->SaveToFile(cue.c_str(), nullptr, nullptr), 0);

    // Read back from the written image, not from the document.
    OrvelISOControl saved;
    ASSERT_EQ(saved.OpenImage(cue.c_str(), false, nullptr, nullptr), 0);
    // The cast gives null both when CDI is missing and when it is not a folder, so one assertion
    // covers both.
    auto* folder = dynamic_cast<OrvelISONodeTree*>(saved.RootFolder->FindChild("CDI"));
    ASSERT_NE(folder, nullptr);
    for (const char* name : {"CDI_TEXT.FNT", "CDI_VCD.APP", "CDI_IMAG.RTF"}) {
        SCOPED_TRACE(name);
        OrvelISONodeObject* node = folder->FindChild(name);
        ASSERT_NE(node, nullptr);
        const Bytes want = ReadWholeFile(dir / "cdi" / name);
        // Checked before the read, because the buffer and the byte count below are taken from the
        // source file's size.
        ASSERT_EQ(node->Size, want.size());
        Bytes got(want.size());
        ASSERT_EQ(OrvelISONodeFile::ReadData(node, got.data(), 0, static_cast<uint32_t>(got.size())), 0);
        EXPECT_EQ(DescribeDifference(want, got), "");
    }
    form->FormDestroy();
    form.reset();
    // The folder is kept outside the form, so it is reset here; the temporary folder it named is
    // about to be deleted.
    SetCDiFilesFolder("");
}

}  // namespace
