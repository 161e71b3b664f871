/*
 * Runs ffmpeg to make short Video CD and Super Video CD streams in a folder that lasts as long as
 * the program, and ffprobe to report their key frame times and duration. PeerStreamFile takes an
 * entry of PeerStreams and returns a cached path, which a test can hand on to ProbeStream. A
 * failing tool is recorded as a non-fatal test failure, so the caller has to check for an empty
 * path itself.
 */
#include "tests/avdiscs/mpeg_peers.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>

#include "tests/support/test_support.h"

namespace orvel::test {

namespace {

TempDir& StreamFolder()
{
    static TempDir folder;
    return folder;
}

}  // namespace

std::string Q(const std::filesystem::path& path)
{
    return ShellQuote(path.string());
}

const std::vector<PeerStream>& PeerStreams()
{
    static const std::vector<PeerStream> streams = {
        {"pal-vcd.mpg", "-target pal-vcd", 352, 288, 25, 1, 1},
        {"ntsc-vcd.mpg", "-target ntsc-vcd", 352, 240, 29.97, 2, 1},
        {"pal-svcd.mpg", "-target pal-svcd", 480, 576, 25, 4, 2},
        {"ntsc-svcd.mpg", "-target ntsc-svcd", 480, 480, 29.97, 5, 2},
        {"film-vcd.mpg", "-target ntsc-vcd -r 24000/1001", 352, 240, 23.976, 3, 1},
    };
    return streams;
}

std::filesystem::path PeerStreamFile(const PeerStream& stream)
{
    static std::map<std::string, std::filesystem::path> made;
    auto it = made.find(stream.name);
    if (it != made.end())
        return it->second;
    const std::filesystem::path file = StreamFolder() / stream.name;
    const std::string size = std::to_string(stream.width) + "x" + std::to_string(stream.height);
    // The test picture comes in at 25 frames a second; the options after the inputs set the rate
    // written. stderr is folded into the output so that a failed run shows ffmpeg's own words.
    const CommandResult result = RunCommand(
        "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=" + size + ":rate=25 -f lavfi -i "
        "sine=frequency=440:sample_rate=44100 -t 2 " + std::string(stream.arguments) + " -y " + Q(file) + " 2>&1");
    EXPECT_EQ(0, result.exit_code) << result.output;
    // A failed run is kept as an empty path, so later calls for the same stream neither run ffmpeg
    // again nor record the failure twice.
    made[stream.name] = result.exit_code == 0 ? file : std::filesystem::path();
    return made[stream.name];
}

ProbedStream ProbeStream(const std::filesystem::path& file)
{
    ProbedStream probed;
    const CommandResult packets = RunCommand("ffprobe -v error -select_streams v:0 -show_packets -show_entries "
                                             "packet=pts_time,flags -of csv=p=0 " + Q(file));
    EXPECT_EQ(0, packets.exit_code) << packets.output;
    std::istringstream lines(packets.output);
    std::string line;
    double first = -1;
    while (std::getline(lines, line)) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos || line.compare(0, comma, "N/A") == 0)
            continue;
        const double time = std::stod(line.substr(0, comma));
        // The flag is looked for after the comma. Since other packets are skipped here, first is
        // the time of the first key frame, not of the first packet: key frames at 0.5 and 1.0
        // become 0 and 0.5.
        if (line.find('K', comma) == std::string::npos)
            continue;
        if (first < 0)
            first = time;
        probed.keyFrameTimes.push_back(time);
    }
    for (double& time : probed.keyFrameTimes)
        time -= first;
    const CommandResult duration =
        RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 " + Q(file));
    EXPECT_EQ(0, duration.exit_code) << duration.output;
    probed.duration = std::stod(duration.output);
    return probed;
}

}  // namespace orvel::test
