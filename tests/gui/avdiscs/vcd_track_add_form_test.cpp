// TVCDTrackAddForm: files are scanned on the worker and added to the Video
// CD document until the first failure or a cancel; the dialog cannot be
// closed while the worker runs and closes itself with result 1 afterwards.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "avdiscs/forms/vcd_track_add_form.h"
#include "avdiscs/mpeg_source.h"
#include "avdiscs/vcd_cdi_files.h"
#include "avdiscs/vcd_control.h"
#include "tests/support/test_support.h"

using namespace orvel::test;

namespace {

// A program stream of packs that hold only padding: as a scan sees it, a
// valid stream without pictures.
std::vector<uint8_t> PaddingStream(int packs)
{
    // Each pack is 18 header bytes plus 2,306 filler bytes, 2,324 in all. The sizes passed to
    // WriteWholeFile rely on this: 600 packs are 1,394,400 bytes.
    std::vector<uint8_t> bytes;
    for (int i = 0; i < packs; ++i) {
        const uint8_t header[] = {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x00, 0x01,
                                  0x00, 0x00, 0x01, 0xBE, 0x09, 0x02};  // a 2,306-byte padding packet
        bytes.insert(bytes.end(), std::begin(header), std::end(header));
        bytes.insert(bytes.end(), 2306, 0xFF);
    }
    return bytes;
}

// Owns the folder with the sample files, so an instance must outlive every form and source that
// reads them. The tests declare it first for that reason.
class Files {
public:
    Files()
    {
        // The temporary vector lives until the end of the full expression, so the pointer from
        // data() stays valid during the write.
        WriteWholeFile(dir_ / "a.mpg", PaddingStream(600).data(), 600 * 2324);
        WriteWholeFile(dir_ / "bad.mpg", std::string("not a program stream at all"));
        WriteWholeFile(dir_ / "c.mpg", PaddingStream(3).data(), 3 * 2324);
    }
    // Returns a new string on each call, so a c_str() taken from the result is valid only within
    // the same statement.
    std::string operator()(const char* name) const { return (dir_ / name).string(); }

private:
    TempDir dir_;
};

}  // namespace

TEST(TVCDTrackAddForm, TheFirstBadFileEndsTheRunAfterTheGoodOnesWereAdded)
{
    SetCDiFilesFolder("");
    Files files;
    TOrvelVCDControl document(kVcdType20);
    TVCDTrackAddForm form(nullptr, &document, {files("a.mpg"), files("bad.mpg"), files("c.mpg")});
    EXPECT_EQ("Scanning ...", form.windowTitle().toStdString());
    // Each widget must be found by its object name and carry that same name as its accessible
    // description.
    for (const char* name : {"fcLabel2", "TrackLabel", "FilesLabel", "TrackStatusLabel", "TrackScanGauge",
                             "FileGauge", "CancelBtn"}) {
        auto* widget = form.findChild<QWidget*>(QLatin1String(name));
        ASSERT_NE(nullptr, widget) << name;
        EXPECT_EQ(name, widget->accessibleDescription().toStdString());
    }
    std::vector<std::string> statuses;
    // Connected before exec, because exec runs the whole scan and returns only when the dialog has
    // closed itself.
    QObject::connect(&form, &TVCDTrackAddForm::ProgressShown,
                     [&] { statuses.push_back(form.TrackStatusLabel->text().toStdString()); });
    // exec gives 1 even though a file failed. The outcome is in ResultCode, and CurrentIndex holds
    // the zero-based position where the run stopped, here 1 for bad.mpg.
    EXPECT_EQ(1, form.exec());
    EXPECT_EQ(3, form.ResultCode.load());
    EXPECT_EQ(1, form.CurrentIndex.load());
    ASSERT_EQ(1u, document.Tracks.size());
    EXPECT_EQ(600, document.Tracks[0]->PackCount);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ("Scanning " + files("a.mpg"), statuses.front());
    // The last status names bad.mpg, which shows that c.mpg was never started although it is a
    // good file.
    EXPECT_EQ("Scanning " + files("bad.mpg"), statuses.back());
    EXPECT_EQ("1/3 file(s)", form.FilesLabel->text().toStdString());
}

TEST(TVCDTrackAddForm, CancelEndsTheScanWithFiveAndAddsNothing)
{
    Files files;
    TOrvelVCDControl document(kVcdType20);
    TVCDTrackAddForm form(nullptr, &document, {files("a.mpg"), files("c.mpg")});
    // The click comes with the first progress signal, while a.mpg is being scanned. That file is
    // valid and would have been added, so the empty track list below is the work of the cancel.
    QObject::connect(&form, &TVCDTrackAddForm::ProgressShown, [&] { form.CancelBtn->click(); });
    EXPECT_EQ(1, form.exec());
    EXPECT_EQ(5, form.ResultCode.load());
    EXPECT_EQ(0, form.CurrentIndex.load());
    EXPECT_TRUE(document.Tracks.empty());
}

TEST(TVCDTrackAddForm, TheCloseBoxAndEscapeAreRefusedWhileScanning)
{
    Files files;
    TOrvelVCDControl document(kVcdType20);
    TVCDTrackAddForm form(nullptr, &document, {files("a.mpg")});
    int refused = 0;
    QObject::connect(&form, &TVCDTrackAddForm::ProgressShown, [&] {
        // Progress is signalled repeatedly during a scan, and the checks are needed only once.
        if (refused)
            return;
        // close() returns false when the dialog ignores the close event. reject() is what QDialog
        // calls for Escape, so both ways out are tried.
        EXPECT_FALSE(form.close());
        form.reject();
        EXPECT_TRUE(form.isVisible());
        ++refused;
    });
    EXPECT_EQ(1, form.exec());
    // Proves that the handler ran. Without a progress signal its checks would be skipped silently.
    EXPECT_EQ(1, refused);
    EXPECT_EQ(0, form.ResultCode.load());
    EXPECT_EQ(1u, document.Tracks.size());
    EXPECT_TRUE(form.close());
}

TEST(TVCDTrackAddForm, AnEmptyListClosesAtOnce)
{
    TOrvelVCDControl document(kVcdType20);
    TVCDTrackAddForm form(nullptr, &document, {});
    int shown = 0;
    QObject::connect(&form, &TVCDTrackAddForm::ProgressShown, [&] { ++shown; });
    EXPECT_EQ(1, form.exec());
    EXPECT_EQ(0, form.ResultCode.load());
    EXPECT_EQ(0, shown);
}

TEST(TVCDTrackAddForm, RescanModeScansEachSourceAndStopsAtTheFirstFailure)
{
    Files files;
    std::vector<TOrvelMPEGSource*> sources;
    // The bad file stands between two good ones, so the test sees both a source scanned before the
    // failure and one left alone after it. Opening bad.mpg still succeeds, as its content is
    // judged only by the scan.
    for (const char* name : {"c.mpg", "bad.mpg", "a.mpg"}) {
        sources.push_back(new TOrvelMPEGSource);
        ASSERT_EQ(0, sources.back()->OpenFile(files(name).c_str()));
    }
    int index = -1, result = -1;
    std::vector<std::string> statuses;
    {
        // The form lives in its own scope, so index and result are copied out before it goes. The
        // sources belong to the test, which deletes them at the end.
        TVCDTrackAddForm form(nullptr, sources);
        QObject::connect(&form, &TVCDTrackAddForm::ProgressShown,
                         [&] { statuses.push_back(form.TrackStatusLabel->text().toStdString()); });
        EXPECT_EQ(1, form.exec());
        index = form.CurrentIndex;
        result = form.ResultCode;
    }
    EXPECT_EQ(1, index);
    EXPECT_EQ(3, result);
    EXPECT_EQ(1, sources[0]->Scanned);
    EXPECT_EQ(0, sources[2]->Scanned);
    // The scan must not leave its callback in a source, since the source outlives the form.
    EXPECT_EQ(nullptr, sources[0]->Callback);
    // The text counts tracks from 1 while CurrentIndex counts from 0, so the failure at index 1 is
    // shown as track 2.
    EXPECT_EQ("Scanning track 1", statuses.front());
    EXPECT_EQ("Scanning track 2", statuses.back());
    for (TOrvelMPEGSource* source : sources)
        delete source;

    // Starting at -1 shows that the call really wrote the 0 it reports for an empty list.
    int entryIndex = -1, entryResult = -1;
    RescanVCDTracks(nullptr, {}, &entryIndex, &entryResult);
    EXPECT_EQ(0, entryResult);
}
