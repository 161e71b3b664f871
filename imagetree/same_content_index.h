// Finding, among the disk files a write has already placed, those that may
// hold the same bytes as another disk file ("allocate same files once").
//
// Comparing each new file with every earlier file of its size costs a full
// read of both per pair: a folder of 20,000 icons of one size is 2 x 10^8
// comparisons.  Files are grouped by size and then by a digest of their
// contents instead.  A file's digest is computed once, and only when its
// size is met a second time (a size seen once needs none), so the work
// grows with the number of files.  A digest names candidates only: the
// caller still compares them byte for byte, so two different files whose
// digests agree are never merged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

using ContentDigest = std::array<uint8_t, 16>;

// The MD5 digest of a file's first size bytes; false when the file cannot be
// opened or reads short.
bool DigestFileContent(const char* path, uint64_t size, ContentDigest& digest);

class SameContentIndex {
public:
    using Digester = std::function<bool(const char* path, uint64_t size, ContentDigest& digest)>;

    SameContentIndex() : digester_(DigestFileContent) {}
    // Another digest (tests make every digest collide with it).
    void SetDigester(Digester digester) { digester_ = std::move(digester); }

    // Records entry `index`: a file of `size` bytes at `path` (kept as a
    // copy).  Its digest is taken from the last lookup of the same path and
    // size, or computed when a later lookup needs it.
    void Add(size_t index, const std::string& path, uint64_t size);

    // The entries of this size whose digest equals the file's, in the order
    // they were added; empty, without reading anything, when no entry has
    // this size.  Entries whose file can no longer be read are left out.
    std::vector<size_t> Candidates(const char* path, uint64_t size);

    // Digests computed so far (each file's once).
    size_t DigestsComputed() const { return digestsComputed_; }

private:
    struct Pending {
        size_t Index;
        std::string Path;
    };
    struct DigestHash {
        size_t operator()(const ContentDigest& d) const
        {
            size_t h = 0;
            for (size_t i = 0; i < sizeof h; ++i) h = h << 8 | d[i];
            return h;
        }
    };
    struct SizeGroup {
        std::vector<Pending> Undigested;
        std::unordered_map<ContentDigest, std::vector<size_t>, DigestHash> ByDigest;
    };
    // Digests every entry of the group that has none yet.
    void DigestGroup(SizeGroup& group, uint64_t size);
    bool Digest(const char* path, uint64_t size, ContentDigest& digest);

    Digester digester_;
    std::unordered_map<uint64_t, SizeGroup> bySize_;
    size_t digestsComputed_ = 0;
    // The last lookup's file and digest: the file is mostly added next.
    std::string lastPath_;
    uint64_t lastSize_ = 0;
    ContentDigest lastDigest_{};
    bool lastValid_ = false;
};
