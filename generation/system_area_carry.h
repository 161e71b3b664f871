// What a save to a new file keeps of an installer image's system area.  An
// image that boots as a disk too carries an MBR (an isohybrid one whose boot
// code names the BIOS boot image by its block) and often a GPT, whose
// entries cover the volume, point at boot images inside it, or at
// partitions appended behind it.  The new file gets the source's sectors
// 0-15, the appended partitions behind its own volume, a backup GPT at its
// end, and every entry, checksum and the boot code's block rewritten to
// where things now lie.  Whether that can be done is decided before the
// target is created; the rewriting runs once the volume is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class OrvelISOControl;
class OrvelOuputControl;
class OrvelISONodeObject;

struct SystemAreaCarry {
    // Something to carry: the source keeps a system area with an MBR entry
    // or a GPT header.  Without it the new file is the volume alone.
    bool Active = false;

    // One pointer of the tables into the image, in 512-byte blocks.
    struct Entry {
        // HybridBootCode: the 64-bit block at byte 432 that an isohybrid's
        // or grub's MBR boot code loads; Apm: an Apple partition map entry
        // (its start, count and data count fields in the map's own blocks).
        enum class Kind { Mbr, Gpt, HybridBootCode, Apm } Table = Kind::Mbr;
        enum class Place { Covering, Inside, Appended } Where = Place::Covering;
        size_t Offset = 0;     // of the entry (or of the boot code's field) in the area
        uint64_t Start = 0;    // first block
        uint64_t Blocks = 0;   // blocks it covers (1 for the boot code's field)
        // Inside the volume: what it points at, as the save carries it.
        // A boot catalog entry (its load-sector field in the catalog) or a
        // file of the tree whose data starts there.
        bool FromCatalog = false;
        uint32_t CatalogField = 0;
        const OrvelISONodeObject* File = nullptr;
        // Blocks past the place it points at that the field names (grub's
        // boot code names its core image, 4 blocks into the boot image).
        uint64_t Bias = 0;
    };

    std::vector<uint8_t> Area;  // the source's sectors 0-15
    std::vector<Entry> Entries;
    uint64_t FileBlocks = 0;    // the source stream's length in blocks
    uint32_t VolumeEnd = 0;     // sectors of the source's volume

    // The GPT: its primary header at block 1 and its entry array in the
    // area, the backup header at the file's last block.
    bool HasGpt = false;
    uint64_t GptEntriesBlock = 0;
    uint32_t GptEntryCount = 0;
    uint32_t GptEntrySize = 0;
    uint32_t GptHeaderSize = 0;
    uint64_t GptLastUsable = 0;

    // Partitions behind the volume: source sectors [AppendedFirst,
    // AppendedEnd), copied behind the new volume as one run, aligned as
    // the source aligned it.
    bool HasAppended = false;
    uint32_t AppendedFirst = 0;
    uint32_t AppendedEnd = 0;
    uint32_t AppendedAlign = 1;
    // Boot catalog entries that boot from an appended partition: their
    // load-sector fields and source sectors.
    std::vector<std::pair<uint32_t, uint32_t>> CatalogIntoAppended;

    // An Apple partition map beside the MBR and GPT: 512-byte blocks per
    // block of the map.
    uint32_t ApmUnit = 0;
    // The source's map and GPT describe its Apple volume, which the save
    // writes anew or leaves out (generation/apple_map_beside_tables.h):
    // the area is already reworked for it.  With a volume written, its map
    // and first sectors are taken from the new file, the map's up to this
    // byte; 0 otherwise.
    uint32_t AppleMapEnd = 0;

    // When the tables cannot be carried (Active false though the source
    // has them): the ways of booting the source had through them, which
    // the new file, with sectors 0-15 as a new image has them, loses, and
    // why.  The save goes on and tells the user (LostBootNotice).
    unsigned LostBootPaths = 0;
    std::string NotCarriedWhy;

    // Blocks the source's length was a multiple of (up to 1 MiB): the new
    // file's length keeps it, as a disk's cylinder alignment.
    uint64_t FileAlign = 4;
};

// Ways of booting that the tables of a system area serve.
enum SystemAreaBootPath : unsigned {
    kBootsAsDiskByBios = 1,  // MBR boot code
    kBootsAsDiskByUefi = 2,  // an EFI system partition in the MBR, GPT or Apple map
};

// Before anything is written: reads the source's system area and decides
// what the new image carries.  When it cannot be carried faithfully (an
// entry points at something the new image no longer holds as the source
// did, the new image writes into the system area itself (the PSP layout,
// an Apple volume's partition map unless the source's map lies beside its
// MBR and GPT in the form an Apple volume can keep) or is a raw track
// (rawTarget), the GPT lies outside the system area, fails its checksums
// or has no backup at the file's end), carry stays inactive with
// LostBootPaths and NotCarriedWhy set: the new file then has sectors 0-15
// as any new image.  appleVolume: the save writes an Apple volume.
// 0 (also when there is nothing to carry), or kImageReadFailed.
int PlanSystemAreaCarry(OrvelISOControl* document, bool appleVolume, bool psp, bool rawTarget,
                        SystemAreaCarry& carry);

// Leaves the tables out after all, for why (an entry whose target the
// write did not place as planned): LostBootPaths tells what that costs.
void GiveUpSystemAreaCarry(SystemAreaCarry& carry, std::string why);

// After GiveUpSystemAreaCarry on a file whose Apple volume was written with
// its map beside the tables (AppleMapEnd): the volume's own map over the
// first four blocks of the file at path instead, so that the volume is
// still found.  0, or the read or write failure.
int PutOwnAppleMapBack(const std::string& path);

// What the user is told of a new file at path whose source's tables were
// not carried: the ways of booting it lost, and why.  Empty when nothing
// was left out.
std::string LostBootNotice(const SystemAreaCarry& carry, const std::string& path);

// After the new volume (imageEnd sectors) is in the file at path: writes
// the carried system area with its tables rewritten, copies the appended
// partitions behind the volume, writes the backup GPT, points catalog
// entries that boot from an appended partition at its copy, and sets the
// file's length.  output is the save's output context (where the files of
// the tree were placed).  0, kImageSystemAreaNotCarried when what an entry
// points at was not placed after all (nothing is written then), or the
// read or write failure.
int CarrySystemArea(OrvelISOControl* document, const OrvelOuputControl* output, const SystemAreaCarry& carry,
                    const std::string& path, uint32_t imageEnd);
