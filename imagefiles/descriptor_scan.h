// Finding volume descriptors in a file of unknown layout.  The ISO, BIN and
// generic readers do not trust a file's extension or size: they look for the
// standard identifier of an ISO 9660 or UDF volume descriptor ("CD001",
// "BEA01", "BOOT2", "TEA01", "NSR0x" after the type byte, followed by version
// 1) and derive the layout from where the descriptors lie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class OrvelRAWFile;

struct VolumeDescriptorHit {
    uint64_t Offset = 0;  // file offset of the descriptor's type byte
    uint8_t Type = 0;     // the type byte
    bool IsCD001 = false; // identifier "CD001" (ISO 9660) rather than a UDF one
};

// The first descriptor of a volume must be a primary volume descriptor or a
// UDF volume recognition descriptor; an El Torito boot record, a
// supplementary descriptor or a terminator in first place means the scan
// started inside something that is not the start of a volume.
bool IsAcceptableFirstDescriptor(const VolumeDescriptorHit& hit);

// Xbox game discs carry a volume header of their own at sector 32 (its
// signature at bytes 0 and 2028 of the sector), and the images that the
// common Xbox tools make have no volume descriptors at all.  Such an image
// is a plain run of 2048-byte sectors from byte 0.  False also when the
// file is too short or cannot be read.
bool HasXboxHeaderAtSector32(OrvelRAWFile* file);

// The hit whose type byte lies exactly at `offset`, when it can start a
// volume (IsAcceptableFirstDescriptor).  Readers test the place the layout
// they stand for puts sector 16 before they scan: the system area is free
// for any use, and bytes there that happen to spell a descriptor (left by
// another file system or a boot program) must not shift a volume whose
// descriptors lie where they belong.
bool AcceptableDescriptorAt(OrvelRAWFile* file, uint64_t offset, VolumeDescriptorHit& hit);
// Any hit whose type byte lies exactly at `offset`.
bool DescriptorAt(OrvelRAWFile* file, uint64_t offset, VolumeDescriptorHit& hit);

// Finds the first hit at or after `from` in data[0, size): offsets whose
// seven bytes (type, five identifier bytes, version) all lie in the range.
// Returns false when there is none.
bool FindDescriptorSignature(const uint8_t* data, size_t size, size_t from, VolumeDescriptorHit& hit);

// Reads a file from its start in large windows and yields every descriptor
// hit in file order.  A hit is reported only when all seven bytes lie below
// `limit` (pass UINT64_MAX for no limit); every offset is tested once, also
// where a signature straddles two windows.
class VolumeDescriptorScanner {
public:
    VolumeDescriptorScanner(OrvelRAWFile* file, uint64_t limit);

    // The next hit; false at the end of the file, at the limit, or when the
    // file cannot be read (ReadFailed tells which).
    bool Next(VolumeDescriptorHit& hit);
    bool ReadFailed() const { return readFailed_; }

private:
    bool Refill();

    OrvelRAWFile* file_;
    uint64_t limit_;
    // Not cleared: only the filled part is ever looked at.
    std::unique_ptr<uint8_t[]> window_;
    size_t filled_ = 0;      // bytes of the window that hold file data
    size_t next_ = 0;        // first window offset not tested yet
    uint64_t base_ = 0;      // file offset of window byte 0
    bool started_ = false;
    bool atEnd_ = false;
    bool readFailed_ = false;
};
