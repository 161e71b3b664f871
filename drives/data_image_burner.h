// Writing one data image of 2048-byte blocks onto a blank disc: one track in
// track-at-once mode on CD, and the four DVD families (DVD+R, DVD-R, DVD-RW,
// DVD+RW), all over one write loop.  The caller opens the source (an image
// file, a document's own file or a block store) and ejects the disc after.
#pragma once

#include <cstdint>

#include "drive_commands/cdc_request.h"
#include "drive_commands/mmc_recording.h"
#include "drives/burn_settings.h"

class OrvelFile;

// Current MMC profiles the burners tell apart.
inline constexpr uint16_t kProfileCdR = 0x09;
inline constexpr uint16_t kProfileCdRw = 0x0A;
inline constexpr uint16_t kProfileDvdMinusR = 0x11;
inline constexpr uint16_t kProfileDvdMinusRwOverwrite = 0x13;
inline constexpr uint16_t kProfileDvdMinusRwSequential = 0x14;
inline constexpr uint16_t kProfileDvdPlusRw = 0x1A;
inline constexpr uint16_t kProfileDvdPlusR = 0x1B;

// The largest DVD-R/-RW recording when the disc reports no capacity of its
// own (single-layer 4.7 GB).
inline constexpr uint32_t kDvdDefaultCapacity = 2464153;

inline bool IsCdProfile(uint16_t profile) { return profile >= 0x08 && profile <= 0x0A; }
inline bool IsDvdProfile(uint16_t profile) { return profile >= 0x10 && profile <= 0x2B; }

// The medium's current profile, or 0 when the drive does not say.
uint16_t CurrentProfile(_CDC_HANDLE1* drive);

// (blocks + padding) rounded down to a whole 16-block ECC unit.
uint32_t PaddedDvdTotal(uint32_t blocks, uint32_t padding);

// Asks the drive to stream at its own reported speeds, the write size
// capped; nothing when GET PERFORMANCE fails.  The answer is not examined.
void RequestDvdStreaming(_CDC_HANDLE1* drive);

// The descriptor of the given format type in a READ FORMAT CAPACITIES list
// (the current-capacity descriptor, the first, is not one); false when the
// list has none.
bool FindFormatDescriptor(_Array<_CDC_FORMAT_CAPACITY_DESCRIPTOR>& list, uint8_t type,
                          _CDC_FORMAT_CAPACITY_DESCRIPTOR* found);

class DataImageBurner {
public:
    DataImageBurner(_CDC_HANDLE1* drive, const BurnSettings& settings, BurnObserver& observer, OrvelFile* source)
        : drive_(drive), settings_(settings), observer_(observer), source_(source)
    {
    }

    // Picks the routine by the medium's current profile (a CD's last
    // possible lead-out start decides nothing: write-once DVD media report
    // one too).  1 for a medium no routine writes.
    int Burn();

    // CD track at once; the image must end before the last possible lead-out.
    int BurnCD();
    int BurnDVDPlusR();
    int BurnDVDMinusR();
    int BurnDVDMinusRW();
    int BurnDVDPlusRW();

    // Blocks of the source, whole 2048-byte ones.
    uint32_t Blocks() const { return blocks_; }

private:
    struct Loop {
        uint32_t total = 0;       // blocks to write, padding included
        uint32_t per = 0;         // blocks per command
        bool padded = false;      // zeros behind the image
        bool every64 = false;     // progress every 64 blocks and at the end
    };
    // Reads the source size; false when it cannot be sought.
    bool MeasureSource();
    // Blocks per command of the padded DVD routines and the buffer size.
    Loop PaddedLoop() const;
    int WriteLoop(const Loop& loop);
    // 0, or the status of a failed capacity check or format.
    int FormatDVDMinusRW(uint32_t total);
    int FormatDVDPlusRW(bool* formatted);

    _CDC_HANDLE1* drive_;
    BurnSettings settings_;
    BurnObserver& observer_;
    OrvelFile* source_;
    uint32_t blocks_ = 0;
};
