// The sector map of an image: which 2048-byte sectors are taken, by what, and
// which are free.  It hands out no memory; it only records sector ranges.
//
// The address space is tiled by extent records without gaps.  A used extent
// may have several holders (a file present in two file systems, a copied
// node); it turns free only when its last holder lets go, and a freed extent
// always merges with its free neighbours.
//
// Layouts depend on where allocations land, so the choice is fixed: an exact
// fit first (lowest address), else the smallest larger hole (lowest address
// among equals), and the open tail of the address space only when no hole is
// large enough.  Records are kept in ordered maps so that every lookup is
// logarithmic even with hundreds of thousands of extents.
//
// The index of free extents by size serves allocation alone.  Opening an
// image reserves tens of thousands of ranges at given places and allocates
// none, so after a reset the index is not kept; the first allocation builds
// it from the records and from then on it is kept up to date.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "core/status_codes.h"
#include "imagetree/record_arena.h"

class OrvelISOControl;

// One run of sectors.  Nodes keep pointers to these records; a record stays
// put while it is used, so such a pointer is valid until its last holder
// releases it.
// An opened image holds one per file: 16 bytes, so that a record with its
// place in the map takes 48.
struct _ISO_MEM_EXTENT {
    uint32_t FirstSector = 0;
    uint32_t SectorCount = 0;
    int32_t RefCount = 0;  // holders of a used extent, 0 while free
    int8_t InUse = 0;      // 1 used, 0 free
    // Given up while the map was held back (BeginHoldBack): used in name
    // only, so that nothing is placed there until EndHoldBack.
    int8_t HeldBack = 0;

    uint32_t EndSector() const { return FirstSector + SectorCount; }
    bool Holds(uint32_t sector) const { return sector >= FirstSector && sector - FirstSector < SectorCount; }
};
static_assert(sizeof(_ISO_MEM_EXTENT) == 16);

class OrvelISOMemMgr {
public:
    // Status codes of the allocator.
    static constexpr int kOk = 0;
    static constexpr int kNotInUse = 1;
    static constexpr int kNoRoom = 16;
    static constexpr int kStillReferenced = 25;

    // The capacity every image document gives its map.
    static constexpr uint32_t kImageCapacity = 52429500;

    OrvelISOMemMgr(OrvelISOControl* document, uint32_t capacity);
    ~OrvelISOMemMgr();
    OrvelISOMemMgr(const OrvelISOMemMgr&) = delete;
    OrvelISOMemMgr& operator=(const OrvelISOMemMgr&) = delete;

    // The document whose image this map describes.
    OrvelISOControl* Document() const { return document_; }

    // Deletes every record.  The free total is left as it was; only Reset
    // makes the map usable again.
    void FreeAll();
    // One free extent over the whole capacity.
    void Reset();

    int Allocate(_ISO_MEM_EXTENT** extent, uint32_t* firstSector, uint32_t count);
    int AllocateBytes(_ISO_MEM_EXTENT** extent, uint32_t* firstSector, uint64_t byteLength);

    // Takes count sectors at start.  Exact: all of them must be free.  Not
    // exact: a free start gets as much of the range as is free; a used start
    // gets one more holder of the extent holding it, whatever its bounds.
    // Whoever must hold every sector of a range (the data of a file found in
    // an opened image) uses ReserveRange instead.
    int ReserveAt(_ISO_MEM_EXTENT** extent, uint32_t start, uint32_t count, bool exact);
    int ReserveBytesAt(_ISO_MEM_EXTENT** extent, uint32_t start, uint64_t byteLength);
    // Holds every sector of the range: free parts are reserved, used parts
    // gain a holder.  Only the extent holding start is returned.  A request
    // that fails changes nothing.
    int ReserveRange(_ISO_MEM_EXTENT** extent, uint32_t start, uint32_t count, bool exact);

    // One more holder of a used extent; 1 when it is not in use.
    int AddHolder(_ISO_MEM_EXTENT* extent);
    int Release(_ISO_MEM_EXTENT* extent);
    // Drops one holder of every used extent that meets the range (free
    // extents on the way are passed over).  1 when start lies in no used
    // extent.  freedSectors, when given, receives how many sectors turned free.
    int ReleaseRange(_ISO_MEM_EXTENT* extent, uint32_t start, uint32_t count, uint32_t* freedSectors = nullptr);

    int GetUsedEnd(uint32_t* sector);
    _ISO_MEM_EXTENT* FindUsedExtent(uint32_t sector);
    _ISO_MEM_EXTENT* FindFreeExtent(uint32_t sector);

    // Makes the first n sectors of the extent a record of its own and returns
    // it; the extent itself when n equals its count; null when n is larger.
    _ISO_MEM_EXTENT* Split(_ISO_MEM_EXTENT* extent, uint32_t n);

    // While a save in place runs, what it gives up must not be handed out
    // again by Allocate: the image on disk still points there until the
    // save is committed.  Such extents look free to every lookup (and to
    // reservations at given places, which take them back at once) but are
    // left out of allocation.  EndHoldBack frees them for real.
    void BeginHoldBack();
    void EndHoldBack();
    // While holding back: the free sectors of the range are held back too
    // (an image's sectors this map does not hold but the file still uses).
    void HoldBackFree(uint32_t start, uint32_t count);

    // While a save in place runs over an image file that holds another
    // program's data behind its volume, nothing is allocated or reserved
    // from end on: such a request fails with kNoRoom and is noted, so the
    // save can say why.  kNoCeiling lifts it (and forgets the note).
    static constexpr uint32_t kNoCeiling = UINT32_MAX;
    void SetCeiling(uint32_t end);
    uint32_t Ceiling();
    // A save's status as the ceiling explains it: a want of room
    // (kImageNoSpace) after a request failed at the ceiling is the room of
    // what lies behind the volume (kImageDataBehindVolume); any other
    // status as it is.  explanation names what lies there when the caller
    // knows (a partition of the image's own tables), so that an error told
    // during the save says what its status will say.
    int ExplainAtCeiling(int status);
    void SetCeilingExplanation(int explanation);

    uint32_t GetCapacity() const { return capacity_; }
    uint32_t GetUsedTotal();
    uint32_t GetFreeTotal();
    size_t GetExtentCount();
    // Visits every record in address order (under the lock).
    void ForEachExtent(const std::function<void(const _ISO_MEM_EXTENT&)>& visit);

private:
    _ISO_MEM_EXTENT* FindExtent(uint32_t sector);
    _ISO_MEM_EXTENT* FindBestFit(uint32_t count);
    // Whether count sectors from first end at or below the ceiling.
    bool BelowCeiling(uint64_t first, uint64_t count) const;
    _ISO_MEM_EXTENT* NextExtent(const _ISO_MEM_EXTENT* extent);
    // Cuts a free extent after its first n sectors: the record keeps them
    // and a new free record takes the rest, which is returned (null when n
    // is not less than its count).  A free record has no holders, so it can
    // stay where it is: one entry is added to the map and none is moved,
    // which is what opening a large image does once or twice per file.
    _ISO_MEM_EXTENT* CutFree(_ISO_MEM_EXTENT* extent, uint32_t n);
    void MarkUsed(_ISO_MEM_EXTENT* extent);
    void MarkFree(_ISO_MEM_EXTENT* extent);
    void MergeFree(_ISO_MEM_EXTENT* extent);
    _ISO_MEM_EXTENT* TakeFreePart(_ISO_MEM_EXTENT* freeExtent, uint32_t start, uint32_t count);
    int ReleaseLocked(_ISO_MEM_EXTENT* extent);
    void FreeHeldBack(_ISO_MEM_EXTENT* extent);
    void FreeHeldBackIn(uint64_t start, uint64_t end);
    uint32_t SectorSize() const;
    // The free-size index, while it is kept.
    void IndexFree(uint32_t count, uint32_t first);
    void UnindexFree(uint32_t count, uint32_t first);
    void EnsureFreeIndex();

    using Arena = orvel::imagetree::RecordArena;
    template <typename T>
    using ArenaAllocator = orvel::imagetree::ArenaAllocator<T>;
    // Each record lives in its map entry, ordered by its first sector: one
    // allocation per record, and a record stays put while its entry is
    // taken out and put back.
    struct ByFirstSector {
        using is_transparent = void;
        bool operator()(const _ISO_MEM_EXTENT& a, const _ISO_MEM_EXTENT& b) const { return a.FirstSector < b.FirstSector; }
        bool operator()(const _ISO_MEM_EXTENT& a, uint32_t b) const { return a.FirstSector < b; }
        bool operator()(uint32_t a, const _ISO_MEM_EXTENT& b) const { return a < b.FirstSector; }
    };
    using ExtentMap = std::set<_ISO_MEM_EXTENT, ByFirstSector, ArenaAllocator<_ISO_MEM_EXTENT>>;
    // The record of an entry, to change: the map orders by the first sector
    // alone, which only Split changes, with the entry taken out.
    static _ISO_MEM_EXTENT* RecordOf(ExtentMap::iterator entry) { return const_cast<_ISO_MEM_EXTENT*>(&*entry); }
    using FreeSizeSet = std::set<std::pair<uint32_t, uint32_t>, std::less<std::pair<uint32_t, uint32_t>>,
                                 ArenaAllocator<std::pair<uint32_t, uint32_t>>>;
    ExtentMap::iterator EntryOf(const _ISO_MEM_EXTENT* extent);
    void EraseEntry(ExtentMap::iterator entry);

    OrvelISOControl* document_;
    uint32_t capacity_;
    uint32_t usedTotal_ = 0;
    uint32_t freeTotal_ = 0;
    // The records and the maps' nodes; declared first, so it goes last.
    Arena arena_;
    ExtentMap extents_{ArenaAllocator<_ISO_MEM_EXTENT>(&arena_)};  // by first sector
    // (count, first sector) of free extents, while freeIndexed_.
    FreeSizeSet freeBySize_{ArenaAllocator<std::pair<uint32_t, uint32_t>>(&arena_)};
    bool freeIndexed_ = false;
    // The entry of the record a split last left behind, while it exists.
    // An opened image mostly lays files one after another, so the next file
    // lands in that record: looking there first saves a search of the map
    // per file.  Only a cache: answers are the same with it or without.
    mutable ExtentMap::iterator cursor_;
    mutable bool cursorSet_ = false;
    bool holdingBack_ = false;
    uint32_t ceiling_ = kNoCeiling;
    bool refusedAtCeiling_ = false;
    int ceilingExplanation_ = kImageDataBehindVolume;
    std::map<uint32_t, _ISO_MEM_EXTENT*> heldBack_;  // by first sector
    std::recursive_mutex lock_;
};
