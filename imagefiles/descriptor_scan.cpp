#include "imagefiles/descriptor_scan.h"

#include <cstring>

#include "imagefiles/raw_file.h"
#include "imagefiles/raw_file_read_at.h"

namespace {

// The seven bytes of a descriptor's start: type, identifier, version.
constexpr size_t kHitBytes = 7;
constexpr size_t kWindowBytes = 256 * 1024;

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
    // memmem for each identifier, keeping the next occurrence of each so that
    // an identifier with a wrong version byte costs one more search, not a
    // byte-by-byte walk.
    constexpr size_t kCount = sizeof kIdentifiers / sizeof kIdentifiers[0];
    size_t next[kCount];
    for (size_t k = 0; k < kCount; ++k)
        next[k] = SIZE_MAX;
    auto search = [&](size_t k, size_t start) {
        next[k] = SIZE_MAX;
        if (start >= size)
            return;
        const void* at = memmem(data + start, size - start, kIdentifiers[k].text, kIdentifiers[k].length);
        if (at)
            next[k] = static_cast<size_t>(static_cast<const uint8_t*>(at) - data);
    };
    for (size_t k = 0; k < kCount; ++k)
        search(k, from + 1);
    for (;;) {
        size_t best = SIZE_MAX;
        size_t which = 0;
        for (size_t k = 0; k < kCount; ++k) {
            if (next[k] < best) {
                best = next[k];
                which = k;
            }
        }
        if (best == SIZE_MAX)
            return false;
        size_t p = best - 1;  // the type byte lies before the identifier
        if (p + kHitBytes > size)
            return false;  // later hits lie even further on
        if (data[p + 6] == 1) {
            hit.Type = data[p];
            hit.IsCD001 = which == 0;
            hit.Offset = p;
            return true;
        }
        search(which, best + 1);
    }
}

VolumeDescriptorScanner::VolumeDescriptorScanner(OrvelRAWFile* file, uint64_t limit)
    : file_(file), limit_(limit), window_(kWindowBytes)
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
        std::memmove(window_.data(), window_.data() + next_, keep);
        base_ += next_;
        filled_ = keep;
        next_ = 0;
    }
    if (base_ + filled_ >= limit_) {
        atEnd_ = true;
        return false;
    }
    size_t want = window_.size() - filled_;
    uint64_t room = limit_ - (base_ + filled_);
    if (room < want)
        want = static_cast<size_t>(room);
    size_t got = file_->Read(window_.data() + filled_, 1, want);
    filled_ += got;
    if (got < want)
        atEnd_ = true;
    return got > 0;
}

bool VolumeDescriptorScanner::Next(VolumeDescriptorHit& hit)
{
    for (;;) {
        if (filled_ >= kHitBytes && next_ + kHitBytes <= filled_) {
            if (FindDescriptorSignature(window_.data(), filled_, next_, hit)) {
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
