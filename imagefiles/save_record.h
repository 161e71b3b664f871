// The record that makes a save in place atomic towards a crash, and the
// contract it keeps between processes.
//
// A save in place changes sectors the image already holds (descriptors,
// directories, path tables, data put into freed sectors).  Before the first
// of them is written into the image, every byte that changes there (in
// pieces as small as the change, or whole sectors, at most kMostPiece
// bytes each) and a sealing trailer go
// durably into a hidden file beside the image, named after it; only then is
// the image written, flushed, and the record removed.  A process or machine
// that stops on the way leaves one of:
//   no record            the image is as before the save or as after it;
//   an unsealed record   nothing the old image uses was written yet: the
//                        image is cut back to the length it had before,
//                        when it still ends where the save's own writes
//                        took it (the header notes, before each write that
//                        may reach past the end noted so far, that write's
//                        end and the length the earlier ones settled);
//                        bytes past that are another program's, appended
//                        after the stop, and nothing is cut;
//   a sealed record      its pieces are written into the image (again) and
//                        the image given its new length.  A piece may be
//                        torn: the disk writes it in 512-byte parts, in any
//                        order, so each part holds its old or its new bytes.
// Every reader of an image file finishes the record before it reads
// anything (RecoverInterruptedSave).
//
// Between processes:
// - One save of an image at a time, and none under a reader: a save in
//   place holds the image's lock (imagefiles/image_lock.h) exclusively from
//   before its first write until its record is gone, and writes, flushes
//   and cuts the image only through the descriptor it locked.  Every open
//   asks for the lock; a recovery takes it exclusively without waiting, and
//   when a save holds it the image and the record are left alone and the
//   open is refused.
// - A record is looked for beside the image's name, beside its other names
//   in that folder, and where the mark the save puts on the image file
//   itself (an extended attribute naming the record) leads; wherever it is
//   found it is believed only for what it proves: its header names this
//   very file, or the image's bytes show its save.  What it proves decides
//   what the open does wherever it lies: a proven record is applied, one
//   that carries the record's form but cannot be checked refuses the open
//   unless the image shows all of its save or none of it.  Where it lies
//   decides only its removal: once applied it goes, unless a file beside it
//   is the one it was made for (a copy of a stopped image is finished, the
//   original keeps its record).  A mark that leads to no record, or to
//   another file's that nothing of the image shows, is taken away; one
//   whose record is gone is told at every open.  The mark goes before the
//   record, in the save and in the open that finishes one.
// - A record acts only on the bytes it was made for: it names the file
//   (device and inode), the layout the stream was written through (where
//   sector 16 lies, the stride, how raw sectors are completed), a checksum
//   of sector 16 as it was, and for every piece the checksums of the bytes
//   before and after the save and of each of its parts before it, with
//   samples of what the save put into sectors the old image did not use.
//   A record is applied, or its save cut back, only when each part of the
//   image still holds one or the other; otherwise it is left alone and
//   reported.  It applies through any layout that puts its bytes at the
//   same file offsets.
// - A record is bounded before it is read: its identity is checked from the
//   header alone, its size, pieces and lengths against the image's own
//   lengths, and it is read in pieces of bounded size.  No piece reaches
//   past the file as it is, so finishing a save never grows a file by more
//   than the save itself did; a sealed record changes the file's length
//   only as far as its pieces or samples show the image to be its save's,
//   and bytes past all its save wrote are left where they lie.
// - A record that is not applied is reported; a sealed one that cannot be
//   applied (its image is a half-applied save), or one that cannot be read,
//   fails the open, unless the image is shown to hold the save whole or not
//   at all.
//
// Layout, little-endian: a 4 KiB header place (the header's 60 bytes at 0,
// then the note of how far the save may have grown the file, 20 bytes;
// a seal stamp at 2048, a copy of the trailer written with the seal, so
// that one damaged byte of the trailer, or a record cut inside it, never
// makes a sealed record look unsealed; the rest a hole that reads as
// zeros), then the data area from byte 4096 on, then at the seal an index
// of pieces sorted by stream offset, the samples, the checksums of the
// pieces' parts as the image held them, and a 64-byte trailer whose CRC-32
// covers the header's first half, the index, the samples, the parts and
// itself.  Each piece's own bytes are checked by its checksum when they are
// used.  Records of builds before this note carry zeros in its place: an
// unsealed one is cut back to its old length as those builds did.
// Records of the form before ("ORVSAVE3") carry no checksums of
// parts: a piece of theirs is finished only when it holds its old bytes or
// its new ones whole.  Records made by older builds still ("ORVSAVE1",
// "ORVSAVE2") carry no checksums of the image: such a record is finished
// only over a plain image of the length it names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagefiles/image_lock.h"
#include "platform/file.h"

class OrvelFile;

namespace orvel::save_record {

constexpr uint32_t kSector = 2048;
constexpr uint64_t kHeaderBytes = 4096;
constexpr uint64_t kTrailerBytes = 64;
// The final length of a stream whose file keeps the length it has.
constexpr uint64_t kKeepLength = UINT64_MAX;
// The longest piece a save writes: what one positioned write puts.
constexpr uint64_t kMostPiece = 1024 * 1024;
// The unit a disk writes atomically at the least: a piece torn by a full
// disk, a kill or a power loss holds its old or new bytes in each such
// part of the file.
constexpr uint64_t kPartBytes = 512;

// How an image stream maps onto its file.  A record is applied only
// through the layout it was written through.
struct StreamLayout {
    bool Known = false;
    int64_t SectorSixteenAt = 0;  // file offset of user sector 16
    uint32_t Stride = 0;          // file bytes per sector
    uint8_t Completion = 0;       // raw sectors completed as Mode 1 or 2; 0: none
    bool KeepsSystemArea = false;
    bool operator==(const StreamLayout&) const = default;
};
StreamLayout LayoutOf(OrvelFile* file);

// Whether two layouts put every stream byte at offset and past it at the
// same file offset.  Sector 16 at one place and one stride give the same
// offsets for everything but the system area, which one of them may drop.
bool PlacesAlike(const StreamLayout& a, const StreamLayout& b, uint64_t offset);

// The parts of the stream bytes [offset, offset + length): split wherever
// the layout puts a file offset that is a multiple of kPartBytes, and at
// every sector's end.  Each entry is a part's start within the range and
// its length.
void PartsOf(const StreamLayout& layout, uint64_t offset, uint64_t length,
             std::vector<std::pair<uint32_t, uint32_t>>& parts);

// The file offset just past the user bytes of the stream's sector that
// holds offset, as the layout places it (negative: before the file).
int64_t FileEndOfSector(const StreamLayout& layout, uint64_t offset);

// How far into the file writing the stream's bytes before streamEnd may
// reach through the layout: byte for byte where each sector is 2048 bytes
// of the file, else to the end of the last sector's whole place.
uint64_t FileEndOfStream(const StreamLayout& layout, uint64_t streamEnd);

// The hidden file beside the image, whatever name or symbolic link led to
// it: "dir/.name.orvel-save" beside the file itself, with the name cut and
// a hash of it put in when the whole would pass the file system's limit.
std::string RecordPathFor(const std::string& imagePath);

// The stream's bytes [offset, offset + length), zeros past its end: what a
// piece's checksums are taken over, on both sides of the record.
bool ReadStreamAt(OrvelFile* stream, uint64_t offset, uint8_t* out, uint64_t length);

// The CRC-32 the record keeps of bytes.
uint32_t Checksum(const uint8_t* data, uint64_t length, uint32_t crc = 0);

// A piece of the stream that the save changes, its bytes At bytes into
// the data area, with the checksums of what the image held there before
// the save and of what the save puts there.
struct Piece {
    uint64_t Offset;  // stream byte offset
    uint32_t Length;
    uint64_t At;
    uint32_t Before;
    uint32_t After;
};

// Bytes the save put into sectors the old image did not use, as the image
// must hold them once the record is sealed.
struct Sample {
    uint64_t Offset;  // stream byte offset
    uint32_t Length;
    uint32_t Crc;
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
    // whose file holds fileLength bytes now and whose stream, written through
    // layout, holds a sector 16 of checksum fingerprint.  It is made durable
    // with the seal: a machine that stops before then finds at most an
    // unsealed record, or none, and the image's old part untouched either
    // way.  A file already at the record's path is never replaced (false).
    bool Begin(const std::string& imagePath, int imageDescriptor, uint64_t fileLength, const StreamLayout& layout,
               uint32_t fingerprint);
    bool Begun() const { return file_.IsOpen(); }
    bool Sealed() const { return sealed_; }

    // Before a write that may make the image file, open as imageDescriptor,
    // reach fileEnd: the record notes that end in its header, with the
    // file's length before the write, unless it noted them already.  Not
    // flushed: a note that does not reach the disk before the image's bytes
    // leaves a file longer than noted, which a recovery never cuts.
    bool NoteGrowth(int imageDescriptor, uint64_t fileEnd);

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

    // Writes the index of pieces (sorted by offset, apart, inside the data
    // area of dataBytes, none longer than kMostPiece), the samples, the
    // checksums of the pieces' parts as the image holds them (PartsOf, in
    // the pieces' order), the stamp and the trailer, and makes the whole
    // record durable: from here on the save is done, whatever stops it.
    // writtenEnd is the image file's length now, with everything the save
    // put past its old end on disk.
    bool Seal(const std::vector<Piece>& pieces, const std::vector<Sample>& samples,
              const std::vector<uint32_t>& oldParts, uint64_t dataBytes, uint64_t finalLength,
              uint64_t writtenEnd);
    const StreamLayout& Layout() const { return layout_; }

    // The image has everything (flushed by the caller): the record goes.
    bool Remove();
    // The image has everything, but the record stays for the next open
    // (its mark could not be taken away).
    void Keep() { file_.Close(); }
    // The save failed: the record is made durably void before the image is
    // cut back, so that no later open can take it for a sealed one.  False
    // when that cannot be made sure; the image must then keep what the save
    // put past its old end.
    bool Abandon();

private:
    void PutGrowth();

    platform::File file_;
    std::string path_;
    StreamLayout layout_;
    bool sealed_ = false;
    // The header as written, kept to note growth under its checksum.
    std::vector<uint8_t> header_;
    uint64_t grownTo_ = 0;
    uint64_t settled_ = 0;
};

// A record that lies beside the image (at its name, or at another name in
// its folder and made for the same file), or that the image's mark names
// and that was made for this file, for a save to refuse to run over; empty
// when there is none.
std::string RecordBeside(const std::string& imagePath);

// Finishes a save in place that stopped before it was done, when a record
// beside path names this file; file is the image's stream object (closed),
// through which the pieces are checked and written again exactly as the
// save wrote them.  0 when there was nothing to do, the record was finished,
// or it was left alone because it is not this image's (the stream is left
// closed); kImageSaveInProgress while another save holds the image;
// kImageUnfinishedSave when the image holds a save that cannot be finished
// (the record stays).  What was found and not applied is told in notices,
// one line each.
// held, when given, is left holding the image's lock shared for the
// opener, with the file's identity as it is read from now on.
int RecoverInterruptedSave(OrvelFile* file, const char* path, std::vector<std::string>* notices = nullptr,
                           ImageFileLock* held = nullptr);

}  // namespace orvel::save_record
