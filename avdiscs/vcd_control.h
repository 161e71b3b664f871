// The document of a Video CD 1.1, Video CD 2.0 or Super Video CD image: an
// ordinary image document whose tree holds the fixed folders and control
// files a player expects, plus an ordered list of MPEG tracks.  The ISO part
// is the disc's first track; every MPEG track follows as a track of Form 2
// sectors, and the track files of the tree (AVSEQnn.DAT / .MPG) point there.
// The control files are generated nodes: a data callback produces their
// content from the track list when the image is written.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "avdiscs/mpeg_source.h"
#include "imagetree/iso_control.h"

class OrvelISONodeFile;
class OrvelISONodeTree;
class OrvelISOVCDNodeFile;

constexpr uint8_t kVcdType11 = 1;
constexpr uint8_t kVcdType20 = 2;
constexpr uint8_t kVcdTypeSvcd = 3;

// Track numbers, the play list and the PAL flags of INFO leave room for 98
// MPEG tracks (CD tracks 2 to 99).
constexpr int kVcdMaxTracks = 98;

// Event of the open callback by which LoadImage asks its caller to scan the
// sources it found; the argument points to a VCDRescanRequest.
constexpr int kVcdRescanEvent = 256;

// Results of PrepareImage and SaveImage besides the image statuses.
constexpr int kVcdSaveFailed = 1;   // the ISO part, a work file, or a disc of 80 minutes or more
constexpr int kVcdSaveStopped = 5;  // a callback asked to stop

// Events of the document callback while an image is prepared.
constexpr int kVcdEventFirstPass = 2;   // (total, position) of the first pass over the ISO part
constexpr int kVcdEventSecondPass = 3;  // (total, position) of the second pass
constexpr int kVcdEventStatusText = 4;  // (const char* text, 0)
constexpr int kVcdEventTrack = 5;       // (track index, 0) before its sector map
constexpr int kVcdEventSectorMap = 6;   // (TrackAreaSize, records written)

// The disc must stay below 80 minutes.
constexpr uint32_t kVcdMaxDiscSectors = 360000;
constexpr uint32_t kVcdMinIsoPartSectors = 300;
struct VCDRescanRequest {
    void* Window = nullptr;
    class TOrvelVCDControl* Document = nullptr;
    std::vector<TOrvelMPEGSource*>* Sources = nullptr;
};

// Called with a node before the Video CD document takes it out of the tree
// (the main window drops it from its search windows); null when none.
extern void (*NodeRemovedHook)(OrvelISONodeObject* node);

class TOrvelVCDControl : public TOrvelVCDObject, public OrvelISOControl {
public:
    // A new document of a type (kVcdType11, kVcdType20, kVcdTypeSvcd) with
    // its fixed tree and no tracks.
    explicit TOrvelVCDControl(uint8_t type);
    // A document without a tree, for LoadImage.
    TOrvelVCDControl();
    ~TOrvelVCDControl() override;

    // Writes the disc as a BIN of raw sectors beside the cue sheet at
    // targetPath: the ISO part as track 1, each MPEG track after it.  0, or
    // kVcdSaveFailed, kVcdSaveStopped (the progress callback answered
    // nonzero), kImageNothingOpen (the BIN or cue cannot be created),
    // kImageCannotWrite, kImageTargetIsSource (the BIN or cue is one of the
    // files the disc is read from).  The work folder is always removed.
    virtual int SaveImage(const char* targetPath, WriteProgressCallback progress, void* user);
    int SaveToFile(const char* targetPath, WriteProgressCallback progress, void* user) override;
    // A Video CD has no single-track form: saving in place and generating
    // into the block store refuse with kImageWriterUnavailable.
    int SaveInPlace(WriteProgressCallback progress, void* user) override;
    int GenerateToStore(OrvelCDMemMgr* store, WriteProgressCallback progress, void* user) override;

    // Opens an image that must be a Video CD and takes its tracks: 0, or 1
    // when the image does not open or is no Video CD.  With a callback the
    // found sources are handed over for scanning (kVcdRescanEvent); without
    // one each is scanned here.  Sources that fail are dropped.
    int LoadImage(const char* path, bool forceGeneric, ImageFileCallback callback, void* window);

    int BuildLayout();
    int BuildLayoutFromImage();
    // A generated file in folder; AddGeneratedFile first removes a node of
    // that name.  Null on failure.
    OrvelISONodeFile* AddGeneratedFile(OrvelISONodeTree* folder, const char* tag, const char* name, uint64_t size,
                                       uint8_t fileNumber);
    OrvelISONodeFile* AppendGeneratedFile(OrvelISONodeTree* folder, const char* tag, const char* name,
                                          uint64_t size, uint8_t fileNumber);

    // Appends a source as the last track (scanning it first when needed):
    // 0 and its index in *index, or kImageVcdTooManyTracks past
    // kVcdMaxTracks, kImageFailed for no source.  The document owns the
    // source once it is added.
    int AddSource(TOrvelMPEGSource* source, int* index = nullptr);
    // Takes track index out (the caller deletes it); null for a bad index.
    TOrvelMPEGSource* DeleteTrack(int index);
    void RenumberTrackFiles();
    OrvelISOVCDNodeFile* AddTrackNode(OrvelISONodeTree* folder, TOrvelMPEGSource* source, const char* name,
                                      uint64_t size, uint8_t fileNumber);
    void RefreshGeneratedSizes();
    uint32_t PsdSize() const;
    void CloseTempFiles();

    // Writes the ISO part into folder/tmp_vcdiso.bin and the sector map of
    // the track area into folder/tmp_vcdtrack.bin, and keeps both open for
    // the sector readers: 0, kVcdSaveFailed or kVcdSaveStopped.  Reports
    // through Callback (kVcdEvent...).
    int PrepareImage(const char* folder);
    // Appends the map records of track index: 0, kVcdSaveFailed when a pack
    // cannot be found again, or the callback's nonzero answer.
    int WriteTrackSectorMap(int index);
    // count sectors from first of the prepared disc, each 2,336 bytes from
    // the subheader on (ISO part: subheader, data, EDC, ECC; track area:
    // subheader twice, 2,324 data bytes, EDC).  Sectors delivered; 0 when
    // nothing is prepared.
    uint32_t ReadSector2336(uint32_t first, uint8_t* buffer, uint32_t count);
    // The same as 2,332-byte sectors for a drive: subheader and user data
    // (ISO part: subheader, data, EDC, ECC from byte 16 on).
    uint32_t ReadSectors2332(uint32_t first, uint8_t* buffer, uint32_t count);
    // The document callback SaveImage installs: forwards to the save's
    // progress callback and passes its answer on.
    static int SaveProgress(TOrvelVCDObject* self, int event, intptr_t a, intptr_t b);
    // The writer callbacks of the two passes over the ISO part; user is the
    // document.
    static int PrepareFirstPassCallback(OrvelOuputControl* output, void* user, int event, uint64_t a, uint64_t b);
    static int PrepareSecondPassCallback(OrvelOuputControl* output, void* user, int event, uint64_t a, uint64_t b);

    // The MPEG folder of the type ("MPEGAV" or "MPEG2"), or null.
    OrvelISONodeTree* TrackFolder() const;

    uint32_t TotalSectors = 0;
    uint32_t MapRecords = 0;
    OrvelRAWFile* IsoPartFile = nullptr;
    OrvelRAWFile* SectorMapFile = nullptr;
    uint8_t Type = 0;
    int Pregap = 152;
    int FrontMargin = 30;
    int RearMargin = 45;
    uint32_t TrackAreaStart = 0;
    std::string AlbumId;
    int VolumeCount = 1;
    int VolumeNumber = 1;
    int TrackAreaSize = 0;
    std::vector<TOrvelMPEGSource*> Tracks;
    std::vector<OrvelISONodeObject*> SizedFiles;
    int TrackSectors = 0;
    // The content of the control files while a write reads them.
    std::array<uint8_t, 2048> InfoBuffer{};
    std::array<uint8_t, 2048> EntriesBuffer{};
    uint8_t InfoBuilt = 0;
    uint8_t EntriesBuilt = 0;
    std::vector<uint8_t> LotBuffer, PsdBuffer, TracksBuffer, SearchBuffer, ScanDataBuffer;
    // The CD-i files, loaded once when first read.
    std::array<std::vector<uint8_t>, 4> ResourceData;
    std::array<uint8_t, 4> ResourceLoaded{};

private:
    int RunFirstPass(const std::string& isoPath);
    int RunSecondPass(const std::string& isoPath);
    int MarkVolumeAsXA(const std::string& isoPath);
    void PatchTrackRecords(OrvelOuputControl* output);
    uint32_t ReadRange(uint32_t first, uint8_t* buffer, uint32_t count, size_t stride);
    bool ReadTrackAreaSector(const uint8_t* record, uint8_t* out);
    uint32_t ReadPlainRun(const uint8_t* records, uint32_t k, uint32_t n, uint8_t* out, size_t stride);
    int PutMapRecord(const uint8_t* subheader, uint32_t track, uint64_t position, uint32_t length);
    int FlushMapRecords();
    int ReportMap();
    int WriteBin(const std::string& binPath, WriteProgressCallback progress, void* user, OrvelOuputControl* context);
    int WriteCueSheet(const char* cuePath, const std::string& binPath);
    bool IsOwnInput(const std::string& path) const;

    // A control file that players read at a fixed sector, and the sectors
    // reserved for it in the write running now.
    struct FixedPlace {
        OrvelISONodeObject* Node = nullptr;
        uint32_t First = 0;
        uint32_t Count = 0;
        struct _ISO_MEM_EXTENT* Extent = nullptr;
    };
    void ReserveFixedPlaces(OrvelOuputControl* output);
    int OfferFixedPlace(OrvelISONodeObject* node, void* query);
    int PlaceControlFiles(OrvelOuputControl* output, int event, uint64_t a, uint64_t b, bool* handled);

    std::vector<FixedPlace> fixedPlaces_;
    std::vector<uint8_t> mapBatch_;
    std::vector<uint8_t> runBuffer_;
    std::string passText_;  // the text of the last status event of the second pass
    bool patchFailed_ = false;
    void SetTypeConstants();
    int AddLayoutFiles(bool replace);
    OrvelISONodeTree* FindOrMakeFolder(const char* name, bool find);
    void RemoveNode(OrvelISONodeTree* folder, OrvelISONodeObject* node);
};

// Whether an opened document holds a Video CD (*type 1 or 2) or a Super
// Video CD (*type 3) in a BIN or cue-sheet image.
bool IsVideoCDImage(OrvelISOControl* control, uint8_t* type);

// The data callback of every generated file and track file.
int ProvideVCDFileContent(OrvelISONodeObject* node, uint64_t positionOrCode, void* buffer, uint32_t count,
                          uint64_t* value);
// The CD-i file index (0 CDI_VCD.CFG ... 3 CDI_IMAG.RTF) of a node.
int ReadCDiResourceFile(TOrvelVCDControl* document, OrvelISONodeObject* node, uint64_t positionOrCode,
                        void* buffer, uint32_t count, uint64_t* value, int index);

// Sizes of the generated files that follow the track list.
double PlayingTimeBefore(const TOrvelVCDControl* document, size_t count);
int SearchPointCount(const TOrvelVCDControl* document);
uint32_t SearchFileSize(const TOrvelVCDControl* document);
int TrackScanPointCount(const TOrvelVCDControl* document, const TOrvelMPEGSource* source);
uint32_t ScanDataSize(const TOrvelVCDControl* document);
