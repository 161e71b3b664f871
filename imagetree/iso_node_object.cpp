#include "imagetree/iso_node_object.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/status_codes.h"
#include "imagetree/iso9660_layout.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/node_pool.h"
#include "imagetree/rock_ridge.h"
#include "platform/sanitizers.h"

namespace {

namespace dirrec = orvel::iso9660::dirrec;

// What a node that came from no record reads as its record.
constexpr uint8_t kNoRecord[dirrec::kMinSize] = {};

bool IsUtf8Continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

}  // namespace

std::string CutUtf8Bytes(const std::string& text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    size_t cut = maxBytes;
    while (cut > 0 && IsUtf8Continuation(static_cast<unsigned char>(text[cut])))
        --cut;
    return text.substr(0, cut);
}

std::string CutUtf8Characters(const std::string& text, size_t maxCharacters)
{
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (IsUtf8Continuation(static_cast<unsigned char>(text[i])))
            continue;
        if (characters == maxCharacters)
            return text.substr(0, i);
        ++characters;
    }
    return text;
}

bool NodeHiddenOn(const OrvelISONodeObject* node, int32_t volume)
{
    const int32_t bit = (node->Attributes & kNodeHiddenPerVolume) ? volume : kNodeHidden;
    return (node->Attributes & bit) != 0;
}

void SetNodeHidden(OrvelISONodeObject* node, bool hidden)
{
    constexpr int32_t kPerVolume = kNodeHiddenPerVolume | kNodeHiddenOnPrimary | kNodeHiddenOnJoliet | kNodeHiddenOnUDF;
    node->Attributes = (node->Attributes & ~(kPerVolume | kNodeHidden)) | (hidden ? kNodeHidden : 0);
}

std::string AsciiUpper(const std::string& text)
{
    std::string upper = text;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

// Under AddressSanitizer the nodes come from the general heap, so that a
// node used after it was deleted is still caught; the pool is tested on its
// own.
#if ORVEL_ADDRESS_SANITIZER
void* OrvelISONodeObject::operator new(size_t bytes)
{
    return ::operator new(bytes);
}

void OrvelISONodeObject::operator delete(void* block, size_t)
{
    ::operator delete(block);
}
#else
void* OrvelISONodeObject::operator new(size_t bytes)
{
    return orvel::nodepool::Allocate(bytes);
}

void OrvelISONodeObject::operator delete(void* block, size_t bytes)
{
    orvel::nodepool::Release(block, bytes);
}
#endif

void OrvelISONodeObject::TakeBlocks(size_t bytes, std::vector<void*>& blocks)
{
#if ORVEL_ADDRESS_SANITIZER
    for (void*& block : blocks) block = nullptr;
    try {
        for (void*& block : blocks) block = ::operator new(bytes);
    } catch (const std::bad_alloc&) {
        GiveBackBlocks(bytes, blocks);
        throw;
    }
#else
    orvel::nodepool::AllocateMany(bytes, blocks.size(), blocks.data());
#endif
}

void OrvelISONodeObject::GiveBackBlocks(size_t bytes, const std::vector<void*>& blocks)
{
#if ORVEL_ADDRESS_SANITIZER
    (void)bytes;
    for (void* block : blocks) ::operator delete(block);
#else
    orvel::nodepool::ReleaseMany(bytes, blocks.size(), blocks.data());
#endif
}

// An entry holds a block for nodes of its size only: another would go back
// to the pool under the wrong size, so it is refused.
void* OrvelISONodeObject::operator new(size_t bytes, BlockSlot at)
{
    if (bytes != at.bytes)
        throw std::bad_alloc();
    if (!*at.slot)
        return operator new(bytes);
    void* block = *at.slot;
    *at.slot = nullptr;
    return block;
}

// Only when the constructor threw: the block (of the entry's size) goes
// back to the entry, which is given back with the rest.
void OrvelISONodeObject::operator delete(void* block, BlockSlot at)
{
    *at.slot = block;
}

OrvelISONodeObject::OrvelISONodeObject(OrvelISOControl* control)
    : Control(control), XAMode(control ? control->BinOutput : 0)
{
}

OrvelISONodeObject::~OrvelISONodeObject() = default;

// A node kind that has no use for these keeps the base operations, which do
// nothing and report failure.
int OrvelISONodeObject::WriteDirectoryRecords(OrvelOuputControl*, uint8_t*, uint8_t*) { return kImageFailed; }
int OrvelISONodeObject::StoreDirectoryRecords(OrvelCDOuputControl*, uint8_t*, int) { return kImageFailed; }
// HFS and HFS+ catalogs are written by one walk over the whole tree
// (imagetree/hfs_catalog_writer.h), for a file and the block store alike: a
// node's key depends on its siblings (names cut and kept unique, the
// format's order), so no node writes its records alone.  These entry points
// refuse with their own status; nothing calls them.
int OrvelISONodeObject::WriteHFSCatalog(OrvelOuputControl*, uint8_t*, uint32_t*) { return kImageNoParentWalk; }
int OrvelISONodeObject::StoreHFSCatalog(OrvelCDOuputControl*, uint8_t*, uint32_t*) { return kImageNoParentWalk; }
int OrvelISONodeObject::WriteHFSPlusCatalog(OrvelOuputControl*, uint8_t*, uint32_t*) { return kImageNoParentWalk; }
int OrvelISONodeObject::StoreHFSPlusCatalog(OrvelCDOuputControl*, uint8_t*, uint32_t*) { return kImageNoParentWalk; }
int OrvelISONodeObject::Extract(const std::string&, uint8_t, ExtractProgress, void*) { return kImageFailed; }

int OrvelISONodeObject::LoadFromDisk(const char* path)
{
    bool isFolder = false;
    return LoadFromDiskBase(path, &isFolder);
}

int OrvelISONodeObject::CopyFrom(OrvelISONodeObject* source)
{
    return CopyFromBase(source);
}

int OrvelISONodeObject::ReleaseSectors()
{
    return ReleaseSectorsBase();
}

int OrvelISONodeObject::SetName(const char* name)
{
    return SetNameBase(name);
}

int OrvelISONodeObject::SetModified(int on)
{
    if (Flags & kNodeOutsideImage)
        return 0;
    if (on == 1)
        Flags |= kNodeModified;
    else
        Flags &= ~kNodeModified;
    return 0;
}

// The long name is cut to 200 characters (never inside a character) and
// before an ISO 9660 version suffix.  Siblings are not compared here: the
// folder's CheckChildName ran first.
int OrvelISONodeObject::SetNameBase(const char* name)
{
    if (!name)
        return 0;
    std::string text = CutUtf8Characters(name, kNodeNameMaxCharacters);
    const size_t version = text.find(';');
    if (version != std::string::npos)
        text.resize(version);
    Name = text;
    Control->SetModified(1);
    SetModified(1);
    return 0;
}

int OrvelISONodeObject::GetDirRecordSizes(uint32_t* isoSize, uint32_t* jolietSize)
{
    const uint32_t length = static_cast<uint32_t>(Name.size());
    if (isoSize)
        *isoSize = (33 + length) + ((33 + length) & 1);
    if (jolietSize)
        *jolietSize = 34 + 2 * length;
    return 0;
}

// Gives back what the node holds in the sector map and takes its share out
// of the document's count.
int OrvelISONodeObject::ReleaseSectorsBase()
{
    if (sectorsReleased_)
        return 0;
    sectorsReleased_ = true;
    if (Control->DiscardingTree)
        return 0;
    OrvelISOMemMgr& map = Control->SectorMap;
    // A node without extras reads and clears an empty record of its own:
    // releasing runs on the thread that frees a removed folder, and makes
    // nothing.
    NodeExtras none;
    NodeExtras& extras = extras_ ? *extras_ : none;
    if (extras.SourceAppleInfo) {
        for (const NodeForkExtent& piece : extras.SourceAppleInfo->ResourceFork)
            map.ReleaseRange(piece.Extent, piece.FirstSector, piece.SectorCount);
        extras.SourceAppleInfo->ResourceFork.clear();
    }
    if (extras.HFSRecord || extras.HFSPlusRecord) {
        const NodeHFSCatalogInfo& info = extras.HFSRecord ? *extras.HFSRecord : *extras.HFSPlusRecord;
        for (const auto* fork : {&info.DataFork, &info.ResourceFork}) {
            for (const NodeForkExtent& piece : *fork)
                map.ReleaseRange(piece.Extent, piece.FirstSector, piece.SectorCount);
        }
        if (!(Flags & kNodeDamaged))
            Control->AddUsedSectors(-static_cast<int64_t>((Size + Control->SectorSize - 1) / Control->SectorSize));
        extras.HFSRecord.reset();
        extras.HFSPlusRecord.reset();
        Extent = nullptr;
    } else if (extras.UDFEntry) {
        if (Extent) {
            // A damaged file's data was never counted.
            if (map.Release(Extent) == OrvelISOMemMgr::kOk && !(Flags & kNodeDamaged))
                Control->AddUsedSectors(-static_cast<int64_t>(SectorCount));
            Extent = nullptr;
        } else {
            Control->AddUsedBytes(-static_cast<int64_t>(Size));
        }
        for (_ISO_MEM_EXTENT* data : extras.UDFEntry->DataExtents)
            map.Release(data);
        extras.UDFEntry.reset();
    } else if (StartSector != 0 && Extent) {
        // The extent may have been taken as a range over several records
        // (data that overlaps another file's); let go of all of them and take
        // out of the count what really turned free.
        uint32_t freed = 0;
        map.ReleaseRange(Extent, StartSector, SectorCount ? SectorCount : 1, &freed);
        Control->AddUsedSectors(-static_cast<int64_t>(freed));
        Extent = nullptr;
    } else if (!(Flags & kNodeDamaged)) {
        Control->AddUsedBytes(-static_cast<int64_t>(Size));
    }
    for (NodeISOExtent& more : extras.MoreExtents) {
        uint32_t freed = 0;
        if (more.Extent)
            map.ReleaseRange(more.Extent, more.StartSector, more.ExtAttrLength + more.SectorCount, &freed);
        Control->AddUsedSectors(-static_cast<int64_t>(freed));
    }
    extras.MoreExtents.clear();
    if (Control->RockRidgeFound == 1) {
        for (_ISO_MEM_EXTENT* area : extras.SuspExtents)
            map.Release(area);
        extras.SuspExtents.clear();
    }
    Control->SetModified(1);
    SetModified(1);
    return 0;
}

int OrvelISONodeObject::SetCountedSize(uint64_t newSize)
{
    const int64_t old = static_cast<int64_t>(Size);
    Control->AddUsedBytes(-old);
    if (int status = Control->AddUsedBytes(static_cast<int64_t>(newSize))) {
        Control->AddUsedBytes(old);
        return status;
    }
    Size = newSize;
    return 0;
}

std::span<const uint8_t> OrvelISONodeObject::GetDirRecord(RecordBuffer& buffer) const
{
    if (SourceRecordInImage()) {
        std::span<const uint8_t> whole;
        if (ReadSourceRecord(buffer, whole) != 0)
            return {};
        orvel::rockridge::StripNameEntries(buffer.data());
        return {buffer.data(), recordBytes_};
    }
    if (!record_)
        return {kNoRecord, sizeof kNoRecord};
    return {record_.get(), dirrec::KeptBytes(record_.get(), recordBytes_)};
}

std::span<uint8_t> OrvelISONodeObject::MutableDirRecord()
{
    if (SourceRecordInImage() && TakeSourceRecordIntoMemory() != 0)
        return {};
    if (!record_) {
        record_ = std::make_unique<uint8_t[]>(dirrec::kMinSize);
        recordBytes_ = dirrec::kMinSize;
    }
    return {record_.get(), dirrec::KeptBytes(record_.get(), recordBytes_)};
}

// The reader keeps the whole record only when it carries Rock Ridge fields
// past the part through the identifier; every other record is kept through
// that part alone.
std::span<const uint8_t> OrvelISONodeObject::GetSourceRecord() const
{
    if (!record_ || dirrec::KeptBytes(record_.get(), recordBytes_) == recordBytes_)
        return {};
    return {record_.get(), recordBytes_};
}

std::span<uint8_t> OrvelISONodeObject::MutableSourceRecord()
{
    if (SourceRecordInImage() && TakeSourceRecordIntoMemory() != 0)
        return {};
    if (!record_ || dirrec::KeptBytes(record_.get(), recordBytes_) == recordBytes_)
        return {};
    return {record_.get(), recordBytes_};
}

bool OrvelISONodeObject::HasSourceRecord() const
{
    return SourceRecordInImage() || !GetSourceRecord().empty();
}

namespace {

// The sectors a thread read records from last.  A folder's records lie one
// after another, and a save asks for them in that order, so one read serves
// a run of siblings.  Keyed by the document's source generation: an image
// opened anew or saved in place is never answered from an older read.
struct RecordSectors {
    const OrvelISOControl* document = nullptr;
    uint64_t generation = 0;
    uint32_t first = 0;
    uint32_t count = 0;
    std::vector<uint8_t> bytes;
};

constexpr uint32_t kRecordSectorsRead = 8;

const uint8_t* RecordSector(OrvelISOControl* document, uint32_t sector)
{
    thread_local RecordSectors held;
    const uint64_t generation = document->SourceGeneration.load();
    if (held.document == document && held.generation == generation && sector >= held.first &&
        sector - held.first < held.count)
        return held.bytes.data() + size_t{sector - held.first} * document->SectorSize;
    held.document = nullptr;
    // A folder's last sectors may be the image's last: then one is read.
    uint32_t count = document->SourceHolds(sector, kRecordSectorsRead) ? kRecordSectorsRead : 1;
    held.bytes.resize(size_t{count} * document->SectorSize);
    if (document->ReadSectors(sector, count, held.bytes.data()) != 0)
        return nullptr;
    held = {document, generation, sector, count, std::move(held.bytes)};
    return held.bytes.data();
}

// What identifies a record the node came from: every byte from the extent
// on through the identifier and CD-XA entry, mixed eight at a time.  It
// tells a record changed under the document from the one read; opening a
// large image makes one per file, so it is cheaper than a CRC.
uint32_t RecordCheck(const uint8_t* record, size_t kept)
{
    uint64_t mixed = 0x9E3779B97F4A7C15ull ^ kept;
    size_t at = 2;
    for (; at + 8 <= kept; at += 8) {
        uint64_t word;
        std::memcpy(&word, record + at, 8);
        mixed = (mixed ^ word) * 0xFF51AFD7ED558CCDull;
        mixed ^= mixed >> 32;
    }
    uint64_t tail = 0;
    std::memcpy(&tail, record + at, kept - at);
    mixed = (mixed ^ tail) * 0xC4CEB9FE1A85EC53ull;
    mixed ^= mixed >> 29;
    return static_cast<uint32_t>(mixed);
}

}  // namespace

int OrvelISONodeObject::ReadSourceRecord(RecordBuffer& buffer, std::span<const uint8_t>& out) const
{
    if (!SourceRecordInImage()) {
        out = GetSourceRecord();
        return 0;
    }
    out = {};
    const size_t kept = recordBytes_;
    const uint8_t* bytes = RecordSector(Control, recordSector_);
    if (!bytes)
        return kImageReadFailed;
    const size_t length = recordOffset_ < Control->SectorSize ? bytes[recordOffset_] : 0;
    if (length < kept || kept <= 2 || recordOffset_ + length > Control->SectorSize)
        return kImageInvalidFileEntry;
    // The image must still hold the record the node came from.  The length
    // of its extended attribute record is the node's own: a save that
    // copies the data into one run sets it to 0.
    if (RecordCheck(bytes + recordOffset_, kept) != recordCheck_ ||
        dirrec::KeptBytes(bytes + recordOffset_, length) != kept)
        return kImageInvalidFileEntry;
    std::copy_n(bytes + recordOffset_, length, buffer.begin());
    buffer[dirrec::kExtAttrLength] = recordExtAttr_;
    out = {buffer.data(), length};
    return 0;
}

int OrvelISONodeObject::TakeSourceRecordIntoMemory()
{
    if (!SourceRecordInImage())
        return 0;
    RecordBuffer buffer;
    std::span<const uint8_t> whole;
    if (int status = ReadSourceRecord(buffer, whole))
        return status;
    orvel::rockridge::StripNameEntries(buffer.data());
    SetRecord({buffer.data(), buffer[dirrec::kLength]});
    return 0;
}

void OrvelISONodeObject::SetRecordInImage(std::span<const uint8_t> record, uint32_t sector, uint16_t offset)
{
    const size_t kept = dirrec::KeptBytes(record.data(), record.size());
    if (kept <= 2 || kept > dirrec::kMaxSize) {
        SetRecord(record);
        return;
    }
    record_.reset();
    recordBytes_ = static_cast<uint8_t>(kept);
    recordExtAttr_ = record[dirrec::kExtAttrLength];
    recordCheck_ = RecordCheck(record.data(), kept);
    recordSector_ = sector;
    recordOffset_ = offset;
    }

void OrvelISONodeObject::SetRecord(std::span<const uint8_t> record)
{
    const size_t bytes = std::min(record.size(), dirrec::kMaxSize);
    if (bytes == 0) {
        ClearRecord();
        return;
    }
    // Copied before the old bytes go: the record may be a part of them.
    auto copy = std::make_unique_for_overwrite<uint8_t[]>(bytes);
    std::copy_n(record.data(), bytes, copy.get());
    record_ = std::move(copy);
    recordBytes_ = static_cast<uint8_t>(bytes);
}

void OrvelISONodeObject::ClearRecord()
{
    record_.reset();
    recordBytes_ = 0;
}

uint8_t OrvelISONodeObject::ExtAttrLength() const
{
    if (SourceRecordInImage())
        return recordExtAttr_;
    return record_ && recordBytes_ > dirrec::kExtAttrLength ? record_[dirrec::kExtAttrLength] : 0;
}

void OrvelISONodeObject::SetExtAttrLength(uint8_t sectors)
{
    if (SourceRecordInImage()) {
        recordExtAttr_ = sectors;
        return;
    }
    if (!record_ && sectors == 0)
        return;
    MutableDirRecord()[dirrec::kExtAttrLength] = sectors;
}

const NodeExtras& OrvelISONodeObject::Extras() const
{
    static const NodeExtras none;
    return extras_ ? *extras_ : none;
}

NodeExtras& OrvelISONodeObject::MakeExtras()
{
    if (!extras_)
        extras_ = std::make_unique<NodeExtras>();
    return *extras_;
}

namespace {
std::string ExtensionOfName(const OrvelISONodeObject& node)
{
    if (!node.IsFile())
        return {};
    const size_t dot = node.Name.rfind('.');
    return dot == std::string::npos ? std::string() : node.Name.substr(dot + 1);
}
}  // namespace

std::string OrvelISONodeObject::GetExtension() const
{
    if (extras_ && extras_->TypeNameSet)
        return extras_->TypeName;
    return ExtensionOfName(*this);
}

// Only a text the name does not give is kept: the lists set one for every
// file they show.
void OrvelISONodeObject::SetExtension(const std::string& text)
{
    if (text == ExtensionOfName(*this)) {
        if (extras_) {
            extras_->TypeNameSet = false;
            extras_->TypeName.clear();
        }
        return;
    }
    NodeExtras& extras = MakeExtras();
    extras.TypeName = text;
    extras.TypeNameSet = true;
}

const std::string& OrvelISONodeObject::GetShortName() const
{
    if (const OrvelISONodeTree* parent = GetParent())
        parent->EnsureShortNames();
    static const std::string none;
    if (shortNameIsName_)
        return Name;
    return shortName_ ? shortName_->Name : none;
}

const std::shared_ptr<ShortNameGroup>& OrvelISONodeObject::GetShortNameMask() const
{
    if (const OrvelISONodeTree* parent = GetParent())
        parent->EnsureShortNames();
    static const std::shared_ptr<ShortNameGroup> none;
    return shortName_ && !shortNameIsName_ ? shortName_->Mask : none;
}

const std::string& OrvelISONodeObject::ISOBaseName() const
{
    const NodeExtras* extras = extras_.get();
    if (extras && extras->SourceISOName && extras->SourceISOName->ForName == Name)
        return extras->SourceISOName->AppleName;
    return Name;
}

std::string OrvelISONodeObject::GetISOName() const
{
    std::string name;
    switch (Control->ISOLevel) {
    case 0:
        name = GetShortName();
        break;
    case 1:
        name = CutUtf8Bytes(ISOBaseName(), 31);
        break;
    default:
        name = CutUtf8Bytes(ISOBaseName(), 207);
        break;
    }
    if (IsFile() && XAMode != 0)
        name += ";1";
    const int nameCase = Control->NameCase;
    if (nameCase == 1)
        return name;
    for (char& c : name) {
        if (nameCase == 2 && c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        else if (nameCase != 2 && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return name;
}

std::string OrvelISONodeObject::FormatDate(const OrvelISONodeObject* node)
{
    const auto& d = node->Date;
    if (d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 0 && d[4] == 0)
        return "";
    char text[32];
    std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d", d[0] + 1900, d[1], d[2], d[3], d[4]);
    return text;
}

int GetNodePath(const OrvelISONodeObject* node, std::string& out, bool isoNames)
{
    out.clear();
    std::vector<const OrvelISONodeObject*> chain;
    for (const OrvelISONodeObject* at = node; at && at->GetParent(); at = at->GetParent())
        chain.push_back(at);
    if (chain.empty()) {
        out.assign(1, '\\');
        return 0;
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        out += '\\';
        out += isoNames ? (*it)->GetISOName() : (*it)->Name;
    }
    return 0;
}

bool KeptOffISOSide(const OrvelISONodeObject* node)
{
    const OrvelISOControl* d = node->Control;
    return (node->Flags & kNodeNotOnISO) && (!d || d->HFSEnabled || d->HFSPlusEnabled);
}

bool KeptOffUDF(const OrvelISONodeObject* node)
{
    return KeptOffISOSide(node) && (!node->Control || node->Control->ISO9660Enabled);
}
