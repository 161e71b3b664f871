// What lies in an opened image's file behind its volume.  A save in place
// owns only the volume it writes: bytes past the volume's end that are not
// zero (an installer's partition appended behind the ISO volume, an audio
// track behind a data track in one raw file, another program's data) are
// someone else's, and the save neither places anything there nor cuts the
// file below them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

class OrvelISOControl;

struct VolumeTail {
    // Stream sectors the volume takes: as far as its descriptors on disk
    // count, or the document's map holds, whichever reaches further.
    uint32_t VolumeEnd = 0;
    // The first stream sector from VolumeEnd on that is not free; from it
    // to the file's end everything is someone else's.  Nothing when all
    // that follows the volume is free.
    std::optional<uint32_t> ForeignStart;
    // Why nothing is placed from ForeignStart on, the status a save that
    // needs that room is refused with: kImageDataBehindVolume, or
    // kImagePartitionBehindVolume where a partition of the image's own
    // tables starts there, kImageBackupGptInTheWay where a copy of a sound
    // GPT lies there, kImageGptDamaged where the GPT is one a save cannot
    // follow.  Decided here, once, so that what a save reports while it
    // runs and what it ends with say the same.
    int ForeignReason = 0;
    // The image's UDF anchors past sector 512 (those at its end, which
    // readers look for from the last sector): a save that leaves them
    // behind its own volume, in a file that keeps its length, points them
    // at the new one instead of the descriptors it replaced.
    std::vector<uint32_t> UDFAnchors;
};

// Reads the file behind the document's ISO 9660 volume, before a save in
// place writes anything.  A sector there is free when its bytes are zeros;
// in a raw track also when it is a sector of the track's own mode and form
// whose user data is zeros (the track's padding, as a drive reads it).  An
// audio sector, a sector of another mode, Form 2, or anything else is not.
// The volume reaches as far as its ISO 9660 descriptors count and, with a
// UDF volume, as far as the UDF descriptors, partition and the anchors at
// its end go.  An image with neither, or in a container whose sectors this
// does not know how to find, has no tail found.  Every copy of the GPT
// (partition_tables.h) lies behind the volume as someone else's, and a GPT
// that cannot be followed keeps the volume within its end.  0, or
// kImageReadFailed.
int FindVolumeTail(OrvelISOControl* document, VolumeTail& tail);
