// "CD/DVD Image Conversion": any readable image, through its descriptor
// (.cue, .ccd, .mds) when one lies beside it, into a plain ISO image, a BIN
// file with its cue sheet, or an NRG image.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "imagefiles/cd_image_descriptor.h"
#include "imagefiles/convert_output.h"

class OrvelFile;
class OrvelRAWFile;

// The output formats in the order the conversion dialog lists them.
enum ImageOutputFormat : int {
    kOutputIso = 0,
    kOutputBinCue = 1,
    kOutputNrg = 2,
};

// Asked when the source holds several sessions, with the source as it is
// opening (its track list read): *session holds the reader's
// choice on entry and the user's on return.  False cancels the conversion.
using SessionChooser = std::function<bool(OrvelFile* image, int* session)>;

struct ImageConversionJob {
    std::string SourcePath;
    std::string TargetPath;
    int OutputFormat = -1;
    SessionChooser ChooseSession;  // may be empty: the reader's choice stands
};

// The descriptor that goes with a data file: "mdf", "img" or "bin" exactly
// (lower case) after the last dot become "mds", "ccd" or "cue"; any other
// path gives "".
std::string DescriptorPathFor(const std::string& sourcePath);

// Runs the job: through the descriptor path first when there is one, and
// from the source itself when that did not succeed.  Returns the last
// attempt's code; 1 when no converter ran (an unknown format, a DMG or an
// HFS disk image).  A cancel ends with kImageOk, a partial output and no cue
// sheet.
int RunImageConversion(const ImageConversionJob& job, const ConvertObserver& observer);

// The three converters, each from one source path.
int ConvertImageToIso(const std::string& sourcePath, const std::string& targetPath, const SessionChooser& choose,
                      const ConvertObserver& observer);
int ConvertImageToBinCue(const std::string& sourcePath, const std::string& targetPath,
                         const ConvertObserver& observer);
int ConvertImageToNrg(const std::string& sourcePath, const std::string& targetPath, const ConvertObserver& observer);

// True when every track of the list is an audio track (and there is one).
bool IsAllAudioTracks(const std::vector<_CUE_TRACK_INFO>& tracks);

// The NRG track list of a cue sheet's tracks over a stream of sectorCount raw
// sectors: one entry per track in session 1 and the lead-out at the end.
std::vector<_ORVEL_TRACK_STRUCTURE> NrgEntriesOfTracks(const std::vector<_CUE_TRACK_INFO>& tracks,
                                                       uint64_t sectorCount);
// The NRG track list of a 2048-byte source of the given sectors: one Mode 1
// data track at 00:02:00 and the lead-out behind it.
std::vector<_ORVEL_TRACK_STRUCTURE> NrgEntriesOfDataTrack(uint64_t sectorCount);
