// A save in place stopped by a disk that fills up inside its write-back:
// the record beside the image sealed, the image half written.  The save is
// run by whoever the test is (vrel, a document, the window), so the failure
// is met where a user meets it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/scratch_mount.h"

class OrvelISOControl;

namespace orvel::test {

// A Rock Ridge and Joliet image made by genisoimage whose 2 MiB file of
// zeros lies in the file as a hole, with another program's 64 KiB behind
// the volume, on a small tmpfs of its own.  The save deletes the zeros and
// adds a file of 1.5 MiB: with the data behind the volume every write goes
// through the record, and the write-back fills the hole, which is where a
// disk with room for the record alone gives out.
class FullDiskSave {
public:
    explicit FullDiskSave(const std::filesystem::path& dir);
    bool Mounted() const { return disk_.Mounted(); }
    // The image on the small disk, the file the save adds, and the name of
    // the file it deletes from the image's root.
    const std::filesystem::path& Image() const { return image_; }
    const std::filesystem::path& Added() const { return added_; }
    static constexpr const char* kDeleted = "zeros.bin";
    // vrel's commands of the save, and the same edit made on a document
    // that has the image open (0, or why it could not be made).
    std::string Commands() const;
    int Edit(OrvelISOControl& document) const;
    // What independent readers see of the image once the save is done.
    const std::string& After() const { return after_; }
    // Puts the source at Image() and fills the disk up to a room left, for
    // rooms found by halving, and runs save (which returns the save's
    // status) until the save fails with its record sealed beside the image.
    // True then, the image and the full disk left so.
    bool Tear(const std::function<int()>& save);
    // Room again, as when the user has cleared the disk.
    void FreeRoom();

private:
    std::filesystem::path dir_;
    std::filesystem::path source_;
    std::filesystem::path added_;
    ScratchMount disk_;
    std::filesystem::path image_;
    std::filesystem::path filler_;
    std::string after_;
};

}  // namespace orvel::test
