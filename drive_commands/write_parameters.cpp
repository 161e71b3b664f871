/*
 * Builds the 60-byte MODE SELECT(10) list that sets up a recording and sends it to the drive. The
 * burn settings first become a WritePageValues, through DataWritePage for 2048-byte data blocks or
 * RawSessionPage for raw ones. SendWriteParameters then lays those values out over a zeroed list,
 * so any byte not set explicitly goes out as zero.
 */
#include "drive_commands/write_parameters.h"

#include "drive_commands/mmc_commands.h"

std::array<uint8_t, kWriteParametersLength> BuildWriteParametersPage(const WritePageValues& v)
{
    std::array<uint8_t, kWriteParametersLength> list{};
    list[8] = 0x05;
    // Page length 50: the 52-byte page without its two leading bytes.
    list[9] = 0x32;
    list[10] = static_cast<uint8_t>(v.WriteType | (v.TestWrite ? 0x10 : 0));
    list[11] = v.Session;
    list[12] = v.BlockType;
    list[13] = v.LinkSize;
    // Audio pause length, 150 frames, big-endian.
    CdcPut16(&list[22], 150);
    if (v.SubHeader) list[58] = 0x08;  // file 0, channel 0, submode data, coding 0
    return list;
}

uint8_t SendWriteParameters(_CDC_HANDLE1* drive, const WritePageValues& values)
{
    auto list = BuildWriteParametersPage(values);
    return CDC_ModeSelect10(drive, 1, 0, list.data(), kWriteParametersLength);
}

WritePageValues DataWritePage(WritePageKind kind, bool mode1, bool finalize, bool testWrite)
{
    WritePageValues v;
    switch (kind) {
    case WritePageKind::CdTrackAtOnce:
        v.WriteType = 0x01;
        v.Session = 0xC4;
        break;
    case WritePageKind::DvdSessionAtOnce:
        v.WriteType = 0x02;
        v.Session = 0xC4;
        break;
    case WritePageKind::DvdIncremental:
        v.WriteType = 0x60;
        v.Session = 0xC5;
        v.LinkSize = 16;
        break;
    case WritePageKind::DvdPlusRSession:
        v.WriteType = 0x02;
        v.Session = 0xC4;
        v.LinkSize = 16;
        break;
    case WritePageKind::DvdMinusRSession:
        v.WriteType = 0x40;
        v.Session = 0xC5;
        v.LinkSize = 16;
        break;
    }
    // Only the top two bits go, so C4h becomes 04h and C5h becomes 05h; the track mode below them
    // stays.
    if (finalize) v.Session &= 0x3F;
    v.BlockType = mode1 ? 8 : 10;
    v.SubHeader = !mode1;
    v.TestWrite = testWrite;
    return v;
}

WritePageValues RawSessionPage(uint8_t sessionByte, bool testWrite)
{
    WritePageValues v;
    // Session at once (02h) with the buffer underrun bit (40h).
    v.WriteType = 0x42;
    v.Session = sessionByte;
    v.BlockType = 0;
    v.TestWrite = testWrite;
    return v;
}
