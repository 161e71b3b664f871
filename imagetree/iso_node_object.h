// The nodes of an image's file tree: the base OrvelISONodeObject, the folder
// OrvelISONodeTree and the file OrvelISONodeFile.
//
// A node carries its names for every naming scheme the writers need, its
// size, date and attributes, and the place of its data: sectors of the
// opened image (an extent held in the document's sector map, or a UDF, HFS or
// HFS+ description of the data), a disk file, or a data callback.  Reading a
// file system into nodes, writing one from them and extracting a node are
// virtual operations; a node kind that has no use for one keeps the base
// version, which does nothing and returns 1.
//
// Names are UTF-8 throughout.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class OrvelISOControl;
class OrvelISONodeTree;
class OrvelOuputControl;
class OrvelCDOuputControl;
struct _ISO_MEM_EXTENT;

// The data source of a callback file.  With a buffer: copy count bytes of the
// file's data from byte position into it.  With a null buffer the position is
// a control code: 0 store the data size in *value, 1 a sequence of reads has
// ended, 3 the last node using this source is going away.  0 is success.
// The value is 64 bits wide so that sources of 4 GiB and more can say so.
using NodeDataCallback = int (*)(class OrvelISONodeObject* node, uint64_t positionOrCode, void* buffer,
                                 uint32_t count, uint64_t* value);
constexpr uint64_t kNodeDataSize = 0;
constexpr uint64_t kNodeDataEndReads = 1;
constexpr uint64_t kNodeDataRelease = 3;

// Progress of an extraction: (user value, node, bytes done); the first call
// for every node passes 0.
using ExtractProgress = void (*)(void* user, class OrvelISONodeObject* node, uint64_t bytesDone);

// Bits of OrvelISONodeObject::Flags.
constexpr int32_t kNodeOutsideImage = 1;   // a disk file or the data callback supplies the data
constexpr int32_t kNodeModified = 2;       // a node of the opened image that changed
constexpr int32_t kNodeSystemObject = 4;   // the windows do not let the user remove it
constexpr int32_t kNodeCallbackData = 8;   // data through the file's data callback
// Its record names sectors past the end of the opened image (a cut or hostile
// image): nothing is held for them and its data cannot be read.
constexpr int32_t kNodeDamaged = 16;
// A hybrid's volumes need not hold the same files: one may hide a file from
// the other (a classic Mac/PC disc keeps Mac-only files on the Apple volume
// alone).  A node that only one of them held keeps to that one: not on the
// ISO 9660 side (ISO 9660, Joliet, Rock Ridge and UDF), or not on the Apple
// volume (HFS, HFS+).
constexpr int32_t kNodeNotOnISO = 32;
constexpr int32_t kNodeNotOnApple = 64;

// Bits of OrvelISONodeObject::Attributes.
constexpr int32_t kNodeHidden = 1;
constexpr int32_t kNodeDirectory = 2;
// An ISO 9660 associated file (the record's flag, kept as read): on a hybrid
// with an Apple volume, the resource fork of the file of its name.
constexpr int32_t kNodeAssociated = 4;
// The volumes of an image each keep a hidden flag of their own: ISO 9660
// and Joliet records their existence bit, UDF its identifier descriptors'
// hidden bit, and the tools that make hybrids set them apart (genisoimage
// -hidden sets ISO 9660's and Joliet's, never UDF's).  kNodeHidden is the
// flag of the tree the document shows; where a volume the image also holds
// said otherwise, kNodeHiddenPerVolume is set and the three bits below give
// each volume's flag, so a save writes each volume's flag back as it was.
// Hiding or showing a node (SetNodeHidden) sets one flag for every volume.
constexpr int32_t kNodeHiddenPerVolume = 0x100;
constexpr int32_t kNodeHiddenOnPrimary = 0x200;
constexpr int32_t kNodeHiddenOnJoliet = 0x400;
constexpr int32_t kNodeHiddenOnUDF = 0x800;

// Kinds.
constexpr int16_t kNodeKindFolder = 1;
constexpr int16_t kNodeKindFile = 2;

// Longest long name, in characters.
constexpr size_t kNodeNameMaxCharacters = 200;

// Where a node read from UDF keeps its file entry and its data extents.
struct NodeUDFEntry {
    uint32_t EntryLength = 0;        // bytes of the file entry, at most 65,536
    uint32_t EntryBlock = 0;         // logical block of the file entry
    uint16_t PartitionRef = 0;
    std::vector<_ISO_MEM_EXTENT*> DataExtents;  // held in the document's sector map
};

// One extent of an HFS or HFS+ fork, with the sectors it covers in the image
// (worked out by the reader when it reserved them) and the sector-map extent
// holding them.
struct NodeForkExtent {
    _ISO_MEM_EXTENT* Extent = nullptr;
    uint32_t FirstSector = 0;
    uint32_t SectorCount = 0;
    uint32_t StartBlock = 0;
    uint32_t BlockCount = 0;
};

// A further extent of a file of the opened image recorded in several extents
// (ISO 9660 level 3): where its record puts it, and the sector-map extent
// holding it.
struct NodeISOExtent {
    _ISO_MEM_EXTENT* Extent = nullptr;
    uint32_t StartSector = 0;   // the record's location (extended attribute record first)
    uint8_t ExtAttrLength = 0;  // sectors of extended attribute record before the data
    uint32_t SectorCount = 0;   // sectors of data
    uint32_t Bytes = 0;         // bytes of data
};

// The catalog data of a node read from HFS or HFS+: the record's bytes as
// stored (so the writers can put them back unchanged) and both forks.
struct NodeHFSCatalogInfo {
    std::vector<uint8_t> Header;             // the packed catalog data, as the reader lays it out
    std::vector<NodeForkExtent> DataFork;
    std::vector<NodeForkExtent> ResourceFork;
    bool PrivateDataFolder = false;          // HFS+ only: the volume's private-data folder
};

// The name a file or folder of a hybrid's Apple volume has there, carried
// onto the node of another tree that stands for it, and the node's own name
// when it was carried: the Apple writers give the Apple name back while the
// node keeps that name (a node renamed takes its new name everywhere).
struct CarriedAppleName {
    std::string AppleName;
    std::string ForName;
    // Read from HFS+ (whole names) rather than HFS (31 Mac Roman bytes):
    // an HFS+ volume written from an HFS name would lose what the
    // document's own name still holds.
    bool FromPlus = false;
};

// The fields of a node that only some nodes need (a disk file's path, the
// extents of a file recorded in several, what the UDF and Apple readers and
// the Rock Ridge writer keep), apart from the node: an opened image holds
// tens of thousands of nodes that need none of them.
struct NodeExtras {
    std::string SourcePath;  // the disk file or folder that supplies the node
    // The shell's type name, kept only when it is not the name's own
    // extension; TypeNameSet tells an empty one from none.
    std::string TypeName;
    bool TypeNameSet = false;
    bool SourceAppleInfoPlus = false;  // SourceAppleInfo is laid out as HFS+ reads it
    std::vector<_ISO_MEM_EXTENT*> SuspExtents;  // the SUSP continuation areas of the node's record
    // The Rock Ridge entries a save in place gathered through those areas
    // (the "RR" flags, then the entries) before it gave their sectors up:
    // later saves take them from here, as the sectors may hold other things.
    std::vector<uint8_t> GatheredRockRidge;
    // The extents after the first of a file recorded in several, in order;
    // the node's Size counts them all.
    std::vector<NodeISOExtent> MoreExtents;
    std::unique_ptr<NodeUDFEntry> UDFEntry;             // null unless read from UDF
    std::unique_ptr<NodeHFSCatalogInfo> HFSRecord;      // null unless read from HFS
    std::unique_ptr<NodeHFSCatalogInfo> HFSPlusRecord;  // null unless read from HFS+
    // When the tree came from another file system of a hybrid: the catalog
    // data (Finder information, flags, dates) and the resource fork (held in
    // the sector map; no data fork, the node's data is that) of the file of
    // the Apple volume that this node stands for.  Only the Apple writers
    // read it, and only in the format it was read in.
    std::unique_ptr<NodeHFSCatalogInfo> SourceAppleInfo;
    std::unique_ptr<CarriedAppleName> SourceAppleName;  // likewise; folders too
    // The other way round, when the document shows a hybrid's Apple names:
    // the name the node had in the ISO 9660 tree (AppleName holds it), for
    // the ISO 9660 writer, while the node keeps the name it was shown with
    // (ForName).
    std::unique_ptr<CarriedAppleName> SourceISOName;
    // The source listed the node's resource fork as an ISO 9660 associated
    // file beside it; a save writes one again.  Where this save put its
    // data (sector, run number) once it has.
    bool AssociatedFile = false;
    // The node was hidden in the ISO 9660 tree when the Apple volume was laid
    // over it: that flag is ISO 9660's own (the Apple volume has its Finder
    // flags), not one the Apple writers copy.
    bool HiddenOnISO9660 = false;
    uint32_t AssociatedSector = 0;
    uint32_t AssociatedRun = 0;
};

// The short-name group of a set of siblings: the '~' digits in use for one
// stem, number and extension, shared by the siblings that took a digit.
struct ShortNameGroup {
    uint16_t Mask = 0;      // bit d: digit d is in use
    std::string BaseKey;    // the group family (stem letters and extension, upper case)
    uint32_t Number = 0;    // the number after '~' (0: none)
};

// A node's ISO level 1 short name and the group it took a digit from.
struct NodeShortName {
    std::string Name;
    std::shared_ptr<ShortNameGroup> Mask;
};

class OrvelISONodeObject {
public:
    explicit OrvelISONodeObject(OrvelISOControl* control);
    virtual ~OrvelISONodeObject();
    OrvelISONodeObject(const OrvelISONodeObject&) = delete;
    OrvelISONodeObject& operator=(const OrvelISONodeObject&) = delete;
    // Nodes live in the node pool (imagetree/node_pool.h): an opened image
    // makes tens of thousands of them at once.
    static void* operator new(size_t bytes);
    static void operator delete(void* block, size_t bytes);
    // Storage taken beforehand for many nodes of one size that several
    // threads make at once (one trip to the pool, not one each):
    // TakeBlocks fills every entry; `new (BlockSlot{&blocks[i], bytes})`
    // makes a node of that size in entry i and empties it (or takes a block
    // of its own when the entry is empty); GiveBackBlocks returns the
    // entries still full.  A node of another size than the entry's is
    // refused with std::bad_alloc.
    struct BlockSlot {
        void** slot;
        size_t bytes;
    };
    static void TakeBlocks(size_t bytes, std::vector<void*>& blocks);
    static void GiveBackBlocks(size_t bytes, const std::vector<void*>& blocks);
    static void* operator new(size_t bytes, BlockSlot at);
    static void operator delete(void* block, BlockSlot at);

    // Loading from each file system of the opened image (their readers
    // override these).
    virtual int LoadXboxEntry(const uint8_t* entry, int rootFlag);
    virtual int LoadUDFEntry(const uint8_t* descriptor, int flag);
    virtual int LoadISORecord(const uint8_t* record, int flag);
    virtual int LoadHFSRecord(void* catalogIndex, void* item);
    virtual int LoadHFSPlusRecord(void* catalogIndex, void* item);
    // Attaching a disk file or folder; copying another node.
    virtual int LoadFromDisk(const char* path);
    virtual int CopyFrom(OrvelISONodeObject* source);
    // Gives the node's sectors back to the document's map and count.
    virtual int ReleaseSectors();
    // Marks a node of the opened image as changed (on 1) or not.  Nodes whose
    // data lies outside the image never take the mark.
    int SetModified(int on);
    virtual int SetName(const char* name);
    // Writers to an image file and their block-store twins.
    virtual int WriteDirectoryRecords(OrvelOuputControl* output, uint8_t* isoRecord, uint8_t* jolietRecord);
    virtual int StoreDirectoryRecords(OrvelCDOuputControl* output, uint8_t* record, int flag);
    virtual int StoreUDFEntries(OrvelCDOuputControl* output, void* entryPlace);
    virtual int WriteUDFEntries(OrvelOuputControl* output, void* entryPlace);
    virtual int WriteXboxEntries(OrvelOuputControl* output, uint8_t* entryOut);
    virtual int StoreXboxEntries(OrvelCDOuputControl* output, uint8_t* entryOut);
    virtual int WriteHFSCatalog(OrvelOuputControl* output, uint8_t* recordBuffer, uint32_t* outValue);
    virtual int StoreHFSCatalog(OrvelCDOuputControl* output, uint8_t* recordBuffer, uint32_t* outValue);
    virtual int WriteHFSPlusCatalog(OrvelOuputControl* output, uint8_t* recordBuffer, uint32_t* outValue);
    virtual int StoreHFSPlusCatalog(OrvelCDOuputControl* output, uint8_t* recordBuffer, uint32_t* outValue);
    // ISO 9660 and Joliet record sizes of the node (either may be null).
    int GetDirRecordSizes(uint32_t* isoSize, uint32_t* jolietSize);
    // Writes the node below a disk folder.
    virtual int Extract(const std::string& folder, uint8_t overwrite, ExtractProgress progress, void* user);

    // The ISO level 1 short name the parent folder gave the node (empty while
    // the node is in no folder), and the short-name group it took a digit
    // from (null when the long name was kept as it is).  The folder makes
    // its children's short names when they are first asked for; these bring
    // it up to date first, so they are safe from several threads as long as
    // no edit runs meanwhile.
    const std::string& GetShortName() const;
    const std::shared_ptr<ShortNameGroup>& GetShortNameMask() const;

    // The parent folder (null for the root and for a bare base node).
    virtual OrvelISONodeTree* GetParent() const { return nullptr; }
    bool IsFolder() const { return Kind == kNodeKindFolder; }
    bool IsFile() const { return Kind == kNodeKindFile; }

    // The name the node's ISO 9660 record carries: the short name at level 1,
    // the long name cut to 31 bytes at level 2 and 207 at ISO 9660:1999,
    // ";1" for files with a CD-XA mode, then the document's name case.
    std::string GetISOName() const;
    // The long name the ISO 9660 names are made from: the one the node had
    // in a hybrid's ISO 9660 tree while it shows its Apple name, else Name.
    const std::string& ISOBaseName() const;
    // "YYYY-MM-DD hh:mm" of the date, empty when the date is not set.
    static std::string FormatDate(const OrvelISONodeObject* node);
    // The node's UDF file entry as stored in the image.
    int ReadUDFFileEntry(std::vector<uint8_t>& entry);

    // A copy of a record, for the calls below that may have to read it.
    using RecordBuffer = std::array<uint8_t, 255>;
    // The ISO 9660 record the node came from, through its identifier and
    // any CD-XA entry (its length byte counts the whole record, less the
    // Rock Ridge name entries the reader leaves out); 34 zero bytes for a
    // node that came from none.  A record that still lies only in the image
    // is read into buffer, and the span points there: empty when the image
    // cannot be read or no longer holds that record.
    std::span<const uint8_t> GetDirRecord(RecordBuffer& buffer) const;
    // The same bytes to change; a node without a record gets its 34 zero
    // bytes first, and one still only in the image is read into memory
    // (empty when that read fails).
    std::span<uint8_t> MutableDirRecord();
    // The whole record from the opened image with its Rock Ridge fields
    // (name entries left out), when the node holds it in memory; empty
    // otherwise, also while it is still only in the image (see below).
    std::span<const uint8_t> GetSourceRecord() const;
    // The same bytes to change; a record still only in the image is read
    // into memory first (empty when that read fails).
    std::span<uint8_t> MutableSourceRecord();
    // An opened image holds tens of thousands of records, and their bytes
    // are needed only to save (and by a few rare readers), so the reader
    // keeps of a Rock Ridge record only where it lies in the image and a
    // checksum of its part through the identifier; it is read again when
    // asked for.  True for such a node and for one that holds its source
    // record in memory.
    bool HasSourceRecord() const;
    bool SourceRecordInImage() const { return !record_ && recordBytes_ != 0; }
    // The image sector that record lies in, while SourceRecordInImage().
    uint32_t SourceRecordSector() const { return recordSector_; }
    // The whole source record: the node's own bytes, or read from the image
    // into buffer (which out then points into; as the image has it, its
    // name entries too).  out is empty for a node without one.  Fails when
    // the image no longer holds the record the node came from.
    int ReadSourceRecord(RecordBuffer& buffer, std::span<const uint8_t>& out) const;
    // Reads a record still only in the image into memory.  A save in place
    // does this for every node first: it may write over the folders these
    // records lie in.
    int TakeSourceRecordIntoMemory();
    // Notes where the whole record (sector, byte offset in it) lies in the
    // opened image, and a checksum of its part through the identifier and
    // CD-XA entry; nothing of it is kept in memory.
    void SetRecordInImage(std::span<const uint8_t> record, uint32_t sector, uint16_t offset);
    // Keeps a copy of a record: the whole record (the source record, whose
    // first bytes GetDirRecord gives) or only its part through the
    // identifier and CD-XA entry.  At most 255 bytes, the most a record
    // holds.
    void SetRecord(std::span<const uint8_t> record);
    // Back to no record.
    void ClearRecord();
    // Byte 1 of the record, the sectors of extended attribute record before
    // the data; setting 0 on a node without a record makes none.
    uint8_t ExtAttrLength() const;
    void SetExtAttrLength(uint8_t sectors);

    // The text after the last '.' of a file's name (empty for a folder), or
    // the shell's type name once SetExtension gave one that differs.
    std::string GetExtension() const;
    void SetExtension(const std::string& text);

    // What only some nodes carry.  Reading never makes the record: a node
    // that has none reads an empty one.
    const NodeExtras& Extras() const;
    // Made on first use: only for what is written.
    NodeExtras& MakeExtras();
    // Null when the node has none: for clearing without making one.
    NodeExtras* ExistingExtras() { return extras_.get(); }

private:
    // Set and cleared by the parent folder only; made with the name, so a
    // node whose short name nothing asked for carries one pointer of it.
    friend class OrvelISONodeTree;
    std::unique_ptr<NodeShortName> shortName_;
    std::unique_ptr<NodeExtras> extras_;
    // The record's bytes, exactly as many as recordBytes_ says (a record
    // is at most 255 bytes); null with 0 for a node that came from none,
    // and for one whose record lies only in the image (recordInImage_).
    std::unique_ptr<uint8_t[]> record_;

public:
    // The fields sit widest first, so that nothing between them is padding
    // and the file's first field fills what the last ones leave of eight
    // bytes: an opened image holds tens of thousands of nodes, and padding
    // is memory touched.
    OrvelISOControl* Control;
    _ISO_MEM_EXTENT* Extent = nullptr;
    std::string Name;
    // Data size in bytes; for a folder the byte size of its directory.  64
    // bits wide: a file of an opened image may span several extents.
    uint64_t Size = 0;
    int32_t Flags = kNodeOutsideImage;
    uint32_t StartSector = 0;
    uint32_t SectorCount = 0;
    int32_t Attributes = 0;
    uint32_t OutputSector = 0;
    uint32_t CatalogId = 0;  // HFS/HFS+ catalog node ID, native order
    // The run number (OrvelOuputControl::RunNumber) of the write that set
    // OutputSector; see PlacedInRun.
    uint32_t OutputRun = 0;

private:
    // Where a record kept only in the image lies, and a checksum of its
    // bytes from 2 up to the end of its identifier and CD-XA entry: the
    // length and extended attribute bytes are the node's own.
    uint32_t recordSector_ = 0;
    uint32_t recordCheck_ = 0;

public:
    int16_t Kind = 0;
    // The main window's cached list icon, one per type and look: 0 not
    // looked up, -1 none.
    int16_t IconIndex = 0;

private:
    uint16_t recordOffset_ = 0;

public:
    std::array<uint8_t, 6> Date{};  // years since 1900, month, day, hour, minute, second (UTC)
    uint8_t XAMode = 0;
    uint8_t TrackFile = 0;

private:
    // The bytes of record_; for a record only in the image (record_ null),
    // of its part through the identifier and CD-XA entry.
    uint8_t recordBytes_ = 0;
    uint8_t recordExtAttr_ = 0;  // byte 1 of a record only in the image
    // Marks a node its folder is taking out in a batch, for that call only.
    bool leaving_ = false;
    // The short name is the long name itself, with no group (most names
    // that already fit 8.3): shortName_ is not made for it.
    bool shortNameIsName_ = false;

protected:
    // Base steps shared by the classes.
    int LoadFromDiskBase(const char* path, bool* isFolder);
    int CopyFromBase(OrvelISONodeObject* source);
    int CopyAppleForks(OrvelISONodeObject* source);
    int CopyCarriedAppleInfo(OrvelISONodeObject* source);
    int ReleaseSectorsBase();
    int SetNameBase(const char* name);
    // Sets Size and moves the document's count from the old size to the new
    // one; on failure both stay as they were.
    int SetCountedSize(uint64_t newSize);

    // A removed folder is released on its background thread and then
    // destroyed, and destruction releases too: the second time must not take
    // the node's share out of the count again.
    bool sectorsReleased_ = false;
};

// Cuts a UTF-8 text to at most maxBytes bytes without splitting a character.
std::string CutUtf8Bytes(const std::string& text, size_t maxBytes);
// Cuts a UTF-8 text to at most maxCharacters characters.
std::string CutUtf8Characters(const std::string& text, size_t maxCharacters);
// Whether a save writes the node hidden on one volume (kNodeHiddenOnPrimary,
// kNodeHiddenOnJoliet or kNodeHiddenOnUDF).
bool NodeHiddenOn(const OrvelISONodeObject* node, int32_t volume);
// The user's choice: hidden, or not, on every volume.
void SetNodeHidden(OrvelISONodeObject* node, bool hidden);
// ASCII upper case, byte by byte; other bytes unchanged.
std::string AsciiUpper(const std::string& text);
// The last component of a disk path, trailing slashes left out (a view into
// path: thousands of dropped files are named without copies).
std::string_view DiskName(std::string_view path);

// Whether the ISO 9660 side (ISO 9660, Joliet, Rock Ridge, UDF) leaves the
// node out: only a node of the Apple volume alone, and only while the save
// writes an Apple volume to hold it.  With the Apple volume switched off
// its files go where the other volumes can show them, or no volume would.
bool KeptOffISOSide(const OrvelISONodeObject* node);
// UDF shows what ISO 9660 shows; written without ISO 9660 it is all the
// other side has, and leaves out nothing the document shows.
bool KeptOffUDF(const OrvelISONodeObject* node);

// The path of a node from the root: "\" for the root, otherwise "\a\b.txt".
// With isoNames each element is the name its ISO 9660 record carries.
int GetNodePath(const OrvelISONodeObject* node, std::string& out, bool isoNames);
