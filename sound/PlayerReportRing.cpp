/*
 * Carries player reports from one writer thread to the GUI thread through a power-of-two array
 * indexed by two counters that only grow: push fills the slot at the head and then advances it,
 * and pop reads the slot at the tail and then advances it. The writer announces waiting reports
 * through an eventfd watched by a QSocketNotifier, or a poll timer where no eventfd can be made,
 * and mWakePending keeps this to one wake-up until the reader clears it. Lost reports are counted
 * atomically by the writer and logged by the reader, at most once per interval.
 */
#include "sound/PlayerReportRing.h"

#include <QDebug>
#include <QSocketNotifier>

#include <cerrno>
#include <sys/eventfd.h>
#include <unistd.h>

ArborRatio PlayerReport::ratio() const
{
    ArborRatio ratio;
    // The fraction was reduced when it was reported; a zero denominator never
    // travels, but a report must not be able to throw.
    if (denominator != 0)
        ratio.mFraction.assign(numerator, denominator);
    return ratio;
}

PlayerReportRing::PlayerReportRing(QObject* parent)
    : QObject(parent)
    , mRecords(new PlayerReport[CAPACITY])
{
    mLossTimer.setSingleShot(true);
    connect(&mLossTimer, &QTimer::timeout, this, &PlayerReportRing::logLosses);
    connect(&mPollTimer, &QTimer::timeout, this, [this] {
        // The poll timer stands in for the eventfd, so it signals only when something waits.
        if (waiting() > 0 || mLost.load(std::memory_order_relaxed) > 0)
            emit reportsWaiting();
    });
}

PlayerReportRing::~PlayerReportRing()
{
    delete mNotifier;
    if (mEventFd >= 0)
        ::close(mEventFd);
    // What was lost and not yet logged is logged now.
    mLossTimer.stop();
    // Losses the writer counted since the last logLosses are included.
    mLostUnlogged += mLost.exchange(0);
    if (mLostUnlogged > 0)
        qWarning() << "Player report ring full:" << mLostUnlogged << "reports lost";
}

void PlayerReportRing::startWaking()
{
    if (mNotifier || mPollTimer.isActive())
        return;
    mEventFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (mEventFd >= 0) {
        mNotifier = new QSocketNotifier(mEventFd, QSocketNotifier::Read);
        connect(mNotifier, &QSocketNotifier::activated, this, &PlayerReportRing::onWakeUp);
    } else {
        qWarning() << "No eventfd for the player's reports (error" << errno << "); looking every"
                   << POLL_INTERVAL_MS << "ms instead";
        mPollTimer.start(POLL_INTERVAL_MS);
    }
    // Reports written before now are announced as well.
    mWakePending.store(false);
    wakeReader();
}

bool PlayerReportRing::hasRoom() const
{
    return room() > 0;
}

std::size_t PlayerReportRing::room() const
{
    const std::size_t head = mHead.load(std::memory_order_relaxed);
    // The unsigned difference of the counters stays right after they wrap. For example, head 16390
    // and tail 10 leave 16380 waiting and room for 4.
    return CAPACITY - (head - mTail.load(std::memory_order_acquire));
}

bool PlayerReportRing::push(const PlayerReport& report)
{
    const std::size_t head = mHead.load(std::memory_order_relaxed);
    if (head - mTail.load(std::memory_order_acquire) >= CAPACITY) {
        countLost();
        return false;
    }
    // The mask picks the slot; for example, head 16385 maps to slot 1.
    mRecords[head & (CAPACITY - 1)] = report;
    // The release store makes the record visible before the reader's acquire load sees the new
    // head.
    mHead.store(head + 1, std::memory_order_release);
    return true;
}

void PlayerReportRing::countLost()
{
    mLost.fetch_add(1, std::memory_order_relaxed);
}

void PlayerReportRing::wakeReader()
{
    if (waiting() == 0 && mLost.load(std::memory_order_relaxed) == 0)
        return;
    if (!mWakePending.exchange(true))
        wake();
}

void PlayerReportRing::wake()
{
    if (mEventFd < 0)
        return;
    const std::uint64_t one = 1;
    // A full counter (it never gets there) needs no second wake-up.
    [[maybe_unused]] const ssize_t written = ::write(mEventFd, &one, sizeof one);
}

void PlayerReportRing::onWakeUp()
{
    std::uint64_t count = 0;
    // Reading the eventfd resets its counter to zero, however many wake-ups were written.
    [[maybe_unused]] const ssize_t got = ::read(mEventFd, &count, sizeof count);
    // Cleared before the reports are taken: a report written from here on
    // wakes the reader again.
    mWakePending.store(false);
    emit reportsWaiting();
}

bool PlayerReportRing::pop(PlayerReport& report)
{
    const std::size_t tail = mTail.load(std::memory_order_relaxed);
    if (tail == mHead.load(std::memory_order_acquire))
        return false;
    report = mRecords[tail & (CAPACITY - 1)];
    mTail.store(tail + 1, std::memory_order_release);
    return true;
}

std::size_t PlayerReportRing::waiting() const
{
    return mHead.load(std::memory_order_acquire) - mTail.load(std::memory_order_acquire);
}

void PlayerReportRing::logLosses()
{
    const quint64 lost = mLost.exchange(0);
    mLostUnlogged += lost;
    mLostTotal += lost;
    if (mLostUnlogged == 0)
        return;
    if (mSinceLossLog.isValid() && mSinceLossLog.elapsed() < LOSS_LOG_INTERVAL_MS) {
        if (!mLossTimer.isActive())
            mLossTimer.start(int(LOSS_LOG_INTERVAL_MS - mSinceLossLog.elapsed()));
        return;
    }
    qWarning() << "Player report ring full:" << mLostUnlogged << "reports lost";
    mLostUnlogged = 0;
    mSinceLossLog.start();
}
