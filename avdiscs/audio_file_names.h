// File names of the audio CD document: track names from source paths, the
// names of extracted tracks and of the BIN beside a cue sheet, and the test
// that two paths are one file.
#pragma once

#include <string>

// The part of path after its last '/' (the whole path when there is none).
std::string FileNamePart(const std::string& path);
// name without its extension: cut at its last '.', so that "Mr. Blue.mp3"
// and "Mr. Green.mp3" stay two names.  A name whose only dot leads it keeps
// it.
std::string WithoutExtension(const std::string& name);
// The BIN path of a cue sheet: the cue path with its extension replaced by
// ".bin" (dots in folder names are not extensions).
std::string BinPathForCue(const std::string& cuePath);
// Whether both paths exist and name the same file (device and inode).
bool SameFile(const std::string& a, const std::string& b);
