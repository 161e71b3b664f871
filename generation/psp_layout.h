// The PSP disc layout: an ISO 9660 volume whose primary descriptor carries
// the PSP identifiers and application-use bytes, and whose system area holds
// spaces in sectors 14 and 15.  Applied inside the descriptor step of an
// image write, after the primary descriptor is built and before its sizes
// and locations are set.
#pragma once

#include <cstdint>

class ImageSink;

// Changes a built 2048-byte primary descriptor into the PSP one.
void ApplyPspDescriptor(uint8_t* descriptor);
// ApplyPspDescriptor, then sectors 14 and 15 full of spaces.
int WritePspLayout(uint8_t* primaryDescriptor, ImageSink& sink);
