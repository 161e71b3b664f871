// The image-file factory: the single place that decides which image-file
// class reads a path.  Every open of an image goes through it (the image
// document, the burners, the tools and conversions, the UIF writer reading
// its source).  It looks at the path's form and extension and, for a few
// kinds, at the file's first bytes, and hands back a new unopened object that
// the caller opens, uses and deletes.
#pragma once

#include <cstdint>
#include <string>

class OrvelFile;

// The classes the factory can choose, in the order its probes run.
enum class ImageFileKind {
    DiscInDrive,    // "?*\" followed by a device path
    Generic,        // OrvelCIFFile: forced, ".cif", and the fallback
    UIFMultiTrack,  // a UIF image of a multi-track disc
    UIF,
    UDIF,           // a ".dmg" in the UDIF layout
    AppleDisk,      // a bare HFS/HFS+ volume or Apple partition map: plain OrvelFile
    ISO,
    BIN,
    CUE,
    CCD,
    MDS,
    NRG,
    PlainDMG,       // a ".dmg" that is not UDIF: plain OrvelFile
};

// A path of a disc in a drive is these three characters followed by the
// drive's device path, for example "?*\/dev/sr0".
inline constexpr char kDrivePathPrefix[] = "?*\\";

bool IsDrivePath(const char* path);

// Checks the device path after the prefix: an absolute path of printable
// characters, without "." or ".." components or empty components.  The file
// system is not touched.  0 with the device path, or a status code.
int ParseDrivePath(const char* path, std::string& device);

// Which class reads path.  forceGeneric chooses the generic reader for every
// path except a disc in a drive.
ImageFileKind ChooseImageFileKind(const char* path, bool forceGeneric);

// True when the factory opens path as a raw BIN by its name alone (the
// extension "bin" in any case): a new image written under such a name must
// be written as raw sectors, or it would not open again.
bool IsRawBinName(const char* path);

// A new, unopened object of the class for kind.  A kind whose reader this
// build does not have yet gives an object whose Open fails with a status
// code in OrvelFile::OpenStatus that says so.
OrvelFile* CreateImageFileOfKind(ImageFileKind kind);

// Never fails: every path yields an object; its Open decides whether the
// file can be read.
OrvelFile* CreateImageFile(const char* path, uint8_t forceGeneric);

// True when path holds an HFS, HFS+ or HFSX volume at byte 1024 or behind
// an Apple partition map, so that it is read as a plain byte stream whatever
// its extension.
bool IsHFSDiskImage(const char* path);
