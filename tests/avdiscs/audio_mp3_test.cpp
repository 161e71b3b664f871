// MP3 tracks: decoded to CD audio (44,100 Hz, 16-bit stereo) whatever the
// file's rate and channels, checked against the mpg123 program over the
// same decoder library; ID3 tags stay out of the audio.
#include <gtest/gtest.h>

#include "avdiscs/audio_control.h"
#include "avdiscs/mp3_bin_file.h"
#include "tests/avdiscs/audio_fixtures.h"

namespace orvel::test {
namespace {

constexpr size_t kSector = 2352;

class Mp3TrackTest : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path source = dir / "source.wav";
    void SetUp() override { SoxSine(source, "3", 44100, 2, 16, 523); }

    std::filesystem::path Lame(const std::string& name, const std::string& options)
    {
        auto path = dir / name;
        RunOk("lame --quiet " + options + " " + ShellQuote(source) + " " + ShellQuote(path) + " 2>&1");
        return path;
    }

    // The document's sectors of its one track.
    std::vector<uint8_t> TrackSectors(TOrvelAudioControl& document)
    {
        std::vector<uint8_t> out(size_t(document.TotalSectors) * kSector);
        EXPECT_EQ(document.ReadSectors(0, out.data(), document.TotalSectors), document.TotalSectors);
        EXPECT_EQ(document.ReadStatus, 0);
        return out;
    }
};

TEST_F(Mp3TrackTest, DecodesToCdAudioAsMpg123Does)
{
    const std::pair<const char*, const char*> files[] = {
        {"cd_rate.mp3", "-b 192"},
        {"rate_48000.mp3", "--resample 48"},
        {"mono.mp3", "-m m"},
    };
    for (const auto& [name, options] : files) {
        SCOPED_TRACE(name);
        auto mp3 = Lame(name, options);
        TOrvelAudioControl document;
        ASSERT_EQ(document.AppendFile(mp3.c_str()), 0);
        EXPECT_EQ(document.Tracks[0]->Name, name);
        const uint32_t audio = document.Tracks[0]->AudioSectors();
        // Three seconds, give or take what the resampler makes of the ends.
        EXPECT_NEAR(audio, 225, 2);
        // The decoder library's own resampling, which this program uses.
        RunOk("mpg123 -q -s --stereo -r 44100 --resample NtoM " + ShellQuote(mp3) + " > " +
              ShellQuote(dir / (std::string(name) + ".raw")));
        auto reference = ReadWholeFile(dir / (std::string(name) + ".raw"));
        // A partial last sector is kept, padded with zeros.
        ASSERT_EQ((reference.size() + kSector - 1) / kSector, audio);
        reference.resize(size_t(audio) * kSector, 0);
        reference.resize(reference.size() + 150 * kSector, 0);
        EXPECT_EQ(DescribeDifference(TrackSectors(document), reference), "");
    }
}

TEST_F(Mp3TrackTest, RefusesRatesBelow40000AndFilesWithoutAudio)
{
    TOrvelAudioControl document;
    EXPECT_EQ(document.AppendFile(Lame("rate_32000.mp3", "--resample 32").c_str()), 1);
    EXPECT_EQ(document.AppendFile(Lame("rate_22050.mp3", "--resample 22.05").c_str()), 1);
    WriteWholeFile(dir / "text.mp3", std::string(20000, 'a'));
    EXPECT_EQ(document.AppendFile((dir / "text.mp3").c_str()), 1);
    EXPECT_EQ(document.AppendFile((dir / "missing.mp3").c_str()), 1);
    EXPECT_TRUE(document.Tracks.empty());
}

// A 48 kHz file whose Info header claims about four billion frames: the
// resampler would walk every claimed frame before the first sample (fuzzing
// found such files, and opening them never returned).  The claim is ignored,
// so the track opens at once with the length of the frames really there; a
// true claim still gives the gapless length mpg123 gives.
TEST_F(Mp3TrackTest, InfoHeaderClaimingMoreFramesThanThereAreIsIgnored)
{
    auto mp3 = Lame("claims.mp3", "--resample 48");
    TOrvelAudioControl truthful;
    ASSERT_EQ(truthful.AppendFile(mp3.c_str()), 0);

    auto bytes = ReadWholeFile(mp3);
    const std::string text(bytes.begin(), bytes.end());
    const size_t info = text.find("Info");
    ASSERT_NE(info, std::string::npos);
    ASSERT_TRUE(bytes[info + 7] & 1) << "the header carries a frame count";
    for (int i = 0; i < 4; ++i)
        bytes[info + 8 + i] = 0xFF;
    WriteWholeFile(dir / "overclaims.mp3", std::string(bytes.begin(), bytes.end()));

    TOrvelAudioControl document;
    ASSERT_EQ(document.AppendFile((dir / "overclaims.mp3").c_str()), 0);
    // Without the claim the end is not trimmed: at most one frame more.
    EXPECT_GE(document.Tracks[0]->AudioSectors(), truthful.Tracks[0]->AudioSectors());
    EXPECT_LE(document.Tracks[0]->AudioSectors(), truthful.Tracks[0]->AudioSectors() + 2);
}

// A 4,096-byte ID3v2 tag body before the first frame and an ID3v1 tag at
// the end: the decoder sees neither, and the track's sectors are those of
// the file without tags.
TEST_F(Mp3TrackTest, TagsStayOutOfTheAudio)
{
    auto plain = Lame("plain.mp3", "-b 192");
    auto frames = ReadWholeFile(plain);
    ASSERT_EQ(frames[0], 0xFF);
    std::vector<uint8_t> tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x20, 0};  // size 4,096
    std::vector<uint8_t> body(4096, 0);
    const char frame[] = "TIT2\0\0\0\x0B\0\0\0Some title";
    std::copy(frame, frame + sizeof frame - 1, body.begin());
    tagged.insert(tagged.end(), body.begin(), body.end());
    tagged.insert(tagged.end(), frames.begin(), frames.end());
    std::vector<uint8_t> v1(128, 0xFF);
    v1[0] = 'T', v1[1] = 'A', v1[2] = 'G';
    tagged.insert(tagged.end(), v1.begin(), v1.end());
    WriteWholeFile(dir / "tagged.mp3", tagged.data(), tagged.size());

    mp3binfile file;
    ASSERT_EQ(file.OpenFile((dir / "tagged.mp3").c_str()), 0);
    EXPECT_EQ(file.AudioStart, 4106u);
    EXPECT_EQ(file.AudioLength, frames.size());
    EXPECT_EQ(file.Id3v1[0], 'T');
    EXPECT_EQ(file.SampleRate, 44100);
    EXPECT_EQ(file.Stereo, 1);
    EXPECT_EQ(file.OpenFile((dir / "tagged.mp3").c_str()), 1);

    TOrvelAudioControl withTags, without;
    ASSERT_EQ(withTags.AppendFile((dir / "tagged.mp3").c_str()), 0);
    ASSERT_EQ(without.AppendFile(plain.c_str()), 0);
    EXPECT_EQ(withTags.TotalSectors, without.TotalSectors);
    EXPECT_EQ(DescribeDifference(TrackSectors(withTags), TrackSectors(without)), "");
}

// Reads that jump back and forth seek the decoder by decoded byte.
TEST_F(Mp3TrackTest, ReadsAtAnyPositionMatchASequentialRead)
{
    auto mp3 = Lame("seek.mp3", "-b 192");
    TOrvelAudioControl document;
    ASSERT_EQ(document.AppendFile(mp3.c_str()), 0);
    const auto whole = TrackSectors(document);
    for (uint32_t position : {200u, 17u, 150u, 0u, 224u}) {
        SCOPED_TRACE(position);
        std::vector<uint8_t> part(3 * kSector);
        ASSERT_EQ(document.ReadSectors(position, part.data(), 3), 3u);
        EXPECT_EQ(DescribeDifference(part, Slice(whole, size_t(position) * kSector, 3 * kSector)), "");
    }
}

}  // namespace
}  // namespace orvel::test
