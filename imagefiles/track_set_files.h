// Whether an image's data file is one part of a set of files that describe
// it from beside it.  Such a file cannot grow on its own: a CCD or MDS set
// records its track's length (CCD also every sector's subchannel) in its
// other files, and a cue sheet that lays more tracks into the same file
// puts the next track's pregap and audio right behind the data track.
#pragma once

#include <string>

// True when a ".ccd" or ".mds" file of the same name lies beside path, or a
// ".cue" file of the same name whose FILE lines give path more than one
// TRACK.  Names are matched without regard to ASCII case, as the readers of
// those sets find their data files.
bool IsDataFileOfATrackSet(const std::string& path);
