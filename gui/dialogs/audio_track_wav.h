// Saving an audio track of a multi-track image as a WAV file: the 44-byte
// header of 16-bit stereo PCM at 44,100 Hz, then the track's raw 2352-byte
// sectors as they are.  No Qt here: the dialog runs it on a worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class OrvelCUEFile;

// The 44-byte header for sectors raw sectors of audio.
void MakeWavHeader(uint64_t sectors, uint8_t header[44]);

// True when target names one of the image's data files (same device and
// inode), so writing it would destroy the image being read.  extraPath, when
// not empty, is checked too (the image file the user opened).
bool TargetIsImageData(OrvelCUEFile* image, const std::string& extraPath, const std::string& target);

// Writes sectors [start, end) of the image's raw stream as a WAV file at
// target.  The file is written under a temporary name beside the target and
// renamed over it only when every read and write went through; on failure
// nothing is left behind and the target is untouched.  progress gets the
// sectors done (from the worker); cancel, once set, stops the copy (status
// 1).  0 or a status code: kImageTargetIsSource, kImageReadFailed,
// kImageCannotWrite.
int WriteAudioTrackWav(OrvelCUEFile* image, uint64_t start, uint64_t end, const std::string& target,
                       const std::function<void(uint64_t done)>& progress, const std::atomic<bool>* cancel,
                       const std::string& extraPath = std::string());
