/*
 * Builds WAV files for the tests and takes them apart again. SoxSine has sox make one through
 * RunOk, while WriteCdWav lays one out byte by byte; WavData walks the chunks and cuts the samples
 * out with Slice. A failed command or a missing data chunk is recorded as a non-fatal failure, so
 * the calling test goes on with whatever was returned.
 */
#include "tests/avdiscs/audio_fixtures.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <cstring>
#include <random>

namespace orvel::test {

std::string RunOk(const std::string& commandLine)
{
    CommandResult result = RunCommand(commandLine);
    EXPECT_EQ(result.exit_code, 0) << commandLine << "\n" << result.output;
    return result.output;
}

void SoxSine(const std::filesystem::path& path, const std::string& length, int rate, int channels, int bits,
             int frequency)
{
    // The rate is given to the null input too, so that a length in samples
    // counts samples of the output rate.
    RunOk("sox -r " + std::to_string(rate) + " -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b " + std::to_string(bits) +
          " " + ShellQuote(path) + " synth " + length + " sine " + std::to_string(frequency) + " 2>&1");
}

std::vector<uint8_t> WavData(const std::filesystem::path& path)
{
    std::vector<uint8_t> file = ReadWholeFile(path);
    size_t at = 12;
    while (at + 8 <= file.size()) {
        // The size is little-endian; the top byte is widened first because shifting an int left by
        // 24 could reach its sign bit.
        uint32_t size = file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 | uint32_t(file[at + 7]) << 24;
        if (strncasecmp(reinterpret_cast<const char*>(&file[at]), "data", 4) == 0)
            return Slice(file, at + 8, std::min<size_t>(size, file.size() - at - 8));
        // Chunks start at even offsets and the pad byte is not part of the stored size: size 3
        // moves on by 8 + 3 + 1 = 12.
        at += 8 + size + (size & 1);
    }
    ADD_FAILURE() << "no data chunk in " << path;
    return {};
}

namespace {

void Put32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
}

}  // namespace

void WriteCdWav(const std::filesystem::path& path, const std::vector<uint8_t>& data,
                const std::vector<std::pair<std::string, std::string>>& chunksBefore, const char* dataId)
{
    std::string body = "WAVEfmt ";
    Put32(body, 16);
    // Format 1 (PCM) and 2 channels; the explicit length keeps the zero bytes, at which a plain C
    // string would end.
    body += std::string("\x01\x00\x02\x00", 4);
    Put32(body, 44100);
    Put32(body, 176400);
    body += std::string("\x04\x00\x10\x00", 4);
    for (const auto& [id, contents] : chunksBefore) {
        body += id;
        Put32(body, static_cast<uint32_t>(contents.size()));
        body += contents;
        if (contents.size() & 1)
            body += '\0';
    }
    body += dataId;
    Put32(body, static_cast<uint32_t>(data.size()));
    body.append(reinterpret_cast<const char*>(data.data()), data.size());
    std::string file = "RIFF";
    // The RIFF size leaves out its own 8-byte header: without extra chunks it is 36 + data.size().
    Put32(file, static_cast<uint32_t>(body.size()));
    WriteWholeFile(path, file + body);
}

std::vector<uint8_t> PatternPcm(size_t bytes, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> out(bytes);
    for (auto& b : out) b = static_cast<uint8_t>(random());
    return out;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t offset, size_t length)
{
    if (offset >= bytes.size())
        return {};
    // offset is below the size here, so the subtraction cannot wrap.
    length = std::min(length, bytes.size() - offset);
    return std::vector<uint8_t>(bytes.begin() + offset, bytes.begin() + offset + length);
}

std::string AvdiscTool()
{
    return ORVEL_AVDISC_TOOL_PATH;
}

}  // namespace orvel::test
