// TOrvelAudioTrack: one track of an audio CD document, taken from a WAV or
// MP3 file on disk (a file track) or from a track of the audio image the
// document was loaded from (an image track).
//
// A track is Length sectors of 2,352 bytes: its audio, then Pregap sectors
// of digital silence (150 for file tracks, 0 for image tracks, whose
// silence is already in their data).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class abinfile;
class TOrvelAudioControl;
class TOrvelAudioTrack;

constexpr uint32_t kAudioSectorSize = 2352;

// Called as progress(form, track, sectors done): once with 0 when an
// extraction starts and after every block.
using AudioTrackProgress = void (*)(void* form, TOrvelAudioTrack* track, uint32_t done);

class TOrvelAudioTrack {
public:
    explicit TOrvelAudioTrack(TOrvelAudioControl* document);
    ~TOrvelAudioTrack();
    TOrvelAudioTrack(const TOrvelAudioTrack&) = delete;
    TOrvelAudioTrack& operator=(const TOrvelAudioTrack&) = delete;

    // Makes an image track of the document's data: `length` sectors from
    // stream sector startSector, named "Track <number>".  1 without a
    // document, else 0.
    int SetPosition(int number, uint32_t startSector, uint32_t length);
    // Makes a file track of a WAV holding CD audio or an MP3 of at least
    // 40,000 Hz.  0 accepted; 1 refused (a RIFF file that is not CD audio is
    // never tried as an MP3).
    int SetSourceFile(const char* path);

    // Opens the source for reading from its start (image tracks only check
    // that the document's data is open).  0 ready, 1 failed.
    int OpenSource();
    void CloseSource();
    // Reads count sectors of this track from track sector position on:
    // audio, then the trailing silence.  Returns the sectors delivered; a
    // decoder that ends early is made up with silence, but a file track
    // without an open source delivers nothing and an image track only the
    // sectors its data file really gave.
    uint32_t ReadSectors(uint32_t position, uint32_t count, uint8_t* buffer);

    // Write the audio part to "<folder>/<name>.wav" or ".mp3", the name being
    // the track's Name without its extension.  0 written, or skipped because
    // the file exists and overwrite is off; 1 failure (a folder of that name,
    // the file cannot be created or written, the source cannot be read, the
    // encoder fails); kImageTargetIsSource when the output is one of the
    // files the track is read from; kAudioCancelled when the document's
    // CancelRequested is set before a block (the unfinished file is
    // removed; a file kept because overwrite is off is never touched).
    int ExtractToWave(const char* folder, bool overwrite, AudioTrackProgress progress, void* form);
    int ExtractToMp3(const char* folder, bool overwrite, AudioTrackProgress progress, void* form);

    // The sectors of audio before the trailing silence.
    uint32_t AudioSectors() const;
    // The output file name of an extraction into folder with extension ext.
    std::string OutputPath(const char* folder, const char* extension) const;

    int Pregap = 0;
    std::string Name;
    uint8_t FromFile = 0;
    std::string SourcePath;
    int Number = 0;
    uint32_t StartSector = 0;
    uint32_t Length = 0;
    TOrvelAudioControl* Document = nullptr;
    uint32_t Position = 0;
    abinfile* Decoder = nullptr;

private:
    // The checks and the file creation both extractions start with.  0 with
    // *skip set when an existing file is kept; the result otherwise.
    int PrepareOutput(const std::string& path, bool overwrite, bool& skip) const;
    int EncodeMp3(class OrvelRAWFile* file, AudioTrackProgress progress, void* form);
};
