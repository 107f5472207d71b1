#pragma once

#include <array>
#include <cstddef>

// A fixed array of N elements with a count of those in use. It never
// allocates, so the audio thread may use it freely. Elements beyond the count
// keep their values; append() past the capacity is refused.
//
// Threads: no locking; the owner decides who touches it.
template <typename T, std::size_t N>
class StaticArray
{
public:
    StaticArray() = default;
    explicit StaticArray(const T& fill)
    {
        mItems.fill(fill);
    }

    static constexpr std::size_t capacity() { return N; }
    std::size_t size() const { return mCount; }
    bool empty() const { return mCount == 0; }
    bool full() const { return mCount == N; }

    // Sets the number of elements in use (at most N).
    void resize(std::size_t count) { mCount = count < N ? count : N; }
    void clear() { mCount = 0; }

    bool append(const T& item)
    {
        if (mCount == N)
            return false;
        mItems[mCount++] = item;
        return true;
    }

    T& operator[](std::size_t i) { return mItems[i]; }
    const T& operator[](std::size_t i) const { return mItems[i]; }

    T* begin() { return mItems.data(); }
    T* end() { return mItems.data() + mCount; }
    const T* begin() const { return mItems.data(); }
    const T* end() const { return mItems.data() + mCount; }

    // The whole storage, regardless of the count.
    void fill(const T& item) { mItems.fill(item); }

private:
    std::array<T, N> mItems{};
    std::size_t mCount = 0;
};
