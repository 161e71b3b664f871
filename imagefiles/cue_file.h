// OrvelCUEFile: a cue sheet with the raw data files it names, presented as the
// stream of 2048-byte user-data sectors every image class delivers.
//
// Sector n of the stream is raw sector n of the data files laid end to end
// (one file: sector n of that file).  The volume descriptors of one chosen
// session are served in place of sectors 16 onwards, so the file-system
// readers, which always start at sector 16, see that session's file systems.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "imagefiles/cue_sheet.h"
#include "imagefiles/orvel_file.h"
#include "imagefiles/raw_iso_vd.h"

class OrvelCUEFile : public OrvelFile {
public:
    OrvelCUEFile();
    ~OrvelCUEFile() override;

    // Parses the sheet, opens its data files, chooses the session (through
    // the callback, event 1, when the sheet has several) and collects its
    // volume descriptors.  The mode is not used: the files are only read.
    // On failure OpenStatus says why: kImageNotFound for a sheet that cannot
    // be read or parsed, kImageCannotLoadFile for a data file that cannot be
    // opened, kImageInvalidDiskFormat for a layout of several FILEs whose
    // tracks do not lie inside their own files.
    bool Open(const char* path, const char* mode) override;
    size_t Read(void* buffer, size_t length) override;
    size_t Write(const void* buffer, size_t length) override;  // writes nothing: 0
    // 0; 1 for an unknown whence or a target before the start (the
    // position stays then).  A target beyond the end stops at the end.
    int Seek(int64_t offset, int whence) override;
    uint64_t Tell() override;
    int Close() override;
    bool Create(const char* path) override;  // creates nothing: false

    // Index in the track list of the track holding the sector, or -1; the
    // user-data offset of its mode (16, 24 or 0) goes to *userDataOffset.
    int TrackOfSector(uint64_t sector, int* userDataOffset = nullptr) const;

    // Whether the opening fails when the chosen session has no data track
    // to collect volume descriptors from.  The graphical program opens such
    // an image anyway (its user may still burn or convert it); the console
    // program, which asks no questions, sets this at start-up so that it
    // never edits an image whose file systems it cannot see.
    static inline std::atomic<bool> DataTrackRequired{false};

    // Appends the volume descriptors of the session's first track to the
    // descriptor copies; false when the session has no track or its first
    // track is AUDIO or MODE0.
    bool FindVolumeDescriptors(int session);

    struct DataFile {
        std::string Path;         // as resolved on disk
        uint64_t FirstSector = 0;  // where its sectors begin in the stream
        uint64_t SectorCount = 0;  // whole 2352-byte sectors in the file
    };
    // The data files in sheet order; for the usual sheet exactly one.
    const std::vector<DataFile>& DataFiles() const { return dataFiles_; }
    // The first data file's path (empty while closed).
    std::string DataPath() const { return dataFiles_.empty() ? std::string() : dataFiles_.front().Path; }
    const std::vector<_CUE_TRACK_INFO>& Tracks() const { return tracks_; }
    const std::vector<_RAW_ISO_VD>& DescriptorCopies() const { return descriptors_; }
    uint64_t SectorCount() const { return sectorCount_; }

    // The path Open was given (the sheet, or the file of a multi-track
    // reader), set before the session is chosen; empty while closed.
    const std::string& OpenedPath() const { return openedPath_; }

    // Where a FILE name of a sheet at sheetPath is found: the name itself
    // when it is absolute, else beside the sheet; `\` and `/` both separate
    // folders; when that path does not exist, the same name looked up
    // ignoring case in the sheet's folder.
    static std::string ResolveDataPath(const std::string& sheetPath, const std::string& name);
    // The data files Open would open for the sheet at sheetPath, found as
    // it finds them, without opening any; empty when the sheet does not
    // read or parse.
    static std::vector<std::string> DataPathsOf(const char* sheetPath);

protected:
    // For readers that build the track list themselves and serve one raw
    // stream of 2352-byte sectors through RawFile: records the stream's
    // size, tests the data tracks for ISO 9660, chooses the session and
    // collects its descriptors.  False when the session choice is cancelled,
    // or, with DataTrackRequired, when the chosen session has no data track.
    bool ServeTracks(std::vector<_CUE_TRACK_INFO> tracks);
    // For readers that write: the 2048 bytes of user data now at the sector.
    // Drops the read-ahead window and brings a descriptor copy taken from
    // that sector up to date, so later reads never serve the old bytes.
    void SectorWritten(uint64_t sector, const uint8_t* userData);
    void SetOpenedPath(const char* path) { openedPath_ = path ? path : ""; }

private:
    bool OpenDataFiles(const std::string& sheetPath, const std::vector<std::string>& names);
    bool TracksInsideTheirFiles(const std::vector<_CUE_TRACK_INFO>& tracks) const;
    bool ChooseSession();
    // Raw sector of the stream, from the read-ahead window; null past the
    // data or when the file cannot be read.
    const uint8_t* RawSector(uint64_t sector);
    bool ReadUserData(uint64_t sector, int userDataOffset, uint8_t* out);
    // Index in dataFiles_ of the file holding the stream sector, or -1.
    int FileOfSector(uint64_t sector) const;
    void Reset();

    std::string openedPath_;
    std::vector<DataFile> dataFiles_;
    // The open file of each entry of dataFiles_: the first is
    // OrvelFile::RawFile (owned by the base), the others are owned here.
    std::vector<OrvelRAWFile*> files_;
    std::vector<_CUE_TRACK_INFO> tracks_;
    std::vector<_RAW_ISO_VD> descriptors_;
    uint64_t descriptorsFrom_ = 16;  // the sector the first copy was taken from
    uint64_t position_ = 0;
    uint64_t sectorCount_ = 0;

    // Read-ahead: sequential reads take many raw sectors per system call.
    std::vector<uint8_t> window_;
    uint64_t windowFirst_ = 0;
    uint64_t windowCount_ = 0;
};
