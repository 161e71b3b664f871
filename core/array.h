// _Array: the growable array the core keeps its lists in (children of a
// folder, tracks, extents, drives).
//
// The block grows by a fixed step and never shrinks until the array is
// cleared.  Items are real objects: inserting copies the item in, removing
// destroys it, clearing destroys every item, so arrays of buffers or of other
// arrays neither leak nor free twice.  An array of pointers never deletes what
// its items point to; the owners do that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

template <typename T>
class _Array {
public:
    // step 0 is taken as 1; most lists grow by 512.
    explicit _Array(int step = 512) : step_(step > 0 ? step : 1) {}

    _Array(const _Array& other) : step_(other.step_) { Assign(other); }

    _Array& operator=(const _Array& other)
    {
        Assign(other);
        return *this;
    }

    _Array(_Array&& other) noexcept
        : step_(other.step_),
          items_(std::exchange(other.items_, nullptr)),
          capacity_(std::exchange(other.capacity_, 0)),
          count_(std::exchange(other.count_, 0))
    {
    }

    _Array& operator=(_Array&& other) noexcept
    {
        if (&other != this) {
            Clear();
            items_ = std::exchange(other.items_, nullptr);
            capacity_ = std::exchange(other.capacity_, 0);
            count_ = std::exchange(other.count_, 0);
        }
        return *this;
    }

    ~_Array() { Clear(); }

    // Appends; returns the index of the new item, or -1 when the array cannot
    // grow any further.
    int Add(const T& item) { return Insert(count_, item); }

    // Inserts before index; an index at or beyond the count appends, one below
    // 0 inserts at the front.  Returns where the item went, or -1.
    int Insert(int index, const T& item)
    {
        T copy(item);  // item may live in this array's own block
        if (count_ == capacity_ && !GrowBlock())
            return -1;
        if (index < 0)
            index = 0;
        if (index >= count_) {
            new (items_ + count_) T(std::move(copy));
            return count_++;
        }
        new (items_ + count_) T(std::move(items_[count_ - 1]));
        for (int i = count_ - 1; i > index; --i)
            items_[i] = std::move(items_[i - 1]);
        items_[index] = std::move(copy);
        ++count_;
        return index;
    }

    // Removes one item; an index outside the array changes nothing.  The
    // block keeps its size.
    void RemoveAt(int index)
    {
        if (index < 0 || index >= count_)
            return;
        for (int i = index; i + 1 < count_; ++i)
            items_[i] = std::move(items_[i + 1]);
        items_[--count_].~T();
    }

    // Destroys every item and frees the block.
    void Clear()
    {
        if (!items_)
            return;
        for (int i = 0; i < count_; ++i)
            items_[i].~T();
        std::free(items_);
        items_ = nullptr;
        capacity_ = 0;
        count_ = 0;
    }

    // Becomes a copy of other's items, in order; keeps its own step.
    void Assign(const _Array& other)
    {
        if (&other == this)
            return;
        Clear();
        for (int i = 0; i < other.count_; ++i)
            Add(other.items_[i]);
    }

    int GetCount() const { return count_; }
    int GetCapacity() const { return capacity_; }
    int GetStep() const { return step_; }
    // No range check: callers keep the index below GetCount().
    T* GetItem(int index) const { return items_ + index; }
    T& operator[](int index) const { return items_[index]; }

    T* begin() const { return items_; }
    T* end() const { return items_ + count_; }

private:
    // Adds step slots.  Unused slots hold zero bytes, not objects.
    bool GrowBlock()
    {
        long long wanted = static_cast<long long>(capacity_) + step_;
        if (wanted > 0x7fffffff)
            wanted = 0x7fffffff;
        if (wanted <= capacity_ || static_cast<unsigned long long>(wanted) > SIZE_MAX / sizeof(T))
            return false;
        int newCapacity = static_cast<int>(wanted);
        T* block = static_cast<T*>(std::calloc(static_cast<size_t>(newCapacity), sizeof(T)));
        if (!block)
            return false;
        for (int i = 0; i < count_; ++i) {
            new (block + i) T(std::move(items_[i]));
            items_[i].~T();
        }
        std::free(items_);
        items_ = block;
        capacity_ = newCapacity;
        return true;
    }

    int step_;
    T* items_ = nullptr;
    int capacity_ = 0;
    int count_ = 0;
};
