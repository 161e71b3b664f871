// The document of a DVD-Video disc.  It keeps the whole tree and writers of
// an ordinary image; what it adds is that the files of VIDEO_TS lie at the
// sectors their own IFO headers declare, in DVD-Video order from sector 284:
// the video manager (IFO, menu VOB, backup IFO), then each title set (IFO,
// menu VOB, title VOBs, backup IFO), each file in one run.  Players find the
// video by those sector numbers, not by the file systems.
//
// The layout is reached without writers of its own: before a save or a
// generation the document builds a placement table from the IFO headers,
// then runs the ordinary writer with PlaceFileCallback, which reserves the
// table's sectors when the writer asks whether the caller places file data
// (event 10) and answers each file's placement offer (event 11).
#pragma once

#include <cstdint>

#include "core/array.h"
#include "imagetree/iso_control.h"

class OrvelISONodeFile;
struct _ISO_MEM_EXTENT;

// One fixed place of the layout.
struct _DVD_FILE_PLACEMENT {
    OrvelISONodeFile* Node = nullptr;  // null: sectors only kept free
    _ISO_MEM_EXTENT* Extent = nullptr; // taken when the writer starts; null when the place was not free
    uint32_t Start = 0;                // first sector in the image
    uint32_t Count = 0;                // sectors
};

class TOrvelDVDControl : public OrvelISOControl {
public:
    // Where the video manager's IFO begins.
    static constexpr uint32_t kFirstVideoSector = 284;

    TOrvelDVDControl();
    ~TOrvelDVDControl() override;

    int SaveToFile(const char* targetPath, WriteProgressCallback progress, void* user) override;
    // A DVD-Video image is only written as a new file or into a block store:
    // always kImageFailed.
    int SaveInPlace(WriteProgressCallback progress, void* user) override;
    int GenerateToStore(OrvelCDMemMgr* store, WriteProgressCallback progress, void* user) override;

    // A new image from the folder holding ifoPath (a VIDEO_TS.IFO on disk):
    // AUDIO_TS and VIDEO_TS as system folders, the video manager's files and
    // every title set's.  10 when the file cannot be opened, 1 when it is no
    // video manager IFO, else the status of adding it.
    int NewFromVideoTS(const char* ifoPath);
    // Opens an image that must be DVD-Video: 1 when the base open fails, 46
    // when the image is not DVD-Video; on success ISO 9660 and UDF are on.
    int OpenImage(const char* path, bool forceGeneric, ImageFileCallback callback, void* callbackUser);
    // True when the root holds AUDIO_TS and VIDEO_TS, and VIDEO_TS holds a
    // VIDEO_TS.IFO beginning with "DVDVIDEO-VMG".
    bool IsDVDVideo();

    // Fills Placements from the IFO headers of the tree: 46 for a missing
    // folder or video manager IFO, 43 for an unreadable or wrong IFO, 44 when
    // the declared sizes disagree with the files, 16 when the layout passes
    // the image's capacity.
    int BuildPlacements();

    // The generation callback over a context made by the save (the document,
    // the caller's callback and user value).
    static int PlaceFileCallback(OrvelOuputControl* output, void* context, int event, uint64_t a, uint64_t b);

    // Rebuilt by every save or generation; extents are only meaningful
    // during the run that reserved them.
    _Array<_DVD_FILE_PLACEMENT> Placements{128};
};
