// Fuzzes the audio CD sources: the WAV header walk (chunks, format, data
// length) and, for anything that is not RIFF, the MP3 path: the ID3 tag
// window, the decoder's full scan for the length, reads and a seek.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "avdiscs/mp3_bin_file.h"
#include "avdiscs/wave_header.h"
#include "fuzz/fuzz_input_file.h"

namespace {

void ReadSome(abinfile& stream)
{
    uint8_t buffer[4096];
    for (int i = 0; i < 4 && stream.Read(buffer, sizeof buffer) == sizeof buffer; ++i) {
    }
    stream.Seek(stream.Length() / 2);
    stream.Read(buffer, sizeof buffer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = WriteFuzzInput(data, size);
    uint32_t dataLength = 0;
    wavebinfile* wave = nullptr;
    if (ReadWaveHeader(path, &dataLength, &wave) == kWaveAccepted && wave) {
        std::unique_ptr<wavebinfile> owned(wave);
        ReadSome(*owned);
        return 0;
    }
    delete wave;
    if (IsRiffFile(path))
        return 0;
    mp3binfile mp3;
    if (mp3.OpenFile(path) == 0)
        ReadSome(mp3);
    return 0;
}
