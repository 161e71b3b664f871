// StoreImageSink: the image sink of a generation into the block store
// (generation/cd_mem_mgr.h).  It places with the store's allocator, so the
// writers lay out exactly what a save to a file lays out, but it copies no
// file data: a disk file's blocks name the file, data of the opened image or
// of a node's callback is read when the store is read, and generated
// structures go to the store's spill file.
#pragma once

#include "imagetree/image_sink.h"

class OrvelCDMemMgr;
class OrvelISOControl;

class StoreImageSink : public ImageSink {
public:
    // source (may be null) is the document whose opened image serves
    // PutSourceSectors; it must stay unchanged until the store is read.
    StoreImageSink(OrvelCDMemMgr& store, OrvelISOControl* source);

    int Allocate(uint32_t sectors, _ISO_MEM_EXTENT** extent, uint32_t* first) override;
    int AllocateBytes(uint64_t bytes, _ISO_MEM_EXTENT** extent, uint32_t* first) override;
    int ReserveAt(uint32_t first, uint32_t count, bool exact, _ISO_MEM_EXTENT** extent) override;
    int Release(_ISO_MEM_EXTENT* extent) override;
    uint32_t UsedEnd() override;
    OrvelISOMemMgr& Map() override;

    int PutBytes(uint64_t offset, const void* data, size_t length) override;
    int PutDiskFile(uint32_t sector, const char* path, OrvelRAWFile& file, uint64_t length,
                    const SinkProgress& progress) override;
    int PutData(uint32_t sector, uint64_t length, const SinkDataReader& reader, const SinkProgress& progress) override;
    int PutSourceSectors(uint32_t sector, uint32_t source, uint32_t count, const SinkProgress& progress) override;
    int PatchBytes(uint64_t offset, const void* data, size_t length) override;

    bool MarksForm2FoldersAsDirectories() const override { return false; }

private:
    OrvelCDMemMgr& store_;
    OrvelISOControl* source_;
};

// Reads bytes of a run of sectors of the opened image: whole sectors
// straight into the destination in pieces of at most 64, partial ones
// through one sector.  Sectors past count read as zeros.  0, or the
// document's read status.
int ReadSourceSectorBytes(OrvelISOControl* document, uint32_t firstSector, uint32_t count, uint64_t offset,
                          void* buffer, uint32_t length);
