// Small hand-built MPEG program streams for the scanner tests: packs of
// exactly 2,324 bytes (as on a Video CD) holding chosen packets, so a test
// states the fault it shows in a few lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace orvel::test {

using Bytes = std::vector<uint8_t>;

// A sequence header (start code included).
Bytes SequenceHeader(int width, int height, int rateCode, bool intraMatrix = false);
// A GOP header for a time code (start code included).
Bytes GopHeader(int hours, int minutes, int seconds, int pictures);
// A picture header: temporal reference and coding type (1 I, 2 P, 3 B).
Bytes PictureHeader(int temporalReference, int codingType);
// A PES packet of a stream id (0xE0 video, 0xC0 audio, 0xBE padding...).
Bytes Packet(uint8_t streamId, const Bytes& payload);
// A pack: its header (MPEG-1 or MPEG-2 form), the packets, then padding
// bytes up to 2,324 (a padding packet when there is room, else zeros).
Bytes Pack(const std::vector<Bytes>& packets, int mpegVersion = 1);

Bytes Join(const std::vector<Bytes>& parts);
void WriteBytes(const std::filesystem::path& path, const Bytes& bytes);

// Raw Mode 2 Form 2 sectors carrying the packs as user data (2,324 bytes
// each), with subheader file 1, channel 1, real-time form 2.
Bytes Form2Sectors(const Bytes& packs, uint32_t firstSector = 0);
// A RIFF/CDXA file of those sectors; attributes is the format's big-endian
// attribute word (0x1555 Form 2, 0x0D55 Form 1).
Bytes CdxaFile(const Bytes& sectors, uint16_t attributes = 0x1555);

}  // namespace orvel::test
