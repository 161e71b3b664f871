// The zeros an image keeps behind the last sector its volume uses.  xorriso
// and genisoimage pad the volumes they make with 300 KiB of zeros, counted
// into the volume, and loaders have come to rely on it: grub's CD boot code
// reads 32 KiB at a time, and a read that runs past the end of the medium
// fails, so grub's folders in the last, incomplete 32 KiB of a file cut just
// behind them are read wrong and grub stops at its rescue prompt.  A save
// keeps at least the padding its source had, in place and to a new file.
#pragma once

#include <cstdint>

class ImageSink;
class OrvelISOControl;

// The most padding kept: more than any image maker adds, and a bound on
// what is read to find it.
constexpr uint32_t kMostVolumePadding = 512;

// Whether a save of the document keeps its source's padding: a volume of
// ISO 9660 alone.  The other volumes end on structures of their own (the
// UDF anchor at the last sector, the Apple volume's alternate header, the
// Xbox and PSP layouts) that padding behind them would move away from the
// end.
bool KeepsVolumePadding(const OrvelISOControl* document);

// The zero sectors of the source stream in front of end (where its volume
// ends, or someone else's data behind it starts), counted back to the first
// sector that is not zeros, never below the end of what the document's map
// holds, and at most kMostVolumePadding.  0 when a read fails: the save
// then adds none.
uint32_t SourceVolumePadding(OrvelISOControl* document, uint32_t end);

// The padding a new image of the document keeps (a new file, or the block
// store, which lay out the same image): the source's in front of its
// volume's end, or of what lies behind it; 0 when the save does not keep
// padding (KeepsVolumePadding) or the source's tail cannot be read.
uint32_t NewImagePadding(OrvelISOControl* document);

// Makes the count sectors from first of the document's stream zeros where
// they are not, through sink: the padding a save in place keeps behind its
// last used sector lies over what earlier saves gave up there (their
// folders, path tables, an old backup GPT), and only zeros are padding to a
// loader reading past the last used sector and to the next save, which
// counts them again.  Sectors of zeros are not written, so a save whose
// padding is clean writes nothing more; sectors past the stream's end are
// left to the file's growth, which brings zeros.  0, or the status of the
// read or the write that failed.
int ZeroVolumePadding(OrvelISOControl* document, ImageSink& sink, uint32_t first, uint32_t count);
