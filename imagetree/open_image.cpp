// Opening an image: the container through the image-file factory, then the
// volume descriptor set, then one file tree.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "core/status_codes.h"
#include "imagefiles/image_file_factory.h"
#include "imagefiles/orvel_file.h"
#include "imagefiles/raw_file.h"
#include "imagetree/apple_catalog_info.h"
#include "imagetree/grown_sessions.h"
#include "imagetree/iso9660_layout.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/ucs2_text.h"
#include "imagetree/volume_descriptor.h"
#include "imagetree/volume_hidden_flags.h"
#include "imagetree/xbox_reader.h"

using namespace orvel::iso9660;

namespace {

constexpr uint64_t kSmallestImage = 16 * kSectorSize;

// What the scan of the volume descriptor set found.
struct DescriptorSet {
    uint32_t primary = 0, supplementary = 0, bootRecord = 0, terminator = 0;
    uint64_t next = kFirstDescriptorSector;  // the first sector after the set
};

int ReadAt(OrvelFile* file, uint64_t offset, void* buffer, size_t length)
{
    if (file->Seek(static_cast<int64_t>(offset), 0) != 0)
        return kImageReadFailed;
    return file->Read(buffer, length) == length ? 0 : kImageReadFailed;
}

// From sector 16 while sectors remain and each starts with "CD001"; the
// terminator ends the scan.  A later descriptor of a type replaces an
// earlier one.
int ScanDescriptors(OrvelFile* file, uint64_t imageSectors, DescriptorSet& set)
{
    for (uint64_t sector = kFirstDescriptorSector; sector < imageSectors; ++sector) {
        uint8_t head[7];
        if (int status = ReadAt(file, sector * kSectorSize, head, sizeof head))
            return status;
        set.next = sector;
        if (!IsVolumeDescriptor(head))
            break;
        const uint32_t at = static_cast<uint32_t>(sector);
        set.next = sector + 1;
        switch (head[vd::kType]) {
        case vd::kTypeTerminator: set.terminator = at; return 0;
        case vd::kTypePrimary: set.primary = at; break;
        case vd::kTypeSupplementary: set.supplementary = at; break;
        case vd::kTypeBootRecord: set.bootRecord = at; break;
        default: break;
        }
    }
    return 0;
}

// A root record copied out of a descriptor, with room for any length byte
// but never more than the 34 bytes the descriptor holds.
std::array<uint8_t, 256> RootRecordOf(const uint8_t* descriptor)
{
    std::array<uint8_t, 256> record{};
    std::memcpy(record.data(), descriptor + vd::kRootRecord, vd::kRootRecordSize);
    record[dirrec::kLength] = static_cast<uint8_t>(vd::kRootRecordSize);
    record[dirrec::kIdLength] = 1;
    return record;
}

// Builds the root folder from the ISO 9660 (or Joliet) tree.  A load that
// fails leaves no partial root behind: its sectors go back first.
int LoadISOTree(OrvelISOControl* document, const uint8_t* rootRecord)
{
    auto* root = new OrvelISONodeTree(document, nullptr, document->VolumeLabel.c_str());
    document->RootFolder = root;
    int status = root->LoadISORecord(rootRecord, 1);
    if (status) {
        document->RootFolder = nullptr;
        delete root;
    }
    return status;
}

// Runs the HFS loader, or the HFS+ loader, on the document's source file.
// A load that fails leaves no partial root behind.
int LoadAppleTree(OrvelISOControl* document)
{
    const int status = document->HFSFound ? document->LoadHFSVolume() : document->LoadHFSPlusVolume();
    if (status != 0) {
        delete document->RootFolder;
        document->RootFolder = nullptr;
    }
    return status;
}

// An image with an Apple volume and no ISO 9660 descriptors.
int OpenAppleVolume(OrvelISOControl* document, const char* path, std::unique_ptr<OrvelFile>& owned)
{
    document->ISO9660Enabled = 0;
    document->SourceFile = owned.release();
    document->SourcePath = path;
    if (int status = LoadAppleTree(document))
        return status;
    document->RootFolder->Name = document->VolumeLabel;
    const std::string label = CutUtf8Bytes(document->VolumeLabel, vd::kIdSize);
    uint8_t* text = document->VolumeTexts.data() + kVolumeTextFields[0].textOffset;
    std::memset(text, 0, vd::kIdSize + 2);
    std::memcpy(text, label.data(), label.size());
    return 0;
}

// An image file grown by appended sessions: the earlier sessions, and the
// last one's own system area and descriptors, are held so that no save puts
// anything there (a save writes the new tree in the last session's room and
// beyond, and both descriptor sets anew).
int HoldEarlierSessions(OrvelISOControl* document, OrvelFile* file, uint64_t imageSectors, const uint8_t* primary)
{
    GrownSessions sessions;
    if (int status = FindGrownSessions(file, imageSectors, primary, sessions))
        return status;
    if (sessions.LastStart == 0)
        return 0;
    document->LastSessionStart = sessions.LastStart;
    document->LastSessionTerminator = sessions.LastTerminator;
    // The image occupies them: the count grows by what the tree just
    // loaded left free of them.
    const uint32_t freeBefore = document->SectorMap.GetFreeTotal();
    _ISO_MEM_EXTENT* held = nullptr;
    if (int status = document->SectorMap.ReserveRange(&held, kFirstDescriptorSector,
                                                      sessions.LastTerminator + 1 - kFirstDescriptorSector, false))
        return status;
    return document->AddUsedSectors(static_cast<int64_t>(freeBefore) - document->SectorMap.GetFreeTotal());
}

int OpenISO9660Volume(OrvelISOControl* document, OrvelFile* file, const DescriptorSet& set, const char* path,
                      uint64_t imageSectors, std::unique_ptr<OrvelFile>& owned)
{
    if (int status = document->AddUsedSectors(static_cast<int64_t>(set.terminator) - 16))
        return status;
    document->JolietInUse = 0;
    std::array<uint8_t, kSectorSize> primary{}, used{};
    if (int status = ReadAt(file, uint64_t{set.primary} * kSectorSize, primary.data(), kSectorSize))
        return status;
    ReadVolumeTexts(primary.data(), document->VolumeTexts.data());
    if (std::memcmp(primary.data() + vd::kApplicationId, "PSP GAME", 8) == 0)
        document->PspFound = document->PspEnabled = 1;
    document->PrimarySerial = ComputeVolumeSerial(primary.data(), kSectorSize);
    const std::array<uint8_t, 256> primaryRoot = RootRecordOf(primary.data());
    used = primary;
    if (set.supplementary) {
        std::array<uint8_t, kSectorSize> supplementary{};
        if (int status = ReadAt(file, uint64_t{set.supplementary} * kSectorSize, supplementary.data(), kSectorSize))
            return status;
        document->JolietSerial = ComputeVolumeSerial(supplementary.data(), kSectorSize);
        if (IsJolietDescriptor(supplementary.data())) {
            document->JolietInUse = 1;
            ReadVolumeTexts(supplementary.data(), document->VolumeTexts.data() + kVolumeTextsHalf);
            used = supplementary;
        }
    }
    document->JolietEnabled = document->JolietInUse;
    document->SourceFile = owned.release();
    document->SourceVolumeSize = Le32(used.data() + vd::kVolumeSpaceSize);
    document->SourcePath = path;
    _ISO_MEM_EXTENT* descriptors = nullptr;
    document->SectorMap.ReserveAt(&descriptors, kFirstDescriptorSector, set.terminator - 15, false);
    document->VolumeLabel =
        orvel::text::DecodeIdentifier(used.data() + vd::kVolumeId, vd::kIdSize, document->JolietInUse == 1);

    // Rock Ridge is looked for in the primary tree; sector reads need an
    // image, so a root stands in while the detection runs.
    document->RootFolder = new OrvelISONodeTree(document, nullptr, document->VolumeLabel.c_str());
    const uint8_t found = document->DetectRockRidge(primaryRoot.data()) ? 1 : 0;
    delete document->RootFolder;
    document->RootFolder = nullptr;
    document->RockRidgeFound = document->RockRidgeEnabled = found;

    // Without Rock Ridge a UDF tree is shown first; the ISO 9660 (Joliet)
    // tree stands in when it cannot be loaded.  A hybrid's Apple volume is
    // laid over that tree rather than shown for it: the writers build every
    // name space from the one tree, and neither volume need hold all the
    // files of the other.  Over ISO 9660 short names alone the Apple names
    // are the ones shown.
    int status = 1;
    bool udfShown = false;
    if (!found && document->UDFFound) {
        const std::string label = document->VolumeLabel;
        status = document->LoadUDFVolume();
        udfShown = status == 0 && document->RootFolder;
        if (status)
            document->VolumeLabel = label;
    }
    if (status || !document->RootFolder) {
        const std::array<uint8_t, 256> usedRoot = RootRecordOf(used.data());
        status = LoadISOTree(document, found ? primaryRoot.data() : usedRoot.data());
    }
    if (status == 0)
        status = HoldEarlierSessions(document, file, imageSectors, primary.data());
    if (status)
        return status;
    // The trees not shown keep their own hidden flags through a save.
    const ShownTree shown = udfShown                                   ? ShownTree::UDF
                            : (found || !document->JolietInUse) ? ShownTree::Primary
                                                                       : ShownTree::Joliet;
    const std::array<uint8_t, 256> jolietRoot = RootRecordOf(used.data());
    ReadVolumeHiddenFlags(document, shown,
                          {primaryRoot.data(), document->JolietInUse ? jolietRoot.data() : nullptr});
    CarryAppleCatalogInfo(document, !found && !udfShown && !document->JolietInUse,
                          !udfShown && (found || !document->JolietInUse));
    document->RootFolder->Name = document->VolumeLabel;
    if (document->BootRecordSector == eltorito::kBootRecordSector)
        document->LoadBootCatalog();
    return 0;
}

// An image with a UDF volume and no ISO 9660 descriptors.
int OpenUDFVolume(OrvelISOControl* document, const char* path, std::unique_ptr<OrvelFile>& owned)
{
    document->ISO9660Enabled = 0;
    document->SourceFile = owned.release();
    document->SourcePath = path;
    const int status = document->LoadUDFVolume();
    if (status == 0) {
        const std::string label = CutUtf8Bytes(document->VolumeLabel, vd::kIdSize);
        uint8_t* text = document->VolumeTexts.data() + kVolumeTextFields[0].textOffset;
        std::memset(text, 0, vd::kIdSize + 2);
        std::memcpy(text, label.data(), label.size());
    }
    return status;
}

// An Xbox game disc: the header at sector 32 names the root directory; the
// descriptors at 16 are only placeholders and are not looked at.
int OpenXboxVolume(OrvelISOControl* document, const char* path, std::unique_ptr<OrvelFile>& owned,
                   const XboxVolumeHeader& header)
{
    document->SourceFile = owned.release();
    document->SourcePath = path;
    return LoadXboxVolume(document, header);
}

// The length SourceHolds checks against while the image opens, given up
// however the open ends.
class SourceLengthHeldForOpen {
public:
    explicit SourceLengthHeldForOpen(OrvelISOControl* document) : document_(document) {}
    ~SourceLengthHeldForOpen() { document_->HeldSourceLength.store(OrvelISOControl::kSourceLengthUnheld); }
    SourceLengthHeldForOpen(const SourceLengthHeldForOpen&) = delete;
    SourceLengthHeldForOpen& operator=(const SourceLengthHeldForOpen&) = delete;
    void Hold(uint64_t length) { document_->HeldSourceLength.store(length); }

private:
    OrvelISOControl* document_;
};

}  // namespace

int OrvelISOControl::OpenImage(const char* path, bool forceGeneric, ImageFileCallback callback, void* callbackUser)
{
    if (HasImage()) {
        if (int status = CloseImage())
            return status;
    }
    ResetSectorMap();
    NewSourceGeneration();
    if (!path)
        return kImageNotFound;
    std::unique_ptr<OrvelFile> file;
    int status = OpenImageFileForReading(
        path,
        {.ForceGeneric = forceGeneric, .Callback = callback, .CallbackUser = callbackUser, .Notices = &Notices},
        file);
    // A document may save the image in place: no other document of this
    // process may meanwhile, while its other readers share the lock.
    if (status == 0)
        if (orvel::ImageFileLock* lock = file->HeldLock())
            lock->HoldForDocument();
    // A file the reader finds no volume in is told apart from one that
    // cannot be opened, as the checks below would tell it.
    if (status == kImageNotFound && file && !file->Cancelled && file->OpenStatus == 0)
        status = WhyNoImageIn(path, forceGeneric);
    uint64_t size = 0;
    if (status == 0 && (file->Seek(0, 2) != 0 || (size = file->Tell(), file->Seek(0, 0) != 0)))
        status = kImageReadFailed;
    if (status == 0 && size <= kSmallestImage)
        status = kImageTooSmall;
    DescriptorsRead.reset();
    if (status == 0) {
        DescriptorsRead = orvel::DescriptorAreaChecksum(file.get());
        if (file->Seek(0, 0) != 0)
            status = kImageReadFailed;
    }
    SourceLengthHeldForOpen heldLength(this);
    if (status == 0)
        heldLength.Hold(size);
    bool xbox = false;
    XboxVolumeHeader xboxHeader;
    if (status == 0)
        status = DetectXboxHeader(file.get(), size / kSectorSize, xbox, xboxHeader);
    if (status == 0 && xbox) {
        // No descriptor set or other file system is looked for.
        status = OpenXboxVolume(this, path, file, xboxHeader);
        if (status != 0) {
            file.reset();
            CloseImage();
            return status;
        }
        SetModified(0);
        return 0;
    }
    if (status == 0)
        DetectHFSVolumes(file.get());
    DescriptorSet set;
    if (status == 0)
        status = ScanDescriptors(file.get(), size / kSectorSize, set);
    PrimaryVDSector = set.primary;
    SupplementaryVDSector = set.supplementary;
    BootRecordSector = set.bootRecord;
    TerminatorSector = set.terminator;
    if (status == 0)
        ScanUDFRecognition(file.get(), set.next, size / kSectorSize);
    if (status == 0 && set.primary && !set.terminator)
        status = kImageNoTerminator;
    const bool apple = HFSFound || HFSPlusFound;
    if (status == 0 && !set.primary && !UDFFound && !apple)
        status = kImageNoPrimaryVolume;
    if (status == 0 && set.primary)
        status = OpenISO9660Volume(this, file.get(), set, path, size / kSectorSize, file);
    else if (status == 0)
        status = apple ? OpenAppleVolume(this, path, file) : OpenUDFVolume(this, path, file);
    if (status != 0) {
        // Nothing of a failed open stays: the file, the tree, the sectors.
        file.reset();
        CloseImage();
        return status;
    }
    // Nothing of the open goes on after it has returned.
    Background.JoinAll();
    // Only a plain ISO 9660 image has every structure it uses in the map.
    NoteDiskUse(!UDFFound && !HFSFound && !HFSPlusFound && !PspFound && !XboxFound && !LastSessionStart);
    SetModified(0);
    return 0;
}
