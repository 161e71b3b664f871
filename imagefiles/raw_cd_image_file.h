// OrvelRawCDImageFile: the disc in an optical drive opened as a multi-track
// image.  It reads the disc's table of contents (the full TOC of a CD, or
// the track information of a DVD), describes the disc in a CD image
// descriptor whose data source is the drive itself (OrvelRAWCD), and loads
// that through OrvelImageFile, so the file-system readers see the chosen
// session like any image.  On a DVD+RW in a drive that writes at random the
// object also writes user data back.
//
// Its path is the drive path of the factory: "?*\" and the drive's device
// path, such as "?*\/dev/sr0".
#pragma once

#include <cstdint>

#include "drive_commands/cdc_request.h"
#include "imagefiles/image_file.h"
#include "imagefiles/raw_cd.h"

class OrvelRawCDImageFile : public OrvelImageFile {
public:
    ~OrvelRawCDImageFile() override;

    // Finds the drive of the path in the drive list and reads its disc.  A
    // mode that writes ("r+", "w", "a") opens only a random-writable disc,
    // so that an image is never saved in place onto a disc that took its
    // writes in no place.  OpenStatus says why it failed.
    bool Open(const char* path, const char* mode) override;
    // Writes user data at the stream position on a random-writable disc;
    // the bytes written (0 on any other disc).
    size_t Write(const void* buffer, size_t length) override;
    // On a random-writable disc a target past the recorded data stands as
    // far as the disc's end (an image saved in place grows there); any other
    // disc stops at the end of its data as every image does.
    int Seek(int64_t offset, int whence) override;
    uint64_t Tell() override;
    size_t Read(void* buffer, size_t length) override;
    int Close() override;

    // Reads the layout of the disc in the drive and loads it.  False when no
    // drive is given, the drive is not ready, the disc is empty, a command
    // that the layout needs fails, the table of contents is inconsistent
    // (tracks whose starts do not increase, a session without its first
    // track, last track or lead-out), a data track's mode is not 1 or 2, or
    // the load or its session choice fails.
    virtual bool ReadDisc(_CDC_HANDLE1* drive, uint32_t maxTransfer);

    // The drive file of the loaded disc (owned by the raw reader); null while
    // closed.
    OrvelRAWCD* DriveFile() const { return rawCd_; }

private:
    bool WritePartial(uint64_t sector, uint32_t within, const uint8_t* data, uint32_t length);
    // The user data of a sector past the recorded data, as the disc holds it.
    void ReadPastRecorded(uint64_t sector, uint8_t* user);
    // Bytes of user data the disc holds in all: its capacity.
    uint64_t DiscBytes() const;

    OrvelRAWCD* rawCd_ = nullptr;
    // The position while it lies past the recorded data (a random-writable
    // disc being written); 0 when it lies inside, where the stream keeps it.
    uint64_t pastRecorded_ = 0;
};
