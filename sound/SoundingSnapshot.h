#pragma once

#include "model/ArborRatio.h"
#include "sound/StaticArray.h"

#include <QList>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

// The sounding ratios as the audio thread last published them, for the GUI
// thread, without a lock the audio thread could meet: a triple buffer. The
// writer fills its own copy and exchanges it with the middle one; a reader
// exchanges the middle one with its own copy when a newer one waits there.
// Neither side ever waits for the other, and each copy is touched by one
// side at a time.
//
// Threads: publish from the audio thread (or the patch thread while it
// holds the audio thread's state); read from any other thread. Readers are
// serialised among themselves by a lock that the writer never takes.
template <std::size_t N>
class SoundingSnapshot
{
public:
    // Writer: the copy to fill. Its contents are the writer's own until
    // publish().
    StaticArray<ArborRatio, N>& back() { return mCopies[mBack]; }
    // Writer: hands the filled copy to the readers.
    void publish()
    {
        const std::uint32_t previous = mMiddle.exchange(mBack | FRESH, std::memory_order_acq_rel);
        mBack = previous & INDEX;
    }

    // Any thread but the writer: the copy last published, into the list.
    void read(QList<ArborRatio>& into)
    {
        std::lock_guard<std::mutex> lock(mReaderLock);
        if (mMiddle.load(std::memory_order_acquire) & FRESH) {
            const std::uint32_t previous = mMiddle.exchange(mFront, std::memory_order_acq_rel);
            mFront = previous & INDEX;
        }
        const StaticArray<ArborRatio, N>& front = mCopies[mFront];
        into.resize(0);
        for (std::size_t i = 0; i < front.size(); ++i)
            into.append(front[i]);
    }

private:
    static constexpr std::uint32_t INDEX = 3;
    static constexpr std::uint32_t FRESH = 4;

    StaticArray<ArborRatio, N> mCopies[3];
    std::uint32_t mBack = 0;
    std::atomic<std::uint32_t> mMiddle{1};
    std::uint32_t mFront = 2;
    std::mutex mReaderLock;
};
