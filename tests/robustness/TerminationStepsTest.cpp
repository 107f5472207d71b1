// The instrument's patch steps once SIGTERM has arrived: a switch takes the
// GUI thread for most of a second, so steps that wait when the program is
// asked to end start none, and the end is not held up behind them.
#include "app/TerminationSignals.h"
#include "tests/ui/MainWindowFixture.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <csignal>

using namespace testsupport;

namespace {

using mainwindowtest::MainWindowTest;

TEST_F(MainWindowTest, PatchStepsWaitingWhenTheSignalToEndArrivesStartNoSwitch)
{
    MainWindow::setShippedPatchFolder(makePatchFolder({"A.pd", "B.pd", "C.pd"}));
    build();
    mApp->mMainWindow->patch_by_Index(0);
    ASSERT_EQ(patchMenu()->currentText(), "A");

    TerminationSignals watcher;
    QSignalSpy requested(&watcher, &TerminationSignals::requested);
    MessageCapture messages;

    // Before the signal the steps switch as ever.
    emit mApp->mPlayer.patchIncRequested();
    ASSERT_TRUE(waitUntil([&] { return patchMenu()->currentText() == "B"; }));
    ASSERT_EQ(messages.count("Loading voice patch"), 1);
    EXPECT_FALSE(mApp->quitRequested());

    // Steps are pending when the signal arrives, before the event loop has
    // run its notifier: they switch nothing, and the loop still hears of it.
    emit mApp->mPlayer.patchIncRequested();
    emit mApp->mPlayer.patchIncRequested();
    ASSERT_EQ(std::raise(SIGTERM), 0);
    EXPECT_TRUE(TerminationSignals::pending());
    EXPECT_TRUE(mApp->quitRequested());
    EXPECT_TRUE(waitUntil([&] { return requested.size() == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(patchMenu()->currentText(), "B");
    EXPECT_EQ(messages.count("Loading voice patch"), 1);
    EXPECT_TRUE(mApp->mPlayer.isPatchOpen());
}

// A switch under way when the signal to end arrives is given up without a
// failure to tell: no box and no "Failed to load" line, nothing more copied
// or opened, and the menu still names the patch that opened last. A switch
// asked for once the signal has arrived starts nothing: that patch plays on.
TEST_F(MainWindowTest, APatchSwitchMetByTheSignalToEndIsGivenUpWithoutAFailure)
{
    buildWithSine();
    const QString voice = MainWindow::runtimeVoicePatch();
    const QByteArray sine = readFile(voice);
    ASSERT_FALSE(sine.isEmpty());
    QSignalSpy loaded(&mApp->mPlayer, &PdPlayer::patchLoaded);
    MessageCapture messages;

    // Asked first: the signal arrives before the switch to Bell.
    {
        TerminationSignals watcher;
        ASSERT_EQ(std::raise(SIGTERM), 0);
        mApp->mMainWindow->patch_by_Index(0);
        EXPECT_FALSE(messages.contains("Failed to load"));
        EXPECT_TRUE(answeredBoxes().isEmpty());
        EXPECT_EQ(patchMenu()->currentText(), "Sine");
        EXPECT_TRUE(mApp->mPlayer.isPatchOpen());
        EXPECT_FALSE(messages.contains("Closing PD patch"));
        EXPECT_EQ(readFile(voice), sine);
    }

    // Under way: the signal arrives while the window waits for the patch to
    // close, as the wait asks whether the program ends.
    {
        TerminationSignals watcher;
        mApp->mPlayer.setWaitAbandonQuery([this, raised = false]() mutable {
            if (!raised) {
                raised = true;
                std::raise(SIGTERM);
            }
            return mApp->quitRequested();
        });
        mApp->mMainWindow->patch_by_Index(0);
        mApp->mPlayer.setWaitAbandonQuery({});
        EXPECT_TRUE(TerminationSignals::pending());
        EXPECT_FALSE(messages.contains("Failed to load"));
        EXPECT_TRUE(answeredBoxes().isEmpty());
        EXPECT_EQ(patchMenu()->currentText(), "Sine");
        EXPECT_FALSE(menuTexts().contains("None loaded"));
        EXPECT_EQ(messages.count("Loading voice patch"), 1);
        EXPECT_EQ(readFile(voice), sine);
    }
    // Bell never opened.
    QCoreApplication::processEvents();
    EXPECT_EQ(loaded.size(), 0);
    EXPECT_EQ(mApp->mSettings.defaultPatch, "Sine.pd");
}

// A watcher that is gone leaves nothing pending for the next one.
TEST(TerminationSignals, PendingLastsAsLongAsTheWatcher)
{
    {
        TerminationSignals watcher;
        EXPECT_FALSE(TerminationSignals::pending());
        ASSERT_EQ(std::raise(SIGINT), 0);
        EXPECT_TRUE(TerminationSignals::pending());
    }
    EXPECT_FALSE(TerminationSignals::pending());
    TerminationSignals next;
    EXPECT_FALSE(TerminationSignals::pending());
}

} // namespace
