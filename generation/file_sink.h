// FileImageSink: the sink of a save.  It places structures with a sector
// map (the save's own for a new file, the document's for a save in place)
// and writes them into an image stream (the new target, or the opened
// image's own file).  Data of the opened image is read from the document's
// source stream.
#pragma once

#include <vector>

#include "generation/image_sink.h"

class OrvelFile;
class OrvelISOControl;

class FileImageSink : public ImageSink {
public:
    // target receives every byte; source (may be null) serves
    // PutSourceSectors through its ReadSectors.
    FileImageSink(OrvelISOMemMgr& map, OrvelFile* target, OrvelISOControl* source);

    int Allocate(uint32_t sectors, _ISO_MEM_EXTENT** extent, uint32_t* first) override;
    int AllocateBytes(uint64_t bytes, _ISO_MEM_EXTENT** extent, uint32_t* first) override;
    int ReserveAt(uint32_t first, uint32_t count, bool exact, _ISO_MEM_EXTENT** extent) override;
    int Release(_ISO_MEM_EXTENT* extent) override;
    uint32_t UsedEnd() override;
    OrvelISOMemMgr& Map() override { return map_; }

    int PutBytes(uint64_t offset, const void* data, size_t length) override;
    int PutDiskFile(uint32_t sector, const char* path, OrvelRAWFile& file, uint64_t length,
                    const SinkProgress& progress) override;
    int PutData(uint32_t sector, uint64_t length, const SinkDataReader& reader, const SinkProgress& progress) override;
    int PutSourceSectors(uint32_t sector, uint32_t source, uint32_t count, const SinkProgress& progress) override;
    int PatchBytes(uint64_t offset, const void* data, size_t length) override;

private:
    OrvelISOMemMgr& map_;
    OrvelFile* target_;
    OrvelISOControl* source_;
    std::vector<uint8_t> piece_;
};
