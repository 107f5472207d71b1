/*
 * Runs an Arbor wired to a PdPlayer in start-up order: Arbor::init with the player, then
 * connectPlayerReports. Each test gets its own data folder from ScopedDataHome, so a file written
 * there, as in the failing-init test, is what init reads. The tests emit the player's report
 * signals directly. Through SignalLog and the arbor's fields they check that reports take effect
 * only once the arbor's thread handles events, and that a failed init leaves them unconnected.
 */
#include "model/Arbor.h"
#include "sound/ArborReports.h"
#include "sound/PdPlayer.h"
#include "tests/model/ArborTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QThread>

#include <memory>

using namespace testsupport;

namespace {

// Start-up's order: the arbor's file first, then the player's reports.
bool initWithPlayer(Arbor& arbor, PdPlayer& player)
{
    // && stops short, so when init fails connectPlayerReports is never called and no report is
    // connected.
    return arbor.init(&player) && connectPlayerReports(&player, &arbor);
}

class ArborPlayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureCoreApp();
        // The folder must exist before init reads or writes its file there.
        QDir().mkpath(mHome.appDataFolder());
    }
    // Gives every test a data folder of its own, so no file carries over between tests.
    ScopedDataHome mHome;
};

// The player's nine reports, emitted on a thread of their own as the audio
// thread emits them, reach the arbor's slots on the arbor's thread.
TEST_F(ArborPlayerTest, ReportsArriveQueuedOnTheArborsThread)
{
    PdPlayer player;
    Arbor arbor;
    ASSERT_TRUE(initWithPlayer(arbor, player));
    SignalLog log(arbor);
    QList<QThread*> slotThreads;
    // context lives on the test's thread, so the lambdas run where the signals are sent and record
    // the thread the arbor ran on.
    QObject context;
    const auto noteThread = [&] { slotThreads << QThread::currentThread(); };
    QObject::connect(&arbor, &Arbor::selectNodeInStack, &context, noteThread);
    QObject::connect(&arbor, &Arbor::showNodesInStack, &context, noteThread);
    QObject::connect(&arbor, &Arbor::transposeOrBaseFrequencyChanged, &context, noteThread);

    // QThread::create runs the lambda on a new thread, so every report is sent from outside the
    // arbor's thread.
    std::unique_ptr<QThread> audio(QThread::create([&] {
        emit player.noteToggled(ArborRatio(3, 2), true);
        emit player.nodeSelected(ArborRatio(7, 5), true);
        emit player.nodeHold(ArborRatio(3, 2), true);
        emit player.nodeAltered(ArborRatio(3, 2), true);
        emit player.removeNodeInStack(ArborRatio(7, 5));
        emit player.nodesRecalled();
        emit player.primeEnabledToggled(5, false);
        emit player.baseFrequencyChanged(432.0f);
        emit player.transposed(ArborRatio(3, 2), 3);
    }));
    audio->start();
    // Waits at most five seconds for the sending thread to finish before checking anything.
    ASSERT_TRUE(audio->wait(5000));
    // Nothing has changed before the arbor's thread runs its events.
    EXPECT_TRUE(log.take().isEmpty());
    EXPECT_TRUE(arbor.mPlayingSet.isEmpty());

    // Waits for the last report's effect, mTransposeSteps of {3}; posted events are delivered in
    // the order sent, so the earlier reports have run too.
    ASSERT_TRUE(waitUntil([&] { return arbor.mTransposeSteps == QList<int>{3}; }));
    const QStringList entries = log.take();
    // Later reports such as the prime toggle add further entries, so only the first six are pinned
    // in order.
    ASSERT_GE(entries.size(), 6);
    EXPECT_EQ(entries.mid(0, 6), QStringList({"/3 playing 1", "selectNodeInStack 7/5 1", "/3 hold 1", "/3 altered 1",
                                              "removeNodeInStack 7/5", "showNodesInStack"}));
    EXPECT_TRUE(entries.contains("/5 enabled 0"));
    EXPECT_EQ(arbor.mBaseFrequency, 432.0f);
    EXPECT_EQ(arbor.mTranspose, ArborRatio(3, 2));
    // Under the transposition 3/2 the root sounds at 3/2.
    EXPECT_TRUE(arbor.mRoot->mPlaying);
    EXPECT_TRUE(arbor.mRoot->mHold);
    EXPECT_FALSE(arbor.mRoot->childAtPrime(5)->mEnabled);
    // The free selected node comes again with both rebuilds of the ball map.
    EXPECT_EQ(slotThreads.size(), 6);
    for (QThread* thread : slotThreads)
        EXPECT_EQ(thread, arbor.thread());
}

TEST_F(ArborPlayerTest, ReportsAreQueuedAlsoFromTheArborsThread)
{
    PdPlayer player;
    Arbor arbor;
    ASSERT_TRUE(initWithPlayer(arbor, player));
    // Even from the arbor's own thread the report is posted, not delivered at once, so the node
    // changes only after processEvents.
    emit player.noteToggled(ArborRatio(2, 1), true);
    EXPECT_FALSE(arbor.mRoot->childAtPrime(2)->mPlaying);
    QCoreApplication::processEvents();
    EXPECT_TRUE(arbor.mRoot->childAtPrime(2)->mPlaying);
}

TEST_F(ArborPlayerTest, FailedInitConnectsNothing)
{
    // Broken JSON in the arbor's file makes init fail.
    writeFile(mHome.appDataFolder() + "/arbor_v2.json", "{ broken");
    PdPlayer player;
    Arbor arbor;
    EXPECT_FALSE(initWithPlayer(arbor, player));
    SignalLog log(arbor);
    // Neither report leaves a trace even after events are processed, since nothing was connected.
    emit player.nodesRecalled();
    emit player.removeNodeInStack(ArborRatio(7, 5));
    QCoreApplication::processEvents();
    EXPECT_TRUE(log.take().isEmpty());
}

} // namespace
