// OrvelCDMemMgr: the block store.  A whole image is generated into it when
// it is not written to a file (burning on the fly, saving a UIF image), and
// it is then read back as an ordinary OrvelFile: seek to the end and tell for
// the size, read in order.
//
// The store models the image's address space as blocks (2048 bytes) and
// keeps no image bytes in memory.  Placement is the allocator's job (the
// same sector map the file writers use, so both lay out alike); each run of
// placed blocks then names where its bytes come from: nothing (zeros), a
// disk file read when the blocks are read (file data is never copied), a
// memory buffer, a reader called at read time, or a record of the store's
// spill file, where generated structures (directories, path tables,
// descriptors) go.  Blocks that no run covers read as zeros.  Memory grows
// with the number of runs, never with the image size.
//
// One thread generates into the store; only after the generation has
// returned does one thread read it.  The readers the store keeps point into
// the document that generated the image (its nodes, its opened image), so
// the document must stay unchanged until the store has been read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imagefiles/orvel_file.h"
#include "imagetree/iso_mem_mgr.h"
#include "platform/file.h"

// An extent of the store: a run of blocks handed out by its allocator.
using _CD_EXTENT = _ISO_MEM_EXTENT;

// Produces length bytes of an extent from offset (bytes within the extent)
// when the store is read; 0 when all of them were produced.
using ExtentDataCallback = int (*)(_CD_EXTENT* extent, uintptr_t user, void* buffer, uint32_t offset,
                                   uint32_t length);

// A run of blocks that a burner writes at a fixed disc address when a
// session rewrites a disc's volume set in place (outside the session's own
// blocks, such as the UDF anchors at 256 and 512).
struct _CD_FIXED_BLOCK {
    uint32_t Block = 0;       // absolute disc block
    uint32_t Count = 0;       // blocks
    uint8_t* Data = nullptr;  // Count x BlockSize bytes, kept by the store until Clear
};

// Produces count bytes of a source from offset; 0 when all of them came.
using StoreDataReader = std::function<int(uint64_t offset, void* buffer, uint32_t count)>;

class OrvelCDMemMgr : public OrvelFile {
public:
    // Data source kinds of SetExtentData.
    enum ExtentKind : int {
        kExtentZeros = 0,
        kExtentDiskFile = 1,  // pointer: the path (copied)
        kExtentMemory = 2,    // pointer: a buffer the caller keeps alive; value: its length
        kExtentCallback = 3,  // pointer: an ExtentDataCallback; value: its user value
        kExtentSpill = 4,     // pointer: bytes copied into the spill file; value: their length
    };

    // Every caller passes this block count (a little over 100 GiB of 2048-byte
    // blocks) and block size.
    static constexpr uint32_t kDefaultBlockCount = 52429500;
    static constexpr uint32_t kDefaultBlockSize = 2048;

    // tempFolder: where the spill file and a work folder go ($TMPDIR or /tmp
    // when null or empty).  firstBlock: the lowest block ever handed out (0
    // for a new disc or a UIF file; an appended session's start block).
    // Block numbers are absolute in both cases.  A block size that is not a
    // power of two is taken as 2048.
    OrvelCDMemMgr(uint32_t blockSize, const char* tempFolder, uint32_t firstBlock, uint32_t blockCount);
    ~OrvelCDMemMgr() override;

    // The stream side.  Open, Write and Create refuse; Close does nothing.
    bool Open(const char* path, const char* mode) override;
    // Reads from the position, never past the image end.  Fewer bytes than
    // asked: the image ended, or a source could not be read (a missing disk
    // file, a reader that failed); the position stops there.
    size_t Read(void* buffer, size_t length) override;
    size_t Write(const void* buffer, size_t length) override;
    // whence 0 start, 1 position, 2 image end.  A position past the image end
    // becomes the image end.  Non-zero (position unchanged) for another
    // whence or a target before byte 0.
    int Seek(int64_t offset, int whence) override;
    uint64_t Tell() override { return position_; }
    int Close() override { return 0; }
    bool IsOpen() override { return true; }
    bool Create(const char* path) override;

    // Empties the store (Clear) and makes the whole address space from the
    // first block one free run; position and image end 0; ExpandsVolumeSet
    // cleared, no volume descriptor blocks and no fixed blocks.
    void Reset();
    // Releases every run and its data, deletes the spill file, removes the
    // work folder the store created, frees the adopted objects and forgets
    // the fixed blocks.
    void Clear();

    // The allocator: 16 when there is no room (a count of 0, a start below
    // the first block, a range that is not free with exact set).
    int Allocate(_CD_EXTENT** extent, uint32_t* first, uint32_t count);
    int AllocateBytes(_CD_EXTENT** extent, uint32_t* first, uint64_t bytes);
    // Exact: every block must be free.  Not exact: a free start gets what is
    // free of the range (read the granted length from the extent); a start in
    // a used extent gets that whole extent with one more holder.
    int AllocateAt(_CD_EXTENT** extent, uint32_t start, uint32_t count, bool exact);
    // 25 while other holders remain, 1 for an extent not in use; the data of
    // a freed extent is released.
    int Free(_CD_EXTENT* extent);
    // The block just past the last extent in use (0 when none).
    int GetUsedEnd(uint32_t* block);

    // The data source of a whole extent (see ExtentKind).  1 for an extent
    // that is missing or free, a bad kind, a null path, an empty spill record
    // or a spill file that cannot be written.
    int SetExtentData(_CD_EXTENT* extent, int kind, const void* pointer, uintptr_t value);
    // Changes bytes of data already attached (memory and spill records only;
    // 1 otherwise, or when the offset lies past the data).  The length is cut
    // at the data's end.
    int WriteExtentData(_CD_EXTENT* extent, uint32_t offset, const void* source, uint32_t length);
    // length bytes of the extent from offset (cut at its end); the bytes
    // produced, 0 when the source could not be read.
    size_t ReadExtent(_CD_EXTENT* extent, void* destination, uint64_t offset, uint32_t length);

    // Block-range data, what the image sink of the store puts.  Each replaces
    // whatever source the blocks had.  A source shorter than its blocks reads
    // as zeros after its length.
    int SetRangeDiskFile(uint32_t first, uint32_t count, const std::string& path, uint64_t length);
    int SetRangeReader(uint32_t first, uint32_t count, uint64_t length, StoreDataReader reader);
    int SetRangeSpill(uint32_t first, uint32_t count, const void* data, size_t length);
    // Bytes at an absolute byte offset: written into the spill records that
    // hold those blocks; blocks without a source get a zero-filled spill
    // record first.  1 when the bytes fall on a disk file, memory or reader
    // source, or the spill file fails.
    int WriteBytes(uint64_t offset, const void* data, size_t length);

    // Keeps an object alive as long as the store's contents (until Clear).
    void AdoptObject(std::shared_ptr<void> object) { owned_.push_back(std::move(object)); }
    // Makes a new, uniquely named folder in the store's temporary folder for
    // work files of a generation; Clear removes it with its contents.  Empty
    // when none could be made.  The same folder on later calls.
    const std::string& CreateWorkFolder();
    const std::string& WorkFolder() const { return workFolder_; }
    // The spill file's path; empty until the first spill record.
    const std::string& SpillPath() const { return spillPath_; }

    // The allocator that places everything in the store (for the writers
    // that ask the sector map itself).
    OrvelISOMemMgr& Allocator() { return allocator_; }

    uint32_t BlockSize() const { return blockSize_; }
    uint32_t FirstBlock() const { return firstBlock_; }
    uint32_t BlockCount() const { return blockCount_; }
    // The first block is not 0: the image is a session appended to a disc.
    bool AppendsSession() const { return firstBlock_ != 0; }
    // The image end in bytes, (end of the last extent in use) × block size.
    uint64_t ImageEnd() const { return Size; }
    // Runs of blocks that have a data source (for memory reports).
    size_t SourceRunCount() const { return runs_.size(); }

    // Adds a fixed block run of count blocks at an absolute disc block, its
    // data zero-filled and kept by the store; the data, or null when count
    // is 0 or the run lies inside the store's own blocks.
    uint8_t* AddFixedBlock(uint32_t block, uint32_t count);

    // Set by a burner after construction when the session rewrites a
    // rewritable disc's volume descriptor set in place (DVD+RW, DVD-RW after
    // a quick grow).  The generator then also fills VolumeDescriptorBlocks
    // and FixedBlocks; the burner writes the session from FirstBlock as
    // usual, copies the VolumeDescriptorBlocks blocks read from
    // FirstBlock + 16 over the disc's blocks from 16, and writes each fixed
    // block at its Block.
    bool ExpandsVolumeSet = false;
    // The blocks from FirstBlock + 16 that hold the new volume descriptors
    // (and with UDF the recognition sequence); 0 when not expanding.
    uint32_t VolumeDescriptorBlocks = 0;
    // In address order of their adding; every Block lies below FirstBlock.
    std::vector<_CD_FIXED_BLOCK> FixedBlocks;

private:
    enum class Source : uint8_t { Zeros, DiskFile, Memory, Reader, Spill };
    struct Run {
        uint32_t Count = 0;    // blocks
        Source Kind = Source::Zeros;
        uint64_t Length = 0;   // bytes the source gives; the rest of the run reads as zeros
        uint64_t Skip = 0;     // bytes of the source before the run's first byte
        std::string Path;
        const uint8_t* Memory = nullptr;
        StoreDataReader Reader;
        uint64_t SpillData = 0;  // byte offset of the record's data in the spill file
    };

    void UpdateImageEnd();
    // Removes sources from [first, first + count), cutting runs that reach
    // into it.
    void Carve(uint32_t first, uint32_t count);
    int Attach(uint32_t first, Run run);
    int AppendSpillRecord(const void* data, size_t length, uint64_t* dataOffset);
    // Bytes of a run from within (bytes from the run's start); false when
    // the source could not be read.
    bool ReadRun(const Run& run, uint64_t within, uint8_t* out, size_t length);
    bool ReadDiskFile(const std::string& path, uint64_t offset, uint8_t* out, size_t length);

    uint32_t blockSize_;
    uint32_t firstBlock_;
    uint32_t blockCount_;
    std::string tempFolder_;
    OrvelISOMemMgr allocator_;
    _CD_EXTENT* belowFirst_ = nullptr;  // holds the blocks below the first block
    std::map<uint32_t, Run> runs_;      // by first block; never overlapping
    uint64_t position_ = 0;
    std::string spillPath_;
    orvel::platform::File spill_;
    uint64_t spillEnd_ = 0;
    std::string workFolder_;
    std::vector<std::shared_ptr<void>> owned_;
    // The disk file read last, kept open so a sequential read of a large
    // file opens it once.
    std::string openPath_;
    orvel::platform::File openFile_;
};
