// TOrvelAudioControl: the audio CD document, an ordered list of up to 63
// audio tracks presented as one run of raw 2,352-byte CD-DA sectors (16-bit
// little-endian stereo PCM at 44,100 Hz).  The same sector reading feeds
// the BIN/CUE save, the burner, the audio preview and, track by track, the
// extraction to WAV and MP3.
//
// The document has no lock: it is edited on one thread and read by one
// worker at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "avdiscs/audio_track.h"
#include "imagefiles/orvel_file.h"

class OrvelCUEFile;
class OrvelRAWFile;

constexpr size_t kAudioMaxTracks = 63;
constexpr int kAudioDefaultPregap = 150;

// Results of the document's operations besides the status codes.
constexpr int kAudioTooManyTracks = 4;
constexpr int kAudioNotCueReader = 1;
constexpr int kAudioImageNotOpened = 2;
constexpr int kAudioNotAudioOnly = 3;
// A save or extraction stopped because CancelRequested was set.  It lies
// outside the status table, so it is never taken for a read failure; the
// windows that asked for the stop show nothing for it.
constexpr int kAudioCancelled = 0x50001;

class TOrvelAudioControl;

// Called as callback(document, user, 1, sectors done, TotalSectors) once
// before the first write of a save and after every block; its answer is not
// used.
using AudioSaveCallback = int (*)(TOrvelAudioControl* document, void* user, int event, uint32_t done,
                                  uint32_t total);

// One data file of the loaded image and where its sectors lie in the
// image's sector stream.
struct AudioDataFile {
    OrvelRAWFile* File = nullptr;
    bool Owned = false;  // else it belongs to SourceImage
    std::string Path;    // empty when the reader serves its own stream
    uint64_t FirstSector = 0;
    uint64_t SectorCount = 0;
};

class TOrvelAudioControl {
public:
    TOrvelAudioControl();
    ~TOrvelAudioControl();
    TOrvelAudioControl(const TOrvelAudioControl&) = delete;
    TOrvelAudioControl& operator=(const TOrvelAudioControl&) = delete;

    int Close();
    void Clear();

    int AppendFile(const char* path);
    // Adds a WAV or MP3 file as a track before index (-1 or past the end
    // appends).  0; kAudioTooManyTracks with 63 tracks present; the track's
    // refusal (1) otherwise.
    int InsertFile(int index, const char* path);
    void DeleteTrack(int index);

    // Loads an audio-only image: 0; kAudioNotCueReader when no cue-sheet
    // reader reads it or its data files cannot be opened; kAudioImageNotOpened
    // when the reader cannot open it; kAudioNotAudioOnly; kImageInvalidDiskFormat
    // when its track starts do not rise or lie past its data.
    int LoadCueImage(const char* path, ImageFileCallback callback, void* owner);
    // Builds the track list from an opened reader, which the document keeps
    // as SourceImage on success.
    int LoadFromCue(OrvelCUEFile* cue);

    // Copies count sectors from document sector position on into buffer,
    // across tracks.  Returns the sectors accounted for (0 at or past
    // TotalSectors).  Sectors a source could not deliver are silence and
    // leave their status in ReadStatus.
    uint32_t ReadSectors(uint32_t position, uint8_t* buffer, uint32_t count);

    // Writes the document as a BIN file beside cuePath (the cue name with
    // ".bin" for its extension) and the cue sheet at cuePath.  0, also for
    // an empty document (nothing written); 1 a file cannot be created;
    // kImageTargetIsSource when either file is one the document reads;
    // kImageCannotWrite when a write fails; the read status when a track
    // cannot be read; kAudioCancelled when CancelRequested is set before a
    // block (the unfinished BIN is removed in these cases; an existing cue
    // sheet is not touched).
    int SaveBinCue(const char* cuePath, AudioSaveCallback callback, void* user);

    // For image tracks: reads count sectors of the image's stream from
    // sector `first`, across its data files.  Returns the sectors read.
    uint32_t ReadImageSectors(uint64_t first, uint32_t count, uint8_t* buffer);
    bool ImageDataOpen() const { return !DataFiles.empty(); }
    // Whether path names one of the files the document reads: a file
    // track's source or a data file of the loaded image.
    bool ReadsFile(const std::string& path) const;

    std::vector<TOrvelAudioTrack*> Tracks;  // owned
    OrvelCUEFile* SourceImage = nullptr;    // owned
    std::vector<AudioDataFile> DataFiles;
    int Pregap = kAudioDefaultPregap;
    uint32_t TotalSectors = 0;
    int ReadTrack = -1;
    int64_t ReadPosition = -1;
    int64_t ReadOffset = -1;
    uint8_t Modified = 0;
    // Set from another thread to stop a running save or extraction after
    // its current block.  The document never clears it: whoever sets it
    // clears it.
    std::atomic<uint8_t> CancelRequested{0};
    // The first failure of a source met by ReadSectors since it was last
    // cleared (0 when every sector came from its source).
    int ReadStatus = 0;

private:
    void ResetCursor();
    bool SeekCursor(uint32_t position);
    void RecountSectors();
};

// The cue sheet of a saved document: one FILE naming binName, every track
// AUDIO with its INDEX 01 where the tracks before it (of the given lengths)
// end; lines end in CR LF.
std::string FormatAudioCueSheet(const std::string& binName, const std::vector<uint32_t>& lengths);

// Whether the reader holds at least one track and every track is AUDIO.
bool IsAllAudioTracks(OrvelCUEFile* cue);
// Whether path opens through the image-file factory as a cue-sheet reader
// whose tracks are all audio.  The callback and owner answer the reader's
// session question.
bool IsAudioCueImage(const char* path, ImageFileCallback callback, void* owner);
