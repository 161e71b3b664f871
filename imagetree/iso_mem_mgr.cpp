#include "imagetree/iso_mem_mgr.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "core/status_codes.h"

namespace {

// Every document keeps 2048-byte sectors; byte lengths are turned into
// sectors with that size.
constexpr uint64_t kSectorBytes = 2048;

}  // namespace

OrvelISOMemMgr::OrvelISOMemMgr(OrvelISOControl* document, uint32_t capacity)
    : document_(document), capacity_(capacity)
{
    Reset();
}

OrvelISOMemMgr::~OrvelISOMemMgr()
{
    FreeAll();
}

uint32_t OrvelISOMemMgr::SectorSize() const
{
    return static_cast<uint32_t>(kSectorBytes);
}

void OrvelISOMemMgr::FreeAll()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    extents_.clear();
    heldBack_.clear();
    holdingBack_ = false;
    cursorSet_ = false;
    freeBySize_.clear();
    freeIndexed_ = false;
    usedTotal_ = 0;
}

void OrvelISOMemMgr::Reset()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    FreeAll();
    freeTotal_ = capacity_;
    if (capacity_ == 0)
        return;
    extents_.insert(_ISO_MEM_EXTENT{0, capacity_, 0, 0});
}

void OrvelISOMemMgr::IndexFree(uint32_t count, uint32_t first)
{
    if (freeIndexed_)
        freeBySize_.emplace(count, first);
}

void OrvelISOMemMgr::UnindexFree(uint32_t count, uint32_t first)
{
    if (freeIndexed_)
        freeBySize_.erase({count, first});
}

void OrvelISOMemMgr::EnsureFreeIndex()
{
    if (freeIndexed_)
        return;
    freeBySize_.clear();
    for (const _ISO_MEM_EXTENT& extent : extents_) {
        if (!extent.InUse)
            freeBySize_.emplace(extent.SectorCount, extent.FirstSector);
    }
    freeIndexed_ = true;
}

_ISO_MEM_EXTENT* OrvelISOMemMgr::FindExtent(uint32_t sector)
{
    if (cursorSet_ && cursor_->Holds(sector))
        return RecordOf(cursor_);
    auto it = extents_.upper_bound(sector);
    if (it == extents_.begin())
        return nullptr;
    _ISO_MEM_EXTENT* extent = RecordOf(std::prev(it));
    return extent->Holds(sector) ? extent : nullptr;
}

OrvelISOMemMgr::ExtentMap::iterator OrvelISOMemMgr::EntryOf(const _ISO_MEM_EXTENT* extent)
{
    if (cursorSet_ && &*cursor_ == extent)
        return cursor_;
    return extents_.find(extent->FirstSector);
}

void OrvelISOMemMgr::EraseEntry(ExtentMap::iterator entry)
{
    if (cursorSet_ && cursor_ == entry)
        cursorSet_ = false;
    extents_.erase(entry);
}

_ISO_MEM_EXTENT* OrvelISOMemMgr::NextExtent(const _ISO_MEM_EXTENT* extent)
{
    auto it = extents_.find(extent->EndSector());
    return it == extents_.end() ? nullptr : RecordOf(it);
}

_ISO_MEM_EXTENT* OrvelISOMemMgr::FindUsedExtent(uint32_t sector)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    _ISO_MEM_EXTENT* extent = FindExtent(sector);
    return extent && extent->InUse && !extent->HeldBack ? extent : nullptr;
}

_ISO_MEM_EXTENT* OrvelISOMemMgr::FindFreeExtent(uint32_t sector)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    _ISO_MEM_EXTENT* extent = FindExtent(sector);
    if (extent && extent->HeldBack) {
        FreeHeldBack(extent);
        extent = FindExtent(sector);
    }
    return extent && !extent->InUse ? extent : nullptr;
}

// The walk this reproduces goes along the free list in address order: the
// first exact fit wins at once; otherwise the first larger extent is the
// candidate and a later one replaces it only when it leaves a smaller
// remainder and is not the last extent of the address space.  That is the
// smallest larger extent, lowest address first, with the tail taken only
// when nothing else is large enough.  Under a ceiling an extent whose first
// count sectors pass it is no candidate (of equal sizes the lowest comes
// first, so when it passes, so do the others).
_ISO_MEM_EXTENT* OrvelISOMemMgr::FindBestFit(uint32_t count)
{
    auto it = freeBySize_.lower_bound({count, 0});
    if (it == freeBySize_.end())
        return nullptr;
    if (it->first == count) {
        _ISO_MEM_EXTENT* exact = RecordOf(extents_.find(it->second));
        if (BelowCeiling(exact->FirstSector, count))
            return exact;
    }
    const _ISO_MEM_EXTENT* last = extents_.empty() ? nullptr : &*std::prev(extents_.end());
    _ISO_MEM_EXTENT* tail = nullptr;
    bool passed = false;
    for (; it != freeBySize_.end(); ++it) {
        _ISO_MEM_EXTENT* extent = RecordOf(extents_.find(it->second));
        if (!BelowCeiling(extent->FirstSector, count)) {
            passed = true;
            continue;
        }
        if (extent != last)
            return extent;
        tail = extent;
    }
    if (!tail && passed)
        refusedAtCeiling_ = true;
    return tail;
}

bool OrvelISOMemMgr::BelowCeiling(uint64_t first, uint64_t count) const
{
    return ceiling_ == kNoCeiling || first + count <= ceiling_;
}

void OrvelISOMemMgr::SetCeiling(uint32_t end)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    ceiling_ = end;
    refusedAtCeiling_ = false;
}

uint32_t OrvelISOMemMgr::Ceiling()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return ceiling_;
}

int OrvelISOMemMgr::ExplainAtCeiling(int status)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return (status == kImageNoSpace && refusedAtCeiling_) || status == kImageDataBehindVolume ? ceilingExplanation_
                                                                                               : status;
}

void OrvelISOMemMgr::SetCeilingExplanation(int explanation)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    ceilingExplanation_ = explanation;
}

_ISO_MEM_EXTENT* OrvelISOMemMgr::Split(_ISO_MEM_EXTENT* extent, uint32_t n)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!extent || n > extent->SectorCount)
        return nullptr;
    if (n == extent->SectorCount)
        return extent;
    // Holders point at the extent, which becomes the tail: its entry is
    // taken out of the map and put back under its new first sector (the
    // record itself stays where it is), and a new record, the head, takes
    // the old first sector.  The free-size entry is reused rather than
    // erased and made again (opening a large image splits once or twice per
    // file).
    auto at = EntryOf(extent);
    // Stepping on from the last entry climbs the whole tree; while an image
    // loads, the split record is mostly the free tail, the last entry.
    const auto after = at == std::prev(extents_.end()) ? extents_.end() : std::next(at);
    if (cursorSet_ && cursor_ == at)
        cursorSet_ = false;
    ExtentMap::node_type entry = extents_.extract(at);
    const uint32_t first = extent->FirstSector;
    _ISO_MEM_EXTENT* head = RecordOf(extents_.emplace_hint(after, _ISO_MEM_EXTENT{first, n, extent->RefCount, extent->InUse}));
    if (freeIndexed_ && !extent->InUse) {
        auto sized = freeBySize_.extract({extent->SectorCount, first});
        if (sized) {
            sized.value() = {head->SectorCount, head->FirstSector};
            freeBySize_.insert(std::move(sized));
        } else {
            freeBySize_.emplace(head->SectorCount, head->FirstSector);
        }
    }
    extent->FirstSector += n;
    extent->SectorCount -= n;
    cursor_ = extents_.insert(after, std::move(entry));
    cursorSet_ = true;
    if (!extent->InUse)
        IndexFree(extent->SectorCount, extent->FirstSector);
    return head;
}

_ISO_MEM_EXTENT* OrvelISOMemMgr::CutFree(_ISO_MEM_EXTENT* extent, uint32_t n)
{
    if (n >= extent->SectorCount)
        return nullptr;
    auto at = EntryOf(extent);
    const auto after = at == std::prev(extents_.end()) ? extents_.end() : std::next(at);
    const uint32_t restFirst = extent->FirstSector + n;
    const uint32_t restCount = extent->SectorCount - n;
    if (freeIndexed_) {
        auto sized = freeBySize_.extract({extent->SectorCount, extent->FirstSector});
        if (sized) {
            sized.value() = {n, extent->FirstSector};
            freeBySize_.insert(std::move(sized));
        } else {
            freeBySize_.emplace(n, extent->FirstSector);
        }
        freeBySize_.emplace(restCount, restFirst);
    }
    extent->SectorCount = n;
    cursor_ = extents_.emplace_hint(after, _ISO_MEM_EXTENT{restFirst, restCount, 0, 0});
    cursorSet_ = true;
    return RecordOf(cursor_);
}

void OrvelISOMemMgr::MarkUsed(_ISO_MEM_EXTENT* extent)
{
    UnindexFree(extent->SectorCount, extent->FirstSector);
    extent->InUse = 1;
    extent->RefCount = 1;
    freeTotal_ -= extent->SectorCount;
    usedTotal_ += extent->SectorCount;
}

void OrvelISOMemMgr::MarkFree(_ISO_MEM_EXTENT* extent)
{
    extent->InUse = 0;
    extent->RefCount = 0;
    usedTotal_ -= extent->SectorCount;
    freeTotal_ += extent->SectorCount;
    IndexFree(extent->SectorCount, extent->FirstSector);
}

// The run of free extents around a freshly freed one becomes one record,
// the first of the run; the others are deleted.  The neighbours are
// reached from the record's own entry: a search of the map per step would
// be most of the cost of freeing thousands of small files.
void OrvelISOMemMgr::MergeFree(_ISO_MEM_EXTENT* extent)
{
    auto at = EntryOf(extent);
    if (at == extents_.end())
        return;  // not a record of this map
    while (at != extents_.begin() && !std::prev(at)->InUse)
        --at;
    _ISO_MEM_EXTENT* first = RecordOf(at);
    UnindexFree(first->SectorCount, first->FirstSector);
    for (auto next = std::next(at);
         next != extents_.end() && next->FirstSector == first->EndSector() && !next->InUse; next = std::next(at)) {
        UnindexFree(next->SectorCount, next->FirstSector);
        first->SectorCount += next->SectorCount;
        EraseEntry(next);
    }
    IndexFree(first->SectorCount, first->FirstSector);
}

int OrvelISOMemMgr::Allocate(_ISO_MEM_EXTENT** extent, uint32_t* firstSector, uint32_t count)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (count == 0 || count > freeTotal_)
        return kNoRoom;
    EnsureFreeIndex();
    _ISO_MEM_EXTENT* fit = FindBestFit(count);
    if (!fit)
        return kNoRoom;
    CutFree(fit, count);
    MarkUsed(fit);
    if (extent)
        *extent = fit;
    if (firstSector)
        *firstSector = fit->FirstSector;
    return kOk;
}

int OrvelISOMemMgr::AllocateBytes(_ISO_MEM_EXTENT** extent, uint32_t* firstSector, uint64_t byteLength)
{
    const uint64_t sectors = (byteLength + SectorSize() - 1) / SectorSize();
    if (sectors == 0 || sectors > UINT32_MAX)
        return kNoRoom;
    return Allocate(extent, firstSector, static_cast<uint32_t>(sectors));
}

// Splits [start, start + count) out of a free extent that holds all of it
// and marks it used.
_ISO_MEM_EXTENT* OrvelISOMemMgr::TakeFreePart(_ISO_MEM_EXTENT* freeExtent, uint32_t start, uint32_t count)
{
    _ISO_MEM_EXTENT* taken = freeExtent;
    if (start > freeExtent->FirstSector)
        taken = CutFree(freeExtent, start - freeExtent->FirstSector);  // the part before stays free
    CutFree(taken, count);
    MarkUsed(taken);
    return taken;
}

int OrvelISOMemMgr::ReserveAt(_ISO_MEM_EXTENT** extent, uint32_t start, uint32_t count, bool exact)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    FreeHeldBackIn(start, uint64_t{start} + count);
    if (count == 0 || count > freeTotal_)
        return kNoRoom;
    _ISO_MEM_EXTENT* holder = FindExtent(start);
    if (holder && !holder->InUse) {
        if (holder->EndSector() - start < count) {
            if (exact)
                return kNoRoom;
            count = holder->EndSector() - start;
        }
        if (!BelowCeiling(start, count)) {
            refusedAtCeiling_ = true;
            return kNoRoom;
        }
        _ISO_MEM_EXTENT* taken = TakeFreePart(holder, start, count);
        if (extent)
            *extent = taken;
        return kOk;
    }
    if (exact || !holder)
        return kNoRoom;
    ++holder->RefCount;
    if (extent)
        *extent = holder;
    return kOk;
}

int OrvelISOMemMgr::ReserveBytesAt(_ISO_MEM_EXTENT** extent, uint32_t start, uint64_t byteLength)
{
    const uint64_t sectors = (byteLength + SectorSize() - 1) / SectorSize();
    if (sectors == 0 || sectors > UINT32_MAX)
        return kNoRoom;
    return ReserveAt(extent, start, static_cast<uint32_t>(sectors), false);
}

// Checks the whole range first and only then changes the map, so that a
// failure leaves nothing half reserved.  The walk is a loop rather than the
// recursion one might write, because a range can cross thousands of extents.
int OrvelISOMemMgr::ReserveRange(_ISO_MEM_EXTENT** extent, uint32_t start, uint32_t count, bool exact)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    FreeHeldBackIn(start, uint64_t{start} + count);
    if (count == 0 || (exact && count > freeTotal_))
        return kNoRoom;
    // A range that passes a ceiling is refused whole.
    if (!BelowCeiling(start, count)) {
        refusedAtCeiling_ = true;
        return kNoRoom;
    }
    const uint64_t end = uint64_t{start} + count;
    // Mostly the range lies in one record (a file's data in a free run, or
    // data another file holds already).
    _ISO_MEM_EXTENT* holder = start < capacity_ ? FindExtent(start) : nullptr;
    if (holder && end <= holder->EndSector()) {
        if (exact && holder->InUse)
            return kNoRoom;
        if (holder->InUse)
            ++holder->RefCount;
        else
            holder = TakeFreePart(holder, start, count);
        if (extent)
            *extent = holder;
        return kOk;
    }
    struct Piece {
        _ISO_MEM_EXTENT* extent;
        uint32_t start;
        uint32_t count;
    };
    std::vector<Piece> pieces;
    for (uint64_t at = start; at < end;) {
        if (at >= capacity_)
            return kNoRoom;
        holder = FindExtent(static_cast<uint32_t>(at));
        if (!holder)
            return kNoRoom;
        const uint64_t pieceEnd = std::min<uint64_t>(end, holder->EndSector());
        if (exact && (holder->InUse || pieceEnd < end))
            return kNoRoom;
        pieces.push_back({holder, static_cast<uint32_t>(at), static_cast<uint32_t>(pieceEnd - at)});
        at = holder->EndSector();
    }
    _ISO_MEM_EXTENT* first = nullptr;
    for (const Piece& piece : pieces) {
        _ISO_MEM_EXTENT* held = piece.extent;
        if (held->InUse)
            ++held->RefCount;
        else
            held = TakeFreePart(held, piece.start, piece.count);
        if (!first)
            first = held;
    }
    if (extent)
        *extent = first;
    return kOk;
}

int OrvelISOMemMgr::ReleaseLocked(_ISO_MEM_EXTENT* extent)
{
    if (!extent || !extent->InUse || extent->HeldBack)
        return kNotInUse;
    if (extent->RefCount > 1) {
        --extent->RefCount;
        return kStillReferenced;
    }
    if (holdingBack_) {
        extent->HeldBack = 1;
        extent->RefCount = 0;
        heldBack_.emplace(extent->FirstSector, extent);
        return kOk;
    }
    MarkFree(extent);
    MergeFree(extent);
    return kOk;
}

void OrvelISOMemMgr::FreeHeldBack(_ISO_MEM_EXTENT* extent)
{
    heldBack_.erase(extent->FirstSector);
    extent->HeldBack = 0;
    MarkFree(extent);
    MergeFree(extent);
}

// Reservations at given places take what is held back there: they choose
// no place, so they cannot land on the old image by chance.
void OrvelISOMemMgr::FreeHeldBackIn(uint64_t start, uint64_t end)
{
    if (heldBack_.empty())
        return;
    auto it = heldBack_.upper_bound(static_cast<uint32_t>(std::min<uint64_t>(start, UINT32_MAX)));
    if (it != heldBack_.begin())
        --it;
    while (it != heldBack_.end() && it->first < end) {
        _ISO_MEM_EXTENT* extent = it->second;
        ++it;
        if (extent->EndSector() > start)
            FreeHeldBack(extent);
    }
}

void OrvelISOMemMgr::BeginHoldBack()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    holdingBack_ = true;
}

void OrvelISOMemMgr::HoldBackFree(uint32_t start, uint32_t count)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!holdingBack_ || count == 0 || start >= capacity_)
        return;
    const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{start} + count, capacity_));
    // The records are walked in order (a range may span thousands of
    // files); taking a free part only splits the record in hand, so the
    // entry after it stays where it was.
    auto entry = extents_.upper_bound(start);
    if (entry == extents_.begin())
        return;
    --entry;
    for (uint32_t at = start; at < end && entry != extents_.end();) {
        _ISO_MEM_EXTENT* extent = RecordOf(entry);
        if (!extent->Holds(at))
            return;
        const uint32_t stop = std::min(end, extent->EndSector());
        ++entry;
        if (!extent->InUse) {
            _ISO_MEM_EXTENT* taken = TakeFreePart(extent, at, stop - at);
            taken->RefCount = 0;
            taken->HeldBack = 1;
            heldBack_.emplace(taken->FirstSector, taken);
        }
        at = stop;
    }
}

void OrvelISOMemMgr::EndHoldBack()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    holdingBack_ = false;
    while (!heldBack_.empty()) FreeHeldBack(heldBack_.begin()->second);
}

int OrvelISOMemMgr::AddHolder(_ISO_MEM_EXTENT* extent)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!extent || !extent->InUse || extent->HeldBack)
        return kNotInUse;
    ++extent->RefCount;
    return kOk;
}

int OrvelISOMemMgr::Release(_ISO_MEM_EXTENT* extent)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return ReleaseLocked(extent);
}

int OrvelISOMemMgr::ReleaseRange(_ISO_MEM_EXTENT* extent, uint32_t start, uint32_t count, uint32_t* freedSectors)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (freedSectors)
        *freedSectors = 0;
    _ISO_MEM_EXTENT* holder = extent && extent->InUse && extent->Holds(start) ? extent : FindExtent(start);
    if (!holder || !holder->InUse || holder->HeldBack)
        return kNotInUse;
    const uint64_t end = uint64_t{start} + count;
    if (end <= holder->EndSector()) {  // the usual case: one record holds it all
        const uint32_t sectors = holder->SectorCount;
        if (ReleaseLocked(holder) == kOk && freedSectors)
            *freedSectors = sectors;
        return kOk;
    }
    // Collect first: releasing merges free records, and only used records
    // are sure to survive that.
    std::vector<_ISO_MEM_EXTENT*> used;
    for (_ISO_MEM_EXTENT* at = holder; at && at->FirstSector < end; at = NextExtent(at)) {
        if (at->InUse && !at->HeldBack)
            used.push_back(at);
    }
    for (_ISO_MEM_EXTENT* at : used) {
        const uint32_t sectors = at->SectorCount;
        if (ReleaseLocked(at) == kOk && freedSectors)
            *freedSectors += sectors;
    }
    return kOk;
}

int OrvelISOMemMgr::GetUsedEnd(uint32_t* sector)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    uint32_t end = 0;
    for (auto it = extents_.rbegin(); it != extents_.rend(); ++it) {
        if (it->InUse && !it->HeldBack) {
            end = it->EndSector();
            break;
        }
    }
    if (sector)
        *sector = end;
    return kOk;
}

uint32_t OrvelISOMemMgr::GetUsedTotal()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return usedTotal_;
}

uint32_t OrvelISOMemMgr::GetFreeTotal()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return freeTotal_;
}

size_t OrvelISOMemMgr::GetExtentCount()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return extents_.size();
}

void OrvelISOMemMgr::ForEachExtent(const std::function<void(const _ISO_MEM_EXTENT&)>& visit)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (const _ISO_MEM_EXTENT& extent : extents_) {
        if (extent.HeldBack) {
            _ISO_MEM_EXTENT shown = extent;
            shown.InUse = shown.HeldBack = 0;
            visit(shown);
        } else {
            visit(extent);
        }
    }
}
