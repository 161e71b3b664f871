// Stored descriptors: the layout of a multi-track image (cue sheet with its
// BIN, CCD, MDS, NRG) built straight from its description file, without
// opening the image, so that a UIF file can keep it beside the raw data file
// ("blms") and the UIF multi-track image can rebuild a CD image descriptor
// from it later.
//
// A stored descriptor is a _CD_IMAGE_DESCRIPTOR block (64-byte header, data
// path, source path) with 68-byte entries: bytes 0 to 63 of an
// _ORVEL_TRACK_STRUCTURE, then the track's start frame (0 when none was
// computed).  It has no pregap: whoever loads one gives every entry 150.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imagefiles/cd_image_descriptor.h"

constexpr size_t kMcdTrackEntrySize = 68;
constexpr size_t kStoredDescriptorHeaderSize = 64;

// _IMAGE_SOURCE_RECORD, the result of OpenDescriptorImage:
//   0  u32 total size   4  u32 zero   8  u8 kind
//   9  kind 0: the path, zero-terminated (record = path length + 13)
//      kind 1: the stored descriptor, then 3 zero bytes (record = descriptor + 12)
constexpr size_t kSourceRecordKind = 8;
constexpr size_t kSourceRecordHeader = 9;
constexpr size_t kSourceRecordTail = 3;
constexpr uint8_t kSourceRecordPlain = 0;
constexpr uint8_t kSourceRecordMultiTrack = 1;

// By the extension (without regard to case): "cue", "ccd", "mds", "nrg" run
// their parser; "iso", another extension or none give a kind-0 record of the
// path, but first, unless skipCheck is set, a path other than "*.iso" (or any
// path when check is set) must open as an image through the factory.  Empty
// on any failure.  The UIF writer calls it with 0 and 1.
std::vector<uint8_t> OpenDescriptorImage(const char* path, int skipCheck, int check);

// Each gives a kind-1 record, or empty on any failure.
std::vector<uint8_t> ParseCueDescriptor(const char* path);
std::vector<uint8_t> ParseCcdDescriptor(const char* path);
std::vector<uint8_t> ParseMdsDescriptor(const char* path);
std::vector<uint8_t> ParseNrgDescriptor(const char* path);

// The index of the first 68-byte entry with that POINT from first on, or -1.
int FindMcdTrackEntry(const uint8_t* entries, size_t count, uint8_t point, size_t first);

// A decoded stored descriptor, after its checks.
struct StoredDescriptorView {
    uint32_t EntryCount = 0;
    uint32_t EntriesOffset = 0;
    std::string DataPath;
    std::string SourcePath;
};

// Checks a stored descriptor from outside (a "blms" chunk, a source callback)
// before anything uses it: the block is at least a header long, its total size
// field equals the block's size, the entries (68 bytes each) lie inside it at
// or after the header, and a path offset that is set points at a terminated
// text inside the block.  False when any of that fails.
bool CheckStoredDescriptor(const std::vector<uint8_t>& descriptor, StoredDescriptorView* view);

// The data path of a checked descriptor; empty when it has none or fails the
// checks.
std::string StoredDescriptorDataPath(const std::vector<uint8_t>& descriptor);

// A stored descriptor: data path at 64, the source path behind it, then the
// entries' bytes 0 to 63 and each one's start frame.  Empty when it would not
// fit the 32-bit fields.
std::vector<uint8_t> BuildStoredDescriptor(const std::string& dataPath, const std::string& sourcePath,
                                           const std::vector<_ORVEL_TRACK_STRUCTURE>& entries,
                                           const std::vector<uint32_t>& startFrames);

// The _IMAGE_SOURCE_RECORD around a body (kind 0: the path with its
// terminator; kind 1: a stored descriptor).
std::vector<uint8_t> SourceRecord(uint8_t kind, const uint8_t* body, size_t length);

// The descriptor a multi-track UIF image loads: no paths (the data comes from
// the open file that travels beside it), the stored entries widened to 120
// bytes with the same bytes 0 to 63 and start frame, and pregap 150.  Empty
// Bytes when the stored descriptor fails its checks.
CdImageDescriptor DescriptorFromStored(const std::vector<uint8_t>& stored);
