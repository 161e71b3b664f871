// Extraction of files and folders to a disk folder, and the UDF file entry of
// a node.
//
// Names come from inside an image and are never trusted: every component,
// folders included, has its separators and NUL bytes replaced and "." or
// ".." replaced, so nothing is written outside the folder the user chose;
// and nothing already in that folder is followed (see ExtractFolder).
#include <algorithm>
#include <cstring>

#include "core/status_codes.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "platform/extract_folder.h"
#include "platform/file.h"

using orvel::platform::ExtractFile;
using orvel::platform::ExtractFolder;

namespace {

constexpr uint32_t kPieceSectors = 64;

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

int ExtractCallbackData(OrvelISONodeFile* file, ExtractFile& out, ExtractProgress progress, void* user)
{
    if (!file->DataCallback)
        return kImageFailed;
    uint64_t size = 0;
    // A source that cannot tell its size has nothing sound to extract.
    if (int status = file->DataCallback(file, kNodeDataSize, nullptr, 0, &size))
        return status;
    file->Size = size;
    const uint32_t pieceBytes = file->Control->SectorSize * kPieceSectors;
    std::vector<uint8_t> buffer(pieceBytes);
    int status = 0;
    for (uint64_t done = 0; done < size;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(pieceBytes, size - done));
        if ((status = file->DataCallback(file, done, buffer.data(), n, nullptr)) != 0)
            break;
        if (!out.Write(buffer.data(), n)) {
            status = kImageFailed;
            break;
        }
        done += n;
        Report(progress, user, file, done);
    }
    file->DataCallback(file, kNodeDataEndReads, nullptr, 0, nullptr);
    return status;
}

int ExtractImageData(OrvelISONodeObject* node, ExtractFile& out, ExtractProgress progress, void* user)
{
    OrvelISOControl* control = node->Control;
    const uint32_t sectorSize = control->SectorSize;
    const uint32_t attributeSectors = node->DirRecord.size() > 1 ? node->DirRecord[1] : 0;
    uint64_t sector = uint64_t{node->StartSector} + attributeSectors;
    std::vector<uint8_t> buffer;
    for (uint64_t done = 0; done < node->Size;) {
        const uint64_t bytes = std::min<uint64_t>(uint64_t{kPieceSectors} * sectorSize, node->Size - done);
        const uint32_t sectors = static_cast<uint32_t>((bytes + sectorSize - 1) / sectorSize);
        if (sector + sectors > UINT32_MAX)
            return kImageReadFailed;
        if (int status = control->ReadSectorsToBuffer(static_cast<uint32_t>(sector), sectors, buffer))
            return status;
        if (!out.Write(buffer.data(), bytes))
            return kImageFailed;
        sector += sectors;
        done += bytes;
        Report(progress, user, node, done);
    }
    return 0;
}

int ExtractUDFData(OrvelISONodeObject* node, const std::vector<uint8_t>& entry, ExtractFile& out,
                   ExtractProgress progress, void* user)
{
    uint64_t length = 0;
    for (int i = 7; i >= 0; --i)
        length = (length << 8) | entry[56 + i];
    OrvelISOControl* control = node->Control;
    const uint32_t pieceBytes = control->UDFBlockSize * kPieceSectors;
    std::vector<uint8_t> work(size_t{pieceBytes} + 2 * size_t{control->UDFBlockSize});
    for (uint64_t done = 0; done < length;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(pieceBytes, length - done));
        if (int status = control->ReadUDFFileData(entry.data(), entry.size(), node->UDFEntry->PartitionRef, done, n, work.data(),
                                                  work.size()))
            return status;
        if (!out.Write(work.data(), n))
            return kImageFailed;
        Report(progress, user, node, done);
        done += n;
    }
    return 0;
}

int ExtractForkData(OrvelISONodeObject* node, const NodeHFSCatalogInfo& record, bool plus, ExtractFile& out)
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
        const int status = plus ? control->ReadHFSPlusFork(record.DataFork, done, n, work.data(), &got)
                                : control->ReadHFSFork(record.DataFork, done, n, work.data(), &got);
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
    const auto source = orvel::platform::StatPath(node->SourcePath, true);
    if (source && folder.HoldsFile(name, *source))
        return 0;
    orvel::platform::File in;
    if (!source || !in.Open(node->SourcePath, orvel::platform::File::Mode::Read))
        return kImageFailed;
    ExtractFile out;
    if (!folder.CreateFile(name, out) || !out.CopyFrom(in))
        return kImageFailed;
    out.SetTimes(source->lastAccess, source->lastWrite);
    return out.Close() ? 0 : kImageFailed;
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

int OrvelISONodeFile::Extract(const std::string& folderPath, uint8_t overwrite, ExtractProgress progress,
                              void* user)
{
    Report(progress, user, this, 0);
    ExtractFolder folder;
    if (!folder.Open(folderPath))
        return kImageFailed;
    const std::string name = SafeComponent(Name);
    switch (folder.TargetForFile(name, overwrite != 0)) {
    case ExtractFolder::FileTarget::Refuse:
        return kImageFailed;
    case ExtractFolder::FileTarget::Keep:
        return 0;
    case ExtractFolder::FileTarget::Write:
        break;
    }
    if (!(Flags & kNodeCallbackData) && (Flags & kNodeOutsideImage)) {
        Report(progress, user, this, Size);
        return ExtractDiskFile(this, folder, name);
    }
    std::vector<uint8_t> udfEntry;
    if (!(Flags & kNodeOutsideImage) && !HFSPlusRecord && !HFSRecord && UDFEntry) {
        if (int status = ReadUDFFileEntry(udfEntry))
            return status;
        if (udfEntry.size() < 64)
            return kImageInvalidFileEntry;
    }
    ExtractFile out;
    if (!folder.CreateFile(name, out))
        return kImageFailed;
    int status = 0;
    bool setDate = true;
    if (Flags & kNodeCallbackData) {
        status = ExtractCallbackData(this, out, progress, user);
    } else if (HFSPlusRecord || HFSRecord) {
        status = ExtractForkData(this, HFSPlusRecord ? *HFSPlusRecord : *HFSRecord, HFSPlusRecord != nullptr, out);
        setDate = false;
    } else if (UDFEntry) {
        status = ExtractUDFData(this, udfEntry, out, progress, user);
    } else {
        status = ExtractImageData(this, out, progress, user);
    }
    if (status == 0 && setDate)
        ApplyNodeDate(this, out);
    if (!out.Close() && status == 0)
        status = kImageFailed;
    return status;
}

int OrvelISONodeTree::Extract(const std::string& folderPath, uint8_t overwrite, ExtractProgress progress,
                              void* user)
{
    Report(progress, user, this, 0);
    std::string childrenPath = folderPath;
    if (Parent) {
        ExtractFolder folder;
        if (!folder.Open(folderPath))
            return kImageFailed;
        const std::string name = SafeComponent(Name);
        const auto existing = folder.Lookup(name);
        if (existing != ExtractFolder::Entry::None && existing != ExtractFolder::Entry::Folder)
            return kImageFailed;
        ExtractFolder inside;
        if (!folder.EnterFolder(name, inside))
            return kImageFailed;
        childrenPath = JoinPath(folderPath, name);
    }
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
    if (!UDFEntry)
        return kImageFailed;
    const uint32_t length = std::min<uint32_t>(UDFEntry->EntryLength, 65536);
    const uint32_t blockSize = Control->UDFBlockSize;
    if (blockSize == 0)
        return kImageFailed;
    const uint32_t blocks = (length + blockSize - 1) / blockSize;
    std::vector<uint8_t> buffer(size_t{blocks} * blockSize);
    if (int status = Control->ReadUDFBlocks(UDFEntry->EntryBlock, UDFEntry->PartitionRef, blocks, buffer.data()))
        return status;
    entry = std::move(buffer);
    return 0;
}
