// Tracks extracted to WAV and MP3: what sox and ffprobe read in them, that
// the PCM is the track's, and the files never written over.
#include <gtest/gtest.h>

#include <cstdlib>

#include "avdiscs/audio_control.h"
#include "core/status_codes.h"
#include "tests/avdiscs/audio_fixtures.h"

namespace orvel::test {
namespace {

// Extracts audio tracks through avdisc_tool and through direct calls on TOrvelAudioTrack, then
// checks the files with outside programs and byte compares. The first three tests start from
// MakeImage, which leaves disc.cue, disc.bin and an empty folder "out"; the last two append WAV
// files straight to a document. A loaded image serves as the reference for names, starts and
// lengths. Tracks are reached through their document and share its CancelRequested flag, which the
// caller has to clear before extracting again.
constexpr size_t kSector = 2352;

std::string SoxInfo(const std::filesystem::path& path, const char* option)
{
    // Sox ends its answer with a line break, which is cut off below so that callers can compare
    // the text exactly, as with "44100".
    std::string out = RunOk("sox --i " + std::string(option) + " " + ShellQuote(path));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

class AudioExtractTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so equal names such as disc.cue do not
    // meet between tests.
    TempDir dir;
    // An image of two tracks saved by avdisc_tool from a sox WAV and an MP3.
    void MakeImage()
    {
        // Two seconds are 88,200 frames, exactly 150 sectors; with the 150 silent sectors added by
        // the save, track 1 is 300 sectors long.
        SoxSine(dir / "one.wav", "2", 44100, 2, 16, 440);
        SoxSine(dir / "two.wav", "1.5", 44100, 2, 16, 880);
        RunOk("lame --quiet -b 192 " + ShellQuote(dir / "two.wav") + " " + ShellQuote(dir / "two.mp3"));
        RunOk(ShellQuote(AvdiscTool()) + " audio " + ShellQuote(dir / "disc.cue") + " " + ShellQuote(dir / "one.wav") +
              " " + ShellQuote(dir / "two.mp3") + " 2>&1");
        std::filesystem::create_directory(dir / "out");
    }
};

TEST_F(AudioExtractTest, WavFilesHoldEachTracksPcm)
{
    MakeImage();
    RunOk(ShellQuote(AvdiscTool()) + " audio-extract " + ShellQuote(dir / "disc.cue") + " " + ShellQuote(dir / "out") +
          " wav 2>&1");
    // The PCM is compared with the raw BIN rather than with ReadSectors, so a read error shared by
    // both paths cannot hide.
    const auto bin = ReadWholeFile(dir / "disc.bin");
    TOrvelAudioControl document;
    ASSERT_EQ(document.LoadCueImage((dir / "disc.cue").c_str(), nullptr, nullptr), 0);
    for (TOrvelAudioTrack* track : document.Tracks) {
        SCOPED_TRACE(track->Name);
        // Tracks loaded from a cue sheet are called "Track 1", "Track 2", so the outputs do not
        // carry the names one and two.
        auto wav = dir / "out" / (track->Name + ".wav");
        EXPECT_EQ(SoxInfo(wav, "-r"), "44100");
        EXPECT_EQ(SoxInfo(wav, "-c"), "2");
        EXPECT_EQ(SoxInfo(wav, "-b"), "16");
        // Sox counts samples per channel: a sector of 2,352 bytes holds 588 frames of 4 bytes.
        // Track 1 with 300 sectors gives 176,400.
        EXPECT_EQ(SoxInfo(wav, "-s"), std::to_string(size_t(track->Length) * 588));
        // The slice covers the full Length: for an image track the trailing silence is ordinary
        // data and is extracted too, unlike for a file track.
        EXPECT_EQ(DescribeDifference(WavData(wav), Slice(bin, size_t(track->StartSector) * kSector,
                                                         size_t(track->Length) * kSector)),
                  "");
        auto bytes = ReadWholeFile(wav);
        // The RIFF size is little-endian and leaves out the first 8 bytes. Track 1 has 44 +
        // 705,600 bytes, so the field holds 705,636. The top byte is widened to unsigned before
        // the shift, since a value of 0x80 or more would not fit a signed int.
        const uint32_t riff = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | uint32_t(bytes[7]) << 24;
        EXPECT_EQ(riff, bytes.size() - 8);
    }
}

TEST_F(AudioExtractTest, Mp3FilesAre192KbitStereoOfTheTracksLength)
{
    MakeImage();
    RunOk(ShellQuote(AvdiscTool()) + " audio-extract " + ShellQuote(dir / "disc.cue") + " " + ShellQuote(dir / "out") +
          " mp3 2>&1");
    TOrvelAudioControl document;
    ASSERT_EQ(document.LoadCueImage((dir / "disc.cue").c_str(), nullptr, nullptr), 0);
    for (TOrvelAudioTrack* track : document.Tracks) {
        SCOPED_TRACE(track->Name);
        auto mp3 = dir / "out" / (track->Name + ".mp3");
        const std::string probe =
            RunOk("ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels,bit_rate "
                  "-show_entries format=duration -of default=noprint_wrappers=1 " +
                  ShellQuote(mp3));
        EXPECT_NE(probe.find("sample_rate=44100"), std::string::npos) << probe;
        EXPECT_NE(probe.find("channels=2"), std::string::npos) << probe;
        EXPECT_NE(probe.find("bit_rate=192000"), std::string::npos) << probe;
        const size_t at = probe.find("duration=");
        // Must stop the test here: npos plus 9 would wrap to 8 and a number would be read from the
        // wrong place.
        ASSERT_NE(at, std::string::npos) << probe;
        // The 9 skips "duration=", and atof stops at the line end. At 75 sectors a second, 300
        // sectors are 4.0 s; the tolerance leaves room for the padding of MP3 frames.
        EXPECT_NEAR(std::atof(probe.c_str() + at + 9), track->Length / 75.0, 0.1) << probe;
    }
}

TEST_F(AudioExtractTest, ExistingFilesAndSourcesAreNeverWrittenOver)
{
    MakeImage();
    WriteWholeFile(dir / "out" / "Track 1.wav", std::string("keep"));
    TOrvelAudioControl document;
    ASSERT_EQ(document.LoadCueImage((dir / "disc.cue").c_str(), nullptr, nullptr), 0);
    std::vector<uint32_t> progress;
    auto record = [](void* form, TOrvelAudioTrack*, uint32_t done) {
        static_cast<std::vector<uint32_t>*>(form)->push_back(done);
    };
    // With overwrite off an existing file counts as success: the status is 0 and the sole progress
    // call reports 0 sectors.
    EXPECT_EQ(document.Tracks[0]->ExtractToWave((dir / "out").c_str(), false, record, &progress), 0);
    EXPECT_EQ(ReadWholeFile(dir / "out" / "Track 1.wav").size(), 4u);
    EXPECT_EQ(progress, std::vector<uint32_t>{0});
    EXPECT_EQ(document.Tracks[0]->ExtractToWave((dir / "out").c_str(), true, record, &progress), 0);
    EXPECT_EQ(ReadWholeFile(dir / "out" / "Track 1.wav").size(), 44 + size_t(document.Tracks[0]->Length) * kSector);
    // The second run appends to the same vector, so just its last entry is checked: a finished
    // extraction ends by reporting the full length.
    EXPECT_EQ(progress.back(), document.Tracks[0]->Length);
    // A folder of the output's name.
    std::filesystem::create_directory(dir / "out" / "Track 2.mp3");
    EXPECT_EQ(document.Tracks[1]->ExtractToMp3((dir / "out").c_str(), true, nullptr, nullptr), 1);

    // File tracks named "Mr. Blue.wav" and "Mr. Green.wav" become two files;
    // extracting a track onto its own source is refused.
    SoxSine(dir / "Mr. Blue.wav", "0.5", 44100, 2, 16, 300);
    // The dot inside both names matters. Cutting at the first dot would make both outputs
    // "Mr.wav", and the second would be skipped with status 0, which is why both files are looked
    // for below.
    SoxSine(dir / "Mr. Green.wav", "0.5", 44100, 2, 16, 500);
    TOrvelAudioControl files;
    ASSERT_EQ(files.AppendFile((dir / "Mr. Blue.wav").c_str()), 0);
    ASSERT_EQ(files.AppendFile((dir / "Mr. Green.wav").c_str()), 0);
    for (TOrvelAudioTrack* track : files.Tracks) ASSERT_EQ(track->ExtractToWave((dir / "out").c_str(), false, nullptr, nullptr), 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / "Mr. Blue.wav"));
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / "Mr. Green.wav"));
    const auto source = ReadWholeFile(dir / "Mr. Blue.wav");
    // Overwrite is on, so the existing file alone would not stop this; the refusal comes from the
    // output being the track's own source.
    EXPECT_EQ(files.Tracks[0]->ExtractToWave(dir.path().c_str(), true, nullptr, nullptr), kImageTargetIsSource);
    EXPECT_TRUE(ReadWholeFile(dir / "Mr. Blue.wav") == source);
    // The extracted PCM of a file track is its audio without the silence,
    // the partial last sector padded with zeros as on the disc.
    auto pcm = WavData(dir / "Mr. Blue.wav");
    // Half a second is 88,200 bytes or 37.5 sectors, rounded up to 38 sectors, 89,376 bytes.
    pcm.resize((pcm.size() + kSector - 1) / kSector * kSector, 0);
    EXPECT_EQ(DescribeDifference(WavData(dir / "out" / "Mr. Blue.wav"), pcm), "");
}

// Cancel asked from the progress callback after the first block, for WAV
// and MP3: the extraction stops with the cancel status and removes its
// unfinished file; a file kept because overwrite is off stays as it was.
TEST_F(AudioExtractTest, ExtractionStopsWhenCancelIsAsked)
{
    SoxSine(dir / "long.wav", "5");
    TOrvelAudioControl document;
    ASSERT_EQ(document.AppendFile((dir / "long.wav").c_str()), 0);
    TOrvelAudioTrack* track = document.Tracks[0];
    // Progress comes in blocks of 100 sectors, so the track must be long enough that work remains
    // after the first block.
    ASSERT_GT(track->AudioSectors(), 300u);
    std::filesystem::create_directory(dir / "out");
    struct Record {
        TOrvelAudioControl* document;
        std::vector<uint32_t> calls;
    };
    // The lambda captures nothing, as it has to convert to a plain function pointer; its state
    // travels through the form pointer.
    auto cancelAfterFirst = [](void* form, TOrvelAudioTrack*, uint32_t done) {
        auto* r = static_cast<Record*>(form);
        r->calls.push_back(done);
        if (done > 0)
            r->document->CancelRequested = 1;
    };
    using Extract = int (TOrvelAudioTrack::*)(const char*, bool, AudioTrackProgress, void*);
    const struct {
        const char* extension;
        Extract extract;
    } kinds[] = {{".wav", &TOrvelAudioTrack::ExtractToWave}, {".mp3", &TOrvelAudioTrack::ExtractToMp3}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.extension);
        const auto output = dir / "out" / (std::string("long") + kind.extension);
        Record record{&document, {}};
        document.CancelRequested = 0;
        EXPECT_EQ((track->*kind.extract)((dir / "out").c_str(), true, cancelAfterFirst, &record), kAudioCancelled);
        // The flag set at 100 is noticed before another block is reported.
        EXPECT_EQ(record.calls, (std::vector<uint32_t>{0, 100}));
        EXPECT_FALSE(std::filesystem::exists(output));
        // Over a file the user had, with overwrite off: nothing is touched.
        WriteWholeFile(output, std::string("keep"));
        // CancelRequested is still 1 from the run above, yet the result is 0: a kept file is
        // settled ahead of the cancel check.
        EXPECT_EQ((track->*kind.extract)((dir / "out").c_str(), false, cancelAfterFirst, &record), 0);
        EXPECT_EQ(ReadWholeFile(output).size(), 4u);
        // Without this the next call could meet the kept file instead of the cancel flag.
        std::filesystem::remove(output);
        // With the flag still set a new extraction writes nothing at all.
        EXPECT_EQ((track->*kind.extract)((dir / "out").c_str(), true, nullptr, nullptr), kAudioCancelled);
        EXPECT_FALSE(std::filesystem::exists(output));
        document.CancelRequested = 0;
        EXPECT_EQ((track->*kind.extract)((dir / "out").c_str(), true, nullptr, nullptr), 0);
        EXPECT_TRUE(std::filesystem::exists(output));
    }
}

TEST_F(AudioExtractTest, SourceThatCannotBeReadFailsTheExtraction)
{
    SoxSine(dir / "a.wav", "0.5");
    TOrvelAudioControl document;
    ASSERT_EQ(document.AppendFile((dir / "a.wav").c_str()), 0);
    // Removed after AppendFile has succeeded, so the failure arises when the extraction needs the
    // source again.
    std::filesystem::remove(dir / "a.wav");
    std::filesystem::create_directory(dir / "out");
    EXPECT_EQ(document.Tracks[0]->ExtractToWave((dir / "out").c_str(), false, nullptr, nullptr), 1);
    EXPECT_EQ(document.Tracks[0]->ExtractToMp3((dir / "out").c_str(), false, nullptr, nullptr), 1);
    // Writes that fail: the output lands on a device that is always full.
    SoxSine(dir / "b.wav", "0.5");
    ASSERT_EQ(document.AppendFile((dir / "b.wav").c_str()), 0);
    std::filesystem::create_symlink("/dev/full", dir / "out" / "b.wav");
    std::filesystem::create_symlink("/dev/full", dir / "out" / "b.mp3");
    // Overwrite must be on: the link's target exists, and with overwrite off it would be kept and
    // reported as 0 without a write being tried.
    EXPECT_EQ(document.Tracks[1]->ExtractToWave((dir / "out").c_str(), true, nullptr, nullptr), 1);
    EXPECT_EQ(document.Tracks[1]->ExtractToMp3((dir / "out").c_str(), true, nullptr, nullptr), 1);
}

}  // namespace
}  // namespace orvel::test
