#include "imagefiles/descriptor_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The plain definition: the first offset at or after from whose seven bytes
// lie in the data and hold a type byte, a known identifier and version 1.
bool ReferenceHit(const std::vector<uint8_t>& data, size_t from, VolumeDescriptorHit& hit)
{
    static const char* const kIds[] = {"CD001", "BEA01", "BOOT2", "TEA01", "NSR0"};
    for (size_t p = from; p + 7 <= data.size(); ++p) {
        for (const char* id : kIds) {
            if (std::memcmp(data.data() + p + 1, id, std::strlen(id)) == 0 && data[p + 6] == 1) {
                hit.Offset = p;
                hit.Type = data[p];
                hit.IsCD001 = std::strcmp(id, "CD001") == 0;
                return true;
            }
        }
    }
    return false;
}

void Put(std::vector<uint8_t>& data, size_t at, uint8_t type, const char* id, uint8_t version)
{
    data[at] = type;
    std::memcpy(data.data() + at + 1, id, 5);
    data[at + 6] = version;
}

}  // namespace

// Every identifier at every offset of a few 16-byte blocks and near the ends
// of the data, alone and behind decoys (an identifier with a wrong version, a
// near miss, the letters that start identifiers), each searched from several
// starting points: the scan finds what the plain definition finds.
TEST(DescriptorScan, FindsTheFirstSignatureWhereverItLies)
{
    const char* const ids[] = {"CD001", "BEA01", "BOOT2", "TEA01", "NSR02", "NSR03"};
    for (size_t size : {size_t{7}, size_t{8}, size_t{22}, size_t{23}, size_t{64}, size_t{100}}) {
        for (const char* id : ids) {
            for (size_t at = 0; at + 7 <= size; ++at) {
                for (int decoys = 0; decoys < 2; ++decoys) {
                    std::vector<uint8_t> data(size, decoys ? 'C' : 0);
                    if (decoys) {
                        for (size_t i = 0; i < size; i += 3) data[i] = "BTN"[i % 3];
                        if (at >= 7) Put(data, 0, 1, "CD001", 2);    // wrong version
                        if (at >= 14) Put(data, 7, 1, "BOOT1", 1);   // not an identifier
                    }
                    Put(data, at, 2, id, 1);
                    for (size_t from : {size_t{0}, at, at + 1}) {
                        VolumeDescriptorHit expected, got;
                        const bool want = ReferenceHit(data, from, expected);
                        ASSERT_EQ(FindDescriptorSignature(data.data(), size, from, got), want)
                            << id << " at " << at << " of " << size << " from " << from << " decoys " << decoys;
                        if (want) {
                            EXPECT_EQ(got.Offset, expected.Offset) << id << " at " << at << " of " << size;
                            EXPECT_EQ(got.Type, expected.Type);
                            EXPECT_EQ(got.IsCD001, expected.IsCD001);
                        }
                    }
                }
            }
        }
    }
    // Too little data, or a start past the last whole signature.
    std::vector<uint8_t> data(6, 0);
    VolumeDescriptorHit hit;
    EXPECT_FALSE(FindDescriptorSignature(data.data(), data.size(), 0, hit));
    data.assign(20, 0);
    Put(data, 13, 1, "CD001", 1);
    EXPECT_TRUE(FindDescriptorSignature(data.data(), data.size(), 13, hit));
    EXPECT_EQ(hit.Offset, 13u);
    EXPECT_FALSE(FindDescriptorSignature(data.data(), data.size(), 14, hit));
    EXPECT_FALSE(FindDescriptorSignature(data.data(), data.size(), 25, hit));
}
