#include "tests/support/store_compare.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <gtest/gtest.h>
#include <string>

namespace orvel::test {

std::vector<uint8_t> ReadStore(OrvelCDMemMgr& store)
{
    EXPECT_EQ(0, store.Seek(0, 2));
    const uint64_t size = store.Tell();
    EXPECT_EQ(0, store.Seek(0, 0));
    std::vector<uint8_t> bytes(size);
    size_t done = 0;
    while (done < size) {
        const size_t got = store.Read(bytes.data() + done, std::min<size_t>(1 << 20, size - done));
        if (got == 0)
            break;
        done += got;
    }
    EXPECT_EQ(size, done);
    bytes.resize(done);
    return bytes;
}

std::vector<uint8_t> SessionBytes(OrvelCDMemMgr& store)
{
    constexpr uint64_t kBlock = 2048;
    EXPECT_EQ(0, store.Seek(0, 2));
    const uint64_t end = store.Tell();
    const uint64_t start = uint64_t{store.FirstBlock()} * kBlock;
    EXPECT_GT(end, start);
    if (end <= start)
        return {};
    EXPECT_EQ(0, store.Seek(static_cast<int64_t>(start), 0));
    std::vector<uint8_t> bytes(end - start);
    size_t done = 0;
    while (done < bytes.size()) {
        const size_t got = store.Read(bytes.data() + done, std::min<size_t>(1 << 20, bytes.size() - done));
        if (got == 0)
            break;
        done += got;
    }
    EXPECT_EQ(bytes.size(), done);
    return bytes;
}

std::vector<uint8_t> DiscWithSession(const std::vector<uint8_t>& old, OrvelCDMemMgr& store)
{
    const size_t first = size_t{store.FirstBlock()} * 2048;
    EXPECT_LE(old.size(), first);
    std::vector<uint8_t> disc = old;
    disc.resize(first, 0);
    const std::vector<uint8_t> session = SessionBytes(store);
    disc.insert(disc.end(), session.begin(), session.end());
    return disc;
}

std::vector<uint8_t> GrownDisc(const std::vector<uint8_t>& old, OrvelCDMemMgr& store)
{
    constexpr size_t kBlock = 2048;
    std::vector<uint8_t> disc = DiscWithSession(old, store);
    const size_t from = (size_t{store.FirstBlock()} + 16) * kBlock;
    const size_t count = size_t{store.VolumeDescriptorBlocks} * kBlock;
    EXPECT_LE(from + count, disc.size());
    if (from + count > disc.size())
        return disc;
    std::copy_n(disc.begin() + static_cast<ptrdiff_t>(from), count, disc.begin() + 16 * kBlock);
    for (const _CD_FIXED_BLOCK& fixed : store.FixedBlocks) {
        EXPECT_LT(fixed.Block + fixed.Count, store.FirstBlock());
        std::copy_n(fixed.Data, size_t{fixed.Count} * kBlock, disc.begin() + size_t{fixed.Block} * kBlock);
    }
    return disc;
}

namespace {

// ISO 9660 primary and Joliet descriptors: creation and modification times
// (bytes 813-880), stamped when the descriptor set is made.
void ClearDescriptorTimes(std::vector<uint8_t>& image)
{
    for (size_t sector = 16; (sector + 1) * 2048 <= image.size(); ++sector) {
        uint8_t* vd = image.data() + sector * 2048;
        if (vd[0] == 255 || std::string(reinterpret_cast<char*>(vd + 1), 5) != "CD001")
            break;
        if (vd[0] == 1 || vd[0] == 2)
            std::fill(vd + 813, vd + 881, 0);
    }
}

uint32_t Le32At(const std::vector<uint8_t>& image, uint64_t at)
{
    return at + 4 <= image.size() ? static_cast<uint32_t>(image[at] | image[at + 1] << 8 | image[at + 2] << 16 |
                                                          static_cast<uint32_t>(image[at + 3]) << 24)
                                  : 0;
}

// The identifier of a UDF descriptor tag at the start of a block, 0 when the
// block holds none (a wrong checksum or a location that is not the block's).
uint16_t UDFTagAt(const std::vector<uint8_t>& image, uint64_t block)
{
    if ((block + 1) * 2048 > image.size())
        return 0;
    const uint8_t* tag = image.data() + block * 2048;
    uint8_t sum = 0;
    for (int i = 0; i < 16; ++i) sum = static_cast<uint8_t>(sum + (i == 4 ? 0 : tag[i]));
    const uint32_t location = Le32At(image, block * 2048 + 12);
    if (sum != tag[4] || (location != block && location + 16 != block))
        return 0;
    return static_cast<uint16_t>(tag[0] | tag[1] << 8);
}

// Blanks bytes of a UDF descriptor and the tag checksum and CRC that cover
// them, so that nothing but the blanked fields may differ.
void ClearUDFFields(std::vector<uint8_t>& image, uint64_t block, std::initializer_list<std::pair<size_t, size_t>> fields)
{
    uint8_t* d = image.data() + block * 2048;
    for (const auto& [first, size] : fields) std::fill(d + first, d + first + size, 0);
    d[4] = d[8] = d[9] = 0;
}

// UDF: the recording times of the primary volume descriptor (both
// sequences), the integrity descriptor and the file set descriptor, and the
// volume set identifier, which is made from the tick count of the moment.
// Found from the anchor at 256 (or the last block), as a reader finds them.
void ClearUDFTimes(std::vector<uint8_t>& image)
{
    const uint64_t blocks = image.size() / 2048;
    uint64_t anchor = 256;
    if (UDFTagAt(image, anchor) != 2 && blocks > 0)
        anchor = blocks - 1;
    if (UDFTagAt(image, anchor) != 2)
        return;
    uint64_t partitionStart = 0, fileSet = 0, integrity = 0;
    bool haveFileSet = false, haveIntegrity = false;
    for (uint64_t extent : {anchor * 2048 + 16, anchor * 2048 + 24}) {
        const uint64_t first = Le32At(image, extent + 4);
        const uint64_t count = Le32At(image, extent) / 2048;
        for (uint64_t block = first; block < first + count && block < blocks; ++block) {
            const uint16_t tag = UDFTagAt(image, block);
            if (tag == 0 || tag == 8)
                break;
            if (tag == 1)
                ClearUDFFields(image, block, {{72, 128}, {376, 12}});
            if (tag == 5)
                partitionStart = Le32At(image, block * 2048 + 188);
            if (tag == 6) {
                fileSet = Le32At(image, block * 2048 + 252);
                integrity = Le32At(image, block * 2048 + 436);
                haveFileSet = haveIntegrity = true;
            }
        }
    }
    if (haveIntegrity && UDFTagAt(image, integrity) == 9)
        ClearUDFFields(image, integrity, {{16, 12}});
    if (haveFileSet && UDFTagAt(image, partitionStart + fileSet) == 256)
        ClearUDFFields(image, partitionStart + fileSet, {{16, 12}});
}

uint32_t Be32At(const std::vector<uint8_t>& image, size_t at)
{
    return uint32_t{image[at]} << 24 | uint32_t{image[at + 1]} << 16 | uint32_t{image[at + 2]} << 8 | image[at + 3];
}

// The Apple volume of a hybrid as its partition map declares it: the byte
// offsets of its start and end; false without one.
bool FindAppleVolume(const std::vector<uint8_t>& image, uint64_t& start, uint64_t& end)
{
    if (image.size() < 4 * 2048 || image[0] != 'E' || image[1] != 'R' || image[1024] != 'P' || image[1025] != 'M' ||
        std::string(reinterpret_cast<const char*>(image.data() + 1024 + 48)) != "Apple_HFS")
        return false;
    start = uint64_t{Be32At(image, 1024 + 8)} * 512;
    end = start + uint64_t{Be32At(image, 1024 + 12)} * 512;
    return end <= image.size() && start + 2048 <= end;
}

void Clear(std::vector<uint8_t>& image, uint64_t at, size_t length)
{
    if (at + length <= image.size())
        std::fill(image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(at + length), 0);
}

// HFS and HFS+ volume headers (the one after the boot blocks and the
// alternate 1024 bytes before the volume's end): the dates, stamped when
// the volume is written, and the volume identifier (HFS+) or the Finder
// information words (HFS) that carry the time of the write.
void ClearAppleVolumeTimes(std::vector<uint8_t>& image)
{
    uint64_t start = 0, end = 0;
    if (!FindAppleVolume(image, start, end))
        return;
    const uint64_t header = start + 1024;
    if (image[header] == 'H' && image[header + 1] == '+') {
        const uint64_t volumeEnd = start + uint64_t{Be32At(image, header + 44)} * Be32At(image, header + 40);
        for (const uint64_t at : {header, volumeEnd - 1024}) {
            Clear(image, at + 16, 16);
            Clear(image, at + 104, 8);
        }
    } else if (image[header] == 'B' && image[header + 1] == 'D') {
        const uint64_t areaStart = start + uint64_t{uint32_t{image[header + 28]} << 8 | image[header + 29]} * 512;
        const uint32_t blocks = uint32_t{image[header + 18]} << 8 | image[header + 19];
        const uint64_t volumeEnd = areaStart + uint64_t{blocks} * Be32At(image, header + 20);
        for (const uint64_t at : {header, volumeEnd - 1024}) {
            Clear(image, at + 2, 8);
            Clear(image, at + 116, 8);
        }
    }
}

}  // namespace

std::vector<uint8_t> WithoutGenerationTimes(std::vector<uint8_t> image)
{
    ClearDescriptorTimes(image);
    ClearUDFTimes(image);
    ClearAppleVolumeTimes(image);
    return image;
}

std::vector<uint8_t> SharedAppleVolumePart(std::vector<uint8_t> image)
{
    uint64_t start = 0, end = 0;
    if (!FindAppleVolume(image, start, end))
        return image;
    const uint64_t header = start + 1024;
    uint64_t cut = image.size();
    if (image[header] == 'H' && image[header + 1] == '+') {
        const uint32_t block = Be32At(image, header + 40);
        cut = start + uint64_t{Be32At(image, header + 192 + 16)} * block;  // the extents tree
        Clear(image, header + 44, 12);   // total and free blocks, next allocation
        Clear(image, header + 68, 4);    // write count
        Clear(image, header + 112, 160); // the allocation and extents files
    } else if (image[header] == 'B' && image[header + 1] == 'D') {
        const uint32_t used = uint32_t{image[header + 16]} << 8 | image[header + 17];
        const uint32_t block = Be32At(image, header + 20);
        const uint64_t areaStart = start + uint64_t{uint32_t{image[header + 28]} << 8 | image[header + 29]} * 512;
        cut = areaStart + (uint64_t{used} * block + 2047) / 2048 * 2048;  // the reserve
        Clear(image, header + 18, 2);  // allocation blocks
        Clear(image, header + 34, 2);  // free blocks
        const uint64_t bitmap = start + 1536;
        for (uint64_t bit = used; bit < 8704 * 8; ++bit)
            image[bitmap + bit / 8] &= static_cast<uint8_t>(~(0x80 >> (bit % 8)));
    }
    image.resize(std::min<uint64_t>(cut, image.size()));
    Clear(image, 0, 2048);
    for (size_t sector = 16; (sector + 1) * 2048 <= image.size(); ++sector) {
        uint8_t* vd = image.data() + sector * 2048;
        if (vd[0] == 255 || std::string(reinterpret_cast<char*>(vd + 1), 5) != "CD001")
            break;
        if (vd[0] == 1 || vd[0] == 2)
            std::fill(vd + 80, vd + 88, 0);  // volume space size
    }
    return image;
}

}  // namespace orvel::test
