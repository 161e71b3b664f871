// JournaledStream: the opened image's stream as a save in place sees it.
//
// A save in place must leave the image as it was when it fails, and it can
// fail late (a disk file gone, a write refused, a range it cannot have).
// So nothing the old image uses is written while the save runs: writes
// into those sectors are held here (in memory, then in the save's record
// beside the image), and every read sees them over the original bytes.  A
// sector written with the bytes it already has is not held at all.  Writes
// past the original end, and into sectors the old image does not use
// (HoldOnly), go straight into the file, which the caller cuts back to its
// old length when the save fails.
//
// Only once the whole save has succeeded does Commit seal the record (every
// change to the held sectors, durable before the image is touched) and put
// the same changes into the image; Finish then flushes the image and
// removes the record.  A save stopped anywhere on the way is finished or
// undone when the image is opened next (imagefiles/save_record.h).
//
// Over a plain image file, a run of held sectors that changes only a few
// bytes of what the image holds (the ".." records of folders left where
// they lie, descriptors, path tables) goes into the record, and then into
// the image, as just those bytes: a small save writes about as much as it
// changes.  Sectors that change mostly, the spilled ones, and every sector
// of a container that maps positions (a raw track) go whole.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "imagefiles/orvel_file.h"
#include "imagefiles/save_record.h"

class JournaledStream : public OrvelFile {
public:
    static constexpr uint32_t kSector = 2048;
    // Held sectors kept in memory before the record on disk takes the rest.
    static constexpr size_t kMemorySectors = 1024;  // 2 MiB
    // Memory is taken in blocks of this many sectors, as it is needed.
    static constexpr size_t kBlockSectors = 32;  // 64 KiB
    // Writes past the original end smaller than this are gathered, up to
    // kDirectBytes, before they go to the file.
    static constexpr size_t kGatherBelow = 64 * 1024;
    static constexpr size_t kDirectBytes = 1024 * 1024;
    // The most sectors one read or write of the commit moves.
    static constexpr size_t kRunSectors = 512;  // 1 MiB
    static_assert(kRunSectors * kSector <= orvel::save_record::kMostPiece, "a piece is one run at most");

    // inner is the image stream, open for writing; it stays the caller's.
    // imagePath names its file, beside which the save's record is made;
    // empty (or a disc in a drive) when there is no file: the held sectors
    // then spill into the temporary folder and the commit keeps no record.
    explicit JournaledStream(OrvelFile* inner, const std::string& imagePath = {});
    ~JournaledStream() override;

    size_t Read(void* buffer, size_t length) override;
    size_t Write(const void* buffer, size_t length) override;
    int Seek(int64_t offset, int whence) override;
    uint64_t Tell() override;
    // Detaches nothing: the inner stream is closed by its owner.
    int Close() override { return 0; }
    bool IsOpen() override { return inner_ && inner_->IsOpen(); }

    // Seals the record (the file is to get finalLength bytes once the
    // stream is closed, or keep its length) and puts what the held sectors
    // change into the inner stream, one positioned write for each piece of
    // the record or run of neighbouring pieces.  0, or kImageCannotWrite: before the seal the image
    // is untouched; after it the record finishes the save on the next open.
    int Commit(uint64_t finalLength = orvel::save_record::kKeepLength);
    // After the caller has closed the stream and set the file's length:
    // flushes the image, takes the mark away and removes the record.  A
    // sealed record whose mark cannot be taken away stays: the next open
    // finds the image whole through it and takes both away.
    int Finish();
    // Whether the save is decided: the image is no longer to be cut back.
    bool Sealed() const { return record_.Sealed(); }
    // The save failed before its seal took: its record is made durably
    // void, so the image may be cut back.  False when that could not be
    // made sure; the image must then keep its length.
    bool Abandon();
    // Holds only writes into these runs of sectors [first, end) (sorted,
    // apart): the ones the image on disk uses.  The rest of the original
    // stream is written straight into the file, and made durable before the
    // seal like what goes past the old end: nothing of the old image points
    // there, so a save stopped early leaves it as it was.  Without a record
    // every write is held.
    void HoldOnly(std::vector<std::pair<uint64_t, uint64_t>> runs);
    // Sectors held so far.
    size_t HeldSectors() const { return slots_.size(); }
    // The save was refused before its first write into the image, or undone
    // at its seal: the file has other names (made before the save or while
    // it ran) and its file system keeps no mark naming the record.
    bool MarkRefused() const { return markRefused_; }

private:
    // One piece of the commit: its stream bytes, and where they lie in the
    // record's data area.
    struct PieceWrite {
        uint64_t Offset;
        size_t Length;
        uint64_t At;
    };
    struct CommitPlan {
        std::vector<PieceWrite> Writes;
        uint64_t SpilledBytes = 0;    // the data area's start: the spilled slots
        std::vector<uint8_t> Data;    // what follows them: the pieces memory held
        std::vector<uint8_t> Original;
    };
    bool CommitFromSpill();
    bool CommitThroughRecord(uint64_t finalLength);
    void SpilledPieces(CommitPlan& plan) const;
    bool MemoryPieces(CommitPlan& plan);
    bool AddMemoryRun(CommitPlan& plan, uint64_t sector, const uint8_t* held, size_t count);
    void AddPiece(CommitPlan& plan, uint64_t offset, const uint8_t* data, size_t length) const;
    bool ApplyPieces(CommitPlan& plan);
    bool IndexWithChecksums(CommitPlan& plan, std::vector<orvel::save_record::Piece>& pieces,
                            std::vector<uint32_t>& oldParts);
    std::vector<orvel::save_record::Sample> Samples();
    void NoteAround(uint64_t offset, uint64_t length);
    // The original stream's bytes, zeros past its end.
    void ReadOriginal(uint64_t offset, uint8_t* out, size_t length);
    bool Journaled() const { return !imagePath_.empty(); }
    // False when the mark is still there.
    bool ClearMark();
    bool Begin();
    bool ReadInner(uint64_t offset, uint8_t* out, size_t length);
    bool ReadSlots(size_t slot, uint8_t* out, size_t count);
    bool WriteSlots(size_t slot, const uint8_t* data, size_t count);
    // Sectors from slot on that lie together in one store, up to most.
    size_t SlotsTogether(size_t slot, size_t most) const;
    bool PatchSector(uint64_t sector, size_t within, const uint8_t* data, size_t count);
    bool HoldWhole(uint64_t sector, const uint8_t* data, size_t count);
    bool WriteHeld(uint64_t offset, const uint8_t* data, size_t length);
    // Where the stretch of writes from offset that are all held, or all
    // not, ends; whether they are held.
    uint64_t StretchEnd(uint64_t offset, uint64_t limit, bool& held) const;
    bool WriteDirect(uint64_t offset, const uint8_t* data, size_t length);
    // Before a write of the stream's bytes up to streamEnd into the file:
    // the record notes how far the file may then reach.
    bool NoteGrowth(uint64_t streamEnd);
    bool FlushDirect();
    // Writes into unused sectors of the original stream: small ones wait
    // here, merged and in address order, so that they reach the file in as
    // few writes as their places allow and in the same order however they
    // came.  Reads see them.
    bool WriteAround(uint64_t offset, const uint8_t* data, size_t length);
    bool FlushPending();
    void OverlayPending(uint64_t offset, uint8_t* out, size_t length) const;
    void StartWriteback();
    uint64_t End();

    OrvelFile* inner_;
    std::string imagePath_;
    // The image file, held open from the save's start; the record's path
    // while the file is marked with it (imagefiles/record_mark.h).
    int image_ = -1;
    std::string markedRecord_;
    bool markRefused_ = false;
    bool bytePieces_ = false;  // the record may hold pieces smaller than a sector
    uint64_t heldSectors_;  // sectors covering the original stream
    uint64_t position_ = 0;
    uint64_t heldEnd_ = 0;  // end of the bytes written below the original end
    bool wroteDirect_ = false;
    // Writes past the original end that follow each other, gathered so
    // that many small ones (anchors, folders) reach the file as one.
    uint64_t directStart_ = 0;
    std::vector<uint8_t> direct_;
    bool directFailed_ = false;
    uint64_t writtenBack_ = 0;  // the file up to here is on its way to disk
    uint64_t directEnd_ = 0;    // the end of what went past the old end  // a gathered write that did not reach the file
    std::map<uint64_t, std::vector<uint8_t>> pending_;  // offset → bytes, apart
    size_t pendingBytes_ = 0;
    bool holdAll_ = true;
    std::vector<std::pair<uint64_t, uint64_t>> holdOnly_;
    std::map<uint64_t, size_t> slots_;  // sector → slot number
    std::map<uint64_t, uint64_t> around_;  // start → end of writes into unused sectors
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
    orvel::save_record::SaveRecord record_;
    int spill_ = -1;  // without a record: the temporary spill file
    std::vector<uint8_t> sector_;
    std::vector<uint8_t> original_;
};
