/*
 * Implements a file node of the image tree: its naming, loading and copying, and the reading of
 * its contents from a callback, a disk file or the opened image. The node's Flags and extras
 * decide the source, and ReadData turns them into a call to one of the local read helpers.
 * LoadFromFindData marks a node as a callback file, whose callback and context sit in a separately
 * allocated source that exists only once one of them is set. CopyFrom and the destructor work
 * together through a shared holder count, so copies of a callback file end in a single release
 * call.
 */
#include "imagetree/iso_node_file.h"

#include <algorithm>
#include <cstring>

#include "core/status_codes.h"
#include "imagetree/iso9660_reader.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "platform/file.h"

// An opened image holds a node per file, tens of thousands of them: the
// fields are ordered so that a file's node fills 160 bytes with no gaps.
static_assert(sizeof(void*) != 8 || sizeof(OrvelISONodeFile) <= 160);

// Storing the parent does not link the node into it, which is why SetName asks the parent whether
// it holds this child before touching its index.
OrvelISONodeFile::OrvelISONodeFile(OrvelISOControl* control, OrvelISONodeTree* parent, const char* name)
    : OrvelISONodeObject(control), Parent(parent)
{
    Kind = kNodeKindFile;
    Name = name ? name : "";
}

// The callback hears "release" once per source: copies share the holder
// count, and only the last node to go sends it.
OrvelISONodeFile::~OrvelISONodeFile()
{
    // The flag alone is not enough: a node from LoadFromFindData may be destroyed before its
    // callback was set.
    if (!(Flags & kNodeCallbackData) || !GetDataCallback())
        return;
    // fetch_sub returns the count before the subtraction, so 1 means this was the last holder.
    // Without a Holders count the source was not shared and the release goes out directly.
    if (callback_->Holders && callback_->Holders->fetch_sub(1) != 1)
        return;
    callback_->Callback(this, kNodeDataRelease, nullptr, 0, nullptr);
}

NodeCallbackSource& OrvelISONodeFile::MakeCallbackSource()
{
    if (!callback_)
        callback_ = std::make_unique<NodeCallbackSource>();
    return *callback_;
}

// Setting null on a node without a source allocates nothing, so ordinary files stay small; with a
// source present, null clears the stored callback.
void OrvelISONodeFile::SetDataCallback(NodeDataCallback callback)
{
    if (callback || callback_)
        MakeCallbackSource().Callback = callback;
}

void OrvelISONodeFile::SetDataContext(void* context)
{
    if (context || callback_)
        MakeCallbackSource().Context = context;
}

int OrvelISONodeFile::SetName(const char* name)
{
    if (!name)
        return 0;
    const bool linked = Parent && Parent->HoldsChild(this);
    if (linked) {
        // Checked before anything changes: a refused name leaves both the node and the parent's
        // index as they were.
        if (int status = Parent->CheckChildName(this, name))
            return status;
        // Taken out while Name still holds the old text, and indexed again only after SetNameBase,
        // which may cut the new name.
        Parent->UnindexName(this);
    }
    SetNameBase(name);
    if (linked)
        Parent->IndexName(this);
    return 0;
}

int OrvelISONodeFile::LoadFromDisk(const char* path)
{
    bool isFolder = false;
    if (int status = LoadFromDiskBase(path, &isFolder))
        return status;
    if (isFolder)
        return kImageFailed;
    if (Parent)
        Parent->SetModified(1);
    return 0;
}

int OrvelISONodeFile::CopyFrom(OrvelISONodeObject* source)
{
    auto* file = dynamic_cast<OrvelISONodeFile*>(source);
    if (!file)
        return kImageFailed;
    if (int status = CopyFromBase(source))
        return status;
    SetDataContext(file->GetDataContext());
    SetDataCallback(file->GetDataCallback());
    XAFileNumber = file->XAFileNumber;
    if ((Flags & kNodeCallbackData) && GetDataCallback()) {
        // The source has a callback too: this one came from it.
        std::shared_ptr<std::atomic<int>>& holders = file->callback_->Holders;
        // The first copy creates the count at 1 for the source itself, and the line below adds
        // this node, giving 2. When both are deleted, the first destructor sees 2 and stays
        // silent, the second sees 1 and sends the release.
        if (!holders)
            holders = std::make_shared<std::atomic<int>>(1);
        callback_->Holders = holders;
        holders->fetch_add(1);
    }
    if (Parent)
        Parent->SetModified(1);
    SetModified(1);
    return 0;
}

int OrvelISONodeFile::LoadFromFindData(const _WIN32_FIND_DATA_RECORD& record)
{
    // A non-zero high half means 4 GiB or more; it is refused before the node is changed.
    if (record.FileSizeHigh != 0)
        return kImageFileTooLarge;
    Flags = kNodeOutsideImage | kNodeCallbackData;
    const size_t slash = record.FileName.find_last_of("\\/");
    Name = CutUtf8Characters(slash == std::string::npos ? record.FileName : record.FileName.substr(slash + 1),
                             kNodeNameMaxCharacters);
    if (NodeExtras* extras = ExistingExtras())
        extras->SourcePath.clear();
    Attributes = 0;
    // Takes the old size out of the document's count and puts the new one in; on failure the old
    // size stays counted.
    if (int status = SetCountedSize(record.FileSizeLow))
        return status;
    OrvelISOControl::FileTimeToNodeDate(orvel::platform::FileTime{record.LastWriteTime}, Date.data());
    ClearRecord();
    StartSector = 0;
    SectorCount = 0;
    // The document is marked directly because the node's own SetModified does nothing once
    // kNodeOutsideImage is set.
    Control->SetModified(1);
    if (Parent)
        Parent->SetModified(1);
    return 0;
}

namespace {

int ReadFromCallback(OrvelISONodeFile* file, void* buffer, uint64_t offset, uint32_t count)
{
    if (!file->GetDataCallback())
        return kImageReadFailed;
    uint64_t size = 0;
    // Commands travel in the callback's offset argument. The size is asked for on every read, so
    // Size follows a source that has changed.
    if (int status = file->GetDataCallback()(file, kNodeDataSize, nullptr, 0, &size))
        return status;
    file->Size = size;
    // Comparing with size - offset avoids the overflow that offset + count could cause.
    if (size < offset || size - offset < count)
        return kImageReadFailed;
    const int status = file->GetDataCallback()(file, offset, buffer, count, nullptr);
    if (status == 0)
        file->GetDataCallback()(file, kNodeDataEndReads, nullptr, 0, nullptr);
    return status;
}

// A disk file that has become shorter than the node says is a read failure,
// never bytes left as they were in the caller's buffer.
int ReadFromDiskFile(const OrvelISONodeObject* node, void* buffer, uint64_t offset, uint32_t count)
{
    if (node->Size < offset || node->Size - offset < count)
        return kImageReadFailed;
    orvel::platform::File file;
    if (!file.Open(node->Extras().SourcePath, orvel::platform::File::Mode::Read))
        return kImageReadFailed;
    const int64_t got = file.ReadAt(buffer, count, offset);
    return got == static_cast<int64_t>(count) ? 0 : kImageReadFailed;
}

int ReadFromImage(OrvelISONodeObject* node, void* buffer, uint64_t offset, uint32_t count)
{
    // Data in several extents is not one consecutive run, so the sector arithmetic below would not
    // hold for it.
    if (!node->Extras().MoreExtents.empty())
        return orvel::iso9660::ReadMultiExtentData(node, buffer, offset, count);
    OrvelISOControl* control = node->Control;
    if (node->Size < offset || node->Size - offset < count)
        return kImageReadFailed;
    if (count == 0)
        return 0;
    const uint32_t sectorSize = control->SectorSize;
    const uint32_t attributeSectors = node->ExtAttrLength();
    // Extended attribute sectors precede the data and are skipped. With 2048-byte sectors,
    // StartSector 100 and no attributes, offset 5000 gives sector 102 and 904 bytes within it. A
    // count of 6000 then takes 1144 bytes from sector 102, 4096 from 103 and 104, and 760 from
    // 105.
    uint64_t sector = offset / sectorSize + node->StartSector + attributeSectors;
    uint32_t within = static_cast<uint32_t>(offset % sectorSize);
    auto* out = static_cast<uint8_t*>(buffer);
    std::vector<uint8_t> one;
    if (within != 0) {
        if (int status = control->ReadSectorsToBuffer(static_cast<uint32_t>(sector), 1, one))
            return status;
        // The minimum covers a read that also ends inside this first sector.
        const uint32_t part = std::min(sectorSize - within, count);
        std::memcpy(out, one.data() + within, part);
        out += part;
        count -= part;
        ++sector;
    }
    const uint32_t whole = count / sectorSize;
    if (whole) {
        if (int status = control->ReadSectors(static_cast<uint32_t>(sector), whole, out))
            return status;
        out += uint64_t{whole} * sectorSize;
        count -= whole * sectorSize;
        sector += whole;
    }
    if (count) {
        if (int status = control->ReadSectorsToBuffer(static_cast<uint32_t>(sector), 1, one))
            return status;
        std::memcpy(out, one.data(), count);
    }
    return 0;
}

int ReadFromFork(OrvelISONodeObject* node, const NodeHFSCatalogInfo& record, bool plus, void* buffer,
                 uint64_t offset, uint32_t count)
{
    uint32_t done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    const int status = plus ? node->Control->ReadHFSPlusFork(record.DataFork, offset, count, out, &done)
                            : node->Control->ReadHFSFork(record.DataFork, offset, count, out, &done);
    // A fork that yields fewer bytes than asked is a failure even when the reader reports success.
    return status == 0 && done == count ? 0 : kImageFailed;
}

int ReadFromUDF(OrvelISONodeObject* node, void* buffer, uint64_t offset, uint32_t count)
{
    std::vector<uint8_t> entry;
    if (int status = node->ReadUDFFileEntry(entry))
        return status;
    // The length field read below occupies bytes 56 to 63.
    if (entry.size() < 64)
        return kImageInvalidFileEntry;
    uint64_t length = 0;
    // Little-endian, so the loop starts at the highest byte: 00 08 followed by six zeros gives
    // 2048.
    for (int i = 7; i >= 0; --i)
        length = (length << 8) | entry[56 + i];
    if (offset >= length)
        return count == 0 ? 0 : kImageReadFailed;
    if (length - offset < count)
        count = static_cast<uint32_t>(length - offset);
    OrvelISOControl* control = node->Control;
    // The read goes through a work buffer with two spare blocks, and the caller's buffer is
    // written only after it succeeds.
    std::vector<uint8_t> work(size_t{count} + 2 * size_t{control->UDFBlockSize});
    if (int status = control->ReadUDFFileData(entry.data(), entry.size(), node->Extras().UDFEntry->PartitionRef, offset,
                                              count, work.data(), work.size()))
        return status;
    std::memcpy(buffer, work.data(), count);
    return 0;
}

}  // namespace

int OrvelISONodeFile::ReadData(OrvelISONodeObject* node, void* buffer, uint64_t offset, uint32_t count)
{
    if (!node || (!buffer && count))
        return kImageFailed;
    // Tested before kNodeOutsideImage, because LoadFromFindData sets both flags and clears the
    // source path: there is no disk file to open.
    if (node->Flags & kNodeCallbackData) {
        auto* file = dynamic_cast<OrvelISONodeFile*>(node);
        if (!file)
            return kImageFailed;
        // A callback may read its document's source image by itself.
        std::unique_lock<std::recursive_mutex> hold;
        // Held across the size, data and end-of-reads calls. The mutex is recursive so the
        // callback can lock it again on this thread.
        if (file->Control)
            hold = std::unique_lock<std::recursive_mutex>(file->Control->SourceLock);
        return ReadFromCallback(file, buffer, offset, count);
    }
    if (node->Flags & kNodeOutsideImage)
        return ReadFromDiskFile(node, buffer, offset, count);
    if (node->Flags & kNodeDamaged)
        return kImageReadFailed;
    if (node->Extras().HFSPlusRecord)
        return ReadFromFork(node, *node->Extras().HFSPlusRecord, true, buffer, offset, count);
    if (node->Extras().HFSRecord)
        return ReadFromFork(node, *node->Extras().HFSRecord, false, buffer, offset, count);
    if (node->Extras().UDFEntry)
        return ReadFromUDF(node, buffer, offset, count);
    return ReadFromImage(node, buffer, offset, count);
}
