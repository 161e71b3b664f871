// A simulated drive reached through a drive record, as the wrappers see any
// pass-through drive, plus small ISO fixtures made by xorriso.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "drive_commands/drive_list.h"
#include "drives/sim/sim_device.h"
#include "tests/support/test_support.h"

namespace orvel::test {

class SimHandle {
public:
    SimHandle()
    {
        handle_.kind = kCdcTransportPassThrough;
        auto device = std::make_unique<orvel::sim::SimDevice>();
        sim_ = device.get();
        handle_.device = std::move(device);
        handle_.path = "memory";
        // The status-reading wrappers refuse to work before the layer started.
        CDC_Layer().ready = 256;
        CDC_Layer().legacy = 0;
    }
    _CDC_HANDLE1* get() { return &handle_; }
    orvel::sim::SimDrive& drive() { return sim_->drive; }
    orvel::sim::SimDisc& disc() { return sim_->drive.disc; }

    // The log as text lines, and how many commands had the given opcode.
    std::vector<std::string> Log() const
    {
        std::vector<std::string> lines;
        for (const auto& entry : sim_->drive.log) lines.push_back(entry.Text());
        return lines;
    }
    std::vector<const orvel::sim::SimLogEntry*> Commands(uint8_t opcode) const
    {
        std::vector<const orvel::sim::SimLogEntry*> found;
        for (const auto& entry : sim_->drive.log)
            if (entry.cdb[0] == opcode) found.push_back(&entry);
        return found;
    }
    void ClearLog() { sim_->drive.log.clear(); }

private:
    _CDC_HANDLE1 handle_;
    orvel::sim::SimDevice* sim_;
};

// An ISO made by xorriso from one file of the given size whose bytes follow
// a counting pattern; returns its path.
inline std::string MakeIso(const TempDir& dir, const std::string& name, size_t fileSize)
{
    std::filesystem::create_directories(dir.path() / "tree");
    std::vector<uint8_t> bytes(fileSize);
    for (size_t i = 0; i < fileSize; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 2048);
    WriteWholeFile(dir.path() / "tree" / "data.bin", bytes.data(), bytes.size());
    std::string iso = (dir.path() / name).string();
    CommandResult r = RunCommand("xorriso -as mkisofs -quiet -V ORVELTEST -o " + ShellQuote(iso) + " " +
                                 ShellQuote((dir.path() / "tree").string()));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return iso;
}

}  // namespace orvel::test
