/*
 * Turns a cue sheet and its raw 2352-byte-sector data files into one seekable stream of 2048-byte
 * user-data blocks. Opening runs in a fixed order: parse the sheet, open the data files, check the
 * track starts, shift them to stream-wide sector numbers, then pick a session and copy its volume
 * descriptors. Read splits the byte position into sector and remainder, asks the track list where
 * user data begins in that sector, and copies from the descriptor copies or from the read-ahead
 * window. Sector numbers are stream-wide once the starts are shifted; only the window refill
 * converts them back to a file and a place in it.
 */
#include "imagefiles/cue_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "imagefiles/raw_file.h"
#include "imagefiles/raw_file_read_at.h"
#include "imagefiles/raw_file_size.h"
#include "imagefiles/small_file_read.h"
#include "imagefiles/stream_seek.h"
#include "platform/file.h"
#include "platform/case_insensitive_path.h"

namespace {

// Cue sheets are a few kilobytes; anything far larger is not one, and is not
// read into memory whole.
constexpr uint64_t kMaxSheetSize = 8u << 20;
// Raw sectors fetched per system call on a read-ahead miss.
constexpr uint64_t kWindowSectors = 128;
// A volume-descriptor set has a handful of entries; an image whose sectors
// all look like descriptors must not make us copy it whole.
constexpr size_t kMaxDescriptorCopies = 256;
constexpr uint64_t kUserDataSize = 2048;
constexpr uint64_t kRawSize = kCueRawSectorSize;

// Type byte 1 marks the primary descriptor. The other descriptors carry the same "CD001"
// identifier, so the identifier alone would not be enough.
bool IsPrimaryDescriptor(const uint8_t* sector)
{
    return sector[0] == 1 && std::memcmp(sector + 1, "CD001", 5) == 0;
}

}  // namespace

OrvelCUEFile::OrvelCUEFile()
{
    NoSaveInPlace = 1;
}

// The qualified call names this class's own Close, since virtual dispatch no longer reaches a
// derived class from a destructor.
OrvelCUEFile::~OrvelCUEFile()
{
    OrvelCUEFile::Close();
}

// For the sheet "/a/disc.cue", the name "sub\x.bin" gives "/a/sub/x.bin". Backslashes are turned
// first, so a name with a leading backslash also counts as absolute.
std::string OrvelCUEFile::ResolveDataPath(const std::string& sheetPath, const std::string& name)
{
    std::string relative = name;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    if (!relative.empty() && relative.front() == '/')
        return relative;
    // The slash is kept with the folder. A sheet path without one leaves the folder empty, and the
    // name is then taken relative to the current directory.
    std::string folder;
    size_t slash = sheetPath.find_last_of("/\\");
    if (slash != std::string::npos)
        folder = sheetPath.substr(0, slash + 1);
    std::string exact = folder + relative;
    if (orvel::platform::StatPath(exact))
        return exact;
    // When the lookup finds nothing either, the exact path is returned, so the caller still has a
    // definite name to try or to list.
    std::string found = orvel::platform::FindPathIgnoringCase(folder, relative);
    return found.empty() ? exact : found;
}

bool OrvelCUEFile::Open(const char* path, const char* /*mode*/)
{
    Close();
    SetOpenedPath(path);
    Cancelled = 0;
    // Set ahead of the parsing so that the early return below already carries its reason.
    OpenStatus = kImageNotFound;
    std::string text;
    CueSheet sheet;
    if (ReadSmallFile(path, kMaxSheetSize, text) != kImageOk || ParseCueSheet(text, sheet) != kImageOk)
        return false;
    if (!OpenDataFiles(path, sheet.Files)) {
        OpenStatus = kImageCannotLoadFile;
        Close();
        return false;
    }
    // Has to come before the shift below: here Start still counts from the beginning of the
    // track's own file.
    if (!TracksInsideTheirFiles(sheet.Tracks)) {
        OpenStatus = kImageInvalidDiskFormat;
        Close();
        return false;
    }
    // With a first file of 1000 sectors, a track at 150 in the second file moves to 1150. The sum
    // fits 32 bits because several files were just checked to stay below that limit in total, and
    // a single file adds 0.
    for (auto& track : sheet.Tracks)
        SetCueTrackStart(track, static_cast<uint32_t>(track.Start + dataFiles_[track.FileIndex].FirstSector));
    if (!ServeTracks(std::move(sheet.Tracks))) {
        OpenStatus = Cancelled ? kImageFailed : kImageInvalidDiskFormat;
        Close();
        return false;
    }
    OpenStatus = kImageOk;
    return true;
}

std::vector<std::string> OrvelCUEFile::DataPathsOf(const char* sheetPath)
{
    std::string text;
    CueSheet sheet;
    if (!sheetPath || ReadSmallFile(sheetPath, kMaxSheetSize, text) != kImageOk ||
        ParseCueSheet(text, sheet) != kImageOk)
        return {};
    std::vector<std::string> paths;
    for (const std::string& name : sheet.Files)
        paths.push_back(ResolveDataPath(sheetPath, name));
    return paths;
}

// On failure the files opened so far stay in files_ and RawFile; the caller must Close to release
// them.
bool OrvelCUEFile::OpenDataFiles(const std::string& sheetPath, const std::vector<std::string>& names)
{
    uint64_t first = 0;
    for (const std::string& name : names) {
        DataFile data;
        data.Path = ResolveDataPath(sheetPath, name);
        OrvelRAWFile* file = RawFileOpen(data.Path.c_str(), "rb");
        if (!file)
            return false;
        if (!RawFile)
            RawFile = file;
        files_.push_back(file);
        data.FirstSector = first;
        // The division drops an incomplete last sector: 23620 bytes are 10 sectors, with 100 bytes
        // left unused.
        data.SectorCount = RawFileSize(file) / kRawSize;
        first += data.SectorCount;
        dataFiles_.push_back(std::move(data));
    }
    return true;
}

// With one data file every address is served as it stands, as it always has
// been.  With several, a track whose INDEX 01 lies outside its own file would
// be served from another file's sectors: such a sheet is refused.
bool OrvelCUEFile::TracksInsideTheirFiles(const std::vector<_CUE_TRACK_INFO>& tracks) const
{
    const DataFile& last = dataFiles_.back();
    // Track starts are 32-bit sector numbers, so a longer stream could not be addressed by them.
    if (last.FirstSector + last.SectorCount > std::numeric_limits<uint32_t>::max())
        return false;
    if (dataFiles_.size() == 1)
        return true;
    for (const auto& track : tracks) {
        const DataFile& file = dataFiles_[track.FileIndex];
        if (track.Start >= file.SectorCount)
            return false;
    }
    return true;
}

bool OrvelCUEFile::ServeTracks(std::vector<_CUE_TRACK_INFO> tracks)
{
    tracks_ = std::move(tracks);
    if (tracks_.empty() || !RawFile)
        return false;
    // Open arrives here with its data files listed. A reader that set only RawFile gets a single
    // entry with an empty path, so sector lookup works the same for both.
    if (dataFiles_.empty()) {
        dataFiles_.push_back({std::string(), 0, RawFileSize(RawFile) / kRawSize});
        files_.push_back(RawFile);
    }
    sectorCount_ = 0;
    for (const auto& data : dataFiles_)
        sectorCount_ += data.SectorCount;
    Size = sectorCount_ * kUserDataSize;
    position_ = 0;

    uint8_t sector[kUserDataSize];
    for (auto& track : tracks_) {
        if (track.Mode != kCueMode1 && track.Mode != kCueMode2)
            continue;
        // Sector 16 of the track is where ISO 9660 puts its first descriptor. For a Mode 1 track
        // starting at 0 that is raw byte 16 * 2352 + 16 = 37648. A failed read leaves IsoFound as
        // it was.
        if (ReadUserData(uint64_t(track.Start) + 16, CueUserDataOffset(track.Mode), sector))
            track.IsoFound = IsPrimaryDescriptor(sector) ? 1 : 0;
    }
    if (!ChooseSession())
        return false;
    return true;
}

// Proposes the last track's session. The callback is asked only when that is not session 1; it may
// change the number through the pointer, and a nonzero return cancels. Without a callback the last
// session is used.
bool OrvelCUEFile::ChooseSession()
{
    int session = tracks_.back().Session;
    if (session != 1 && Callback) {
        if (Callback(this, 1, reinterpret_cast<uintptr_t>(RawFile), &session) != 0) {
            Cancelled = 1;
            return false;
        }
    }
    return FindVolumeDescriptors(session) || !DataTrackRequired;
}

bool OrvelCUEFile::FindVolumeDescriptors(int session)
{
    auto first = std::find_if(tracks_.begin(), tracks_.end(),
                              [session](const _CUE_TRACK_INFO& t) { return t.Session == session; });
    if (first == tracks_.end() || (first->Mode != kCueMode1 && first->Mode != kCueMode2))
        return false;
    const int offset = CueUserDataOffset(first->Mode);
    // For a session whose first track starts at 20000, the copies come from 20016 onwards, one per
    // consecutive sector. SectorWritten relies on that to match a sector to its copy.
    uint64_t next = uint64_t(first->Start) + 16;
    descriptorsFrom_ = next;
    _RAW_ISO_VD copy;
    auto room = [this] { return descriptors_.size() < kMaxDescriptorCopies; };

    if (first->IsoFound) {
        while (room() && ReadUserData(next, offset, copy.Data) && std::memcmp(copy.Data + 1, "CD001", 5) == 0) {
            // Stored before the terminator test, so the terminator is part of the served set. A
            // set without one ends at the first sector lacking "CD001" or at the copy limit.
            descriptors_.push_back(copy);
            ++next;
            if (copy.Data[0] == 255)  // the set terminator
                break;
        }
    }
    // The extended area (UDF's BEA01 NSR0x ... TEA01) that follows directly.
    bool firstExtended = true;
    while (room() && ReadUserData(next, offset, copy.Data)) {
        bool nsr = std::memcmp(copy.Data + 1, "NSR0", 4) == 0;
        if (firstExtended && !nsr)
            break;
        firstExtended = false;
        bool tea = std::memcmp(copy.Data + 1, "TEA01", 5) == 0;
        if (!nsr && !tea && std::memcmp(copy.Data + 1, "BOOT2", 5) != 0)
            break;
        descriptors_.push_back(copy);
        ++next;
        if (tea)
            break;
    }
    return true;
}

// Searches backwards for the last track starting at or before the sector, which needs the starts
// in ascending order. With tracks at 0 and 1000, sector 999 belongs to the first. A sector ahead
// of the first track gives -1.
int OrvelCUEFile::TrackOfSector(uint64_t sector, int* userDataOffset) const
{
    if (sector >= sectorCount_)
        return -1;
    for (size_t i = tracks_.size(); i-- > 0;) {
        if (tracks_[i].Start <= sector) {
            if (userDataOffset)
                *userDataOffset = CueUserDataOffset(tracks_[i].Mode);
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Finds the first file starting after the sector and steps back one. With files starting at 0 and
// 1000, sector 1200 gives index 1. An empty file shares its start with the next one and is passed
// over.
int OrvelCUEFile::FileOfSector(uint64_t sector) const
{
    auto after = std::upper_bound(dataFiles_.begin(), dataFiles_.end(), sector,
                                  [](uint64_t s, const DataFile& f) { return s < f.FirstSector; });
    if (after == dataFiles_.begin())
        return -1;
    const DataFile& data = *(after - 1);
    if (sector - data.FirstSector >= data.SectorCount)
        return -1;
    return static_cast<int>(after - 1 - dataFiles_.begin());
}

// The returned pointer leads into the window and holds only until the next call, which may refill
// it.
const uint8_t* OrvelCUEFile::RawSector(uint64_t sector)
{
    if (sector >= windowFirst_ && sector - windowFirst_ < windowCount_)
        return window_.data() + (sector - windowFirst_) * kRawSize;
    const int index = FileOfSector(sector);
    if (index < 0)
        return nullptr;
    const DataFile& data = dataFiles_[index];
    const uint64_t fileSector = sector - data.FirstSector;
    // A window never crosses into the next file. For sector 1450 in a file covering 1000 to 1499,
    // the place in the file is 450 and only 50 sectors are fetched instead of 128.
    const uint64_t count = std::min(kWindowSectors, data.SectorCount - fileSector);
    window_.resize(kWindowSectors * kRawSize);
    size_t got = RawFileReadAt(files_[index], fileSector * kRawSize, window_.data(), count * kRawSize);
    windowFirst_ = sector;
    // After a short read only the complete sectors count. None at all leaves the window empty, so
    // the next call tries the file again.
    windowCount_ = got / kRawSize;
    if (windowCount_ == 0)
        return nullptr;
    return window_.data();
}

bool OrvelCUEFile::ReadUserData(uint64_t sector, int userDataOffset, uint8_t* out)
{
    const uint8_t* raw = RawSector(sector);
    if (!raw)
        return false;
    std::memcpy(out, raw + userDataOffset, kUserDataSize);
    return true;
}

// Position 33000 is sector 16, byte 232, so the first piece is at most 1816 bytes and later ones
// start on a sector boundary. The count comes back short at the end of the stream or at an
// unreadable sector.
size_t OrvelCUEFile::Read(void* buffer, size_t length)
{
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < length) {
        const uint64_t sector = position_ / kUserDataSize;
        const uint64_t within = position_ % kUserDataSize;
        int offset = 0;
        if (TrackOfSector(sector, &offset) < 0)
            break;
        size_t piece = static_cast<size_t>(std::min<uint64_t>(kUserDataSize - within, length - done));
        // Copy i stands in for stream sector 16 + i, wherever in the image it was taken from.
        if (sector >= 16 && sector - 16 < descriptors_.size()) {
            std::memcpy(out + done, descriptors_[sector - 16].Data + within, piece);
        } else {
            const uint8_t* raw = RawSector(sector);
            if (!raw)
                break;
            std::memcpy(out + done, raw + offset + within, piece);
        }
        done += piece;
        position_ += piece;
    }
    return done;
}

void OrvelCUEFile::SectorWritten(uint64_t sector, const uint8_t* userData)
{
    windowFirst_ = 0;
    windowCount_ = 0;
    // Matched by the sector the copy was taken from, not by where Read serves it: with copies from
    // 20016, a write to 20017 refreshes copy 1, which is read at sector 17.
    if (sector >= descriptorsFrom_ && sector - descriptorsFrom_ < descriptors_.size())
        std::memcpy(descriptors_[sector - descriptorsFrom_].Data, userData, kUserDataSize);
}

size_t OrvelCUEFile::Write(const void* /*buffer*/, size_t /*length*/)
{
    return 0;
}

int OrvelCUEFile::Seek(int64_t offset, int whence)
{
    uint64_t target = 0;
    if (!ClampedSeekTarget(position_, sectorCount_ * kUserDataSize, offset, whence, target))
        return 1;
    position_ = target;
    return 0;
}

uint64_t OrvelCUEFile::Tell()
{
    return position_;
}

int OrvelCUEFile::Close()
{
    // Starts at 1 because entry 0 is RawFile, which the base class closes. After a Close the list
    // is empty, so a repeated call closes nothing twice here.
    for (size_t i = 1; i < files_.size(); ++i)
        RawFileClose(files_[i]);
    files_.clear();
    int status = OrvelFile::Close();
    Reset();
    return status;
}

bool OrvelCUEFile::Create(const char* /*path*/)
{
    return false;
}

// descriptorsFrom_ can keep its old value, as it means nothing while there are no copies.
// Shrinking gives back the window's 128 * 2352 = 301056 bytes, which clearing alone would keep
// allocated.
void OrvelCUEFile::Reset()
{
    openedPath_.clear();
    dataFiles_.clear();
    tracks_.clear();
    descriptors_.clear();
    position_ = 0;
    sectorCount_ = 0;
    window_.clear();
    window_.shrink_to_fit();
    windowFirst_ = 0;
    windowCount_ = 0;
}
