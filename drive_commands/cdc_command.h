// One command being built and sent by a wrapper: the CDB, the data area and
// the zeroed 18-byte sense area, turned into a request and sent once.  The
// wrappers judge the outcome with the three rules of the command layer.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "drive_commands/cdc_request.h"

class CdcCommand {
public:
    // cdb: the command's bytes (the rest of the 16 stay zero).
    CdcCommand(std::initializer_list<uint8_t> cdb, uint32_t cdbLength, uint32_t direction);

    uint8_t* cdb() { return request_.cdb; }
    // Attaches the data area; a null buffer or a zero length sends none.
    void SetData(void* buffer, uint32_t length);
    // Asks for sense data (zeroed before the command).
    void WantSense();

    // Sends it; returns the transport's result.
    uint8_t Send(_CDC_HANDLE1* drive);

    // The three rules: the transport alone; 0 also when sense came back;
    // 0 also when the request status is not success or a short transfer.
    uint8_t transport() const { return transport_; }
    uint8_t BySense() const { return transport_ && sense_[2] == 0 ? 1 : 0; }
    uint8_t ByStatus() const { return transport_ && CDC_StatusGood(request_) ? 1 : 0; }
    bool SenseCameBack() const { return sense_[2] != 0; }
    CdcSense Sense() const { return CDC_ParseSense(sense_, sizeof sense_); }

private:
    _CDC_REQUEST request_;
    uint8_t sense_[kCdcSenseLength] = {};
    bool wantSense_ = false;
    uint8_t transport_ = 0;
};

// True when the layer has been started (the status-reading wrappers refuse
// to send anything before).
bool CDC_LayerReady();
