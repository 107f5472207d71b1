#pragma once

#include <QtGlobal>

#include <chrono>

// Keeps one kind of warning about outside input from flooding the log. The
// first BURST occurrences are logged in full; after that the occurrences are
// only counted, and the count is reported once per INTERVAL_MS while they go
// on. After a quiet interval with nothing left to report, the next
// occurrences are logged in full again.
//
// Times are milliseconds from any monotonic clock, given by the caller, so the
// class needs no clock of its own.
//
// Threads: one owner thread; no locking.
class WarningLimiter
{
public:
    static constexpr int BURST = 5;
    static constexpr qint64 INTERVAL_MS = 1000;

    // Milliseconds of the monotonic clock, the time the callers usually give.
    static qint64 nowMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // One occurrence at the time now. True when it is to be logged in full;
    // false when it was only counted.
    bool admit(qint64 now)
    {
        if (mSuppressed == 0 && mFullLeft < BURST && now - mLastSeen >= INTERVAL_MS)
            mFullLeft = BURST;
        mLastSeen = now;
        if (mFullLeft > 0) {
            --mFullLeft;
            return true;
        }
        if (mSuppressed == 0)
            mWindowStart = now;
        ++mSuppressed;
        return false;
    }

    // The number of occurrences counted and not yet reported, once at least
    // INTERVAL_MS have passed since the first of them (or at once when
    // flushing); the caller logs it when it is not 0.
    quint64 takeSuppressed(qint64 now, bool flush = false)
    {
        if (mSuppressed == 0 || (!flush && now - mWindowStart < INTERVAL_MS))
            return 0;
        const quint64 count = mSuppressed;
        mSuppressed = 0;
        mWindowStart = now;
        return count;
    }

    // Whether occurrences were counted and not yet reported, and the time at
    // which takeSuppressed reports them (meaningful only while pending).
    bool pending() const { return mSuppressed != 0; }
    qint64 dueAt() const { return mWindowStart + INTERVAL_MS; }

private:
    int mFullLeft = BURST;
    quint64 mSuppressed = 0;
    qint64 mWindowStart = 0;
    qint64 mLastSeen = 0;
};
