// The document of one image: the source image file, the root of the
// in-memory file tree, the sector map, the count of sectors the image will
// occupy, the volume texts, and the detection results and write settings of
// every file system.
//
// The document's tree and settings have no lock: one thread edits them at a
// time.  The sector map inside it locks itself, and the used-sector count and
// modified flag are atomic, because a removed folder gives its sectors back on
// a thread of its own while the editing thread goes on.  Its source image is
// read by several threads at once (a search, extractions, a view, a burn):
// every positioned read of SourceFile holds SourceLock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/background_work.h"
#include "imagefiles/orvel_file.h"
#include "imagetree/iso_mem_mgr.h"
#include "imagetree/iso_node_object.h"
#include "imagetree/udf_reader.h"
#include "platform/file_time.h"

class OrvelISONodeObject;
class OrvelISONodeTree;
class OrvelCDMemMgr;
class OrvelOuputControl;

// Progress callback of the writers: (output context, user value, event, two
// values) → answer.
using WriteProgressCallback = int (*)(OrvelOuputControl* output, void* user, int event, uint64_t a, uint64_t b);

class OrvelISOControl {
public:
    static constexpr size_t kVolumeTextsSize = 1410;
    static constexpr size_t kVolumeTextsHalf = 705;

    OrvelISOControl();
    virtual ~OrvelISOControl();
    OrvelISOControl(const OrvelISOControl&) = delete;
    OrvelISOControl& operator=(const OrvelISOControl&) = delete;

    // Whole-image writes (the image writers fill these).
    virtual int SaveToFile(const char* targetPath, WriteProgressCallback progress, void* user);
    virtual int SaveInPlace(WriteProgressCallback progress, void* user);
    virtual int GenerateToStore(OrvelCDMemMgr* store, WriteProgressCallback progress, void* user);

    bool HasImage() const { return RootFolder != nullptr; }
    // True when the document has no source image (a new image never saved).
    bool IsNewImage() const { return !SourceFile || SourcePath.empty(); }
    int NewImage();
    int OpenImage(const char* path, bool forceGeneric, ImageFileCallback callback, void* callbackUser);
    int CloseImage();
    // A document that is going (replaced on show, freed on a thread of its
    // own) gives up its image's lock at once: the document that took its
    // place may save the image before the old one is freed.
    void ReleaseImageLock();
    // For a process that ends right after: the work in flight is joined and
    // the source image closed, but the tree and the sector map are left to
    // the process's end rather than freed record by record.  Nothing may use
    // the document afterwards, and its owner drops it without deleting it.
    void CloseForProcessEnd();
    void ResetToDefaults();
    // One free range, then sectors 0 to 15 reserved.
    void ResetSectorMap();

    int ReadSectors(uint32_t first, uint32_t count, void* buffer);
    // Whether the opened image has every one of count sectors from first: a
    // record naming sectors past its end is damage, and nothing is held for it.
    bool SourceHolds(uint32_t first, uint64_t count) const;
    int ReadSectorsToBuffer(uint32_t first, uint32_t count, std::vector<uint8_t>& buffer);
    // length bytes of the source stream from offset (the stream's own bytes,
    // the system area included), under SourceLock; false when they cannot
    // all be read.
    bool ReadSourceBytes(uint64_t offset, size_t length, void* into);

    void SetModified(int flag) { Modified.store(flag ? 1 : 0); }
    int AddUsedSectors(int64_t delta);
    int AddUsedBytes(int64_t delta);
    static int FileTimeToNodeDate(orvel::platform::FileTime time, uint8_t* date);
    // HFS/HFS+ catalog IDs in a depth-first walk; the root gets 2.
    int AssignHFSCatalogIds(uint32_t* counter, OrvelISONodeObject* node);

    // Rock Ridge of the opened image (rock_ridge.h does the walking).
    int DetectRockRidge(const uint8_t* rootRecord);
    int ReadRockRidgeName(const uint8_t* record, std::string& name);
    int ReserveContinuationAreas(const uint8_t* record, std::vector<_ISO_MEM_EXTENT*>& extents);
    void StripNameEntries(std::vector<uint8_t>& record);

    // Volume descriptors of new images and of the writers (2,048 bytes).
    int MakeDefaultPrimaryVolumeDescriptor(uint8_t* descriptor);
    int MakeDefaultJolietVolumeDescriptor(uint8_t* descriptor);
    int MakePrimaryVolumeDescriptor(uint8_t* descriptor);
    int MakeJolietVolumeDescriptor(uint8_t* descriptor);
    // The volume texts of the default descriptors (a new image).
    void SetDefaultVolumeTexts();

    // El Torito: the source image's catalog, the boot image file, writing.
    int LoadBootCatalog();
    bool HasBootImage() const;
    int SetBootImage(const char* path, int32_t mediaType, int32_t loadSegment, int32_t sectorCount);
    void RemoveBootImage();
    int ReleaseSourceBootCatalog();
    // Writes the boot image (the boot image file set, else the one the
    // opened image's catalog names) to targetPath: 0, kImageNoBootVolume, or
    // kImageBootImageWriteFailed.  Everything is checked, and the copy made
    // under a temporary name, before the target is replaced: a failed call
    // leaves a file at the target as it was.  A target that is the boot
    // image file or the opened image itself is refused.
    int SaveBootImage(const char* targetPath);
    int WriteBootCatalog(OrvelOuputControl* output, uint8_t* descriptor);
    int CopySourceSectors(OrvelOuputControl* output, uint32_t target, uint32_t source, uint32_t count);

    // UDF: descriptor tags (imagetree/udf_primitives.cpp) and the reader of
    // UDF volumes (imagetree/udf_reader.cpp).
    int MakeUDFTag(uint8_t* tag, uint32_t location, uint16_t identifier, uint16_t serial, uint32_t descriptorLength);
    // The descriptor must hold 16 + highestCrcLength bytes.
    int CheckUDFTag(const uint8_t* descriptor, uint32_t location, uint16_t identifier, uint32_t lowestCrcLength,
                    uint32_t highestCrcLength);
    void ClearUDFTagError();
    // The recognition sequence from scanSector: BEA01, NSR0x, BOOT2, TEA01.
    void ScanUDFRecognition(OrvelFile* file, uint64_t scanSector, uint64_t imageSectors);
    int LoadUDFVolume();
    int ReadUDFSectors(uint32_t first, uint32_t count, uint8_t* buffer, OrvelFile* file = nullptr);
    int MapUDFBlock(uint32_t block, uint16_t partitionRef, uint32_t* sector);
    int ReadUDFBlocks(uint32_t block, uint16_t partitionRef, uint32_t count, uint8_t* buffer);
    // Bytes of the file a file entry of entrySize bytes describes.  The
    // buffer receives count bytes at its start; bufferSize must be at least
    // count.  firstBlock, when given, receives the partition block of the
    // first byte.
    int ReadUDFFileData(const uint8_t* entry, size_t entrySize, uint16_t partitionRef, uint64_t offset,
                        uint32_t count, uint8_t* buffer, size_t bufferSize, uint32_t* firstBlock = nullptr);
    // Apple volumes of the opened image (hfs_reader.cpp, hfsplus_reader.cpp):
    // the search that sets the four HFS flags, and the two tree loaders.
    // The loaders read the source file.
    void DetectHFSVolumes(OrvelFile* file);
    int LoadHFSVolume();
    int LoadHFSPlusVolume();
    int ReadHFSFork(const std::vector<NodeForkExtent>& fork, uint64_t offset, uint32_t count, uint8_t* buffer,
                    uint32_t* done);
    int ReadHFSPlusFork(const std::vector<NodeForkExtent>& fork, uint64_t offset, uint32_t count,
                        uint8_t* buffer, uint32_t* done);

    std::atomic<uint8_t> Modified{0};
    std::atomic<uint32_t> UsedSectors{16};
    uint32_t LastImageEnd = 0;
    // The fixed ranges (first sector, count) this document's saves in place
    // took and still hold: the only taken sectors a later save in place may
    // have again without moving what lies there.
    std::vector<std::pair<uint32_t, uint32_t>> InPlaceFixedRanges;
    // The sectors (first, end) the image file on disk used by this map when
    // it was opened or last saved in place, while DiskUseKnown: a later save
    // in place may write elsewhere without keeping the old bytes.  Unknown
    // when the map may miss part of a volume of the file (UDF, Apple, PSP,
    // Xbox volumes, an earlier session).
    std::vector<std::pair<uint32_t, uint32_t>> DiskUse;
    bool DiskUseKnown = false;
    // Takes DiskUse from the map as it stands; complete says the map holds
    // every volume the file has.  Also notes the name options the image's
    // directories were read or written with (DiskNameLevel, DiskNameCase):
    // a later save in place leaves a directory where it lies only while
    // they stand.
    void NoteDiskUse(bool complete);
    int32_t DiskNameLevel = -1;
    int32_t DiskNameCase = -1;
    OrvelISONodeTree* RootFolder = nullptr;
    OrvelISOMemMgr SectorMap;
    // True while CloseImage deletes the whole tree: the map and the count are
    // reset right after, so the nodes skip giving their sectors back one by one.
    bool DiscardingTree = false;
    std::string SourcePath;
    OrvelFile* SourceFile = nullptr;  // owned
    // A checksum of the descriptor area (sectors 16-31) as the document read
    // it, taken again after each save in place: a save in place refuses a
    // file another program has changed since (its lock held by
    // SourceFile holds the rest of what the file was).
    std::optional<uint32_t> DescriptorsRead;
    // What the last open or save found beside the image and tells the user
    // (a save record left alone, or why one stopped it), a line each; the
    // program that shows them clears them.
    std::vector<std::string> Notices;
    // Held around every Seek and Read pair on SourceFile: the stream has one
    // position, and the container readers behind it keep caches of their
    // own.  Recursive, so that a reader of a file's data may hold it across
    // the sector reads that make up one piece.
    mutable std::recursive_mutex SourceLock;
    // While an image opens nothing writes to it, and its readers check every
    // extent against its length: OpenImage measures the stream once and
    // SourceHolds uses that.  kSourceLengthUnheld otherwise, when the stream
    // may grow (a save) and is measured at each check.
    static constexpr uint64_t kSourceLengthUnheld = UINT64_MAX;
    std::atomic<uint64_t> HeldSourceLength{kSourceLengthUnheld};
    // Changes whenever what the source stream holds may have changed (an
    // image opened or closed, a save in place), so that sectors read before
    // are not taken for the stream's.  Unique across documents.
    std::atomic<uint64_t> SourceGeneration{0};
    void NewSourceGeneration();
    // A save in place gave up folders that nodes' records may still be read
    // from (OrvelISONodeObject::ReadSourceRecord); the next one reads them
    // into memory first.
    bool RecordsInGivenUpFolders = false;
    uint32_t SourceVolumeSize = 0;
    std::string VolumeLabel;          // at most 32 bytes; also the root's name
    uint32_t SectorSize = 2048;
    uint32_t SectorMask = 2047;
    uint32_t PrimaryVDSector = 0;
    uint32_t BootRecordSector = 0;
    uint32_t SupplementaryVDSector = 0;
    uint32_t TerminatorSector = 0;
    // An image file grown by appended sessions (imagetree/grown_sessions.h):
    // the start of the session the set at 16 copies and the terminator of
    // that session's own set; 0 for any other image.  Everything before the
    // session stays as it is.
    uint32_t LastSessionStart = 0;
    uint32_t LastSessionTerminator = 0;
    int32_t JolietInUse = 0;
    uint32_t PrimarySerial = 0;
    uint32_t JolietSerial = 0;
    // El Torito of the source image.
    _ISO_MEM_EXTENT* BootCatalogExtent = nullptr;
    _ISO_MEM_EXTENT* BootImageExtent = nullptr;
    uint32_t BootCatalogSector = 0;
    uint32_t BootImageSector = 0;
    uint32_t BootImageBytes = 0;
    std::vector<_ISO_MEM_EXTENT*> BootEntryExtents;
    std::vector<uint32_t> BootEntrySectors;
    std::vector<uint32_t> BootEntryBytes;
    std::vector<uint32_t> BootEntryOffsets;
    // A boot image set by the user.
    std::string BootImagePath;
    uint32_t BootImageSize = 0;
    int32_t BootMediaType = 2;
    int32_t BootLoadSegment = 0;
    int32_t BootSectorCount = 1;
    int32_t BootSystemType = 6;
    // Set by the user-interface thread, read by the extraction thread.
    std::atomic<uint8_t> CancelExtract{0};
    // Entries of a disk folder that could not be added with it (a file of
    // 4 GiB or more, one that vanished, a name taken twice): the folder is
    // added without them, so the command that added it must say which.  The
    // command clears the list before it adds.
    struct LeftOutEntry {
        std::string Path;
        int Status = 0;
    };
    std::vector<LeftOutEntry> LeftOutEntries;
    // Primary half (8-bit) then Joliet half (UCS-2 big-endian), nine texts
    // each, every slot two bytes longer than its descriptor field.
    std::array<uint8_t, kVolumeTextsSize> VolumeTexts{};
    int32_t ISOLevel = 0;    // 0 level 1 names, 1 level 2, 2 ISO 9660:1999
    int32_t NameCase = 0;    // 0 upper, 1 keep, 2 lower
    int32_t JolietEnabled = 0;
    uint8_t BinOutput = 0;
    uint8_t RockRidgeFound = 0;
    uint8_t RockRidgeEnabled = 0;
    uint8_t AllocateSameFilesOnce = 0;
    uint8_t PspFound = 0;
    uint8_t PspEnabled = 0;
    uint8_t XboxFound = 0;
    uint8_t XboxEnabled = 0;
    uint8_t UDFFound = 0;
    uint8_t UDFEnabled = 0;
    uint8_t ISO9660Enabled = 1;
    uint32_t NSRSector = 0;
    uint32_t Boot2Sector = 0;
    uint32_t BEA01Sector = 0;
    uint32_t TEA01Sector = 0;
    std::array<uint32_t, 4> UDFSequenceExtents{};
    int32_t UDFDescriptorVersion = 0;
    uint8_t UDFVersionCheck = 0;
    std::array<uint8_t, 16> UDFTagError{};
    uint32_t UDFBlockSize = 2048;
    uint32_t UDFBlockMask = 2047;
    uint32_t UDFSectorsPerBlock = 1;
    std::array<uint8_t, 512> UDFDescriptorArea{};
    std::vector<_sPart_Info> UDFPartitions;  // one per partition map, in map order
    uint8_t HFSFound = 0;
    uint8_t HFSEnabled = 0;
    std::array<uint8_t, 162> SourceHFSMasterDirectoryBlock{};
    uint32_t SourceHFSVolumeStart = 0;
    uint32_t SourceHFSPartitionSize = 0;
    uint32_t SourceHFSBlockSize = 0;
    uint32_t SourceHFSBlockMask = 0;
    uint32_t SourceHFSBlockCount = 0;
    uint32_t SourceHFSAllocationStart = 0;
    std::array<uint8_t, 106> SourceHFSCatalogHeader{};
    std::array<uint8_t, 106> SourceHFSExtentsHeader{};
    std::vector<uint8_t> HFSBootBlocks;
    uint8_t HFSPlusFound = 0;
    uint8_t HFSPlusEnabled = 0;
    std::array<uint8_t, 512> SourceHFSPlusVolumeHeader{};
    uint32_t SourceHFSPlusVolumeStart = 0;
    uint32_t SourceHFSPlusPartitionSize = 0;
    uint32_t SourceHFSPlusBlockSize = 0;
    uint32_t SourceHFSPlusBlockMask = 0;
    uint32_t SourceHFSPlusReserved = 0;
    std::array<uint8_t, 106> SourceHFSPlusCatalogHeader{};
    std::array<uint8_t, 106> SourceHFSPlusExtentsHeader{};

    // Removed folders giving their sectors back; joined before the document
    // closes, resets or goes away.
    BackgroundWork Background;

private:
    void CloseSourceFile();
};
