// OrvelNRGImageFile: an NRG image, one file with the disc's sectors followed
// by a chain of tagged chunks ("CUEX" table of contents and "DAOX" track
// storage per session) that a "NER5" footer at the very end points to.
#pragma once

#include <cstdint>
#include <vector>

#include "core/status_codes.h"
#include "imagefiles/cd_image_descriptor.h"
#include "imagefiles/image_file.h"
#include "imagefiles/raw_file.h"

class OrvelNRGImageFile : public OrvelImageFile {
public:
    // Walks the chunk chain at the end of the file and loads the descriptor.  The mode is not used.  On failure
    // OpenStatus says why.
    bool Open(const char* path, const char* mode) override;
};

// Packed BCD: high four bits * 10 + low four bits.
uint8_t BcdToByte(uint8_t bcd);

// Index of the first entry from firstIndex on whose POINT is point, or -1.
int FindTrackEntry(const std::vector<_ORVEL_TRACK_STRUCTURE>& entries, uint8_t point, int firstIndex);

// Walks the chunk chain of an NRG file of fileSize bytes into descriptor
// entries (0xA0, 0xA1, 0xA2 and the tracks of every session, with pregaps
// from index-0 items and storage from "DAOX" records).  kImageOk,
// kImageNotFound without a "NER5" footer, kImageInvalidDiskFormat for a
// chain or table this system does not read.
ImageError ParseNrgImage(OrvelRAWFile& file, uint64_t fileSize, std::vector<_ORVEL_TRACK_STRUCTURE>& entries);

// Everything Open does up to the load: the NRG file is both data and source.
ImageError BuildNrgDescriptor(const char* path, CdImageDescriptor& descriptor);
