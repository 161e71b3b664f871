// The Tools converters: ISO to a raw Mode 1 BIN file with its cue sheet, a
// raw BIN file back to ISO, any readable image to ISO or to BIN/CUE, and the
// floppy disk copied to an image file and back.
//
// Each runs to its end on the caller's thread, reports through its observer
// and returns a status code.  A cancel stops it before the next step and
// returns kImageOk with the output left as far as it got and no cue sheet;
// the caller knows from its own cancel flag that it asked for the stop.
#pragma once

#include <string>

#include "imagefiles/convert_output.h"
#include "platform/floppy_device.h"

// The ISO source must be whole 2048-byte sectors, more than the 16 of the
// system area, with a primary volume descriptor at sector 16 (else
// kImageTooSmall); the cue sheet's FILE line names binPath as given.
int IsoToBin(const std::string& isoPath, const std::string& binPath, const ConvertObserver& observer);

// Finds the primary volume descriptor in a raw BIN file (kImageWrongKind
// when the first descriptor found is of another kind, or there is none) and
// writes the 16 empty sectors of a system area followed by the 2048-byte user
// data of every sector from the descriptor's on.
int BinToIso(const std::string& binPath, const std::string& isoPath, const ConvertObserver& observer);

// Any container the image-file factory reads, as its 2048-byte user data
// (the last sector padded with zeros) or as a Mode 1 BIN with its cue sheet.
int AnyToIso(const std::string& sourcePath, const std::string& isoPath, const ConvertObserver& observer);
int AnyToBin(const std::string& sourcePath, const std::string& binPath, const ConvertObserver& observer);

// The floppy in the drive copied sector by sector into a new image file, and
// an image file of the floppy's exact size onto the floppy.  Codes: those of
// the device (no disk, unknown format, a failed sector), 28 for an image file
// that cannot be created or opened, kImageInvalidDiskFormat for an image of
// another size than the disk (nothing is written then), and the image file's
// write codes.
constexpr int kFloppyImageFileFailed = 28;
int FloppyRead(orvel::platform::FloppyDevice& floppy, const std::string& imagePath, const ConvertObserver& observer);
int FloppyWrite(orvel::platform::FloppyDevice& floppy, const std::string& imagePath, const ConvertObserver& observer);

// The same, opening the drive at devicePath first (kFloppyCannotOpen or
// kFloppyNoMedium when that fails).
int FloppyReadDrive(const std::string& devicePath, const std::string& imagePath, const ConvertObserver& observer);
int FloppyWriteDrive(const std::string& devicePath, const std::string& imagePath, const ConvertObserver& observer);

class OrvelFile;

// The loop both any-format converters and the image conversion share: reads
// the image's user data from its position on, up to size bytes, pads the last
// sector to 2048 bytes and writes it to out as ISO sectors or, with asBin, as
// Mode 1 raw sectors.  The progress counts 2048-byte sectors.  A read that
// comes up short before size is reached gives kImageReadFailed.
int PumpUserData(OrvelFile& image, uint64_t size, bool asBin, ConvertOutput& out, const ConvertObserver& observer);

// The files an opened image reads: its own path, the data files of a cue
// sheet and the data file a multi-track descriptor names.
std::vector<std::string> InputFilesOf(OrvelFile& image, const std::string& sourcePath);
