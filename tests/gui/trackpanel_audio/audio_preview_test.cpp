// The audio preview of the track panel, heard through the capture output:
// what comes out, in which order, and that the player and the owner's
// thread never block each other.
#include <QDialog>
#include <QFile>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "avdiscs/audio_control.h"
#include "avdiscs/forms/audio_preview.h"
#include "tests/gui/trackpanel_audio/audio_panel_fixture.h"

namespace orvel::test {
namespace {

// The capture output of one playing as a named pipe, read by a thread of
// the test only when the test lets it.  Until then the player's thread
// waits in opening its output, or, once the pipe is open but not read, with
// its buffers full: the preview stays in the state the test looks at, for
// as long as the test needs, whatever the machine's load.  Opened only once
// a pause is asked for, the pipe lets a paused player take its queue into
// its buffers without a byte of it going out.  A stop waits for
// the player's thread, which waits for the pipe: so the reader lets go by
// itself once the held player is no longer running.
class PipeCapture {
public:
    enum class Held { Unopened, Unread, UnopenedUntilPaused };

    explicit PipeCapture(const QString& path) : path_(path.toStdString())
    {
        EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0) << path_ << ": " << std::strerror(errno);
        reader_ = std::thread([this] { Run(); });
    }
    ~PipeCapture()
    {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        reader_.join();
    }
    PipeCapture(const PipeCapture&) = delete;
    PipeCapture& operator=(const PipeCapture&) = delete;

    // Keeps the running player held as it is until it stops running.
    void Hold(CWaveOutProc* player, Held held)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !asking_; });
        player_ = player;
        open_ = held == Held::Unread;
        open_once_paused_ = held == Held::UnopenedUntilPaused;
        changed_.notify_all();
    }
    // Reads everything the player sends, up to the end of its output.
    // Afterwards the reader never looks at the player again, so it may go.
    void Read()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !asking_; });
        player_ = nullptr;
        open_ = read_ = true;
        changed_.notify_all();
    }
    // The player closed its output; what it sent.
    bool Ended() const
    {
        std::lock_guard lock(mutex_);
        return ended_;
    }
    std::vector<char> Received() const
    {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    void Run()
    {
        int fd = -1;
        std::unique_lock lock(mutex_);
        while (!quit_ && !ended_) {
            // Asked without the lock: the player's state is its own.
            CWaveOutProc* player = player_;
            if (player && !read_) {
                asking_ = true;
                lock.unlock();
                const int state = player->GetState();
                lock.lock();
                asking_ = false;
                changed_.notify_all();
                if (state == 0 && player_ == player) {
                    player_ = nullptr;
                    open_ = read_ = true;
                } else if (state == 2 && player_ == player && open_once_paused_) {
                    open_ = true;
                }
            }
            if (open_ && fd < 0) {
                // Open for reading at once, with or without a writer; the
                // end is seen only after a writer came (the kernel reports
                // no hang-up on a pipe that never had one).
                fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
                if (fd < 0) {
                    ADD_FAILURE() << path_ << ": " << std::strerror(errno);
                    break;
                }
            }
            if (!read_) {
                changed_.wait_for(lock, std::chrono::milliseconds(5));
                continue;
            }
            lock.unlock();
            pollfd look{fd, POLLIN, 0};
            ::poll(&look, 1, 20);
            char block[65536];
            const ssize_t got = (look.revents & (POLLIN | POLLHUP)) ? ::read(fd, block, sizeof block) : -1;
            lock.lock();
            if (got > 0)
                received_.insert(received_.end(), block, block + got);
            else if (got == 0)
                ended_ = true;
        }
        if (fd >= 0)
            ::close(fd);
    }

    const std::string path_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    CWaveOutProc* player_ = nullptr;
    bool asking_ = false;  // the reader is asking player_ for its state
    bool open_ = false;
    bool open_once_paused_ = false;
    bool read_ = false;
    bool ended_ = false;
    bool quit_ = false;
    std::vector<char> received_;
    std::thread reader_;
};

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
        WaitFor([&] { return Idle() && !panel->Preview->Queued() && !Button("AudioStopButton")->isEnabled(); },
                "the preview to end and the panel to show it");
    }
    // The next playing's sound goes into a pipe of its own.
    PipeCapture& Pipe()
    {
        capture = dir.filePath(QStringLiteral("playing%1.pcm").arg(pipes.size()));
        pipes.push_back(std::make_unique<PipeCapture>(capture));
        Capture(false);
        return *pipes.back();
    }
    std::vector<char> Received(PipeCapture& pipe)
    {
        WaitFor([&] { return pipe.Ended(); }, "the player to close its output");
        return pipe.Received();
    }
    void TearDown() override
    {
        // A player still held must be able to end with its panel.
        for (auto& pipe : pipes)
            pipe->Read();
        AudioPanelTest::TearDown();
    }

    std::vector<std::vector<char>> samples;
    std::vector<std::unique_ptr<PipeCapture>> pipes;
};

TEST_F(AudioPreviewTest, SelectedTracksPlayInListOrderWithoutTheirSilence)
{
    // The middle track's length is no whole number of requests.
    Tracks({30, 5, 47, 21});
    Select({3, 0, 2});
    PipeCapture& out = Pipe();
    Button("AudioPlayButton")->trigger();
    // The player waits to open its output: the whole queue is still there.
    EXPECT_TRUE(Button("AudioStopButton")->isEnabled());
    EXPECT_FALSE(Button("AudioPlayButton")->isEnabled());
    out.Read();
    WaitForEnd();
    EXPECT_TRUE(Received(out) == Joined({0, 2, 3}));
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
    // Two seconds fit into the player's buffers at once: with its output
    // open but not read, the player takes the whole queue and then holds
    // the sound it has still to play out.
    Tracks({150});
    Select({0});
    PipeCapture& first = Pipe();
    Button("AudioPlayButton")->trigger();
    first.Hold(panel->Preview->WavePlayer.get(), PipeCapture::Held::Unread);
    WaitFor([&] { return !panel->Preview->Queued(); }, "the player to take the whole queue");
    ASSERT_FALSE(Idle()) << "the player should still be playing out";
    PipeCapture& second = Pipe();
    panel->AudioPlayBtnClick();
    // The first player has been stopped; the second waits to open its
    // output, its queue whole.
    EXPECT_TRUE(panel->Preview->Queued());
    EXPECT_FALSE(Idle());
    second.Read();
    WaitFor([&] { return Idle(); }, "the second playing to end");
    EXPECT_FALSE(panel->Preview->Queued());
    const std::vector<char> cut = Received(first), whole = Joined({0});
    EXPECT_TRUE(cut.size() <= whole.size() && std::equal(cut.begin(), cut.end(), whole.begin()));
    // The second playing starts afresh with the whole track.
    EXPECT_TRUE(Received(second) == whole);
}

// The queue runs empty as soon as the player has taken the last sectors,
// while it still holds up to two seconds of them: the preview plays on
// until the player has ended, Stop stops that sound too, and the buttons
// show it playing until then.  The player is held with its output full and
// unread (what a user hears: the sound going out), or paused before it sent
// a byte, so that all the track it took is still to come when Stop comes.
class AudioPreviewPlayOutTest : public AudioPreviewTest,
                                public ::testing::WithParamInterface<PipeCapture::Held> {};

TEST_P(AudioPreviewPlayOutTest, StopCutsTheSoundThePlayerStillHolds)
{
    const bool paused = GetParam() == PipeCapture::Held::UnopenedUntilPaused;
    Tracks({150});
    Select({0});
    PipeCapture& out = Pipe();
    Button("AudioPlayButton")->trigger();
    CWaveOutProc* player = panel->Preview->WavePlayer.get();
    out.Hold(player, GetParam());
    if (paused) {
        ASSERT_TRUE(player->Pause());
    }
    WaitFor([&] { return !panel->Preview->Queued(); }, "the player to take the whole queue");
    ASSERT_FALSE(Idle()) << "the player should still hold the track's sound";
    // A new selection redraws the buttons while the sound is still to come.
    Select({0});
    EXPECT_TRUE(Button("AudioStopButton")->isEnabled());
    EXPECT_FALSE(Button("AudioPlayButton")->isEnabled());
    Button("AudioStopButton")->trigger();
    ASSERT_TRUE(Idle()) << "Stop left the player playing";
    EXPECT_FALSE(Button("AudioStopButton")->isEnabled());
    EXPECT_TRUE(Button("AudioPlayButton")->isEnabled());
    const std::vector<char> cut = Received(out), whole = Joined({0});
    EXPECT_TRUE(cut.size() <= whole.size() && std::equal(cut.begin(), cut.end(), whole.begin()));
    if (paused) {
        EXPECT_EQ(cut.size(), 0u) << "the paused player's sound went out after all";
    }
    // The player's stopped event comes after the stop and changes nothing.
    WaitForEnd();
    EXPECT_TRUE(Button("AudioPlayButton")->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Holds, AudioPreviewPlayOutTest,
                         ::testing::Values(PipeCapture::Held::Unread, PipeCapture::Held::UnopenedUntilPaused),
                         [](const ::testing::TestParamInfo<PipeCapture::Held>& info) {
                             return info.param == PipeCapture::Held::Unread ? std::string("OutputUnread")
                                                                            : std::string("Paused");
                         });

TEST_F(AudioPreviewTest, DeletingAPlayingTrackStopsThePreviewFirst)
{
    Tracks({750, 20});
    Select({0});
    PipeCapture& first = Pipe();
    Button("AudioPlayButton")->trigger();
    first.Hold(panel->Preview->WavePlayer.get(), PipeCapture::Held::Unopened);
    ASSERT_TRUE(panel->Preview->Queued());
    Button("AudioDeleteButton")->trigger();
    EXPECT_FALSE(panel->Preview->Queued());
    EXPECT_TRUE(Idle());
    EXPECT_FALSE(Button("AudioStopButton")->isEnabled());
    EXPECT_EQ(Rows(), 1);
    // A track that is not queued goes without stopping anything.
    Select({0});
    PipeCapture& second = Pipe();
    Button("AudioPlayButton")->trigger();
    second.Hold(panel->Preview->WavePlayer.get(), PipeCapture::Held::Unopened);
    panel->StopIfQueued(5);
    EXPECT_TRUE(panel->Preview->Queued());
    EXPECT_FALSE(Idle());
    Button("AudioStopButton")->trigger();
    EXPECT_FALSE(panel->Preview->Queued());
}

TEST_F(AudioPreviewTest, LeavingTheAudioViewStopsThePreview)
{
    Tracks({750});
    Select({0});
    PipeCapture& out = Pipe();
    Button("AudioPlayButton")->trigger();
    out.Hold(panel->Preview->WavePlayer.get(), PipeCapture::Held::Unopened);
    ASSERT_TRUE(panel->Preview->Queued());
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
    WaitFor([&] { return Idle(); }, "the player to end after the last stop");
    EXPECT_FALSE(panel->Preview->Queued());
}

}  // namespace
}  // namespace orvel::test

namespace orvel::test {
namespace {

TEST_F(AudioPreviewTest, BurningStopsThePreviewBeforeItsWindowOpens)
{
    Tracks({750});
    Select({0});
    PipeCapture& out = Pipe();
    Button("AudioPlayButton")->trigger();
    out.Hold(panel->Preview->WavePlayer.get(), PipeCapture::Held::Unopened);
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
