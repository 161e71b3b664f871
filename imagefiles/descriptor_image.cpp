#include "imagefiles/descriptor_image.h"

#include <cstring>

#include "imagefiles/uif_format.h"

using orvel::uif::Le32;

namespace {

bool TextAt(const std::vector<uint8_t>& block, uint32_t offset, std::string* out)
{
    if (offset == 0) {
        out->clear();
        return true;
    }
    if (offset < kStoredDescriptorHeaderSize || offset >= block.size())
        return false;
    const void* end = std::memchr(block.data() + offset, 0, block.size() - offset);
    if (!end)
        return false;
    out->assign(reinterpret_cast<const char*>(block.data() + offset));
    return true;
}

}  // namespace

bool CheckStoredDescriptor(const std::vector<uint8_t>& descriptor, StoredDescriptorView* view)
{
    if (descriptor.size() < kStoredDescriptorHeaderSize)
        return false;
    const uint8_t* p = descriptor.data();
    if (Le32(p) != descriptor.size())
        return false;
    StoredDescriptorView v;
    v.EntryCount = Le32(p + 8);
    v.EntriesOffset = Le32(p + 12);
    if (v.EntriesOffset < kStoredDescriptorHeaderSize || v.EntriesOffset > descriptor.size())
        return false;
    if (uint64_t(v.EntryCount) * kMcdTrackEntrySize > descriptor.size() - v.EntriesOffset)
        return false;
    if (!TextAt(descriptor, Le32(p + 4), &v.DataPath) || !TextAt(descriptor, Le32(p + 16), &v.SourcePath))
        return false;
    if (view)
        *view = std::move(v);
    return true;
}

std::string StoredDescriptorDataPath(const std::vector<uint8_t>& descriptor)
{
    StoredDescriptorView view;
    if (!CheckStoredDescriptor(descriptor, &view))
        return {};
    return view.DataPath;
}

int FindMcdTrackEntry(const uint8_t* entries, size_t count, uint8_t point, size_t first)
{
    for (size_t i = first; i < count; ++i)
        if (entries[i * kMcdTrackEntrySize + 3] == point)
            return int(i);
    return -1;
}

// The parsers build on the CD image descriptor's stored-layout table and on
// the CCD, MDS and NRG readers, and the plain-image check on the image-file
// factory; until those are part of the build every path reports "no
// descriptor" rather than a made-up one.
std::vector<uint8_t> OpenDescriptorImage(const char*, int, int) { return {}; }
std::vector<uint8_t> ParseCueDescriptor(const char*) { return {}; }
std::vector<uint8_t> ParseCcdDescriptor(const char*) { return {}; }
std::vector<uint8_t> ParseMdsDescriptor(const char*) { return {}; }
std::vector<uint8_t> ParseNrgDescriptor(const char*) { return {}; }
