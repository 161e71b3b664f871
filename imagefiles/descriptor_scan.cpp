#include "imagefiles/descriptor_scan.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imagefiles/raw_file.h"
#include "imagefiles/raw_file_read_at.h"

namespace {

// The seven bytes of a descriptor's start: type, identifier, version.
constexpr size_t kHitBytes = 7;
constexpr size_t kWindowBytes = 256 * 1024;
// The first read is short: an image made for a disc has its descriptors
// from byte 32,768 on, and opening a small image should not read (nor the
// kernel copy) a quarter of a megabyte to find them.
constexpr size_t kFirstReadBytes = 64 * 1024;

struct Identifier {
    const char* text;
    size_t length;
};

// "NSR0" stands for NSR02 and NSR03.
constexpr Identifier kIdentifiers[] = {
    {"CD001", 5}, {"BEA01", 5}, {"BOOT2", 5}, {"TEA01", 5}, {"NSR0", 4},
};

constexpr uint64_t kXboxHeaderOffset = 32 * 2048;
constexpr char kXboxSignature[] = "MICROSOFT*XBOX*MEDIA";
constexpr size_t kXboxSignatureBytes = sizeof kXboxSignature - 1;
constexpr size_t kXboxTrailingSignature = 2028;

}  // namespace

bool HasXboxHeaderAtSector32(OrvelRAWFile* file)
{
    uint8_t header[kXboxTrailingSignature + kXboxSignatureBytes];
    if (!file || RawFileReadAt(file, kXboxHeaderOffset, header, sizeof header) != sizeof header)
        return false;
    return std::memcmp(header, kXboxSignature, kXboxSignatureBytes) == 0 &&
           std::memcmp(header + kXboxTrailingSignature, kXboxSignature, kXboxSignatureBytes) == 0;
}

bool IsAcceptableFirstDescriptor(const VolumeDescriptorHit& hit)
{
    return hit.Type == 1 || (hit.Type == 0 && !hit.IsCD001);
}

namespace {

// The identifier (possibly shortened, "NSR0") that starts at data[at], if any.
int IdentifierAt(const uint8_t* data, size_t at)
{
    constexpr size_t kCount = sizeof kIdentifiers / sizeof kIdentifiers[0];
    for (size_t k = 0; k < kCount; ++k)
        if (data[at] == static_cast<uint8_t>(kIdentifiers[k].text[0]) &&
            std::memcmp(data + at, kIdentifiers[k].text, kIdentifiers[k].length) == 0)
            return static_cast<int>(k);
    return -1;
}

// Tests the offset whose identifier starts at data[at]: a known identifier
// followed, after the fifth byte, by version 1.
bool HitAt(const uint8_t* data, size_t at, VolumeDescriptorHit& hit)
{
    const int which = IdentifierAt(data, at);
    if (which < 0 || data[at + 5] != 1)
        return false;
    hit.Type = data[at - 1];
    hit.IsCD001 = which == 0;
    hit.Offset = at - 1;
    return true;
}

// Whether a byte can start an identifier: 'C', 'B', 'T' or 'N'.
constexpr bool StartsIdentifier(uint8_t byte)
{
    return byte == 'C' || byte == 'B' || byte == 'T' || byte == 'N';
}

}  // namespace

bool DescriptorAt(OrvelRAWFile* file, uint64_t offset, VolumeDescriptorHit& hit)
{
    uint8_t head[kHitBytes];
    if (!file || RawFileReadAt(file, offset, head, sizeof head) != sizeof head)
        return false;
    VolumeDescriptorHit found;
    if (!FindDescriptorSignature(head, sizeof head, 0, found) || found.Offset != 0)
        return false;
    hit = found;
    hit.Offset = offset;
    return true;
}

bool AcceptableDescriptorAt(OrvelRAWFile* file, uint64_t offset, VolumeDescriptorHit& hit)
{
    VolumeDescriptorHit found;
    if (!DescriptorAt(file, offset, found) || !IsAcceptableFirstDescriptor(found))
        return false;
    hit = found;
    return true;
}

bool FindDescriptorSignature(const uint8_t* data, size_t size, size_t from, VolumeDescriptorHit& hit)
{
    // One pass over the bytes that may start an identifier, so that the
    // stretches of zeros and file data before the first descriptor cost a
    // few instructions per 16 bytes (searching for each identifier apart
    // went over the whole window once per identifier).  Identifier starts
    // lie at [from + 1, size - 6]: the type byte before them, the version
    // after.
    if (size < kHitBytes || from > size - kHitBytes)
        return false;
    size_t at = from + 1;
    const size_t last = size - kHitBytes + 2;  // one past the last start
#if defined(__SSE2__)
    const __m128i c = _mm_set1_epi8('C'), b = _mm_set1_epi8('B'), t = _mm_set1_epi8('T'), n = _mm_set1_epi8('N');
    while (at + 16 <= last) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        const __m128i any = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, c), _mm_cmpeq_epi8(block, b)),
                                         _mm_or_si128(_mm_cmpeq_epi8(block, t), _mm_cmpeq_epi8(block, n)));
        for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(any)); mask != 0; mask &= mask - 1)
            if (HitAt(data, at + static_cast<size_t>(__builtin_ctz(mask)), hit))
                return true;
        at += 16;
    }
#endif
    for (; at < last; ++at)
        if (StartsIdentifier(data[at]) && HitAt(data, at, hit))
            return true;
    return false;
}

VolumeDescriptorScanner::VolumeDescriptorScanner(OrvelRAWFile* file, uint64_t limit)
    : file_(file), limit_(limit), window_(new uint8_t[kWindowBytes])
{
}

bool VolumeDescriptorScanner::Refill()
{
    if (!started_) {
        started_ = true;
        if (file_->Seek(0, 0) != 0) {
            readFailed_ = true;
            atEnd_ = true;
            return false;
        }
    } else {
        // Keep the bytes of offsets not tested yet (at most six) in front.
        size_t keep = filled_ - next_;
        std::memmove(window_.get(), window_.get() + next_, keep);
        base_ += next_;
        filled_ = keep;
        next_ = 0;
    }
    if (base_ + filled_ >= limit_) {
        atEnd_ = true;
        return false;
    }
    size_t want = (base_ == 0 && filled_ == 0 ? kFirstReadBytes : kWindowBytes) - filled_;
    uint64_t room = limit_ - (base_ + filled_);
    if (room < want)
        want = static_cast<size_t>(room);
    size_t got = file_->Read(window_.get() + filled_, 1, want);
    filled_ += got;
    if (got < want)
        atEnd_ = true;
    return got > 0;
}

bool VolumeDescriptorScanner::Next(VolumeDescriptorHit& hit)
{
    for (;;) {
        if (filled_ >= kHitBytes && next_ + kHitBytes <= filled_) {
            if (FindDescriptorSignature(window_.get(), filled_, next_, hit)) {
                next_ = static_cast<size_t>(hit.Offset) + 1;
                hit.Offset += base_;
                return true;
            }
            // Every offset whose seven bytes are all here has been tested.
            next_ = filled_ - (kHitBytes - 1);
        }
        if (atEnd_ || !Refill())
            return false;
    }
}
