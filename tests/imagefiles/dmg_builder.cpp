/*
 * Assembles a disk image front to back in one pass: the chunks' stored bytes, then a resource fork
 * and a property list that carry the same block table, then the trailer. Nothing is patched
 * afterwards, so each part is written only once the offsets and lengths it records are known.
 * BuildDmg takes the chunk bytes from a volume in memory and collects the output in a vector,
 * while StreamDmg does the actual layout and hands pieces to a callback. PlanDmgChunks makes the
 * chunk list that both can work from. All multi-byte fields are big-endian.
 */
#include "tests/imagefiles/dmg_builder.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "imagefiles/udif_layout.h"

namespace orvel::test {

namespace {

using Bytes = std::vector<uint8_t>;

void PutBE32(Bytes& out, uint32_t v)
{
    uint8_t b[4];
    udif::StoreBE32(b, v);
    out.insert(out.end(), b, b + 4);
}

// High byte first: 0x0208 goes out as 02 08.
void PutBE16(Bytes& out, uint16_t v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void PutBE64(Bytes& out, uint64_t v)
{
    PutBE32(out, uint32_t(v >> 32));
    PutBE32(out, uint32_t(v));
}

// Appends one 40-byte entry: two 4-byte fields and four 8-byte ones. Exactly four bytes of comment
// are copied, without regard to a terminator, so it must point to at least four.
void PutChunk(Bytes& out, uint32_t type, const char* comment, uint64_t first, uint64_t count, uint64_t offset,
              uint64_t length)
{
    PutBE32(out, type);
    out.insert(out.end(), comment, comment + 4);
    PutBE64(out, first);
    PutBE64(out, count);
    PutBE64(out, offset);
    PutBE64(out, length);
}

}  // namespace

Bytes DeflateChunk(const uint8_t* data, size_t size)
{
    // compressBound is the worst case, so data that does not shrink still fits. length goes in as
    // the capacity and comes back as the size really used, to which the buffer is then cut.
    uLongf length = compressBound(size);
    Bytes out(length);
    if (compress2(out.data(), &length, data, size, 6) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(length);
    return out;
}

namespace {

// Three bytes become four characters. In a short last group the absent bytes count as zero and
// their characters become '=': the single byte 0x4D gives "TQ==".
std::string Base64(const Bytes& data)
{
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < data.size(); i += 3) {
        uint32_t v = uint32_t(data[i]) << 16;
        if (i + 1 < data.size())
            v |= uint32_t(data[i + 1]) << 8;
        if (i + 2 < data.size())
            v |= data[i + 2];
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += i + 1 < data.size() ? table[(v >> 6) & 63] : '=';
        out += i + 2 < data.size() ? table[v & 63] : '=';
        // i moves in steps of three, so this holds at 51, 105 and so on, after 18 groups: lines of
        // 72 characters.
        if (i % 54 == 51)
            out += '\n';
    }
    return out;
}

// The block table: header, a "+beg" comment, the chunks, "+end" and the
// terminator.
Bytes MakeBlockTable(uint64_t sectors, const std::vector<DmgChunk>& chunks, const std::vector<uint64_t>& offsets,
                     const std::vector<uint64_t>& lengths, uint64_t dataEnd)
{
    // offsets and lengths run parallel to chunks, one entry per chunk, and are indexed without a
    // check.
    Bytes t;
    t.insert(t.end(), {'m', 'i', 's', 'h'});
    PutBE32(t, 1);        // version
    PutBE64(t, 0);        // first sector
    PutBE64(t, sectors);  // sector count
    PutBE64(t, 0);        // data offset
    PutBE32(t, 0x208);    // buffers needed
    PutBE32(t, 0);        // block descriptors
    // Forty bytes are in place here. Growing to kChunkCount makes the count below land exactly on
    // its field.
    t.resize(udif::mish::kChunkCount, 0);  // reserved and a checksum of type 0
    // The two comment entries and the terminator count as well: five chunks give 8.
    PutBE32(t, uint32_t(chunks.size() + 3));
    PutChunk(t, udif::kComment, "+beg", 0, 0, 0, 0);
    // The four explicit zeros are needed because PutChunk copies four bytes; an empty literal has
    // only one.
    for (size_t i = 0; i < chunks.size(); ++i)
        PutChunk(t, chunks[i].type, "\0\0\0\0", chunks[i].firstSector, chunks[i].sectorCount, offsets[i], lengths[i]);
    // Both closing entries cover no sectors and stand at the end of the volume and of the data
    // fork.
    PutChunk(t, udif::kComment, "+end", sectors, 0, dataEnd, 0);
    PutChunk(t, udif::kTerminator, "\0\0\0\0", sectors, 0, dataEnd, 0);
    return t;
}

// A classic resource fork holding one "blkx" resource: the 16-byte header,
// 240 reserved bytes, the data (length and bytes), then the resource map.
Bytes MakeResourceFork(const Bytes& table, const std::string& name)
{
    const uint32_t dataOffset = 256;
    Bytes data;
    PutBE32(data, uint32_t(table.size()));
    data.insert(data.end(), table.begin(), table.end());
    // data already includes its 4-byte length prefix, so the map starts right behind the resource.
    const uint32_t mapOffset = dataOffset + uint32_t(data.size());

    Bytes typeList, refs, names;
    // Counts in the map are stored less one, so 0 means a single entry.
    PutBE16(typeList, 0);  // one type
    typeList.insert(typeList.end(), {'b', 'l', 'k', 'x'});
    PutBE16(typeList, 0);       // one resource
    // The reference list follows the 2-byte count and the one 8-byte type entry, hence offset 10.
    PutBE16(typeList, 2 + 8);   // its reference list, from the type list
    PutBE16(refs, 0);           // ID
    PutBE16(refs, 0);           // name offset
    refs.insert(refs.end(), {0x00, 0x00, 0x00, 0x00});  // attributes, data offset 0
    PutBE32(refs, 0);           // handle
    // The name has a one-byte length in front, which limits it to 255 bytes.
    names.push_back(uint8_t(name.size()));
    names.insert(names.end(), name.begin(), name.end());

    // The map's fixed part: 16 bytes of header copy, 4 for the next map, and four 2-byte fields.
    // With a type list of 10 bytes and references of 12, the names start at 50.
    const uint16_t typeListOffset = 28;
    const uint16_t nameListOffset = uint16_t(typeListOffset + typeList.size() + refs.size());
    const uint32_t mapLength = nameListOffset + uint32_t(names.size());
    Bytes header;
    PutBE32(header, dataOffset);
    PutBE32(header, mapOffset);
    PutBE32(header, uint32_t(data.size()));
    PutBE32(header, mapLength);

    Bytes fork = header;
    fork.resize(dataOffset, 0);
    fork.insert(fork.end(), data.begin(), data.end());
    // The map opens with a copy of the fork's header.
    fork.insert(fork.end(), header.begin(), header.end());
    PutBE32(fork, 0);  // next map
    PutBE16(fork, 0);  // file reference
    PutBE16(fork, 0);  // attributes
    PutBE16(fork, typeListOffset);
    PutBE16(fork, nameListOffset);
    fork.insert(fork.end(), typeList.begin(), typeList.end());
    fork.insert(fork.end(), refs.begin(), refs.end());
    fork.insert(fork.end(), names.begin(), names.end());
    return fork;
}

// The name is inserted as it is, so it must not contain characters that XML reserves, such as & or
// <.
std::string MakePropertyList(const Bytes& table, const std::string& name)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>resource-fork</key>\n\t<dict>\n\t\t<key>blkx</key>\n\t\t<array>\n\t\t\t<dict>\n"
           "\t\t\t\t<key>Attributes</key>\n\t\t\t\t<string>0x0050</string>\n"
           "\t\t\t\t<key>CFName</key>\n\t\t\t\t<string>" + name + "</string>\n"
           "\t\t\t\t<key>Data</key>\n\t\t\t\t<data>\n" + Base64(table) + "\n\t\t\t\t</data>\n"
           "\t\t\t\t<key>ID</key>\n\t\t\t\t<string>0</string>\n"
           "\t\t\t\t<key>Name</key>\n\t\t\t\t<string>" + name + "</string>\n"
           "\t\t\t</dict>\n\t\t</array>\n\t</dict>\n</dict>\n</plist>\n";
}

}  // namespace

// Ten sectors at four per chunk give chunks at 0, 4 and 8 with 4, 4 and 2 sectors. sectorsPerChunk
// must not be zero, or the loop never advances. The chunks' data stays unset, which leaves
// BuildDmg to derive the bytes from the type.
DmgLayout PlanDmgChunks(const Bytes& volume, uint64_t sectorsPerChunk,
                        const std::function<uint32_t(size_t, bool)>& kind)
{
    DmgLayout layout;
    const uint64_t sectors = volume.size() / udif::kSectorSize;
    for (uint64_t first = 0, index = 0; first < sectors; first += sectorsPerChunk, ++index) {
        DmgChunk c;
        c.firstSector = first;
        c.sectorCount = std::min(sectorsPerChunk, sectors - first);
        auto begin = volume.begin() + first * udif::kSectorSize;
        bool allZero = std::all_of(begin, begin + c.sectorCount * udif::kSectorSize, [](uint8_t b) { return b == 0; });
        c.type = kind(index, allZero);
        layout.chunks.push_back(c);
    }
    return layout;
}

void StreamDmg(uint64_t sectors, const DmgLayout& layout, const std::function<Bytes(size_t)>& stored,
               const std::function<void(const uint8_t*, size_t)>& put)
{
    // Position in the output, and the source of every offset below; all bytes must therefore pass
    // through emit and never go to put directly.
    uint64_t written = 0;
    auto emit = [&](const uint8_t* data, size_t size) {
        put(data, size);
        written += size;
    };
    std::vector<uint64_t> offsets, lengths;
    for (size_t i = 0; i < layout.chunks.size(); ++i) {
        // Asked for once per chunk, in order, and released before the next, so only one chunk is
        // held at a time. An empty result still records the current offset, with length 0.
        const Bytes bytes = stored(i);
        offsets.push_back(written);
        lengths.push_back(bytes.size());
        emit(bytes.data(), bytes.size());
    }
    // The data fork starts at offset 0, so the bytes written so far are its length.
    const uint64_t dataForkLength = written;
    const Bytes table = MakeBlockTable(sectors, layout.chunks, offsets, lengths, dataForkLength);
    const std::string name = "disk image (Apple_HFS : 1)";

    // A part that the layout leaves out keeps offset and length 0 in the trailer.
    uint64_t forkOffset = 0, forkLength = 0, xmlOffset = 0, xmlLength = 0;
    if (layout.resourceFork) {
        const Bytes fork = MakeResourceFork(table, name);
        forkOffset = written;
        forkLength = fork.size();
        emit(fork.data(), fork.size());
    }
    if (layout.xml) {
        const std::string xml = MakePropertyList(table, name);
        xmlOffset = written;
        xmlLength = xml.size();
        emit(reinterpret_cast<const uint8_t*>(xml.data()), xml.size());
    }
    // Fields not stored below remain zero.
    uint8_t koly[udif::koly::kSize] = {};
    std::copy_n("koly", 4, koly);
    udif::StoreBE32(koly + udif::koly::kVersion, 4);
    udif::StoreBE32(koly + udif::koly::kHeaderSize, 512);
    udif::StoreBE32(koly + udif::koly::kFlags, 1);
    udif::StoreBE64(koly + udif::koly::kDataForkLength, dataForkLength);
    udif::StoreBE64(koly + udif::koly::kRsrcForkOffset, forkOffset);
    udif::StoreBE64(koly + udif::koly::kRsrcForkLength, forkLength);
    udif::StoreBE32(koly + udif::koly::kSegmentNumber, 1);
    udif::StoreBE32(koly + udif::koly::kSegmentCount, 1);
    udif::StoreBE64(koly + udif::koly::kXmlOffset, xmlOffset);
    udif::StoreBE64(koly + udif::koly::kXmlLength, xmlLength);
    udif::StoreBE32(koly + udif::koly::kImageVariant, 1);
    udif::StoreBE64(koly + udif::koly::kSectorCount, sectors);
    emit(koly, sizeof koly);
}

// Bytes given in a chunk's data win over its type, even for zero kinds, which lets a test store
// contents that do not fit the volume. Otherwise the chunk's sector range must lie inside the
// volume, as it is read without a check.
Bytes BuildDmg(const Bytes& volume, const DmgLayout& layout)
{
    Bytes out;
    auto stored = [&](size_t i) -> Bytes {
        const DmgChunk& c = layout.chunks[i];
        if (c.data)
            return *c.data;
        if (c.type == udif::kZeroFill || c.type == udif::kIgnored)
            return {};
        const uint8_t* begin = volume.data() + c.firstSector * udif::kSectorSize;
        const size_t size = c.sectorCount * udif::kSectorSize;
        return c.type == udif::kZlib ? DeflateChunk(begin, size) : Bytes(begin, begin + size);
    };
    StreamDmg(volume.size() / udif::kSectorSize, layout, stored,
              [&](const uint8_t* data, size_t size) { out.insert(out.end(), data, data + size); });
    return out;
}

}  // namespace orvel::test
