#include "imagefiles/image_file_factory.h"

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "core/status_codes.h"
#include "imagefiles/apple_partition.h"
#include "imagefiles/bin_file.h"
#include "imagefiles/ccd_image_file.h"
#include "imagefiles/cif_file.h"
#include "imagefiles/cue_file.h"
#include "imagefiles/descriptor_scan.h"
#include "imagefiles/iso_file.h"
#include "imagefiles/mds_image_file.h"
#include "imagefiles/nrg_image_file.h"
#include "imagefiles/orvel_file.h"
#include "imagefiles/raw_cd_image_file.h"
#include "imagefiles/raw_file.h"
#include "imagefiles/raw_file_size.h"
#include "imagefiles/save_record.h"
#include "imagefiles/udif_file.h"
#include "imagefiles/uif_file.h"
#include "imagefiles/uif_image_file.h"

namespace {

// Device paths longer than this are not device paths.
constexpr size_t kMaxDevicePath = 4096;

// Stands in for a reader this build does not have yet: its Open fails with a
// status that names the reason, instead of another reader guessing at the
// file.
class UnavailableImageFile final : public OrvelFile {
public:
    explicit UnavailableImageFile(int status) : status_(status) {}
    bool Open(const char*, const char*) override
    {
        OpenStatus = status_;
        return false;
    }
    bool Create(const char*) override
    {
        OpenStatus = status_;
        return false;
    }

private:
    int status_;
};

// The text after the last "." of the file name, lower case; empty without
// one.  A "." in a folder name is no extension.
std::string Extension(const char* path)
{
    std::string_view text(path);
    size_t slash = text.find_last_of("/\\");
    size_t dot = text.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    std::string ext(text.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

struct ProbeInput {
    const char* path;
    std::string extension;
    bool force;
};

struct Probe {
    ImageFileKind kind;
    bool (*test)(const ProbeInput&);
};

// The probes, first match wins.  The order carries meaning:
// - a disc in a drive is never anything else, not even when forced;
// - forcing overrides every extension (the second attempt at an image that
//   did not open otherwise);
// - UIF and UDIF are tested by content before the Apple probe, which opens
//   every file that reaches it (".iso" files too), so an ISO with an HFS or
//   HFS+ volume, or behind a partition map, is read 1:1 as a plain stream;
// - a ".dmg" that is neither UDIF nor an Apple volume ends as a plain stream;
// - every other extension, and none, goes to the generic reader.
const Probe kProbes[] = {
    {ImageFileKind::DiscInDrive, [](const ProbeInput& in) { return IsDrivePath(in.path); }},
    {ImageFileKind::Generic, [](const ProbeInput& in) { return in.force; }},
    // A ".uif" whose trailer does not hold falls through to the later probes.
    {ImageFileKind::UIFMultiTrack,
     [](const ProbeInput& in) {
         uint16_t type = 0;
         return in.extension == "uif" && IsUIFImage(in.path, &type) && type == orvel::uif::kImageTypeMultiTrack;
     }},
    {ImageFileKind::UIF, [](const ProbeInput& in) { return in.extension == "uif" && IsUIFImage(in.path, nullptr); }},
    {ImageFileKind::UDIF, [](const ProbeInput& in) { return in.extension == "dmg" && IsUDIFImage(in.path); }},
    {ImageFileKind::AppleDisk, [](const ProbeInput& in) { return IsHFSDiskImage(in.path); }},
    {ImageFileKind::ISO, [](const ProbeInput& in) { return in.extension == "iso"; }},
    {ImageFileKind::Generic, [](const ProbeInput& in) { return in.extension == "cif"; }},
    {ImageFileKind::BIN, [](const ProbeInput& in) { return in.extension == "bin"; }},
    {ImageFileKind::CUE, [](const ProbeInput& in) { return in.extension == "cue"; }},
    {ImageFileKind::CCD, [](const ProbeInput& in) { return in.extension == "ccd"; }},
    {ImageFileKind::MDS, [](const ProbeInput& in) { return in.extension == "mds"; }},
    {ImageFileKind::NRG, [](const ProbeInput& in) { return in.extension == "nrg"; }},
    {ImageFileKind::PlainDMG, [](const ProbeInput& in) { return in.extension == "dmg"; }},
};

}  // namespace

bool IsDrivePath(const char* path)
{
    return path && std::strncmp(path, kDrivePathPrefix, 3) == 0;
}

int ParseDrivePath(const char* path, std::string& device)
{
    device.clear();
    if (!IsDrivePath(path))
        return kImageBadDrivePath;
    std::string_view rest(path + 3);
    if (rest.empty() || rest.front() != '/' || rest.size() > kMaxDevicePath)
        return kImageBadDrivePath;
    for (char c : rest)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '\\')
            return kImageBadDrivePath;
    // Every component after the leading "/" must be a real name.
    size_t at = 1;
    while (at <= rest.size()) {
        size_t slash = rest.find('/', at);
        if (slash == std::string_view::npos)
            slash = rest.size();
        std::string_view part = rest.substr(at, slash - at);
        if (part.empty() || part == "." || part == "..")
            return kImageBadDrivePath;
        at = slash + 1;
    }
    device.assign(rest);
    return 0;
}

bool IsRawBinName(const char* path)
{
    return path && !IsDrivePath(path) && Extension(path) == "bin";
}

ImageFileKind ChooseImageFileKind(const char* path, bool forceGeneric)
{
    if (!path)
        return ImageFileKind::Generic;
    ProbeInput in{path, Extension(path), forceGeneric};
    for (const Probe& probe : kProbes)
        if (probe.test(in))
            return probe.kind;
    return ImageFileKind::Generic;
}

OrvelFile* CreateImageFileOfKind(ImageFileKind kind)
{
    switch (kind) {
    case ImageFileKind::Generic:
        return new OrvelCIFFile;
    case ImageFileKind::AppleDisk:
    case ImageFileKind::PlainDMG:
        return new OrvelFile;
    case ImageFileKind::ISO:
        return new OrvelISOFile;
    case ImageFileKind::BIN:
        return new OrvelBINFile;
    case ImageFileKind::UDIF:
        return new OrvelUDIFFile;
    case ImageFileKind::CUE:
        return new OrvelCUEFile;
    case ImageFileKind::UIF:
        return new OrvelUIFFile;
    case ImageFileKind::UIFMultiTrack:
        return new OrvelUIFImageFile;
    case ImageFileKind::CCD:
        return new OrvelCCDImageFile;
    case ImageFileKind::MDS:
        return new OrvelMDSImageFile;
    case ImageFileKind::NRG:
        return new OrvelNRGImageFile;
    case ImageFileKind::DiscInDrive:
        return new OrvelRawCDImageFile;
    }
    return new UnavailableImageFile(kImageReaderUnavailable);
}

namespace {

OrvelFile* CreateImageFileFor(const char* path, ImageFileKind kind)
{
    if (kind == ImageFileKind::DiscInDrive) {
        // A drive path names a device, never a memory record; a malformed
        // one is refused before any reader sees it.
        std::string device;
        int status = ParseDrivePath(path, device);
        if (status != 0)
            return new UnavailableImageFile(status);
    }
    return CreateImageFileOfKind(kind);
}

// The kinds read straight from their own file as a plain or raw track: the
// only ones a save in place writes into, and so the only files a record
// can lie beside.
bool CanBeSavedInPlace(ImageFileKind kind)
{
    switch (kind) {
    case ImageFileKind::Generic:
    case ImageFileKind::AppleDisk:
    case ImageFileKind::PlainDMG:
    case ImageFileKind::ISO:
    case ImageFileKind::BIN:
        return true;
    default:
        return false;
    }
}

// The files the reader of kind reads besides path itself.
std::vector<std::string> DataFilesBeside(const char* path, ImageFileKind kind)
{
    switch (kind) {
    case ImageFileKind::CUE:
        return OrvelCUEFile::DataPathsOf(path);
    case ImageFileKind::CCD:
        return {CcdDataPath(path)};
    case ImageFileKind::MDS:
        return {MdsDataPathOf(path)};
    default:
        return {};
    }
}

// A data file is finished through the reader its own name gets: the save
// that left the record wrote through that one.  It is never a set's
// describing file, so this goes one level deep only.
// Each file is left locked shared in the reader's Locks, the image first.
int FinishInterruptedSavesOf(OrvelFile* reader, const char* path, ImageFileKind kind,
                             std::vector<std::string>* notices)
{
    reader->Locks.push_back(std::make_unique<orvel::ImageFileLock>());
    if (int status = orvel::save_record::RecoverInterruptedSave(reader, path, notices, reader->Locks.back().get()))
        return status;
    for (const std::string& data : DataFilesBeside(path, kind)) {
        if (data.empty())
            continue;
        const ImageFileKind dataKind = ChooseImageFileKind(data.c_str(), false);
        if (!CanBeSavedInPlace(dataKind))
            continue;
        std::unique_ptr<OrvelFile> dataReader(CreateImageFileOfKind(dataKind));
        reader->Locks.push_back(std::make_unique<orvel::ImageFileLock>());
        if (int status = orvel::save_record::RecoverInterruptedSave(dataReader.get(), data.c_str(), notices,
                                                                    reader->Locks.back().get()))
            return status;
    }
    return 0;
}

// Why a reader of a track read straight from its file found no volume in
// it.  The document tells what it would find reading the file 1:1: a file
// of 16 sectors or less is too small to hold a volume, one with no
// volume descriptor anywhere holds none; any other stays a file the reader
// cannot take.
int WhyNoVolumeIn(const char* path)
{
    constexpr uint64_t kSystemArea = 16 * 2048;
    constexpr uint64_t kScanned = 4 * 1024 * 1024;  // as far as the generic reader looks
    std::unique_ptr<OrvelRAWFile, void (*)(OrvelRAWFile*)> raw(RawFileOpen(path, "rb"), RawFileClose);
    if (!raw)
        return kImageNotFound;
    if (RawFileSize(raw.get()) <= kSystemArea)
        return kImageTooSmall;
    VolumeDescriptorScanner scanner(raw.get(), kScanned);
    VolumeDescriptorHit hit;
    if (!scanner.Next(hit) && !scanner.ReadFailed())
        return kImageNoPrimaryVolume;
    return kImageNotFound;
}

}  // namespace

OrvelFile* CreateImageFile(const char* path, uint8_t forceGeneric)
{
    return CreateImageFileFor(path, ChooseImageFileKind(path, forceGeneric != 0));
}

int OpenImageFileForReading(const char* path, const ImageReadRequest& request, std::unique_ptr<OrvelFile>& reader)
{
    reader.reset();
    if (!path)
        return kImageNotFound;
    const ImageFileKind kind = ChooseImageFileKind(path, request.ForceGeneric);
    reader.reset(CreateImageFileFor(path, kind));
    reader->Callback = request.Callback;
    reader->CallbackUser = request.CallbackUser;
    // Before anything of the image is read: no reader ever sees a save
    // half applied.
    if (int status = FinishInterruptedSavesOf(reader.get(), path, kind, request.Notices)) {
        reader.reset();
        return status;
    }
    return reader->Open(path, "rb") ? 0 : kImageNotFound;
}

int WhyNoImageIn(const char* path, bool forceGeneric)
{
    if (!path)
        return kImageNotFound;
    const ImageFileKind kind = ChooseImageFileKind(path, forceGeneric);
    const bool readsItsFile = kind == ImageFileKind::ISO || kind == ImageFileKind::BIN || kind == ImageFileKind::Generic;
    return readsItsFile ? WhyNoVolumeIn(path) : kImageNotFound;
}

int FinishInterruptedSaves(const char* path, std::vector<std::string>* notices, ImageFileLocks* held)
{
    if (!path)
        return 0;
    const ImageFileKind kind = ChooseImageFileKind(path, false);
    std::unique_ptr<OrvelFile> reader(CreateImageFileFor(path, kind));
    const int status = FinishInterruptedSavesOf(reader.get(), path, kind, notices);
    if (status == 0 && held)
        *held = std::move(reader->Locks);
    return status;
}

bool IsHFSDiskImage(const char* path)
{
    auto file = std::make_unique<OrvelFile>();
    if (!path || !file->Open(path, "rb"))
        return false;
    return FindHFSVolume(file.get()) != HFSVolumeKind::None;
}
