#pragma once

#include "core/WarningLimiter.h"
#include "model/ArborPath.h"
#include "model/ArborRatio.h"
#include "sound/StaticArray.h"

#include <QMutex>

#include <boost/lockfree/spsc_queue.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

class ArborEvent;

// One message ring into the audio thread: a lock-free single-producer,
// single-consumer queue of 256 fixed 64-byte records (16384 bytes), each a
// copy of one event. One slot stays free, so 255 records can wait; a record
// that does not fit is dropped with the warning "Command buffer full".
//
// Threads: any thread may write (queueEvent, writeChunk), holding mWriteLock
// for the free-space test and the copy of one record, so the queue has one
// producer at a time and writers never interleave. Only the audio thread reads
// (processEvents, waiting, take), without a lock. The queue orders its indices
// with acquire and release: a writer copies the record and then publishes it
// (release), the reader sees the published index (acquire) before it reads
// the record, and gives the slot back (release) only after it has copied it
// out, which the next writer sees (acquire) before it reuses the slot.
class PdMessageBuffer
{
public:
    static constexpr int RECORD_BYTES = 64;
    // The records that can wait at once.
    static constexpr int MAX_RECORDS = 255;
    // The ring's storage: the waiting records and the one free slot.
    static constexpr int RING_BYTES = (MAX_RECORDS + 1) * RECORD_BYTES;

    // The ring record: a plain copy of an event's type, path, ratio and value,
    // 64 bytes with room to spare.
    struct alignas(RECORD_BYTES) Chunk
    {
        Chunk() = default;

        std::int32_t type = -1;
        ArborPath path;
        // The ratio's fraction alone, 0/1 when the event carries none.
        std::uint64_t numerator = 0;
        std::uint64_t denominator = 1;
        float value = 0.0f;

        ArborRatio ratio() const;
        void setRatio(const ArborRatio& ratio);
    };
    static_assert(std::is_trivially_copyable_v<Chunk>);
    static_assert(sizeof(Chunk) == RECORD_BYTES, "a ring record is one chunk");

    using ChunkList = StaticArray<const Chunk*, 256>;

    PdMessageBuffer() = default;
    ~PdMessageBuffer();
    PdMessageBuffer(const PdMessageBuffer&) = delete;
    PdMessageBuffer& operator=(const PdMessageBuffer&) = delete;

    // Creates the ring; false when it cannot be allocated.
    bool init();

    // Copies the event into a record and writes it. The caller keeps the
    // event. Returns whether it was written; a record that does not fit is
    // dropped, with "Command buffer full" unless warnWhenFull is false (for a
    // writer that waits for room and tries again).
    bool queueEvent(const ArborEvent* event, bool warnWhenFull = true);
    // Writes one record, or drops it (see queueEvent). Returns whether it was
    // written.
    bool writeChunk(const Chunk* chunk, bool warnWhenFull = true);
    // For a ring fed from outside (the instrument's packets): the warnings of
    // dropped records are rate-limited, a few in full and then a count about
    // once a second, so a flood cannot grow the log without bound.
    void setRateLimitedWarnings(bool on) { mRateLimited = on; }

    // Audio thread only: takes every waiting record into the scratch buffer
    // (RING_BYTES, aligned to RECORD_BYTES) and lists their addresses in ring
    // order. Records written meanwhile wait for the next call. An empty ring
    // leaves the list untouched.
    void processEvents(ChunkList& list, char* scratch);

private:
    using Queue = boost::lockfree::spsc_queue<Chunk, boost::lockfree::capacity<MAX_RECORDS>>;
    static_assert(sizeof(Chunk) * (MAX_RECORDS + 1) == RING_BYTES);

    std::unique_ptr<Queue> mRing;
    QMutex mWriteLock;
    bool mRateLimited = false;
    WarningLimiter mFullWarnings; // under mWriteLock
};
