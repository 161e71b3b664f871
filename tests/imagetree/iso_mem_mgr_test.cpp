#include "imagetree/iso_mem_mgr.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Checks the map's invariants: the extents tile the address space, no two
// free extents touch, the totals add up and every used extent is held.
std::string CheckTiling(OrvelISOMemMgr& map)
{
    uint32_t next = 0;
    uint32_t used = 0;
    uint32_t freeSectors = 0;
    bool previousFree = false;
    std::string fault;
    map.ForEachExtent([&](const _ISO_MEM_EXTENT& e) {
        if (!fault.empty())
            return;
        if (e.FirstSector != next)
            fault = "gap or overlap at " + std::to_string(next);
        else if (e.SectorCount == 0)
            fault = "empty extent at " + std::to_string(next);
        else if (!e.InUse && previousFree)
            fault = "unmerged free extents at " + std::to_string(next);
        else if (e.InUse && e.RefCount < 1)
            fault = "used extent without holder at " + std::to_string(next);
        else if (!e.InUse && e.RefCount != 0)
            fault = "free extent with holders at " + std::to_string(next);
        (e.InUse ? used : freeSectors) += e.SectorCount;
        previousFree = !e.InUse;
        next = e.EndSector();
    });
    if (!fault.empty())
        return fault;
    if (next != map.GetCapacity())
        return "extents end at " + std::to_string(next);
    if (used != map.GetUsedTotal() || freeSectors != map.GetFreeTotal())
        return "totals do not match";
    return "";
}

uint32_t AllocateAt(OrvelISOMemMgr& map, uint32_t count)
{
    uint32_t first = UINT32_MAX;
    EXPECT_EQ(map.Allocate(nullptr, &first, count), 0);
    return first;
}

TEST(OrvelISOMemMgr, AllocatesFromTheLowEndAndAfterReservedSystemArea)
{
    OrvelISOMemMgr map(nullptr, 1000);
    EXPECT_EQ(AllocateAt(map, 10), 0u);
    map.Reset();
    _ISO_MEM_EXTENT* system = nullptr;
    ASSERT_EQ(map.ReserveAt(&system, 0, 16, false), 0);
    EXPECT_EQ(system->FirstSector, 0u);
    EXPECT_EQ(system->SectorCount, 16u);
    EXPECT_EQ(AllocateAt(map, 10), 16u);
    EXPECT_EQ(CheckTiling(map), "");
}

// Holes of 5 and 3 sectors before the free tail.
struct FitCase {
    uint32_t count;
    uint32_t expectedFirst;
};
class BestFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(BestFit, ChoosesExactThenSmallestHoleThenTail)
{
    OrvelISOMemMgr map(nullptr, 1000);
    _ISO_MEM_EXTENT* a = nullptr;
    _ISO_MEM_EXTENT* b = nullptr;
    ASSERT_EQ(map.ReserveAt(nullptr, 0, 10, true), 0);
    ASSERT_EQ(map.ReserveAt(&a, 10, 5, true), 0);   // hole of 5 later
    ASSERT_EQ(map.ReserveAt(nullptr, 15, 10, true), 0);
    ASSERT_EQ(map.ReserveAt(&b, 25, 3, true), 0);   // hole of 3 later
    ASSERT_EQ(map.ReserveAt(nullptr, 28, 10, true), 0);
    ASSERT_EQ(map.Release(a), 0);
    ASSERT_EQ(map.Release(b), 0);
    EXPECT_EQ(AllocateAt(map, GetParam().count), GetParam().expectedFirst);
    EXPECT_EQ(CheckTiling(map), "");
}

INSTANTIATE_TEST_SUITE_P(OrvelISOMemMgr, BestFit,
                         ::testing::Values(FitCase{3, 25}, FitCase{4, 10}, FitCase{5, 10}, FitCase{6, 38},
                                           FitCase{2, 25}));

TEST(OrvelISOMemMgr, BestFitPrefersLowerAddressAmongEqualHolesAndTheTailLast)
{
    OrvelISOMemMgr map(nullptr, 100);
    std::vector<_ISO_MEM_EXTENT*> holes;
    for (uint32_t first : {10u, 30u, 50u}) {
        _ISO_MEM_EXTENT* hole = nullptr;
        ASSERT_EQ(map.ReserveAt(&hole, first, 6, true), 0);
        holes.push_back(hole);
    }
    ASSERT_EQ(map.ReserveAt(nullptr, 0, 10, true), 0);
    ASSERT_EQ(map.ReserveAt(nullptr, 16, 14, true), 0);
    ASSERT_EQ(map.ReserveAt(nullptr, 36, 14, true), 0);
    ASSERT_EQ(map.ReserveAt(nullptr, 56, 4, true), 0);  // tail 60..99 is 40 long
    for (auto* hole : holes)
        ASSERT_EQ(map.Release(hole), 0);
    EXPECT_EQ(AllocateAt(map, 4), 10u);
    EXPECT_EQ(AllocateAt(map, 6), 30u);
    EXPECT_EQ(AllocateAt(map, 2), 14u);  // the 2 left of the first hole fit exactly
    EXPECT_EQ(AllocateAt(map, 7), 60u);  // nothing but the tail is large enough
    EXPECT_EQ(CheckTiling(map), "");
}

TEST(OrvelISOMemMgr, RequestsThatCannotBeMet)
{
    OrvelISOMemMgr map(nullptr, 100);
    EXPECT_EQ(map.Allocate(nullptr, nullptr, 0), 16);
    EXPECT_EQ(map.Allocate(nullptr, nullptr, 101), 16);
    EXPECT_EQ(map.AllocateBytes(nullptr, nullptr, 0), 16);
    EXPECT_EQ(map.ReserveAt(nullptr, 0, 0, false), 16);
    EXPECT_EQ(map.ReserveAt(nullptr, 100, 1, false), 16);
    EXPECT_EQ(map.ReserveRange(nullptr, 90, 20, false), 16);  // runs past the capacity
    EXPECT_EQ(map.ReserveRange(nullptr, 0, 0, false), 16);
    EXPECT_EQ(map.GetUsedTotal(), 0u);
    EXPECT_EQ(map.GetExtentCount(), 1u);
    // Fragmented: 50 free sectors in total but no hole of 30.
    for (uint32_t s = 0; s < 100; s += 2)
        ASSERT_EQ(map.ReserveAt(nullptr, s, 1, true), 0);
    EXPECT_EQ(map.Allocate(nullptr, nullptr, 2), 16);
    EXPECT_EQ(CheckTiling(map), "");
}

TEST(OrvelISOMemMgr, AllocateBytesRoundsUpToWholeSectors)
{
    OrvelISOMemMgr map(nullptr, 100);
    _ISO_MEM_EXTENT* e = nullptr;
    ASSERT_EQ(map.AllocateBytes(&e, nullptr, 2049), 0);
    EXPECT_EQ(e->SectorCount, 2u);
    ASSERT_EQ(map.AllocateBytes(&e, nullptr, 2048), 0);
    EXPECT_EQ(e->SectorCount, 1u);
    ASSERT_EQ(map.ReserveBytesAt(&e, 50, 1), 0);
    EXPECT_EQ(e->SectorCount, 1u);
}

TEST(OrvelISOMemMgr, ReserveAtOverAUsedEnd)
{
    OrvelISOMemMgr map(nullptr, 100);
    ASSERT_EQ(map.ReserveAt(nullptr, 20, 10, true), 0);
    _ISO_MEM_EXTENT* e = nullptr;
    EXPECT_EQ(map.ReserveAt(&e, 15, 10, true), 16);
    EXPECT_EQ(map.GetUsedTotal(), 10u);
    ASSERT_EQ(map.ReserveAt(&e, 15, 10, false), 0);
    EXPECT_EQ(e->FirstSector, 15u);
    EXPECT_EQ(e->SectorCount, 5u);
    EXPECT_EQ(map.GetUsedTotal(), 15u);
    EXPECT_EQ(CheckTiling(map), "");
}

TEST(OrvelISOMemMgr, SharedExtentNeedsEveryHolderToLetGo)
{
    OrvelISOMemMgr map(nullptr, 100);
    _ISO_MEM_EXTENT* first = nullptr;
    _ISO_MEM_EXTENT* again = nullptr;
    ASSERT_EQ(map.ReserveAt(&first, 40, 10, true), 0);
    ASSERT_EQ(map.ReserveAt(&again, 40, 3, false), 0);
    EXPECT_EQ(again, first);
    ASSERT_EQ(map.ReserveAt(&again, 45, 30, false), 0);  // starts inside: shares whatever the bounds
    EXPECT_EQ(again, first);
    EXPECT_EQ(first->RefCount, 3);
    EXPECT_EQ(map.ReserveAt(nullptr, 40, 1, true), 16);
    EXPECT_EQ(map.Release(first), 25);
    EXPECT_EQ(map.Release(first), 25);
    EXPECT_EQ(map.Release(first), 0);
    EXPECT_EQ(map.GetExtentCount(), 1u);  // merged with both free neighbours
    EXPECT_EQ(map.GetUsedTotal(), 0u);
    EXPECT_EQ(CheckTiling(map), "");
}

TEST(OrvelISOMemMgr, ReleasingBetweenTwoFreeExtentsMergesAllThree)
{
    OrvelISOMemMgr map(nullptr, 30);
    _ISO_MEM_EXTENT* a = nullptr;
    _ISO_MEM_EXTENT* b = nullptr;
    _ISO_MEM_EXTENT* c = nullptr;
    ASSERT_EQ(map.ReserveAt(&a, 0, 10, true), 0);
    ASSERT_EQ(map.ReserveAt(&b, 10, 10, true), 0);
    ASSERT_EQ(map.ReserveAt(&c, 20, 10, true), 0);
    EXPECT_EQ(map.Release(a), 0);
    EXPECT_EQ(map.Release(c), 0);
    EXPECT_EQ(map.Release(b), 0);
    EXPECT_EQ(map.Release(b = map.FindFreeExtent(0)), 1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->FirstSector, 0u);
    EXPECT_EQ(b->SectorCount, 30u);
    EXPECT_EQ(map.GetExtentCount(), 1u);
}

TEST(OrvelISOMemMgr, ReleaseRangeOverAdjacentExtentsAndFromAGap)
{
    OrvelISOMemMgr map(nullptr, 100);
    _ISO_MEM_EXTENT* a = nullptr;
    ASSERT_EQ(map.ReserveAt(&a, 10, 5, true), 0);
    ASSERT_EQ(map.ReserveAt(nullptr, 15, 5, true), 0);
    uint32_t freed = 0;
    EXPECT_EQ(map.ReleaseRange(a, 10, 10, &freed), 0);
    EXPECT_EQ(freed, 10u);
    EXPECT_EQ(map.GetUsedTotal(), 0u);
    ASSERT_EQ(map.ReserveAt(nullptr, 30, 5, true), 0);
    EXPECT_EQ(map.ReleaseRange(nullptr, 25, 10), 1);
    EXPECT_EQ(map.GetUsedTotal(), 5u);
    EXPECT_EQ(CheckTiling(map), "");
}

// The data of a file found in an opened image may overlap another file's
// extent.  Whoever reserves it must end up holding every sector, so that no
// live data is left free for a later in-place save to overwrite.
TEST(OrvelISOMemMgr, ReserveRangeHoldsEverySectorOfAnOverlappingExtent)
{
    OrvelISOMemMgr map(nullptr, 200);
    _ISO_MEM_EXTENT* fileA = nullptr;
    _ISO_MEM_EXTENT* fileB = nullptr;
    ASSERT_EQ(map.ReserveRange(&fileA, 100, 10, false), 0);     // 100..109
    ASSERT_EQ(map.ReserveRange(&fileB, 105, 20, false), 0);     // 105..124 overlaps A's end
    EXPECT_EQ(fileB, fileA);                                    // the extent holding the start
    EXPECT_EQ(fileA->RefCount, 2);
    ASSERT_NE(map.FindUsedExtent(124), nullptr);
    EXPECT_EQ(map.GetUsedTotal(), 25u);

    // A goes: B's sectors all stay taken.
    EXPECT_EQ(map.ReleaseRange(fileA, 100, 10), 0);
    for (uint32_t s = 105; s < 125; ++s)
        EXPECT_NE(map.FindUsedExtent(s), nullptr) << s;
    // B goes: nothing is left.
    uint32_t freed = 0;
    EXPECT_EQ(map.ReleaseRange(nullptr, 105, 20, &freed), 0);
    EXPECT_EQ(freed, 25u);
    EXPECT_EQ(map.GetUsedTotal(), 0u);
    EXPECT_EQ(CheckTiling(map), "");
}

TEST(OrvelISOMemMgr, ReserveRangeAcrossManyExtentsFailsWithoutChange)
{
    OrvelISOMemMgr map(nullptr, 20000);
    for (uint32_t s = 0; s < 19990; s += 2)
        ASSERT_EQ(map.ReserveAt(nullptr, s, 1, true), 0);
    const uint32_t usedBefore = map.GetUsedTotal();
    const size_t extentsBefore = map.GetExtentCount();
    EXPECT_EQ(map.ReserveRange(nullptr, 0, 20010, false), 16);  // runs past the end
    EXPECT_EQ(map.GetUsedTotal(), usedBefore);
    EXPECT_EQ(map.GetExtentCount(), extentsBefore);
    EXPECT_EQ(map.ReserveRange(nullptr, 1, 10, true), 16);
    _ISO_MEM_EXTENT* e = nullptr;
    ASSERT_EQ(map.ReserveRange(&e, 1, 19999, false), 0);  // thousands of pieces, no deep recursion
    EXPECT_EQ(map.GetFreeTotal(), 0u);
    EXPECT_EQ(e->FirstSector, 1u);
    EXPECT_EQ(CheckTiling(map), "");
}

TEST(OrvelISOMemMgr, UsedEnd)
{
    OrvelISOMemMgr map(nullptr, OrvelISOMemMgr::kImageCapacity);
    uint32_t end = 99;
    EXPECT_EQ(map.GetUsedEnd(&end), 0);
    EXPECT_EQ(end, 0u);
    ASSERT_EQ(map.ReserveAt(nullptr, 0, 16, false), 0);
    AllocateAt(map, 4);
    EXPECT_EQ(map.GetUsedEnd(&end), 0);
    EXPECT_EQ(end, 20u);
}

TEST(OrvelISOMemMgr, SplitKeepsStateAndOrder)
{
    OrvelISOMemMgr map(nullptr, 50);
    _ISO_MEM_EXTENT* whole = map.FindFreeExtent(0);
    EXPECT_EQ(map.Split(whole, 51), nullptr);
    EXPECT_EQ(map.Split(whole, 50), whole);
    _ISO_MEM_EXTENT* head = map.Split(whole, 20);
    EXPECT_EQ(head->FirstSector, 0u);
    EXPECT_EQ(head->SectorCount, 20u);
    EXPECT_EQ(whole->FirstSector, 20u);
    EXPECT_EQ(map.FindFreeExtent(25), whole);
    EXPECT_EQ(map.FindFreeExtent(5), head);
}

TEST(OrvelISOMemMgr, RandomWorkKeepsTheInvariants)
{
    OrvelISOMemMgr map(nullptr, 5000);
    std::mt19937 random(7);
    std::vector<_ISO_MEM_EXTENT*> held;
    for (int step = 0; step < 4000; ++step) {
        const int action = static_cast<int>(random() % 4);
        _ISO_MEM_EXTENT* e = nullptr;
        if (action == 0 && map.Allocate(&e, nullptr, 1 + random() % 40) == 0)
            held.push_back(e);
        else if (action == 1 && map.ReserveAt(&e, random() % 5000, 1 + random() % 40, false) == 0)
            held.push_back(e);
        else if (action == 2 && !held.empty()) {
            const size_t i = random() % held.size();
            map.Release(held[i]);
            held.erase(held.begin() + static_cast<long>(i));
        }
        if (step % 200 == 0) {
            ASSERT_EQ(CheckTiling(map), "") << "step " << step;
        }
    }
    for (auto* e : held)
        map.Release(e);
    EXPECT_EQ(map.GetUsedTotal(), 0u);
    EXPECT_EQ(map.GetExtentCount(), 1u);
}

// The index of free extents by size is built at the first allocation after
// a reset and kept from then on.  A map that built it at once and one that
// builds it only after the same reserves and releases choose alike.
TEST(OrvelISOMemMgr, AllocationsAfterManyReservesChooseAsAMapThatKeptItsIndex)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        OrvelISOMemMgr kept(nullptr, 20000);
        OrvelISOMemMgr late(nullptr, 20000);
        _ISO_MEM_EXTENT* first = nullptr;
        ASSERT_EQ(kept.Allocate(&first, nullptr, 1), 0);
        ASSERT_EQ(kept.Release(first), 0);
        std::mt19937 random(seed);
        std::vector<std::pair<_ISO_MEM_EXTENT*, _ISO_MEM_EXTENT*>> held;
        for (int step = 0; step < 3000; ++step) {
            const uint32_t start = random() % 20000;
            const uint32_t count = 1 + random() % 60;
            const bool exact = random() % 4 == 0;
            if (random() % 3 == 0 && !held.empty()) {
                const size_t i = random() % held.size();
                ASSERT_EQ(kept.Release(held[i].first), late.Release(held[i].second));
                held.erase(held.begin() + static_cast<long>(i));
                continue;
            }
            _ISO_MEM_EXTENT* a = nullptr;
            _ISO_MEM_EXTENT* b = nullptr;
            const int statusA = kept.ReserveRange(&a, start, count, exact);
            ASSERT_EQ(statusA, late.ReserveRange(&b, start, count, exact)) << "step " << step;
            if (statusA == 0)
                held.push_back({a, b});
        }
        ASSERT_EQ(CheckTiling(late), "");
        for (uint32_t count : {1u, 7u, 30u, 59u, 200u, 3u, 3u, 1u}) {
            uint32_t atKept = 0;
            uint32_t atLate = 0;
            ASSERT_EQ(kept.Allocate(nullptr, &atKept, count), late.Allocate(nullptr, &atLate, count));
            EXPECT_EQ(atKept, atLate) << count << " sectors";
        }
        EXPECT_EQ(CheckTiling(kept), "");
        EXPECT_EQ(CheckTiling(late), "");
    }
}

// The record holding a sector, found by walking every record.
const _ISO_MEM_EXTENT* WalkTo(OrvelISOMemMgr& map, uint32_t sector)
{
    const _ISO_MEM_EXTENT* found = nullptr;
    map.ForEachExtent([&](const _ISO_MEM_EXTENT& e) {
        if (e.Holds(sector))
            found = &e;
    });
    return found;
}

// Files laid one after another (as an opened image reserves them), with
// gaps, overlaps and releases of what was just reserved in between: every
// look-up names the record a walk over all records finds, right after each
// edit and around the place last edited.
TEST(OrvelISOMemMgr, LookUpsFollowEveryEditOfALoadLikeRun)
{
    for (unsigned seed : {4u, 5u}) {
        SCOPED_TRACE(seed);
        OrvelISOMemMgr map(nullptr, 30000);
        std::mt19937 random(seed);
        std::vector<_ISO_MEM_EXTENT*> held;
        uint32_t at = 16;
        for (int step = 0; step < 1500 && at < 29000; ++step) {
            const uint32_t count = 1 + random() % 20;
            const int action = static_cast<int>(random() % 6);
            _ISO_MEM_EXTENT* e = nullptr;
            if (action == 0 && !held.empty()) {
                map.Release(held.back());  // the newest goes and merges with the free rest
                held.pop_back();
            } else if (action == 1 && !held.empty()) {
                const size_t i = random() % held.size();
                map.Release(held[i]);
                held.erase(held.begin() + static_cast<long>(i));
            } else if (action == 2 && map.Allocate(&e, nullptr, count) == 0) {
                held.push_back(e);
            } else {
                const uint32_t start = action == 3 && at > 30 ? at - random() % 30 : at + random() % 3;
                if (map.ReserveRange(&e, start, count, false) == 0)
                    held.push_back(e);
                at = start + count;
            }
            for (uint32_t probe : {at - 1, at, at + 1, at + 25, static_cast<uint32_t>(random() % 30000)}) {
                const _ISO_MEM_EXTENT* walked = WalkTo(map, probe);
                ASSERT_NE(walked, nullptr) << probe;
                EXPECT_EQ(walked->InUse ? map.FindUsedExtent(probe) : map.FindFreeExtent(probe), walked)
                    << "step " << step << " sector " << probe;
            }
        }
        EXPECT_EQ(CheckTiling(map), "");
    }
}

}  // namespace

// While the map holds back, what is given up looks free to every lookup
// and to a reservation at its place, but is not allocated again; ending the
// hold frees it for allocation, merged with its free neighbours.
TEST(OrvelISOMemMgr, HeldBackSectorsAreNotAllocatedUntilTheHoldEnds)
{
    OrvelISOMemMgr map(nullptr, 1000);
    _ISO_MEM_EXTENT* a = nullptr;
    _ISO_MEM_EXTENT* b = nullptr;
    _ISO_MEM_EXTENT* c = nullptr;
    ASSERT_EQ(map.ReserveAt(&a, 0, 10, true), 0);
    ASSERT_EQ(map.ReserveAt(&b, 10, 5, true), 0);
    ASSERT_EQ(map.ReserveAt(&c, 15, 5, true), 0);
    map.BeginHoldBack();
    EXPECT_EQ(map.Release(b), 0);
    EXPECT_EQ(map.Release(c), 0);
    EXPECT_EQ(map.FindUsedExtent(12), nullptr);
    uint32_t end = 0;
    map.GetUsedEnd(&end);
    EXPECT_EQ(end, 10u);
    EXPECT_EQ(AllocateAt(map, 5), 20u) << "a held-back hole was handed out";
    // A reservation at a given place takes it back at once.
    _ISO_MEM_EXTENT* again = nullptr;
    ASSERT_EQ(map.ReserveAt(&again, 15, 5, true), 0);
    EXPECT_EQ(again->FirstSector, 15u);
    EXPECT_EQ(map.Release(again), 0);
    // Free sectors named as the old image's are held back too.
    map.HoldBackFree(25, 30);
    EXPECT_EQ(AllocateAt(map, 3), 55u);
    EXPECT_EQ(map.FindUsedExtent(30), nullptr);
    map.EndHoldBack();
    EXPECT_EQ(CheckTiling(map), "");
    EXPECT_EQ(AllocateAt(map, 10), 10u);
    EXPECT_EQ(AllocateAt(map, 30), 25u);
    EXPECT_EQ(CheckTiling(map), "");
}
