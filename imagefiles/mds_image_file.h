// OrvelMDSImageFile: an MDS image, a binary descriptor file (".mds",
// beginning "MEDIA DESCRIPTOR") that lists the sessions and table-of-contents
// entries of a disc, beside the data file (normally ".mdf") with the sectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/status_codes.h"
#include "imagefiles/cd_image_descriptor.h"
#include "imagefiles/image_file.h"
#include "imagefiles/raw_file.h"

class OrvelMDSImageFile : public OrvelImageFile {
public:
    // Reads the descriptor file and finds its data file and loads the descriptor.  The mode is not used.  On failure
    // OpenStatus says why.
    bool Open(const char* path, const char* mode) override;
};

struct MdsDescription {
    // One per entry block, in block order; tracks carry pregap, length,
    // file offset and stride, not yet mode and layout.
    std::vector<_ORVEL_TRACK_STRUCTURE> Entries;
    // The data file's name as the tracks give it ("*.mdf" or a file name).
    std::string DataFileName;
};

// Walks the sessions and their entry blocks.  Every offset (sessions,
// entries, extra and file blocks, names) must lie inside the file and every
// name end inside it.  kImageOk, kImageNotFound when the signature is
// missing, kImageInvalidDiskFormat for anything else out of order.
ImageError ParseMdsDescriptorFile(const uint8_t* data, size_t size, MdsDescription& description);

// Mode and stored layout of each track: audio by its CONTROL bits, data by
// its bytes per sector and, for raw sectors, the mode byte of its first
// sector's header read from the data file.  kImageOk or
// kImageInvalidDiskFormat.
ImageError CompleteMdsTracks(std::vector<_ORVEL_TRACK_STRUCTURE>& entries, OrvelRAWFile& data, uint64_t dataSize);

// Where the named data file lies: "*.mdf" is the descriptor file's path with
// ".mdf"; any other name sits beside the descriptor file.  Either is found
// as written or else ignoring case, as a CCD's files are.
std::string MdsDataPath(const std::string& mdsPath, const std::string& name);

// The data file the descriptor file at mdsPath names, found as Open finds
// it, without opening it; empty when the descriptor file does not read or
// parse.
std::string MdsDataPathOf(const char* mdsPath);

// Everything Open does up to the load.
ImageError BuildMdsDescriptor(const char* path, CdImageDescriptor& descriptor);
