#include "model/StoreAndRecall.h"
#include "tests/chords/ChordTestSupport.h"
#include "tests/sound/PlayerHarness.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

using namespace testsupport;

// The real player, run by a stand-in audio thread: a recall of 256 toggles
// through its GUI ring of 255 records, while the audio thread is held up
// for a moment, reaches it whole.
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

    StoreAndRecall memory(&player);
    const QList<ArborRatio> chord = ladder(5000, StoreAndRecall::MAX_CHORD_RATIOS);
    memory.mStorage.insert(1, chord);

    MessageCapture messages;
    output.paused = true;
    std::thread resume([&] {
        // Long enough for the recall to fill the ring and wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        output.paused = false;
    });
    EXPECT_TRUE(memory.recallRatios(1, StoreAndRecall::Standard));
    resume.join();

    EXPECT_TRUE(waitUntil([&] { return asSet(player.getAllSoundingRatios()) == asSet(chord); }))
        << player.getAllSoundingRatios().size();
    EXPECT_FALSE(messages.contains("Command buffer full"));
    output.stop();
}
