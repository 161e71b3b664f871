// Streams made by ffmpeg for the Video CD targets, and what ffprobe says of
// them, shared by the scanner and the image tests.  Each stream is made once
// per test program, two seconds long.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvel::test {

struct PeerStream {
    const char* name;       // also the file name
    const char* arguments;  // the ffmpeg output options
    int width;
    int height;
    double frameRate;
    int videoFormat;
    int mpegVersion;
};

const std::vector<PeerStream>& PeerStreams();

// The stream's file, made on first use; empty (with the failure recorded)
// when ffmpeg fails.
std::filesystem::path PeerStreamFile(const PeerStream& stream);

struct ProbedStream {
    std::vector<double> keyFrameTimes;  // seconds from the first key frame
    double duration = 0;                // of the video stream
};
ProbedStream ProbeStream(const std::filesystem::path& file);

std::string Q(const std::filesystem::path& path);

}  // namespace orvel::test
