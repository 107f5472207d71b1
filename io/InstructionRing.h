#pragma once

#include <QList>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// The player's MIDI instructions on their way from the audio thread to the
// MIDI sender thread: a preallocated single-producer single-consumer ring of
// fixed-size slots. An instruction takes one slot per voice; its first slot
// also carries the instruction's code and the lengths of its three lists, so
// that the reader rebuilds exactly the lists that were written. The write
// position is published (release) only after the whole instruction is in,
// so the reader (acquire) never sees half of one.
//
// Threads: push from one producer at a time (the audio thread, or the patch
// thread while it holds the audio thread's state); pop from the sender
// thread; waiting() and lost() from any thread. push never waits and never
// allocates; an instruction that does not fit is dropped whole and counted.
class InstructionRing
{
public:
    // Slots in the ring: a full ring of 255 note records makes at most two
    // instructions each, and a glissando of 128 voices takes 128 slots.
    static constexpr std::size_t SLOTS = 8192;
    // The most voices one instruction carries.
    static constexpr int MAX_VOICES = 128;

    InstructionRing();

    // Producer: false when the instruction was dropped (no room, no voices
    // or more voices than one instruction carries).
    bool push(int parameter, const QList<int>& voices, const QList<float>& value1, const QList<float>& value2);

    // Consumer: takes the oldest instruction into the lists (which it
    // clears first); false when the ring is empty.
    bool pop(int& parameter, QList<int>& voices, QList<float>& value1, QList<float>& value2);

    // Any thread: the slots written and not yet taken (a moment's view).
    std::size_t waiting() const;
    // Any thread: the instructions dropped so far.
    std::uint64_t lost() const { return mLost.load(std::memory_order_relaxed); }
    // Any thread: every instruction pushed so far, and every one taken.
    std::uint64_t pushedCount() const { return mPushed.load(std::memory_order_acquire); }
    std::uint64_t poppedCount() const { return mPopped.load(std::memory_order_acquire); }

private:
    struct Slot
    {
        std::int32_t parameter;
        std::int32_t voice;
        float value1;
        float value2;
        // On an instruction's first slot: the slots it takes and the lengths
        // of the two value lists (each at most the voices' count).
        std::uint16_t count;
        std::uint16_t value1Count;
        std::uint16_t value2Count;
    };
    static_assert((SLOTS & (SLOTS - 1)) == 0, "the ring's size is a power of two");

    std::unique_ptr<Slot[]> mSlots;
    alignas(64) std::atomic<std::size_t> mWrite{0};
    alignas(64) std::atomic<std::size_t> mRead{0};
    std::atomic<std::uint64_t> mLost{0};
    std::atomic<std::uint64_t> mPushed{0};
    std::atomic<std::uint64_t> mPopped{0};
};
