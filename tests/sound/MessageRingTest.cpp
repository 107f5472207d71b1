/*
 * Tests the ring that carries events as records from writer threads to one reader. They check that
 * it holds 255 records and logs "Command buffer full" for each one it drops. They check that
 * processEvents fills a list of record pointers, given a RING_BYTES scratch buffer, carrying each
 * event class's fields. They check that two concurrent writers lose nothing silently, and that
 * rate-limited warnings report a burst in full and the rest as a count.
 */
#include "model/ArborEvent.h"
#include "sound/PdMessageBuffer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

using namespace testsupport;

namespace {

TEST(MessageRing, HoldsTwoHundredFiftyFiveRecords)
{
    PdMessageBuffer ring;
    ASSERT_TRUE(ring.init());
    // Static storage keeps the RING_BYTES array off the stack; the same buffer is reused by every
    // drain in the test.
    alignas(64) static char scratch[PdMessageBuffer::RING_BYTES];
    PdMessageBuffer::ChunkList list;

    MessageCapture capture;
    // 256 events against room for 255: exactly one drop, so exactly one warning.
    for (int i = 0; i < 256; ++i) {
        const ArborEvent event(ArborEvent::SetMacro1, float(i));
        ring.queueEvent(&event);
    }
    EXPECT_EQ(capture.count("Command buffer full"), 1);

    ring.processEvents(list, scratch);
    // Values 0 to 254 come back in queue order; the event with value 255 was the one refused.
    ASSERT_EQ(list.size(), 255u);
    for (std::size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i]->value, float(i));

    // After a drain the ring takes 255 again.
    PdMessageBuffer::Chunk chunk;
    // writeChunk shares the same limit and warning as queueEvent, so the 256th write fails and the
    // warning count rises to 2.
    for (int i = 0; i < 255; ++i)
        EXPECT_TRUE(ring.writeChunk(&chunk));
    EXPECT_FALSE(ring.writeChunk(&chunk));
    EXPECT_EQ(capture.count("Command buffer full"), 2);

    // An empty ring leaves the list untouched.
    ring.processEvents(list, scratch);
    // The drain just before left the 255 records from the first drain in the list; clearing it
    // lets the two following empty drains show that they add nothing.
    list.clear();
    ring.processEvents(list, scratch);
    ring.processEvents(list, scratch);
    EXPECT_TRUE(list.empty());
}

TEST(MessageRing, RecordsCarryWhatTheirEventClassCarries)
{
    PdMessageBuffer ring;
    ASSERT_TRUE(ring.init());
    alignas(64) static char scratch[PdMessageBuffer::RING_BYTES];
    PdMessageBuffer::ChunkList list;

    const ArborPath path(QString("/3/-5"));
    const ArborRatio ratio(15, 8);
    const ArborEvent plainNote(ArborEvent::TogglePathNote, 1.0f);
    const ArborEvent plainRatio(ArborEvent::ToggleRatioNote, 1.0f);
    const ArborNoteEvent pathNote(path);
    const ArborNoteEvent ratioNote(ratio, 2.0f);
    const ArborTransposeEvent transpose(ratio);
    const ArborNodeRemoveEvent remove(ratio);
    const ArborNodeSelectToggleEvent select(ratio);
    const ArborNodeResetEvent reset(ratio, 0.5f);
    for (const ArborEvent* event :
         std::initializer_list<const ArborEvent*>{&plainNote, &plainRatio, &pathNote, &ratioNote, &transpose, &remove,
                                                  &select, &reset})
        ring.queueEvent(event);

    ring.processEvents(list, scratch);
    ASSERT_EQ(list.size(), 8u);
    // One row per queued event, in queue order; a path or ratio the event class does not carry is
    // expected to come back default-constructed.
    struct Expect {
        int type;
        ArborPath path;
        ArborRatio ratio;
        float value;
    } expected[] = {
        {0, ArborPath(), ArborRatio(), 1.0f},
        {34, ArborPath(), ArborRatio(), 1.0f},
        {0, path, ArborRatio(), 1.0f},
        {34, ArborPath(), ratio, 2.0f},
        {36, ArborPath(), ratio, 1.0f},
        {35, ArborPath(), ratio, 1.0f},
        {37, ArborPath(), ratio, 1.0f},
        {38, ArborPath(), ratio, 0.5f},
    };
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i]->type, expected[i].type);
        EXPECT_EQ(list[i]->path, expected[i].path);
        EXPECT_EQ(list[i]->ratio(), expected[i].ratio);
        EXPECT_EQ(list[i]->value, expected[i].value);
        // Each record pointer must be aligned for Chunk, so its fields can be read through it.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(list[i]) % alignof(PdMessageBuffer::Chunk), 0u);
    }
}

// Two writers against one reader: every record arrives whole and in each
// writer's order, and exactly the dropped ones were reported.
TEST(MessageRing, TwoWritersOneReader)
{
    PdMessageBuffer ring;
    ASSERT_TRUE(ring.init());
    alignas(64) static char scratch[PdMessageBuffer::RING_BYTES];
    MessageCapture capture;

    constexpr int PER_WRITER = 20000;
    std::atomic<bool> done{false};
    // The numerator carries the writer (id + 1) and the value a rising counter, so the reader can
    // tell the writers apart and check each one's order; yielding every 64 events mixes the two
    // writers' records.
    auto writer = [&](int id) {
        for (int i = 0; i < PER_WRITER; ++i) {
            const ArborNoteEvent event(ArborRatio(std::uint64_t(id + 1), 1), float(i));
            ring.queueEvent(&event);
            if (i % 64 == 0)
                std::this_thread::yield();
        }
    };
    std::thread a(writer, 0);
    std::thread b(writer, 1);

    int received[2] = {0, 0};
    float last[2] = {-1.0f, -1.0f};
    bool ordered = true;
    bool whole = true;
    PdMessageBuffer::ChunkList list;
    auto drain = [&] {
        list.clear();
        ring.processEvents(list, scratch);
        for (const PdMessageBuffer::Chunk* chunk : list) {
            const int id = int(chunk->numerator) - 1;
            // A record with another type, denominator or writer number can only be a torn or
            // mixed-up one.
            if (id < 0 || id > 1 || chunk->type != ArborEvent::ToggleRatioNote || chunk->denominator != 1) {
                whole = false;
                continue;
            }
            // Drops leave gaps but must never reorder, so each writer's values must rise strictly.
            ordered = ordered && chunk->value > last[id];
            last[id] = chunk->value;
            ++received[id];
        }
    };
    std::thread reader([&] {
        while (!done.load()) {
            drain();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // A last drain after done catches what was written after the loop's final drain.
        drain();
    });
    a.join();
    b.join();
    // done is set only after both writers have joined, so that final drain sees every record ever
    // written.
    done = true;
    reader.join();

    EXPECT_TRUE(whole);
    EXPECT_TRUE(ordered);
    // For example, 40000 queued and 39000 received means 1000 dropped, and there must be exactly
    // 1000 warnings.
    const int dropped = 2 * PER_WRITER - received[0] - received[1];
    EXPECT_EQ(dropped, capture.count("Command buffer full"));
    EXPECT_GT(received[0], 0);
    EXPECT_GT(received[1], 0);
}

} // namespace

namespace {

// A ring fed from the network must not flood the log when it overflows: a
// few drops are reported in full, the rest as a count.
TEST(MessageRing, RateLimitedRingCountsWhatItDrops)
{
    PdMessageBuffer ring;
    ASSERT_TRUE(ring.init());
    ring.setRateLimitedWarnings(true);
    MessageCapture capture;
    const ArborNoteEvent event(ArborRatio(3, 2));
    int dropped = 0;
    for (int i = 0; i < 3000; ++i)
        dropped += ring.queueEvent(&event) ? 0 : 1;
    // Nothing drains, so MAX_RECORDS events fit and every later one is refused.
    EXPECT_EQ(dropped, 3000 - PdMessageBuffer::MAX_RECORDS);
    // After a pause of more than a second, one more drop follows; the count of the drops held back
    // is expected among the messages, since every drop must be accounted for below.
    QThread::msleep(1100);
    dropped += ring.queueEvent(&event) ? 0 : 1;

    int full = 0;
    qint64 counted = 0;
    for (const QString& message : capture.messages()) {
        if (message == "Command buffer full")
            ++full;
        else if (message.startsWith("Command buffer full:"))
            counted += message.section(' ', 3, 3).toLongLong();
    }
    EXPECT_EQ(full, WarningLimiter::BURST);
    EXPECT_EQ(full + counted, dropped);
    // The capture count includes the summary lines, so at most two of them follow the burst.
    EXPECT_LE(capture.count("Command buffer full"), WarningLimiter::BURST + 2);
}

} // namespace
