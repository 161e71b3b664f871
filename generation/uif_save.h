// Saving a document as a UIF image: the whole image is generated into the
// block store, then the store is compressed into the UIF file.  A document
// opened from a UIF file can be saved over it: the new image is written to a
// temporary file beside the old one and renamed over it in one step only
// when it is complete, so a failure leaves the old image as it was.  A new
// file takes the place of one already at its name the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "imagetree/iso_control.h"

struct UIFSaveRequest {
    // The file to write; empty to save over the document's own image file.
    std::string TargetPath;
    bool UsePassword = false;
    std::string Password;  // only its first 31 characters count
    // Saving over a protected UIF image: keep its key, no password asked.
    bool KeepProtection = false;
    int32_t CompressionLevel = -1;  // zlib level; -1 the default, 1 fastest, 9 smallest
    std::string TempFolder;         // the block store's spill file; $TMPDIR or /tmp when empty

    // Generation progress (event 1: position, total); its answer is passed
    // back to the generator.
    WriteProgressCallback GenerateProgress = nullptr;
    void* GenerateUser = nullptr;
    // Writing progress: total bytes, bytes done, writer phase (0 compressing,
    // 1 checksum).  A UIF save cannot be cancelled.
    std::function<void(uint64_t total, uint64_t done, int32_t phase)> WriteProgress;

    // Puts the finished temporary file in the image file's place; rename(2)
    // when empty (tests put a failing one here).
    std::function<int(const char* from, const char* to)> Rename;
    // Milliseconds of a steady clock, for the temporary file's name.
    std::function<uint32_t()> Ticks;
};

// 0, or a status code: the generator's, kImageTargetIsSource when the target
// is the document's own image file, kImageCannotOpenFile for saving in place
// a document without an open image file, kImageCannotSaveInPlace for saving
// in place an image that is not a single-stream UIF image (a multi-track one
// included) or, keeping the protection, a protected one whose key is not at
// hand (nothing is written then), kImageSaveInProgress when another program
// saves the file to be replaced, kImageOpenElsewhere when saving in place an
// image another program has open, kImageChangedSinceOpened when the image
// was changed or replaced since the document read it (each decided before
// anything is written), kImageBootImageWriteFailed (21) when the output
// cannot be created, the writer's error code, kImageCannotWrite when the
// finished file cannot be flushed or put in place.  The file a save
// replaces stays locked until the new one has its name.  After a
// successful save in place the document's source file is closed (it was
// replaced).
int SaveDocumentAsUIF(OrvelISOControl* document, const UIFSaveRequest& request);

// The temporary file beside imagePath: its file name cut at the first ".",
// then ticks as eight hex digits and ".tmp" ("/img/disc.v2.uif" ->
// "/img/disc0001a2b3.tmp").
std::string InPlaceTemporaryPath(const std::string& imagePath, uint32_t ticks);
