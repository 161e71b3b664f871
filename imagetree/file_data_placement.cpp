#include "imagetree/file_data_placement.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "core/background_work.h"
#include "core/status_codes.h"
#include "imagefiles/raw_file.h"
#include "imagetree/hfs_catalog_writer.h"
#include "imagetree/image_sink.h"
#include "imagetree/iso9660_layout.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/output_control.h"
#include "platform/file.h"

namespace {

using RawFilePtr = std::unique_ptr<OrvelRAWFile, void (*)(OrvelRAWFile*)>;

constexpr uint32_t kSector = ImageSink::kSectorSize;
constexpr uint64_t kMaxExtentBytes = 0xFFFFFFFFull;

uint32_t SectorsOf(uint64_t bytes) { return static_cast<uint32_t>((bytes + kSector - 1) / kSector); }


// One placement of new sectors; given back when the file fails after it.
struct NewPlace {
    ImageSink* Sink = nullptr;
    _ISO_MEM_EXTENT* Extent = nullptr;
    uint32_t First = 0;
    bool Kept = false;
    ~NewPlace()
    {
        if (Extent && !Kept)
            Sink->Release(Extent);
    }
};

// New sectors for length bytes: the caller's place when it takes over
// placement (event 11 answered 42), else the allocator's.  Data of 4 GiB or
// more is not offered: the query record holds a 32-bit length.
int FindPlace(OrvelISONodeFile* file, OrvelOuputControl* output, uint64_t& length, bool byBytes, NewPlace& place)
{
    place.Sink = output->Sink;
    if (output->CallerPlacesData && length <= kMaxExtentBytes) {
        _FILE_PLACEMENT_QUERY query;
        query.Node = file;
        query.Length = static_cast<uint32_t>(length);
        if (output->Notify(kOutputFilePlacement, reinterpret_cast<uintptr_t>(file),
                           reinterpret_cast<uintptr_t>(&query)) == kImagePlacedByCallback) {
            length = query.Length;
            place.First = query.FirstSector;
            return 0;  // the caller's extent stays the caller's
        }
    }
    return byBytes ? output->Sink->AllocateBytes(length, &place.Extent, &place.First)
                   : output->Sink->Allocate(SectorsOf(length), &place.Extent, &place.First);
}

SinkProgress ProgressOf(OrvelOuputControl* output)
{
    return [output](uint32_t sectors) { output->AdvanceProgress(sectors); };
}

int PlaceCallbackData(OrvelISONodeFile* file, OrvelOuputControl* output, FilePlacement& out)
{
    if (!file->GetDataCallback())
        return 0;
    uint64_t size = 0;
    if (file->GetDataCallback()(file, kNodeDataSize, nullptr, 0, &size) != 0)
        return kImageReadFailed;
    if (size == 0)
        return 0;
    if (size > kMaxExtentBytes)
        return kImageFileTooLarge;
    NewPlace place;
    if (int status = FindPlace(file, output, size, true, place))
        return status;
    const int status = output->Sink->PutData(
        place.First, size,
        [file](uint64_t offset, void* buffer, uint32_t count) {
            return file->GetDataCallback()(file, offset, buffer, count, nullptr);
        },
        ProgressOf(output));
    file->GetDataCallback()(file, kNodeDataEndReads, nullptr, 0, nullptr);
    if (status)
        return status;
    place.Kept = true;
    output->TakenForWrite(place.Extent);
    out.Location = place.First;
    out.Length = size;
    return 0;
}

// A file that was empty when it was added has no bytes to copy: one status
// call tells whether it is still there and still empty, where opening it
// takes four calls (a folder of tens of thousands of empty files spent most
// of its save on them).  One that is gone, or is no longer a plain file,
// fails as an open would; one that has grown since is opened and copied.
bool WasEmptyDiskFile(const OrvelISONodeObject* node)
{
    return node->IsFile() && node->Size == 0 && !node->TrackFile && (node->Flags & kNodeOutsideImage) &&
           !(node->Flags & kNodeCallbackData);
}

// 0 still empty, 1 grown, or kImageCannotLoadFile.
int CheckStillEmpty(const OrvelISONodeObject* file)
{
    const auto status = orvel::platform::StatPath(file->Extras().SourcePath, true);
    if (!status || !status->isRegular)
        return kImageCannotLoadFile;
    return status->size == 0 ? 0 : 1;
}

// A disk file that cannot be opened or read now is the save's failure: an
// image that silently lost a file's contents must not count as written.
int PlaceDiskFile(OrvelISONodeFile* file, OrvelOuputControl* output, FilePlacement& out, const EmptyFileChecks* checked)
{
    if (file->Size == 0) {
        const std::optional<int> ahead = checked ? checked->VerdictOn(file) : std::nullopt;
        const int verdict = ahead ? *ahead : CheckStillEmpty(file);
        if (verdict != 1)
            return verdict;
    }
    RawFilePtr disk(RawFileOpen(file->Extras().SourcePath.c_str(), "rb"), RawFileClose);
    if (!disk || disk->Seek(0, 2) != 0)
        return kImageCannotLoadFile;
    const int64_t end = disk->Tell();
    if (end < 0)
        return kImageCannotLoadFile;
    uint64_t size = static_cast<uint64_t>(end);
    if (size > kMaxExtentBytes)
        return kImageFileTooLarge;
    const bool shareCopies = file->Control->AllocateSameFilesOnce != 0;
    if (shareCopies && size != 0) {
        if (_SYMBOL_BLOCK* same = output->FindSourceFile(file->Extras().SourcePath.c_str())) {
            out.Location = same->FirstSector;
            out.Length = size;
            output->AdvanceProgress(SectorsOf(size));
            return 0;
        }
    }
    if (size == 0)
        return 0;
    NewPlace place;
    if (int status = FindPlace(file, output, size, true, place))
        return status;
    if (int status =
            output->Sink->PutDiskFile(place.First, file->Extras().SourcePath.c_str(), *disk, size, ProgressOf(output)))
        return status;
    place.Kept = true;
    output->TakenForWrite(place.Extent);
    out.Location = place.First;
    out.Length = size;
    if (shareCopies) {
        _SYMBOL_BLOCK entry;
        entry.Path = file->Extras().SourcePath.c_str();
        entry.FirstSector = place.First;
        output->AddSourceFile(entry);
    }
    return 0;
}

// Data of another file system of the opened image, read through the node.
int CopyThroughReadData(OrvelISONodeFile* file, OrvelOuputControl* output, bool query, FilePlacement& out)
{
    uint64_t size = file->Size;
    NewPlace place;
    place.Sink = output->Sink;
    int status = query ? FindPlace(file, output, size, false, place)
                       : output->Sink->Allocate(SectorsOf(size), &place.Extent, &place.First);
    if (status)
        return status;
    status = output->Sink->PutData(
        place.First, size,
        [file](uint64_t offset, void* buffer, uint32_t count) {
            return OrvelISONodeFile::ReadData(file, buffer, offset, count);
        },
        ProgressOf(output));
    if (status)
        return status;
    place.Kept = true;
    out.Location = place.First;
    out.Length = size;
    if (!query) {
        // A save in place: the node now lives at its new sectors.
        file->Extent = place.Extent;
        file->StartSector = place.First;
    }
    return 0;
}

// The file's own sectors of the opened image, extended attribute record
// first; files sharing one extent are copied once.
int CopySourceExtent(OrvelISONodeFile* file, OrvelOuputControl* output, FilePlacement& out)
{
    const uint64_t size = file->Size;
    const bool shared = file->Extent && file->Extent->RefCount > 1;
    if (shared) {
        for (const _COVER_BLOCK& copy : output->SharedExtentCopies) {
            if (copy.Node->Size == size && copy.Node->StartSector == file->StartSector) {
                out.Location = copy.FirstSector;
                out.Length = size;
                out.ExtAttrLength = file->ExtAttrLength();
                output->AdvanceProgress(SectorsOf(size));
                return 0;
            }
        }
    }
    const uint32_t sectors = file->ExtAttrLength() + SectorsOf(size);
    uint64_t bytes = uint64_t{sectors} * kSector;
    NewPlace place;
    if (int status = FindPlace(file, output, bytes, false, place))
        return status;
    if (int status = output->Sink->PutSourceSectors(place.First, file->StartSector, sectors, ProgressOf(output)))
        return status;
    place.Kept = true;
    if (shared)
        output->SharedExtentCopies.push_back(_COVER_BLOCK{file, place.First});
    out.Location = place.First;
    out.Length = size;
    out.ExtAttrLength = file->ExtAttrLength();
    return 0;
}

// Whether a file read from UDF has all of its data in one run of sectors
// from its first: data kept inside the file entry, or data with extents
// that are not recorded (holes), do not.
bool UDFDataInOneRun(const OrvelISONodeFile* file)
{
    const std::vector<_ISO_MEM_EXTENT*>& extents = file->Extras().UDFEntry->DataExtents;
    if (extents.size() != 1 || !extents[0] || !extents[0]->Holds(file->StartSector))
        return false;
    return extents[0]->EndSector() - file->StartSector >= SectorsOf(file->Size);
}

// The HFS or HFS+ record of a file read from an Apple volume, and which.
NodeHFSCatalogInfo* AppleRecord(OrvelISONodeFile* file, bool& plus)
{
    plus = file->Extras().HFSPlusRecord != nullptr;
    return plus ? file->Extras().HFSPlusRecord.get() : file->Extras().HFSRecord.get();
}

// An Apple volume's data fork that is not one run of sectors: several
// extents, or blocks smaller than a sector that start inside one.
bool AppleForkScattered(OrvelISONodeFile* file)
{
    bool plus = false;
    const NodeHFSCatalogInfo* record = AppleRecord(file, plus);
    if (!record || record->DataFork.empty())
        return false;
    NodeForkExtent first;
    return record->DataFork.size() > 1 ||
           !NameSectorsInSourceBlocks(file->Control, plus, record->DataFork.front().FirstSector, file->Size, first) ||
           first.StartBlock != record->DataFork.front().StartBlock;
}

// After a copy in place, an Apple file keeps its record (resource fork,
// Finder information, dates) with the data fork naming the copy; only a
// copy that the volume's blocks cannot name drops the record.
void RenameAppleDataFork(OrvelISONodeFile* file, uint32_t sectors)
{
    bool plus = false;
    NodeHFSCatalogInfo* record = AppleRecord(file, plus);
    if (!record)
        return;
    NodeForkExtent moved;
    if (!NameSectorsInSourceBlocks(file->Control, plus, file->StartSector, file->Size, moved)) {
        file->MakeExtras().HFSRecord.reset();
        file->MakeExtras().HFSPlusRecord.reset();
        return;
    }
    moved.Extent = file->Extent;
    moved.FirstSector = file->StartSector;
    moved.SectorCount = sectors;
    record->DataFork = {moved};
}

// The extents as the opened image recorded them; zero-length parts were
// not kept by the reader.
std::vector<FileExtentPiece> RecordedPieces(const OrvelISONodeObject* node)
{
    using orvel::iso9660::Le32;
    namespace rec = orvel::iso9660::dirrec;
    OrvelISONodeObject::RecordBuffer buffer;
    const std::span<const uint8_t> record = node->GetDirRecord(buffer);
    const uint32_t firstBytes = record.size() >= rec::kMinSize ? Le32(record.data() + rec::kDataLength) : 0;
    std::vector<FileExtentPiece> pieces;
    if (firstBytes)
        pieces.push_back({node->StartSector, firstBytes, node->ExtAttrLength()});
    for (const NodeISOExtent& more : node->Extras().MoreExtents)
        pieces.push_back({more.StartSector, more.Bytes, more.ExtAttrLength});
    return pieces;
}

// Every extent but the last ends on a sector boundary.  Other extents
// cannot be named again (by records or by UDF descriptors), nor joined by
// copying their sectors: such data is read through the node into one run.
bool PiecesEndOnSectors(const std::vector<FileExtentPiece>& pieces)
{
    for (size_t i = 0; i + 1 < pieces.size(); ++i)
        if (pieces[i].Length % kSector)
            return false;
    return true;
}

// A file of the opened image recorded in several ISO 9660 extents whose
// data this write leaves where it lies.
bool KeepsRecordedPieces(const OrvelISONodeObject* node, const OrvelOuputControl* output)
{
    if (node->Extras().MoreExtents.empty() || output->WriteAllData || node->Size == 0 ||
        (node->Flags & (kNodeOutsideImage | kNodeCallbackData)) || node->TrackFile)
        return false;
    return PiecesEndOnSectors(RecordedPieces(node));
}

// A new image: the extents' data sectors, one after another, make one run;
// they are copied sector for sector from the opened image.
int CopyRecordedPieces(OrvelISONodeFile* file, OrvelOuputControl* output, FilePlacement& out)
{
    uint64_t bytes = uint64_t{SectorsOf(file->Size)} * kSector;
    NewPlace place;
    if (int status = FindPlace(file, output, bytes, false, place))
        return status;
    uint32_t at = place.First;
    for (const FileExtentPiece& piece : RecordedPieces(file)) {
        const uint32_t sectors = SectorsOf(piece.Length);
        if (int status = output->Sink->PutSourceSectors(at, piece.Location + piece.ExtAttrLength, sectors,
                                                        ProgressOf(output)))
            return status;
        at += sectors;
    }
    place.Kept = true;
    out.Location = place.First;
    out.Length = file->Size;
    return 0;
}

// One run from location cut into records: each but the last names a whole
// number of sectors; only the first carries the extended attribute record.
std::vector<FileExtentPiece> SplitRun(uint32_t location, uint64_t length, uint8_t extAttr)
{
    std::vector<FileExtentPiece> pieces;
    uint32_t sector = location;
    uint64_t left = length;
    do {
        const uint32_t bytes = static_cast<uint32_t>(std::min<uint64_t>(left, kLargestExtentPiece));
        const uint8_t attr = pieces.empty() ? extAttr : 0;
        pieces.push_back({sector, bytes, attr});
        sector += attr + bytes / kSector;
        left -= bytes;
    } while (left != 0);
    return pieces;
}

// A save in place: data of the opened image stays where it lies, a file
// recorded in several ISO 9660 extents in those extents, except data of
// another file system that is not one run of sectors (several extents, data
// kept inside a UDF file entry, an Apple fork starting inside a sector),
// which the records cannot describe.
int KeepInPlace(OrvelISONodeFile* file, OrvelOuputControl* output, FilePlacement& out)
{
    const bool scattered = (!file->Extras().MoreExtents.empty() && !KeepsRecordedPieces(file, output)) ||
                           (file->Extras().UDFEntry && !UDFDataInOneRun(file)) || AppleForkScattered(file);
    if (scattered && !WritesIntoOpenedImage(output)) {
        // A session appended to a disc: the data is read from the disc into
        // one run of the new session, and the document stays as it is.
        return CopyThroughReadData(file, output, true, out);
    }
    if (scattered) {
        std::vector<_ISO_MEM_EXTENT*> old;
        bool plus = false;
        // An Apple file's extent is its first fork piece's, released below.
        if (file->Extent && !AppleRecord(file, plus))
            old.push_back(file->Extent);
        if (file->Extras().UDFEntry)
            old.insert(old.end(), file->Extras().UDFEntry->DataExtents.begin(),
                       file->Extras().UDFEntry->DataExtents.end());
        for (const NodeISOExtent& more : file->Extras().MoreExtents) old.push_back(more.Extent);
        for (auto* record : {&file->Extras().HFSRecord, &file->Extras().HFSPlusRecord})
            if (*record)
                for (const NodeForkExtent& fork : (*record)->DataFork) old.push_back(fork.Extent);
        if (int status = CopyThroughReadData(file, output, false, out))
            return status;
        for (_ISO_MEM_EXTENT* extent : old)
            if (extent)
                output->Map()->Release(extent);
        if (NodeExtras* extras = file->ExistingExtras())
            extras->UDFEntry.reset();
        RenameAppleDataFork(file, SectorsOf(file->Size));
        // The data now lies in one run without an extended attribute record.
        if (NodeExtras* extras = file->ExistingExtras())
            extras->MoreExtents.clear();
        file->SetExtAttrLength(0);
        return 0;
    }
    out.Location = file->StartSector;
    out.Length = file->Size;
    out.ExtAttrLength = file->ExtAttrLength();
    output->AdvanceProgress(SectorsOf(file->Size));
    return 0;
}

int Place(OrvelISONodeFile* file, OrvelOuputControl* output, FilePlacement& out, const EmptyFileChecks* checked)
{
    if (file->TrackFile)
        return 0;
    const bool outside = (file->Flags & (kNodeOutsideImage | kNodeCallbackData)) != 0;
    if (!outside && !output->WriteAllData)
        return file->Size ? KeepInPlace(file, output, out) : 0;
    output->ReportNode(file);
    if (file->Flags & kNodeCallbackData)
        return PlaceCallbackData(file, output, out);
    if (file->Flags & kNodeOutsideImage)
        return PlaceDiskFile(file, output, out, checked);
    if (file->Size == 0)
        return 0;
    // Data in several extents (another file system's, or an ISO 9660 file
    // recorded in pieces) goes into one run.
    if (!file->Extras().MoreExtents.empty() && PiecesEndOnSectors(RecordedPieces(file)))
        return CopyRecordedPieces(file, output, out);
    if (file->Extras().UDFEntry || file->Extras().HFSRecord || file->Extras().HFSPlusRecord ||
        !file->Extras().MoreExtents.empty())
        return CopyThroughReadData(file, output, true, out);
    return CopySourceExtent(file, output, out);
}

constexpr size_t kChecksPerThread = 1024;
constexpr unsigned kMostCheckThreads = 4;

bool ByNode(const std::pair<const OrvelISONodeObject*, int>& a, const std::pair<const OrvelISONodeObject*, int>& b)
{
    return std::less<>()(a.first, b.first);
}

}  // namespace

void EmptyFileChecks::CheckAhead(const std::vector<OrvelISONodeObject*>& children)
{
    verdicts_.clear();
    for (const OrvelISONodeObject* child : children)
        if (WasEmptyDiskFile(child))
            verdicts_.emplace_back(child, 0);
    ForEachOnFewThreads(verdicts_.size(), kChecksPerThread, kMostCheckThreads,
                        [this](size_t i) { verdicts_[i].second = CheckStillEmpty(verdicts_[i].first); });
    std::sort(verdicts_.begin(), verdicts_.end(), ByNode);
}

std::optional<int> EmptyFileChecks::VerdictOn(const OrvelISONodeFile* file) const
{
    const std::pair<const OrvelISONodeObject*, int> key{file, 0};
    auto it = std::lower_bound(verdicts_.begin(), verdicts_.end(), key, ByNode);
    if (it == verdicts_.end() || it->first != file || it->second == 1)
        return std::nullopt;
    return it->second;
}

int PlaceFileData(OrvelISONodeFile* file, OrvelOuputControl* output, FilePlacement& out,
                  const EmptyFileChecks* checked)
{
    out = FilePlacement{};
    const int status = Place(file, output, out, checked);
    if (status) {
        output->ReportError(file, status);
        return status;
    }
    out.Pieces = KeepsRecordedPieces(file, output) ? RecordedPieces(file)
                                                   : SplitRun(out.Location, out.Length, out.ExtAttrLength);
    file->OutputSector = out.Location;
    file->Size = out.Length;
    file->OutputRun = output->RunNumber;
    return 0;
}

std::vector<PlacedDataRun> KeptDataRuns(const OrvelISONodeObject* node, const OrvelOuputControl* output)
{
    std::vector<PlacedDataRun> runs;
    if (!KeepsRecordedPieces(node, output))
        return runs;
    for (const FileExtentPiece& piece : RecordedPieces(node))
        runs.push_back({piece.Location + piece.ExtAttrLength, piece.Length});
    return runs;
}

int CheckDiskFileSizes(const OrvelISONodeObject* root)
{
    std::vector<const OrvelISONodeObject*> files;
    std::vector<const OrvelISONodeObject*> pending{root};
    while (!pending.empty()) {
        const OrvelISONodeObject* node = pending.back();
        pending.pop_back();
        if (node->IsFolder()) {
            for (const OrvelISONodeObject* child : static_cast<const OrvelISONodeTree*>(node)->Children)
                pending.push_back(child);
        } else if (node->IsFile() && (node->Flags & kNodeOutsideImage) && !(node->Flags & kNodeCallbackData) &&
                   !node->TrackFile) {
            files.push_back(node);
        }
    }
    std::vector<int> verdicts(files.size(), 0);
    ForEachOnFewThreads(files.size(), kChecksPerThread, kMostCheckThreads, [&](size_t i) {
        // A file that is gone is the placement's failure, named there with
        // its node.
        const auto status = orvel::platform::StatPath(files[i]->Extras().SourcePath, true);
        if (status && status->isRegular && status->size > kMaxExtentBytes)
            verdicts[i] = kImageFileTooLarge;
    });
    for (int verdict : verdicts)
        if (verdict)
            return verdict;
    return 0;
}
