/*
 * Builds and maintains the folder tree of a Video CD or Super Video CD around a list of MPEG
 * sources. A table lists the generated files of each disc type; their nodes carry a text tag and a
 * shared callback, so content is produced when it is asked for, by the writer that the tag
 * selects. Adding or deleting a track first updates the sector positions, then the sizes that
 * depend on the tracks, and then rebuilds the AVSEQ nodes. Loading an image recognises its type,
 * replaces its generated files with such nodes and turns its track files into sources.
 */
#include "avdiscs/vcd_control.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <utility>

#include "avdiscs/vcd_cdi_files.h"
#include "avdiscs/vcd_control_files.h"
#include "avdiscs/vcd_track_file.h"
#include "core/status_codes.h"
#include "imagefiles/bin_file.h"
#include "imagefiles/cue_file.h"
#include "imagefiles/raw_file.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "platform/file_time.h"

// RemoveNode calls this before the node leaves the tree, so a holder of the pointer can let go of
// it in time. Null when nobody listens.
void (*NodeRemovedHook)(OrvelISONodeObject* node) = nullptr;

namespace {

constexpr uint32_t kFindDataAttributes = 128;  // a plain file
constexpr char kSystemIdentifier[] = "CD-RTOS CD-BRIDGE";
constexpr size_t kSystemIdentifierAt = 34;
constexpr size_t kSystemIdentifierBytes = 32;

// Where a file's size comes from: Fixed takes it from the table, Psd, Search and ScanData compute
// it from the tracks, and CDi asks for the size of the supplied file.
enum class SizeKind { Fixed, Psd, Search, ScanData, CDi };

// One generated file of the layout.  types is a mask: bit t for type t.
struct LayoutFile {
    uint8_t types;
    const char* folder;
    const char* name;
    const char* tag;
    SizeKind sizeKind;
    uint32_t size;  // Fixed: bytes; CDi: the file's index
    uint8_t fileNumber;
    bool sized;     // kept in SizedFiles
};

constexpr uint8_t kVcd = (1 << kVcdType11) | (1 << kVcdType20);
constexpr uint8_t kVcd2 = 1 << kVcdType20;
constexpr uint8_t kSvcd = 1 << kVcdTypeSvcd;

// Nodes are created in the order of the rows. Each row's folder must also stand in the folder list
// of its type below, because AddLayoutFiles fails when the folder is not there.
constexpr LayoutFile kLayout[] = {
    {kVcd, "VCD", "ENTRIES.VCD", "entries", SizeKind::Fixed, 2048, 0, false},
    {kVcd, "VCD", "INFO.VCD", "info", SizeKind::Fixed, 2048, 0, false},
    {kVcd2, "VCD", "LOT.VCD", "lot", SizeKind::Fixed, 65536, 0, false},
    {kVcd2, "VCD", "PSD.VCD", "psd", SizeKind::Psd, 0, 0, true},
    {kVcd, "CDI", "CDI_VCD.CFG", "CDI_VCD.CFG", SizeKind::CDi, 0, 0, true},
    {kVcd, "CDI", "CDI_TEXT.FNT", "CDI_TEXT.FNT", SizeKind::CDi, 1, 0, true},
    {kVcd, "CDI", "CDI_VCD.APP", "CDI_VCD.APP", SizeKind::CDi, 2, 0, true},
    {kVcd, "CDI", "CDI_IMAG.RTF", "CDI_IMAG.RTF", SizeKind::CDi, 3, 0, true},
    {kSvcd, "SVCD", "ENTRIES.SVD", "entries", SizeKind::Fixed, 2048, 0, false},
    {kSvcd, "SVCD", "INFO.SVD", "info", SizeKind::Fixed, 2048, 0, false},
    {kSvcd, "SVCD", "LOT.SVD", "lot", SizeKind::Fixed, 65536, 0, false},
    {kSvcd, "SVCD", "PSD.SVD", "psd", SizeKind::Psd, 0, 0, true},
    {kSvcd, "SVCD", "SEARCH.DAT", "search", SizeKind::Search, 0, 0, true},
    {kSvcd, "SVCD", "TRACKS.SVD", "tracks", SizeKind::Fixed, 2048, 0, false},
    {kVcd2, "EXT", "PSD_X.VCD", "psd_x", SizeKind::Psd, 0, 1, true},
    {kVcd2, "EXT", "LOT_X.VCD", "lot_x", SizeKind::Fixed, 65536, 1, false},
    {kSvcd, "EXT", "SCANDATA.DAT", "scandata", SizeKind::ScanData, 0, 0, true},
};

constexpr const char* kVcdFolders[] = {"CDI", "EXT", "MPEGAV", "SEGMENT", "VCD"};
constexpr const char* kSvcdFolders[] = {"EXT", "MPEG2", "SVCD"};

// The tag of a generated file. Track nodes must be ruled out before the cast: their data context
// is a TOrvelMPEGSource, not a text.
const char* TagOf(const OrvelISONodeObject* node)
{
    const auto* file = dynamic_cast<const OrvelISONodeFile*>(node);
    if (!file || dynamic_cast<const OrvelISOVCDNodeFile*>(node))
        return nullptr;
    return static_cast<const char*>(file->GetDataContext());
}

// Null for a null parent, a missing child or a child that is not a folder, so lookups can be
// chained without checks in between.
OrvelISONodeTree* FolderNamed(OrvelISONodeTree* parent, const char* name)
{
    OrvelISONodeObject* child = parent ? parent->FindChild(name) : nullptr;
    return child && child->IsFolder() ? static_cast<OrvelISONodeTree*>(child) : nullptr;
}

OrvelISONodeFile* FileNamed(OrvelISONodeTree* parent, const char* name)
{
    OrvelISONodeObject* child = parent ? parent->FindChild(name) : nullptr;
    return child && child->IsFile() ? static_cast<OrvelISONodeFile*>(child) : nullptr;
}

bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    const size_t length = std::strlen(prefix);
    return text.size() >= length && strncasecmp(text.c_str(), prefix, length) == 0;
}

// Whether a file of the image begins with magic (compared without regard
// to case); sets *versionByte to its byte 8 when asked.
bool FileBeginsWith(OrvelISONodeFile* file, const char* magic, uint8_t* versionByte)
{
    // Eight bytes of magic and the version byte after them; a file shorter than nine bytes never
    // matches.
    uint8_t head[9] = {};
    if (!file || file->Size < sizeof head || OrvelISONodeFile::ReadData(file, head, 0, sizeof head) != 0)
        return false;
    if (strncasecmp(reinterpret_cast<const char*>(head), magic, 8) != 0)
        return false;
    if (versionByte)
        *versionByte = head[8];
    return true;
}

_WIN32_FIND_DATA_RECORD FindData(const char* name, uint64_t size)
{
    _WIN32_FIND_DATA_RECORD record;
    record.FileAttributes = kFindDataAttributes;
    // The clock is read once so that the three times of the record are equal.
    const uint64_t now = orvel::platform::FileTimeNow().value;
    record.CreationTime = record.LastAccessTime = record.LastWriteTime = now;
    record.FileSizeHigh = static_cast<uint32_t>(size >> 32);
    record.FileSizeLow = static_cast<uint32_t>(size);
    record.FileName = name;
    return record;
}

}  // namespace

TOrvelVCDControl::TOrvelVCDControl()
{
    BinOutput = 1;
}

// A new, empty disc of the given type. If NewImage fails, the object stays without a layout. The
// type constants come before the layout; with no tracks yet, the PSD starts at 8 bytes, the search
// file at 13 and the scan data at 20.
TOrvelVCDControl::TOrvelVCDControl(uint8_t type)
{
    BinOutput = 1;
    Type = type;
    if (NewImage() != 0)
        return;
    BinOutput = 1;
    JolietEnabled = 0;
    JolietInUse = 0;
    SetTypeConstants();
    BuildLayout();
}

TOrvelVCDControl::~TOrvelVCDControl()
{
    CloseTempFiles();
    // The tree goes first: its track nodes refer to the sources.
    CloseImage();
    // The document owns the sources in Tracks; one that DeleteTrack has handed back is no longer
    // among them.
    for (TOrvelMPEGSource* source : Tracks) {
        source->Close();
        delete source;
    }
    Tracks.clear();
    SizedFiles.clear();
}

void TOrvelVCDControl::SetTypeConstants()
{
    // The identifier is padded with spaces and has no terminating zero: 17 characters of text,
    // then 15 spaces.
    uint8_t* field = VolumeTexts.data() + kSystemIdentifierAt;
    std::memset(field, ' ', kSystemIdentifierBytes);
    std::memcpy(field, kSystemIdentifier, sizeof kSystemIdentifier - 1);
    // These three are sectors added to each track: 152 + 30 + 45 = 227 for a Video CD, 152 for a
    // Super Video CD. They must be set before the first AddSource and stay fixed while there are
    // tracks, since DeleteTrack subtracts the same sum that AddSource added.
    Pregap = 152;
    FrontMargin = Type == kVcdTypeSvcd ? 0 : 30;
    RearMargin = Type == kVcdTypeSvcd ? 0 : 45;
    AlbumId.clear();
    VolumeCount = VolumeNumber = 1;
    TotalSectors = MapRecords = TrackAreaStart = 0;
    TrackAreaSize = TrackSectors = 0;
    InfoBuffer.fill(0);
    EntriesBuffer.fill(0);
    InfoBuilt = EntriesBuilt = 0;
    LotBuffer.clear();
    PsdBuffer.clear();
    TracksBuffer.clear();
    SearchBuffer.clear();
    ScanDataBuffer.clear();
    for (auto& data : ResourceData)
        data.clear();
    // With the flags cleared, the next size query for a CD-i file loads it again.
    ResourceLoaded.fill(0);
}

int TOrvelVCDControl::SaveToFile(const char* targetPath, WriteProgressCallback progress, void* user)
{
    return SaveImage(targetPath, progress, user);
}

int TOrvelVCDControl::SaveInPlace(WriteProgressCallback, void*)
{
    return kImageWriterUnavailable;
}

int TOrvelVCDControl::GenerateToStore(OrvelCDMemMgr*, WriteProgressCallback, void*)
{
    return kImageWriterUnavailable;
}

void TOrvelVCDControl::CloseTempFiles()
{
    RawFileClose(IsoPartFile);
    IsoPartFile = nullptr;
    RawFileClose(SectorMapFile);
    SectorMapFile = nullptr;
}

// With find set, an existing folder is reused, and a file of that name gives null instead of a
// folder beside it. Without find, a new folder is requested straight away.
OrvelISONodeTree* TOrvelVCDControl::FindOrMakeFolder(const char* name, bool find)
{
    if (find) {
        if (OrvelISONodeObject* existing = RootFolder->FindChild(name))
            return existing->IsFolder() ? static_cast<OrvelISONodeTree*>(existing) : nullptr;
    }
    OrvelISONodeObject* folder = nullptr;
    if (RootFolder->NewFolder(&folder, name) != 0)
        return nullptr;
    return static_cast<OrvelISONodeTree*>(folder);
}

// Creates the nodes of the table rows that apply to Type; the folders must exist already. With
// replace set, a node of the same name is removed first, as a loaded image brings its own.
// SizedFiles is filled anew, because its pointers must match the nodes now in the tree.
int TOrvelVCDControl::AddLayoutFiles(bool replace)
{
    SizedFiles.clear();
    for (const LayoutFile& row : kLayout) {
        if (!(row.types & (1 << Type)))
            continue;
        OrvelISONodeTree* folder = FolderNamed(RootFolder, row.folder);
        if (!folder)
            return kImageFailed;
        // For a CD-i row this is the file's index until CDiFileSize overwrites it with the byte
        // size.
        uint64_t size = row.size;
        if (row.sizeKind == SizeKind::Psd)
            size = PsdSize();
        else if (row.sizeKind == SizeKind::Search)
            size = SearchFileSize(this);
        else if (row.sizeKind == SizeKind::ScanData)
            size = ScanDataSize(this);
        else if (row.sizeKind == SizeKind::CDi && !CDiFileSize(static_cast<int>(row.size), &size))
            continue;  // not carried: a reloaded image keeps its own
        OrvelISONodeFile* node = replace ? AddGeneratedFile(folder, row.tag, row.name, size, row.fileNumber)
                                         : AppendGeneratedFile(folder, row.tag, row.name, size, row.fileNumber);
        if (!node)
            return kImageFailed;
        if (row.sized)
            SizedFiles.push_back(node);
    }
    return 0;
}

int TOrvelVCDControl::BuildLayout()
{
    if (!RootFolder)
        return kImageNothingOpen;
    if (Type == kVcdTypeSvcd) {
        for (const char* name : kSvcdFolders)
            if (!FindOrMakeFolder(name, false))
                return kImageFailed;
    } else {
        for (const char* name : kVcdFolders)
            if (!FindOrMakeFolder(name, false))
                return kImageFailed;
    }
    if (int status = AddLayoutFiles(false))
        return status;
    // On a new disc the root holds nothing but the layout folders, so all its children can be
    // marked; the files were marked as they were added.
    for (OrvelISONodeObject* child : RootFolder->Children)
        child->Flags |= kNodeSystemObject;
    return 0;
}

// The counterpart of BuildLayout for an opened image: folders already there are kept, and only the
// folders of the layout are marked, so other folders in the root stay ordinary ones.
int TOrvelVCDControl::BuildLayoutFromImage()
{
    if (!RootFolder)
        return kImageNothingOpen;
    auto makeAll = [this](const auto& names) {
        for (const char* name : names) {
            OrvelISONodeTree* folder = FindOrMakeFolder(name, true);
            if (!folder)
                return false;
            folder->Flags |= kNodeSystemObject;
        }
        return true;
    };
    const bool made = Type == kVcdTypeSvcd ? makeAll(kSvcdFolders) : makeAll(kVcdFolders);
    if (!made)
        return kImageFailed;
    return AddLayoutFiles(true);
}

// The order matters: the hook runs while the node is still in the tree, and the node leaves
// SizedFiles before RemoveChild, so RefreshGeneratedSizes cannot meet a pointer to a removed node.
void TOrvelVCDControl::RemoveNode(OrvelISONodeTree* folder, OrvelISONodeObject* node)
{
    if (NodeRemovedHook)
        NodeRemovedHook(node);
    SizedFiles.erase(std::remove(SizedFiles.begin(), SizedFiles.end(), node), SizedFiles.end());
    folder->RemoveChild(node);
}

OrvelISONodeFile* TOrvelVCDControl::AddGeneratedFile(OrvelISONodeTree* folder, const char* tag, const char* name,
                                                     uint64_t size, uint8_t fileNumber)
{
    if (!folder)
        return nullptr;
    // A file or a folder may hold the name; either makes way for the new node.
    OrvelISONodeObject* existing = FileNamed(folder, name);
    if (!existing)
        existing = FolderNamed(folder, name);
    if (existing)
        RemoveNode(folder, existing);
    return AppendGeneratedFile(folder, tag, name, size, fileNumber);
}

OrvelISONodeFile* TOrvelVCDControl::AppendGeneratedFile(OrvelISONodeTree* folder, const char* tag, const char* name,
                                                        uint64_t size, uint8_t fileNumber)
{
    OrvelISONodeObject* added = nullptr;
    if (!folder || folder->AddFileFromFindData(FindData(name, size), &added) != 0)
        return nullptr;
    auto* file = static_cast<OrvelISONodeFile*>(added);
    file->Flags |= kNodeSystemObject;
    // The tag is kept as a bare pointer and must outlive the node, which the string literals of
    // the table do. The const_cast only fits the untyped context; TagOf reads it back as const.
    file->SetDataContext(const_cast<char*>(tag));
    file->SetDataCallback(ProvideVCDFileContent);
    file->XAFileNumber = fileNumber;
    return file;
}

// Like AppendGeneratedFile, but with a node class of its own and the MPEG source as data context.
// The source is not owned by the node.
OrvelISOVCDNodeFile* TOrvelVCDControl::AddTrackNode(OrvelISONodeTree* folder, TOrvelMPEGSource* source,
                                                    const char* name, uint64_t size, uint8_t fileNumber)
{
    if (!folder)
        return nullptr;
    auto* node = new OrvelISOVCDNodeFile(this, folder, name);
    int status = node->LoadFromFindData(FindData(name, size));
    if (status == 0)
        status = folder->AddChild(node);
    // A node that failed to load or that the folder did not accept still belongs to this method,
    // so it is released here.
    if (status != 0) {
        node->ReleaseSectors();
        delete node;
        return nullptr;
    }
    node->Flags |= kNodeSystemObject;
    node->SetDataContext(source);
    node->SetDataCallback(ProvideVCDFileContent);
    node->XAFileNumber = fileNumber;
    return node;
}

OrvelISONodeTree* TOrvelVCDControl::TrackFolder() const
{
    return FolderNamed(RootFolder, Type == kVcdTypeSvcd ? "MPEG2" : "MPEGAV");
}

// Rebuilds the AVSEQ nodes from Tracks, so a file's number follows its position in the list: when
// the first of three tracks is deleted, the former AVSEQ02 becomes AVSEQ01. Pointers to the old
// track nodes are not valid afterwards.
void TOrvelVCDControl::RenumberTrackFiles()
{
    OrvelISONodeTree* folder = TrackFolder();
    if (!folder)
        return;
    // Collected first, since RemoveNode changes the list of children that the loop walks.
    std::vector<OrvelISONodeObject*> old;
    for (OrvelISONodeObject* child : folder->Children)
        if (StartsWithNoCase(child->Name, "AVSEQ"))
            old.push_back(child);
    for (OrvelISONodeObject* node : old)
        RemoveNode(folder, node);
    const char* pattern = Type == kVcdTypeSvcd ? "AVSEQ%02d.MPG" : "AVSEQ%02d.DAT";
    const size_t count = std::min<size_t>(Tracks.size(), kVcdMaxTracks);
    TrackSectors = 0;
    for (size_t i = 0; i < count; ++i) {
        TOrvelMPEGSource* source = Tracks[i];
        char name[32];
        std::snprintf(name, sizeof name, pattern, static_cast<int>(i + 1));
        // One sector for each pack. A negative count is raised to 0 before it becomes unsigned,
        // where it would turn into an enormous size.
        const uint64_t size = uint64_t(std::max(source->PackCount, 0)) * SectorSize;
        if (OrvelISOVCDNodeFile* node = AddTrackNode(folder, source, name, size, static_cast<uint8_t>(i + 1))) {
            node->XAMode = 2;
            node->TrackFile = 1;
        }
        // Counts packs alone; the pregaps and margins are part of TrackAreaSize, not of this sum.
        TrackSectors += source->PackCount;
    }
}

// Appends a source as the last track. The document takes ownership only when the result is 0;
// after a failure the source still belongs to the caller.
int TOrvelVCDControl::AddSource(TOrvelMPEGSource* source, int* index)
{
    if (!source)
        return kImageFailed;
    if (Tracks.size() >= static_cast<size_t>(kVcdMaxTracks))
        return kImageVcdTooManyTracks;
    // The pack count and playing time come from the scan, and the positions and file sizes below
    // are derived from them.
    if (!source->Scanned)
        source->Scan();
    // The start lies after the pregap. On a Video CD a first track of 1000 packs starts at 152 and
    // brings the area to 152 + 1000 + 75 = 1227, so the next track starts at 1379.
    source->TrackStart = TrackAreaSize + Pregap;
    TrackAreaSize += Pregap + source->PackCount + FrontMargin + RearMargin;
    Tracks.push_back(source);
    if (index)
        *index = static_cast<int>(Tracks.size() - 1);
    // Must follow the push_back: the sizes are computed from the whole track list.
    RefreshGeneratedSizes();
    RenumberTrackFiles();
    return 0;
}

// Takes a track out and hands its source to the caller, who then owns it. Null for an index out of
// range.
TOrvelMPEGSource* TOrvelVCDControl::DeleteTrack(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= Tracks.size())
        return nullptr;
    TOrvelMPEGSource* removed = Tracks[index];
    const int span = Pregap + FrontMargin + RearMargin + removed->PackCount;
    TrackAreaSize -= span;
    // Later tracks move down by all the sectors the removed one took up. With a span of 1227, a
    // second track at 1379 comes to start at 152.
    for (size_t i = index + 1; i < Tracks.size(); ++i)
        Tracks[i]->TrackStart -= span;
    Tracks.erase(Tracks.begin() + index);
    RefreshGeneratedSizes();
    RenumberTrackFiles();
    return removed;
}

// Recomputes the sizes that depend on the tracks. The CD-i files are in SizedFiles too, but their
// tags match none of the branches, so their sizes stay.
void TOrvelVCDControl::RefreshGeneratedSizes()
{
    for (OrvelISONodeObject* node : SizedFiles) {
        const char* tag = TagOf(node);
        if (!tag)
            continue;
        uint64_t size = 0;
        if (!strcasecmp(tag, "psd") || !strcasecmp(tag, "psd_x"))
            size = PsdSize();
        else if (!strcasecmp(tag, "search"))
            size = SearchFileSize(this);
        else if (!strcasecmp(tag, "scandata"))
            size = ScanDataSize(this);
        else
            continue;
        // The old size is taken off the total before node->Size is overwritten, so the image's
        // used bytes stay in step with its nodes.
        AddUsedBytes(-static_cast<int64_t>(node->Size));
        AddUsedBytes(static_cast<int64_t>(size));
        node->Size = size;
    }
}

// Eight bytes plus sixteen for each track: three tracks give 56.
uint32_t TOrvelVCDControl::PsdSize() const
{
    return static_cast<uint32_t>(16 * Tracks.size() + 8);
}

// Opens an image, checks that it is a Video CD and rebuilds the document from it. Once the layout
// stands the result is 0, even if some or all track files could not be taken over.
int TOrvelVCDControl::LoadImage(const char* path, bool forceGeneric, ImageFileCallback callback, void* window)
{
    BinOutput = 1;
    if (OpenImage(path, forceGeneric, callback, window) != 0)
        return kImageFailed;
    uint8_t type = 0;
    if (!IsVideoCDImage(this, &type))
        return kImageFailed;
    // Set before the next two calls, as both the constants and the layout depend on it.
    Type = type;
    BinOutput = 1;
    SetTypeConstants();
    if (BuildLayoutFromImage() != 0)
        return kImageFailed;

    // All sources are opened before the first is added, because AddSource leads to
    // RenumberTrackFiles, which removes the AVSEQ nodes that this loop looks up.
    std::vector<TOrvelMPEGSource*> sources;
    OrvelISONodeTree* folder = TrackFolder();
    for (int j = 1; folder && j <= 64 && static_cast<size_t>(j) <= folder->Children.size(); ++j) {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "AVSEQ%02d", j);
        OrvelISONodeObject* found = nullptr;
        for (OrvelISONodeObject* child : folder->Children) {
            if (StartsWithNoCase(child->Name, prefix)) {
                found = child;
                break;
            }
        }
        OrvelISONodeObject::RecordBuffer record;
        // The first number without a usable Form 2 file ends the search, so tracks after a gap are
        // not taken; a file that OpenNode rejects is merely skipped.
        if (!found || !found->IsFile() || (found->Flags & kNodeOutsideImage) ||
            !IsForm2TrackRecord(found->GetDirRecord(record)))
            break;
        auto* source = new TOrvelMPEGSource;
        if (source->OpenNode(found) != 0) {
            delete source;
            continue;
        }
        sources.push_back(source);
    }
    // With a callback the scan is left to its receiver. The request and the list it points to live
    // on this stack, so they must not be used after the callback returns.
    if (!sources.empty()) {
        if (callback) {
            VCDRescanRequest request{window, this, &sources};
            callback(nullptr, kVcdRescanEvent, reinterpret_cast<uintptr_t>(&request), nullptr);
        } else {
            for (TOrvelMPEGSource* source : sources)
                source->Scan();
        }
    }
    // A source that was not scanned or that AddSource refused is still owned here and is deleted.
    // The remaining ones close up, so their numbers may differ from those in the image.
    for (TOrvelMPEGSource* source : sources) {
        if (!source->Scanned || AddSource(source) != 0)
            delete source;
    }
    return 0;
}

// Accepts only images opened from a BIN or CUE file, and requires both the pair of folders and the
// signatures of the two control files. *type is written only when the result is true.
bool IsVideoCDImage(OrvelISOControl* control, uint8_t* type)
{
    if (!control || !control->HasImage() || !control->SourceFile)
        return false;
    if (!dynamic_cast<OrvelBINFile*>(control->SourceFile) && !dynamic_cast<OrvelCUEFile*>(control->SourceFile))
        return false;
    OrvelISONodeTree* root = control->RootFolder;
    OrvelISONodeTree* vcd = FolderNamed(root, "VCD");
    // Once both Video CD folders are there, a wrong signature settles the answer as false; the
    // Super Video CD folders are then not tried.
    if (vcd && FolderNamed(root, "MPEGAV")) {
        uint8_t version = 0;
        if (!FileBeginsWith(FileNamed(vcd, "ENTRIES.VCD"), "ENTRYVCD", nullptr) ||
            !FileBeginsWith(FileNamed(vcd, "INFO.VCD"), "VIDEO_CD", &version))
            return false;
        *type = version == 1 ? kVcdType11 : kVcdType20;
        return true;
    }
    OrvelISONodeTree* svcd = FolderNamed(root, "SVCD");
    if (!svcd || !FolderNamed(root, "MPEG2"))
        return false;
    if (!FileBeginsWith(FileNamed(svcd, "ENTRIES.SVD"), "ENTRYVCD", nullptr) ||
        !FileBeginsWith(FileNamed(svcd, "INFO.SVD"), "SUPERVCD", nullptr))
        return false;
    *type = kVcdTypeSvcd;
    return true;
}

// The data callback shared by the nodes this document creates. It finds the document through the
// node's control and passes the request unchanged to the reader or writer that the tag selects.
int ProvideVCDFileContent(OrvelISONodeObject* node, uint64_t positionOrCode, void* buffer, uint32_t count,
                          uint64_t* value)
{
    auto* document = node ? dynamic_cast<TOrvelVCDControl*>(node->Control) : nullptr;
    if (!document)
        return kImageFailed;
    const char* tag = TagOf(node);
    if (!tag)
        return kImageFailed;  // track files give no content through this path
    // CD-i files use their disc names as tags, so they are matched against the name list instead
    // of the writer table.
    for (int index = 0; index < kCDiFileCount; ++index)
        if (!strcasecmp(tag, CDiFileName(index)))
            return ReadCDiResourceFile(document, node, positionOrCode, buffer, count, value, index);
    using Writer = int (*)(TOrvelVCDControl*, OrvelISONodeObject*, uint64_t, void*, uint32_t, uint64_t*);
    static const std::pair<const char*, Writer> writers[] = {
        {"info", WriteVCDInfoFile},     {"entries", WriteVCDEntriesFile}, {"lot", WriteVCDLotFile},
        {"lot_x", WriteVCDLotFile},     {"psd", WriteVCDPsdFile},         {"psd_x", WriteVCDPsdFile},
        {"tracks", WriteSVCDTracksFile}, {"search", WriteSVCDSearchFile}, {"scandata", WriteVCDScanDataFile},
    };
    for (const auto& [name, writer] : writers)
        if (!strcasecmp(tag, name))
            return writer(document, node, positionOrCode, buffer, count, value);
    return kImageFailed;
}

// Without a buffer, positionOrCode is a request code; with one, it is a byte position. The size
// query must come first, because it loads the file, and a read before it fails.
int ReadCDiResourceFile(TOrvelVCDControl* document, OrvelISONodeObject* node, uint64_t positionOrCode,
                        void* buffer, uint32_t count, uint64_t* value, int index)
{
    if (index < 0 || index >= kCDiFileCount)
        return kImageFailed;
    std::vector<uint8_t>& data = document->ResourceData[index];
    if (!buffer) {
        if (positionOrCode == kNodeDataEndReads)
            return 0;
        if (positionOrCode != kNodeDataSize)
            return kImageFailed;
        if (!document->ResourceLoaded[index]) {
            if (!LoadCDiFile(index, data))
                return kImageFailed;
            document->ResourceLoaded[index] = 1;
        }
        // The node takes the size of the bytes now held in memory, which may differ from the size
        // found when the layout was built.
        node->Size = data.size();
        if (value)
            *value = data.size();
        return 0;
    }
    // Only bytes of the content: a position past its end gives nothing.
    if (!document->ResourceLoaded[index] || positionOrCode > data.size())
        return kImageFailed;
    // Cut off at the end of the data: with 100 bytes, a request for 32 at position 90 gives 10,
    // and one at position 100 succeeds with 0.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, data.size() - positionOrCode));
    std::memcpy(buffer, data.data() + positionOrCode, n);
    if (value)
        *value = n;
    return 0;
}

// Sum of the durations of the first count tracks, in seconds. A track's index gives its start
// time, the number of tracks the whole playing time; a larger count is harmless.
double PlayingTimeBefore(const TOrvelVCDControl* document, size_t count)
{
    double total = 0;
    for (size_t i = 0; i < count && i < document->Tracks.size(); ++i)
        total += document->Tracks[i]->Duration;
    return total;
}

// Two points for each second of the whole disc, rounded up once: 10.2 seconds give 20.4, so 21
// points.
int SearchPointCount(const TOrvelVCDControl* document)
{
    return static_cast<int>(std::ceil(2 * PlayingTimeBefore(document, document->Tracks.size())));
}

// Three bytes for each point and 13 more: 21 points give 76 bytes.
uint32_t SearchFileSize(const TOrvelVCDControl* document)
{
    return static_cast<uint32_t>(3 * SearchPointCount(document) + 13);
}

int TrackScanPointCount(const TOrvelVCDControl*, const TOrvelMPEGSource* source)
{
    return static_cast<int>(std::ceil(2 * source->Duration));
}

// Each track is rounded up on its own, so the points can outnumber those of the search file: two
// tracks of 10.2 seconds give 21 + 21 = 42 here but 41 there. The size is then 6 * 2 + 20 + 3 * 42
// = 158 bytes.
uint32_t ScanDataSize(const TOrvelVCDControl* document)
{
    uint32_t points = 0;
    for (const TOrvelMPEGSource* source : document->Tracks)
        points += static_cast<uint32_t>(TrackScanPointCount(document, source));
    return static_cast<uint32_t>(6 * document->Tracks.size() + 20 + 3 * points);
}
