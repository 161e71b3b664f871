// _bufferPtr: the reference-counted heap buffer that texts and sector data
// travel in between the core's functions without being copied.
//
// Copies share the elements (there is no copy-on-write: a write through one
// copy is seen by all of them); the last copy to go frees them.  The count is
// a plain integer, not atomic: a buffer handed between threads needs the
// callers' own exclusion, as every other shared object of the core does.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

template <typename T>
class _bufferPtr {
public:
    // A default text buffer holds 1024 characters, which is what the lists of
    // texts rely on for their new slots; other element types start empty.
    static constexpr int DefaultCount = std::is_same_v<T, char> ? 1024 : 0;

    // count of 0 or below gives no storage (the count cell still exists).
    // Elements are zero-initialised, so stale heap bytes never reach an image.
    explicit _bufferPtr(int count = DefaultCount) : refs_(new int(1))
    {
        if (count > 0) {
            data_ = new T[static_cast<size_t>(count)]();
            size_ = count;
        }
    }

    _bufferPtr(const _bufferPtr& other) : refs_(other.refs_), data_(other.data_), size_(other.size_)
    {
        if (refs_)
            ++*refs_;
    }

    // A moved-from buffer is empty: no storage, size 0.
    _bufferPtr(_bufferPtr&& other) noexcept : refs_(other.refs_), data_(other.data_), size_(other.size_)
    {
        other.refs_ = nullptr;
        other.data_ = nullptr;
        other.size_ = 0;
    }

    _bufferPtr& operator=(const _bufferPtr& other)
    {
        Assign(other);
        return *this;
    }

    _bufferPtr& operator=(_bufferPtr&& other) noexcept
    {
        if (this != &other) {
            Release();
            refs_ = std::exchange(other.refs_, nullptr);
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }

    ~_bufferPtr() { Release(); }

    // Gives up this buffer's own reference and shares the other's elements.
    void Assign(const _bufferPtr& other)
    {
        if (refs_ == other.refs_)
            return;  // already the same storage; releasing first would free it
        Release();
        refs_ = other.refs_;
        data_ = other.data_;
        size_ = other.size_;
        if (refs_)
            ++*refs_;
    }

    T* GetData() const { return data_; }
    // No range check: callers keep the index below GetSize().
    T* GetItem(int index) const { return data_ + index; }
    T& operator[](int index) const { return data_[index]; }
    int GetSize() const { return size_; }
    int GetRefCount() const { return refs_ ? *refs_ : 0; }

    // Text operations, for _bufferPtr<char> only.

    // Holds a zero-terminated copy of text.  Storage of the same size is
    // written in place (every copy sees it); otherwise this buffer parts from
    // its copies and gets fresh storage of exactly the text's length plus 1.
    void SetString(const char* text)
        requires std::is_same_v<T, char>
    {
        size_t n = std::strlen(text) + 1;
        if (static_cast<size_t>(size_) != n)
            *this = _bufferPtr(static_cast<int>(n));
        std::memcpy(data_, text, n);
    }

    // Makes room for at least minimum characters, keeping the contents.  The
    // new size is size + step, or minimum when that is larger.
    void Grow(int minimum, int step)
        requires std::is_same_v<T, char>
    {
        if (size_ >= minimum)
            return;
        long long wanted = static_cast<long long>(size_) + (step > 0 ? step : 0);
        int newSize = wanted >= minimum && wanted <= 0x7fffffff ? static_cast<int>(wanted) : minimum;
        _bufferPtr grown(newSize);
        if (size_ > 0)
            std::memcpy(grown.data_, data_, static_cast<size_t>(size_));
        *this = std::move(grown);
    }

    // Appends text after the zero-terminated string already in the buffer,
    // growing by step when it does not fit.
    void AppendString(const char* text, int step)
        requires std::is_same_v<T, char>
    {
        size_t have = data_ ? strnlen(data_, static_cast<size_t>(size_)) : 0;
        size_t add = std::strlen(text);
        size_t needed = have + add + 1;
        if (needed > 0x7fffffff)
            return;  // a text of 2 GiB is a bug in the caller, not something to build
        if (static_cast<size_t>(size_) < needed)
            Grow(static_cast<int>(needed), step);
        std::memcpy(data_ + have, text, add + 1);
    }

private:
    // Drops this buffer's share; the last share frees the elements and the
    // count cell.
    void Release()
    {
        if (refs_ && --*refs_ == 0)
            Free(data_, refs_);
        refs_ = nullptr;
        data_ = nullptr;
        size_ = 0;
    }

    // Kept out of line: inlined into a caller that still holds another copy,
    // the optimiser cannot tell that the count stays above zero there and
    // reports the other copy's later reads as reads of freed memory.
    [[gnu::noinline]] static void Free(T* data, int* refs)
    {
        delete[] data;
        delete refs;
    }

    int* refs_;
    T* data_ = nullptr;
    int size_ = 0;
};
