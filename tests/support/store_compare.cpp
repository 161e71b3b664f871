#include "tests/support/store_compare.h"

#include <algorithm>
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

}  // namespace

std::vector<uint8_t> WithoutGenerationTimes(std::vector<uint8_t> image)
{
    ClearDescriptorTimes(image);
    return image;
}

}  // namespace orvel::test
