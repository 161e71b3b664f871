// The PSP disc layout: an ISO 9660 volume whose primary descriptor carries
// the PSP identifiers and application-use bytes, and whose system area holds
// spaces in sectors 14 and 15.  Applied inside the descriptor step of an
// image write, after the primary descriptor is built and before its sizes
// and locations are set.
#pragma once

#include <cstdint>

class ImageSink;

// The system-area sectors that hold spaces: 14 and 15.
constexpr uint32_t kPspSpaceSector = 14;
constexpr uint32_t kPspSpaceSectorCount = 2;

// Changes a built 2048-byte primary descriptor into the PSP one.
void ApplyPspDescriptor(uint8_t* descriptor);
// Fills the 4,096 bytes of sectors 14 and 15 (spaces).
void FillPspSpaceSectors(uint8_t* sectors);
// ApplyPspDescriptor, then sectors 14 and 15 full of spaces, counted from
// first (the first sector of a session appended to a disc).
int WritePspLayout(uint8_t* primaryDescriptor, ImageSink& sink, uint32_t first = 0);
