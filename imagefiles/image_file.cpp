/*
 * Turns a container's CD image descriptor into a track list and a raw reader that the cue-sheet
 * base class serves as a stream. A container class passes its builder to OpenWith, which hands the
 * built descriptor to LoadDescriptor and sets OpenStatus from the outcome. The descriptor getters
 * answer from the raw reader's own copy, so they have something to give only after a load has
 * succeeded.
 */
#include "imagefiles/image_file.h"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

OrvelImageFile::~OrvelImageFile()
{
    OrvelImageFile::Close();
}

bool OrvelImageFile::Open(const char*, const char*)
{
    OpenStatus = kImageReaderUnavailable;
    return false;
}

int OrvelImageFile::Close()
{
    // Cleared before the base class closes, as this pointer does not own the reader and must not
    // outlive it.
    rawImage_ = nullptr;
    return OrvelCUEFile::Close();
}

_CUE_TRACK_INFO TrackInfoOfEntry(const _ORVEL_TRACK_STRUCTURE& entry)
{
    _CUE_TRACK_INFO track;
    track.TrackNumber = entry.Point;
    track.Session = entry.Session;
    // The entry's Mode counts only for data tracks; a value other than the two named modes becomes
    // kCueMode0.
    if (!IsDataTrack(entry))
        track.Mode = kCueAudio;
    else
        track.Mode = entry.Mode == kTrackMode1 ? kCueMode1 : entry.Mode == kTrackMode2 ? kCueMode2 : kCueMode0;
    track.SectorSize = kCueRawSectorSize;
    // The absolute time as the entry gives it, 150 frames more than the start.
    track.StartMinute = entry.PMin;
    track.StartSecond = entry.PSec;
    track.StartFrame = entry.PFrame;
    const uint32_t frames = EntryPMsfToFrames(entry);
    // An entry at 00:02:00 is 150 frames and starts at 0; an earlier one is held at 0, since the
    // unsigned subtraction would wrap.
    track.Start = frames >= kLbaToFrames ? frames - kLbaToFrames : 0;
    return track;
}

bool OrvelImageFile::LoadDescriptor(CdImageDescriptor descriptor)
{
    Close();
    Cancelled = 0;
    if (descriptor.Bytes.empty())
        return false;
    auto image = std::make_unique<OrvelRAWImage>();
    if (!image->LoadDescriptor(std::move(descriptor)))
        return false;

    DescriptorSummary summary;
    CheckDescriptor(image->Descriptor().data(), image->Descriptor().size(), summary);
    std::vector<_CUE_TRACK_INFO> tracks;
    for (const _ORVEL_TRACK_STRUCTURE& entry : summary.Entries) {
        // Only ADR 1 points are tracks the raw reader serves; ADR 5 entries
        // may carry POINT values 1 to 99 with other meanings.
        if (IsTrackPoint(entry.Point) && EntryAdr(entry) == 1)
            tracks.push_back(TrackInfoOfEntry(entry));
    }
    OrvelRAWImage* reader = image.release();
    RawFile = reader;
    if (!ServeTracks(std::move(tracks)))
        return false;
    // Set only after the tracks are served, so a refused load still reports a descriptor size of
    // 0.
    rawImage_ = reader;
    return true;
}

bool OrvelImageFile::GetDescriptor(uint8_t* buffer)
{
    if (!rawImage_ || !buffer)
        return false;
    uint32_t capacity;
    // The capacity is read out first because the descriptor then overwrites that word.
    std::memcpy(&capacity, buffer, sizeof capacity);
    const std::vector<uint8_t>& bytes = rawImage_->Descriptor();
    if (capacity < bytes.size())
        return false;
    std::memcpy(buffer, bytes.data(), bytes.size());
    return true;
}

uint32_t OrvelImageFile::GetDescriptorSize()
{
    return rawImage_ ? static_cast<uint32_t>(rawImage_->Descriptor().size()) : 0;
}

bool OrvelImageFile::OpenWith(ImageError (*build)(const char*, CdImageDescriptor&), const char* path)
{
    Close();
    SetOpenedPath(path);
    Cancelled = 0;
    CdImageDescriptor descriptor;
    OpenStatus = build(path, descriptor);
    if (OpenStatus != kImageOk)
        return false;
    if (LoadDescriptor(std::move(descriptor))) {
        OpenStatus = kImageOk;
        return true;
    }
    // LoadDescriptor resets Cancelled on entry, so a nonzero value here comes from this load.
    OpenStatus = Cancelled ? kImageFailed : kImageInvalidDiskFormat;
    return false;
}
