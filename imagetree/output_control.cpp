/*
 * Carries one image write: bytes go out at absolute offsets, events go to one callback, and
 * changes to the document gather undo steps in case the write fails. Source files are entered in a
 * table once placed, and later files are looked up there by path and then by content, so that
 * equal data can be found again. The sector map in use also decides whether undo steps are kept,
 * so it must be chosen before the first step is noted.
 */
#include "imagetree/output_control.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>

#include "imagefiles/orvel_file.h"
#include "imagefiles/raw_file.h"
#include "imagetree/image_sink.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_object.h"

namespace {
std::atomic<uint32_t> lastRunNumber{0};

// 0 stands for "never placed" in a node, so a wrap skips it.
uint32_t NextRunNumber()
{
    // The atomic increment gives writes started on different threads different numbers.
    uint32_t number = ++lastRunNumber;
    while (number == 0) number = ++lastRunNumber;
    return number;
}
}

OrvelOuputControl::OrvelOuputControl(OrvelISOControl* document, WriteProgressCallback callback, void* user)
    : Document(document), Callback(callback), CallbackUser(user), RunNumber(NextRunNumber())
{
}

bool PlacedInRun(const OrvelISONodeObject* node, const OrvelOuputControl* output)
{
    return node && output && node->OutputRun == output->RunNumber;
}

OrvelOuputControl::~OrvelOuputControl()
{
    // The context owns the path records that the directory walks put in these lists; pointers to
    // them must not outlive it.
    for (auto* list : {&PrimaryDirectories, &JolietDirectories}) {
        for (_Array<_RAW_PATH_ISO*>& level : *list) {
            for (_RAW_PATH_ISO* record : level) delete record;
            level.Clear();
        }
        list->Clear();
    }
}

OrvelFile* OrvelOuputControl::TargetFile() const
{
    return Target ? Target : (Document ? Document->SourceFile : nullptr);
}

OrvelISOMemMgr* OrvelOuputControl::Map() const { return SectorMap ? SectorMap : &Document->SectorMap; }

void OrvelOuputControl::OnFailure(std::function<void()> undo)
{
    // For any other write the undo step is dropped here unrun, so callers can note steps without
    // checking what kind of write this is.
    if (WritesIntoOpenedImage(this))
        FailureUndo.push_back(std::move(undo));
}

void OrvelOuputControl::TakenForWrite(_ISO_MEM_EXTENT* extent)
{
    // The map is captured now, so the extent goes back to the map in use at this moment even if
    // SectorMap is changed later.
    if (extent)
        OnFailure([map = Map(), extent]() { map->Release(extent); });
}

void OrvelOuputControl::UndoForFailure()
{
    // A later step may rest on an earlier one, hence the reverse order. The list is emptied
    // afterwards, so a second call undoes nothing.
    for (auto undo = FailureUndo.rbegin(); undo != FailureUndo.rend(); ++undo) (*undo)();
    FailureUndo.clear();
}

bool WritesIntoOpenedImage(const OrvelOuputControl* output)
{
    // Document is tested first because Map() reads through it when SectorMap is null. Setting
    // SectorMap explicitly to the document's own map counts as a save in place too.
    return output->Document && output->Map() == &output->Document->SectorMap;
}

int OrvelOuputControl::WriteAt(const void* buffer, uint64_t offset, size_t length)
{
    // Whatever non-zero value the sink returns becomes 1, so callers see the same two results on
    // both routes.
    if (WritesThroughSink && Sink)
        return Sink->PatchBytes(offset, buffer, length) == 0 ? 0 : 1;
    OrvelFile* file = TargetFile();
    if (!file)
        return 1;
    // A refused seek would put the bytes somewhere else in the image.
    if (file->Seek(static_cast<int64_t>(offset), 0) != 0)
        return 1;
    return file->Write(buffer, length) == length ? 0 : 1;
}

int OrvelOuputControl::Notify(int event, uint64_t a, uint64_t b)
{
    // Without a callback the answer is 0, which is never the 42 that claims placement for the
    // caller.
    return Callback ? Callback(this, CallbackUser, event, a, b) : 0;
}

void OrvelOuputControl::AdvanceProgress(uint32_t sectors)
{
    const uint32_t total = Document->UsedSectors;
    // The sum is taken in 64 bits so it cannot wrap before it is capped at the total.
    uint64_t position = static_cast<uint64_t>(Position) + sectors;
    Position = static_cast<uint32_t>(position > total ? total : position);
    // With a total of 1000, moving from 12 to 17 stays at step 1 and sends nothing; reaching 20
    // gives step 2 and one event. A total of 0 counts as 100 and avoids the division.
    const int32_t step = total ? static_cast<int32_t>(uint64_t{Position} * 100 / total) : 100;
    if (step == LastProgressStep && Position != total)
        return;
    LastProgressStep = step;
    Notify(kOutputProgress, Position, total);
}

void OrvelOuputControl::ReportError(OrvelISONodeObject* node, int status)
{
    // Told as the save's own status will tell it: room refused under the
    // map's ceiling is not a full image.
    status = Map()->ExplainAtCeiling(status);
    // The status is sign-extended before it becomes unsigned, so a negative code is recovered by
    // casting the argument back to a signed type.
    Notify(kOutputError, static_cast<uint64_t>(static_cast<int64_t>(status)), reinterpret_cast<uintptr_t>(node));
}

void OrvelOuputControl::ReportNode(OrvelISONodeObject* node) { Notify(kOutputStatus, reinterpret_cast<uintptr_t>(node), 0); }

void OrvelOuputControl::ReportWriteDone() { Notify(kOutputWriteDone, reinterpret_cast<uintptr_t>(this), 0); }

void OrvelOuputControl::ReportChecksumPhase() { Notify(kOutputChecksumPhase, 0, 0); }

_PARENT_DIR_CONTROL* OrvelOuputControl::PopNode()
{
    if (NodeStack.empty())
        return nullptr;
    _PARENT_DIR_CONTROL* top = NodeStack.back();
    NodeStack.pop_back();
    return top;
}

namespace {

bool FileSize(const char* path, uint64_t& size)
{
    std::unique_ptr<OrvelRAWFile, void (*)(OrvelRAWFile*)> file(RawFileOpen(path, "rb"), RawFileClose);
    // Origin 2 is the end of the file, so the position told next is its size.
    if (!file || file->Seek(0, 2) != 0)
        return false;
    int64_t end = file->Tell();
    if (end < 0)
        return false;
    size = static_cast<uint64_t>(end);
    return true;
}

bool ReadAt(OrvelRAWFile* file, uint64_t offset, void* buffer, size_t length)
{
    // A short read counts as failure, so callers never compare stale buffer bytes.
    return file->Seek(static_cast<int64_t>(offset), 0) == 0 && file->Read(buffer, 1, length) == length;
}

}  // namespace

// Paths on disk are exact here: two names that differ only in case are two
// different files, and sharing one extent between them would lose data.
_SYMBOL_BLOCK* OrvelOuputControl::FindSourceFile(const char* path)
{
    uint64_t size = 0;
    if (!path || !FileSize(path, size))
        return nullptr;
    // A path already in the table matches without its contents being read again. The pointer
    // returned here or below points into the SourceFiles vector, so the next AddSourceFile may
    // invalidate it.
    auto same = SourceFilesByPath.find(path);
    if (same != SourceFilesByPath.end())
        return &SourceFiles[same->second];
    // Candidates of the same size and digest only, in the order they were
    // added; a digest match is still confirmed byte for byte.
    for (size_t index : SourceFilesByContent.Candidates(path, size)) {
        _SYMBOL_BLOCK& entry = SourceFiles[index];
        // Passing the size spares a second measuring of both files.
        if (entry.Path && FilesHaveSameContent(entry.Path, path, &size))
            return &entry;
    }
    return nullptr;
}

void OrvelOuputControl::AddSourceFile(const _SYMBOL_BLOCK& entry)
{
    _SYMBOL_BLOCK added = entry;
    if (entry.Path) {
        // For a disk file the size is measured here and the caller's Size is ignored; a file that
        // cannot be measured is left out of the table.
        if (!FileSize(entry.Path, added.Size))
            return;
    } else if (entry.Node) {
        added.Size = entry.Size;
    } else {
        return;
    }
    // The entry goes in first, as both indexes refer to it by position. If the path is already
    // known, emplace keeps the older position. Entries with only a node enter neither index, so
    // FindSourceFile does not return them.
    SourceFiles.push_back(added);
    if (added.Path) {
        SourceFilesByPath.emplace(added.Path, SourceFiles.size() - 1);
        SourceFilesByContent.Add(SourceFiles.size() - 1, added.Path, added.Size);
    }
}

bool FilesHaveSameContent(const char* pathA, const char* pathB, const uint64_t* knownSize)
{
    using Closer = void (*)(OrvelRAWFile*);
    std::unique_ptr<OrvelRAWFile, Closer> a(RawFileOpen(pathA, "rb"), RawFileClose);
    std::unique_ptr<OrvelRAWFile, Closer> b(RawFileOpen(pathB, "rb"), RawFileClose);
    if (!a || !b)
        return false;
    uint64_t size = 0;
    if (knownSize) {
        size = *knownSize;
    } else {
        uint64_t sizeA = 0, sizeB = 0;
        if (!FileSize(pathA, sizeA) || !FileSize(pathB, sizeB) || sizeA != sizeB)
            return false;
        size = sizeA;
    }
    constexpr size_t kBlock = 512;
    constexpr size_t kChunk = 262144;
    std::vector<uint8_t> bufA(kChunk), bufB(kChunk);
    if (size >= kChunk) {
        // Ten sampled blocks first: most different files part there at once.
        std::minstd_rand random(static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
        const uint64_t blocks = size / kBlock;
        for (int i = 0; i < 10; ++i) {
            // The mask limits samples to the first 32768 blocks, and the remainder keeps them
            // inside the file: at 262144 bytes there are 512 blocks, so a draw of 1000 picks block
            // 488 at byte 249856.
            uint64_t block = (random() & 0x7FFF) % blocks;
            if (!ReadAt(a.get(), block * kBlock, bufA.data(), kBlock) ||
                !ReadAt(b.get(), block * kBlock, bufB.data(), kBlock) ||
                std::memcmp(bufA.data(), bufB.data(), kBlock) != 0)
                return false;
        }
    }
    // Equality is decided here, as the samples can only prove a difference. A size of 600000 is
    // read as 262144, 262144 and 75712 bytes; a size of 0 skips the loop, so two empty files that
    // open are equal.
    for (uint64_t done = 0; done < size;) {
        size_t piece = static_cast<size_t>(std::min<uint64_t>(kChunk, size - done));
        if (!ReadAt(a.get(), done, bufA.data(), piece) || !ReadAt(b.get(), done, bufB.data(), piece) ||
            std::memcmp(bufA.data(), bufB.data(), piece) != 0)
            return false;
        done += piece;
    }
    return true;
}
