// ImageSink: where the writers of a whole image put what they lay out.
//
// The directory writers, the data placement and the volume-structure
// builders are written once against this interface.  Saving to a file uses
// the file sink (generation/file_sink.h) over the save's sector map and the
// target file; generating an image into the block store for burning and UIF
// saving gets a sink of its own, and the writers do not change.
//
// Sectors are 2048 bytes.  Every put is checked by the sink: a status other
// than 0 means the bytes did not reach the image, and the writer ends with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

class OrvelISOMemMgr;
class OrvelRAWFile;
struct _ISO_MEM_EXTENT;

// Reads count bytes of a data source from offset into buffer; 0 when all of
// them came.
using SinkDataReader = std::function<int(uint64_t offset, void* buffer, uint32_t count)>;
// Told how many sectors of data went into the image, piece by piece.
using SinkProgress = std::function<void(uint32_t sectors)>;

class ImageSink {
public:
    static constexpr uint32_t kSectorSize = 2048;
    // Data moves through one piece of this many sectors (128 KiB).
    static constexpr uint32_t kPieceSectors = 64;

    virtual ~ImageSink() = default;

    // Placing: the allocator of the image being laid out (status 16 when it
    // has no room).  A count or byte length of 0 is refused by the allocator.
    virtual int Allocate(uint32_t sectors, _ISO_MEM_EXTENT** extent, uint32_t* first) = 0;
    virtual int AllocateBytes(uint64_t bytes, _ISO_MEM_EXTENT** extent, uint32_t* first) = 0;
    virtual int ReserveAt(uint32_t first, uint32_t count, bool exact, _ISO_MEM_EXTENT** extent) = 0;
    virtual int Release(_ISO_MEM_EXTENT* extent) = 0;
    // The first sector after the last one in use: the image size.
    virtual uint32_t UsedEnd() = 0;
    // The allocator itself, for the callers that must ask it more (shared
    // extents of the document, relocation).
    virtual OrvelISOMemMgr& Map() = 0;

    // Bytes at an absolute byte offset of the image.
    virtual int PutBytes(uint64_t offset, const void* data, size_t length) = 0;
    // length bytes of the disk file at path (open as file) from its start,
    // at a sector; the rest of the last sector is zero.  A short read is
    // status 5.  A sink that copies reads the open file; one that keeps file
    // data in its files (the block store) names the path.
    virtual int PutDiskFile(uint32_t sector, const char* path, OrvelRAWFile& file, uint64_t length,
                            const SinkProgress& progress) = 0;
    // length bytes that a reader produces (a node's data callback, a file of
    // another file system of the opened image), at a sector; the rest of the
    // last sector is zero.  A reader failure is status 5.  The reader may be
    // kept and called long after this returns (the block store reads data
    // only when its image is read), so it must hold nothing that dies with
    // the caller's frame: capture nodes, the document, paths by value.
    virtual int PutData(uint32_t sector, uint64_t length, const SinkDataReader& reader,
                        const SinkProgress& progress) = 0;
    // count sectors of the opened image, from its sector source, at a sector.
    virtual int PutSourceSectors(uint32_t sector, uint32_t source, uint32_t count, const SinkProgress& progress) = 0;
    // Changes bytes already put (a ".." record, a boot information table, a
    // volume descriptor's final fields).  A file takes it as a plain write; a
    // sink that streams its output keeps patches apart.
    virtual int PatchBytes(uint64_t offset, const void* data, size_t length) = 0;

    // Where the layouts of a saved file and of the block store differ on
    // purpose, the sink says which one it lays out.
    //
    // The CD-XA attributes of a Form 2 folder (Video CD images): a saved file
    // marks them as a directory like every folder; the block store writes the
    // plain Form 2 value for them.
    virtual bool MarksForm2FoldersAsDirectories() const { return true; }
};
