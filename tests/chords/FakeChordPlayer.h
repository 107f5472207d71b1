#pragma once

#include "model/ArborEvent.h"
#include "model/ArborRatio.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <chrono>
#include <thread>

// A player for the chord memory: it sounds a list of ratios and takes toggle
// events. Without a ring limit each toggle is recorded and applied at once.
// With a limit the events wait in a ring of that many records, which a
// thread of its own (the stand-in audio thread) drains every millisecond
// once started and once a writer has found the ring full (so the writer's
// wait for room is always exercised); a ring nobody drains stays full.
class FakeChordPlayer
{
public:
    struct Queued
    {
        int type;
        ArborRatio ratio;
        float value;
    };

    explicit FakeChordPlayer(int ringRecords = -1) : mRingRecords(ringRecords) {}
    ~FakeChordPlayer() { stopDraining(); }

    void sound(const QList<ArborRatio>& ratios)
    {
        QMutexLocker lock(&mLock);
        mSounding = ratios;
    }

    QList<ArborRatio> getAllSoundingRatios()
    {
        QMutexLocker lock(&mLock);
        return mSounding;
    }

    bool tryQueueEventGui(const ArborEvent* event)
    {
        const auto* note = dynamic_cast<const ArborNoteEvent*>(event);
        const Queued record{int(event->type()), note ? note->ratio() : ArborRatio(), event->value()};
        QMutexLocker lock(&mLock);
        if (mRingRecords < 0) {
            execute(record);
            return true;
        }
        if (mRing.size() >= mRingRecords) {
            ++mRefused;
            return false;
        }
        mRing.append(record);
        mMostWaiting = std::max(mMostWaiting, int(mRing.size()));
        return true;
    }

    void startDraining()
    {
        mDraining = true;
        mThread = std::thread([this] {
            while (mDraining) {
                {
                    QMutexLocker lock(&mLock);
                    if (mRefused > 0) {
                        for (const Queued& record : std::as_const(mRing))
                            execute(record);
                        mRing.clear();
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }

    void stopDraining()
    {
        mDraining = false;
        if (mThread.joinable())
            mThread.join();
    }

    // Every event the player has executed, in order.
    QList<Queued> executed()
    {
        QMutexLocker lock(&mLock);
        return mExecuted;
    }
    QList<ArborRatio> executedRatios()
    {
        QList<ArborRatio> ratios;
        for (const Queued& q : executed())
            ratios.append(q.ratio);
        return ratios;
    }
    int waiting()
    {
        QMutexLocker lock(&mLock);
        return int(mRing.size());
    }
    int refused()
    {
        QMutexLocker lock(&mLock);
        return mRefused;
    }
    int mostWaiting()
    {
        QMutexLocker lock(&mLock);
        return mMostWaiting;
    }

private:
    // A ratio toggle: a sounding note goes off, a silent one comes on.
    void execute(const Queued& record)
    {
        mExecuted.append(record);
        if (record.type == ArborEvent::ToggleRatioNote && !mSounding.removeOne(record.ratio))
            mSounding.append(record.ratio);
    }

    QMutex mLock;
    const int mRingRecords;
    QList<ArborRatio> mSounding;
    QList<Queued> mRing;
    QList<Queued> mExecuted;
    std::atomic<bool> mDraining{false};
    std::thread mThread;
    int mRefused = 0;
    int mMostWaiting = 0;
};
