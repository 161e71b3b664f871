/*
 * Prepares a source image and the expected result of one edit, then looks for the amount of free
 * disk space at which a save of that edit breaks off after sealing its record. The constructor
 * performs the edit on a full-size copy outside the small disk and stores what the readers see.
 * The search restores the small disk before each attempt and stops at the first torn save, leaving
 * image, record and filler in place for the test.
 */
#include "tests/support/full_disk_save.h"


#include <gtest/gtest.h>

#include "core/status_codes.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/support/apple_volume.h"
#include "tests/support/interrupted_save.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace orvel::test {

FullDiskSave::FullDiskSave(const fs::path& dir)
    : dir_(dir), source_(dir / "full-disk-source.iso"), added_(dir / "added.bin"), disk_(dir / "disk", "tmpfs", "size=6m"),
      image_(dir / "disk" / "img.iso"), filler_(dir / "disk" / "filler")
{
    const fs::path tree = dir / "full-disk-tree";
    fs::create_directories(tree / "docs");
    for (int i = 0; i < 20; ++i)
        WriteWholeFile(tree / "docs" / ("doc_" + std::to_string(i) + ".txt"),
                       PatternBytes(3000 + static_cast<size_t>(i), static_cast<unsigned>(i)));
    WriteWholeFile(tree / kDeleted, std::string(2 * 1024 * 1024, '\0'));
    WriteWholeFile(added_, PatternBytes(1536 * 1024, 7));
    MustRunCommand("genisoimage -quiet -R -J -o " + ShellQuote(source_.string()) + " " + ShellQuote(tree.string()));
    const std::string behind = PatternBytes(64 * 1024, 3);
    std::vector<uint8_t> bytes = ReadWholeFile(source_);
    bytes.insert(bytes.end(), behind.begin(), behind.end());
    WriteWholeFile(source_, bytes.data(), bytes.size());
    // The edit is tried on a copy, because the search copies the unedited source afresh for each
    // attempt.
    const fs::path probe = dir / "full-disk-probe.iso";
    fs::copy_file(source_, probe);
    const CommandResult saved = RunVrelStopped(probe, Commands(), 0);
    EXPECT_EQ(1, saved.exit_code) << saved.output;
    after_ = ReadersSee(probe, dir);
    fs::remove(probe);
}

std::string FullDiskSave::Commands() const
{
    return std::string("-d ") + kDeleted + " -a " + ShellQuote(added_.string());
}

int FullDiskSave::Edit(OrvelISOControl& document) const
{
    OrvelISONodeObject* deleted = document.RootFolder ? document.RootFolder->FindChild(kDeleted) : nullptr;
    if (!deleted)
        return kImageFailed;
    if (int status = document.RootFolder->RemoveChild(deleted))
        return status;
    if (int status = document.RootFolder->AddDiskItem(added_.c_str(), nullptr))
        return status;
    document.SetModified(1);
    return 0;
}

bool FullDiskSave::Tear(const std::function<int()>& save)
{
    if (!disk_.Mounted())
        return false;
    // Too little room fails the save before its seal, enough lets it end;
    // in between lies the room for the record but not its write-back.
    uint64_t low = 0, high = 6 * 1024 * 1024;
    // Each round halves the range, so 6 MiB comes down to 12 KiB, below the limit, after at most
    // nine rounds.
    while (high - low > 16 * 1024) {
        const uint64_t room = (low + high) / 2;
        // The last round's filler and records have to go before the copy, as they take up the room
        // it needs.
        fs::remove(filler_);
        for (const fs::path& record : RecordsIn(image_.parent_path())) fs::remove(record);
        // Runs of zeros become holes, so the file of zeros takes no blocks on the tmpfs until
        // something is written there.
        MustRunCommand("cp --sparse=always " + ShellQuote(source_.string()) + " " + ShellQuote(image_.string()));
        const uint64_t free = disk_.Free();
        // The copy leaves no more than this room already, so it cannot be set up. The search moves
        // down without running the save.
        if (free <= room) {
            high = room;
            continue;
        }
        // fallocate reserves real blocks, where a sparse filler would leave the disk as free as
        // before.
        MustRunCommand("fallocate -l " + std::to_string(free - room) + " " + ShellQuote(filler_.string()));
        const int status = save();
        // A save that ends well had enough room, so the upper bound comes down. A failure with no
        // sealed record had too little, so the lower bound goes up.
        if (status != 0 && SealedRecordBeside(image_))
            return true;
        (status == 0 ? high : low) = room;
    }
    return false;
}

void FullDiskSave::FreeRoom() { fs::remove(filler_); }

}  // namespace orvel::test
