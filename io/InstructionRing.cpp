/*
 * Positions are free-running counters that are masked with SLOTS - 1 on each access, so write -
 * read is the number of slots in use even across unsigned wrap-around. push fills the slots first
 * and moves mWrite last. pop reads the first slot's count and list lengths, copies that many slots
 * and then moves mRead.
 */
#include "io/InstructionRing.h"

#include <algorithm>
#include <limits>

// The array is allocated and zeroed once here, so push and pop never allocate.
InstructionRing::InstructionRing()
    : mSlots(new Slot[SLOTS]())
{
}

bool InstructionRing::push(int parameter, const QList<int>& voices, const QList<float>& value1,
                           const QList<float>& value2)
{
    const qsizetype count = voices.size();
    // An instruction with no voices, or with more than MAX_VOICES, is counted as lost.
    if (count <= 0 || count > MAX_VOICES) {
        mLost.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    const std::size_t write = mWrite.load(std::memory_order_relaxed);
    const std::size_t read = mRead.load(std::memory_order_acquire);
    // With write 8200 and read 8100, 100 slots are in use and 8092 are free, so an instruction of
    // 128 voices fits.
    if (SLOTS - (write - read) < std::size_t(count)) {
        mLost.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // Only const access: the lists are shared with the player's own, and a
    // write would copy them (an allocation on the audio thread).
    const qsizetype values1 = std::min(value1.size(), count);
    const qsizetype values2 = std::min(value2.size(), count);
    for (qsizetype i = 0; i < count; ++i) {
        Slot& slot = mSlots[(write + std::size_t(i)) & (SLOTS - 1)];
        slot.parameter = std::int32_t(parameter);
        slot.voice = std::int32_t(voices.at(i));
        slot.value1 = i < values1 ? value1.at(i) : 0.0f;
        slot.value2 = i < values2 ? value2.at(i) : 0.0f;
        // Only the first slot's count is read by pop; the other slots get 0.
        slot.count = i == 0 ? std::uint16_t(count) : 0;
        slot.value1Count = std::uint16_t(values1);
        slot.value2Count = std::uint16_t(values2);
    }
    mWrite.store(write + std::size_t(count), std::memory_order_release);
    mPushed.fetch_add(1, std::memory_order_release);
    return true;
}

bool InstructionRing::pop(int& parameter, QList<int>& voices, QList<float>& value1, QList<float>& value2)
{
    const std::size_t read = mRead.load(std::memory_order_relaxed);
    const std::size_t write = mWrite.load(std::memory_order_acquire);
    if (read == write)
        return false;
    const Slot& first = mSlots[read & (SLOTS - 1)];
    // Every instruction takes at least its first slot.
    const std::size_t count = std::max<std::size_t>(first.count, 1);
    voices.clear();
    value1.clear();
    value2.clear();
    parameter = first.parameter;
    for (std::size_t i = 0; i < count; ++i) {
        const Slot& slot = mSlots[(read + i) & (SLOTS - 1)];
        voices.append(slot.voice);
        // The lengths come from the first slot only, matching what push stored there.
        if (i < first.value1Count)
            value1.append(slot.value1);
        if (i < first.value2Count)
            value2.append(slot.value2);
    }
    // This release frees the slots for the producer, whose acquire load of mRead orders its next
    // writes after these reads.
    mRead.store(read + count, std::memory_order_release);
    mPopped.fetch_add(1, std::memory_order_release);
    return true;
}

std::size_t InstructionRing::waiting() const
{
    return mWrite.load(std::memory_order_acquire) - mRead.load(std::memory_order_acquire);
}
