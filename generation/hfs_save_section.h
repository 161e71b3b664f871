// The Apple volume step of the whole-image writers (saving to a new file and
// in place): binds the volume writer (generation/hfs_volume_writer.h) to the
// write's output context, whose data placement puts down file data that no
// earlier writer of this image placed.
#pragma once

#include "generation/hfs_volume_writer.h"

class OrvelOuputControl;

// The parameters of the write's Apple volume (ChooseHFSVolumeParameters);
// a generation into the block store takes the store's block sizes.
int ChooseHFSSectionParameters(const OrvelISOControl* document, const OrvelOuputControl* output,
                               HFSVolumeParameters& out);

// Writes the HFS+ or HFS volume the parameters name (nothing when neither).
// Into the block store the volume takes the store's layout and its B-tree
// files stay in the store's work folder, which the store removes when it is
// cleared.
int WriteHFSSection(OrvelISOControl* document, OrvelOuputControl* output, const HFSVolumeParameters& volume,
                    bool inPlace);
