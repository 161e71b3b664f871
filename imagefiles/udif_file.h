// OrvelUDIFFile: an Apple UDIF disk image (".dmg") whose block table is in
// the resource fork, presented as the plain byte stream of the disk it holds
// (512-byte sectors), for the HFS, HFS+ and partition-map readers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imagefiles/orvel_file.h"

// One chunk of the block table in memory.  Every field is kept in 64 bits:
// images above 4 GB have sector and byte numbers that do not fit 32.
struct _UDIF_BLOCK_CONTROL {
    uint32_t Type = 0;
    uint64_t FirstSector = 0;
    uint64_t SectorCount = 0;
    uint64_t DataOffset = 0;  // in the file: the table's data offset plus the chunk's
    uint64_t DataLength = 0;
};

// 1 when path ends in a UDIF trailer ("koly") whose data fork and resource
// fork lie inside the file, else 0.  Opens and closes the file.
int IsUDIFImage(const char* path);

class OrvelUDIFFile : public OrvelFile {
public:
    OrvelUDIFFile();
    ~OrvelUDIFFile() override;

    // False for a file without a valid trailer, with offsets outside the
    // file, or without a usable block table ("mish" beginning with "+beg").
    bool Open(const char* path, const char* mode) override;
    // Fewer bytes than asked when a chunk cannot be read or inflated, is of
    // a kind this system does not read, or when a position lies in no chunk.
    size_t Read(void* buffer, size_t length) override;
    // 0; 1 for an unknown whence or a target before the start (the
    // position stays then).  A target beyond the end stops at the end.
    int Seek(int64_t offset, int whence) override;
    uint64_t Tell() override;
    int Close() override;

    // Index of the chunk holding the sector, or -1.
    int FindChunk(uint64_t sector) const;
    // The whole data of a chunk (sector count x 512 bytes); false when it
    // cannot be read.
    bool LoadChunk(int index, std::vector<uint8_t>& out);

    const std::vector<_UDIF_BLOCK_CONTROL>& Chunks() const { return chunks_; }
    // How many chunks were inflated since the file was opened.
    uint64_t InflateCount() const { return inflateCount_; }

private:
    bool LoadBlockTable();
    bool FindBlockTable(uint64_t fork, uint64_t& table);
    bool ReadChunkList(uint64_t table);
    // Copies length bytes from offset within chunk index; false on failure.
    bool ReadFromChunk(int index, uint64_t offset, uint8_t* out, size_t length);
    const std::vector<uint8_t>* InflatedChunk(int index);
    void Reset();

    struct CachedChunk {
        int Index = -1;
        uint64_t LastUse = 0;
        std::shared_ptr<std::vector<uint8_t>> Data;
    };

    std::vector<_UDIF_BLOCK_CONTROL> chunks_;  // sorted by first sector
    uint64_t dataStart_ = 0;
    uint64_t fileSize_ = 0;
    uint64_t dataForkLength_ = 0;
    uint64_t sectorCount_ = 0;
    uint64_t position_ = 0;
    std::vector<CachedChunk> cache_;
    uint64_t useClock_ = 0;
    uint64_t inflateCount_ = 0;
};
