/*
 * Narrows the search for equal files by size first and by digest second. Add puts an entry in its
 * size group, undigested unless the latest lookup read the same path and size. Candidates digests
 * the new file, then the group's pending entries, so looking up before adding spares a second
 * read.
 */
#include "imagetree/same_content_index.h"

#include <algorithm>
#include <memory>

#include "imagefiles/md5.h"
#include "imagefiles/raw_file.h"

namespace {

constexpr size_t kDigestPiece = 256 * 1024;

}  // namespace

bool DigestFileContent(const char* path, uint64_t size, ContentDigest& digest)
{
    std::unique_ptr<OrvelRAWFile, void (*)(OrvelRAWFile*)> file(RawFileOpen(path, "rb"), RawFileClose);
    if (!file || file->Seek(0, 0) != 0)
        return false;
    MD5Context md5;
    MD5Init(&md5);
    // A size of 0 gives an empty buffer and skips the loop, so every empty file that opens gets
    // the MD5 of no input.
    std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(size, kDigestPiece)));
    for (uint64_t done = 0; done < size;) {
        const size_t length = static_cast<size_t>(std::min<uint64_t>(piece.size(), size - done));
        if (file->Read(piece.data(), 1, length) != length)
            return false;
        MD5Update(piece.data(), length, &md5);
        done += length;
    }
    MD5Final(&md5, digest.data());
    return true;
}

bool SameContentIndex::Digest(const char* path, uint64_t size, ContentDigest& digest)
{
    ++digestsComputed_;
    return digester_(path, size, digest);
}

void SameContentIndex::Add(size_t index, const std::string& path, uint64_t size)
{
    SizeGroup& group = bySize_[size];
    if (lastValid_ && lastSize_ == size && lastPath_ == path) {
        group.ByDigest[lastDigest_].push_back(index);
        return;
    }
    group.Undigested.push_back(Pending{index, path});
}

void SameContentIndex::DigestGroup(SizeGroup& group, uint64_t size)
{
    for (const Pending& entry : group.Undigested) {
        ContentDigest digest;
        // A file that cannot be read now is no candidate, and never will be.
        if (Digest(entry.Path.c_str(), size, digest))
            group.ByDigest[digest].push_back(entry.Index);
    }
    group.Undigested.clear();
}

std::vector<size_t> SameContentIndex::Candidates(const char* path, uint64_t size)
{
    // Cleared before the early returns, so an Add after a failed or skipped lookup cannot take an
    // older digest.
    lastValid_ = false;
    auto found = bySize_.find(size);
    if (!path || found == bySize_.end())
        return {};
    SizeGroup& group = found->second;
    ContentDigest digest;
    if (!Digest(path, size, digest))
        return {};
    lastPath_ = path;
    lastSize_ = size;
    lastDigest_ = digest;
    lastValid_ = true;
    DigestGroup(group, size);
    auto same = group.ByDigest.find(digest);
    if (same == group.ByDigest.end())
        return {};
    std::vector<size_t> candidates = same->second;
    // An entry added with its digest ready can enter the list before an older pending one; sorting
    // restores index order.
    std::sort(candidates.begin(), candidates.end());
    return candidates;
}
