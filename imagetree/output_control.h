// OrvelOuputControl: the context of one image write.  It ties the document
// being written to the target file, the sector map that structures are
// placed in and the caller's progress callback, and carries the state that
// the node writers and the whole-image writers share during that write.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/array.h"
#include "imagetree/iso_control.h"
#include "imagetree/raw_path_iso.h"
#include "imagetree/same_content_index.h"

class OrvelFile;
class OrvelISOControl;
class OrvelISOMemMgr;
class OrvelISONodeObject;
class OrvelRAWFile;
class ImageSink;
class KeptDirectories;

// Events of the progress callback.
enum OutputEvent : int {
    kOutputProgress = 1,        // a: position in sectors, b: total
    kOutputError = 2,           // a: status code, b: the node concerned
    kOutputStatus = 3,          // a: the node being written, or 0 while path tables are built
    kOutputWriteDone = 4,       // a: the context
    kOutputChecksumPhase = 5,   // sent right after 4
    kOutputPlacementQuery = 10, // answer 42: the caller places file data itself
    kOutputFilePlacement = 11,  // a: the file node, b: its placement record; 42 = placed there
    kOutputPlacementEnd = 12,
};

// Kept by a folder while its children are written; its address is pushed on
// the node stack, so the top is always the parent of the node being written.
struct _PARENT_DIR_CONTROL {
    uint32_t DotSystemUseSize = 0;  // the "." record's system use part, rounded up to even
    uint32_t PrimaryIndex = 0;      // index within its level of the primary directory list
    uint32_t JolietIndex = 0;       // the same in the Joliet list
    uint32_t Depth = 0;
    // Where each child folder's ".." record lies in the image (ISO 9660,
    // Joliet), and the list the UDF walk keeps.
    std::vector<uint64_t> PrimaryParentOffsets, JolietParentOffsets, UDFOffsets;
};

// A track file whose records the track writer completes later.
struct _VIRTUAL_OBJECT_CONTROL {
    OrvelISONodeObject* Node = nullptr;
    uint64_t ISORecordOffset = 0;
    uint64_t JolietRecordOffset = 0;  // 0 without Joliet
};

// One entry of the source-file table: a file whose data this write already
// placed.  The path belongs to the node that was written.
struct _SYMBOL_BLOCK {
    const char* Path = nullptr;
    uint32_t FirstSector = 0;
    uint64_t Size = 0;
    OrvelISONodeObject* Node = nullptr;  // instead of a path, for data without a disk file
};

// A source-image file whose sectors are shared with other files, and where
// its copy went.
struct _COVER_BLOCK {
    OrvelISONodeObject* Node = nullptr;
    uint32_t FirstSector = 0;
};


class OrvelOuputControl {
public:
    OrvelOuputControl(OrvelISOControl* document, WriteProgressCallback callback, void* user);
    virtual ~OrvelOuputControl();
    OrvelOuputControl(const OrvelOuputControl&) = delete;
    OrvelOuputControl& operator=(const OrvelOuputControl&) = delete;

    // Writes length bytes at an absolute byte offset of the target (or, with
    // no target, of the document's source file).  0 when all of them were
    // written; 1 when there is no file, the seek is refused or the write is
    // short.
    virtual int WriteAt(const void* buffer, uint64_t offset, size_t length);

    void AdvanceProgress(uint32_t sectors);
    void ReportError(OrvelISONodeObject* node, int status);
    void ReportNode(OrvelISONodeObject* node);
    void ReportWriteDone();
    void ReportChecksumPhase();
    int Notify(int event, uint64_t a, uint64_t b);

    void PushNode(_PARENT_DIR_CONTROL* item) { NodeStack.push_back(item); }
    _PARENT_DIR_CONTROL* PopNode();
    _PARENT_DIR_CONTROL* TopNode() const { return NodeStack.empty() ? nullptr : NodeStack.back(); }

    // The first entry for the same disk file, or for a file of the same size
    // and contents (the same digest, then the same bytes); null when none.
    _SYMBOL_BLOCK* FindSourceFile(const char* path);
    void AddSourceFile(const _SYMBOL_BLOCK& entry);

    // The file being written and the sector map in use.
    OrvelFile* TargetFile() const;
    OrvelISOMemMgr* Map() const;

    // What a save in place changed in the document (sectors it took, sectors
    // it gave up, nodes it pointed elsewhere) is noted with how to put it
    // back; a save that fails puts everything back, newest first, so that the
    // document is as before it and the next save finds it so.  A write that
    // succeeds, or does not go into the document's map, forgets the notes.
    void OnFailure(std::function<void()> undo);
    // Gives the sectors of an extent this write took back when it fails.
    void TakenForWrite(_ISO_MEM_EXTENT* extent);
    void UndoForFailure();

    OrvelISOControl* Document;
    OrvelISOMemMgr* SectorMap = nullptr;  // null: the document's own
    OrvelFile* Target = nullptr;          // null: the document's source file (a save in place)
    WriteProgressCallback Callback;
    void* CallbackUser;
    uint8_t WriteAllData = 0;
    uint32_t Position = 0;
    uint32_t ContinuationSector = 0;
    uint32_t ContinuationOffset = 0;
    std::vector<_PARENT_DIR_CONTROL*> NodeStack;
    _Array<_Array<_RAW_PATH_ISO*>> PrimaryDirectories{128};
    _Array<_Array<_RAW_PATH_ISO*>> JolietDirectories{128};
    std::vector<_VIRTUAL_OBJECT_CONTROL> TrackFileRecords;
    std::vector<_SYMBOL_BLOCK> SourceFiles;
    // Indexes of SourceFiles (kept by AddSourceFile): by exact path, and by
    // size and content digest, so a write of many files neither walks nor
    // compares the whole table for each one.
    std::unordered_map<std::string, size_t> SourceFilesByPath;
    SameContentIndex SourceFilesByContent;
    // Progress is reported when it passes another hundredth of the total
    // (and at the end), so a save of many small files sends about a hundred
    // events, not one per file.
    int32_t LastProgressStep = -1;
    std::vector<_COVER_BLOCK> SharedExtentCopies;
    uint64_t NextUniqueId = 16;
    uint32_t UDFDirectoryCount = 0;
    uint32_t UDFFileCount = 0;
    uint32_t HFSVolumeStart = 0;
    uint32_t HFSAllocationStart = 0;
    uint32_t HFSBlockSize = 0;
    uint8_t HFSStandalone = 0;
    uint32_t FolderCount = 0;
    uint32_t FileCount = 0;
    uint16_t RootFileCount = 0;
    uint16_t RootFolderCount = 0;
    OrvelRAWFile* CatalogFile = nullptr;
    OrvelRAWFile* ExtentsFile = nullptr;
    uint32_t NextCatalogId = 0;
    uint64_t HFSPlusVolumeStart = 0;
    uint32_t HFSPlusBlockSize = 0;
    uint8_t HFSPlusStandalone = 0;
    uint32_t BTreeNodeSize = 0;
    uint8_t CallerPlacesData = 0;
    // Where the writers place and put what they lay out (imagetree/image_sink.h);
    // set by whoever starts the write.
    ImageSink* Sink = nullptr;
    // A save in place: the folders whose directories stay where they lie
    // (imagetree/kept_directories.h); null when every directory is written.
    const KeptDirectories* Kept = nullptr;
    // An Apple volume written beside the source's MBR and GPT puts its map
    // in blocks of 2048 bytes from sector 1 up to this byte, where the
    // GPT's entries begin (generation/apple_map_beside_tables.h); 0: its
    // own map over the first four 512-byte blocks.
    uint32_t AppleMapBesideTablesEnd = 0;
    // Set when the sink queues its writes for a writer thread: WriteAt then
    // goes through the sink too, so its bytes land after those given before.
    bool WritesThroughSink = false;
    // Unique per context in this process, never 0.  A context lives on its
    // writer's stack, so a later write's context may have the same address:
    // whether a node's data was placed by this write is told by this number.
    // 32 bits, as every node keeps one: it comes round again only after four
    // billion writes.
    const uint32_t RunNumber;
    std::vector<std::function<void()>> FailureUndo;
};

// True when node's OutputSector was set by the write of output (its ISO 9660
// walk placed the data); false for a value left by an earlier write.
bool PlacedInRun(const OrvelISONodeObject* node, const OrvelOuputControl* output);

// True when the write goes into the opened image's own file (a save in
// place): only such a write may move the document's data and give back its
// sectors.  A session appended to a disc keeps the disc's data too, but
// leaves the document as it was.
bool WritesIntoOpenedImage(const OrvelOuputControl* output);

// True when both files hold the same bytes.  With a known size only that
// many bytes are compared; otherwise files of different sizes differ.
// Files of 256 KiB or more are first compared at ten sampled 512-byte blocks.
bool FilesHaveSameContent(const char* pathA, const char* pathB, const uint64_t* knownSize);
