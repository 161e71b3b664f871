#include "imagefiles/image_converters.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <typeinfo>
#include <vector>

#include "core/status_codes.h"
#include "imagefiles/batch_pipeline.h"
#include "imagefiles/cue_file.h"
#include "imagefiles/image_file.h"
#include "imagefiles/image_file_factory.h"
#include "imagefiles/iso_file.h"
#include "imagefiles/parallel_batches.h"
#include "imagefiles/raw_file.h"
#include "imagefiles/raw_sector.h"

namespace {

constexpr uint64_t kIsoSector = 2048;
constexpr uint64_t kSystemAreaBytes = 16 * kIsoSector;
// Sectors per read and write: large enough for disk speed and for the
// parity to be spread over the cores, small enough for a prompt cancel.
constexpr size_t kBatchSectors = 1024;
// Sectors per batch where each thread reads, lays and writes its own: small
// enough that a batch's raw sectors stay in the core's cache from the read
// to the write.
constexpr size_t kParallelSectors = 128;

struct RawFileCloser {
    void operator()(OrvelRAWFile* file) const { RawFileClose(file); }
};
using RawFilePtr = std::unique_ptr<OrvelRAWFile, RawFileCloser>;

uint64_t FileSize(OrvelRAWFile* file)
{
    RawFileSeek(file, 0, 2);
    int64_t size = RawFileTell(file);
    RawFileSeek(file, 0, 0);
    return size < 0 ? 0 : static_cast<uint64_t>(size);
}

bool IsPrimaryDescriptor(const uint8_t* sector)
{
    return sector[0] == 1 && std::memcmp(sector + 1, "CD001", 5) == 0;
}

// The ISO source's checks: whole sectors, more than the system area, and the
// primary volume descriptor at sector 16.
int CheckIsoSource(OrvelRAWFile* iso, uint64_t size)
{
    if (size % kIsoSector != 0 || size <= kSystemAreaBytes)
        return kImageTooSmall;
    uint8_t sector[kIsoSector];
    RawFileSeek(iso, kSystemAreaBytes, 0);
    bool whole = RawFileRead(sector, 1, sizeof sector, iso) == sizeof sector;
    RawFileSeek(iso, 0, 0);
    return whole && IsPrimaryDescriptor(sector) ? kImageOk : kImageTooSmall;
}

// The batches of a converter's output: Mode 1 sectors built from the
// 2048-byte blocks read, over every core, or the blocks as they were read.
std::unique_ptr<BatchPipeline> SectorPipeline(ConvertOutput& out, bool asBin)
{
    if (!asBin)
        return std::make_unique<BatchPipeline>(out, kBatchSectors * kIsoSector, 0, nullptr);
    auto lay = [](PipelineBatch& batch, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            LayMode1Sector(batch.In.data() + i * kIsoSector, kIsoSector, batch.First + i,
                           batch.Out.data() + i * kRawSectorBytes);
    };
    return std::make_unique<BatchPipeline>(out, kBatchSectors * kIsoSector, kBatchSectors * kRawSectorBytes, lay);
}

// A stream of 2048-byte user data that lies as it is in a file: the bytes
// [Start, Start + Size) of the file open at Fd.  A read that comes up short
// of the whole sectors gives ShortRead.
struct PlainSource {
    int Fd;
    uint64_t Start;
    uint64_t Size;
    int ShortRead;
};

// Batch `index` of a plain source: its 2048-byte blocks read straight into
// the user-data places of their raw sectors and the sectors completed there,
// or the blocks as they were read.  A last block cut short is padded with
// zeros.
int FillUserData(const PlainSource& source, bool asBin, uint64_t index, ParallelBatch& batch)
{
    const uint64_t from = index * kParallelSectors * kIsoSector;
    const size_t bytes = static_cast<size_t>(std::min<uint64_t>(kParallelSectors * kIsoSector, source.Size - from));
    const size_t count = (bytes + kIsoSector - 1) / kIsoSector;
    const size_t spacing = asBin ? kRawSectorBytes : kIsoSector;
    uint8_t* sectors = batch.Bytes.data();
    uint8_t* data = asBin ? sectors + 16 : sectors;
    const int64_t got = ReadIntoSlots(source.Fd, source.Start + from, data, count, kIsoSector, spacing);
    if (got < 0 || static_cast<uint64_t>(got) < bytes - bytes % kIsoSector)
        return source.ShortRead;
    // The last block holds what the stream has of it, even where the file
    // goes on or the read came up short inside that block; zeros after.
    const size_t last = std::min(static_cast<size_t>(got), bytes) - (count - 1) * kIsoSector;
    std::memset(data + (count - 1) * spacing + last, 0, kIsoSector - last);
    for (size_t i = 0; asBin && i < count; ++i) {
        uint8_t* raw = sectors + i * kRawSectorBytes;
        LayRawSectorHeader(raw, static_cast<uint32_t>(kLeadInFrames + from / kIsoSector + i), 1);
        CompleteRawSector(raw);
    }
    batch.Pieces.push_back(iovec{sectors, count * spacing});
    return kImageOk;
}

// Writes a plain source as ISO sectors or Mode 1 raw sectors, over a few
// threads; the progress counts 2048-byte sectors.
int PumpPlainFile(const PlainSource& source, bool asBin, ConvertOutput& out, const ConvertObserver& observer)
{
    posix_fadvise(source.Fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    const uint64_t sectors = (source.Size + kIsoSector - 1) / kIsoSector;
    ParallelPlan plan;
    plan.Batches = (sectors + kParallelSectors - 1) / kParallelSectors;
    plan.Stride = kParallelSectors * (asBin ? kRawSectorBytes : kIsoSector);
    plan.BufferBytes = plan.Stride;
    auto fill = [&](uint64_t index, ParallelBatch& batch) { return FillUserData(source, asBin, index, batch); };
    auto progress = [&](uint64_t batches) {
        observer.ReportPosition(std::min<uint64_t>(batches * kParallelSectors, sectors));
    };
    return RunParallelBatches(out, plan, fill, observer, progress);
}

// The raw sectors of a BIN file from the one whose user data begins at
// Start: Sectors of them, the file Size bytes long.
struct RawSectorSource {
    int Fd;
    uint64_t Start;
    uint64_t Size;
    uint64_t Sectors;
};

// Batch `index` of a BIN file's user data: its raw sectors read in one go
// and their 2048-byte user data named as the pieces to write, so that only
// the kernel moves the bytes.  Each raw sector holds its user data at the
// descriptor's offset inside the sector.  The file may end inside the last
// sector once its user data is whole; a batch before the last that comes up
// short means the file changed under the converter.
int FillFromRawSectors(const RawSectorSource& source, uint64_t index, uint64_t batches, ParallelBatch& batch)
{
    const uint64_t first = index * kParallelSectors;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kParallelSectors, source.Sectors - first));
    uint8_t* raw = batch.Bytes.data();
    const int64_t got =
        ReadIntoSlots(source.Fd, source.Start + first * kRawSectorBytes, raw, 1, want * kRawSectorBytes, 0);
    if (got < 0)
        return kImageReadFailed;
    const size_t bytes = static_cast<size_t>(got);
    const size_t whole = bytes / kRawSectorBytes + (bytes % kRawSectorBytes >= kIsoSector ? 1 : 0);
    if (whole < want && index + 1 < batches)
        return kImageReadFailed;
    for (size_t i = 0; i < whole; ++i)
        batch.Pieces.push_back(iovec{raw + i * kRawSectorBytes, kIsoSector});
    return kImageOk;
}

// Writes the user data of a BIN file's raw sectors over a few threads; the
// progress counts 2048-byte steps of the BIN file read.
int PumpUserDataOfRawSectors(const RawSectorSource& source, ConvertOutput& out, const ConvertObserver& observer)
{
    posix_fadvise(source.Fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    ParallelPlan plan;
    plan.Batches = (source.Sectors + kParallelSectors - 1) / kParallelSectors;
    plan.Stride = kParallelSectors * kIsoSector;
    plan.BufferBytes = kParallelSectors * kRawSectorBytes;
    auto fill = [&](uint64_t index, ParallelBatch& batch) {
        return FillFromRawSectors(source, index, plan.Batches, batch);
    };
    auto progress = [&](uint64_t batches) {
        const uint64_t read = std::min(source.Size, source.Start + batches * kParallelSectors * kRawSectorBytes);
        observer.ReportPosition(read / kIsoSector);
    };
    return RunParallelBatches(out, plan, fill, observer, progress);
}

// Finishes a BIN output: closes it and, only when all its data reached the
// disk and nobody cancelled, writes its one-track cue sheet.
int FinishBin(int result, ConvertOutput& out, const std::string& binPath, const std::string& cueName,
              const ConvertObserver& observer)
{
    int closed = out.Close();
    if (result == kImageOk)
        result = closed;
    if (result != kImageOk || observer.Cancelled())
        return result;
    return WriteTextFile(CuePathFor(binPath), SingleTrackCueText(cueName));
}

}  // namespace

int IsoToBin(const std::string& isoPath, const std::string& binPath, const ConvertObserver& observer)
{
    ImageFileLocks held;
    if (int status = FinishInterruptedSaves(isoPath.c_str(), nullptr, &held))
        return status;
    RawFilePtr iso(RawFileOpen(isoPath.c_str(), "rb"));
    if (!iso)
        return kImageNotFound;
    const uint64_t size = FileSize(iso.get());
    int result = CheckIsoSource(iso.get(), size);
    if (result == kImageOk)
        result = RefuseOwnInput({binPath, CuePathFor(binPath)}, {isoPath});
    if (result != kImageOk)
        return result;
    ConvertOutput out;
    if (int created = out.Create(binPath); created != kImageOk)
        return created;
    observer.ReportRange(size / kIsoSector);
    result = PumpPlainFile(PlainSource{iso->Descriptor(), 0, size, kImageTooSmall}, true, out, observer);
    return FinishBin(result, out, binPath, binPath, observer);
}

namespace {

// Offset of the first volume descriptor's type byte in a raw BIN file, whole
// 2352-byte blocks searched one after the other; -1 when none is found or the
// first one is no primary descriptor.  A signature split between two blocks
// cannot belong to a sector's user data and is not looked for.
int64_t FindPrimaryDescriptor(OrvelRAWFile* bin, const ConvertObserver& observer)
{
    std::vector<uint8_t> block(kRawSectorBytes);
    for (uint64_t offset = 0; !observer.Cancelled(); offset += kRawSectorBytes) {
        if (RawFileRead(block.data(), 1, block.size(), bin) != block.size())
            return -1;
        for (size_t at = 1; at + 5 <= block.size(); ++at) {
            if (std::memcmp(block.data() + at, "CD001", 5) != 0)
                continue;
            if (block[at - 1] != 1)
                return -1;
            return static_cast<int64_t>(offset + at - 1);
        }
    }
    return -1;
}

}  // namespace

int BinToIso(const std::string& binPath, const std::string& isoPath, const ConvertObserver& observer)
{
    ImageFileLocks held;
    if (int status = FinishInterruptedSaves(binPath.c_str(), nullptr, &held))
        return status;
    RawFilePtr bin(RawFileOpen(binPath.c_str(), "rb"));
    if (!bin)
        return kImageNotFound;
    const int64_t descriptor = FindPrimaryDescriptor(bin.get(), observer);
    if (observer.Cancelled())
        return kImageOk;
    if (descriptor < 0)
        return kImageWrongKind;
    const uint64_t size = FileSize(bin.get());
    if (int refused = RefuseOwnInput({isoPath}, {binPath}); refused != kImageOk)
        return refused;
    ConvertOutput out;
    if (int created = out.Create(isoPath); created != kImageOk)
        return created;
    observer.ReportRange(size / kIsoSector);
    const std::vector<uint8_t> zeros(kSystemAreaBytes, 0);
    int result = out.Write(zeros.data(), zeros.size());
    if (result == kImageOk) {
        const RawSectorSource source{bin->Descriptor(), static_cast<uint64_t>(descriptor), size,
                                     size / kRawSectorBytes - static_cast<uint64_t>(descriptor) / kRawSectorBytes};
        result = PumpUserDataOfRawSectors(source, out, observer);
    }
    int closed = out.Close();
    return result != kImageOk ? result : closed;
}

namespace {

// The descriptor of the file whose bytes are the image's user data as they
// stand (a plain ISO image or raw volume read from a plain file); -1 for any
// other reader, whose stream is made from the file.
int PlainDescriptorOf(OrvelFile& image)
{
    const std::type_info& kind = typeid(image);
    if (kind != typeid(OrvelFile) && kind != typeid(OrvelISOFile))
        return -1;
    if (const auto* iso = dynamic_cast<OrvelISOFile*>(&image); iso != nullptr && (iso->IsShifted() || iso->SectorSize != kIsoSector))
        return -1;
    if (image.RawFile == nullptr || typeid(*image.RawFile) != typeid(OrvelRAWFile))
        return -1;
    return image.RawFile->Descriptor();
}

}  // namespace

int PumpUserData(OrvelFile& image, uint64_t size, bool asBin, ConvertOutput& out, const ConvertObserver& observer)
{
    observer.ReportRange(size / kIsoSector);
    if (const int fd = PlainDescriptorOf(image); fd >= 0)
        return PumpPlainFile(PlainSource{fd, image.Tell(), size, kImageReadFailed}, asBin, out, observer);
    std::unique_ptr<BatchPipeline> pipeline = SectorPipeline(out, asBin);
    int result = kImageOk;
    for (uint64_t done = 0; done < size && result == kImageOk && !observer.Cancelled();) {
        PipelineBatch* batch = pipeline->Next();
        if (batch == nullptr)
            break;
        uint8_t* data = batch->In.data();
        const size_t want = static_cast<size_t>(std::min<uint64_t>(batch->In.size(), size - done));
        const size_t got = image.Read(data, want);
        if (got < want && done + got < size - size % kIsoSector)
            result = kImageReadFailed;
        const size_t count = (got + kIsoSector - 1) / kIsoSector;
        std::memset(data + got, 0, count * kIsoSector - got);
        batch->Units = count;
        batch->Bytes = count * (asBin ? kRawSectorBytes : kIsoSector);
        pipeline->Submit(batch);
        done += got;
        observer.ReportPosition(done / kIsoSector);
        if (got < want)
            break;
    }
    return std::max(result, pipeline->Finish());
}

std::vector<std::string> InputFilesOf(OrvelFile& image, const std::string& sourcePath)
{
    std::vector<std::string> inputs{sourcePath};
    if (auto* cue = dynamic_cast<OrvelCUEFile*>(&image)) {
        for (const OrvelCUEFile::DataFile& file : cue->DataFiles())
            inputs.push_back(file.Path);
    }
    auto* multi = dynamic_cast<OrvelImageFile*>(&image);
    if (multi != nullptr && multi->RawImage() != nullptr) {
        const std::vector<uint8_t>& bytes = multi->RawImage()->Descriptor();
        DescriptorSummary summary;
        if (CheckDescriptor(bytes.data(), bytes.size(), summary) == kImageOk)
            inputs.push_back(summary.DataPath);
    }
    return inputs;
}

namespace {

int AnyToFile(const std::string& sourcePath, const std::string& outPath, bool asBin, const ConvertObserver& observer)
{
    // Read only: converting must never be able to change its source.
    std::unique_ptr<OrvelFile> image;
    if (int status = OpenImageFileForReading(sourcePath.c_str(), {}, image))
        return status;
    image->Seek(0, 2);
    const uint64_t size = image->Tell();
    image->Seek(0, 0);
    std::vector<std::string> outputs{outPath};
    if (asBin)
        outputs.push_back(CuePathFor(outPath));
    if (int refused = RefuseOwnInput(outputs, InputFilesOf(*image, sourcePath)); refused != kImageOk)
        return refused;
    ConvertOutput out;
    if (int created = out.Create(outPath); created != kImageOk)
        return created;
    int result = PumpUserData(*image, size, asBin, out, observer);
    if (asBin)
        return FinishBin(result, out, outPath, outPath, observer);
    int closed = out.Close();
    return result != kImageOk ? result : closed;
}

}  // namespace

int AnyToIso(const std::string& sourcePath, const std::string& isoPath, const ConvertObserver& observer)
{
    return AnyToFile(sourcePath, isoPath, false, observer);
}

int AnyToBin(const std::string& sourcePath, const std::string& binPath, const ConvertObserver& observer)
{
    return AnyToFile(sourcePath, binPath, true, observer);
}

using orvel::platform::FloppyDevice;
using orvel::platform::kFloppyOk;
using orvel::platform::kFloppySectorFailed;
using orvel::platform::kFloppySectorSize;

int FloppyRead(FloppyDevice& floppy, const std::string& imagePath, const ConvertObserver& observer)
{
    uint64_t size = 0;
    if (int status = floppy.MediaBytes(&size); status != kFloppyOk)
        return status;
    ConvertOutput out;
    if (out.Create(imagePath) != kImageOk)
        return kFloppyImageFileFailed;
    observer.ReportRange(size);
    observer.ReportPosition(0);
    uint8_t sector[kFloppySectorSize];
    int result = kImageOk;
    for (uint64_t offset = 0; offset < size && result == kImageOk && !observer.Cancelled();) {
        result = floppy.ReadSector(offset / kFloppySectorSize, sector);
        if (result == kFloppyOk)
            result = out.Write(sector, sizeof sector);
        offset += kFloppySectorSize;
        observer.ReportPosition(offset);
    }
    int closed = out.Close();
    return result != kImageOk ? result : closed;
}

int FloppyWrite(FloppyDevice& floppy, const std::string& imagePath, const ConvertObserver& observer)
{
    uint64_t size = 0;
    if (int status = floppy.MediaBytes(&size); status != kFloppyOk)
        return status;
    RawFilePtr image(RawFileOpen(imagePath.c_str(), "rb"));
    if (!image)
        return kFloppyImageFileFailed;
    if (FileSize(image.get()) != size)
        return kImageInvalidDiskFormat;
    observer.ReportRange(size);
    uint8_t sector[kFloppySectorSize];
    int result = kImageOk;
    for (uint64_t offset = 0; offset < size && result == kImageOk && !observer.Cancelled();) {
        if (RawFileRead(sector, 1, sizeof sector, image.get()) != sizeof sector)
            result = kImageReadFailed;
        else
            result = floppy.WriteSector(offset / kFloppySectorSize, sector);
        offset += kFloppySectorSize;
        observer.ReportPosition(offset);
    }
    // What the drive still holds back must reach the disk before it counts.
    if (result == kImageOk && floppy.Flush() != kFloppyOk)
        result = kFloppySectorFailed;
    return result;
}

int FloppyReadDrive(const std::string& devicePath, const std::string& imagePath, const ConvertObserver& observer)
{
    std::unique_ptr<FloppyDevice> floppy;
    if (int status = orvel::platform::OpenFloppyDevice(devicePath, &floppy); status != kFloppyOk)
        return status;
    return FloppyRead(*floppy, imagePath, observer);
}

int FloppyWriteDrive(const std::string& devicePath, const std::string& imagePath, const ConvertObserver& observer)
{
    std::unique_ptr<FloppyDevice> floppy;
    if (int status = orvel::platform::OpenFloppyDevice(devicePath, &floppy); status != kFloppyOk)
        return status;
    return FloppyWrite(*floppy, imagePath, observer);
}
