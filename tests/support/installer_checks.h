// Checks that an installer image saved to a new file still carries what
// its source had for booting as a disk, read with independent tools
// (xorriso's system area report, sfdisk, isoinfo) and the raw bytes of the
// MBR, never with our own reader.
#pragma once

#include <filesystem>

namespace orvel::test {

// The saved image's system area follows its source's: the MBR's boot code,
// disk signature, and each entry's status and type are the source's; every
// entry's CHS fields agree with its blocks; what an entry other than the
// one covering the volume points at holds the same bytes as in the source
// (an EFI image, an appended partition); the entry covering the volume
// covers the saved volume; the GPT keeps its disk and partition GUIDs,
// types, names and flags, and its backup header is the file's last block;
// and where the isohybrid boot code named the BIOS boot image, it names
// the saved one.  Failures are added to the running test.
void ExpectSystemAreaFollows(const std::filesystem::path& source, const std::filesystem::path& saved);

// An installer image's tables still agree with the volume: MBR entry 2 and
// a GPT entry name the EFI image where the UEFI El Torito entry boots it
// (when it has one), fsck.fat finds its FAT there, sgdisk finds nothing the
// source did not have, and it boots as a CD and as a disk (when boots).
// Saved in place, the tables are the source's own, byte for byte as the
// tools read them; saved to a new file, its system area follows the
// source's (ExpectSystemAreaFollows).
void ExpectInstallerTablesAgree(const std::filesystem::path& image, const std::filesystem::path& source,
                                bool inPlace, bool boots = true);

}  // namespace orvel::test

namespace orvel::test {

// The end (in 2048-byte sectors) of the last sector the image's ISO 9660
// and Joliet trees use, their folders and files, as isoinfo lists them.
uint64_t LastUsedSectorEnd(const std::filesystem::path& image);

// The zero sectors that end the image's volume (as isoinfo reads its size,
// as far as the file holds it), counted back to its last used sector.
uint64_t ZeroPaddingBehindLastUsed(const std::filesystem::path& image);

// The saved image keeps at least the zeros its source had behind its last
// used sector: its file holds its volume, and the volume ends in at least
// as many sectors of zeros behind its last used sector.  Failures are
// added to the running test.
void ExpectPaddingKept(const std::filesystem::path& source, const std::filesystem::path& saved);

}  // namespace orvel::test
