// The sessions of an image file that has grown by sessions appended to it.
//
// Such a file keeps in its first 32 sectors a copy of the newest session's
// volume descriptors (the set at sector 16, which every reader of a plain
// image takes; its volume space size counts from sector 0) and lists its
// sessions by chaining them: the first starts at sector 32; each holds its
// own descriptor set 16 sectors after its start, whose volume space size
// counts the session's own sectors; the next starts at the first multiple
// of 32 sectors after its end.  Readers list the sessions by that chain and
// can mount any of them by its start.
#pragma once

#include <cstdint>

class OrvelFile;

namespace orvel::iso9660 {

inline constexpr uint32_t kFirstSessionStart = 32;
inline constexpr uint32_t kSessionAlignment = 32;

struct GrownSessions {
    uint32_t Count = 0;           // sessions in the chain
    uint32_t LastStart = 0;       // the session the set at 16 copies; 0: none
    uint32_t LastTerminator = 0;  // the terminator of that session's own set
};

// Follows the chain from sector 32 through an image of imageSectors sectors
// whose set at 16 has primary (2048 bytes).  A session whose own primary
// descriptor names the same root directory is the one the set at 16 copies;
// the last such one is taken.  0 (LastStart 0 when the image is no such
// file), or the status of a failed read.
int FindGrownSessions(OrvelFile* file, uint64_t imageSectors, const uint8_t* primary, GrownSessions& out);

}  // namespace orvel::iso9660
