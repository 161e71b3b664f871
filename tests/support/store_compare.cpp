#include "tests/support/store_compare.h"

#include <algorithm>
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

uint16_t UDFTagAt(const std::vector<uint8_t>& image, uint64_t block)
{
    return (block + 1) * 2048 <= image.size() ? static_cast<uint16_t>(Le32At(image, block * 2048) & 0xFFFF) : 0;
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

}  // namespace

std::vector<uint8_t> WithoutGenerationTimes(std::vector<uint8_t> image)
{
    ClearDescriptorTimes(image);
    ClearUDFTimes(image);
    return image;
}

}  // namespace orvel::test
