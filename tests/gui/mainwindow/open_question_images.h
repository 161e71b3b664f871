// Images whose opening asks the user: a UIF protected by a password and a
// cue sheet of two sessions, each session an ISO image of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imagefiles/orvel_file.h"
#include "imagefiles/uif_writer.h"
#include "tests/imagefiles/multitrack_fixtures.h"
#include "tests/support/test_support.h"

namespace orvel::test {

// An ISO image by xorriso under volume with files files (file0 at the root
// next to a folder "sub").
inline std::vector<uint8_t> SmallIsoImage(const std::filesystem::path& dir, const std::string& volume, int files)
{
    const std::filesystem::path work = dir / ("w_" + volume);
    std::filesystem::create_directories(work);
    return MakeIsoImage(work, volume, files);
}

// dir/name.uif holding SmallIsoImage(volume, 1), encrypted with password.
inline std::string ProtectedUif(const std::filesystem::path& dir, const std::string& volume, const char* password)
{
    const std::filesystem::path iso = dir / (volume + "_plain.iso");
    const std::vector<uint8_t> bytes = SmallIsoImage(dir, volume, 1);
    WriteWholeFile(iso, bytes.data(), bytes.size());
    const std::string uif = (dir / "secret.uif").string();
    OrvelFile source, target;
    EXPECT_TRUE(source.Open(iso.c_str(), "rb"));
    EXPECT_TRUE(target.Create(uif.c_str()));
    UIFWriteOptions options;
    InitUIFWriteOptions(&options);
    options.Flags = kUIFWriteEncrypt;
    std::strncpy(options.Password, password, sizeof options.Password - 1);
    EXPECT_TRUE(WriteUIFImage(&source, &target, &options));
    EXPECT_EQ(target.Close(), 0);
    return uif;
}

// dir/ms.cue over dir/ms.bin: session 1 the image "ONE" with one file,
// session 2 the image "TWO" with three.
inline std::string TwoSessionCue(const std::filesystem::path& dir)
{
    Disc disc;
    disc.Tracks.push_back(DataTrack(SmallIsoImage(dir, "ONE", 1), 0));
    disc.Tracks.push_back(DataTrack(SmallIsoImage(dir, "TWO", 3), static_cast<uint32_t>(disc.Tracks[0].Raw.size())));
    disc.Tracks[1].Session = 2;
    std::vector<uint8_t> bin;
    for (const auto& track : disc.Tracks)
        for (const auto& sector : track.Raw) bin.insert(bin.end(), sector.begin(), sector.end());
    WriteWholeFile(dir / "ms.bin", bin.data(), bin.size());
    const uint32_t second = disc.Start(1);
    char msf[16];
    std::snprintf(msf, sizeof msf, "%02u:%02u:%02u", second / 4500, second / 75 % 60, second % 75);
    const std::string cue = (dir / "ms.cue").string();
    WriteWholeFile(cue, "FILE \"ms.bin\" BINARY\r\nREM SESSION 01\r\nTRACK 01 MODE1/2352\r\nINDEX 01 00:00:00\r\n"
                        "REM SESSION 02\r\nTRACK 02 MODE1/2352\r\nINDEX 01 " + std::string(msf) + "\r\n");
    return cue;
}

}  // namespace orvel::test
