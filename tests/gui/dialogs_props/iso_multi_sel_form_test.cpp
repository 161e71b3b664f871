// The multi-session chooser: its tree of sessions and tracks, OK only on a
// session, and Extract Audio checked against sox and bchunk, with failures
// that leave no file behind.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>
#include <QTreeWidget>
#include <cstring>
#include <filesystem>

#include "core/status_codes.h"
#include "gui/common/translated_error_text.h"
#include "gui/dialogs/audio_track_wav.h"
#include "gui/dialogs/iso_multi_sel_form.h"
#include "imagefiles/ccd_image_file.h"
#include "imagefiles/cue_file.h"
#include "tests/gui/scripted_prompter.h"
#include "tests/imagefiles/cd_sectors.h"
#include "tests/imagefiles/multitrack_fixtures.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace orvel::test;

namespace {

// Drives the track chooser on disc images built on the spot: cue sheets over one or two data
// files, and a CCD image with two sessions. A helper selects the audio track, clicks Extract and
// runs events until the extraction is over; the tests then compare the WAV with the sectors the
// disc was made from and with what sox and bchunk report. Other cases shorten the image or aim the
// save at its own files, and check the message and the files left behind. The save path comes from
// a prompter, whose target must be set before the click.
constexpr uint32_t kAudioSectors = 1000;

// Answers the save dialog with a fixed path.
class SavingPrompter : public ScriptedPrompter {
public:
    QString Target;
    // The path goes back as it stands, with no question about a file that already exists, so a
    // test can name one of the image's own files.
    QString SaveFile(QWidget*, const OrvelFileDialogSettings&) override { return Target; }
};

// Splits a frame count at 75 frames a second and 4500 a minute: 1150 becomes 00:15:25. No lead-in
// offset is added, so the caller decides what the count is relative to.
std::string Msf(uint32_t frames)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", frames / 4500, frames / 75 % 60, frames % 75);
    return text;
}

// A data track (an ISO image by xorriso) and a 1000-sector audio track, as
// one BIN with its cue sheet, or as one file per track.
struct CueDisc {
    // The folder must stay declared before the two paths, because members are initialised in this
    // order and both paths are built from it.
    TempDir dir;
    Disc disc;
    fs::path cue = dir / "disc.cue";
    fs::path bin = dir / "disc.bin";

    explicit CueDisc(bool fileEach = false)
    {
        disc.Tracks.push_back(DataTrack(MakeIsoImage(dir.path(), "AUDIOMIX", 2), 0));
        disc.Tracks.push_back(AudioTrack(kAudioSectors, 0, 5));
        std::string sheet;
        if (fileEach) {
            for (size_t t = 0; t < 2; ++t) {
                const std::string name = "track" + std::to_string(t + 1) + ".bin";
                WriteSectors(dir / name, disc.Tracks[t].Raw);
                // Index times count from the start of the file they belong to, so with one file
                // per track both tracks begin at 00:00:00.
                sheet += "FILE \"" + name + "\" BINARY\r\n  TRACK 0" + std::to_string(t + 1) +
                         (t == 0 ? " MODE1/2352" : " AUDIO") + "\r\n    INDEX 01 00:00:00\r\n";
            }
        } else {
            std::vector<std::vector<uint8_t>> all = disc.Tracks[0].Raw;
            all.insert(all.end(), disc.Tracks[1].Raw.begin(), disc.Tracks[1].Raw.end());
            WriteSectors(bin, all);
            // In a single BIN the second index is the place in the file where the audio starts,
            // which is the start sector of track 2.
            sheet = "FILE \"disc.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"
                    "  TRACK 02 AUDIO\r\n    INDEX 01 " + Msf(disc.Start(1)) + "\r\n";
        }
        WriteWholeFile(cue, sheet);
    }
    // Sectors are joined without padding, so a sector's place in the file is its index times the
    // sector size.
    static void WriteSectors(const fs::path& path, const std::vector<std::vector<uint8_t>>& sectors)
    {
        std::vector<uint8_t> bytes;
        for (const auto& s : sectors) bytes.insert(bytes.end(), s.begin(), s.end());
        WriteWholeFile(path, bytes.data(), bytes.size());
    }
    // The reference for the WAV's sample data: the raw sectors of track 2 in order, with no header
    // and no change of byte order.
    std::vector<uint8_t> AudioBytes() const
    {
        std::vector<uint8_t> bytes;
        for (const auto& s : disc.Tracks[1].Raw) bytes.insert(bytes.end(), s.begin(), s.end());
        return bytes;
    }
};

QTreeWidget* Tree(TISOMultiSelForm& form) { return form.findChild<QTreeWidget*>(QStringLiteral("SessionTreeView")); }

// Selects the track node of the audio track (the second track) and saves it.
void ExtractSecondTrack(TISOMultiSelForm& form)
{
    QTreeWidget* tree = Tree(form);
    tree->setCurrentItem(tree->topLevelItem(0)->child(1));
    // A fatal failure here ends this helper alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop the test as well.
    ASSERT_TRUE(form.findChild<QPushButton*>(QStringLiteral("ExtractBtn"))->isEnabled());
    // The click may return while the extraction still runs, so the loop waits for it. If
    // Extracting() is already false, the loop is skipped and the caller can check the message at
    // once.
    form.ExtractBtnClick();
    while (form.Extracting()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at)
{
    // Lowest byte first: A4 E3 23 00 gives 2352036. The top byte is made unsigned before its
    // shift, since 24 places could reach the sign bit of an int. The caller must have checked that
    // four bytes exist at this place.
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t(bytes[at + 3]) << 24;
}

std::vector<std::string> Files(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted to make two listings
    // comparable.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(TISOMultiSelForm, AudioTrackBecomesTheWavOfSoxAndBchunk)
{
    CueDisc d;
    OrvelCUEFile image;
    ASSERT_TRUE(image.Open(d.cue.c_str(), "rb"));
    SavingPrompter prompter;
    prompter.Target = QString::fromStdString((d.dir / "track.wav").string());
    TISOMultiSelForm form(nullptr, &image, prompter);
    ASSERT_NO_FATAL_FAILURE(ExtractSecondTrack(form));
    EXPECT_TRUE(prompter.Messages.empty());
    const std::vector<uint8_t> wav = ReadWholeFile(d.dir / "track.wav");
    // 1000 sectors of 2352 bytes are 2352000 bytes of sound, plus a 44-byte header.
    ASSERT_EQ(wav.size(), 2352044u);
    // The RIFF size leaves out the first 8 bytes of the file, 2352044 - 8, while the data size at
    // offset 40 counts the samples alone.
    EXPECT_EQ(Le32(wav, 4), 2352036u);
    EXPECT_EQ(Le32(wav, 40), 2352000u);
    EXPECT_EQ(DescribeDifference(std::vector<uint8_t>(wav.begin() + 44, wav.end()), d.AudioBytes()), "");

    auto info = RunCommand("sox --i " + ShellQuote((d.dir / "track.wav").string()));
    ASSERT_EQ(info.exit_code, 0) << info.output;
    EXPECT_NE(info.output.find("Channels       : 2"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Sample Rate    : 44100"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Precision      : 16-bit"), std::string::npos) << info.output;
    // sox works this out from the sample count: 588 stereo samples make one sector, so a missing
    // or extra sector would show here.
    EXPECT_NE(info.output.find("1000 CDDA sectors"), std::string::npos) << info.output;

    // The cue sheet names disc.bin without a folder, so bchunk runs inside it. It adds the
    // two-digit track number to the given name, which makes the audio track peer02.wav.
    auto split = RunCommand("cd " + ShellQuote(d.dir.path().string()) + " && bchunk -w disc.bin disc.cue peer");
    ASSERT_EQ(split.exit_code, 0) << split.output;
    const std::vector<uint8_t> peer = ReadWholeFile(d.dir / "peer02.wav");
    ASSERT_EQ(peer.size(), wav.size());
    // The headers are skipped on both sides; the samples have to agree, not the way each program
    // fills in its header.
    EXPECT_EQ(DescribeDifference(std::vector<uint8_t>(wav.begin() + 44, wav.end()),
                                 std::vector<uint8_t>(peer.begin() + 44, peer.end())),
              "");
}

TEST(TISOMultiSelForm, ReadsThroughSeveralFilesAndFailuresLeaveNoFile)
{
    {
        // With a file per track the audio sits at the start of the second file, so reading must
        // cross from disc positions to the right file and the right place in it.
        CueDisc d(true);
        OrvelCUEFile image;
        ASSERT_TRUE(image.Open(d.cue.c_str(), "rb"));
        SavingPrompter prompter;
        prompter.Target = QString::fromStdString((d.dir / "track.wav").string());
        TISOMultiSelForm form(nullptr, &image, prompter);
        ASSERT_NO_FATAL_FAILURE(ExtractSecondTrack(form));
        const std::vector<uint8_t> wav = ReadWholeFile(d.dir / "track.wav");
        ASSERT_EQ(wav.size(), 2352044u);
        EXPECT_EQ(DescribeDifference(std::vector<uint8_t>(wav.begin() + 44, wav.end()), d.AudioBytes()), "");
    }
    {
        // The image loses its end after it was opened: the read fails, the
        // user hears of it, and neither the WAV nor its temporary file stays.
        CueDisc d;
        OrvelCUEFile image;
        ASSERT_TRUE(image.Open(d.cue.c_str(), "rb"));
        SavingPrompter prompter;
        prompter.Target = QString::fromStdString((d.dir / "track.wav").string());
        TISOMultiSelForm form(nullptr, &image, prompter);
        // Taken after the image is opened and before the extraction, so any file the failed
        // attempt leaves would show as a difference.
        const auto before = Files(d.dir.path());
        // Ten sectors go from the end of the BIN, which is the end of the audio. The first 990 can
        // still be read, so the failure comes well into the track and not at its start.
        fs::resize_file(d.bin, fs::file_size(d.bin) - 2352 * 10);
        ASSERT_NO_FATAL_FAILURE(ExtractSecondTrack(form));
        ASSERT_EQ(prompter.Messages.size(), 1u);
        EXPECT_EQ(prompter.Messages[0].Text, QString::fromStdString(GetTranslatedErrorText(kImageReadFailed)));
        EXPECT_EQ(Files(d.dir.path()), before);
        // After a failure the button must be usable again, so the user can make another attempt.
        EXPECT_TRUE(form.findChild<QPushButton*>(QStringLiteral("ExtractBtn"))->isEnabled());
    }
    // The image's own files are never a target, by any name: its data file
    // through a link, and the sheet it was opened from.
    for (const bool sheet : {false, true}) {
        CueDisc d;
        OrvelCUEFile image;
        ASSERT_TRUE(image.Open(d.cue.c_str(), "rb"));
        // The file whose bytes must survive. The path given to the prompter can differ from it, as
        // it does for the link.
        const fs::path kept = sheet ? d.cue : d.bin;
        fs::path target = d.cue;
        if (!sheet) {
            target = d.dir / "link.wav";
            // The link has another name and an extension fit for a WAV, so comparing path texts
            // would not reveal that it leads to the BIN.
            fs::create_symlink(d.bin, target);
        }
        SavingPrompter prompter;
        prompter.Target = QString::fromStdString(target.string());
        TISOMultiSelForm form(nullptr, &image, prompter);
        const std::vector<uint8_t> original = ReadWholeFile(kept);
        ASSERT_NO_FATAL_FAILURE(ExtractSecondTrack(form));
        ASSERT_EQ(prompter.Messages.size(), 1u) << sheet;
        EXPECT_EQ(prompter.Messages[0].Text, QString::fromStdString(GetTranslatedErrorText(kImageTargetIsSource)));
        EXPECT_EQ(ReadWholeFile(kept), original) << sheet;
    }
}

// The control file of a disc whose last track forms a second session: for
// each session its A0, A1 and A2 entries (first track, last track, lead-out)
// and its track entries, in absolute frames.
std::string TwoSessionCcd(const Disc& disc)
{
    // TocEntries must agree with the number of entry calls below: five for session 1 and four for
    // session 2.
    std::string t = "[CloneCD]\r\nVersion=3\r\n[Disc]\r\nTocEntries=9\r\nSessions=2\r\nDataTracksScrambled=0\r\n"
                    "CDTextLength=0\r\n";
    int number = 0;
    // Writes one numbered section per call. The frames are absolute, so PLBA is 150 less: 150
    // frames give 0:02:00 and PLBA 0.
    auto entry = [&](int session, const std::string& point, int control, uint32_t frames) {
        t += "[Entry " + std::to_string(number++) + "]\r\nSession=" + std::to_string(session) + "\r\nPoint=" + point +
             "\r\nADR=0x01\r\nControl=0x0" + std::to_string(control) + "\r\nTrackNo=0\r\nAMin=0\r\nASec=0\r\n"
             "AFrame=0\r\nALBA=-150\r\nZero=0\r\nPMin=" + std::to_string(frames / 4500) + "\r\nPSec=" +
             std::to_string(frames / 75 % 60) + "\r\nPFrame=" + std::to_string(frames % 75) + "\r\nPLBA=" +
             std::to_string(int(frames) - 150) + "\r\n";
    };
    // The first session ends after the audio's own sectors, before the pregap of the track that
    // follows.
    const uint32_t leadOut1 = disc.Start(1) + uint32_t(disc.Tracks[1].Raw.size());
    // In the A0 and A1 entries the minute field carries a track number. Passing 1 x 4500 frames
    // makes PMin 1 with seconds and frames 0, and 2 x 4500 names track 2 as the last.
    entry(1, "0xa0", 4, 1 * 4500);
    entry(1, "0xa1", 0, 2 * 4500);
    entry(1, "0xa2", 0, leadOut1 + 150);
    entry(1, "1", 4, disc.Start(0) + 150);
    entry(1, "2", 0, disc.Start(1) + 150);
    entry(2, "0xa0", 4, 3 * 4500);
    entry(2, "0xa1", 4, 3 * 4500);
    entry(2, "0xa2", 4, disc.LeadOut() + 150);
    entry(2, "3", 4, disc.Start(2) + 150);
    // One mode per track: 1 for the data tracks and 0 for the audio between them. INDEX 1 is
    // relative to the disc's start, without the 150 frames added above.
    const int modes[] = {1, 0, 1};
    for (int i = 0; i < 3; ++i)
        t += "[TRACK " + std::to_string(i + 1) + "]\r\nMODE=" + std::to_string(modes[i]) + "\r\nINDEX 1=" +
             std::to_string(disc.Start(size_t(i))) + "\r\n";
    return t;
}

// Answers event 1 with session 2. For other events the value pointer is not touched.
int AnswerSessionTwo(OrvelFile*, int event, uintptr_t, int* value)
{
    if (event == 1)
        *value = 2;
    return 0;
}

TEST(TISOMultiSelForm, TwoSessionCcdTreeAndOkOnlyOnASession)
{
    TempDir dir;
    Disc disc;
    disc.Tracks.push_back(DataTrack(MakeIsoImage(dir.path(), "FIRST", 2), 0));
    disc.Tracks.push_back(AudioTrack(kAudioSectors, 150, 9));
    DiscTrack second = DataTrack(MakeIsoImage(dir.path(), "SECOND", 3), 0);
    // Session and pregap are set before the track is added, because push_back stores a copy.
    second.Session = 2;
    second.Pregap = 150;
    disc.Tracks.push_back(second);
    WriteCcdImage(dir / "disc.ccd", disc);
    // Must follow WriteCcdImage: it replaces the control file at the same path with the
    // two-session one and keeps the other files of the image.
    WriteWholeFile(dir / "disc.ccd", TwoSessionCcd(disc));
    OrvelCCDImageFile image;
    image.Callback = AnswerSessionTwo;
    ASSERT_TRUE(image.Open((dir / "disc.ccd").c_str(), "rb"));
    SavingPrompter prompter;
    TISOMultiSelForm form(nullptr, &image, prompter);
    QTreeWidget* tree = Tree(form);
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("Session 1"));
    EXPECT_EQ(tree->topLevelItem(1)->text(0), QStringLiteral("Session 2"));
    ASSERT_EQ(tree->topLevelItem(0)->childCount(), 2);
    ASSERT_EQ(tree->topLevelItem(1)->childCount(), 1);
    const QString first = tree->topLevelItem(0)->child(0)->text(0);
    // Track 1 starts at sector 0, shown as absolute time with the 150 frames before it: 00:02:00.
    EXPECT_TRUE(first.startsWith(QStringLiteral("Track 1: 00:02:00 "))) << first.toStdString();
    EXPECT_TRUE(first.endsWith(QStringLiteral("ISO 9660(Mode 1)"))) << first.toStdString();
    const QString audio = tree->topLevelItem(0)->child(1)->text(0);
    // 1000 sectors and the next track's pregap of 150 before it: 00:15:25.
    EXPECT_TRUE(audio.contains(QStringLiteral(" 00:15:25 (2 MB) Audio(RAW)"))) << audio.toStdString();
    EXPECT_TRUE(tree->topLevelItem(1)->child(0)->text(0).startsWith(QStringLiteral("Track 3: ")));

    auto* ok = form.findChild<QPushButton*>(QStringLiteral("OkBtn"));
    tree->setCurrentItem(tree->topLevelItem(0)->child(1));
    EXPECT_FALSE(ok->isEnabled());
    // The handler is called directly although the button is disabled, so it has to refuse a track
    // by itself and leave the result unset.
    form.OkBtnClick();
    EXPECT_EQ(form.result(), kResultNone);
    tree->setCurrentItem(tree->topLevelItem(1)->child(0));
    // Track 3 holds data, so there is no audio to extract from it.
    EXPECT_FALSE(form.findChild<QPushButton*>(QStringLiteral("ExtractBtn"))->isEnabled());
    tree->setCurrentItem(tree->topLevelItem(1));
    EXPECT_TRUE(ok->isEnabled());
    form.OkBtnClick();
    EXPECT_EQ(form.result(), kResultOk);
    EXPECT_EQ(form.SelectedSession, 2);

    // The multi-track reader's raw stream gives the audio track too.
    prompter.Target = QString::fromStdString((dir / "ccd.wav").string());
    // A new chooser on the same open image, as the first one has already finished with OK.
    TISOMultiSelForm again(nullptr, &image, prompter);
    ASSERT_NO_FATAL_FAILURE(ExtractSecondTrack(again));
    const std::vector<uint8_t> wav = ReadWholeFile(dir / "ccd.wav");
    ASSERT_EQ(wav.size(), 44u + 1150u * 2352u);  // the following pregap belongs to the track's range
    std::vector<uint8_t> expected;
    // Just the 1000 sectors of the track itself are compared. The 150 sectors of pregap after them
    // count towards the file size above, but their bytes are not checked.
    for (uint32_t s = 0; s < kAudioSectors; ++s) {
        const std::vector<uint8_t> sector = disc.SectorAt(disc.Start(1) + s);
        expected.insert(expected.end(), sector.begin(), sector.end());
    }
    EXPECT_EQ(DescribeDifference(std::vector<uint8_t>(wav.begin() + 44, wav.begin() + 44 + expected.size()), expected),
              "");
}

}  // namespace
