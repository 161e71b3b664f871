// Extraction of files and folders to a disk folder, and the UDF file entry of
// a node.
//
// Names come from inside an image and are never trusted: every component,
// folders included, has its separators and NUL bytes replaced and "." or
// ".." replaced, so nothing is written outside the folder the user chose;
// and nothing already in that folder is followed (see ExtractFolder).
#include <algorithm>
#include <cstring>
#include <memory>

#include "core/status_codes.h"
#include "imagetree/iso9660_layout.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/node_extract_source.h"
#include "imagetree/tree_extract.h"
#include "platform/extract_folder.h"
#include "platform/file.h"

using orvel::platform::ExtractFile;
using orvel::platform::ExtractFolder;

namespace {

constexpr uint32_t kPieceSectors = 64;
// Files of the image from this size on are given their size before the copy.
constexpr uint64_t kSizeFirstBytes = uint64_t{8} << 20;

// Holds the source's lock, when there is one, for one read.
class SourceReadLock {
public:
    explicit SourceReadLock(const ExtractSource& source) : lock_(source.Lock) { if (lock_) lock_->lock(); }
    ~SourceReadLock() { if (lock_) lock_->unlock(); }
    SourceReadLock(const SourceReadLock&) = delete;
    SourceReadLock& operator=(const SourceReadLock&) = delete;

private:
    std::recursive_mutex* lock_;
};

std::string JoinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

bool NodeDateToFileTime(const OrvelISONodeObject* node, orvel::platform::FileTime* out)
{
    orvel::platform::SystemTime time;
    time.year = static_cast<uint16_t>(node->Date[0] + 1900);
    time.month = node->Date[1];
    time.day = node->Date[2];
    time.hour = node->Date[3];
    time.minute = node->Date[4];
    time.second = node->Date[5];
    return orvel::platform::SystemTimeToFileTime(time, *out);
}

void ApplyNodeDate(const OrvelISONodeObject* node, ExtractFile& file)
{
    orvel::platform::FileTime time;
    if (NodeDateToFileTime(node, &time))
        file.SetTimes(time, time);
}

void Report(ExtractProgress progress, void* user, OrvelISONodeObject* node, uint64_t done)
{
    if (progress)
        progress(user, node, done);
}

// Whether to stop between two pieces of a file.  Only where progress is
// reported: a caller without one extracts files whole.
bool StopsInside(ExtractProgress progress, const OrvelISONodeObject* node)
{
    return progress && node->Control->CancelExtract.load() != 0;
}

int ExtractCallbackData(OrvelISONodeFile* file, ExtractFile& out, ExtractProgress progress, void* user,
                        const ExtractSource& source)
{
    if (!file->GetDataCallback())
        return kImageFailed;
    uint64_t size = 0;
    {
        SourceReadLock hold(source);
        // A source that cannot tell its size has nothing sound to extract.
        if (int status = file->GetDataCallback()(file, kNodeDataSize, nullptr, 0, &size))
            return status;
        file->Size = size;
    }
    const uint32_t pieceBytes = file->Control->SectorSize * kPieceSectors;
    std::vector<uint8_t> buffer(pieceBytes);
    int status = 0;
    for (uint64_t done = 0; done < size;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(pieceBytes, size - done));
        {
            SourceReadLock hold(source);
            status = file->GetDataCallback()(file, done, buffer.data(), n, nullptr);
        }
        if (status != 0)
            break;
        if (!out.Write(buffer.data(), n)) {
            status = kImageFailed;
            break;
        }
        done += n;
        Report(progress, user, file, done);
        if (done < size && StopsInside(progress, file)) {
            status = kExtractCancelled;
            break;
        }
    }
    SourceReadLock hold(source);
    file->GetDataCallback()(file, kNodeDataEndReads, nullptr, 0, nullptr);
    return status;
}

struct DataPiece {
    uint64_t FirstSector;
    uint64_t Bytes;
};

// The runs of sectors holding a file of the opened image, in order: one, or
// one per extent of a file recorded in several.  Together they hold no more
// than the node's size.
std::vector<DataPiece> ImageDataPieces(const OrvelISONodeObject* node)
{
    namespace dirrec = orvel::iso9660::dirrec;
    const uint32_t attributeSectors = node->ExtAttrLength();
    if (node->Extras().MoreExtents.empty())
        return {{uint64_t{node->StartSector} + attributeSectors, node->Size}};
    // A file of several extents keeps its record in memory.
    OrvelISONodeObject::RecordBuffer buffer;
    const std::span<const uint8_t> record = node->GetDirRecord(buffer);
    const uint64_t firstBytes = record.size() >= dirrec::kMinSize
                                    ? orvel::iso9660::Le32(record.data() + dirrec::kDataLength)
                                    : 0;
    std::vector<DataPiece> pieces = {{uint64_t{node->StartSector} + attributeSectors, firstBytes}};
    for (const NodeISOExtent& more : node->Extras().MoreExtents)
        pieces.push_back({uint64_t{more.StartSector} + more.ExtAttrLength, more.Bytes});
    uint64_t left = node->Size;
    for (DataPiece& piece : pieces) {
        piece.Bytes = std::min(piece.Bytes, left);
        left -= piece.Bytes;
    }
    return pieces;
}

// bytes of the run from sector on, read through the document in pieces of
// whole sectors (so a run the image holds only part of fails to read).
int CopyPieceThroughDocument(OrvelISONodeObject* node, uint64_t sector, uint64_t bytes, ExtractFile& out,
                             const ExtractSource& source)
{
    OrvelISOControl* control = node->Control;
    const uint32_t sectorSize = control->SectorSize;
    std::vector<uint8_t> buffer;
    while (bytes > 0) {
        const uint64_t n = std::min<uint64_t>(uint64_t{kPieceSectors} * sectorSize, bytes);
        const uint32_t sectors = static_cast<uint32_t>((n + sectorSize - 1) / sectorSize);
        if (sector + sectors > UINT32_MAX)
            return kImageReadFailed;
        {
            SourceReadLock hold(source);
            if (int status = control->ReadSectorsToBuffer(static_cast<uint32_t>(sector), sectors, buffer))
                return status;
        }
        if (!out.Write(buffer.data(), n))
            return kImageFailed;
        sector += sectors;
        bytes -= n;
    }
    return 0;
}

// A run lying whole in a plain image file is copied from the file inside
// the kernel; any other goes through the document.
int CopyPiece(OrvelISONodeObject* node, uint64_t sector, uint64_t bytes, ExtractFile& out,
              const ExtractSource& source)
{
    const uint32_t sectorSize = node->Control->SectorSize;
    const uint64_t wholeSectors = (bytes + sectorSize - 1) / sectorSize * sectorSize;
    uint64_t fileOffset = 0;
    if (!source.Direct || sector > UINT32_MAX ||
        !source.View.FileRange(sector * sectorSize, wholeSectors, &fileOffset))
        return CopyPieceThroughDocument(node, sector, bytes, out, source);
    switch (out.CopyRange(source.View.Descriptor, fileOffset, bytes)) {
    case ExtractFile::CopyResult::Done:
        return 0;
    case ExtractFile::CopyResult::Short:
        return kImageReadFailed;
    case ExtractFile::CopyResult::Failed:
        break;
    }
    return kImageFailed;
}

int CopyImageData(OrvelISONodeObject* node, ExtractFile& out, ExtractProgress progress, void* user,
                  const ExtractSource& source)
{
    const uint32_t sectorSize = node->Control->SectorSize;
    // Without a progress to report a run is copied in one go.
    const uint64_t stepSectors = std::max<uint64_t>(source.ProgressStepBytes / sectorSize, kPieceSectors);
    const uint64_t stepBytes = progress ? stepSectors * sectorSize : UINT64_MAX / 2;
    const std::vector<DataPiece> pieces = ImageDataPieces(node);
    uint64_t done = 0;
    for (const DataPiece& piece : pieces) {
        uint64_t sector = piece.FirstSector;
        for (uint64_t left = piece.Bytes; left > 0;) {
            const uint64_t bytes = std::min(stepBytes, left);
            if (int status = CopyPiece(node, sector, bytes, out, source))
                return status;
            sector += bytes / sectorSize;
            left -= bytes;
            done += bytes;
            Report(progress, user, node, done);
            if (done < node->Size && StopsInside(progress, node))
                return kExtractCancelled;
        }
    }
    return done == node->Size ? 0 : kImageReadFailed;
}

// A large file is given its size before its data is copied: growing it with
// every write costs the file system a little more than the one call does.
// Should the copy fail, the file is cut back to the bytes that came, as it
// would have stood without.
int ExtractImageData(OrvelISONodeObject* node, ExtractFile& out, ExtractProgress progress, void* user,
                     const ExtractSource& source)
{
    const bool sized = node->Size >= kSizeFirstBytes && out.SetSize(node->Size);
    const int status = CopyImageData(node, out, progress, user, source);
    if (status != 0 && sized)
        out.CutToWritten();
    return status;
}

int ExtractUDFData(OrvelISONodeObject* node, const std::vector<uint8_t>& entry, ExtractFile& out,
                   ExtractProgress progress, void* user, const ExtractSource& source)
{
    uint64_t length = 0;
    for (int i = 7; i >= 0; --i)
        length = (length << 8) | entry[56 + i];
    OrvelISOControl* control = node->Control;
    const uint32_t pieceBytes = control->UDFBlockSize * kPieceSectors;
    std::vector<uint8_t> work(size_t{pieceBytes} + 2 * size_t{control->UDFBlockSize});
    for (uint64_t done = 0; done < length;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(pieceBytes, length - done));
        {
            SourceReadLock hold(source);
            if (int status = control->ReadUDFFileData(entry.data(), entry.size(), node->Extras().UDFEntry->PartitionRef,
                                                      done, n, work.data(), work.size()))
                return status;
        }
        if (!out.Write(work.data(), n))
            return kImageFailed;
        Report(progress, user, node, done);
        done += n;
        if (done < length && StopsInside(progress, node))
            return kExtractCancelled;
    }
    return 0;
}

int ExtractForkData(OrvelISONodeObject* node, const NodeHFSCatalogInfo& record, bool plus, ExtractFile& out,
                    const ExtractSource& source)
{
    OrvelISOControl* control = node->Control;
    const uint32_t blockSize = plus ? control->SourceHFSPlusBlockSize : control->SourceHFSBlockSize;
    if (blockSize == 0)
        return kImageFailed;
    const uint32_t pieceBytes = blockSize * 64;
    std::vector<uint8_t> work(size_t{blockSize} * 65);
    for (uint64_t done = 0; done < node->Size;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(pieceBytes, node->Size - done));
        uint32_t got = 0;
        int status = 0;
        {
            SourceReadLock hold(source);
            status = plus ? control->ReadHFSPlusFork(record.DataFork, done, n, work.data(), &got)
                          : control->ReadHFSFork(record.DataFork, done, n, work.data(), &got);
        }
        if (status != 0 || got != n || !out.Write(work.data(), n))
            return kImageFailed;
        done += n;
    }
    return 0;
}

// A disk-attached file is copied with its own times.  When the target is the
// source itself (the same file by any path) nothing is done: replacing it
// would destroy the very data being extracted.
int ExtractDiskFile(OrvelISONodeObject* node, const ExtractFolder& folder, const std::string& name)
{
    const auto source = orvel::platform::StatPath(node->Extras().SourcePath, true);
    if (source && folder.HoldsFile(name, *source))
        return 0;
    orvel::platform::File in;
    if (!source || !in.Open(node->Extras().SourcePath, orvel::platform::File::Mode::Read))
        return kImageFailed;
    ExtractFile out;
    if (!folder.CreateFile(name, out))
        return kImageFailed;
    bool whole = out.CopyFrom(in);
    if (whole)
        out.SetTimes(source->lastAccess, source->lastWrite);
    const uint64_t written = out.Written();
    whole = out.Close() && whole;
    if (whole)
        return 0;
    folder.SetAsideIncomplete(name, written);
    return kImageFailed;
}

}  // namespace

std::string SafeComponent(const std::string& name)
{
    std::string safe = ReplaceSlashes(name);
    if (safe.empty() || safe == ".")
        return "_";
    if (safe == "..")
        return "__";
    return safe;
}

std::string ReplaceSlashes(const std::string& name)
{
    std::string safe = CutUtf8Bytes(name, 1023);
    for (char& c : safe) {
        if (c == '\\' || c == '/' || c == '\0')
            c = '_';
    }
    return safe;
}

ExtractSource::ExtractSource(OrvelISOControl* control)
{
    Direct = control && GetPlainStreamView(control->SourceFile, &View);
    Lock = control ? &control->SourceLock : nullptr;
}

int ExtractFileInto(OrvelISONodeFile* file, const ExtractFolder& folder, const std::string& name, bool overwrite,
                    ExtractProgress progress, void* user, ExtractSource& source)
{
    const int32_t flags = file->Flags;
    const bool diskFile = !(flags & kNodeCallbackData) && (flags & kNodeOutsideImage);
    // Sectors the image does not have: nothing of the file is made.
    if ((flags & kNodeDamaged) && !(flags & kNodeOutsideImage))
        return kImageReadFailed;
    const NodeExtras& extras = file->Extras();
    const bool udfFile = !(flags & kNodeOutsideImage) && !extras.HFSPlusRecord && !extras.HFSRecord && extras.UDFEntry;
    // A disk file and a UDF file do work of their own before the file is
    // made, which a file kept must not need: for them the look at the name
    // comes first.  With overwrite the creation refuses a folder by itself,
    // and replaces a file or link: the look is needed only to keep.
    if (!overwrite && (diskFile || udfFile)) {
        switch (folder.TargetForFile(name, false)) {
        case ExtractFolder::FileTarget::Refuse:
            return kImageFailed;
        case ExtractFolder::FileTarget::Keep:
            return 0;
        case ExtractFolder::FileTarget::Write:
            break;
        }
    }
    if (diskFile) {
        Report(progress, user, file, file->Size);
        return ExtractDiskFile(file, folder, name);
    }
    std::vector<uint8_t> udfEntry;
    if (udfFile) {
        SourceReadLock hold(source);
        if (int status = file->ReadUDFFileEntry(udfEntry))
            return status;
        if (udfEntry.size() < 64)
            return kImageInvalidFileEntry;
    }
    ExtractFile out;
    switch (folder.CreateFileFor(name, overwrite, out)) {
    case ExtractFolder::FileTarget::Refuse:
        return kImageFailed;
    case ExtractFolder::FileTarget::Keep:
        return 0;
    case ExtractFolder::FileTarget::Write:
        break;
    }
    int status = 0;
    bool setDate = true;
    if (flags & kNodeCallbackData) {
        status = ExtractCallbackData(file, out, progress, user, source);
    } else if (extras.HFSPlusRecord || extras.HFSRecord) {
        status = ExtractForkData(file, extras.HFSPlusRecord ? *extras.HFSPlusRecord : *extras.HFSRecord,
                                 extras.HFSPlusRecord != nullptr, out, source);
        setDate = false;
    } else if (extras.UDFEntry) {
        status = ExtractUDFData(file, udfEntry, out, progress, user, source);
    } else {
        status = ExtractImageData(file, out, progress, user, source);
    }
    if (status == 0 && setDate)
        ApplyNodeDate(file, out);
    const uint64_t written = out.Written();
    if (!out.Close() && status == 0)
        status = kImageFailed;
    // A file cut short by cancel would pass for a whole one: it goes.  One
    // cut short by a failure is set aside.
    if (status == kExtractCancelled)
        folder.RemoveFile(name);
    else if (status != 0)
        folder.SetAsideIncomplete(name, written);
    return status;
}

int OrvelISONodeFile::Extract(const std::string& folderPath, uint8_t overwrite, ExtractProgress progress,
                              void* user)
{
    Report(progress, user, this, 0);
    ExtractFolder folder;
    if (!folder.Open(folderPath))
        return kImageFailed;
    ExtractSource source(Control);
    const int status = ExtractFileInto(this, folder, SafeComponent(Name), overwrite != 0, progress, user, source);
    return status == kExtractCancelled ? 0 : status;
}

// Without a progress to report (whose callers expect one file after another)
// the files are written on several threads.
int OrvelISONodeTree::Extract(const std::string& folderPath, uint8_t overwrite, ExtractProgress progress,
                              void* user)
{
    if (!progress) {
        ExtractRequest request;
        request.Overwrite = overwrite != 0;
        return ExtractNodeList({this}, folderPath, request);
    }
    Report(progress, user, this, 0);
    std::string childrenPath = folderPath;
    auto folder = std::make_shared<ExtractFolder>();
    if (!folder->Open(folderPath))
        return kImageFailed;
    if (Parent) {
        const std::string name = SafeComponent(Name);
        const auto existing = folder->Lookup(name);
        if (existing != ExtractFolder::Entry::None && existing != ExtractFolder::Entry::Folder)
            return kImageFailed;
        auto inside = std::make_shared<ExtractFolder>();
        if (!folder->EnterFolder(name, *inside))
            return kImageFailed;
        folder = std::move(inside);
        childrenPath = JoinPath(folderPath, name);
    }
    folder.reset();
    int status = 0;
    for (OrvelISONodeObject* child : Children) {
        if (Control->CancelExtract.load() != 0)
            break;
        status = child->Extract(childrenPath, overwrite, progress, user);
        if (status != 0)
            break;
    }
    return status;
}

int OrvelISONodeObject::ReadUDFFileEntry(std::vector<uint8_t>& entry)
{
    if (!Extras().UDFEntry)
        return kImageFailed;
    const uint32_t length = std::min<uint32_t>(Extras().UDFEntry->EntryLength, 65536);
    const uint32_t blockSize = Control->UDFBlockSize;
    if (blockSize == 0)
        return kImageFailed;
    const uint32_t blocks = (length + blockSize - 1) / blockSize;
    std::vector<uint8_t> buffer(size_t{blocks} * blockSize);
    if (int status = Control->ReadUDFBlocks(Extras().UDFEntry->EntryBlock, Extras().UDFEntry->PartitionRef, blocks,
                                            buffer.data()))
        return status;
    entry = std::move(buffer);
    return 0;
}
