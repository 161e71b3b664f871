// The Apple volume step of the whole-image writers (saving to a new file and
// in place): binds the volume writer (generation/hfs_volume_writer.h) to the
// write's output context, whose data placement puts down file data that no
// earlier writer of this image placed.
#pragma once

#include "generation/hfs_volume_writer.h"

class OrvelOuputControl;

// Writes the HFS+ or HFS volume the parameters name (nothing when neither).
int WriteHFSSection(OrvelISOControl* document, OrvelOuputControl* output, const HFSVolumeParameters& volume,
                    bool inPlace);
