// WriteUIFImage: compresses an image into a UIF file (layout in uif_format.h),
// optionally protected by a password.  Three callers: saving the current image
// (the source is the block store read as a file), compressing an image file
// (the file, or for cue/CCD/MDS/NRG images the path of the description file),
// and reading a disc (no source object: the data comes through a callback).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "imagefiles/des.h"
#include "imagefiles/md5.h"

class OrvelFile;
class OrvelRAWFile;

// Progress (context, total bytes, bytes done) -> 0 to cancel.  Called with 0
// done before the first block, then as blocks are taken from the source (at
// most every few hundredths of a second, and always for the last), and during
// the checksum pass with the bytes hashed so far.
using UIFProgressCallback = uint8_t (*)(void* context, uint64_t total, uint64_t done);

// The source of an image that is neither an object nor a path (a disc being
// read): (user value, event, record, record size) -> non-zero for success.
using UIFSourceCallback = uint8_t (*)(uintptr_t user, int event, void* record, uint32_t recordSize);

// Events of UIFSourceCallback and their records.
constexpr int kUIFSourceSize = 1;        // record: uint64_t, the image size
constexpr int kUIFSourceRead = 2;        // record: UIFSourceReadRecord
constexpr int kUIFSourceDescriptor = 3;  // record: a kUIFDescriptorBufferSize buffer for a stored descriptor
constexpr int kUIFSourceFiles = 4;       // record: UIFSourceFileRecord with a kUIFFileBufferSize buffer

constexpr uint32_t kUIFDescriptorBufferSize = 65536;
constexpr uint32_t kUIFFileBufferSize = 1 << 20;

// Event 2: fill Buffer with Length bytes of the image from Position and leave
// in Length the number delivered.  Pointer-sized on every machine.
struct UIFSourceReadRecord {
    void* Buffer;
    uint64_t Position;
    uint32_t Length;
};

// Event 4: store a describing file's data in Buffer (Size bytes, 0 for none)
// and its "blss" kind (Kind is -1 on entry).
struct UIFSourceFileRecord {
    void* Buffer;
    uint32_t Size;
    uint32_t Kind;
};

// Error codes left in UIFWriteOptions::Error.
constexpr int32_t kUIFErrorNone = 0;
// No image size, a short read from the source, or a describing file of a
// source given by path (its .cue, .mds, .ccd or .sub) that is there but does
// not read: the image would lose it.
constexpr int32_t kUIFErrorSource = 3;
constexpr int32_t kUIFErrorChecksum = 4;        // the checksum pass failed or was cancelled
constexpr int32_t kUIFErrorCancelled = 5;       // cancelled through the progress callback
constexpr int32_t kUIFErrorWrite = 6;           // the target took fewer bytes than written
constexpr int32_t kUIFErrorBadOptions = 7;      // sector size or block size out of range
constexpr int32_t kUIFErrorNoSource = 10;       // no source object, path or callback
constexpr int32_t kUIFErrorNoDescriptor = 11;   // the descriptor parsers found nothing for the path
constexpr int32_t kUIFErrorDataFile = 13;       // the data file named by the descriptor does not open
constexpr int32_t kUIFErrorNotMultiTrack = 14;  // the path names an image without a descriptor

constexpr uint32_t kUIFWriteEncrypt = 1;

struct UIFWriteOptions {
    uint32_t Flags;            // kUIFWriteEncrypt
    uint32_t SectorSize;       // 2048 by default
    int32_t SectorsPerBlock;   // 128 by default; a block is read from the source at a time
    char Password[32];         // only the first 31 characters count
    UIFProgressCallback Progress;
    void* ProgressContext;
    int32_t Phase;             // set by the writer: 0 runs, 1 checksum pass
    int32_t Error;             // set by the writer: kUIFError...
    // A multi-track image's description file, used without a source object.
    // Whole: a Linux path has no length limit a fixed field would keep.
    std::string SourcePath;
    UIFSourceCallback SourceCallback;
    uintptr_t SourceUser;
    int32_t ZlibLevel;         // compress2 level; -1 (and 0) zlib's default
    DESKeySchedule KeySchedule;
    uint8_t UseKeySchedule;    // 1: encrypt with KeySchedule instead of the password
    // Worker threads for compression; 0 takes every core.  The file is the
    // same byte for byte whatever the number.
    uint32_t Threads;
};

// Clears the record (zeros, no source path), then sector size 2048, 128
// sectors per block, level -1.
void InitUIFWriteOptions(UIFWriteOptions* options);

// Writes the UIF file to target from its current position (in practice a new,
// empty file).  Source: the object when given, else options->SourcePath, else
// options->SourceCallback.  False with options->Error set on failure; bytes
// already written stay in the target.
bool WriteUIFImage(OrvelFile* source, OrvelFile* target, UIFWriteOptions* options);

// MD5 of length bytes of file from start.  Progress is called with (length,
// 0) first and after each piece; a 0 answer or a short read gives false.  The
// file position is restored except after a cancel.
bool ComputeFileMD5(OrvelRAWFile* file, uint64_t start, uint64_t length, uint8_t digest[kMD5DigestSize],
                    UIFProgressCallback progress, void* context);
