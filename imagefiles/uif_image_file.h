// OrvelUIFImageFile: a multi-track image kept in a UIF file (image type 9):
// the raw data file as the UIF stream, and beside it the stored descriptor
// ("blms") from which the CD image descriptor is rebuilt and loaded, so the
// tracks, sessions and user-data sectors are served as for a CCD, MDS or NRG
// image.
#pragma once

#include "imagefiles/image_file.h"

class OrvelUIFImageFile : public OrvelImageFile {
public:
    // Opens the UIF file (the password request, event 100, goes to this
    // object's callback), takes its stored descriptor and loads it with the
    // UIF stream as the data file.  On failure OpenStatus says why and
    // Cancelled tells a cancelled password prompt or session choice.
    bool Open(const char* path, const char* mode) override;
};
