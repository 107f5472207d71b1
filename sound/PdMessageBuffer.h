#pragma once

#include "core/WarningLimiter.h"
#include "model/ArborPath.h"
#include "model/ArborRatio.h"
#include "sound/StaticArray.h"

#include <QMutex>

#include <cstdint>
#include <type_traits>

class ArborEvent;
struct ring_buffer;

// One message ring into the audio thread: libpd's lock-free ring buffer of
// 16384 bytes carrying fixed 64-byte records, each a copy of one event. A
// record that does not fit is dropped with the warning "Command buffer full".
//
// Threads: any thread may write (queueEvent, writeChunk), holding mWriteLock
// for the free-space test and the 64-byte copy of one record, so writers never
// interleave. Only the audio thread reads (processEvents), without a lock.
class PdMessageBuffer
{
public:
    static constexpr int RING_BYTES = 16384;
    static constexpr int RECORD_BYTES = 64;
    // libpd's ring keeps one byte free, so 255 records fit, not 256.
    static constexpr int MAX_RECORDS = (RING_BYTES - 1) / RECORD_BYTES;

    // The ring record: a plain copy of an event's type, path, ratio and value.
    struct Chunk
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
    static_assert(sizeof(Chunk) <= RECORD_BYTES, "a ring record holds one chunk");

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


    // Audio thread only: reads every waiting record into the scratch buffer
    // and lists their addresses in ring order. An empty ring leaves the list
    // untouched.
    void processEvents(ChunkList& list, char* scratch);

private:
    ring_buffer* mRing = nullptr;
    QMutex mWriteLock;
    bool mRateLimited = false;
    WarningLimiter mFullWarnings; // under mWriteLock
};
