#include "sound/PdMessageBuffer.h"

#include "model/ArborEvent.h"

#include <QDebug>
#include <QMutexLocker>

#include <chrono>
#include <cstring>

extern "C" {
#include <z_ringbuffer.h>
}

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

PdMessageBuffer::~PdMessageBuffer()
{
    if (mRing) {
        rb_free(mRing);
        mRing = nullptr;
    }
}

bool PdMessageBuffer::init()
{
    if (!mRing)
        mRing = rb_create(RING_BYTES);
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
    // The record is always a full 64 bytes; what the chunk does not fill is
    // zero.
    alignas(Chunk) char record[RECORD_BYTES] = {};
    std::memcpy(record, chunk, sizeof(Chunk));
    bool written = false;
    bool warnInFull = warnWhenFull;
    quint64 dropped = 0;
    {
        QMutexLocker lock(&mWriteLock);
        if (mRing && rb_available_to_write(mRing) >= RECORD_BYTES) {
            rb_write_to_buffer(mRing, 1, record, RECORD_BYTES);
            written = true;
        }
        if (mRateLimited && warnWhenFull) {
            const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count();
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
    const int available = rb_available_to_read(mRing);
    if (available <= 0)
        return;
    // Writers publish whole records, so this is a multiple of 64.
    const int records = available / RECORD_BYTES;
    const int bytes = records * RECORD_BYTES;
    if (bytes == 0)
        return;
    rb_read_from_buffer(mRing, scratch, bytes);
    list.clear();
    for (int i = 0; i < records; ++i)
        list.append(reinterpret_cast<const Chunk*>(scratch + i * RECORD_BYTES));
}
