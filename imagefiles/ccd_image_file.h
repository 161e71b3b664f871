// OrvelCCDImageFile: a CCD image, the text control file (".ccd") that lists
// the disc's full table of contents entry by entry, beside the ".img" file
// that holds every sector from track 1 on as 2352 raw bytes.  (A ".sub" file
// of sub-channel data may lie beside them; it is not read.)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/status_codes.h"
#include "imagefiles/cd_image_descriptor.h"
#include "imagefiles/image_file.h"

class OrvelCCDImageFile : public OrvelImageFile {
public:
    // Parses the control file, finds the ".img" beside it and loads the descriptor.  The mode is not used.  On failure
    // OpenStatus says why.
    bool Open(const char* path, const char* mode) override;
};

// The entries of a control file, in file order, with session, ADR/CONTROL,
// POINT, times, mode and INDEX 0 pregaps; lengths and storage are not set.
// Lines end at a carriage return (a line feed right after it belongs to it);
// numbers are decimal or, with "0x", hexadecimal.  kImageOk, or
// kImageInvalidDiskFormat for a line of more than 4096 characters, entries
// out of order or beyond TocEntries, a Track section naming no entry, a
// listed key without "=" or a number, an INDEX 0 past the track's start, or
// no entry at all.
ImageError ParseCcdControlFile(std::string_view text, std::vector<_ORVEL_TRACK_STRUCTURE>& entries);

// Gives every track its length (up to the next track's pregap, or the
// session's lead-out), its place in a data file of 2352-byte sectors of
// dataFileSize bytes and its stored layout.  kImageOk or
// kImageInvalidDiskFormat.
ImageError LayOutCcdTracks(std::vector<_ORVEL_TRACK_STRUCTURE>& entries, uint64_t dataFileSize);

// The ".img" beside a control file: the path with the file name's extension
// replaced (or ".img" appended), found as written or else ignoring case.
std::string CcdDataPath(const std::string& controlPath);

// Everything Open does up to the load: the descriptor with the data path and
// the control file's path.
ImageError BuildCcdDescriptor(const char* path, CdImageDescriptor& descriptor);
