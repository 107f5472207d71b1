#include "model/StoreAndRecall.h"
#include "tests/chords/ChordTestSupport.h"
#include "tests/sound/PlayerHarness.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

using namespace testsupport;

// The real player, run by a stand-in audio thread: a recall of 256 toggles
// through its GUI ring of 255 records, while the audio thread stands still
// until the ring is full, reaches it whole.
TEST(ChordRecallWithPlayer, MoreTogglesThanTheRingHoldsAllReachThePlayer)
{
    ensureCoreApp();
    Settings settings;
    PdPlayer player;
    ASSERT_TRUE(player.init());
    PatchRecorder recorder;
    TestAudioOutput output;
    ASSERT_TRUE(output.init(64, 0, &player));

    const QList<ArborRatio> sounding = ladder(1000, PdPlayer::MAX_VOICES);
    for (const ArborRatio& r : sounding) {
        const ArborNoteEvent toggle(r);
        player.queueEventGui(&toggle);
    }
    ASSERT_TRUE(waitUntil([&] { return player.getAllSoundingRatios().size() == sounding.size(); }));

    // The player as the memory reaches it, telling when the ring first had
    // no room for a toggle.
    std::promise<void> ringFull;
    std::atomic<bool> refused{false};
    StoreAndRecall memory(StoreAndRecall::PlayerAccess{
        [&] { return player.getAllSoundingRatios(); },
        [&](const ArborEvent* event) {
            const bool queued = player.tryQueueEventGui(event);
            if (!queued && !refused.exchange(true))
                ringFull.set_value();
            return queued;
        }});
    const QList<ArborRatio> chord = ladder(5000, StoreAndRecall::MAX_CHORD_RATIOS);
    memory.mStorage.insert(1, chord);

    MessageCapture messages;
    // The audio thread stands still until the recall has filled the ring and
    // waits for room.
    output.pause();
    std::thread resume([&output, full = ringFull.get_future()] {
        full.wait();
        output.resume();
    });
    EXPECT_TRUE(memory.recallRatios(1, StoreAndRecall::Standard));
    const bool waited = refused.exchange(true);
    if (!waited)
        ringFull.set_value();
    resume.join();
    EXPECT_TRUE(waited) << "the ring never filled";

    EXPECT_TRUE(waitUntil([&] { return asSet(player.getAllSoundingRatios()) == asSet(chord); }))
        << player.getAllSoundingRatios().size();
    EXPECT_FALSE(messages.contains("Command buffer full"));
    output.stop();
}
