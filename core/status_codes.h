// Status codes of the core and their English texts.
//
// Every operation of the core (image files, image tree, writers, drive
// access) returns an ImageError: 0 for success, a positive code for a
// failure.  GetErrorText turns any code into the text the programs show; codes
// without a text of their own show "Unknown Error".  The disk-image engine's
// codes 0x40002 to 0x4000C are not here: that engine owns their texts.
#pragma once

#include <cstdint>

#include "core/buffer_ptr.h"

using ImageError = int32_t;

// General outcomes.
constexpr ImageError kImageOk = 0;
constexpr ImageError kImageFailed = 1;

// Bad or unusable image.
constexpr ImageError kImageNotFound = 2;              // cannot be opened, or not a CD image
constexpr ImageError kImageSizeNotAligned = 3;
constexpr ImageError kImageTooSmall = 4;              // not larger than 16 sectors
constexpr ImageError kImageReadFailed = 5;            // short read
constexpr ImageError kImageNoPrimaryVolume = 6;       // and no other file system
constexpr ImageError kImageNoSupplementaryVolume = 7;
constexpr ImageError kImageNoTerminator = 8;
constexpr ImageError kImageInvalidDirectory = 11;
constexpr ImageError kImageInvalidFileEntry = 12;
constexpr ImageError kImageNoBootVolume = 17;         // no boot record or boot image
constexpr ImageError kImageBootRecordMisplaced = 18;  // boot record not at sector 17 (no text)
constexpr ImageError kImageBootCatalogDamaged = 19;   // (no text)
constexpr ImageError kImageInvalidDiskFormat = 27;

// Bad request.
constexpr ImageError kImageCannotOpenFile = 9;        // no source file
constexpr ImageError kImageNothingOpen = 10;
constexpr ImageError kImageCannotLoadFile = 13;       // a named disk file does not exist
constexpr ImageError kImageFileTooLarge = 14;         // a disk file of 4 GB or more
constexpr ImageError kImageFileExists = 15;
constexpr ImageError kImageNoSpace = 16;              // no room in the sector space
constexpr ImageError kImageEmptyName = 22;           // (no text) a node without a name reached a writer
constexpr ImageError kImageNoParentWalk = 23;        // (no text) a node written outside its parent's walk
constexpr ImageError kImageInvalidBootImage = 20;     // boot image file of 4 GB or more
constexpr ImageError kImageBootImageWriteFailed = 21; // (no text)
constexpr ImageError kImageDiskFull = 24;             // target has less free space than needed
constexpr ImageError kImageExtentReferenced = 25;     // (no text) released extent still referenced
constexpr ImageError kImageWrongKind = 26;            // (no text) burning an image of the wrong kind
constexpr ImageError kImageNoDisc = 29;
constexpr ImageError kImageCannotWrite = 31;
constexpr ImageError kImageSessionWrongDisc = 36;
constexpr ImageError kImageSessionNotPossible = 37;
constexpr ImageError kImageCannotExpandVolumeSet = 38;
constexpr ImageError kImageNothingModified = 39;
constexpr ImageError kImageDiscClosed = 40;
constexpr ImageError kImageNoMemory = 41;
constexpr ImageError kImageDvdInvalidIfo = 43;
constexpr ImageError kImageDvdLengthMismatch = 44;
constexpr ImageError kImageDvdNoMultisession = 45;
constexpr ImageError kImageDvdMissingFiles = 46;
constexpr ImageError kImageAudioToIso = 47;
constexpr ImageError kImageReaderUnavailable = 48;   // no reader in this build for the image's kind
constexpr ImageError kImageBadDrivePath = 49;        // "?*\" not followed by a valid device path
constexpr ImageError kImageTooManyDirectories = 50;  // a path table numbers at most 65,535 directories
constexpr ImageError kImageWriterUnavailable = 51;   // the save needs a file-system writer this build lacks
constexpr ImageError kImageCannotSaveInPlace = 52;   // the container cannot be written back
constexpr ImageError kImageTargetIsSource = 53;      // the target is the image's own source file
constexpr ImageError kImageXboxNameTooLong = 54;     // an Xbox entry holds at most 255 name bytes
constexpr ImageError kImageXboxDirectoryTooLarge = 55;  // an Xbox directory's entries must lie in its first 256 KiB
constexpr ImageError kImageDataBehindVolume = 56;     // a save in place would write over what lies behind the volume
constexpr ImageError kImagePartitionTableInTheWay = 57;  // a save in place would write over a partition table or move what it points at
constexpr ImageError kImageSystemAreaNotCarried = 58;  // a new file can't keep the source's partition tables as they point
constexpr ImageError kImageNoVolumeLeft = 59;       // every file system is switched off: the save would write no volume
constexpr ImageError kImageSaveInProgress = 60;     // another process is saving the image in place
constexpr ImageError kImageUnfinishedSave = 61;     // a stopped save's record that cannot be finished
constexpr ImageError kImageSaveRecordBeside = 62;   // a save record lies beside the image: no save in place
constexpr ImageError kImageOpenElsewhere = 63;      // another program has the image open: it is not written
constexpr ImageError kImageChangedSinceOpened = 64; // the file is no longer what the document read
constexpr ImageError kImageBackupGptInTheWay = 65;  // a save in place needs the room of the image's backup GPT
constexpr ImageError kImagePartitionBehindVolume = 66;  // a save in place needs the room of a partition appended behind the volume
constexpr ImageError kImageGptDamaged = 67;  // a save in place needs room a GPT it cannot follow keeps (a copy damaged, or the copies disagree)

// Not a failure: the progress callback's answer "placed by me" (events 10, 11).
constexpr ImageError kImagePlacedByCallback = 42;

// UDF reading.
constexpr ImageError kImageUdfTagCrc = 201;
constexpr ImageError kImageUdfUnexpectedTag = 211;
constexpr ImageError kImageUdfUnexpectedTagKind = 212;
constexpr ImageError kImageUdfNoAnchor = 213;
constexpr ImageError kImageUdfBadFileSet = 214;
constexpr ImageError kImageUdfTooManyPartitions = 215;
constexpr ImageError kImageUdfMissingPartition = 216;
constexpr ImageError kImageUdfNoVirtualPartition = 217;
constexpr ImageError kImageUdfVirtualPartitionMemory = 218;
constexpr ImageError kImageUdfInvalidAddress = 219;
// 250 plus a tag-check kind: a damaged descriptor in the volume descriptor
// sequence (no text).
constexpr ImageError kImageUdfTagCheckBase = 250;

// Video CD documents.
constexpr ImageError kImageVcdTooManyTracks = 601;  // track numbers leave room for 98 MPEG tracks

// HFS limits.
constexpr ImageError kImageHfsTooLarge = 401;
constexpr ImageError kImageHfsMultisession = 402;

// The English text of any code; never null, "Unknown Error" for codes without
// a text of their own.
const char* ErrorText(ImageError code);

// The same text in a buffer of 1,024 characters that the caller owns.
_bufferPtr<char> GetErrorText(ImageError code);

// 0 when the file system holding path has room for requiredBytes more, or when
// its free space cannot be found out; kImageDiskFull when it has less.  path
// names the target (a file that may not exist yet, or a folder).
ImageError QueryDiskFreeSpace(const char* path, uint64_t requiredBytes);
