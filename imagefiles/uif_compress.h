// Compressing an image file into a UIF image, optionally protected by a
// password.  Images described by a cue sheet, CCD, MDS or NRG file are handed
// to the writer by path, so that it reads the data file through the
// descriptor and keeps the describing files in the UIF image; every other
// image is compressed as the byte stream it is.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Results of CompressImageToUIF besides the writer's kUIFError... codes
// (3 a short read of the source, 4 the checksum pass, 5 cancelled, ...).
constexpr int kUIFCompressOk = 0;
constexpr int kUIFCompressCannotOpenSource = 1;
constexpr int kUIFCompressCannotCreateTarget = 2;  // also when the target is one of the source's files

struct UIFCompressRequest {
    std::string SourcePath;
    std::string TargetPath;
    bool UsePassword = false;
    std::string Password;  // only its first 31 characters count
    int32_t Level = -1;    // zlib level; -1 the default
    // (total bytes, bytes done, writer phase: 0 compressing, 1 checksum) ->
    // false to stop.
    std::function<bool(uint64_t total, uint64_t done, int32_t phase)> Progress;
};

// True when the image at path is read through its describing file (cue
// sheet, CCD, MDS, NRG) rather than as a plain stream.
bool CompressesByDescriptor(const std::string& path);

int CompressImageToUIF(const UIFCompressRequest& request);

// The target a compression proposes for source: its extension (after the
// file name's last ".") replaced by ".uif", or ".uif" appended.
std::string ProposedUIFTarget(const std::string& source);
