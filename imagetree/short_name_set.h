// ShortNameSet: the short names taken among one folder's children, each
// with how many children carry it, compared with ASCII letters folded.
//
// A folder of thousands of files takes as many short names while a save
// lays out its directories.  Short names are a few bytes (8.3, or a few
// more for letters beyond ASCII): they are kept in the table itself, so
// taking one costs no allocation; a rare longer one goes to a map beside it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Whether two names are the same once ASCII letters are folded (other
// bytes compare as they are).
bool SameFoldingAsciiCase(std::string_view a, std::string_view b);

class ShortNameSet {
public:
    bool Contains(std::string_view name) const;
    // One more child carries name.
    void Add(std::string_view name);
    // One fewer; the name is free again when none is left.
    void Remove(std::string_view name);
    // Room for this many names in all, so that adding them grows nothing.
    void Reserve(size_t names);
    // Names held (each once, whatever its count).
    size_t Size() const { return used_ + long_.size(); }
    void Clear();

private:
    static constexpr size_t kInlineBytes = 19;
    struct Slot {
        uint64_t Hash = 0;
        uint32_t Count = 0;  // 0: the slot is empty
        uint8_t Size = 0;
        char Bytes[kInlineBytes] = {};
    };
    struct FoldedHash {
        size_t operator()(const std::string& text) const;
    };
    struct FoldedEqual {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    static uint64_t Hash(std::string_view name);
    static bool Same(const Slot& slot, std::string_view name);
    // The slot holding name, or the empty slot where it would go.
    size_t Find(std::string_view name, uint64_t hash) const;
    void Grow(size_t slots);

    std::vector<Slot> slots_;  // a power of two of them, at most half used
    size_t used_ = 0;
    std::unordered_map<std::string, uint32_t, FoldedHash, FoldedEqual> long_;
};
