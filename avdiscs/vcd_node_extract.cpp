// Extracting a Video CD track file.  The name comes from inside an image, so
// it is made one safe path component, and nothing already in the target
// folder is followed (ExtractFolder).  Every read and write is checked: a
// track whose sectors end early fails instead of giving a short file.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "avdiscs/mpeg_source.h"
#include "avdiscs/vcd_track_file.h"
#include "core/status_codes.h"
#include "imagetree/iso_control.h"
#include "imagefiles/raw_file.h"
#include "imagefiles/raw_file_read_at.h"
#include "platform/extract_folder.h"
#include "platform/file.h"

using orvel::platform::ExtractFile;
using orvel::platform::ExtractFolder;

namespace {

constexpr uint32_t kProgressEverySectors = 32;

// "<stem>.mpg" of the node's name, as one safe path component.
std::string TargetName(const std::string& name)
{
    std::string safe = ReplaceSlashes(name);
    const size_t dot = safe.rfind('.');
    if (dot != std::string::npos)
        safe.erase(dot);
    if (safe.empty() || safe == "." || safe == "..")
        safe.assign(1, '_');
    safe.append(".mpg", 4);
    return safe;
}

void Report(ExtractProgress progress, void* user, OrvelISONodeObject* node, uint64_t value)
{
    if (progress)
        progress(user, node, value);
}

// A plain MPEG file copied as it is.  Extracting it onto itself (the same
// file by any path) does nothing: replacing it would destroy the source.
int CopyPlainSource(const TOrvelMPEGSource* source, const ExtractFolder& folder, const std::string& name)
{
    const auto status = orvel::platform::StatPath(source->Path, true);
    if (!status)
        return kImageFailed;
    if (folder.HoldsFile(name, *status))
        return 0;
    orvel::platform::File in;
    if (!in.Open(source->Path, orvel::platform::File::Mode::Read))
        return kImageFailed;
    ExtractFile out;
    if (!folder.CreateFile(name, out))
        return kImageFailed;
    bool whole = out.CopyFrom(in);
    const uint64_t written = out.Written();
    whole = out.Close() && whole;
    if (whole)
        return 0;
    folder.SetAsideIncomplete(name, written);
    return kImageFailed;
}

bool UserDataEmpty(const uint8_t* sector)
{
    const uint8_t* data = sector + 24;
    return data[0] == 0 && std::memcmp(data, data + 1, kMpegPackBytes - 1) == 0;
}

// The sectors of a sector source as a RIFF/CDXA file, leaving out the
// leading sectors whose user data is empty (pregap and front margin).
int WriteCdxaFile(TOrvelMPEGSource* source, OrvelISONodeObject* node, const ExtractFolder& folder,
                  const std::string& name, ExtractProgress progress, void* user)
{
    ExtractFile out;
    if (!folder.CreateFile(name, out))
        return kImageFailed;
    OrvelRAWFile* raw = source->SectorFile;
    const int64_t rawPosition = RawFileTell(raw);
    std::vector<uint8_t> sector(kRawSectorBytes);
    int status = 0;
    bool started = false;
    for (uint32_t i = 0; i < source->SectorCount && status == 0; ++i) {
        const uint64_t at = source->DataOffset + uint64_t{i} * kRawSectorBytes;
        if (RawFileReadAt(raw, at, sector.data(), sector.size()) != sector.size()) {
            status = kImageFailed;
            break;
        }
        if (!started) {
            if (UserDataEmpty(sector.data()))
                continue;
            // The sizes are known once the first sector with data is found:
            // every sector from here on is written.
            uint8_t header[kCdxaHeaderBytes];
            const uint64_t bytes = uint64_t{source->SectorCount - i} * kRawSectorBytes;
            if (bytes > UINT32_MAX - 36) {
                status = kImageFailed;
                break;
            }
            MakeCdxaHeader(header, static_cast<uint32_t>(bytes));
            if (!out.Write(header, sizeof header))
                status = kImageFailed;
            started = true;
        }
        if (status == 0 && !out.Write(sector.data(), sector.size()))
            status = kImageFailed;
        if (i % kProgressEverySectors == 0)
            Report(progress, user, node, i);
    }
    if (status == 0 && !started) {
        uint8_t header[kCdxaHeaderBytes];
        MakeCdxaHeader(header, 0);
        if (!out.Write(header, sizeof header))
            status = kImageFailed;
    }
    if (rawPosition >= 0)
        RawFileSeek(raw, rawPosition, 0);
    const uint64_t written = out.Written();
    if (!out.Close() && status == 0)
        status = kImageFailed;
    if (status != 0)
        folder.SetAsideIncomplete(name, written);
    return status;
}

}  // namespace

int OrvelISOVCDNodeFile::Extract(const std::string& folder, uint8_t overwrite, ExtractProgress progress, void* user)
{
    return ExtractTo(folder, overwrite, progress, user);
}

int OrvelISOVCDNodeFile::ExtractTo(const std::string& folderPath, uint8_t overwrite, ExtractProgress progress,
                                   void* user)
{
    auto* source = static_cast<TOrvelMPEGSource*>(GetDataContext());
    if (!source)
        return kImageFailed;
    Report(progress, user, this, 0);
    ExtractFolder folder;
    if (!folder.Open(folderPath))
        return kImageFailed;
    const std::string name = TargetName(Name);
    switch (folder.TargetForFile(name, overwrite != 0)) {
    case ExtractFolder::FileTarget::Refuse:
        return kImageFailed;
    case ExtractFolder::FileTarget::Keep:
        return 0;
    case ExtractFolder::FileTarget::Write:
        break;
    }
    if (source->IsPlain()) {
        Report(progress, user, this, Size);
        return CopyPlainSource(source, folder, name);
    }
    if (source->IsSectorSource()) {
        // The sectors come from the document's image file, which a search
        // or another extraction may be reading.
        std::unique_lock<std::recursive_mutex> hold;
        if (Control)
            hold = std::unique_lock<std::recursive_mutex>(Control->SourceLock);
        return WriteCdxaFile(source, this, folder, name, progress, user);
    }
    return kImageFailed;
}
