/*
 * Turns bytes in memory into UIF files with the real writer, and takes such files apart again with
 * the layout helpers alone, so that a test compares the writer's output with a second, separate
 * reading. Decoding starts at the trailer at the end of the file, follows the chunk chain it
 * points to and expands the run table when the file is not encrypted. Repeatable input data and
 * the key that openssl needs for a password come from here too.
 */
#include "uif_test_support.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "imagefiles/orvel_file.h"
#include "tests/support/test_support.h"

using namespace orvel::uif;

namespace orvel::test {

bool WriteUif(const std::filesystem::path& dir, const std::string& name, const std::vector<uint8_t>& image,
              UIFWriteOptions& options, std::filesystem::path* uifPath)
{
    const auto imagePath = dir / (name + ".img");
    const auto target = dir / (name + ".uif");
    WriteWholeFile(imagePath, image.data(), image.size());
    OrvelFile source;
    OrvelFile out;
    if (!source.Open(imagePath.c_str(), "rb") || !out.Create(target.c_str()))
        return false;
    // Callers that build the path themselves pass null. The path is set before the writer runs, so
    // it is valid after a failed write too.
    if (uifPath)
        *uifPath = target;
    const bool ok = WriteUIFImage(&source, &out, &options);
    out.Close();
    return ok;
}

std::vector<uint8_t> MixedData(size_t length, uint32_t seed)
{
    static const char* words[] = {"track ", "sector ", "volume ", "\x01\x02", "image ", "\xff\xfe\xfd", "0123"};
    std::mt19937 random(seed);
    std::vector<uint8_t> out;
    out.reserve(length);
    while (out.size() < length) {
        // One draw in four gives a random byte, the others a whole word; the repeated words are
        // what deflate can shorten.
        if (random() % 4 == 0) {
            out.push_back(uint8_t(random()));
            continue;
        }
        const char* w = words[random() % 7];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(length);
    return out;
}

DecodedUif DecodeUif(const std::filesystem::path& path)
{
    DecodedUif d;
    d.File = ReadWholeFile(path);
    if (d.File.size() < kTrailerSize)
        return d;
    ReadTrailer(d.File.data() + d.File.size() - kTrailerSize, d.Trailer);
    uint64_t at = d.Trailer.ChainOffset;
    while (at + 8 <= d.File.size() - kTrailerSize) {
        DecodedChunk chunk;
        chunk.Tag = Le32(d.File.data() + at);
        chunk.Offset = at;
        const uint32_t length = Le32(d.File.data() + at + 4);
        chunk.Payload.assign(d.File.begin() + long(at + 8), d.File.begin() + long(at + 8 + length));
        d.Chunks.push_back(chunk);
        at += 8 + length;
    }
    // The run table of an encrypted file is not readable here, so Runs stays empty.
    if (d.Trailer.Flags & kFlagEncrypted)
        return d;
    for (const auto& chunk : d.Chunks) {
        if (chunk.Tag != kTagRunTable)
            continue;
        const uint32_t count = Le32(chunk.Payload.data() + 4);
        std::vector<uint8_t> table(count * kRunItemSize);
        // A nonzero first word means that the items are deflated; the second word is the item
        // count.
        if (Le32(chunk.Payload.data())) {
            uLongf length = uLongf(table.size());
            uncompress(table.data(), &length, chunk.Payload.data() + 8, uLong(chunk.Payload.size() - 8));
        } else {
            std::memcpy(table.data(), chunk.Payload.data() + 8, table.size());
        }
        for (uint32_t i = 0; i < count; ++i) {
            _ISO_COMPRESS_BLOCK_ITEM item;
            ReadRunItem(table.data() + i * kRunItemSize, item);
            d.Runs.push_back(item);
        }
    }
    return d;
}

std::string UifKeyHex(const std::string& password)
{
    uint8_t block[32] = {};
    std::memcpy(block, password.data(), std::min<size_t>(password.size(), 31));
    uint64_t sum = 0;
    // The sum wraps at 64 bits. Its lowest byte is printed first: "a" gives 6100000000000000.
    for (int w = 0; w < 4; ++w)
        sum += Le64(block + 8 * w);
    char hex[17];
    for (int i = 0; i < 8; ++i)
        std::snprintf(hex + 2 * i, 3, "%02X", unsigned(uint8_t(sum >> (8 * i))));
    return hex;
}

}  // namespace orvel::test
