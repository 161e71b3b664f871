// The audio preview of the track panel, heard through the capture output:
// what comes out, in which order, and that the player and the owner's
// thread never block each other.
#include <QDialog>
#include <QFile>
#include <QTimer>
#include <random>

#include "avdiscs/audio_control.h"
#include "avdiscs/forms/audio_preview.h"
#include "tests/gui/trackpanel_audio/audio_panel_fixture.h"

namespace orvel::test {
namespace {

class AudioPreviewTest : public AudioPanelTest {
protected:
    // Tracks of the given sectors of audio, one file each, added to a new
    // audio CD; their samples are kept in `samples`.
    void Tracks(const std::vector<uint32_t>& sectors)
    {
        NewAudio();
        QStringList files;
        for (size_t i = 0; i < sectors.size(); ++i) {
            samples.push_back(Pattern(size_t(sectors[i]) * kAudioSectorSize, unsigned(i + 1)));
            files << dir.filePath(QStringLiteral("track%1.wav").arg(i));
            WriteWav(files.back(), samples.back());
        }
        prompter.Files.push_back(files);
        Button("AddAudioFile1")->trigger();
        ASSERT_EQ(Rows(), int(sectors.size()));
    }
    std::vector<char> Joined(const std::vector<int>& tracks) const
    {
        std::vector<char> all;
        for (int track : tracks)
            all.insert(all.end(), samples[size_t(track)].begin(), samples[size_t(track)].end());
        return all;
    }
    bool Idle() const { return panel->Preview->WavePlayer->GetState() == 0; }
    // The player has ended and its end has reached the panel.
    void WaitForEnd()
    {
        WaitFor([&] { return Idle() && !panel->Preview->Queued() && !Button("AudioStopButton")->isEnabled(); });
    }

    std::vector<std::vector<char>> samples;
};

TEST_F(AudioPreviewTest, SelectedTracksPlayInListOrderWithoutTheirSilence)
{
    // The middle track's length is no whole number of requests.
    Tracks({30, 5, 47, 21});
    Select({3, 0, 2});
    Button("AudioPlayButton")->trigger();
    EXPECT_TRUE(Button("AudioStopButton")->isEnabled());
    EXPECT_FALSE(Button("AudioPlayButton")->isEnabled());
    WaitForEnd();
    EXPECT_TRUE(ReadAll(capture) == Joined({0, 2, 3}));
    EXPECT_FALSE(Button("AudioStopButton")->isEnabled());
    EXPECT_TRUE(Button("AudioPlayButton")->isEnabled());
}

TEST_F(AudioPreviewTest, ATrackWhoseSourceIsGoneIsSkipped)
{
    Tracks({20, 20, 20});
    ASSERT_TRUE(QFile::remove(dir.filePath("track1.wav")));
    Select({0, 1, 2});
    Button("AudioPlayButton")->trigger();
    WaitForEnd();
    EXPECT_TRUE(ReadAll(capture) == Joined({0, 2}));
}

TEST_F(AudioPreviewTest, PlayWhileThePlayerStillPlaysOutStopsItFirst)
{
    Capture(true);
    // Two seconds fit into the player's buffers at once: the queue is empty
    // long before the sound is out.
    Tracks({150});
    Select({0});
    Button("AudioPlayButton")->trigger();
    WaitFor([&] { return !panel->Preview->Queued(); });
    ASSERT_FALSE(Idle()) << "the player should still be playing out";
    panel->AudioPlayBtnClick();
    EXPECT_TRUE(panel->Preview->Queued() || !Idle());
    WaitFor([&] { return Idle(); });
    EXPECT_FALSE(panel->Preview->Queued());
    // The capture starts afresh at each start: the second playing is in it.
    EXPECT_TRUE(ReadAll(capture) == Joined({0}));
}

TEST_F(AudioPreviewTest, DeletingAPlayingTrackStopsThePreviewFirst)
{
    Capture(true);
    Tracks({750, 20});
    Select({0});
    Button("AudioPlayButton")->trigger();
    ASSERT_TRUE(panel->Preview->Queued());
    Button("AudioDeleteButton")->trigger();
    EXPECT_FALSE(panel->Preview->Queued());
    EXPECT_TRUE(Idle());
    EXPECT_FALSE(Button("AudioStopButton")->isEnabled());
    EXPECT_EQ(Rows(), 1);
    // A track that is not queued goes without stopping anything.
    Select({0});
    Button("AudioPlayButton")->trigger();
    panel->StopIfQueued(5);
    EXPECT_TRUE(panel->Preview->Queued() || !Idle() || !ReadAll(capture).empty());
    Button("AudioStopButton")->trigger();
    EXPECT_FALSE(panel->Preview->Queued());
}

TEST_F(AudioPreviewTest, LeavingTheAudioViewStopsThePreview)
{
    Capture(true);
    Tracks({750});
    Select({0});
    Button("AudioPlayButton")->trigger();
    form->SetViewMode(0);
    EXPECT_EQ(panel->Preview, nullptr);
    EXPECT_EQ(panel->AudioControl->Tracks[0]->Decoder, nullptr);
}

// Random play, stop, delete, move and panel removal: the player's thread
// and the owner's thread must never wait for each other, and nothing is
// touched after it went.
TEST_F(AudioPreviewTest, FiveHundredRandomStepsEndWithoutDeadlock)
{
    Tracks({12, 3, 25, 7, 40});
    std::mt19937 random(42);
    auto pick = [&](int below) { return int(random() % unsigned(below)); };
    unsigned added = 0;
    for (int step = 0; step < 500; ++step) {
        if (Rows() < 3) {
            const QString file = dir.filePath(QStringLiteral("more%1.wav").arg(added++));
            WriteWav(file, Pattern(size_t(1 + pick(30)) * kAudioSectorSize, added));
            panel->AddDroppedFiles({file});
        }
        switch (pick(6)) {
        case 0:
        case 1: {
            List()->clearSelection();
            for (int row = 0; row < Rows(); ++row)
                if (pick(2))
                    List()->topLevelItem(row)->setSelected(true);
            panel->AudioPlayBtnClick();
            break;
        }
        case 2:
            panel->AudioStopBtnClick();
            break;
        case 3:
            Select({pick(Rows())});
            panel->Delete4Click();
            break;
        case 4:
            Select({pick(Rows())});
            if (pick(2))
                panel->MoveUpClick();
            else
                panel->MoveDownClick();
            break;
        case 5:
            form->SetViewMode(0);
            panel->ShowAudioImage(panel->AudioControl);
            break;
        }
        QApplication::processEvents();
    }
    panel->AudioStopBtnClick();
    WaitFor([&] { return Idle(); });
    EXPECT_FALSE(panel->Preview->Queued());
}

}  // namespace
}  // namespace orvel::test

namespace orvel::test {
namespace {

TEST_F(AudioPreviewTest, BurningStopsThePreviewBeforeItsWindowOpens)
{
    Capture(true);
    Tracks({750});
    Select({0});
    Button("AudioPlayButton")->trigger();
    ASSERT_TRUE(panel->Preview->Queued());
    bool stopped = false;
    QTimer::singleShot(0, [&] {
        stopped = !panel->Preview->Queued() && Idle();
        if (auto* window = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            window->reject();
    });
    Button("AudioBurnButton")->trigger();
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(Button("AudioStopButton")->isEnabled());
    EXPECT_TRUE(Button("AudioPlayButton")->isEnabled());
}

}  // namespace
}  // namespace orvel::test
