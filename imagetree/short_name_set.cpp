/*
 * Counts names, folding ASCII case in its hashes and comparisons. Names of up to kInlineBytes sit
 * in an open-addressed table with linear probing, longer ones in a separate map. A name is present
 * while its count is above zero. Probing relies on Add keeping at least half the slots free and on
 * Remove closing the gaps it makes.
 */
#include "imagetree/short_name_set.h"

#include <cstring>

namespace {

char FoldAscii(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

// Only a to z fold, so "Readme" equals "README", while accented UTF-8 letters must match byte for
// byte.
bool SameFoldingAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    return true;
}

uint64_t ShortNameSet::Hash(std::string_view name)
{
    uint64_t hash = 14695981039346656037ull;  // FNV-1a over the folded bytes, then mixed
    for (char c : name) {
        hash ^= static_cast<unsigned char>(FoldAscii(c));
        hash *= 1099511628211ull;
    }
    hash ^= hash >> 31;
    hash *= 0x9E3779B97F4A7C15ull;
    return hash ^ (hash >> 29);
}

size_t ShortNameSet::FoldedHash::operator()(const std::string& text) const
{
    return static_cast<size_t>(Hash(text));
}

bool ShortNameSet::FoldedEqual::operator()(const std::string& a, const std::string& b) const
{
    return SameFoldingAsciiCase(a, b);
}

bool ShortNameSet::Same(const Slot& slot, std::string_view name)
{
    return SameFoldingAsciiCase(std::string_view(slot.Bytes, slot.Size), name);
}

// Returns the name's slot, or the free slot where it would go; callers tell them apart by Count.
// The table must not be empty, its size must be a power of two for the mask, and a free slot must
// exist or the loop would not end.
size_t ShortNameSet::Find(std::string_view name, uint64_t hash) const
{
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.Count == 0 || (slot.Hash == hash && Same(slot, name)))
            return at;
    }
}

bool ShortNameSet::Contains(std::string_view name) const
{
    if (name.size() > kInlineBytes)
        return long_.count(std::string(name)) != 0;
    if (slots_.empty())
        return false;
    return slots_[Find(name, Hash(name))].Count != 0;
}

void ShortNameSet::Add(std::string_view name)
{
    if (name.size() > kInlineBytes) {
        ++long_[std::string(name)];
        return;
    }
    // With 16 slots the ninth name gives 18 > 16 and doubles the table. This comes before Find,
    // because growing moves the slots.
    if ((used_ + 1) * 2 > slots_.size())
        Grow(slots_.empty() ? 16 : slots_.size() * 2);
    const uint64_t hash = Hash(name);
    Slot& slot = slots_[Find(name, hash)];
    if (slot.Count == 0) {
        slot.Hash = hash;
        slot.Size = static_cast<uint8_t>(name.size());
        std::memcpy(slot.Bytes, name.data(), name.size());
        ++used_;
    }
    ++slot.Count;
}

void ShortNameSet::Remove(std::string_view name)
{
    if (name.size() > kInlineBytes) {
        auto it = long_.find(std::string(name));
        if (it != long_.end() && --it->second == 0)
            long_.erase(it);
        return;
    }
    if (slots_.empty())
        return;
    const size_t mask = slots_.size() - 1;
    size_t hole = Find(name, Hash(name));
    if (slots_[hole].Count == 0 || --slots_[hole].Count != 0)
        return;
    --used_;
    // The names after it in its run move back where their probe would find
    // them, so that no search stops early at the hole.
    for (size_t next = (hole + 1) & mask; slots_[next].Count != 0; next = (next + 1) & mask) {
        const size_t home = slots_[next].Hash & mask;
        // True when the name's home lies after the hole, up to its own slot, wrapping included.
        // With the hole at 14 and next at 1, home 15 stays but home 13 moves back.
        const bool homeBetween = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (!homeBetween) {
            slots_[hole] = slots_[next];
            hole = next;
        }
    }
    // After a move this slot still holds the moved name's old copy, so it must be emptied.
    slots_[hole] = Slot{};
}

void ShortNameSet::Reserve(size_t names)
{
    // For 100 names the size doubles from 16 to 256, since 128 is below 200.
    size_t slots = slots_.empty() ? 16 : slots_.size();
    while (names * 2 > slots) slots *= 2;
    if (slots > slots_.size())
        Grow(slots);
}

void ShortNameSet::Grow(size_t slots)
{
    std::vector<Slot> old(slots);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.Count == 0)
            continue;
        // The names are already distinct, so the stored hash and a free slot suffice.
        size_t at = slot.Hash & mask;
        while (slots_[at].Count != 0) at = (at + 1) & mask;
        slots_[at] = slot;
    }
}

void ShortNameSet::Clear()
{
    std::vector<Slot>().swap(slots_);
    used_ = 0;
    long_.clear();
}
