// The CD image descriptor: the one description of a multi-track image that
// every track-aware reader (CCD, MDS, NRG, a disc in a drive, a multi-track
// image inside a UIF file) builds and that the multi-track image file, the raw
// multi-track reader and the burners work from.
//
// Stored form, little-endian, one contiguous block:
//   0   64-byte header (_CD_IMAGE_DESCRIPTOR)
//   64  the data-file path, then the source path, each zero-terminated
//   ..  the entries, 120 bytes each (_ORVEL_TRACK_STRUCTURE), without gaps
// The block is what UIF files keep and what GetDescriptor hands out, so its
// bytes never hold a pointer: an already open data file travels beside the
// block (CdImageDescriptor::OpenFile) and header byte 20 stays 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/status_codes.h"
#include "imagefiles/raw_file.h"

constexpr uint32_t kFramesPerSecond = 75;
constexpr uint32_t kFramesPerMinute = 60 * kFramesPerSecond;
// LBA 0 is frame 150 (minute 0, second 2, frame 0).
constexpr uint32_t kLbaToFrames = 150;
constexpr uint32_t kRawSectorSize = 2352;

// POINT values of table-of-contents entries.
constexpr uint8_t kPointFirstTrack = 0xA0;
constexpr uint8_t kPointLastTrack = 0xA1;
constexpr uint8_t kPointLeadOut = 0xA2;

// Entry mode byte (offset 11).
constexpr uint8_t kTrackModeAudio = 15;  // audio, or a mode not known
constexpr uint8_t kTrackMode1 = 1;
constexpr uint8_t kTrackMode2 = 2;

// "stored" flags of an entry.
constexpr int32_t kPartStored = 1;
constexpr int32_t kPartNotStored = -1;

constexpr uint32_t kDescriptorHeaderSize = 64;
constexpr uint32_t kTrackEntrySize = 120;

// The header as stored.  Decoded and encoded field by field (little-endian).
struct _CD_IMAGE_DESCRIPTOR {
    uint32_t TotalSize;         // header, paths and entries
    uint32_t DataPathOffset;    // 0: no path, the open file beside the block serves
    uint32_t EntryCount;
    uint32_t EntriesOffset;
    uint32_t SourcePathOffset;  // the .ccd/.mds/.nrg that described the image; 0 none
    uint32_t OpenFileField;     // always 0 in the stored bytes
    uint8_t Reserved[40];
};
static_assert(sizeof(_CD_IMAGE_DESCRIPTOR) == kDescriptorHeaderSize);
static_assert(offsetof(_CD_IMAGE_DESCRIPTOR, OpenFileField) == 20);

// One table-of-contents point.  Bytes 0 to 10 are a full-TOC descriptor with
// binary times; the rest says how the point's sectors are stored.
struct _ORVEL_TRACK_STRUCTURE {
    uint8_t Session;
    uint8_t AdrControl;   // ADR high nibble, CONTROL low nibble (bit 2: data)
    uint8_t Tno;
    uint8_t Point;        // 1-99 a track, 0xA0/0xA1/0xA2, others kept as they are
    uint8_t AMin, ASec, AFrame;
    uint8_t Zero;         // high byte of the P minutes
    uint8_t PMin, PSec, PFrame;
    uint8_t Mode;         // 1, 2 or 15
    uint32_t Length;      // sectors, pregap not included
    uint64_t FileOffset;  // of the track's first sector in the data file
    uint32_t Stride;      // bytes per sector in the data file, sub-channel included
    uint32_t SectorBytes; // 2352, 2336, 2324 or 2048
    int32_t SyncStored, HeaderStored, SubHeaderStored, UserDataStored, EdcEccStored;
    uint8_t DefaultHeader[4];     // the mode byte at [3] counts
    uint8_t DefaultSubHeader[8];  // for Mode 2 sectors stored without one
    int32_t StartFrame;   // filled in by the load; -1 for entries that are no track or lead-out
    uint32_t Pregap;      // sectors before the start that belong to the track (read as zeros)
    uint8_t Reserved[48];
};
static_assert(sizeof(_ORVEL_TRACK_STRUCTURE) == kTrackEntrySize);
static_assert(offsetof(_ORVEL_TRACK_STRUCTURE, Mode) == 11);
static_assert(offsetof(_ORVEL_TRACK_STRUCTURE, Length) == 12);
static_assert(offsetof(_ORVEL_TRACK_STRUCTURE, FileOffset) == 16);
static_assert(offsetof(_ORVEL_TRACK_STRUCTURE, Stride) == 24);
static_assert(offsetof(_ORVEL_TRACK_STRUCTURE, SectorBytes) == 28);
static_assert(offsetof(_ORVEL_TRACK_STRUCTURE, SyncStored) == 32);
static_assert(offsetof(_ORVEL_TRACK_STRUCTURE, EdcEccStored) == 48);
static_assert(offsetof(_ORVEL_TRACK_STRUCTURE, DefaultHeader) == 52);
static_assert(offsetof(_ORVEL_TRACK_STRUCTURE, DefaultSubHeader) == 56);
static_assert(offsetof(_ORVEL_TRACK_STRUCTURE, StartFrame) == 64);
static_assert(offsetof(_ORVEL_TRACK_STRUCTURE, Pregap) == 68);
static_assert(offsetof(_ORVEL_TRACK_STRUCTURE, Reserved) == 72);

inline bool IsTrackPoint(uint8_t point) { return point >= 1 && point <= 99; }
inline bool IsDataTrack(const _ORVEL_TRACK_STRUCTURE& entry) { return (entry.AdrControl & 0x04) != 0; }
inline uint8_t EntryAdr(const _ORVEL_TRACK_STRUCTURE& entry) { return entry.AdrControl >> 4; }

// A fresh entry as the readers start one: all zero but the session, mode 15,
// stride and sector bytes 2352, pregap 150.
_ORVEL_TRACK_STRUCTURE NewTrackEntry(uint8_t session);

// The P time as a frame address: (ZERO * 256 + PMIN) * 4500 + PSEC * 75 + PFRAME.
uint32_t EntryPMsfToFrames(const _ORVEL_TRACK_STRUCTURE& entry);
// The inverse: sets ZERO, PMIN, PSEC and PFRAME from a frame address.
void SetEntryPMsf(_ORVEL_TRACK_STRUCTURE& entry, uint32_t frames);
// The packed-BCD minutes, seconds and frames of a raw sector header.  BCD has
// two digits, so minutes count on modulo 100 (only images beyond a CD's 99
// minutes get there).
void FramesToBcdMsf(uint8_t msf[3], uint32_t frames);

// Sets mode, sector bytes and the stored-part fields (offsets 11, 28 to 63)
// of a track entry by the one table of stored layouts all readers share.
// False for a combination outside the table; the entry is then unchanged.
bool SetStoredLayout(_ORVEL_TRACK_STRUCTURE& entry, uint8_t mode, uint32_t sectorBytes);

// Decode and encode one header or entry at p (little-endian).
void ReadDescriptorHeader(const uint8_t* p, _CD_IMAGE_DESCRIPTOR& header);
void WriteDescriptorHeader(uint8_t* p, const _CD_IMAGE_DESCRIPTOR& header);
void ReadTrackEntry(const uint8_t* p, _ORVEL_TRACK_STRUCTURE& entry);
void WriteTrackEntry(uint8_t* p, const _ORVEL_TRACK_STRUCTURE& entry);

// A descriptor as it travels between a reader and whoever loads it: the
// stored bytes, and beside them the data file when the block names no path.
// Loading takes the file over (it is closed with the raw reader).
struct CdImageDescriptor {
    std::vector<uint8_t> Bytes;
    std::unique_ptr<OrvelRAWFile> OpenFile;
};

// Lays out a descriptor as the file readers do: the data path at 64, the
// source path right behind it, then the entries; total size 66 + the path
// lengths + 120 per entry.  With both paths empty (readers that pass an open
// file) the path offsets are 0 and the entries start at 64.  Empty on a size
// that does not fit the 32-bit fields.
std::vector<uint8_t> BuildDescriptorBytes(const std::string& dataPath, const std::string& sourcePath,
                                          const std::vector<_ORVEL_TRACK_STRUCTURE>& entries);

// What a loaded descriptor says, after its checks (see CheckDescriptor).
struct DescriptorSummary {
    _CD_IMAGE_DESCRIPTOR Header{};
    std::vector<_ORVEL_TRACK_STRUCTURE> Entries;  // StartFrame filled in
    std::string DataPath;                         // empty: the open file serves
    uint32_t LeadOutFrame = 0;                    // of the last session
    uint32_t FirstTrackFrame = 0;                 // start of track 1
    uint32_t LastTrack = 0;
    uint32_t LastSession = 0;
};

// The checks of a load, on the stored bytes alone: header and data path
// inside the block, every entry inside it, sessions and ADR 1 track numbers
// never falling, at least one track, and an ADR 1 lead-out after the start of
// track 1 (without one the stream would have no end).  kImageOk and the
// summary, or kImageInvalidDiskFormat.
ImageError CheckDescriptor(const uint8_t* bytes, size_t size, DescriptorSummary& summary);
