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
