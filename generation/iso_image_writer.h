// Writing a whole image: to a new file (OrvelISOControl::SaveToFile) or back
// into the opened image's own file (OrvelISOControl::SaveInPlace).  Both run
// one sequence: fixed sectors first, then the ISO 9660 and Joliet walk with
// the file data, the path tables, the El Torito catalog, the UDF section
// (generation/udf_save.h), and last the descriptor set, all through an
// ImageSink.
#pragma once

#include <cstdint>
#include <vector>

#include "generation/udf_volume.h"

class OrvelISOControl;
class OrvelOuputControl;

// The document's settings after the exclusions every whole-image write
// applies first (stored back into the document).
void ApplyFileSystemExclusions(OrvelISOControl* document);

// True when the document's settings (after the exclusions) switch off every
// file system a save writes: the save would leave no volume to open.
bool WritesNoVolume(const OrvelISOControl* document);

// Checks made before anything is written: kImageNoVolumeLeft when
// WritesNoVolume; kImageTooManyDirectories when the
// tree has more folders than a path table can number; kImageFileTooLarge
// when a disk file has grown to 4 GiB or more since it was added, or when a
// file of 4 GiB or more of the opened image cannot go into the Xbox or UDF
// tree; kImageHfsTooLarge when it cannot go into an HFS volume; the boot
// image file's refusal (CheckBootImageFile); 0 otherwise.
int CheckWritersAvailable(const OrvelISOControl* document);

// Whether the boot image file that an ISO 9660 save would write can be
// written: 0, kImageNotFound when it cannot be opened, kImageInvalidBootImage
// when it is empty or of 4 GiB or more (generation/el_torito.cpp).
int CheckBootImageFile(const OrvelISOControl* document);

// The number of sectors a save reserves for its descriptor set from sector
// 16 (new file: 4 whatever is written; in place: the descriptors written).
uint32_t DescriptorSectorsNeeded(OrvelISOControl* document, bool inPlace);

// Where a new image lies.  First is 0 for an image of its own; for a
// session appended to the disc the document was opened from it is the
// session's first sector: the system area and the descriptors go 16 sectors
// after it, and the files of the disc keep their sectors (only new data and
// the directories are placed, at or after First).
struct NewImagePlace {
    uint32_t First = 0;
    // Sectors reserved for the descriptor set from First + 16 when more than
    // the image itself needs (0: what it needs).
    uint32_t DescriptorSectors = 0;
    // UDF anchors besides the image's own, at absolute sectors (a disc's
    // volume set rewritten in place).
    std::vector<UDFAnchorPlace> MoreUDFAnchors;
    // An Xbox layout over a disc's volume set rewritten in place: the
    // 4,096 bytes that go to the disc's sectors 32-33 besides the
    // session's own header (null: none).
    uint8_t* XboxHeaderCopy = nullptr;
    // Zero sectors behind the last one the volume uses, counted into it:
    // the padding its source had (volume_padding.h).
    uint32_t Padding = 0;
};

// A whole new image, laid out through output->Sink (set by the caller with
// the sector map it places in): the system area, the descriptor sectors, the
// placement query, the file systems and the descriptor set.  Saving to a new
// file and generating into the block store both run it, so the two lay out
// the same image.  0 or the first failure; an appended session with HFS or
// HFS+ is kImageHfsMultisession.  The Xbox and PSP layouts of an appended
// session lie at the same places counted from First.
int WriteNewImage(OrvelISOControl* document, OrvelOuputControl* output, const NewImagePlace& place = {});
// The closing events of a new image after the writing-done event, which
// only a save sends: the checksum phase and, when the caller placed file
// data, the end of placement.
void FinishNewImage(OrvelOuputControl* output);

// The ISO 9660 section and the descriptor set of one write, shared by both
// saves.  descriptors receives 3 × 2048 bytes: primary, Joliet, boot record.
struct PathTablePlace {
    uint32_t Size = 0;     // bytes of one table
    uint32_t LSector = 0;  // first sector of the type L table
    uint32_t MSector = 0;  // ... of the type M table
};
struct IsoSectionResult {
    uint8_t Descriptors[3][2048] = {};
    bool HasBootRecord = false;
    uint8_t PrimaryRoot[34] = {};
    uint8_t JolietRoot[34] = {};
    PathTablePlace Primary, Joliet;
};
int WriteIsoSection(OrvelISOControl* document, OrvelOuputControl* output, IsoSectionResult& result);
// Sets the end-of-image fields and writes the descriptor set from sector
// first + 16; the in-place save corrects the serial numbers through adjust.
int WriteDescriptorSet(OrvelISOControl* document, OrvelOuputControl* output, IsoSectionResult& result,
                       uint32_t imageEnd, void (*adjust)(OrvelISOControl*, uint8_t* descriptor, bool joliet),
                       uint32_t first = 0);
