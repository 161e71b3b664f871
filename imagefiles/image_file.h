// OrvelImageFile: the image file of every multi-track container (CCD, MDS,
// NRG, a disc in a drive, a multi-track image inside a UIF file).  It takes a
// CD image descriptor, turns its track entries into a cue sheet's track list
// and serves the image as OrvelCUEFile serves a sheet with its BIN file: a
// stream of 2048-byte user-data sectors with the volume descriptors of one
// chosen session from sector 16 on.  The data file behind the stream is an
// OrvelRAWImage, which shows the tracks as one run of raw 2352-byte sectors
// whatever the container stores.
#pragma once

#include <cstdint>

#include "imagefiles/cd_image_descriptor.h"
#include "imagefiles/cue_file.h"
#include "imagefiles/raw_image.h"

class OrvelImageFile : public OrvelCUEFile {
public:
    ~OrvelImageFile() override;

    // Nothing to open here: each container's class opens its own files.
    bool Open(const char* path, const char* mode) override;
    int Close() override;

    // Loads the descriptor into a new raw reader, which becomes the data
    // file, fills the track list, tests the data tracks for ISO 9660 and
    // chooses the session (callback event 1 with the raw reader as argument
    // when the image has several).  False for an empty descriptor, one the
    // raw reader refuses (its data file included) and a cancelled session
    // choice (Cancelled is then set, and the reader stays attached until
    // Close).
    virtual bool LoadDescriptor(CdImageDescriptor descriptor);

    // The loaded descriptor as the raw reader keeps it (start frames filled
    // in).  The buffer's first 32-bit word (native order) holds its capacity
    // in bytes; with room for the whole descriptor it is copied over the
    // buffer and the result is true, otherwise the buffer is left alone.
    virtual bool GetDescriptor(uint8_t* buffer);
    // The loaded descriptor's size in bytes; 0 when none.
    virtual uint32_t GetDescriptorSize();

    // The raw reader of the loaded descriptor; null while nothing is loaded.
    OrvelRAWImage* RawImage() const { return rawImage_; }

protected:
    // Runs one container's descriptor builder and loads its result, setting
    // OpenStatus: the builder's code, or kImageInvalidDiskFormat when the
    // load refuses it (kImageFailed after a cancelled session choice).
    bool OpenWith(ImageError (*build)(const char* path, CdImageDescriptor& descriptor), const char* path);

private:
    // Owned through OrvelFile::RawFile; this only gives access to it.
    OrvelRAWImage* rawImage_ = nullptr;
};

// The track list entry of one descriptor track.
_CUE_TRACK_INFO TrackInfoOfEntry(const _ORVEL_TRACK_STRUCTURE& entry);
