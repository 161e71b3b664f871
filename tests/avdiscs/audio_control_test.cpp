// The audio CD document: its layout of file tracks and trailing silence,
// its limits, the BIN/CUE save checked with bchunk and cd-info, and the
// reload of audio images (one or several data files).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "avdiscs/audio_control.h"
#include "core/status_codes.h"
#include "tests/avdiscs/audio_fixtures.h"

namespace orvel::test {
namespace {

constexpr size_t kSector = 2352;

std::vector<uint8_t> ReadDocument(TOrvelAudioControl& document, uint32_t position, uint32_t count,
                                  uint32_t* got = nullptr)
{
    std::vector<uint8_t> out(size_t(count) * kSector, 0xEE);
    uint32_t n = document.ReadSectors(position, out.data(), count);
    if (got)
        *got = n;
    return out;
}

std::vector<uint8_t> Zeros(size_t sectors)
{
    return std::vector<uint8_t>(sectors * kSector, 0);
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class TOrvelAudioControlTest : public ::testing::Test {
protected:
    TempDir dir;
};

// A WAV of 2,353 data bytes is two audio sectors (the partial one keeps its
// byte, padded with zeros) and 150 silent ones; reads inside the silence give
// zeros, reads at or past the end nothing.
TEST_F(TOrvelAudioControlTest, FileTrackIsAudioThenSilence)
{
    auto pcm = PatternPcm(2353, 1);
    WriteCdWav(dir / "short.wav", pcm);
    auto second = PatternPcm(3 * kSector, 2);
    WriteCdWav(dir / "second.wav", second);
    TOrvelAudioControl document;
    ASSERT_EQ(document.AppendFile((dir / "short.wav").c_str()), 0);
    ASSERT_EQ(document.AppendFile((dir / "second.wav").c_str()), 0);
    ASSERT_EQ(document.Tracks.size(), 2u);
    EXPECT_EQ(document.Tracks[0]->Length, 152u);
    EXPECT_EQ(document.Tracks[0]->Name, "short.wav");
    EXPECT_EQ(document.TotalSectors, 152u + 153u);
    EXPECT_EQ(document.Modified, 1);

    uint32_t got = 0;
    auto padded = pcm;
    padded.resize(2 * kSector, 0);
    EXPECT_EQ(DescribeDifference(ReadDocument(document, 0, 2, &got), padded), "");
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(DescribeDifference(ReadDocument(document, 100, 20, &got), Zeros(20)), "");
    // Across the boundary: the last silent sectors of track 1, then track 2.
    auto across = ReadDocument(document, 150, 4, &got);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(DescribeDifference(across, Concat(Zeros(2), Slice(second, 0, 2 * kSector))), "");
    EXPECT_EQ(DescribeDifference(ReadDocument(document, 302, 10, &got), Concat(Zeros(3), std::vector<uint8_t>(7 * kSector, 0xEE))), "");
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(document.ReadSectors(document.TotalSectors, across.data(), 1), 0u);
    EXPECT_EQ(document.ReadSectors(document.TotalSectors + 5, across.data(), 1), 0u);
    EXPECT_EQ(document.ReadStatus, 0);

    document.DeleteTrack(0);
    EXPECT_EQ(document.TotalSectors, 153u);
    EXPECT_EQ(DescribeDifference(ReadDocument(document, 0, 3), second), "");
}

TEST_F(TOrvelAudioControlTest, HoldsAtMost63Tracks)
{
    WriteCdWav(dir / "one.wav", PatternPcm(kSector, 3));
    TOrvelAudioControl document;
    for (int i = 0; i < 63; ++i) ASSERT_EQ(document.AppendFile((dir / "one.wav").c_str()), 0) << i;
    const uint32_t total = document.TotalSectors;
    EXPECT_EQ(total, 63u * 151u);
    EXPECT_EQ(document.AppendFile((dir / "one.wav").c_str()), kAudioTooManyTracks);
    EXPECT_EQ(document.InsertFile(0, (dir / "one.wav").c_str()), kAudioTooManyTracks);
    EXPECT_EQ(document.Tracks.size(), 63u);
    EXPECT_EQ(document.TotalSectors, total);
}

TEST_F(TOrvelAudioControlTest, EmptyDocumentSavesNothing)
{
    TOrvelAudioControl document;
    EXPECT_EQ(document.SaveBinCue((dir / "empty.cue").c_str(), nullptr, nullptr), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "empty.cue"));
    EXPECT_FALSE(std::filesystem::exists(dir / "empty.bin"));
}

// Two tracks of 10,000 and 5,000 audio sectors and two short ones, saved by
// avdisc_tool; bchunk splits each track back into its PCM and 150 silent
// sectors, cd-info finds the starts, and the image reloads with the same
// layout and saves again to the same bytes.
TEST_F(TOrvelAudioControlTest, SavedImageIsReadByPeersAndReloads)
{
    SoxSine(dir / "a.wav", "5880000s", 44100, 2, 16, 440);  // 10,000 sectors
    SoxSine(dir / "b0.wav", "2940000s", 44100, 2, 16, 660);  // 5,000 sectors
    WriteCdWav(dir / "b.wav", WavData(dir / "b0.wav"), {{"LIST", std::string(30, 'l')}});
    WriteCdWav(dir / "c.wav", PatternPcm(40 * kSector + 100, 4), {}, "DATA");
    WriteCdWav(dir / "d.wav", PatternPcm(2353, 5));
    const std::vector<std::string> sources = {"a.wav", "b.wav", "c.wav", "d.wav"};
    std::string command = ShellQuote(AvdiscTool()) + " audio " + ShellQuote(dir / "disc.cue");
    for (const auto& s : sources) command += " " + ShellQuote(dir / s);
    RunOk(command + " 2>&1");

    std::vector<std::vector<uint8_t>> expected;
    for (const auto& s : sources) {
        auto pcm = WavData(dir / s);
        // A partial last sector keeps its samples, padded with zeros.
        pcm.resize((pcm.size() + kSector - 1) / kSector * kSector, 0);
        expected.push_back(Concat(pcm, Zeros(150)));
    }
    EXPECT_EQ(std::filesystem::file_size(dir / "disc.bin"), (10150u + 5150u + 191u + 152u) * kSector);

    const std::string info = RunOk("cd-info --no-device-info --cue-file " + ShellQuote(dir / "disc.cue") + " 2>&1");
    EXPECT_NE(info.find("  1: 00:02:00  000000 audio"), std::string::npos) << info;
    EXPECT_NE(info.find("  2: 02:17:25  010150 audio"), std::string::npos) << info;
    EXPECT_NE(info.find("  3: 03:26:00  015300 audio"), std::string::npos) << info;
    EXPECT_NE(info.find("  4: 03:28:41  015491 audio"), std::string::npos) << info;

    RunOk("cd " + ShellQuote(dir.path()) + " && bchunk -w disc.bin disc.cue part 2>&1");
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        auto track = WavData(dir / ("part0" + std::to_string(i + 1) + ".wav"));
        EXPECT_EQ(DescribeDifference(track, expected[i]), "");
    }

    TOrvelAudioControl reloaded;
    ASSERT_EQ(reloaded.LoadCueImage((dir / "disc.cue").c_str(), nullptr, nullptr), 0);
    ASSERT_EQ(reloaded.Tracks.size(), 4u);
    const uint32_t lengths[] = {10150, 5150, 191, 152};
    uint32_t start = 0;
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(reloaded.Tracks[i]->Pregap, 0);
        EXPECT_EQ(reloaded.Tracks[i]->Length, lengths[i]);
        EXPECT_EQ(reloaded.Tracks[i]->StartSector, start);
        EXPECT_EQ(reloaded.Tracks[i]->Name, "Track " + std::to_string(i + 1));
        start += lengths[i];
    }
    ASSERT_EQ(reloaded.SaveBinCue((dir / "again.cue").c_str(), nullptr, nullptr), 0);
    EXPECT_TRUE(ReadWholeFile(dir / "again.bin") == ReadWholeFile(dir / "disc.bin"));
    auto cue = ReadWholeFile(dir / "disc.cue");
    auto again = ReadWholeFile(dir / "again.cue");
    std::string text(cue.begin(), cue.end()), againText(again.begin(), again.end());
    EXPECT_EQ(againText.replace(6, 5, "disc"), text);
    EXPECT_EQ(text, "FILE \"disc.bin\" BINARY\r\nREM SESSION 01\r\n"
                    "   TRACK 01 AUDIO\r\n      INDEX 01 00:00:00\r\n   TRACK 02 AUDIO\r\n      INDEX 01 02:15:25\r\n"
                    "   TRACK 03 AUDIO\r\n      INDEX 01 03:24:00\r\n   TRACK 04 AUDIO\r\n      INDEX 01 03:26:41\r\n");
}

// A 2.5 s tone ends half-way through its 188th sector, as a WAV and as an
// MP3: both tracks keep their last samples in a zero-padded sector before
// the 150 silent ones, and the cue sheet places the second track after it.
TEST_F(TOrvelAudioControlTest, PartialLastSectorKeepsItsSamples)
{
    SoxSine(dir / "tone.wav", "2.5", 44100, 2, 16, 440);
    RunOk("lame --quiet -b 192 " + ShellQuote(dir / "tone.wav") + " " + ShellQuote(dir / "tone.mp3") + " 2>&1");
    RunOk("mpg123 -q -s --stereo -r 44100 --resample NtoM " + ShellQuote(dir / "tone.mp3") + " > " +
          ShellQuote(dir / "tone.raw"));
    const std::vector<std::vector<uint8_t>> sounds = {WavData(dir / "tone.wav"), ReadWholeFile(dir / "tone.raw")};
    ASSERT_EQ(sounds[0].size(), 441000u);
    std::vector<uint32_t> audioSectors;
    for (const auto& sound : sounds) {
        ASSERT_NE(sound.size() % kSector, 0u) << sound.size();
        audioSectors.push_back(uint32_t((sound.size() + kSector - 1) / kSector));
    }
    EXPECT_EQ(audioSectors[0], 188u);

    TOrvelAudioControl document;
    ASSERT_EQ(document.AppendFile((dir / "tone.wav").c_str()), 0);
    ASSERT_EQ(document.AppendFile((dir / "tone.mp3").c_str()), 0);
    EXPECT_EQ(document.Tracks[0]->Length, audioSectors[0] + 150);
    EXPECT_EQ(document.Tracks[1]->Length, audioSectors[1] + 150);
    EXPECT_EQ(document.TotalSectors, audioSectors[0] + audioSectors[1] + 300);

    RunOk(ShellQuote(AvdiscTool()) + " audio " + ShellQuote(dir / "a.cue") + " " + ShellQuote(dir / "tone.wav") + " " +
          ShellQuote(dir / "tone.mp3") + " 2>&1");
    EXPECT_EQ(std::filesystem::file_size(dir / "a.bin"), size_t(audioSectors[0] + audioSectors[1] + 300) * kSector);
    // The second track starts at sector 188 + 150 = 338, 00:04:38.
    const auto cue = ReadWholeFile(dir / "a.cue");
    EXPECT_EQ(std::string(cue.begin(), cue.end()),
              "FILE \"a.bin\" BINARY\r\nREM SESSION 01\r\n"
              "   TRACK 01 AUDIO\r\n      INDEX 01 00:00:00\r\n   TRACK 02 AUDIO\r\n      INDEX 01 00:04:38\r\n");
    RunOk("cd " + ShellQuote(dir.path()) + " && bchunk -w a.bin a.cue part 2>&1");
    for (size_t i = 0; i < sounds.size(); ++i) {
        SCOPED_TRACE(i);
        auto expected = sounds[i];
        expected.resize(size_t(audioSectors[i]) * kSector, 0);
        expected = Concat(expected, Zeros(150));
        EXPECT_EQ(DescribeDifference(WavData(dir / ("part0" + std::to_string(i + 1) + ".wav")), expected), "");
    }
}

TEST(FormatAudioCueSheetTest, MinutesArePrintedInFull)
{
    const std::string text = FormatAudioCueSheet("x.bin", {128 * 4500 + 76, 10});
    EXPECT_EQ(text,
              "FILE \"x.bin\" BINARY\r\nREM SESSION 01\r\n"
              "   TRACK 01 AUDIO\r\n      INDEX 01 00:00:00\r\n"
              "   TRACK 02 AUDIO\r\n      INDEX 01 128:01:01\r\n");
}

// Audio images written by hand: cue texts and raw data of a given size.
class AudioImageLoadTest : public TOrvelAudioControlTest {
protected:
    std::filesystem::path Cue(const std::string& text)
    {
        auto path = dir / "image.cue";
        WriteWholeFile(path, text);
        return path;
    }
    void Data(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        WriteWholeFile(dir / name, bytes.data(), bytes.size());
    }
};

TEST_F(AudioImageLoadTest, TrackLengthsRunToTheNextStart)
{
    WriteWholeFile(dir / "big.bin", std::string());
    std::filesystem::resize_file(dir / "big.bin", 40000 * kSector);  // sparse
    auto cue = Cue("FILE \"big.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"
                   " TRACK 02 AUDIO\n  INDEX 01 03:20:00\n TRACK 03 AUDIO\n  INDEX 01 06:40:00\n");
    EXPECT_TRUE(IsAudioCueImage(cue.c_str(), nullptr, nullptr));
    TOrvelAudioControl document;
    ASSERT_EQ(document.LoadCueImage(cue.c_str(), nullptr, nullptr), 0);
    ASSERT_EQ(document.Tracks.size(), 3u);
    EXPECT_EQ(document.Tracks[0]->Length, 15000u);
    EXPECT_EQ(document.Tracks[1]->Length, 15000u);
    EXPECT_EQ(document.Tracks[2]->Length, 10000u);
    EXPECT_EQ(document.TotalSectors, 40000u);
}

// Track starts that fall, repeat or lie past the data would give lengths
// that wrap round; such a sheet is refused instead of being read on and on.
TEST_F(AudioImageLoadTest, RefusesStartsThatDoNotRiseOrLiePastTheData)
{
    Data("d.bin", PatternPcm(100 * kSector, 6));
    const char* sheets[] = {
        "FILE \"d.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:50\n TRACK 02 AUDIO\n  INDEX 01 00:00:10\n",
        "FILE \"d.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:10\n TRACK 02 AUDIO\n  INDEX 01 00:00:10\n",
        "FILE \"d.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n TRACK 02 AUDIO\n  INDEX 01 00:02:00\n",
    };
    for (const char* sheet : sheets) {
        SCOPED_TRACE(sheet);
        TOrvelAudioControl document;
        EXPECT_EQ(document.LoadCueImage(Cue(sheet).c_str(), nullptr, nullptr), kImageInvalidDiskFormat);
        EXPECT_TRUE(document.Tracks.empty());
        EXPECT_EQ(document.TotalSectors, 0u);
    }
}

TEST_F(AudioImageLoadTest, RefusesImagesThatAreNotAudioOnly)
{
    Data("d.bin", PatternPcm(400 * kSector, 7));
    auto cue = Cue("FILE \"d.bin\" BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n"
                   " TRACK 02 AUDIO\n  INDEX 01 00:04:00\n");
    EXPECT_FALSE(IsAudioCueImage(cue.c_str(), nullptr, nullptr));
    TOrvelAudioControl document;
    EXPECT_EQ(document.LoadCueImage(cue.c_str(), nullptr, nullptr), kAudioNotAudioOnly);
    WriteWholeFile(dir / "plain.iso", std::string(64 * 1024, '\0'));
    EXPECT_EQ(document.LoadCueImage((dir / "plain.iso").c_str(), nullptr, nullptr), kAudioNotCueReader);
    EXPECT_EQ(document.LoadCueImage((dir / "missing.cue").c_str(), nullptr, nullptr), kAudioImageNotOpened);
}

// Each FILE holds its own track: the second track is read from the second
// file, not from the first file's sectors past its end.
TEST_F(AudioImageLoadTest, ReadsTracksOfSeveralFilesFromTheirOwnFiles)
{
    auto first = PatternPcm(30 * kSector, 8);
    auto second = PatternPcm(20 * kSector, 9);
    Data("one.bin", first);
    Data("two.bin", second);
    auto cue = Cue("FILE \"one.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"
                   "FILE \"two.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n");
    TOrvelAudioControl document;
    ASSERT_EQ(document.LoadCueImage(cue.c_str(), nullptr, nullptr), 0);
    ASSERT_EQ(document.Tracks.size(), 2u);
    EXPECT_EQ(document.Tracks[0]->Length, 30u);
    EXPECT_EQ(document.Tracks[1]->Length, 20u);
    EXPECT_EQ(DescribeDifference(ReadDocument(document, 0, 50), Concat(first, second)), "");
    EXPECT_EQ(DescribeDifference(ReadDocument(document, 28, 5), Slice(Concat(first, second), 28 * kSector, 5 * kSector)), "");
    EXPECT_EQ(document.ReadStatus, 0);
}

// The save never writes silence in place of a track it cannot read, never
// writes over a file the document reads, and reports a write that fails.
TEST_F(TOrvelAudioControlTest, SaveRefusesWhatWouldLoseData)
{
    WriteCdWav(dir / "a.wav", PatternPcm(30 * kSector, 10));
    WriteCdWav(dir / "gone.wav", PatternPcm(30 * kSector, 11));
    {
        TOrvelAudioControl document;
        ASSERT_EQ(document.AppendFile((dir / "a.wav").c_str()), 0);
        ASSERT_EQ(document.AppendFile((dir / "gone.wav").c_str()), 0);
        std::filesystem::remove(dir / "gone.wav");
        EXPECT_EQ(document.SaveBinCue((dir / "out.cue").c_str(), nullptr, nullptr), kImageCannotOpenFile);
        EXPECT_FALSE(std::filesystem::exists(dir / "out.bin"));
        EXPECT_FALSE(std::filesystem::exists(dir / "out.cue"));
    }
    TOrvelAudioControl document;
    ASSERT_EQ(document.AppendFile((dir / "a.wav").c_str()), 0);
    ASSERT_EQ(document.SaveBinCue((dir / "disc.cue").c_str(), nullptr, nullptr), 0);
    const auto bin = ReadWholeFile(dir / "disc.bin");

    TOrvelAudioControl loaded;
    ASSERT_EQ(loaded.LoadCueImage((dir / "disc.cue").c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(loaded.SaveBinCue((dir / "disc.cue").c_str(), nullptr, nullptr), kImageTargetIsSource);
    EXPECT_TRUE(ReadWholeFile(dir / "disc.bin") == bin);
    // A cue path whose own extension is ".bin" would have the sheet written
    // over the BIN.
    EXPECT_EQ(loaded.SaveBinCue((dir / "x.bin").c_str(), nullptr, nullptr), 1);
    std::filesystem::copy_file(dir / "a.wav", dir / "a.bin");
    TOrvelAudioControl withSource;
    ASSERT_EQ(withSource.AppendFile((dir / "a.bin").c_str()), 0);
    EXPECT_EQ(withSource.SaveBinCue((dir / "a.cue").c_str(), nullptr, nullptr), kImageTargetIsSource);

    // Writes that fail: the BIN lands on a device that is always full.
    std::filesystem::create_symlink("/dev/full", dir / "full.bin");
    EXPECT_EQ(loaded.SaveBinCue((dir / "full.cue").c_str(), nullptr, nullptr), kImageCannotWrite);
    EXPECT_FALSE(std::filesystem::exists(dir / "full.cue"));
}

// An image whose data file lost sectors after loading: the save stops with
// the read failure instead of writing silence for them.
TEST_F(AudioImageLoadTest, SaveFailsWhenImageDataCannotBeRead)
{
    Data("d.bin", PatternPcm(30 * kSector, 13));
    TOrvelAudioControl document;
    ASSERT_EQ(document.LoadCueImage(Cue("FILE \"d.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n").c_str(),
                                    nullptr, nullptr),
              0);
    std::filesystem::resize_file(dir / "d.bin", 12 * kSector);
    EXPECT_EQ(document.SaveBinCue((dir / "out.cue").c_str(), nullptr, nullptr), kImageReadFailed);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.bin"));
    EXPECT_FALSE(std::filesystem::exists(dir / "out.cue"));
}

TEST_F(TOrvelAudioControlTest, SaveReportsProgressOverEverySector)
{
    WriteCdWav(dir / "a.wav", PatternPcm(25 * kSector, 12));
    TOrvelAudioControl document;
    ASSERT_EQ(document.AppendFile((dir / "a.wav").c_str()), 0);
    std::vector<std::pair<uint32_t, uint32_t>> calls;
    auto record = [](TOrvelAudioControl*, void* user, int event, uint32_t done, uint32_t total) {
        EXPECT_EQ(event, 1);
        static_cast<std::vector<std::pair<uint32_t, uint32_t>>*>(user)->emplace_back(done, total);
        return 0;
    };
    ASSERT_EQ(document.SaveBinCue((dir / "p.cue").c_str(), record, &calls), 0);
    ASSERT_EQ(calls.size(), 19u);  // the start and 18 blocks of 10 (175 sectors)
    EXPECT_EQ(calls.front(), std::make_pair(0u, 175u));
    EXPECT_EQ(calls[1], std::make_pair(10u, 175u));
    EXPECT_EQ(calls.back(), std::make_pair(175u, 175u));
}

// Cancel asked from the progress callback after the first block: the save
// stops at once with the cancel status, removes its unfinished BIN and
// leaves a cue sheet that was already there alone.
TEST_F(TOrvelAudioControlTest, SaveStopsWhenCancelIsAsked)
{
    WriteCdWav(dir / "a.wav", PatternPcm(200 * kSector, 14));
    TOrvelAudioControl document;
    ASSERT_EQ(document.AppendFile((dir / "a.wav").c_str()), 0);
    WriteWholeFile(dir / "p.cue", std::string("the user's sheet"));
    std::vector<uint32_t> calls;
    document.CancelRequested = 0;
    struct Record {
        TOrvelAudioControl* document;
        std::vector<uint32_t>* calls;
    } record{&document, &calls};
    auto cancelAfterFirst = [](TOrvelAudioControl*, void* user, int, uint32_t done, uint32_t) {
        auto* r = static_cast<Record*>(user);
        r->calls->push_back(done);
        if (done > 0)
            r->document->CancelRequested = 1;
        return 0;
    };
    EXPECT_EQ(document.SaveBinCue((dir / "p.cue").c_str(), cancelAfterFirst, &record), kAudioCancelled);
    EXPECT_EQ(calls, (std::vector<uint32_t>{0, 10}));
    EXPECT_FALSE(std::filesystem::exists(dir / "p.bin"));
    EXPECT_EQ(ReadWholeFile(dir / "p.cue").size(), 16u);
    // The document is usable again once the flag is cleared.
    document.CancelRequested = 0;
    EXPECT_EQ(document.SaveBinCue((dir / "p.cue").c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(ReadWholeFile(dir / "p.bin").size(), size_t(document.TotalSectors) * kSector);
}

}  // namespace
}  // namespace orvel::test
