// Which WAV files become tracks: only CD audio as it stands (PCM, 2
// channels, 16 bits, 44,100 Hz), its data chunk found past other chunks.
#include <gtest/gtest.h>

#include "avdiscs/audio_control.h"
#include "avdiscs/audio_file_names.h"
#include "avdiscs/wave_bin_file.h"
#include "avdiscs/wave_header.h"
#include "tests/avdiscs/audio_fixtures.h"

namespace orvel::test {
namespace {

// One row of the table below. The name also picks the branch in Make that writes the file, so a
// new row needs a branch of the same name; without one no file is written.
struct WaveCase {
    const char* name;
    int expected;            // ReadWaveHeader's result
    uint32_t dataLength;     // when accepted
};

class ReadWaveHeaderTest : public ::testing::Test {
protected:
    TempDir dir;
    // 9,418 bytes, 10 more than four sectors, so a length rounded to whole sectors would not match
    // the expected one.
    std::vector<uint8_t> pcm = PatternPcm(4 * 2352 + 10, 7);
    std::filesystem::path Make(const std::string& name)
    {
        auto path = dir / (name + ".wav");
        if (name == "sox")
            SoxSine(path, "0.5");
        else if (name == "list_before_data")
            WriteCdWav(path, pcm, {{"LIST", std::string(26, 'i')}});
        else if (name == "odd_chunk_unpadded") {
            // A writer that leaves out the pad byte after an odd chunk.
            WriteCdWav(path, pcm);
            auto bytes = ReadWholeFile(path);
            // WriteCdWav without extra chunks puts the data chunk's header at offset 36: 12 bytes
            // of RIFF header, then 24 of fmt chunk.
            std::vector<uint8_t> out(bytes.begin(), bytes.begin() + 36);
            const char junk[] = "junk\x03\x00\x00\x00xyz";
            // Only 11 of the array's 12 bytes are copied, leaving out the literal's closing zero,
            // which would otherwise stand in as the pad byte. The data id therefore lands at 36 +
            // 11 = 47, while a reader that counts the pad looks for it at 48.
            out.insert(out.end(), junk, junk + 11);
            out.insert(out.end(), bytes.begin() + 36, bytes.end());
            WriteWholeFile(path, out.data(), out.size());
        } else if (name == "upper_case_id")
            WriteCdWav(path, pcm, {}, "DATA");
        else if (name == "rate_22050")
            SoxSine(path, "0.5", 22050);
        else if (name == "rate_48000")
            SoxSine(path, "0.5", 48000);
        else if (name == "mono")
            SoxSine(path, "0.5", 44100, 1);
        else if (name == "eight_bit")
            SoxSine(path, "0.5", 44100, 2, 8);
        else if (name == "twenty_four_bit")
            SoxSine(path, "0.5", 44100, 2, 24);
        else if (name == "no_data_chunk") {
            // The id has the usual length, so the file is laid out like an accepted one and
            // differs only in lacking a data chunk.
            WriteCdWav(path, pcm, {}, "dat_");
        } else if (name == "not_riff")
            WriteWholeFile(path, std::string(64, 'x'));
        else if (name == "short_header")
            WriteWholeFile(path, std::string("RIFF\x10\x00\x00\x00WAVE", 12));
        return path;
    }
};

TEST_F(ReadWaveHeaderTest, AcceptsOnlyCdAudioAndFindsTheDataChunk)
{
    // sox's half second is 22,050 samples of 4 bytes, 88,200 in all; refused rows carry a length
    // of 0 that is not compared.
    const WaveCase cases[] = {
        {"sox", kWaveAccepted, 88200},
        {"list_before_data", kWaveAccepted, 4 * 2352 + 10},
        {"odd_chunk_unpadded", kWaveAccepted, 4 * 2352 + 10},
        {"upper_case_id", kWaveAccepted, 4 * 2352 + 10},
        {"rate_22050", kWaveNotCdAudio, 0},
        // The byte rate of 48 kHz passes a "rate at least" test; the samples
        // would still play 9 % slow.
        {"rate_48000", kWaveNotCdAudio, 0},
        {"mono", kWaveNotCdAudio, 0},
        {"eight_bit", kWaveNotCdAudio, 0},
        {"twenty_four_bit", kWaveNotCdAudio, 0},
        {"no_data_chunk", kWaveNotWave, 0},
        {"not_riff", kWaveNotWave, 0},
        {"short_header", kWaveNotWave, 0},
    };
    for (const WaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = Make(c.name);
        uint32_t length = 0;
        wavebinfile* stream = nullptr;
        ASSERT_EQ(ReadWaveHeader(path.c_str(), &length, &stream), c.expected);
        if (c.expected != kWaveAccepted) {
            // stream started as null, so this shows that a refusal hands back no object that would
            // need deleting.
            EXPECT_EQ(stream, nullptr);
            TOrvelAudioControl document;
            EXPECT_EQ(document.AppendFile(path.c_str()), 1);
            EXPECT_TRUE(document.Tracks.empty());
            continue;
        }
        EXPECT_EQ(length, c.dataLength);
        ASSERT_NE(stream, nullptr);
        // Asking for 16 bytes more than the chunk holds, then shrinking to the count returned,
        // makes a short or an overlong read show up as a difference.
        std::vector<uint8_t> read(length + 16);
        read.resize(stream->Read(read.data(), read.size()));
        // The stream belongs to the caller once the header is accepted.
        delete stream;
        // The sox file does not hold pcm, so its expected samples come from WavData's own walk
        // over the chunks.
        EXPECT_EQ(DescribeDifference(read, std::string(c.name) == "sox" ? WavData(path) : pcm), "");
    }
    uint32_t length = 0;
    EXPECT_EQ(ReadWaveHeader((dir / "missing.wav").c_str(), &length, nullptr), kWaveCannotOpen);
}

// A RIFF file that is not CD audio is refused as it is, never handed to the
// MP3 decoder, which finds frame syncs in almost anything.
TEST_F(ReadWaveHeaderTest, RiffThatIsNotCdAudioIsNeverTriedAsMp3)
{
    auto mp3 = dir / "inside.mp3";
    SoxSine(dir / "src.wav", "1");
    RunOk("lame --quiet -b 192 " + ShellQuote(dir / "src.wav") + " " + ShellQuote(mp3));
    auto wav = dir / "slow.wav";
    WriteCdWav(wav, ReadWholeFile(mp3));
    auto bytes = ReadWholeFile(wav);
    // The sample rate sits at offset 24, low byte first: 44 AC becomes 22 56, which is 0x5622. The
    // byte rate after it keeps the value for 44,100 Hz, so the rate field alone makes this
    // something other than CD audio.
    bytes[24] = 0x22;  // 22,050 Hz
    bytes[25] = 0x56;
    WriteWholeFile(wav, bytes.data(), bytes.size());
    TOrvelAudioControl document;
    EXPECT_EQ(document.AppendFile(wav.c_str()), 1);
    // The same MP3 bytes are accepted without the WAV header around them, so the refusal above is
    // not due to undecodable contents.
    EXPECT_EQ(document.AppendFile(mp3.c_str()), 0);
}

// Three sectors are 7,056 bytes (0x1B90), stored in the data chunk's size; the RIFF size adds the
// 36 header bytes that follow its own field, giving 7,092 (0x1BB4).
TEST(WaveHeaderTest, ExtractedHeaderCountsRiffSizeAfterItsOwnField)
{
    uint8_t header[kWaveHeaderSize];
    BuildWaveHeader(2352 * 3, header);
    const uint8_t expected[kWaveHeaderSize] = {
        'R', 'I', 'F', 'F', 0xB4, 0x1B, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,
        0x44, 0xAC, 0, 0, 0x10, 0xB1, 0x02, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a', 0x90, 0x1B, 0, 0};
    EXPECT_EQ(DescribeDifference(header, sizeof header, expected, sizeof expected), "");
}

TEST(AudioFileNamesTest, NamesAreCutAtTheLastDot)
{
    // A dot in first place does not start an extension, so ".hidden" stays whole.
    const std::pair<const char*, const char*> names[] = {
        {"Mr. Blue.mp3", "Mr. Blue"}, {"Mr. Green.wav", "Mr. Green"}, {"Track 3", "Track 3"},
        {".hidden", ".hidden"},       {"a.b.c", "a.b"},
    };
    for (const auto& [name, cut] : names) EXPECT_EQ(WithoutExtension(name), cut) << name;
    // The directory has a dot of its own. For "album" without an extension, cutting at the last
    // dot of the whole path would give "/tmp/my.bin", so only dots in the file name may count.
    EXPECT_EQ(BinPathForCue("/tmp/my.disc/album.cue"), "/tmp/my.disc/album.bin");
    EXPECT_EQ(BinPathForCue("/tmp/my.disc/Mr. Blue.cue"), "/tmp/my.disc/Mr. Blue.bin");
    EXPECT_EQ(BinPathForCue("/tmp/my.disc/album"), "/tmp/my.disc/album.bin");
    EXPECT_EQ(FileNamePart("/a/b/Mr. Blue.mp3"), "Mr. Blue.mp3");
}

}  // namespace
}  // namespace orvel::test
