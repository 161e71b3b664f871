// The record that makes a save in place atomic towards a crash.
//
// A save in place changes sectors the image already holds (descriptors,
// directories, path tables, data put into freed sectors).  Before the first
// of them is written into the image, every byte that changes there (in
// pieces as small as the change, or whole sectors) and a sealing trailer go
// durably into a hidden file beside the image, named after it; only then is
// the image written, flushed, and the record removed.  A process or machine
// that stops on the way leaves one of:
//   no record            the image is as before the save or as after it;
//   an unsealed record   nothing inside the image's old length was written:
//                        the image is cut back to the length it had before;
//   a sealed record      its pieces are written into the image (again) and
//                        the image given its new length.
// Either program finishes the record when it opens the image next, before it
// reads anything (RecoverInterruptedSave).
//
// Layout, little-endian: a 4 KiB header place (identity of the image:
// device, inode, its length before the save; CRC-32 of the header; only
// these first bytes are written, the rest of the place is a hole that
// reads as zeros), then the data area from byte 4096 on, then at the seal
// an index and a 64-byte trailer (lengths, counts and a CRC-32 of
// everything before it).  The index lists byte pieces (stream offset u64,
// length u32) whose bytes lie one after another in the data area, in the
// index's order: whole sectors where a save held much, only the bytes that
// differ from the image where it patched a few.  A record made by an
// older build ("ORVSAVE1" ... "ORVSEAL1": 2048-byte slots and an index of
// runs of sectors) is still read and finished, its runs taken as pieces;
// ours start "ORVSAVE2", which such a build does not take for its own.  A
// record is only ever acted on when its checksums hold and it names the
// very file being opened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"

class OrvelFile;

namespace orvel::save_record {

constexpr uint32_t kSector = 2048;
constexpr uint64_t kHeaderBytes = 4096;
constexpr uint64_t kTrailerBytes = 64;
// The final length of a stream whose file keeps the length it has.
constexpr uint64_t kKeepLength = UINT64_MAX;

// The hidden file beside the image: "dir/.name.orvel-save".
std::string RecordPathFor(const std::string& imagePath);

// A piece of the stream that the save changes: its bytes are the next
// Length bytes of the data area.
struct Piece {
    uint64_t Offset;  // stream byte offset
    uint32_t Length;
};

// The writing side, used by the save.
class SaveRecord {
public:
    SaveRecord() = default;
    SaveRecord(const SaveRecord&) = delete;
    SaveRecord& operator=(const SaveRecord&) = delete;
    // An unsealed record goes; a sealed one stays for the next open.
    ~SaveRecord();

    // Creates the record for the image open as imageDescriptor at imagePath,
    // whose file holds fileLength bytes now.  It is made durable with the
    // seal: a machine that stops before then finds at most an unsealed
    // record, or none, and the image's old part untouched either way.  A record
    // already there that is sealed for this image is left alone (false);
    // any other is replaced.  Links at the record's path are never followed.
    bool Begin(const std::string& imagePath, int imageDescriptor, uint64_t fileLength);
    bool Begun() const { return file_.IsOpen(); }
    bool Sealed() const { return sealed_; }

    // Bytes of the data area, at a byte offset from its start; a slot is
    // the sector-sized place firstSlot * kSector on.
    bool WriteData(uint64_t at, const uint8_t* data, uint64_t length);
    bool ReadData(uint64_t at, uint8_t* data, uint64_t length);
    bool WriteSlots(uint64_t firstSlot, const uint8_t* data, uint64_t count)
    {
        return WriteData(firstSlot * kSector, data, count * kSector);
    }
    bool ReadSlots(uint64_t firstSlot, uint8_t* data, uint64_t count)
    {
        return ReadData(firstSlot * kSector, data, count * kSector);
    }

    // Writes the index of pieces (whose lengths add up to the dataBytes
    // written before) and the trailer, and makes the whole record durable:
    // from here on the save is done, whatever stops it.
    bool Seal(const std::vector<Piece>& pieces, uint64_t dataBytes, uint64_t finalLength);

    // The image has everything (flushed by the caller): the record goes.
    bool Remove();

private:
    platform::File file_;
    std::string path_;
    bool sealed_ = false;
};

// Finishes a save in place that stopped before it was done, when a record
// beside path names this file; file is the image's stream object (closed),
// through which the pieces are written again exactly as the save wrote
// them.  0 when there was nothing to do or the record was finished (the
// stream is left closed); kImageCannotWrite when a sealed record could not
// be applied (it stays for a later try).
int RecoverInterruptedSave(OrvelFile* file, const char* path);

}  // namespace orvel::save_record
