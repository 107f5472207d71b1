#pragma once

#include "model/ArborRatio.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// A table from ratios to values whose storage is made once, when it is
// built, for at most Capacity ratios: finding, adding and removing never
// allocate, so the audio thread may use it freely. Open addressing with
// linear probing over twice as many places as ratios, removal by shifting
// the following entries back (no tombstones, so the table never degrades).
// A ratio that finds the table full is not added (insert gives nullptr) and
// counted in refused().
//
// Threads: no locking; the owner decides who touches it.
template <typename T, std::size_t Capacity>
class RatioTable
{
public:
    static constexpr std::size_t capacity() { return Capacity; }

    RatioTable()
        : mPlaces(new Place[PLACES]())
    {
    }

    std::size_t size() const { return mCount; }
    std::uint64_t refused() const { return mRefused; }

    T* find(const ArborRatio& r)
    {
        const std::size_t i = indexOf(r);
        return i == NONE ? nullptr : &mPlaces[i].value;
    }
    const T* find(const ArborRatio& r) const
    {
        const std::size_t i = indexOf(r);
        return i == NONE ? nullptr : &mPlaces[i].value;
    }
    bool contains(const ArborRatio& r) const { return indexOf(r) != NONE; }
    // The ratio's value, or a default one.
    T value(const ArborRatio& r) const
    {
        const T* v = find(r);
        return v ? *v : T{};
    }

    // Sets the ratio's value (adding the ratio); nullptr when the table is
    // full.
    T* insert(const ArborRatio& r, const T& value)
    {
        T* v = findOrAdd(r);
        if (v)
            *v = value;
        return v;
    }
    // The ratio's value, added with a default value when it was missing;
    // nullptr when it was missing and the table is full.
    T* findOrAdd(const ArborRatio& r)
    {
        std::size_t i = home(r);
        while (mPlaces[i].used) {
            if (mPlaces[i].key == r)
                return &mPlaces[i].value;
            i = (i + 1) & (PLACES - 1);
        }
        if (mCount == Capacity) {
            ++mRefused;
            return nullptr;
        }
        mPlaces[i].used = true;
        mPlaces[i].key = r;
        mPlaces[i].value = T{};
        ++mCount;
        return &mPlaces[i].value;
    }

    void remove(const ArborRatio& r)
    {
        std::size_t hole = indexOf(r);
        if (hole == NONE)
            return;
        mPlaces[hole].used = false;
        --mCount;
        // The entries after the hole that would not be found past it move
        // back into it.
        std::size_t i = (hole + 1) & (PLACES - 1);
        while (mPlaces[i].used) {
            const std::size_t want = home(mPlaces[i].key);
            // Whether want lies cyclically in (hole, i]: then the entry stays.
            const bool stays = hole <= i ? (want > hole && want <= i) : (want > hole || want <= i);
            if (!stays) {
                mPlaces[hole] = mPlaces[i];
                mPlaces[i].used = false;
                hole = i;
            }
            i = (i + 1) & (PLACES - 1);
        }
    }

    // Calls f(ratio, value) for every entry; f must add or remove none.
    template <typename F>
    void forEach(F&& f) const
    {
        for (std::size_t i = 0; i < PLACES; ++i) {
            if (mPlaces[i].used)
                f(mPlaces[i].key, mPlaces[i].value);
        }
    }

    void clear()
    {
        for (std::size_t i = 0; i < PLACES; ++i)
            mPlaces[i].used = false;
        mCount = 0;
    }

private:
    static constexpr std::size_t placesFor(std::size_t n)
    {
        std::size_t p = 1;
        while (p < 2 * n)
            p *= 2;
        return p;
    }
    static constexpr std::size_t PLACES = placesFor(Capacity);
    static constexpr std::size_t NONE = std::size_t(-1);

    struct Place
    {
        ArborRatio key;
        T value{};
        bool used = false;
    };

    static std::size_t home(const ArborRatio& r)
    {
        // A multiplicative mix of both terms.
        std::uint64_t h = r.numerator() * 0x9E3779B97F4A7C15ull;
        h ^= r.denominator() + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
        h *= 0xD6E8FEB86659FD93ull;
        return std::size_t(h >> 32) & (PLACES - 1);
    }

    std::size_t indexOf(const ArborRatio& r) const
    {
        std::size_t i = home(r);
        while (mPlaces[i].used) {
            if (mPlaces[i].key == r)
                return i;
            i = (i + 1) & (PLACES - 1);
        }
        return NONE;
    }

    std::unique_ptr<Place[]> mPlaces;
    std::size_t mCount = 0;
    std::uint64_t mRefused = 0;
};
