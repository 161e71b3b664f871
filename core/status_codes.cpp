/*
 * Maps the core's status codes to their English texts and answers whether a disk has room for a
 * write. One private table feeds Lookup; ErrorText puts in the fallback for a code the table
 * lacks, and GetErrorText copies that result into a buffer. The static_asserts run the same Lookup
 * during compilation, so a table that disagrees with the list of codes meant to have a text stops
 * the build. The free-space query shares only the codes with the rest.
 */
#include "core/status_codes.h"

#include <cstring>

#include "platform/disk_space.h"

namespace {

// One row of the table. The text is a string literal, so the pointer Lookup hands out stays valid
// for the whole run and nobody frees it.
struct CodeText {
    ImageError code;
    const char* text;
};

// Texts are shown exactly as they stand, spelling included: the language files
// carry them as the English defaults.
constexpr CodeText kTexts[] = {
    {kImageOk, "ISO action is succeed"},
    {kImageFailed, "ISO action is Failed"},
    {kImageNotFound, "Can't find the file or file isn't CD image file!"},
    {kImageSizeNotAligned, "The ISO file size doesn't align with 2048"},
    {kImageTooSmall, "The ISO file size must be large 32K"},
    {kImageReadFailed, "Fail to read the ISO file"},
    {kImageNoPrimaryVolume, "Missing primary volumn in the ISO file"},
    {kImageNoSupplementaryVolume, "Missing supplement volumn in the ISO file"},
    {kImageNoTerminator, "Missing terminate volumn in the ISO file"},
    {kImageCannotOpenFile, "Can't open file"},
    {kImageNothingOpen, "No file has been opened!"},
    {kImageInvalidDirectory, "Found an invalid directory in the ISO file!"},
    {kImageInvalidFileEntry, "Found an invalid file entry in the ISO file!"},
    {kImageCannotLoadFile, "Can't load the specified file"},
    {kImageFileTooLarge, "Added file is too large"},
    {kImageFileExists, "Added file has already been existed"},
    {kImageNoSpace, "No enough space to add file or directory!"},
    {kImageNoBootVolume, "Not found bootable volume!"},
    {kImageInvalidBootImage, "Invalid boot image file!"},
    {kImageDiskFull, "No enough disk space!"},
    {kImageInvalidDiskFormat, "Invalid disk format!"},
    {kImageNoDisc, "No disk in driver"},
    {kImageCannotWrite, "Can't write CD image file!"},
    {kImageSessionWrongDisc, "Can't continue session on incorrect disc!"},
    {kImageSessionNotPossible, "Can't continue session on the current disc!"},
    {kImageCannotExpandVolumeSet,
     "You have added a new volume descriptor(Such as Joliet, UDF, Boot Record etc.). However, OrvelISO can't "
     "expand the original volume set on the current disc."},
    {kImageNothingModified, "You haven't modified any files on the disc yet."},
    {kImageDiscClosed, "It is no possibility of appending a new session as the disc has been already closed."},
    {kImageNoMemory, "No enough memory!"},
    {kImageDvdInvalidIfo, "DVD Video error: Either VIDEO_TS.IFO or VTS_xx_0.IFO is an invalid IFO!"},
    {kImageDvdLengthMismatch, "DVD Video error: The video length doesn't match the length issued by IFO file!"},
    {kImageDvdNoMultisession, "DVD Video error: You can't continue multi-session on DVD VIDEO Disc."},
    {kImageDvdMissingFiles, "DVD Video error: Missing files or folders."},
    {kImageAudioToIso, "Can't convert audio CD image to ISO image."},
    {kImageReaderUnavailable, "This kind of image file can't be read yet!"},
    {kImageBadDrivePath, "Invalid CD/DVD drive path!"},
    {kImageTooManyDirectories, "Too many folders: an ISO 9660 image can hold at most 65535 folders!"},
    {kImageWriterUnavailable, "This file system can't be written yet!"},
    {kImageCannotSaveInPlace, "This kind of image file can't be saved in place, please save it as a new file!"},
    {kImageTargetIsSource, "Can't save an image onto its own source file, please choose another file name!"},
    {kImageXboxNameTooLong, "Xbox error: a file or folder name is longer than 255 bytes!"},
    {kImageXboxDirectoryTooLarge, "Xbox error: a folder holds too many entries for an Xbox directory!"},
    {kImageDataBehindVolume,
     "The image file holds data of another program behind its volume, which saving in place would overwrite, "
     "please save it as a new file!"},
    {kImagePartitionTableInTheWay,
     "Saving in place would write over the image's partition table or move what it points at, please save it as a "
     "new file!"},
    {kImageSystemAreaNotCarried,
     "The image's partition tables (MBR/GPT) can't be carried into the new file so that it boots as the source "
     "does, so nothing was saved!"},
    {kImageSaveInProgress, "The image is being saved by another program, please try again when it is done!"},
    {kImageUnfinishedSave, "The image holds a save that was stopped and can't be finished!"},
    {kImageSaveRecordBeside, "A record of an earlier save lies beside the image, so it can't be saved in place!"},
    {kImageOpenElsewhere, "The image is open in another program, please close it there and try again!"},
    {kImageChangedSinceOpened,
     "The image file was changed or replaced by another program since it was opened, please open it again!"},
    {kImageBackupGptInTheWay,
     "Saving in place needs the room where the image keeps its backup GPT, which can't be moved as other data lies "
     "behind it, please save it as a new file!"},
    {kImageNoVolumeLeft,
     "Every file system of the image is switched off, so saving would leave no volume to open, please switch on "
     "ISO9660, UDF or HFS/HFS+ in ISO Properties!"},
    {kImagePartitionBehindVolume,
     "Saving in place needs the room where the image keeps a partition behind its volume (such as its EFI "
     "partition), which must stay where its partition table points, please save it as a new file!"},
    {kImageGptDamaged,
     "The image's GPT is damaged (a copy of it fails its checks, or its two copies disagree), so saving in place "
     "can't move it to give the volume the room it needs, please save it as a new file!"},
    {kImageUdfTagCrc, "UDF error: TAG is damaged(CRC)!"},
    {kImageUdfUnexpectedTag, "UDF error: encountered an unexpected TAG!"},
    {kImageUdfUnexpectedTagKind, "UDF error: encountered an unexpected TAG!"},
    {kImageUdfNoAnchor, "UDF error: can't found anchor volume descriptor!"},
    {kImageUdfBadFileSet, "UDF error: FileSet ID of the image was corrupt!"},
    {kImageUdfTooManyPartitions, "UDF error: Too many partition!"},
    {kImageUdfMissingPartition, "UDF error: missing partition!"},
    {kImageUdfNoVirtualPartition, "UDF error: can't load virtual partition table!"},
    {kImageUdfVirtualPartitionMemory, "UDF error: can't load virtual partition table(memory)!"},
    {kImageUdfInvalidAddress, "UDF error: invalid address!"},
    {kImageVcdTooManyTracks, "A Video CD can hold at most 98 tracks!"},
    {kImageHfsTooLarge,
     "As the limitation of HFS Spec, The HFS Volume can't hold too large size, please use HFS+ instead."},
    {kImageHfsMultisession,
     "The current version doesn't support continue multisession disc that contains HFS/HFS+ filesystem, \n"
     "Please uncheck HFS/HFS+ filesystem and check ISO9660+Joliet+UDF instead in ISO Properties Dialog."},
};

// Kept out of kTexts so that Lookup can still tell a missing code from a found one; only ErrorText
// puts it in.
constexpr const char* kUnknown = "Unknown Error";

// Every named code that is meant to have a text; the codes that deliberately
// show "Unknown Error" (18, 19, 21, 25, 26, 42, 250 and up) are left out.
constexpr ImageError kCodesWithText[] = {
    kImageOk, kImageFailed, kImageNotFound, kImageSizeNotAligned, kImageTooSmall, kImageReadFailed,
    kImageNoPrimaryVolume, kImageNoSupplementaryVolume, kImageNoTerminator, kImageCannotOpenFile,
    kImageNothingOpen, kImageInvalidDirectory, kImageInvalidFileEntry, kImageCannotLoadFile, kImageFileTooLarge,
    kImageFileExists, kImageNoSpace, kImageNoBootVolume, kImageInvalidBootImage, kImageDiskFull,
    kImageInvalidDiskFormat, kImageNoDisc, kImageCannotWrite, kImageSessionWrongDisc, kImageSessionNotPossible,
    kImageCannotExpandVolumeSet, kImageNothingModified, kImageDiscClosed, kImageNoMemory, kImageDvdInvalidIfo,
    kImageDvdLengthMismatch, kImageDvdNoMultisession, kImageDvdMissingFiles, kImageAudioToIso, kImageReaderUnavailable,
    kImageBadDrivePath, kImageTooManyDirectories, kImageWriterUnavailable, kImageCannotSaveInPlace,
    kImageTargetIsSource, kImageXboxNameTooLong, kImageXboxDirectoryTooLarge, kImageDataBehindVolume,
    kImagePartitionTableInTheWay, kImageSystemAreaNotCarried, kImageSaveInProgress, kImageUnfinishedSave, kImageSaveRecordBeside, kImageOpenElsewhere,
    kImageChangedSinceOpened, kImageBackupGptInTheWay, kImageNoVolumeLeft, kImagePartitionBehindVolume, kImageGptDamaged,
    kImageUdfTagCrc,
    kImageUdfUnexpectedTag, kImageUdfUnexpectedTagKind, kImageUdfNoAnchor, kImageUdfBadFileSet,
    kImageUdfTooManyPartitions, kImageUdfMissingPartition, kImageUdfNoVirtualPartition,
    kImageUdfVirtualPartitionMemory, kImageUdfInvalidAddress, kImageVcdTooManyTracks, kImageHfsTooLarge, kImageHfsMultisession,
};

// Walks the table from the top and returns the first text whose code matches. It is constexpr
// because the static_asserts below call it during compilation, while ErrorText calls it at run
// time.
constexpr const char* Lookup(ImageError code)
{
    for (const CodeText& entry : kTexts)
        if (entry.code == code)
            return entry.text;
    // Null rather than kUnknown: EveryCodeHasText would otherwise take a missing row for a present
    // one.
    return nullptr;
}

// Checks the list against the table in both directions. The loop finds a listed code without a
// row; the size comparison then catches a row whose code isn't listed. That holds only while
// neither side repeats a code, so NoCodeTwice guards the table, and each code must be entered in
// the list just once.
constexpr bool EveryCodeHasText()
{
    for (ImageError code : kCodesWithText)
        if (!Lookup(code))
            return false;
    // A new code with a text therefore needs both a row and a list entry: with 3 listed codes and
    // 4 rows, every listed code is found, but 3 == 4 fails the build.
    return sizeof kCodesWithText / sizeof kCodesWithText[0] == sizeof kTexts / sizeof kTexts[0];
}

// Compares each row with the rows after it. A repeated code would leave its second text
// unreachable, as Lookup stops at the first match. Only codes are compared, so texts may repeat:
// 211 and 212 share one.
constexpr bool NoCodeTwice()
{
    for (size_t i = 0; i < sizeof kTexts / sizeof kTexts[0]; ++i)
        for (size_t j = i + 1; j < sizeof kTexts / sizeof kTexts[0]; ++j)
            if (kTexts[i].code == kTexts[j].code)
                return false;
    return true;
}

static_assert(EveryCodeHasText(), "a status code meant to have a text has none (or the table has extras)");
static_assert(NoCodeTwice(), "a status code appears twice in the text table");
// Codes 18, 25 and 42 are held to the fallback text: giving one of them a row breaks the build
// here even if the list is extended to match.
static_assert(!Lookup(kImageBootRecordMisplaced) && !Lookup(kImageExtentReferenced) &&
                  !Lookup(kImagePlacedByCallback),
              "codes without a text of their own must stay out of the table");

}  // namespace

// The returned pointer refers to constant text, so callers must neither change nor free it. The
// disk-image codes have no row either: 0x40002 comes back as "Unknown Error" here, and its own
// text comes from DiskImageErrorText.
const char* ErrorText(ImageError code)
{
    const char* text = Lookup(code);
    return text ? text : kUnknown;
}

// Copies the text by length, without its terminator, and then adds one. Code 18, for example, puts
// the 13 characters of "Unknown Error" at indexes 0 to 12 and the terminator at 13.
_bufferPtr<char> GetErrorText(ImageError code)
{
    _bufferPtr<char> buffer(1024);
    const char* text = ErrorText(code);
    size_t length = std::strlen(text);
    // 1023 is the most that fits beside the terminator in 1024 characters; a longer text is cut
    // there, which keeps the terminator's index within the buffer.
    if (length > 1023)
        length = 1023;
    std::memcpy(buffer.GetData(), text, length);
    buffer[static_cast<int>(length)] = '\0';
    return buffer;
}

// Asks the platform for the free bytes and compares them with the need. Equality counts as room:
// 4096 free for 4096 required gives kImageOk, 4095 gives kImageDiskFull. A null path is handed on
// as an empty string.
ImageError QueryDiskFreeSpace(const char* path, uint64_t requiredBytes)
{
    std::optional<uint64_t> free = orvel::platform::FreeDiskBytes(path ? path : "");
    // Tests whether a value came back, not whether it is zero: a known 0 goes on to the comparison
    // and is reported as full for a need of 1 byte.
    if (!free)
        return kImageOk;  // unknown free space is treated as room, as callers expect
    return *free < requiredBytes ? kImageDiskFull : kImageOk;
}
