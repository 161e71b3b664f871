// The image-file factory: the single place that decides which image-file
// class reads a path.  It looks at the path's form and extension and, for a
// few kinds, at the file's first bytes.  Whoever reads an image's content
// (the image document, the burners, the tools and conversions, the UIF
// writer reading its source) comes in through OpenImageFileForReading, which
// first finishes what a save in place left unfinished; CreateImageFile hands
// back a new unopened object for those that only ask which kind a path is,
// and for writers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imagefiles/orvel_file.h"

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
// file can be read.  For a look at the kind only, and for writers: an object
// made here and opened reads whatever a stopped save in place left.
OrvelFile* CreateImageFile(const char* path, uint8_t forceGeneric);

// What a reader of an image's content asks of OpenImageFileForReading.
struct ImageReadRequest {
    bool ForceGeneric = false;
    // Handed to the reader before anything is opened: the password prompt
    // of a protected image, the session choice of a multi-session sheet.
    ImageFileCallback Callback = nullptr;
    void* CallbackUser = nullptr;
    // What the recovery found beside the image and did not apply, or why
    // it refused the image, a line each for the user.
    std::vector<std::string>* Notices = nullptr;
};

// The way in for every reader of an image file's content.  A save in place
// stopped by a crash leaves the file it wrote half written, with a record
// beside it by which the next reader finishes the save (sealed) or undoes
// it (not sealed).  This makes the factory's reader for path, hands it the
// callback, and finishes or undoes such a save in path and in every data
// file the reader reads beside it (a cue sheet's FILEs, the data file of a
// CCD or MDS set) that a save in place can write, each through the reader
// its own name gets, as the save wrote through it; only then is the reader
// opened for reading.
// 0 with *reader open.  A record that could be neither finished nor undone
// gives the recovery's code and no reader: nothing of the image was read.
// A reader that does not open gives kImageNotFound, with *reader kept
// closed for its OpenStatus and Cancelled.
int OpenImageFileForReading(const char* path, const ImageReadRequest& request, std::unique_ptr<OrvelFile>& reader);

// Why the reader for path found no image in it, told as the document's own
// checks tell a file read 1:1: kImageTooSmall for a file of 16 sectors or
// less, kImageNoPrimaryVolume for one without any volume descriptor; else
// (and for every container that is not a track read straight from its
// file) kImageNotFound.
int WhyNoImageIn(const char* path, bool forceGeneric);

// The same finishing for those that read an image file's bytes as they lie
// (the ISO and BIN tools, the UIF compressor), without opening a reader.
// 0 or the recovery's code.
// held, when given, takes the locks the files are left holding shared
// (imagefiles/image_lock.h): whoever reads them keeps it while it reads.
int FinishInterruptedSaves(const char* path, std::vector<std::string>* notices = nullptr,
                           ImageFileLocks* held = nullptr);

// True when path holds an HFS, HFS+ or HFSX volume at byte 1024 or behind
// an Apple partition map, so that it is read as a plain byte stream whatever
// its extension.
bool IsHFSDiskImage(const char* path);
