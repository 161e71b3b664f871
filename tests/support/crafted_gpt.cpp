/*
 * Writes a consistent GPT into an image and supplies a table of ways to bend it. PutSoundGpt has
 * to run first, since the crafts patch headers and arrays that are already in place. Set64 and
 * Set32 do not touch the image themselves: they return functions that later change one header
 * field and seal the header again, so that a reader has to judge the number and cannot lean on a
 * stale checksum. The cases about checksums flip a bit and leave the header unsealed.
 */
#include "tests/support/crafted_gpt.h"

#include <zlib.h>

#include <cstring>

namespace orvel::test {
namespace {

constexpr size_t kBlock = 512;
constexpr uint64_t kArrayBlocks = 32;  // 128 entries of 128 bytes
// 2^64 - 2, so adding only two blocks already wraps to 0.
constexpr uint64_t kNear2To64 = ~uint64_t{0} - 1;

// Header fields (UEFI's layout).
constexpr size_t kSize = 12, kHeaderCrc = 16, kCurrent = 24, kBackup = 32, kFirstUsable = 40, kLastUsable = 48,
                 kDiskGuid = 56, kArray = 72, kCount = 80, kEntrySize = 84, kArrayCrc = 88;

// GPT and MBR numbers are little-endian, whatever the host: 0x00010000 is stored as 00 00 01 00.
void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// The top byte is widened to unsigned first, since 0x80 << 24 does not fit an int.
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint64_t Get64(const uint8_t* p) { return Get32(p) | uint64_t{Get32(p + 4)} << 32; }

uint32_t Crc(const uint8_t* data, size_t length)
{
    return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), data, static_cast<uInt>(length)));
}

// Rounds down, so the backup header is sought in the last whole block.
uint64_t Blocks(const std::vector<uint8_t>& image) { return image.size() / kBlock; }
uint8_t* Primary(std::vector<uint8_t>& image) { return &image[kBlock]; }
uint8_t* Backup(std::vector<uint8_t>& image) { return &image[(Blocks(image) - 1) * kBlock]; }

// The header's checksum over its own size (at most the block), as a
// careful crafter makes it hold whatever the other fields say.
void Seal(uint8_t* header)
{
    // The size field may itself be crafted. A size of 91 is summed as 91 bytes, while 513 or
    // 0xFFFFFFFF is cut to 512 so that the sum stays inside the block.
    const uint32_t size = std::min<uint32_t>(Get32(header + kSize), kBlock);
    // The checksum covers its own field, which counts as zero while the sum is taken. Without
    // this, sealing a header a second time would give a wrong value.
    Put32(header + kHeaderCrc, 0);
    Put32(header + kHeaderCrc, Crc(header, size));
}

// A field of one header, the header sealed again.
std::function<void(std::vector<uint8_t>&)> Set64(bool backup, size_t field, std::function<uint64_t(uint64_t)> value)
{
    // Captures by copy, because the function runs long after Set64 has returned. The value is
    // worked out only then, from the block count of the image at hand.
    return [=](std::vector<uint8_t>& image) {
        uint8_t* header = backup ? Backup(image) : Primary(image);
        Put64(header + field, value(Blocks(image)));
        Seal(header);
    };
}
std::function<void(std::vector<uint8_t>&)> Set32(bool backup, size_t field, uint32_t value)
{
    return [=](std::vector<uint8_t>& image) {
        uint8_t* header = backup ? Backup(image) : Primary(image);
        Put32(header + field, value);
        Seal(header);
    };
}
std::function<uint64_t(uint64_t)> Fixed(uint64_t value)
{
    return [=](uint64_t) { return value; };
}

}  // namespace

void PutSoundGpt(std::vector<uint8_t>& image)
{
    const uint64_t blocks = Blocks(image);
    // The protective MBR: one entry of type EE over the whole disk.
    uint8_t* mbr = image.data();
    // Clears the four partition entries only; any boot code in front of them stays.
    std::memset(mbr + 446, 0, 64);
    mbr[446 + 4] = 0xEE;
    Put32(mbr + 446 + 8, 1);
    // The length field has 32 bits, so a larger disk is given as 0xFFFFFFFF blocks.
    Put32(mbr + 446 + 12, static_cast<uint32_t>(std::min<uint64_t>(blocks - 1, 0xFFFFFFFF)));
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    // One entry of the basic data type from block 64 on.
    std::vector<uint8_t> array(kArrayBlocks * kBlock, 0);
    const uint8_t basicData[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                   0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
    std::memcpy(array.data(), basicData, 16);
    for (int i = 0; i < 16; ++i) array[16 + i] = static_cast<uint8_t>(0x30 + i);
    // Leaves the last 33 blocks to the backup. With 2048 blocks the last usable one is 2014, the
    // backup array fills 2015 to 2046 and the backup header sits in 2047.
    const uint64_t lastUsable = blocks - 2 - kArrayBlocks;
    Put64(&array[32], 64);
    Put64(&array[40], lastUsable);
    const char name[] = "crafted";
    // The name is UTF-16LE, so each ASCII letter takes every second byte and the high bytes keep
    // the zero from the vector.
    for (size_t i = 0; i < sizeof name - 1; ++i) array[56 + 2 * i] = static_cast<uint8_t>(name[i]);
    // Both headers come from here and differ only in their own block, the other header's block and
    // their array's block. The array must be complete by now, because its checksum goes into the
    // header, and Seal must come last, as it covers all the fields above it.
    auto header = [&](uint8_t* at, uint64_t current, uint64_t other, uint64_t arrayBlock) {
        std::memset(at, 0, kBlock);
        std::memcpy(at, "EFI PART", 8);
        Put32(at + 8, 0x00010000);
        Put32(at + kSize, 92);
        Put64(at + kCurrent, current);
        Put64(at + kBackup, other);
        Put64(at + kFirstUsable, 2 + kArrayBlocks);
        Put64(at + kLastUsable, lastUsable);
        for (int i = 0; i < 16; ++i) at[kDiskGuid + i] = static_cast<uint8_t>(0x10 + i);
        Put64(at + kArray, arrayBlock);
        Put32(at + kCount, 128);
        Put32(at + kEntrySize, 128);
        Put32(at + kArrayCrc, Crc(array.data(), array.size()));
        Seal(at);
    };
    std::memcpy(&image[2 * kBlock], array.data(), array.size());
    std::memcpy(&image[(blocks - 1 - kArrayBlocks) * kBlock], array.data(), array.size());
    header(Primary(image), 1, blocks - 1, 2);
    header(Backup(image), blocks - 1, 1, blocks - 1 - kArrayBlocks);
}

// Reads the field as it stands, so on a crafted image this is the crafted number and may lie
// outside the image.
uint64_t GptBackupField(const std::vector<uint8_t>& image) { return Get64(&image[kBlock + kBackup]); }

std::vector<CraftedGpt> CraftedGptCases()
{
    const bool primary = false, backup = true;
    // Each row gives the name, the craft, then whether the primary and the backup are taken. The
    // backup is looked up through the primary's field, so bending that field costs the backup.
    // Some numbers aim at sums that wrap: an array at 2^64 - 16 with its 32 blocks ends at block
    // 16, and 0x02000000 entries of 128 bytes make 2^32, which is 0 in 32 bits.
    return {
        {"Sound", [](std::vector<uint8_t>&) {}, true, true},
        // The primary header's entry array.
        {"ArrayNearBlock2To64", Set64(primary, kArray, Fixed(kNear2To64)), false, true},
        {"ArrayBlocksWrapPast2To64", Set64(primary, kArray, Fixed(~uint64_t{0} - 15)), false, true},
        // Near block 2^64, with 2^32 - 1 entries of 2 GiB less 128 bytes,
        // so that the array's end wraps to block 2 and its bytes' offset
        // to 2^63: a read there takes down the program.
        {"HugeArrayWrappingToBlock2",
         [](std::vector<uint8_t>& image) {
             // The entries fill 0x3FFFFFBFC00001 blocks, rounded up; added to the start block
             // 0xFFC0000040400001 that gives 2^64 + 2, which wraps to 2. These two writes leave
             // the checksum stale, and the Set64 call after them seals all three changes.
             Put32(Primary(image) + kCount, 0xFFFFFFFF);
             Put32(Primary(image) + kEntrySize, 0x7FFFFF80);
             Set64(false, kArray, Fixed(0xFFC0000040400001))(image);
         },
         false, true, false},
        {"ArrayPastTheSystemArea", Set64(primary, kArray, Fixed(40)), false, true},
        {"ArrayOverItsHeader", Set64(primary, kArray, Fixed(1)), false, true},
        {"EntryCountHuge", Set32(primary, kCount, 0xFFFFFFFF), false, true},
        {"EntryCountZero", Set32(primary, kCount, 0), false, true},
        {"EntryBytesWrapTo2To32", Set32(primary, kCount, 0x02000000), false, true, false},
        {"EntrySizeZero", Set32(primary, kEntrySize, 0), false, true},
        {"EntrySizeNotAMultipleOf128", Set32(primary, kEntrySize, 100), false, true},
        {"EntrySizeHuge", Set32(primary, kEntrySize, 0x80000000), false, true},
        {"EntrySize256HalfTheCount",
         [](std::vector<uint8_t>& image) {
             // 64 entries of 256 bytes make the same 16384 bytes as 128 of 128, so the array's
             // checksum still holds and the header remains valid.
             Put32(Primary(image) + kCount, 64);
             Set32(false, kEntrySize, 256)(image);
         },
         true, true},
        {"HeaderSizeBelow92", Set32(primary, kSize, 91), false, true},
        {"HeaderSizePastTheBlock", Set32(primary, kSize, 513), false, true},
        {"HeaderSizeHuge", Set32(primary, kSize, 0xFFFFFFFF), false, true},
        {"HeaderChecksumWrong", [](std::vector<uint8_t>& image) { Primary(image)[kHeaderCrc] ^= 1; }, false, true},
        {"ArrayChecksumWrong", [](std::vector<uint8_t>& image) { image[2 * kBlock + 56] ^= 1; }, false, true},
        {"HeaderNotWhereItSays", Set64(primary, kCurrent, Fixed(2)), false, true},
        {"LastUsableNear2To64", Set64(primary, kLastUsable, Fixed(kNear2To64)), false, true},
        // Where the primary header puts the backup.
        {"BackupBeyondTheFile", Set64(primary, kBackup, [](uint64_t blocks) { return blocks + 100; }), true, false},
        {"BackupAtBlock0", Set64(primary, kBackup, Fixed(0)), true, false},
        {"BackupInTheSystemArea", Set64(primary, kBackup, Fixed(40)), true, false},
        {"BackupNear2To64", Set64(primary, kBackup, Fixed(kNear2To64)), false, false},
        // The backup header itself.
        {"BackupArrayNearBlock2To64", Set64(backup, kArray, Fixed(kNear2To64)), true, false},
        {"BackupArrayPastTheFile", Set64(backup, kArray, [](uint64_t blocks) { return blocks - 10; }), true, false},
        {"BackupArrayInTheSystemArea", Set64(backup, kArray, Fixed(2)), true, false},
        {"BackupNotWhereItSays", Set64(backup, kCurrent, [](uint64_t blocks) { return blocks - 2; }), true, false},
        {"BackupEntryCountHuge", Set32(backup, kCount, 0xFFFFFFFF), true, false},
        {"BackupArrayChecksumWrong",
         [](std::vector<uint8_t>& image) { image[(Blocks(image) - 1 - kArrayBlocks) * kBlock + 56] ^= 1; }, true,
         false},
    };
}

}  // namespace orvel::test
