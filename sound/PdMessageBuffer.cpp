#include "sound/PdMessageBuffer.h"

#include "model/ArborEvent.h"

#include <QDebug>
#include <QMutexLocker>

#include <new>

ArborRatio PdMessageBuffer::Chunk::ratio() const
{
    ArborRatio ratio;
    // The fraction was reduced when it was queued; take it as it is. A zero
    // denominator never travels, but a record must not be able to throw.
    if (denominator != 0)
        ratio.mFraction.assign(numerator, denominator);
    return ratio;
}

void PdMessageBuffer::Chunk::setRatio(const ArborRatio& ratio)
{
    numerator = ratio.numerator();
    denominator = ratio.denominator();
}

PdMessageBuffer::~PdMessageBuffer() = default;

bool PdMessageBuffer::init()
{
    if (!mRing)
        mRing.reset(new (std::nothrow) Queue);
    return mRing != nullptr;
}

bool PdMessageBuffer::queueEvent(const ArborEvent* event, bool warnWhenFull)
{
    if (!event)
        return false;
    Chunk chunk;
    chunk.type = std::int32_t(event->type());
    chunk.value = event->value();
    if (auto* note = dynamic_cast<const ArborNoteEvent*>(event)) {
        chunk.path = note->path();
        chunk.setRatio(note->ratio());
    } else if (auto* transpose = dynamic_cast<const ArborTransposeEvent*>(event)) {
        chunk.setRatio(transpose->ratio());
    } else if (auto* remove = dynamic_cast<const ArborNodeRemoveEvent*>(event)) {
        chunk.setRatio(remove->ratio());
    } else if (auto* select = dynamic_cast<const ArborNodeSelectToggleEvent*>(event)) {
        chunk.setRatio(select->ratio());
    } else if (auto* reset = dynamic_cast<const ArborNodeResetEvent*>(event)) {
        chunk.setRatio(reset->ratio());
    }
    return writeChunk(&chunk, warnWhenFull);
}

bool PdMessageBuffer::writeChunk(const Chunk* chunk, bool warnWhenFull)
{
    bool written = false;
    bool warnInFull = warnWhenFull;
    quint64 dropped = 0;
    {
        QMutexLocker lock(&mWriteLock);
        // The lock makes this thread the queue's one producer.
        if (mRing && chunk)
            written = mRing->push(*chunk);
        if (mRateLimited && warnWhenFull) {
            const qint64 now = WarningLimiter::nowMs();
            if (!written)
                warnInFull = mFullWarnings.admit(now);
            dropped = mFullWarnings.takeSuppressed(now);
        }
    }
    // Logged with no lock held.
    if (dropped > 0)
        qWarning() << "Command buffer full:" << dropped << "more records dropped";
    if (!written && warnInFull)
        qWarning() << "Command buffer full";
    return written;
}

void PdMessageBuffer::processEvents(ChunkList& list, char* scratch)
{
    if (!mRing)
        return;
    // What is published now, and no more: one copy of every waiting record.
    auto* records = reinterpret_cast<Chunk*>(scratch);
    const std::size_t taken = mRing->pop(records, MAX_RECORDS);
    if (taken == 0)
        return;
    list.clear();
    for (std::size_t i = 0; i < taken; ++i)
        list.append(records + i);
}
