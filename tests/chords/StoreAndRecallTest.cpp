/*
 * Tests the chord memory against a fake player whose sounding list is set directly. The fixture
 * tests store chords by sounding them first. Recall tests compare the toggles the player executed,
 * in order, with the expected ones, then check what sounds afterwards as a set. The ring tests
 * give the player a 255-record ring so that a recall has more toggles than the ring holds: one
 * test drains the ring, the other never does.
 */
#include "model/StoreAndRecall.h"
#include "tests/chords/ChordTestSupport.h"
#include "tests/chords/FakeChordPlayer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSet>

using namespace testsupport;

namespace {

const ArborRatio R3_2(3, 2);
const ArborRatio R5_4(5, 4);
const ArborRatio R7_4(7, 4);
const ArborRatio R9_8(9, 8);
const ArborRatio R11_8(11, 8);

class ChordMemory : public ::testing::Test
{
protected:
    FakeChordPlayer mPlayer;
    // Members are built in declaration order, so the player exists before the memory that is
    // handed its address, and it outlives that memory at destruction.
    StoreAndRecall mMemory{&mPlayer};

    // Stores the ratios under the slot by sounding them, then silences the
    // player and forgets what the storing did.
    void storeChord(int slot, const QList<ArborRatio>& chord)
    {
        mPlayer.sound(chord);
        ASSERT_TRUE(mMemory.storeRatios(slot));
        mPlayer.sound({});
    }
};

} // namespace

TEST_F(ChordMemory, StoringTakesWhatSoundsAndRefusesBadSlotsAndSilence)
{
    mPlayer.sound({R3_2, R5_4});
    EXPECT_TRUE(mMemory.storeRatios(1));
    EXPECT_EQ(mMemory.mStorage.value(1), (QList<ArborRatio>{R3_2, R5_4}));
    // Slot 0 and slot 20 are the ends of the accepted range.
    EXPECT_TRUE(mMemory.storeRatios(0));
    EXPECT_TRUE(mMemory.storeRatios(20));

    // Above slot 20 (and below 0) nothing is stored.
    EXPECT_FALSE(mMemory.storeRatios(21));
    EXPECT_FALSE(mMemory.storeRatios(-1));
    EXPECT_FALSE(mMemory.mStorage.contains(21));
    EXPECT_FALSE(mMemory.mStorage.contains(-1));

    // Silence keeps the old chord.
    mPlayer.sound({});
    // With nothing sounding, the store fails and slot 1 keeps its chord; slot 2 stays empty rather
    // than getting an empty entry.
    EXPECT_FALSE(mMemory.storeRatios(1));
    EXPECT_EQ(mMemory.mStorage.value(1), (QList<ArborRatio>{R3_2, R5_4}));
    EXPECT_FALSE(mMemory.storeRatios(2));
    EXPECT_TRUE(mMemory.isChordEmpty(2));

    // A new chord replaces the old one.
    mPlayer.sound({R7_4});
    EXPECT_TRUE(mMemory.storeRatios(1));
    EXPECT_EQ(mMemory.mStorage.value(1), QList<ArborRatio>{R7_4});
    // Storing only reads what sounds: no event reaches the player.
    EXPECT_TRUE(mPlayer.executed().isEmpty());
}

TEST_F(ChordMemory, QueriesAndClearing)
{
    EXPECT_TRUE(mMemory.isStorageEmpty());
    EXPECT_FALSE(mMemory.isAnythingPlaying());
    storeChord(0, {R3_2});
    EXPECT_FALSE(mMemory.isStorageEmpty()); // the scratch slot counts
    storeChord(5, {R3_2, R5_4, R7_4});
    EXPECT_EQ(mMemory.getNumberOfRatios(5), 3);
    EXPECT_EQ(mMemory.getNumberOfRatios(6), 0);
    EXPECT_FALSE(mMemory.isChordEmpty(5));
    EXPECT_TRUE(mMemory.clearRatios(5));
    // A second clear of the same slot reports that there was nothing to clear.
    EXPECT_FALSE(mMemory.clearRatios(5));
    EXPECT_TRUE(mMemory.isChordEmpty(5));
    EXPECT_TRUE(mMemory.clearAll());
    EXPECT_TRUE(mMemory.isStorageEmpty());
    mPlayer.sound({R9_8});
    EXPECT_TRUE(mMemory.isAnythingPlaying());
}

TEST_F(ChordMemory, AStoredChordIsCutTo128RatiosWithAWarning)
{
    MessageCapture messages;
    // ladder(10, 130) is 11/10 up to 140/139; only 11/10 up to 138/137 are kept.
    mPlayer.sound(ladder(10, 130));
    EXPECT_TRUE(mMemory.storeRatios(3));
    EXPECT_EQ(mMemory.mStorage.value(3), ladder(10, 128));
    EXPECT_TRUE(messages.contains("cut to the first 128"));
}

TEST_F(ChordMemory, RecallRefusesEmptyAbsentAndOutOfRangeSlots)
{
    // A slot whose entry holds no ratios is refused just like a slot that has no entry.
    mMemory.mStorage.insert(4, {}); // an entry with no ratios
    mPlayer.sound({R3_2});
    for (int slot : {1, 4, 21, -1}) {
        SCOPED_TRACE(slot);
        for (int mode : {0, 1, 2})
            EXPECT_FALSE(mMemory.recallRatios(slot, mode));
    }
    // Even an entry placed directly in slot 21 is not recalled, so the range check does not rest
    // on how the entry got there.
    mMemory.mStorage.insert(21, {R5_4});
    EXPECT_FALSE(mMemory.recallRatios(21, 0));
    EXPECT_TRUE(mPlayer.executed().isEmpty());
}

TEST_F(ChordMemory, RecallQueuesRatioTogglesInEachMode)
{
    struct Case
    {
        const char* what;
        int mode;
        QList<ArborRatio> chord;
        QList<ArborRatio> sounding;
        QList<ArborRatio> toggles; // in the order queued
        QList<ArborRatio> after;   // what sounds afterwards (as a set)
    };
    // The case names call mode 0 standard, 1 additive and 2 alternating. In the third case, 9/8
    // and 11/8 go off in sounding order, then 3/2 and 7/4 come on in chord order, and 5/4, already
    // sounding, gets no toggle. In the doubled case, the one 3/2 toggle turns the sounding 3/2
    // off.
    const QList<Case> cases = {
        {"standard, chord sounds exactly", 0, {R3_2, R5_4}, {R5_4, R3_2}, {}, {R3_2, R5_4}},
        {"standard, from silence", 0, {R3_2, R5_4}, {}, {R3_2, R5_4}, {R3_2, R5_4}},
        {"standard, others off first, then silent chord notes on", 0, {R3_2, R5_4, R7_4}, {R9_8, R5_4, R11_8},
         {R9_8, R11_8, R3_2, R7_4}, {R3_2, R5_4, R7_4}},
        {"standard, a ratio listed twice goes off again", 0, {R3_2, R3_2, R5_4}, {R3_2}, {R3_2, R5_4}, {R5_4}},
        {"additive, one note sounds: only it goes off", 1, {R3_2, R5_4, R7_4}, {R5_4, R9_8}, {R5_4}, {R9_8}},
        {"additive, none sounds: all come on", 1, {R3_2, R5_4}, {R9_8}, {R3_2, R5_4}, {R9_8, R3_2, R5_4}},
        {"alternating toggles every chord note", 2, {R3_2, R5_4, R7_4}, {R5_4, R9_8}, {R3_2, R5_4, R7_4},
         {R9_8, R3_2, R7_4}},
        {"an unknown mode queues nothing", 3, {R3_2}, {R9_8}, {}, {R9_8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has a fresh player and memory, so executed records from earlier cases do not
        // mix in.
        FakeChordPlayer player;
        StoreAndRecall memory(&player);
        memory.mStorage.insert(7, c.chord);
        player.sound(c.sounding);
        EXPECT_TRUE(memory.recallRatios(7, c.mode));
        EXPECT_EQ(player.executedRatios(), c.toggles);
        // Every recall event is a ratio toggle with value 1.
        for (const FakeChordPlayer::Queued& q : player.executed()) {
            EXPECT_EQ(q.type, ArborEvent::ToggleRatioNote);
            EXPECT_EQ(q.value, 1.0f);
        }
        EXPECT_EQ(asSet(player.getAllSoundingRatios()), asSet(c.after));
        // The stored chord is not changed by a recall.
        EXPECT_EQ(memory.mStorage.value(7), c.chord);
    }
}

TEST_F(ChordMemory, RepeatedAdditiveAndAlternatingRecalls)
{
    mMemory.mStorage.insert(1, {R3_2, R5_4, R7_4});

    // Additive: the one sounding chord note goes off, then the whole chord
    // comes on.
    mPlayer.sound({R5_4, R9_8});
    // The first additive recall turns off 5/4, the one chord note that sounds. The second finds no
    // chord note sounding and turns all three on, beside 9/8.
    EXPECT_TRUE(mMemory.recallRatios(1, StoreAndRecall::Additive));
    EXPECT_EQ(asSet(mPlayer.getAllSoundingRatios()), asSet({R9_8}));
    EXPECT_TRUE(mMemory.recallRatios(1, StoreAndRecall::Additive));
    EXPECT_EQ(asSet(mPlayer.getAllSoundingRatios()), asSet({R9_8, R3_2, R5_4, R7_4}));

    // Alternating twice leaves what sounded.
    mPlayer.sound({R5_4, R11_8});
    // Alternating toggles every chord note, so two recalls cancel out.
    EXPECT_TRUE(mMemory.recallRatios(1, StoreAndRecall::Alternating));
    EXPECT_TRUE(mMemory.recallRatios(1, StoreAndRecall::Alternating));
    EXPECT_EQ(asSet(mPlayer.getAllSoundingRatios()), asSet({R5_4, R11_8}));
}

TEST(ChordMemoryRing, ARecallOfMoreTogglesThanTheRingHoldsReachesThePlayerWhole)
{
    // 128 notes sound; the chord is 128 others: 128 go off, 128 come on, 256
    // toggles through a ring of 255 records.
    FakeChordPlayer player(255);
    StoreAndRecall memory(&player);
    const QList<ArborRatio> sounding = ladder(1000, 128);
    const QList<ArborRatio> chord = ladder(2000, 128);
    memory.mStorage.insert(9, chord);
    player.sound(sounding);
    // This player drains only after a refusal, so the ring must fill to 255 before any record is
    // executed.
    player.startDraining();

    EXPECT_TRUE(memory.recallRatios(9, StoreAndRecall::Standard));
    // Waiting for an empty ring before stopping the thread ensures that the last records were
    // executed before executed() is read.
    ASSERT_TRUE(waitUntil([&] { return player.waiting() == 0; }));
    player.stopDraining();

    // All the off toggles come before the on toggles.
    EXPECT_EQ(player.executedRatios(), sounding + chord);
    EXPECT_EQ(asSet(player.getAllSoundingRatios()), asSet(chord));
    // The recall did find the ring full and waited.
    EXPECT_GT(player.refused(), 0);
    EXPECT_EQ(player.mostWaiting(), 255);
}

TEST(ChordMemoryRing, ARingThatNeverDrainsEndsTheRecallAfterTheWaitLimit)
{
    MessageCapture messages;
    FakeChordPlayer player(255);
    StoreAndRecall memory(&player);
    // The elapsed-time check below shows this limit is in milliseconds.
    memory.setRingWaitLimit(100);
    memory.mStorage.insert(2, ladder(2000, 128));
    player.sound(ladder(1000, 128));

    QElapsedTimer clock;
    clock.start();
    {
        const HangGuard guard("a recall into a ring that never drains");
        // Nothing drains the ring, so it fills to 255. The 256th toggle waits out the limit and is
        // dropped, and the recall reports failure.
        EXPECT_FALSE(memory.recallRatios(2, StoreAndRecall::Standard));
    }
    // It waited the limit (a lower bound, which no busy machine breaks).
    EXPECT_GE(clock.elapsed(), 100);
    EXPECT_EQ(player.waiting(), 255);
    EXPECT_TRUE(messages.contains("1 of 256 toggles were not queued")) << messages.messages().join('\n').toStdString();
}
