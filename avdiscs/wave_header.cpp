#include "avdiscs/wave_header.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "avdiscs/wave_bin_file.h"
#include "imagefiles/byte_fields.h"
#include "imagefiles/raw_file.h"
#include "imagefiles/raw_file_read_at.h"
#include "imagefiles/raw_file_size.h"

namespace {

using orvel::bytes::Le16;
using orvel::bytes::Le32;
using orvel::bytes::PutLe16;
using orvel::bytes::PutLe32;

constexpr uint32_t kCdSampleRate = 44100;
constexpr uint32_t kCdByteRate = 176400;

bool LooksLikeChunkId(const uint8_t* id)
{
    for (int i = 0; i < 4; ++i)
        if (id[i] < 0x20 || id[i] > 0x7E)
            return false;
    return true;
}

struct FileCloser {
    OrvelRAWFile* file;
    ~FileCloser() { RawFileClose(file); }
};

// The fields of the format chunk, which must directly follow the RIFF
// header, as the fixed offsets 20 to 35 hold them.
int CheckFormat(const uint8_t* head)
{
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0 ||
        std::memcmp(head + 12, "fmt ", 4) != 0)
        return kWaveNotWave;
    const uint16_t format = Le16(head + 20);
    const uint16_t channels = Le16(head + 22);
    const uint32_t rate = Le32(head + 24);
    const uint32_t byteRate = Le32(head + 28);
    const uint16_t bits = Le16(head + 34);
    if (format != 1 || channels != 2 || rate != kCdSampleRate || byteRate != kCdByteRate || bits != 16)
        return kWaveNotCdAudio;
    return kWaveAccepted;
}

// Walks the chunks after the format chunk to the "data" chunk (its id in any
// case).  Chunks of odd size are followed by a pad byte under the RIFF rule;
// some writers leave it out, so the walk takes the pad only when a chunk id
// follows it.
bool FindDataChunk(OrvelRAWFile* file, uint64_t fileSize, uint64_t position, uint64_t& offset, uint64_t& length)
{
    uint8_t header[8];
    // Each step moves forward at least 8 bytes, so the walk ends.
    while (position + 8 <= fileSize) {
        if (RawFileReadAt(file, position, header, 8) != 8)
            return false;
        const uint32_t size = Le32(header + 4);
        if (strncasecmp(reinterpret_cast<const char*>(header), "data", 4) == 0) {
            offset = position + 8;
            length = std::min<uint64_t>(size, fileSize - offset);
            return true;
        }
        position += 8 + uint64_t(size);
        uint8_t id[4];
        if ((size & 1) && RawFileReadAt(file, position + 1, id, 4) == 4 && LooksLikeChunkId(id))
            ++position;
    }
    return false;
}

}  // namespace

int ReadWaveHeader(const char* path, uint32_t* dataLength, wavebinfile** stream)
{
    if (stream)
        *stream = nullptr;
    FileCloser file{RawFileOpen(path, "rb")};
    if (!file.file)
        return kWaveCannotOpen;
    uint8_t head[36];
    if (RawFileReadAt(file.file, 0, head, sizeof head) != sizeof head)
        return kWaveNotWave;
    if (int status = CheckFormat(head))
        return status;
    const uint64_t fileSize = RawFileSize(file.file);
    uint64_t offset = 0, length = 0;
    if (!FindDataChunk(file.file, fileSize, 20 + uint64_t(Le32(head + 16)), offset, length))
        return kWaveNotWave;
    *dataLength = static_cast<uint32_t>(length);
    if (!stream)
        return kWaveAccepted;
    auto* view = new wavebinfile;
    if (int status = view->Open(path, offset, length, "rb")) {
        delete view;
        return status;
    }
    *stream = view;
    return kWaveAccepted;
}

bool IsRiffFile(const char* path)
{
    FileCloser file{RawFileOpen(path, "rb")};
    uint8_t id[4];
    return file.file && RawFileReadAt(file.file, 0, id, 4) == 4 && std::memcmp(id, "RIFF", 4) == 0;
}

void BuildWaveHeader(uint32_t dataLength, uint8_t header[kWaveHeaderSize])
{
    std::memcpy(header, "RIFF", 4);
    // The RIFF size counts what follows its own field: 36 header bytes and
    // the data.
    PutLe32(header + 4, 36 + dataLength);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutLe32(header + 16, 16);
    PutLe16(header + 20, 1);
    PutLe16(header + 22, 2);
    PutLe32(header + 24, kCdSampleRate);
    PutLe32(header + 28, kCdByteRate);
    PutLe16(header + 32, 4);
    PutLe16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    PutLe32(header + 40, dataLength);
}
