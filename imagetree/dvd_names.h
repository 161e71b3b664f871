// The fixed names and header fields of a DVD-Video VIDEO_TS folder, and the
// look-ups of those names in the image tree (names compared without regard
// to case, as the tree does).
#pragma once

#include <cstdint>
#include <string>

class OrvelISONodeFile;
class OrvelISONodeTree;

namespace orvel::dvd {

inline constexpr char kAudioFolder[] = "AUDIO_TS";
inline constexpr char kVideoFolder[] = "VIDEO_TS";
inline constexpr char kManagerIfo[] = "VIDEO_TS.IFO";
inline constexpr char kManagerVob[] = "VIDEO_TS.VOB";
inline constexpr char kManagerBup[] = "VIDEO_TS.BUP";
inline constexpr char kManagerIdentifier[] = "DVDVIDEO-VMG";
inline constexpr char kTitleSetIdentifier[] = "DVDVIDEO-VTS";
// Title sets are numbered in two digits.
inline constexpr int kMaxTitleSets = 99;

// Big-endian 32-bit fields of both IFO headers.
inline constexpr uint32_t kSetLastSector = 12;   // last sector of the set, relative to its start
inline constexpr uint32_t kIfoLastSector = 28;   // last sector of the IFO itself
inline constexpr uint32_t kMenuVobStart = 0xC0;  // first sector of the menu VOB, 0 when none
inline constexpr uint32_t kTitleVobStart = 0xC4; // title sets: first sector of the title VOBs
inline constexpr uint32_t kHeaderBytes = 0xC8;

std::string TitleSetIfo(int set);
std::string TitleSetBup(int set);
std::string TitleSetVob(int set, int part);

// True when the first 12 bytes are the identifier, in any case.
bool HasIdentifier(const char* head, const char* identifier);
uint32_t ReadBe32(const uint8_t* bytes);

OrvelISONodeTree* FindFolder(OrvelISONodeTree* parent, const std::string& name);
OrvelISONodeFile* FindFile(OrvelISONodeTree* parent, const std::string& name);

}  // namespace orvel::dvd
