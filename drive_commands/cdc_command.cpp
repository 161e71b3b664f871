/*
 * Holds one drive command, built from a short byte list padded with zeros to 16, which can be
 * given a data buffer and sent more than once.
 */
#include "drive_commands/cdc_command.h"

#include <cstring>

#include "drive_commands/drive_list.h"

CdcCommand::CdcCommand(std::initializer_list<uint8_t> cdb, uint32_t cdbLength, uint32_t direction)
{
    uint8_t bytes[16] = {};
    size_t i = 0;
    for (uint8_t b : cdb)
        if (i < sizeof bytes) bytes[i++] = b;
    request_ = CDC_MakeRequest(bytes, cdbLength, direction, nullptr, 0, nullptr);
}

void CdcCommand::SetData(void* buffer, uint32_t length)
{
    // Buffer and length are dropped together if either is missing.
    request_.buffer = length != 0 ? buffer : nullptr;
    request_.transferLength = buffer != nullptr ? length : 0;
}

void CdcCommand::WantSense() { wantSense_ = true; }

uint8_t CdcCommand::Send(_CDC_HANDLE1* drive)
{
    // Clears the last send's sense, so a reused command can't show it.
    std::memset(sense_, 0, sizeof sense_);
    request_.status = 0;
    request_.sense = wantSense_ ? sense_ : nullptr;
    request_.senseLength = wantSense_ ? kCdcSenseLength : 0;
    transport_ = CDC_ExecuteCommand(drive, &request_);
    return transport_;
}

bool CDC_LayerReady() { return CDC_Layer().ready != 0; }
