#include "drives/wave_out_proc.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

using namespace orvel::platform;
using orvel::test::DescribeDifference;
using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;

namespace {

constexpr WAVEFORMATEX kCdAudio = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
constexpr auto kPatience = std::chrono::seconds(30);

// The owner's side of a player: hands out a source piece by piece and keeps
// every event it hears, in order.
struct Feeder {
    std::vector<uint8_t> source;
    size_t piece = 47040;   // 20 CD sectors a request, as the preview feeds
    bool endless = false;   // start over at the end instead of answering 1
    int stop_after = -1;    // answer 2 at this data request (counting from 0)
    int empty_every = 0;    // every n-th request hands over nothing
    size_t position = 0;
    int requests = 0;
    uint64_t handed = 0;    // bytes of sound handed over so far

    // Guards everything the player's thread changes and the test reads.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> events;

    static int Callback(void* user, int event, _bufferPtr<char>* buffer, uint32_t* count)
    {
        auto* self = static_cast<Feeder*>(user);
        std::lock_guard lock(self->mutex);
        int answer = event == WAVEOUT_EVENT_DATA ? self->Feed(buffer, count) : 0;
        self->events.push_back(event);
        self->changed.notify_all();
        return answer;
    }

    int Feed(_bufferPtr<char>* buffer, uint32_t* count)
    {
        int request = requests++;
        if (request == stop_after)
            return WAVEOUT_STOP;
        if (empty_every && request % empty_every == empty_every - 1)
            return WAVEOUT_MORE;
        if (endless && position == source.size())
            position = 0;
        size_t n = std::min(piece, source.size() - position);
        *buffer = _bufferPtr<char>(int(n));
        if (n)
            std::memcpy(buffer->GetData(), source.data() + position, n);
        *count = uint32_t(n);
        position += n;
        handed += n;
        return !endless && position == source.size() ? WAVEOUT_LAST : WAVEOUT_MORE;
    }

    // Waits until the events heard so far satisfy the check.
    template <typename Check>
    bool WaitFor(Check check)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kPatience, [&] { return check(events); });
    }
    bool WaitForEvent(int event, size_t times = 1)
    {
        return WaitFor([&](const std::vector<int>& seen) {
            return size_t(std::count(seen.begin(), seen.end(), event)) >= times;
        });
    }
    std::vector<int> Events()
    {
        std::lock_guard lock(mutex);
        return events;
    }
    uint64_t Handed()
    {
        std::lock_guard lock(mutex);
        return handed;
    }
};

void CaptureTo(const std::filesystem::path& path, bool real_time)
{
    AudioOutputSettings settings;
    settings.kind = AudioOutputSettings::Kind::Capture;
    settings.capture_path = path.string();
    settings.real_time = real_time;
    SetAudioOutputSettings(settings);
}

uintmax_t SizeOf(const std::filesystem::path& path)
{
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

// Event list without the data requests: what the owner sees of the player's
// life.
std::vector<int> Milestones(const std::vector<int>& events)
{
    std::vector<int> kept;
    for (int event : events)
        if (event != WAVEOUT_EVENT_DATA)
            kept.push_back(event);
    return kept;
}

std::vector<uint8_t> SoxSine(const TempDir& dir, double seconds)
{
    auto path = dir / "sine.raw";
    auto result = RunCommand("sox -n -r 44100 -c 2 -b 16 -e signed-integer -L -t raw " + ShellQuote(path.string()) +
                             " synth " + std::to_string(seconds) + " sine 440");
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return ReadWholeFile(path);
}

}  // namespace

// A 3-second sine from sox, played through the capture output, comes out
// sample for sample, however the feeder cuts it: the preview's 20-sector
// pieces (each buffer joins the end of one piece with the start of the
// next), pieces that split frames, and requests answered with nothing.
TEST(WaveOutProc, PlaysSoxSineSampleForSample)
{
    TempDir dir;
    auto sine = SoxSine(dir, 3);
    ASSERT_EQ(sine.size(), 3u * 176400);
    struct Case {
        const char* name;
        size_t piece;
        int empty_every;
        bool real_time;
    } cases[] = {
        {"20-sector pieces at playing pace", 47040, 0, true},
        {"20-sector pieces at once", 47040, 0, false},
        {"pieces larger than all buffers", 400000, 0, false},
        {"odd pieces and empty answers", 1001, 3, false},
    };
    for (const auto& c : cases) {
        auto out = dir / "played.raw";
        CaptureTo(out, c.real_time);
        Feeder feeder;
        feeder.source = sine;
        feeder.piece = c.piece;
        feeder.empty_every = c.empty_every;
        CWaveOutProc player(kCdAudio, &Feeder::Callback, &feeder, 2);
        ASSERT_TRUE(player.Start()) << c.name;
        EXPECT_NE(player.GetState(), 0) << c.name;
        ASSERT_TRUE(feeder.WaitForEvent(WAVEOUT_EVENT_STOPPED)) << c.name;
        player.Stop();
        EXPECT_EQ(player.GetState(), 0) << c.name;
        EXPECT_EQ(Milestones(feeder.Events()), (std::vector<int>{WAVEOUT_EVENT_START, WAVEOUT_EVENT_STOPPED}))
            << c.name;
        EXPECT_EQ(DescribeDifference(sine, ReadWholeFile(out)), "") << c.name;
    }
}

// Pause, resume and stop each come back as their event, in order, and the
// output takes nothing while paused.
TEST(WaveOutProc, PauseResumeAndStopGiveTheirEvents)
{
    TempDir dir;
    auto out = dir / "played.raw";
    CaptureTo(out, true);
    Feeder feeder;
    feeder.source = SoxSine(dir, 0.5);
    feeder.endless = true;
    CWaveOutProc player(kCdAudio, &Feeder::Callback, &feeder, 2);
    EXPECT_FALSE(player.Pause());  // not running

    ASSERT_TRUE(player.Start());
    EXPECT_FALSE(player.Start());
    EXPECT_FALSE(player.Resume());  // not paused
    // Let some sound reach the output first.
    for (auto until = std::chrono::steady_clock::now() + kPatience;
         SizeOf(out) == 0 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GT(SizeOf(out), 0u);

    ASSERT_TRUE(player.Pause());
    // While paused the player still fills the buffers it has free, so data
    // requests may follow the pause event; the last milestone is the pause.
    EXPECT_EQ(Milestones(feeder.Events()).back(), WAVEOUT_EVENT_PAUSE);
    EXPECT_EQ(player.GetState(), 2);
    EXPECT_FALSE(player.Pause());
    auto held = SizeOf(out);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(SizeOf(out), held);

    ASSERT_TRUE(player.Resume());
    EXPECT_EQ(player.GetState(), 1);
    for (auto until = std::chrono::steady_clock::now() + kPatience;
         SizeOf(out) == held && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_GT(SizeOf(out), held);

    EXPECT_TRUE(player.Stop());
    EXPECT_EQ(player.GetState(), 0);
    auto events = feeder.Events();
    EXPECT_EQ(events.back(), WAVEOUT_EVENT_STOPPED);
    EXPECT_EQ(Milestones(events), (std::vector<int>{WAVEOUT_EVENT_START, WAVEOUT_EVENT_PAUSE, WAVEOUT_EVENT_PAUSE,
                                                    WAVEOUT_EVENT_STOPPED}));
    // Nothing reaches the output that was not handed over.  (Whether buffers
    // were still queued at this stop depends on how far the output ran ahead
    // of the player's thread; the paused stop below shows that they are
    // dropped.)
    EXPECT_LE(SizeOf(out), feeder.Handed());

    // Stopping a paused player ends it just the same, and drops the buffers
    // it filled for the paused output instead of playing them.
    Feeder again;
    again.source = feeder.source;
    again.endless = true;
    CWaveOutProc paused(kCdAudio, &Feeder::Callback, &again, 2);
    ASSERT_TRUE(paused.Start());
    ASSERT_TRUE(again.WaitForEvent(WAVEOUT_EVENT_DATA, 3));
    ASSERT_TRUE(paused.Pause());
    // The paused output takes nothing more, while the player keeps filling
    // its free buffers: wait until it holds sound the output has not taken.
    ASSERT_TRUE(again.WaitFor([&](const std::vector<int>&) { return again.handed > SizeOf(out); }));
    EXPECT_TRUE(paused.Stop());
    EXPECT_LT(SizeOf(out), again.Handed());
    EXPECT_EQ(Milestones(again.Events()),
              (std::vector<int>{WAVEOUT_EVENT_START, WAVEOUT_EVENT_PAUSE, WAVEOUT_EVENT_STOPPED}));
}

// A device that does not open ends the player with the stop event and a
// cleared running state, and it can be started again.
TEST(WaveOutProc, FailingDeviceGivesTheStopEvent)
{
    TempDir dir;
    AudioOutputSettings missing_folder;
    missing_folder.kind = AudioOutputSettings::Kind::Capture;
    missing_folder.capture_path = (dir / "no such folder" / "out.raw").string();
    AudioOutputSettings missing_device;
    missing_device.alsa_device = "orvel_no_such_device";
    for (const auto& settings : {missing_folder, missing_device}) {
        SetAudioOutputSettings(settings);
        Feeder feeder;
        CWaveOutProc player(kCdAudio, &Feeder::Callback, &feeder, 2);
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(player.Start()) << round;
            ASSERT_TRUE(feeder.WaitForEvent(WAVEOUT_EVENT_STOPPED, round + 1));
            EXPECT_EQ(player.GetState(), 0);
        }
        player.Stop();
        EXPECT_EQ(feeder.Events(), (std::vector<int>{WAVEOUT_EVENT_STOPPED, WAVEOUT_EVENT_STOPPED}));
    }
}

// How the stream ends: a last answer with no data writes one empty buffer
// and ends; a stop answer drops its own data and the buffer being filled but
// plays out what was already queued.
TEST(WaveOutProc, EndsOfTheStream)
{
    TempDir dir;
    auto out = dir / "played.raw";
    CaptureTo(out, false);

    Feeder empty;
    CWaveOutProc player(kCdAudio, &Feeder::Callback, &empty, 2);
    ASSERT_TRUE(player.Start());
    ASSERT_TRUE(empty.WaitForEvent(WAVEOUT_EVENT_STOPPED));
    player.Stop();
    EXPECT_EQ(empty.Events(),
              (std::vector<int>{WAVEOUT_EVENT_START, WAVEOUT_EVENT_DATA, WAVEOUT_EVENT_STOPPED}));
    EXPECT_EQ(SizeOf(out), 0u);

    // 47040-byte pieces into 35280-byte buffers: the first buffer takes the
    // start of piece 1, the second the rest of it and half of piece 2; the
    // third is being filled from piece 2 when the stop answer comes.
    Feeder stopping;
    stopping.source = SoxSine(dir, 1);
    stopping.stop_after = 2;
    CWaveOutProc second(kCdAudio, &Feeder::Callback, &stopping, 2);
    ASSERT_TRUE(second.Start());
    ASSERT_TRUE(stopping.WaitForEvent(WAVEOUT_EVENT_STOPPED));
    second.Stop();
    EXPECT_EQ(stopping.Events(), (std::vector<int>{WAVEOUT_EVENT_START, WAVEOUT_EVENT_DATA, WAVEOUT_EVENT_DATA,
                                                   WAVEOUT_EVENT_DATA, WAVEOUT_EVENT_STOPPED}));
    std::vector<uint8_t> expected(stopping.source.begin(), stopping.source.begin() + 2 * 35280);
    EXPECT_EQ(DescribeDifference(expected, ReadWholeFile(out)), "");
}

TEST(WaveOutProc, RefusesToStartWithoutCallbackOrBuffers)
{
    Feeder feeder;
    CWaveOutProc no_callback(kCdAudio, nullptr, &feeder, 2);
    EXPECT_FALSE(no_callback.Start());
    CWaveOutProc no_buffers(kCdAudio, &Feeder::Callback, &feeder, 0);
    EXPECT_FALSE(no_buffers.Start());
    EXPECT_EQ(no_buffers.GetState(), 0);
    EXPECT_TRUE(feeder.Events().empty());
}
