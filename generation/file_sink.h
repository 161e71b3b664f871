// FileImageSink: the sink of a save.  It places structures with a sector
// map (the save's own for a new file, the document's for a save in place)
// and writes them into an image stream (the new target, or the opened
// image's own file).  Data of the opened image is read from the document's
// source stream.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "imagetree/image_sink.h"

class OrvelFile;
class OrvelISOControl;

class FileImageSink : public ImageSink {
public:
    // target receives every byte; source (may be null) serves
    // PutSourceSectors through its ReadSectors.
    FileImageSink(OrvelISOMemMgr& map, OrvelFile* target, OrvelISOControl* source);
    ~FileImageSink() override;

    // From here on bytes are gathered into large blocks that a writer thread
    // puts into the target in the order they were given, while the caller
    // goes on reading the next files.  Only for a target that nothing reads
    // back during the save (a new image file, not the opened image itself).
    // A failed write is the status of the next put and of Finish.
    void StartWriteBehind();
    // Every byte given so far is in the target (or the first write failure).
    int Finish();
    // For a target made empty for this save, whose length the save sets when
    // it ends: runs of zero bytes past everything written so far are left
    // as holes of the file, so a large file of zeros (a sparse source) costs
    // neither time nor disk space.
    void LeaveZerosAsHoles() { holes_ = true; }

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
    // A run of image bytes waiting for the writer.
    struct Block {
        uint64_t Offset = 0;
        std::vector<uint8_t> Bytes;
    };
    int WriteNow(uint64_t offset, const void* data, size_t length);
    // Room for length more bytes at offset at the end of the open block
    // (handing the block over first when they do not follow on); null when
    // the writer has failed.
    uint8_t* Reserve(uint64_t offset, size_t length);
    void HandOver();
    void WriterLoop();

    OrvelISOMemMgr& map_;
    OrvelFile* target_;
    OrvelISOControl* source_;
    std::vector<uint8_t> piece_;
    bool holes_ = false;
    uint64_t writtenEnd_ = 0;  // end of the furthest bytes written (holes_ only)

    bool writeBehind_ = false;
    Block open_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Block> queue_;                 // handed over, oldest first
    std::vector<std::vector<uint8_t>> spare_;  // written blocks, for reuse
    bool writing_ = false;
    bool stopping_ = false;
    int failure_ = 0;
    std::thread writer_;
};
