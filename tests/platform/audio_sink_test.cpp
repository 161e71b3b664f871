/*
 * Drives AudioSink through its cycle of open, prepare, write, poll and close, with a capture file
 * or ALSA's file writer in place of a sound device, so that what was played can be compared with
 * what was written. Blocks holds the sample bytes and the headers, WriteAll queues them, and
 * WaitUntilDone polls UnprepareHeader until the sink has let go of them. The headers point into
 * the bytes, so a Blocks object has to outlive its playing. The last two tests cover the choice of
 * output: what Open refuses, and how the environment or a record set by the program decides the
 * settings.
 */
#include "platform/alsa_audio_output.h"
#include "platform/audio_sink.h"
#include "platform/capture_audio_output.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <thread>
#include <vector>

using namespace orvel::platform;
using orvel::test::DescribeDifference;
using orvel::test::ReadWholeFile;
using orvel::test::TempDir;

namespace {

// The derived fields have to agree with the rest: 2 channels of 16 bits make 4 bytes a frame, and
// 44100 such frames make 176400 bytes a second. The refusal test spoils copies of this record.
constexpr WAVEFORMATEX kCdAudio = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};

// i * 7 alone repeats every 256 bytes; the i / 251 term shifts it so that lost or swapped pieces
// show up. Byte 250 is 1750 mod 256 = 214, and byte 251 is 1758 mod 256 = 222.
std::vector<uint8_t> Pattern(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 7 + i / 251);
    return bytes;
}

// Blocks of the given sizes cut from one pattern, ready to write.
struct Blocks {
    // The bytes are allocated in full before any header points at them. Sizes {35280, 1, 0} give
    // offsets 0, 35280 and 35281, the empty block pointing just past the one before it.
    explicit Blocks(const std::vector<uint32_t>& sizes)
        : data(Pattern(std::accumulate(sizes.begin(), sizes.end(), size_t(0)))), headers(sizes.size())
    {
        size_t at = 0;
        for (size_t i = 0; i < sizes.size(); ++i) {
            headers[i].lpData = reinterpret_cast<char*>(data.data() + at);
            headers[i].dwBufferLength = sizes[i];
            at += sizes[i];
        }
    }
    // Must not be resized once the headers are set, since they hold raw pointers into it; a copied
    // Blocks would still point at the bytes of the first.
    std::vector<uint8_t> data;
    std::vector<wavehdr_tag> headers;
};

// Each header is prepared before it is written, as Write turns down an unprepared one. A failed
// ASSERT leaves this helper only, and the calling test goes on.
void WriteAll(AudioSink& sink, Blocks& blocks)
{
    for (auto& header : blocks.headers) {
        ASSERT_EQ(sink.PrepareHeader(&header), kAudioOk);
        ASSERT_EQ(sink.Write(&header), kAudioOk);
    }
}

// Waits, as the player does, until the sink has finished with every block.
bool WaitUntilDone(AudioSink& sink, Blocks& blocks, std::chrono::seconds limit = std::chrono::seconds(20))
{
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        bool all = true;
        // The call stands before "&& all" so that every header is asked on each pass, even after
        // one has said no. Headers released on an earlier pass are asked again and must still
        // answer kAudioOk for the loop to end.
        for (auto& header : blocks.headers)
            all = sink.UnprepareHeader(&header) == kAudioOk && all;
        if (all)
            return true;
        // Checked after a full pass, so the headers are asked at least once however short the
        // limit is.
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// With real_time set, the output keeps to playing pace and a test can catch blocks still queued;
// without it, the bytes go out without that wait. The sink owns the output.
std::unique_ptr<AudioSink> CaptureSink(const std::filesystem::path& path, bool real_time)
{
    return std::make_unique<AudioSink>(std::make_unique<CaptureAudioOutput>(path.string(), real_time));
}

// A file that is missing or cannot be read counts as 0 bytes, so callers can poll before anything
// has been written.
uintmax_t SizeOf(const std::filesystem::path& path)
{
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

}  // namespace

// Blocks of every size, split frames and an empty block among them, come out
// in order and whole, through the capture output and through ALSA's own file
// writer (which needs no sound device).
TEST(AudioSink, PlaysEveryByteInOrder)
{
    TempDir dir;
    // The sizes add up to 87006 bytes, 2 more than a whole number of 4-byte frames, so ALSA is
    // expected to deliver 87004. The single byte in second place makes the blocks after it start
    // inside a frame.
    Blocks blocks({35280, 1, 0, 4097, 35280, 3, 12345});
    // Both rounds use the same headers, which works because WaitUntilDone has unprepared them all
    // before the second round prepares them again.
    for (bool alsa : {false, true}) {
        auto path = dir / (alsa ? "alsa.raw" : "capture.raw");
        std::unique_ptr<AudioSink> sink;
        if (alsa)
            sink = std::make_unique<AudioSink>(
                std::make_unique<AlsaAudioOutput>("file:FILE=" + path.string() + ",FORMAT=raw"));
        else
            sink = CaptureSink(path, false);
        ASSERT_EQ(sink->Open(kCdAudio), kAudioOk) << (alsa ? "alsa" : "capture");
        WriteAll(*sink, blocks);
        ASSERT_TRUE(WaitUntilDone(*sink, blocks));
        EXPECT_EQ(sink->Close(), kAudioOk);
        auto played = ReadWholeFile(path);
        // A trailing piece of a frame cannot reach a device.
        std::vector<uint8_t> expected(blocks.data.begin(), blocks.data.end() - (alsa ? blocks.data.size() % 4 : 0));
        EXPECT_EQ(DescribeDifference(expected, played), "") << (alsa ? "alsa" : "capture");
    }
}

// A reset hands back every queued block at once, unplayed, and the sink goes
// on with blocks written after it.
TEST(AudioSink, ResetReleasesQueuedBlocks)
{
    TempDir dir;
    auto sink = CaptureSink(dir / "out.raw", true);
    ASSERT_EQ(sink->Open(kCdAudio), kAudioOk);
    Blocks blocks(std::vector<uint32_t>(10, 17640));  // 100 ms each
    WriteAll(*sink, blocks);
    // The last of ten blocks is due only after some 900 ms, so it is still queued here. The
    // refused Close must leave the sink open, for Reset and further writes follow.
    EXPECT_EQ(sink->UnprepareHeader(&blocks.headers[9]), kAudioStillPlaying);
    EXPECT_EQ(sink->Close(), kAudioStillPlaying);
    // Let some sound out first; on a loaded machine that can take a while.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         SizeOf(dir / "out.raw") == 0 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(sink->Reset(), kAudioOk);
    for (auto& header : blocks.headers)
        EXPECT_EQ(sink->UnprepareHeader(&header), kAudioOk);
    auto played = SizeOf(dir / "out.raw");
    EXPECT_GT(played, 0u);
    // The ten blocks come to 176400 bytes; a smaller file shows that Reset dropped the rest
    // instead of playing it out.
    EXPECT_LT(played, blocks.data.size());

    Blocks more({4000});
    WriteAll(*sink, more);
    ASSERT_TRUE(WaitUntilDone(*sink, more));
    EXPECT_EQ(sink->Close(), kAudioOk);
    // Exactly 4000 bytes more: nothing dropped by Reset turns up later, and the file was not
    // started afresh.
    EXPECT_EQ(SizeOf(dir / "out.raw"), played + 4000);
}

// While paused nothing is played; after the restart everything is.
TEST(AudioSink, PauseHoldsPlaying)
{
    TempDir dir;
    auto sink = CaptureSink(dir / "out.raw", true);
    ASSERT_EQ(sink->Open(kCdAudio), kAudioOk);
    Blocks blocks(std::vector<uint32_t>(20, 17640));  // 2 s at playing pace
    WriteAll(*sink, blocks);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(sink->Pause(), kAudioOk);
    // Taken after Pause has returned, so that sound written before it took hold is counted. The
    // 200 ms that follow would let about 35280 bytes through at playing pace.
    auto held = SizeOf(dir / "out.raw");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(SizeOf(dir / "out.raw"), held);
    EXPECT_LT(held, blocks.data.size());
    ASSERT_EQ(sink->Restart(), kAudioOk);
    ASSERT_TRUE(WaitUntilDone(*sink, blocks));
    EXPECT_EQ(sink->Close(), kAudioOk);
    // The content is compared, not just its size, so a piece lost or played twice around the pause
    // would show.
    EXPECT_EQ(ReadWholeFile(dir / "out.raw"), blocks.data);
}

TEST(AudioSink, RefusesWhatItCannotOpen)
{
    TempDir dir;
    WAVEFORMATEX not_pcm = kCdAudio;
    not_pcm.wFormatTag = 2;
    WAVEFORMATEX bad_rate = kCdAudio;
    bad_rate.nAvgBytesPerSec = 1000;
    WAVEFORMATEX no_channels = kCdAudio;
    // Block size and byte rate are zeroed too, so that they agree with zero channels and only the
    // channel count is left to object to.
    no_channels.nChannels = 0;
    no_channels.nBlockAlign = 0;
    no_channels.nAvgBytesPerSec = 0;

    AudioOutputSettings missing_folder;
    missing_folder.kind = AudioOutputSettings::Kind::Capture;
    missing_folder.capture_path = (dir / "no such folder" / "out.raw").string();
    AudioOutputSettings missing_device;
    // No kind is set here, so this case relies on ALSA being the kind of a fresh record.
    missing_device.alsa_device = "orvel_no_such_device";
    AudioOutputSettings invalid;
    invalid.kind = AudioOutputSettings::Kind::Invalid;
    AudioOutputSettings null_output;
    // With no path set the capture still opens, as the last case shows, so the format cases can
    // fail only on their format.
    null_output.kind = AudioOutputSettings::Kind::Capture;

    struct Case {
        const char* name;
        AudioOutputSettings settings;
        WAVEFORMATEX format;
        int status;
    } cases[] = {
        {"capture into a missing folder", missing_folder, kCdAudio, kAudioDeviceUnavailable},
        {"unknown ALSA device", missing_device, kCdAudio, kAudioDeviceUnavailable},
        {"invalid setting", invalid, kCdAudio, kAudioBadSetting},
        {"not PCM", null_output, not_pcm, kAudioBadFormat},
        {"byte rate disagrees", null_output, bad_rate, kAudioBadFormat},
        {"no channels", null_output, no_channels, kAudioBadFormat},
        {"null output", null_output, kCdAudio, kAudioOk},
    };
    for (const auto& c : cases) {
        // Even an invalid setting yields a sink; the error comes from Open.
        auto sink = CreateAudioSink(c.settings);
        EXPECT_EQ(sink->Open(c.format), c.status) << c.name;
        EXPECT_EQ(sink->IsOpen(), c.status == kAudioOk) << c.name;
        wavehdr_tag header{};
        // The header was never prepared, so the answer also shows the order of the checks: a
        // closed sink reports kAudioNotOpen first.
        if (c.status != kAudioOk)
            EXPECT_EQ(sink->Write(&header), kAudioNotOpen) << c.name;
        else
            EXPECT_EQ(sink->Write(&header), kAudioNotPrepared) << c.name;
    }
}

TEST(AudioOutputSettings, ReadFromTheEnvironment)
{
    using Kind = AudioOutputSettings::Kind;
    // A null output or pace means the variable is unset, which must read the same as an empty one.
    // Only the first colon splits, so "alsa:hw:1,0" names device "hw:1,0". An unknown pace makes
    // the kind Invalid but keeps the path already read.
    struct Case {
        const char* output;
        const char* pace;
        Kind kind;
        std::string device;
        std::string path;
        bool real_time;
    } cases[] = {
        {nullptr, nullptr, Kind::Alsa, "default", "", true},
        {"", "", Kind::Alsa, "default", "", true},
        {"alsa", nullptr, Kind::Alsa, "default", "", true},
        {"alsa:hw:1,0", nullptr, Kind::Alsa, "hw:1,0", "", true},
        {"capture", "instant", Kind::Capture, "default", "", false},
        {"capture:/tmp/a:b.raw", "realtime", Kind::Capture, "default", "/tmp/a:b.raw", true},
        {"pulse", nullptr, Kind::Invalid, "default", "", true},
        {"capture:/tmp/x", "fast", Kind::Invalid, "default", "/tmp/x", true},
    };
    for (const auto& c : cases) {
        if (c.output)
            setenv("ORVEL_AUDIO_OUTPUT", c.output, 1);
        else
            unsetenv("ORVEL_AUDIO_OUTPUT");
        if (c.pace)
            setenv("ORVEL_AUDIO_PACE", c.pace, 1);
        else
            unsetenv("ORVEL_AUDIO_PACE");
        auto settings = AudioOutputSettingsFromEnvironment();
        std::string name = c.output ? c.output : "(unset)";
        EXPECT_EQ(settings.kind, c.kind) << name;
        EXPECT_EQ(settings.alsa_device, c.device) << name;
        EXPECT_EQ(settings.capture_path, c.path) << name;
        EXPECT_EQ(settings.real_time, c.real_time) << name;
    }

    // A record the program sets takes the environment's place until cleared.
    setenv("ORVEL_AUDIO_OUTPUT", "capture:/tmp/env.raw", 1);
    AudioOutputSettings chosen;
    chosen.alsa_device = "chosen";
    // The record outlasts this call and hides the environment, so it has to be cleared before the
    // environment is looked at again.
    SetAudioOutputSettings(chosen);
    EXPECT_EQ(CurrentAudioOutputSettings().alsa_device, "chosen");
    ClearAudioOutputSettings();
    EXPECT_EQ(CurrentAudioOutputSettings().capture_path, "/tmp/env.raw");
    unsetenv("ORVEL_AUDIO_OUTPUT");
    unsetenv("ORVEL_AUDIO_PACE");
}
