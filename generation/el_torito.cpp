// The document's El Torito state: reading the source image's boot record
// and catalog at open, setting, removing and saving the boot image, and
// writing the boot record and catalog of an image being saved.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/status_codes.h"
#include "generation/el_torito_catalog.h"
#include "generation/iso_image_writer.h"
#include "imagefiles/orvel_file.h"
#include "imagefiles/raw_file.h"
#include "imagetree/image_sink.h"
#include "imagetree/iso9660_layout.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/output_control.h"
#include "platform/file.h"

using namespace orvel::iso9660;
namespace et = orvel::iso9660::eltorito;

namespace {

constexpr uint32_t kCopySectors = 64;
constexpr int32_t kMaxCatalogSectorCount = 0xFFFF;

uint32_t SectorsOf(uint64_t bytes) { return static_cast<uint32_t>((bytes + kSectorMask) / kSectorSize); }

using RawFilePtr = std::unique_ptr<OrvelRAWFile, void (*)(OrvelRAWFile*)>;

RawFilePtr OpenRaw(const char* path, const char* mode) { return RawFilePtr(RawFileOpen(path, mode), RawFileClose); }

bool IsFloppySize(uint64_t size) { return size == et::kFloppy12 || size == et::kFloppy144 || size == et::kFloppy288; }

// Holds every sector of a boot image, also where a file of the tree shares
// them (loaders are often visible files too).  A catalog naming sectors
// past the end of the image (a hostile sector count, a cut image) is damage:
// only what the image has is held and kept as the boot image, or a save
// would grow the image to cover the rest.  bytes is cut to match; an image
// that starts past the end gets nothing.
_ISO_MEM_EXTENT* HoldBootImage(OrvelISOControl* document, uint32_t sector, uint32_t& bytes)
{
    if (!document->SourceHolds(sector, SectorsOf(bytes))) {
        const uint64_t imageSectors = SectorsOf(document->SourceFile ? document->SourceFile->StreamLength() : 0);
        bytes = sector < imageSectors ? static_cast<uint32_t>(std::min<uint64_t>(bytes, (imageSectors - sector) * kSectorSize)) : 0;
    }
    if (bytes == 0)
        return nullptr;
    _ISO_MEM_EXTENT* extent = nullptr;
    document->SectorMap.ReserveRange(&extent, sector, SectorsOf(bytes), false);
    document->AddUsedSectors(SectorsOf(bytes));
    return extent;
}

// Sectors of the opened image from a boot image's first, for the table
// checks; sectors the image does not have are a failed read.
orvel::eltorito::BootImageReader SourceReader(OrvelISOControl* document, uint32_t first)
{
    return [document, first](uint32_t offset, uint32_t count, std::vector<uint8_t>& buffer) {
        const uint64_t at = uint64_t{first} + offset;
        if (at > UINT32_MAX || !document->SourceHolds(static_cast<uint32_t>(at), count))
            return kImageReadFailed;
        return document->ReadSectorsToBuffer(static_cast<uint32_t>(at), count, buffer);
    };
}

// The size of a section entry's image: a no-emulation loader that reads
// itself through its boot information table is held whole.  An entry whose
// first sector does not read keeps the size the entry gives.
uint32_t SectionImageBytes(OrvelISOControl* document, const orvel::eltorito::BootEntry& entry)
{
    if (entry.mediaType != et::kMediaNoEmulation)
        return entry.bytes;
    std::vector<uint8_t> first;
    if (SourceReader(document, entry.loadSector)(0, 1, first) != 0)
        return entry.bytes;
    return orvel::eltorito::NoEmulationImageBytes(first.data(), entry.loadSector, entry.bytes, false,
                                                  SourceReader(document, entry.loadSector));
}

// A release that leaves the extent with other holders takes nothing off
// the count.
void ReleaseCounted(OrvelISOControl* document, _ISO_MEM_EXTENT*& extent, int64_t sectors)
{
    if (extent && document->SectorMap.Release(extent) == 0)
        document->AddUsedSectors(-sectors);
    extent = nullptr;
}

}  // namespace

int OrvelISOControl::LoadBootCatalog()
{
    if (!HasImage())
        return kImageNothingOpen;
    if (BootRecordSector == 0)
        return kImageNoBootVolume;
    if (BootRecordSector != et::kBootRecordSector)
        return kImageBootRecordMisplaced;
    std::array<uint8_t, kSectorSize> sector{};
    if (int status = ReadSectors(BootRecordSector, 1, sector.data()))
        return status;
    uint32_t catalogSector = 0;
    if (int status = orvel::eltorito::ParseBootRecord(sector.data(), catalogSector))
        return status;
    std::array<uint8_t, kSectorSize> catalog{};
    if (int status = ReadSectors(catalogSector, 1, catalog.data()))
        return status;
    orvel::eltorito::BootCatalog parsed;
    if (int status = orvel::eltorito::ParseBootCatalog(catalog.data(), parsed))
        return status;
    uint32_t imageBytes = parsed.defaultEntry.bytes;
    if (parsed.defaultEntry.mediaType == et::kMediaNoEmulation) {
        if (int status = ReadSectors(parsed.defaultEntry.loadSector, 1, sector.data()))
            return status;
        imageBytes = orvel::eltorito::NoEmulationImageBytes(sector.data(), parsed.defaultEntry.loadSector, imageBytes,
                                                            true, SourceReader(this, parsed.defaultEntry.loadSector));
    }
    SectorMap.ReserveAt(&BootCatalogExtent, catalogSector, 1, false);
    BootCatalogSector = catalogSector;
    AddUsedSectors(1);
    BootImageExtent = HoldBootImage(this, parsed.defaultEntry.loadSector, imageBytes);
    BootImageSector = parsed.defaultEntry.loadSector;
    BootImageBytes = imageBytes;
    for (const orvel::eltorito::BootEntry& entry : parsed.sectionEntries) {
        uint32_t bytes = SectionImageBytes(this, entry);
        _ISO_MEM_EXTENT* extent = HoldBootImage(this, entry.loadSector, bytes);
        if (!extent)
            continue;  // nothing of it in the image: not carried
        BootEntryExtents.push_back(extent);
        BootEntrySectors.push_back(entry.loadSector);
        BootEntryBytes.push_back(bytes);
        BootEntryOffsets.push_back(entry.fieldOffset);
    }
    return 0;
}

bool OrvelISOControl::HasBootImage() const
{
    return (BootCatalogExtent && BootImageExtent) || !BootImagePath.empty();
}

int OrvelISOControl::SetBootImage(const char* path, int32_t mediaType, int32_t loadSegment, int32_t sectorCount)
{
    struct stat info{};
    if (!path || stat(path, &info) != 0 || !S_ISREG(info.st_mode))
        return kImageCannotLoadFile;
    if (static_cast<uint64_t>(info.st_size) >= 0x100000000ull)
        return kImageInvalidBootImage;
    ReleaseSourceBootCatalog();
    if (!BootImagePath.empty()) {
        AddUsedBytes(-static_cast<int64_t>(BootImageSize));
        AddUsedSectors(-2);
    }
    BootImagePath = path;
    BootImageSize = static_cast<uint32_t>(info.st_size);
    AddUsedBytes(BootImageSize);
    AddUsedSectors(2);
    BootMediaType = mediaType;
    BootLoadSegment = loadSegment;
    // The catalog's sector count is 16 bits wide.  A count worked out from a
    // large no-emulation image would wrap there and load a few sectors of
    // it; the widest count loads as much of it as the field can ask for.
    BootSectorCount = std::min(sectorCount, kMaxCatalogSectorCount);
    SetModified(1);
    return 0;
}

void OrvelISOControl::RemoveBootImage()
{
    if (!HasBootImage())
        return;
    ReleaseSourceBootCatalog();
    if (!BootImagePath.empty()) {
        AddUsedBytes(-static_cast<int64_t>(BootImageSize));
        AddUsedSectors(-2);
    }
    BootImagePath.clear();
    BootImageSize = 0;
    SetModified(1);
}

int OrvelISOControl::ReleaseSourceBootCatalog()
{
    ReleaseCounted(this, BootCatalogExtent, 1);
    ReleaseCounted(this, BootImageExtent, SectorsOf(BootImageBytes));
    for (size_t i = 0; i < BootEntryExtents.size(); ++i)
        ReleaseCounted(this, BootEntryExtents[i], SectorsOf(BootEntryBytes[i]));
    BootCatalogSector = BootImageSector = BootImageBytes = 0;
    BootEntryExtents.clear();
    BootEntrySectors.clear();
    BootEntryBytes.clear();
    BootEntryOffsets.clear();
    return 0;
}

namespace {

// The file a boot image is saved to.  It is written under a new name beside
// the target and takes the target's name only once it is whole, so a save
// that fails at any point (a boot image file that shrank, a source sector
// that does not read, a full disk) leaves a file already there as it was.
class BootImageTarget {
public:
    explicit BootImageTarget(std::string target) : target_(std::move(target)) {}
    ~BootImageTarget()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!committed_ && !temporary_.empty())
            ::unlink(temporary_.c_str());
    }
    BootImageTarget(const BootImageTarget&) = delete;
    BootImageTarget& operator=(const BootImageTarget&) = delete;

    bool Open()
    {
        // A link at the target is written through, as opening it would.
        struct stat link{};
        if (::lstat(target_.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            std::error_code error;
            const std::filesystem::path resolved = std::filesystem::weakly_canonical(target_, error);
            if (error)
                return false;
            target_ = resolved.string();
        }
        struct stat existing{};
        const bool exists = ::stat(target_.c_str(), &existing) == 0;
        if (exists && !S_ISREG(existing.st_mode))
            return false;
        static std::atomic<unsigned> serial{0};
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            temporary_ = target_ + ".part" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
            fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ < 0 && errno != EEXIST)
                break;
        }
        if (fd_ < 0) {
            temporary_.clear();
            return false;
        }
        // The file that replaces an existing one keeps its permissions.
        return !exists || ::fchmod(fd_, existing.st_mode & 07777) == 0;
    }

    bool Write(const uint8_t* data, size_t size) { return orvel::platform::WriteAll(fd_, data, size); }

    bool Commit()
    {
        const bool synced = ::fsync(fd_) == 0;
        const bool closed = ::close(fd_) == 0;
        fd_ = -1;
        committed_ = synced && closed && std::rename(temporary_.c_str(), target_.c_str()) == 0;
        return committed_;
    }

private:
    std::string target_;
    std::string temporary_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace

int OrvelISOControl::SaveBootImage(const char* targetPath)
{
    const bool fromFile = !BootImagePath.empty();
    if (!fromFile && !BootCatalogExtent)
        return kImageNoBootVolume;
    if (!targetPath || !*targetPath)
        return kImageBootImageWriteFailed;
    // The boot image saved over the file it comes from (the boot image file,
    // or the opened image itself) would take that file's place.
    if ((fromFile && orvel::platform::IsSameFile(targetPath, BootImagePath)) ||
        (!SourcePath.empty() && orvel::platform::IsSameFile(targetPath, SourcePath)))
        return kImageBootImageWriteFailed;
    BootImageTarget target(targetPath);
    if (fromFile) {
        RawFilePtr source = OpenRaw(BootImagePath.c_str(), "rb");
        if (!source || source->Seek(0, 2) != 0)
            return kImageBootImageWriteFailed;
        const int64_t size = source->Tell();
        if (size < 0 || source->Seek(0, 0) != 0 || !target.Open())
            return kImageBootImageWriteFailed;
        std::vector<uint8_t> piece(kCopySectors * kSectorSize);
        for (uint64_t done = 0; done < static_cast<uint64_t>(size);) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), static_cast<uint64_t>(size) - done));
            if (source->Read(piece.data(), 1, want) != want || !target.Write(piece.data(), want))
                return kImageBootImageWriteFailed;
            done += want;
        }
        return target.Commit() ? 0 : kImageBootImageWriteFailed;
    }
    if (!target.Open())
        return kImageBootImageWriteFailed;
    const uint32_t sectors = SectorsOf(BootImageBytes);
    std::vector<uint8_t> piece;
    for (uint32_t done = 0; done < sectors;) {
        const uint32_t count = std::min(kCopySectors, sectors - done);
        if (int status = ReadSectorsToBuffer(BootImageSector + done, count, piece))
            return status;
        if (!target.Write(piece.data(), piece.size()))
            return kImageBootImageWriteFailed;
        done += count;
    }
    return target.Commit() ? 0 : kImageBootImageWriteFailed;
}

int OrvelISOControl::CopySourceSectors(OrvelOuputControl* output, uint32_t target, uint32_t source, uint32_t count)
{
    if (count == 0)
        return 0;
    return output->Sink->PutSourceSectors(target, source, count, nullptr);
}

namespace {

// Reads the boot image file for the sink, with its boot information table
// filled in.  The block store keeps the reader and calls it when its image
// is read, so it holds the path and opens the file on each call.
struct BootFileReader {
    std::string Path;
    uint32_t ImageSector = 0;
    uint32_t ImageSectors = 0;
    bool Patch = false;

    int operator()(uint64_t offset, void* buffer, uint32_t count) const
    {
        RawFilePtr file = OpenRaw(Path.c_str(), "rb");
        if (!file || file->Seek(static_cast<int64_t>(offset), 0) != 0 || file->Read(buffer, 1, count) != count)
            return kImageReadFailed;  // the file shrank or vanished
        if (!Patch || offset >= kPatchEnd)
            return 0;
        std::array<uint8_t, kHeaderBytes> header{};
        if (file->Seek(0, 0) != 0 || file->Read(header.data(), 1, header.size()) != header.size())
            return 0;  // too short to carry a table
        if (!orvel::eltorito::PatchBootInfoTable(header.data(), ImageSector, ImageSectors))
            return 0;
        const uint64_t from = std::max<uint64_t>(offset, kPatchStart);
        const uint64_t to = std::min<uint64_t>(offset + count, kPatchEnd);
        for (uint64_t at = from; at < to; ++at) static_cast<uint8_t*>(buffer)[at - offset] = header[at];
        return 0;
    }

    // The table's sector field: bytes 12-15 of the loader's first sector.
    static constexpr uint64_t kPatchStart = 12;
    static constexpr uint64_t kPatchEnd = 16;
    static constexpr size_t kHeaderBytes = 64;
};

// The size of the boot image file a save writes: kImageNotFound when it
// cannot be opened, kImageInvalidBootImage when it is empty (a catalog entry
// would load nothing from sector 0) or of 4 GiB or more.
int BootImageFileSize(const std::string& path, uint64_t& size)
{
    RawFilePtr file = OpenRaw(path.c_str(), "rb");
    if (!file || file->Seek(0, 2) != 0)
        return kImageNotFound;
    const int64_t end = file->Tell();
    if (end <= 0 || end >= 0x100000000ll)
        return kImageInvalidBootImage;
    size = static_cast<uint64_t>(end);
    return 0;
}

// The boot image file into newly allocated sectors, its boot information
// table filled in.
int WriteBootImageFile(OrvelISOControl* document, OrvelOuputControl* output, uint32_t& catalogSector)
{
    uint64_t size = 0;
    if (int status = BootImageFileSize(document->BootImagePath, size))
        return status;
    const uint32_t imageSectors = SectorsOf(size);
    _ISO_MEM_EXTENT* extent = nullptr;
    uint32_t imageSector = 0;
    if (int status = output->Sink->Allocate(1, &extent, &catalogSector))
        return status;
    output->TakenForWrite(extent);
    if (int status = output->Sink->Allocate(imageSectors, &extent, &imageSector))
        return status;
    output->TakenForWrite(extent);
    std::array<uint8_t, kSectorSize> catalog{};
    MakeBootValidationEntry(catalog.data());
    MakeBootDefaultEntry(catalog.data() + et::kDefaultEntry, static_cast<uint8_t>(document->BootMediaType), imageSector,
                         static_cast<uint16_t>(document->BootLoadSegment),
                         static_cast<uint16_t>(document->BootSectorCount),
                         static_cast<uint8_t>(document->BootSystemType));
    if (int status = output->Sink->PutBytes(uint64_t{catalogSector} * kSectorSize, catalog.data(), kSectorSize))
        return status;
    BootFileReader reader{document->BootImagePath, imageSector, imageSectors, !IsFloppySize(size)};
    return output->Sink->PutData(imageSector, size, reader, nullptr);
}

// A file of the tree whose data this write copied from the opened image's
// sectors into one run.  A boot image that starts where such a file's data
// started (a loader that is also a file, as isolinux/isolinux.bin is)
// shares the file's new sectors: one copy, so that the file read from the
// new image is the loader its catalog entry names, table and all.
struct CopiedSourceFile {
    uint32_t SourceSector;
    uint32_t Sectors;
    uint32_t NewSector;
};

std::vector<CopiedSourceFile> CopiedSourceFiles(OrvelISOControl* document, const OrvelOuputControl* output)
{
    std::vector<CopiedSourceFile> files;
    ForEachNode(document->RootFolder, [&](OrvelISONodeObject* node) {
        if (!node->IsFile() || node->Size == 0 || node->TrackFile ||
            (node->Flags & (kNodeOutsideImage | kNodeCallbackData)) || !PlacedInRun(node, output))
            return;
        const NodeExtras& extras = node->Extras();
        if (extras.UDFEntry || extras.HFSRecord || extras.HFSPlusRecord || !extras.MoreExtents.empty())
            return;  // copied through another file system's description, maybe not sector for sector
        files.push_back({node->StartSector + node->ExtAttrLength(), SectorsOf(node->Size),
                         node->OutputSector + node->ExtAttrLength()});
    });
    return files;
}

// One boot image of the source catalog into the new image: in the sectors
// of the file that holds it when there is one, else into sectors of its
// own.  Its boot information table names the new place; newSector is it.
int CarryBootImage(OrvelISOControl* document, OrvelOuputControl* output, const std::vector<CopiedSourceFile>& files,
                   uint32_t sourceSector, uint32_t sectors, bool defaultImage, uint32_t& newSector)
{
    auto file = std::find_if(files.begin(), files.end(), [&](const CopiedSourceFile& f) {
        return f.SourceSector == sourceSector && f.Sectors >= sectors;
    });
    const bool shared = file != files.end();
    if (shared) {
        newSector = file->NewSector;
    } else {
        _ISO_MEM_EXTENT* extent = nullptr;
        if (int status = output->Sink->Allocate(sectors, &extent, &newSector))
            return status;
    }
    std::vector<uint8_t> head;
    bool patched = false;
    if (int status = orvel::eltorito::MovedBootImageHead(SourceReader(document, sourceSector), sourceSector,
                                                         newSector, sectors, defaultImage, head, patched))
        return status;
    const uint64_t at = uint64_t{newSector} * kSectorSize;
    if (shared) {
        // The file's copy is down already; only the table's fields and
        // grub's pointer change.
        if (!patched)
            return 0;
        constexpr size_t kFrom = et::kTableDescriptorField;
        constexpr size_t kTo = et::kTableChecksumField + 4;
        if (int status = output->Sink->PatchBytes(at + kFrom, head.data() + kFrom, kTo - kFrom))
            return status;
        constexpr size_t kGrub = et::kGrubBootInfoField;
        return head.size() >= kGrub + 8 ? output->Sink->PatchBytes(at + kGrub, head.data() + kGrub, 8) : 0;
    }
    const uint32_t headSectors = static_cast<uint32_t>(head.size() / kSectorSize);
    if (int status = output->Sink->PutBytes(at, head.data(), head.size()))
        return status;
    return document->CopySourceSectors(output, newSector + headSectors, sourceSector + headSectors,
                                       sectors - headSectors);
}

// The source image's catalog and boot images carried into a new image.
int CarrySourceCatalog(OrvelISOControl* document, OrvelOuputControl* output, uint32_t& catalogSector)
{
    std::array<uint8_t, kSectorSize> catalog{};
    if (int status = document->ReadSectors(document->BootCatalogSector, 1, catalog.data()))
        return status;
    _ISO_MEM_EXTENT* extent = nullptr;
    if (int status = output->Sink->Allocate(1, &extent, &catalogSector))
        return status;
    document->BootImageBytes = SectorsOf(document->BootImageBytes) * kSectorSize;
    const std::vector<CopiedSourceFile> files = CopiedSourceFiles(document, output);
    uint32_t imageSector = 0;
    if (int status = CarryBootImage(document, output, files, document->BootImageSector,
                                    SectorsOf(document->BootImageBytes), true, imageSector))
        return status;
    std::fill_n(catalog.begin(), et::kEntrySize, 0);
    MakeBootValidationEntry(catalog.data());
    PutLe32(catalog.data() + et::kDefaultEntry + et::kLoadSector, imageSector);
    for (size_t i = 0; i < document->BootEntrySectors.size(); ++i) {
        uint32_t moved = 0;
        if (int status = CarryBootImage(document, output, files, document->BootEntrySectors[i],
                                        SectorsOf(document->BootEntryBytes[i]), false, moved))
            return status;
        PutLe32(catalog.data() + document->BootEntryOffsets[i], moved);
    }
    return output->Sink->PutBytes(uint64_t{catalogSector} * kSectorSize, catalog.data(), kSectorSize);
}

}  // namespace

int OrvelISOControl::WriteBootCatalog(OrvelOuputControl* output, uint8_t* descriptor)
{
    if (BootImagePath.empty() && !output->WriteAllData) {
        // In place the source's boot record stays, naming the catalog where
        // it is now: a save that needed its sector moved it.
        if (int status = ReadSectors(BootRecordSector, 1, descriptor))
            return status;
        PutLe32(descriptor + et::kCatalogSector, BootCatalogSector);
        return 0;
    }
    std::fill_n(descriptor, kSectorSize, 0);
    uint32_t catalogSector = 0;
    int status = 0;
    if (!BootImagePath.empty()) {
        if (output->Map() == &SectorMap)
            ReleaseSourceBootCatalog();
        status = WriteBootImageFile(this, output, catalogSector);
    } else {
        status = CarrySourceCatalog(this, output, catalogSector);
    }
    if (status)
        return status;
    orvel::eltorito::MakeBootRecordDescriptor(descriptor, catalogSector);
    return 0;
}

int CheckBootImageFile(const OrvelISOControl* document)
{
    if (!document->ISO9660Enabled || document->BootImagePath.empty())
        return 0;
    uint64_t size = 0;
    return BootImageFileSize(document->BootImagePath, size);
}
