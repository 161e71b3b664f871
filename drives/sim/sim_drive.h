// The simulated MMC drive: answers every command the drive layer sends from
// the media model of sim_disc.h, with injectable faults and a log of every
// command for exact assertions in tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drives/sim/sim_disc.h"

namespace orvel::sim {

// What one command came back with.
struct SimReply {
    bool delivered = true;  // false: the transport failed (injected)
    uint8_t status = 0;     // 0 GOOD, 2 CHECK CONDITION
    uint8_t key = 0, asc = 0, ascq = 0;
    uint32_t transferred = 0;
};

// Faults to inject.  Counters run down one per command they hit.
struct SimFaults {
    struct Range {
        int32_t start;
        uint32_t count;
    };
    std::vector<Range> mediumErrors;  // reads and writes touching these blocks fail (03h)
    // READ CD touching these blocks fails (03h) while READ(10) still reads
    // them, as a drive whose raw read gives up where its error correction
    // of user data does not.
    std::vector<Range> readCdErrors;
    uint32_t notReady = 0;            // commands answered NOT READY, becoming ready
    uint32_t unitAttention = 0;       // commands answered UNIT ATTENTION, medium changed
    uint32_t longWrite = 0;           // WRITE(10)/RESERVE TRACK answered long write in progress
    std::vector<uint8_t> rejected;    // opcodes answered ILLEGAL REQUEST, invalid command
    uint32_t transportErrors = 0;     // commands that fail at the transport
    int transportOpcode = -1;         // only this opcode, or -1 for any

    bool Save(const std::string& path) const;
    bool Load(const std::string& path, std::string* error);
};

struct SimLogEntry {
    std::vector<uint8_t> cdb;
    uint32_t direction = 0;
    uint32_t length = 0;
    std::vector<uint8_t> dataOut;  // parameter lists sent (not WRITE(10) data)
    SimReply reply;

    // "55 10 00 00 00 00 00 00 3C 00 | out 60 | GOOD | 00 00 ..." — one line.
    std::string Text() const;
};

// The Write Parameters page as the drive keeps it.
struct SimWriteParameters {
    uint8_t writeType = 1;  // 0 packet, 1 track at once, 2 session at once, 3 raw
    bool testWrite = false;
    uint8_t multiSession = 0;
    uint8_t trackMode = 4;
    uint8_t dataBlockType = 8;
    std::vector<uint8_t> page;  // as last sent
};

class SimDrive {
public:
    SimDisc disc;
    SimFaults faults;
    std::vector<SimLogEntry> log;
    std::string vendor = "ORVELSIM";
    std::string product = "Simulated Drive";
    bool trayOpen = false;
    uint32_t maxTransfer = 65536;
    SimWriteParameters writeParameters;
    std::vector<uint8_t> cueSheet;
    bool modified = false;  // the disc changed since it was loaded
    bool readCdFeature = true;  // reports Multi-Read and CD Read for CD media
    bool recordable = true;     // false: a reader whose capabilities page lists no writing

    SimReply Execute(const uint8_t* cdb, uint32_t cdbLength, uint32_t direction, uint8_t* data, uint32_t length);

private:
    struct Context;
    SimReply Dispatch(Context& c);
    SimReply Inquiry(Context& c);
    SimReply TestUnitReady(Context& c);
    SimReply StartStop(Context& c);
    SimReply ModeSense(Context& c);
    SimReply ModeSelect(Context& c);
    SimReply ReadDiscInformation(Context& c);
    SimReply ReadTrackInformation(Context& c);
    SimReply ReadCapacity(Context& c);
    SimReply ReadToc(Context& c);
    SimReply ReadTocTracks(Context& c, bool msf, int first);
    SimReply ReadFullToc(Context& c, int firstSession);
    SimReply Read10(Context& c);
    SimReply ReadCd(Context& c);
    SimReply ReadHeader(Context& c);
    SimReply GetConfiguration(Context& c);
    SimReply ReadFormatCapacities(Context& c);
    SimReply FormatUnit(Context& c);
    SimReply GetPerformance(Context& c);
    SimReply Write10(Context& c);
    SimReply WriteSequential(Context& c, int32_t lba, uint32_t count, uint32_t blockSize);
    SimReply CloseTrackSession(Context& c);
    SimReply SynchronizeCache(Context& c);
    SimReply SendCueSheet(Context& c);
    SimReply ReserveTrack(Context& c);
    SimReply Blank(Context& c);

    void CloseSession();
    bool MediumError(int32_t lba, uint32_t count) const;
    bool ReadCdError(int32_t lba) const;
    // Bytes per block the host sends for a write starting at lba.
    uint32_t BlockSize(int32_t lba) const;
    // Tracks that the table of contents lists: those of closed sessions.
    std::vector<SimTrack> TocTracks() const;

    int32_t saoNext_ = 0;
    bool saoActive_ = false;
};

}  // namespace orvel::sim
