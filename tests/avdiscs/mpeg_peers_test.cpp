// TOrvelMPEGSource on what ffmpeg writes for the Video CD and Super Video CD
// targets: every pack is one sector, the picture fields are the stream's,
// access points are ffprobe's key frames and the playing time is within a
// frame of ffprobe's.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "avdiscs/mpeg_source.h"
#include "tests/avdiscs/mpeg_peers.h"
#include "tests/support/test_support.h"

using namespace orvel::test;

namespace {

class MpegPeerStreams : public ::testing::TestWithParam<PeerStream> {};

TEST_P(MpegPeerStreams, ScanMatchesFfprobe)
{
    const PeerStream& stream = GetParam();
    const std::filesystem::path file = PeerStreamFile(stream);
    ASSERT_FALSE(file.empty());
    TOrvelMPEGSource source;
    ASSERT_EQ(0, source.OpenFile(file.c_str()));
    ASSERT_TRUE(source.IsPlain());
    ASSERT_EQ(0, source.Scan());
    const uint64_t size = std::filesystem::file_size(file);
    EXPECT_EQ(0u, size % 2324);
    EXPECT_EQ(static_cast<int>(size / 2324), source.PackCount);
    EXPECT_EQ(stream.width, source.Width);
    EXPECT_EQ(stream.height, source.Height);
    EXPECT_EQ(stream.frameRate, source.FrameRate);
    EXPECT_EQ(stream.videoFormat, source.VideoFormat);
    EXPECT_EQ(stream.mpegVersion, source.MpegVersion);
    EXPECT_EQ(1, source.AudioLayout);

    const ProbedStream probed = ProbeStream(file);
    const double frame = 1.0 / stream.frameRate;
    ASSERT_EQ(probed.keyFrameTimes.size(), source.AccessPoints.size());
    for (size_t i = 0; i < source.AccessPoints.size(); ++i) {
        SCOPED_TRACE(i);
        const double time = source.AccessPoints[i].Time - source.AccessPoints[0].Time;
        EXPECT_NEAR(probed.keyFrameTimes[i], time, frame / 2);
        EXPECT_LT(source.AccessPoints[i].PackIndex, static_cast<uint32_t>(source.PackCount));
        if (i > 0) {
            EXPECT_GT(source.AccessPoints[i].PackIndex, source.AccessPoints[i - 1].PackIndex);
        }
    }
    // The playing time runs to the start of the last picture, by the GOP
    // time codes; the time codes of the NTSC rates count 30 (or 24) frames
    // a second, which puts them 0.1 % ahead of the pictures' times.
    EXPECT_NEAR(probed.duration, source.Duration, frame + 0.001 * probed.duration);
}

INSTANTIATE_TEST_SUITE_P(Targets, MpegPeerStreams, ::testing::ValuesIn(PeerStreams()),
                         [](const ::testing::TestParamInfo<PeerStream>& info) {
                             std::string name = info.param.name;
                             name = name.substr(0, name.find('.'));
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

}  // namespace
