#include "model/StoreAndRecall.h"

#include "model/ArborEvent.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QThread>

namespace {

// Queues the toggles of one recall. When the ring is full it sleeps in short
// slices until the audio thread has drained it, for at most the recall's wait
// limit in all; once that is used up nothing more is queued.
class ToggleQueue
{
public:
    ToggleQueue(const std::function<bool(const ArborEvent*)>& queue, int waitLimitMs)
        : mQueue(queue), mWaitLimitMs(waitLimitMs)
    {
    }

    void toggle(const ArborRatio& ratio)
    {
        if (mGaveUp) {
            ++mDropped;
            return;
        }
        const ArborNoteEvent event(ratio);
        while (!mQueue(&event)) {
            if (mWaitStarted.isForever()) {
                // Counted from the first time the ring was full.
                mWaitStarted = QDeadlineTimer(mWaitLimitMs);
            } else if (mWaitStarted.hasExpired()) {
                mGaveUp = true;
                ++mDropped;
                return;
            }
            QThread::msleep(1);
        }
        ++mQueued;
        // Gives the audio thread the processor once between toggles.
        QThread::msleep(0);
    }

    bool complete() const { return !mGaveUp; }
    int queued() const { return mQueued; }
    int dropped() const { return mDropped; }

private:
    const std::function<bool(const ArborEvent*)>& mQueue;
    const int mWaitLimitMs;
    QDeadlineTimer mWaitStarted{QDeadlineTimer::Forever};
    bool mGaveUp = false;
    int mQueued = 0;
    int mDropped = 0;
};

} // namespace

StoreAndRecall::StoreAndRecall(PlayerAccess player) : QObject(nullptr), mPlayer(std::move(player))
{
}

bool StoreAndRecall::capChord(QList<ArborRatio>& chord, const QString& origin)
{
    if (chord.size() <= MAX_CHORD_RATIOS)
        return false;
    qWarning() << "Chord of" << chord.size() << "ratios from" << origin << "cut to the first" << MAX_CHORD_RATIOS;
    chord.resize(MAX_CHORD_RATIOS);
    return true;
}

bool StoreAndRecall::storeRatios(int slot)
{
    QList<ArborRatio> sounding = mPlayer.soundingRatios();
    if (!isSlotValid(slot) || sounding.isEmpty())
        return false;
    capChord(sounding, QString("the player (slot %1)").arg(slot));
    mStorage.insert(slot, sounding);
    return true;
}

bool StoreAndRecall::recallRatios(int slot, int mode)
{
    if (!isSlotValid(slot))
        return false;
    QList<ArborRatio> chord = mStorage.value(slot);
    if (chord.isEmpty())
        return false;
    // Every decision below uses this one snapshot.
    const QList<ArborRatio> sounding = mPlayer.soundingRatios();
    ToggleQueue toggles(mPlayer.tryQueueEvent, mRingWaitMs);

    switch (mode) {
    case Alternating:
        for (const ArborRatio& r : std::as_const(chord))
            toggles.toggle(r);
        break;
    case Additive: {
        bool anySounds = false;
        for (const ArborRatio& r : std::as_const(chord)) {
            if (sounding.contains(r)) {
                anySounds = true;
                break;
            }
        }
        for (const ArborRatio& r : std::as_const(chord)) {
            if (!anySounds || sounding.contains(r))
                toggles.toggle(r);
        }
        break;
    }
    case Standard:
        qDebug() << "StoreAndRecall Recall (standard) got AllSoundingRatios # " << sounding.size();
        // What sounds and belongs to the chord stays; the rest goes off.
        for (const ArborRatio& r : sounding) {
            if (!chord.removeOne(r))
                toggles.toggle(r);
        }
        // Then the chord's silent notes come on.
        for (const ArborRatio& r : std::as_const(chord))
            toggles.toggle(r);
        qDebug() << "Recall (standard) has been processed ...";
        break;
    default:
        break;
    }

    if (!toggles.complete()) {
        qWarning() << "Chord recall of slot" << slot << "incomplete: the player took no events for" << mRingWaitMs
                   << "ms;" << toggles.dropped() << "of" << toggles.queued() + toggles.dropped()
                   << "toggles were not queued";
        return false;
    }
    return true;
}

bool StoreAndRecall::clearRatios(int slot)
{
    return mStorage.remove(slot) > 0;
}

bool StoreAndRecall::clearAll()
{
    mStorage.clear();
    return true;
}

bool StoreAndRecall::isChordEmpty(int slot) const
{
    return !mStorage.contains(slot);
}

int StoreAndRecall::getNumberOfRatios(int slot) const
{
    return int(mStorage.value(slot).size());
}

bool StoreAndRecall::isStorageEmpty() const
{
    for (int slot = 0; slot <= MAX_SLOT; ++slot) {
        if (mStorage.contains(slot))
            return false;
    }
    return true;
}

bool StoreAndRecall::isAnythingPlaying() const
{
    return !mPlayer.soundingRatios().isEmpty();
}
