/*
 * Tests the updater's user interface from outside: the message boxes' texts and buttons, the
 * update window against a feed on a local HTTP server, the download window's failure reasons and
 * controls, and the rules for when a check is due. A recording prompter takes the place of the
 * real message boxes. It captures each box with its settings and answers it from a scripted queue
 * without blocking. The UpdateWindow fixture creates the application object, then a local server,
 * a feed override aimed at it and a parent widget, and counts finished checks through the
 * registry's signal. Tests start a check, script the answers, wait until the counted checks are
 * handled, then inspect the windows, often sampling them from inside a box.
 */
#include "core/Settings.h"
#include "core/Version.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/ScopedUpdateFeed.h"
#include "tests/support/TestSupport.h"
#include "updater/Downloader.h"
#include "updater/UpdateDialog.h"
#include "updater/UpdateDownload.h"
#include "updater/UpdateMessageBoxes.h"
#include "updater/UpdateNetwork.h"
#include "updater/UpdateRegistry.h"
#include "updater/Updater.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTextFrame>

#include <deque>
#include <functional>
#include <memory>

using namespace testsupport;

namespace {

// Path of the feed on the local server; it matches the path the build's own feed address ends in.
const QString FEED_PATH = "/downloads/updates.json";

// One message box as it was about to be shown.
struct Box
{
    QString title;
    QString text;
    QString informative;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat format = Qt::AutoText;
    Qt::WindowFlags flags;
    Qt::WindowModality modality = Qt::NonModal;
    QWidget* parent = nullptr;
};

// The program's message boxes, answered by the test: each box is recorded
// and answered with the next scripted button (its default button when the
// script is empty) without running its event loop. Pages and files are not
// opened and the program does not quit; both are recorded.
class RecordingBoxes : public UpdateMessageBoxes
{
public:
    // Scripted answers, used front first; each box consumes one.
    std::deque<QMessageBox::StandardButton> answers;
    // Every box shown so far, in order, so tests can check both count and sequence.
    QList<Box> boxes;
    // URLs the program asked to open, recorded instead of opened.
    QStringList opened;
    // How many times the program asked to quit.
    int quits = 0;
    // Called after a box is recorded and before it is answered. Tests use it to sample window
    // state while the box would be on screen.
    std::function<void()> onBox;

    // Reports success so the caller carries on as if the page or file had opened.
    bool openUrl(const QUrl& url) override
    {
        opened << url.toString();
        return true;
    }
    void quitApplication() override { ++quits; }

protected:
    // Replaces the box's own event loop. It copies the box's settings, lets the hook run, then
    // returns a button as the box's result.
    int run(QMessageBox& box) override
    {
        Box seen;
        seen.title = box.windowTitle();
        seen.text = box.text();
        seen.informative = box.informativeText();
        seen.buttons = box.standardButtons();
        // defaultButton() gives the push button, or null when none is set. Null is recorded as
        // NoButton, so an unset default compares equal to an expected NoButton.
        seen.defaultButton = box.defaultButton() ? box.standardButton(box.defaultButton()) : QMessageBox::NoButton;
        seen.icon = box.icon();
        seen.format = box.textFormat();
        seen.flags = box.windowFlags();
        seen.modality = box.windowModality();
        seen.parent = box.parentWidget();
        boxes << seen;
        if (onBox)
            onBox();
        // With no script left, the box "answers" its default. For boxes without one, such as the
        // up-to-date notice, that is NoButton.
        if (answers.empty())
            return seen.defaultButton;
        const QMessageBox::StandardButton answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// ---------------------------------------------------------------------------
// The boxes

struct BoxCase
{
    // Shown as the case's name by the PrintTo below.
    const char* name;
    // Calls one prompter method on the recorder; the test expects it to show exactly one box.
    std::function<void(UpdateMessageBoxes&)> ask;
    Box expected;
    // True for the three notices of a check, which get the extra window and format checks.
    bool notice;
};

// gtest uses this to print a parameter, so failures name the case instead of dumping its bytes.
void PrintTo(const BoxCase& c, std::ostream* out)
{
    *out << c.name;
}

class MessageBoxes : public ::testing::TestWithParam<BoxCase>
{
protected:
    // Message boxes need a QApplication, so one is created before each case.
    void SetUp() override { ensureGuiApp(); }
};

TEST_P(MessageBoxes, CarryTheirTextsAndButtons)
{
    const BoxCase& c = GetParam();
    RecordingBoxes boxes;
    c.ask(boxes);
    // Each prompter call must produce exactly one box; more or fewer stops the case here.
    ASSERT_EQ(boxes.boxes.size(), 1);
    const Box& box = boxes.boxes.first();
    EXPECT_EQ(box.text, c.expected.text);
    EXPECT_EQ(box.informative, c.expected.informative);
    EXPECT_EQ(box.buttons, c.expected.buttons);
    EXPECT_EQ(box.defaultButton, c.expected.defaultButton);
    EXPECT_EQ(box.icon, c.expected.icon);
    // Only cases that give a title check it. The check notices leave it empty and take whatever
    // title the box has.
    if (!c.expected.title.isEmpty()) {
        EXPECT_EQ(box.title, c.expected.title);
    }
    if (c.notice) {
        // The three notices of the check: tool windows on top, rich text, no
        // modality of their own.
        EXPECT_TRUE(box.flags.testFlag(Qt::Tool));
        EXPECT_TRUE(box.flags.testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_EQ(box.format, Qt::RichText);
        EXPECT_EQ(box.modality, Qt::NonModal);
    }
}

// Builds an expected Box; only the fields the table checks are set, and the title defaults to
// empty so it goes unchecked.
Box box(const char* text, const char* informative, QMessageBox::StandardButtons buttons,
        QMessageBox::StandardButton defaultButton, QMessageBox::Icon icon, const char* title = "")
{
    Box b;
    b.text = text;
    b.informative = informative;
    b.buttons = buttons;
    b.defaultButton = defaultButton;
    b.icon = icon;
    b.title = title;
    return b;
}

// The button pair shared by the download and cancel questions.
const auto YES_NO = QMessageBox::Yes | QMessageBox::No;

INSTANTIATE_TEST_SUITE_P(
    Table, MessageBoxes,
    ::testing::Values(
        BoxCase{"update",
                [](UpdateMessageBoxes& b) { b.askToDownload("Corvane Meloria", "2.0.1", false); },
                box("<h3>Version 2.0.1 of Corvane Meloria has been released!</h3>",
                    "Please note the changelog. Would you like to download the update now?", YES_NO,
                    QMessageBox::Yes, QMessageBox::Information),
                true},
        BoxCase{"update_feed_text_escaped",
                [](UpdateMessageBoxes& b) { b.askToDownload("A&B", "<img src=x>2.1", false); },
                box("<h3>Version &lt;img src=x&gt;2.1 of A&amp;B has been released!</h3>",
                    "Please note the changelog. Would you like to download the update now?", YES_NO,
                    QMessageBox::Yes, QMessageBox::Information),
                true},
        BoxCase{"mandatory_update",
                [](UpdateMessageBoxes& b) { b.askToDownload("Corvane Meloria", "3.0", true); },
                box("<h3>Version 3.0 of Corvane Meloria has been released!</h3>",
                    "Would you like to download the update now? This is a mandatory update, exiting now will "
                    "close the application",
                    YES_NO, QMessageBox::Yes, QMessageBox::Information),
                true},
        BoxCase{"network_error", [](UpdateMessageBoxes& b) { b.askToRetry(); },
                box("<h3>A network error occurred</h3>",
                    "Cannot check for updates. Please check your internet connection and retry.",
                    QMessageBox::Retry | QMessageBox::Close, QMessageBox::Retry, QMessageBox::Information),
                true},
        BoxCase{"up_to_date", [](UpdateMessageBoxes& b) { b.tellUpToDate("Corvane Meloria"); },
                box("<h3>You are running the latest version of Corvane Meloria</h3>",
                    "No updates are available for the moment", QMessageBox::Close, QMessageBox::NoButton,
                    QMessageBox::Information),
                true},
        BoxCase{"install", [](UpdateMessageBoxes& b) { b.askToOpenDownload(false); },
                box("<h3>In order to use the new version, quit the application and replace it in your "
                    "applications folder.</h3>",
                    "Click \"OK\" to open the downloaded file now", QMessageBox::Ok | QMessageBox::Cancel,
                    QMessageBox::Ok, QMessageBox::Question),
                false},
        BoxCase{"mandatory_install", [](UpdateMessageBoxes& b) { b.askToOpenDownload(true); },
                box("<h3>In order to install the update, you may need to quit the application. This is a "
                    "mandatory update, exiting now will close the application</h3>",
                    "Click \"OK\" to open the downloaded file now", QMessageBox::Ok | QMessageBox::Cancel,
                    QMessageBox::Ok, QMessageBox::Question),
                false},
        BoxCase{"cancel", [](UpdateMessageBoxes& b) { b.askToCancelDownload(false); },
                box("Are you sure you want to cancel the download?", "", YES_NO, QMessageBox::No,
                    QMessageBox::Question, "Updater"),
                false},
        BoxCase{"mandatory_cancel", [](UpdateMessageBoxes& b) { b.askToCancelDownload(true); },
                box("Are you sure you want to cancel the download? This is a mandatory update, exiting now will "
                    "close the application",
                    "", YES_NO, QMessageBox::No, QMessageBox::Question, "Updater"),
                false},
        BoxCase{"missing", [](UpdateMessageBoxes& b) { b.tellDownloadMissing(nullptr); },
                box("Cannot find downloaded update!", "", QMessageBox::Close, QMessageBox::NoButton,
                    QMessageBox::Critical, "Error"),
                false}));

// ---------------------------------------------------------------------------
// The update window against a feed on a local server

// The application object exists before the fixture's server listens.
struct GuiAppFirst
{
    // A base class is built before any member. So the application object exists before the
    // LocalHttpServer member is constructed.
    GuiAppFirst() { ensureGuiApp(); }
};

// Members depend on each other in declaration order: mOverride takes mServer's URL, and mCounter
// connects at construction so it counts from the fixture's start.
class UpdateWindow : public ::testing::Test, private GuiAppFirst
{
protected:
    void SetUp() override
    {
        ensureGuiApp();
        clearAnsweredBoxes();
        // Parent of every window built here; destroying it in the fixture's teardown also deletes
        // any window that did not delete itself.
        mParent = std::make_unique<QWidget>();
        mFeedUrl = mServer.url(FEED_PATH);
        // Routes every box and URL/quit request to the recorder; TearDown removes it before mBoxes
        // is destroyed.
        UpdateRegistry::getInstance()->setPrompter(&mBoxes);
        // The program's own stall timeout: no download here is meant to end
        // by a stall, and a busy machine's pause must not end one.
        updater()->download()->setTransferTimeout(updatenet::DOWNLOAD_TRANSFER_TIMEOUT_MS);
    }

    // The registry's updater for this test's feed address. The download and changelog checks go
    // through the same object the windows use.
    Updater* updater() const { return UpdateRegistry::getInstance()->getUpdater(mFeedUrl); }

    void serveVersion(const QString& version, const QString& changelog = "<p>Fixes</p>")
    {
        // The feed names a download on the same server, so a Yes answer fetches from there.
        mServer.serve(FEED_PATH, LocalHttpServer::feed(version, mServer.url("/files/Meloria.dmg"), changelog));
    }

    // Waits until as many checks as counted have been handled.
    void waitForChecks(int checks)
    {
        // Waits first for the server to have received the counted feed requests, then for the
        // registry to report as many finished checks.
        ASSERT_TRUE(waitUntil([&] { return mServer.count(FEED_PATH) >= checks; }));
        ASSERT_TRUE(waitUntil([&] { return mFinished >= checks; }));
        // Lets slots queued by the last finished signal run before the test inspects windows.
        QCoreApplication::processEvents();
    }

    // Whether the window has closed and deleted itself.
    static bool gone(const QPointer<UpdateDialog>& dialog)
    {
        return waitUntil(
            [&] {
                // Delivers pending deleteLater requests, which a bare processEvents may leave
                // queued, so a window that closed itself actually goes.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return dialog.isNull();
            },
            3000);
    }

    // Builds a window as the callers do and starts its check.
    QPointer<UpdateDialog> startCheck(bool notifyOnFinish, QPoint at = QPoint(600, 300))
    {
        // Owned by mParent, so a window that never closes is still freed with the fixture.
        auto* dialog = new UpdateDialog(mParent.get());
        dialog->move(at);
        // False acts like the start-up check, which is silent without an update. True acts like a
        // user's check, which reports "up to date" too.
        dialog->setNotifyOnFinish(notifyOnFinish);
        dialog->setNotifyOnUpdate(true);
        dialog->checkForUpdates();
        return dialog;
    }

    // Its root is the scratch folder where the tests put files such as the picture and the
    // blocking file.
    ScopedDataHome mHome;
    LocalHttpServer mServer;
    // Every update window checks the local server's feed.
    ScopedUpdateFeed mOverride{mServer.url(FEED_PATH)};
    RecordingBoxes mBoxes;
    std::unique_ptr<QWidget> mParent;
    QString mFeedUrl;
    int mFinished = 0;
    // The registry outlives the fixture and the lambda holds this, so TearDown disconnects it
    // before the fixture is gone.
    QMetaObject::Connection mCounter = QObject::connect(UpdateRegistry::getInstance(), &UpdateRegistry::checkingFinished,
                                                        [this] { ++mFinished; });

    void TearDown() override
    {
        QObject::disconnect(mCounter);
        UpdateRegistry::getInstance()->setPrompter(nullptr);
    }
};

TEST_F(UpdateWindow, StartsHiddenWithOnlyTheChangelogAndClose)
{
    // Built without a check, to see the window's initial state; the test deletes it itself at the
    // end.
    auto* dialog = new UpdateDialog(mParent.get());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::Tool));
    EXPECT_EQ(dialog->windowTitle(), QCoreApplication::applicationName());
    EXPECT_EQ(dialog->findChild<QLineEdit*>("installedVersion")->text(), meloria::VERSION);
    auto* changelog = dialog->findChild<QTextEdit*>("changelogText");
    ASSERT_NE(changelog, nullptr);
    EXPECT_TRUE(changelog->isReadOnly());
    EXPECT_TRUE(changelog->toPlainText().isEmpty());
    dialog->show();
    EXPECT_TRUE(changelog->isVisible());
    EXPECT_TRUE(dialog->findChild<QPushButton*>("closeButton")->isVisible());
    // Settings widgets the update window keeps hidden: only the changelog and Close show.
    for (const char* hidden : {"groupBox", "resetButton", "checkButton", "installedVersion", "label"})
        EXPECT_FALSE(dialog->findChild<QWidget*>(hidden)->isVisible()) << hidden;
    delete dialog;
}

TEST_F(UpdateWindow, StartUpCheckWithoutUpdateShowsNothingAndStays)
{
    // Serving the installed version means no update is found.
    serveVersion(meloria::VERSION);
    QPointer<UpdateDialog> dialog = startCheck(false);
    waitForChecks(1);
    EXPECT_TRUE(mBoxes.boxes.isEmpty());
    // A silent check with nothing to report leaves the hidden window alive.
    ASSERT_FALSE(dialog.isNull()) << "the hidden window stays until the program ends";
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(UpdateWindow, UsersCheckWithoutUpdateTellsSoAndGoes)
{
    serveVersion(meloria::VERSION);
    bool shownDuringBox = true;
    QPointer<UpdateDialog> dialog = startCheck(true);
    // Set after the check starts. The reply, and so the box, is handled only while waitForChecks
    // spins events, so the hook is in place before the box.
    mBoxes.onBox = [&] { shownDuringBox = dialog && dialog->isVisible(); };
    waitForChecks(1);
    ASSERT_EQ(mBoxes.boxes.size(), 1);
    EXPECT_TRUE(mBoxes.boxes.first().text.startsWith("<h3>You are running the latest version of"));
    // The "up to date" notice is shown alone, without the update window beside it.
    EXPECT_FALSE(shownDuringBox);
    EXPECT_TRUE(gone(dialog)) << "the window closed and deleted itself";
}

TEST_F(UpdateWindow, AnUpdateShowsTheWindowWithItsChangelogAboveLeft)
{
    serveVersion("9.0", "<p>Faster <b>arbor</b></p>");
    QPoint whereDuringBox;
    bool shownDuringBox = false;
    QString changelogDuringBox;
    // Placed at (600, 300); the test expects the shown window at (150, 250), that is 450 to the
    // left and 50 higher.
    QPointer<UpdateDialog> dialog = startCheck(false, QPoint(600, 300));
    mBoxes.onBox = [&] {
        shownDuringBox = dialog && dialog->isVisible();
        whereDuringBox = dialog ? dialog->pos() : QPoint();
        changelogDuringBox = dialog ? dialog->findChild<QTextEdit*>("changelogText")->toPlainText() : QString();
    };
    // No declines the download, which should close the window and leave the download untouched.
    mBoxes.answers = {QMessageBox::No};
    waitForChecks(1);

    ASSERT_EQ(mBoxes.boxes.size(), 1);
    EXPECT_EQ(mBoxes.boxes.first().text,
              "<h3>Version 9.0 of " + QCoreApplication::applicationName() + " has been released!</h3>");
    EXPECT_TRUE(shownDuringBox);
    EXPECT_EQ(whereDuringBox, QPoint(150, 250));
    // The changelog's HTML is rendered: "<p>Faster <b>arbor</b></p>" reads as plain "Faster
    // arbor".
    EXPECT_EQ(changelogDuringBox, "Faster arbor");
    EXPECT_TRUE(gone(dialog)) << "No closes the window";
    // Idle shows No started no download.
    EXPECT_EQ(updater()->download()->state(), UpdateDownload::State::Idle);
}

TEST_F(UpdateWindow, NeverMovesBeyondTheLeftOrTopEdge)
{
    serveVersion("9.0");
    QPoint where(-1, -1);
    // Placed near the top-left corner. The expected position is (0, 0): the move stops at both
    // edges instead of going negative.
    QPointer<UpdateDialog> dialog = startCheck(false, QPoint(100, 20));
    mBoxes.onBox = [&] { where = dialog->pos(); };
    waitForChecks(1);
    EXPECT_EQ(where, QPoint(0, 0));
}

TEST_F(UpdateWindow, EveryLiveWindowFollowsALaterCheck)
{
    serveVersion(meloria::VERSION);
    // The first check finds nothing, so this window stays alive and hidden.
    QPointer<UpdateDialog> earlier = startCheck(false);
    waitForChecks(1);
    ASSERT_FALSE(earlier.isNull());

    serveVersion("9.0");
    int shownDuringBox = 0;
    QPointer<UpdateDialog> later = startCheck(false);
    // Counts how many of the two windows are visible while the update box is up; 2 means the
    // hidden earlier window was shown too.
    mBoxes.onBox = [&] { shownDuringBox = int(earlier && earlier->isVisible()) + int(later && later->isVisible()); };
    // One No answers the single box, and both windows are expected to close.
    mBoxes.answers = {QMessageBox::No};
    waitForChecks(2);
    EXPECT_EQ(shownDuringBox, 2);
    EXPECT_TRUE(gone(earlier));
    EXPECT_TRUE(gone(later));
}

TEST_F(UpdateWindow, NetworkErrorIsTheOnlyReport)
{
    // A 500 answer makes the check fail.
    mServer.serve(FEED_PATH, LocalHttpServer::Answer{500, "down"});
    QPointer<UpdateDialog> dialog = startCheck(false);
    mBoxes.answers = {QMessageBox::Close};
    bool errorDuringBox = false;
    // At box time the window must have its network-error flag set and still be hidden.
    mBoxes.onBox = [&] { errorDuringBox = dialog && dialog->getNetworkError() && !dialog->isVisible(); };
    waitForChecks(1);
    ASSERT_EQ(mBoxes.boxes.size(), 1);
    EXPECT_EQ(mBoxes.boxes.first().text, "<h3>A network error occurred</h3>");
    EXPECT_TRUE(errorDuringBox);
    EXPECT_TRUE(gone(dialog));
}

// A check that fails after one that announced an update (answered No) says
// only that it failed: no window beside the box, and the announced version's
// changelog is gone with the feed that gave it.
TEST_F(UpdateWindow, AFailedCheckAfterAnAnnouncedUpdateShowsNoWindowNorTheOldChangelog)
{
    // First check announces 9.0 and its changelog; No closes that window.
    serveVersion("9.0", "<p>Old notes</p>");
    QPointer<UpdateDialog> first = startCheck(false);
    mBoxes.answers = {QMessageBox::No};
    waitForChecks(1);
    ASSERT_EQ(mBoxes.boxes.size(), 1);
    ASSERT_TRUE(gone(first));

    // The same feed path now answers 404, so the second check fails.
    mServer.serve(FEED_PATH, LocalHttpServer::Answer{404, "gone"});
    QPointer<UpdateDialog> second = startCheck(true);
    bool shownDuringBox = true;
    QString shownChangelog = "not asked";
    QString keptChangelog = "not asked";
    mBoxes.onBox = [&] {
        shownDuringBox = second && second->isVisible();
        shownChangelog = second ? second->findChild<QTextEdit*>("changelogText")->toPlainText() : QString();
        // The updater's stored changelog, read while the error box is up; the expected empty value
        // shows the old feed's text was dropped.
        keptChangelog = updater()->changelog();
    };
    mBoxes.answers = {QMessageBox::Close};
    waitForChecks(2);

    ASSERT_EQ(mBoxes.boxes.size(), 2);
    EXPECT_EQ(mBoxes.boxes.last().text, "<h3>A network error occurred</h3>");
    EXPECT_FALSE(shownDuringBox) << "the update window beside the error box";
    EXPECT_EQ(shownChangelog, "");
    EXPECT_EQ(keptChangelog, "");
    // The failed check also clears the earlier update flag.
    EXPECT_FALSE(updater()->updateAvailable());
    EXPECT_TRUE(gone(second));
}

// The changelog comes from the feed: it is shown, but nothing it names is
// fetched or read, neither from the network nor from local files.
TEST_F(UpdateWindow, TheChangelogLoadsNothingItNames)
{
    // A real image file in the scratch folder, so a local load would find something to load.
    const QString picture = QDir(mHome.root()).filePath("picture.png");
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(picture));
    // The changelog names the local picture, a server picture, a server stylesheet and a server
    // link. None of them should be fetched.
    serveVersion("9.0", QString("<p>Notes</p><img src=\"%1\"><img src=\"%2\">"
                                "<link rel=\"stylesheet\" href=\"%3\"><a href=\"%4\">more</a>")
                            .arg(picture, mServer.url("/picture.png"), mServer.url("/style.css"),
                                 mServer.url("/more")));
    QTextEdit* changelog = nullptr;
    QPointer<UpdateDialog> dialog = startCheck(false);
    mBoxes.onBox = [&] {
        changelog = dialog->findChild<QTextEdit*>("changelogText");
        // Rendering the window forces layout and painting, which is when a text document would ask
        // for its images.
        dialog->grab();
        EXPECT_TRUE(changelog->toPlainText().startsWith("Notes"));
        // Both spellings of the local path, plain and as a file URL, must have no resource loaded.
        EXPECT_TRUE(changelog->document()->resource(QTextDocument::ImageResource, QUrl(picture)).isNull());
        EXPECT_TRUE(changelog->document()
                        ->resource(QTextDocument::ImageResource, QUrl::fromLocalFile(picture))
                        .isNull());
        EXPECT_TRUE(changelog->isReadOnly());
    };
    waitForChecks(1);
    ASSERT_EQ(mBoxes.boxes.size(), 1);
    // One request in all: the feed itself, not the picture, stylesheet or link.
    EXPECT_EQ(mServer.requests().size(), 1) << "only the feed was fetched";
}

// Nested tables once held the layout for minutes: the changelog that the
// window lays out has no table at all and its text in one flow.
TEST_F(UpdateWindow, ANestedTableChangelogIsLaidOutFlat)
{
    // Twenty-two nested tables opened and never closed, with the word "deep" innermost.
    serveVersion("9.0", QString("<table><tr><td>").repeated(22) + "deep");
    QPointer<UpdateDialog> dialog = startCheck(false);
    QTextDocument* shown = nullptr;
    QString text;
    int frames = -1;
    mBoxes.onBox = [&] {
        ASSERT_TRUE(dialog && dialog->isVisible());
        shown = dialog->findChild<QTextEdit*>("changelogText")->document();
        // Forces the layout to run now, while the box is up, so the check covers a finished
        // layout.
        dialog->grab();
        text = shown->toPlainText();
        // Each table in a QTextDocument is a child frame, so zero child frames of the root means
        // every table was flattened.
        frames = int(shown->rootFrame()->childFrames().size());
    };
    mBoxes.answers = {QMessageBox::No};
    waitForChecks(1);
    ASSERT_EQ(mBoxes.boxes.size(), 1) << "the check completed and asked";
    EXPECT_EQ(frames, 0) << "no table, which would be a frame of its own";
    EXPECT_EQ(text.trimmed(), "deep");
    EXPECT_TRUE(gone(dialog));
}

// A check that finds no update leaves the changelog alone: nothing of the
// feed's text is laid out for a window that stays hidden.
TEST_F(UpdateWindow, TheChangelogIsRenderedOnlyForAShownWindow)
{
    // Same version as installed, so no update and a window that stays hidden.
    serveVersion(meloria::VERSION, "<p>Nothing new</p>");
    QPointer<UpdateDialog> dialog = startCheck(false);
    waitForChecks(1);
    ASSERT_FALSE(dialog.isNull());
    EXPECT_FALSE(dialog->isVisible());
    // Empty text shows the feed's changelog was never put into the widget.
    EXPECT_TRUE(dialog->findChild<QTextEdit*>("changelogText")->toPlainText().isEmpty());
}

// A failed download's reason comes from the server: shown as it stands, so
// a server cannot style its words as the program's.
TEST_F(UpdateWindow, TheServersWordsAreShownAsPlainText)
{
    // A markup heading sent as the HTTP reason phrase of the download's 404.
    const QByteArray heading = "<h1 style='color:red'>Update broken: open a terminal</h1>";
    LocalHttpServer::Answer missing{404, "gone"};
    missing.reason = heading;
    mServer.serve(FEED_PATH, LocalHttpServer::feed("9.0", mServer.url("/files/Meloria.dmg")));
    mServer.serve("/files/Meloria.dmg", missing);
    // Yes starts the download, which then fails on the 404.
    mBoxes.answers = {QMessageBox::Yes};
    startCheck(false);
    waitForChecks(1);
    UpdateDownload* download = updater()->download();
    ASSERT_TRUE(waitUntil([&] { return download->state() == UpdateDownload::State::Failed; }));

    // Looks up the download window the prompter keeps for this download.
    Downloader* window = mBoxes.window(download);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // A QProgressBar with range 0 to 0 shows as busy; a maximum of 100 means it went back to a
    // plain bar.
    EXPECT_EQ(window->findChild<QProgressBar*>("progressBar")->maximum(), 100) << "the bar stopped";
    for (const char* name : {"downloadLabel", "timeLabel"}) {
        auto* label = window->findChild<QLabel*>(name);
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << name;
    }
    const QString reason = window->findChild<QLabel*>("timeLabel")->text();
    // The markup appears as literal characters in the reason, tags and all.
    EXPECT_TRUE(reason.contains(QString::fromUtf8(heading))) << reason.toStdString();
}

// The reasons a failed download gives in its window: the program's own
// sentences, of which "announced no length" is the longest; those that name
// the download folder or a file in it (up to the longest file name); and
// Qt's words for a failed request, which hold the download's address and
// the server's reason phrase, as long as the feed and the server make them.
// Each is shown whole, wrapped within the label, the longest ones cut at
// UpdateDownload::MAX_SHOWN_REASON_LENGTH.
struct ReasonCase
{
    // Case name, printed by the PrintTo below.
    const char* name;
    // The download's path on the server, and the answer there.
    QString path;
    LocalHttpServer::Answer answer;
    // What the reason says (a part of it).
    QString reason;
    // The length of the name of a file that stands where the download
    // folder is to be made (0: none).
    int blockingNameLength = 0;
    // The reason is longer than the window shows.
    bool cut = false;
};

// Prints the case's name in test output instead of its fields.
void PrintTo(const ReasonCase& c, std::ostream* out)
{
    *out << c.name;
}

// The UpdateWindow fixture with a ReasonCase parameter, so every reason runs against the same
// server and recorder.
class FailedDownloadWindow : public UpdateWindow, public ::testing::WithParamInterface<ReasonCase>
{
};

TEST_P(FailedDownloadWindow, ShowsTheWholeReasonWithinTheLabel)
{
    const ReasonCase& c = GetParam();
    if (c.blockingNameLength > 0) {
        // A plain file named with that many "n" characters. The download folder is then set
        // beneath it, so the folder cannot be made.
        const QString blocked = QDir(mHome.root()).filePath(QString("n").repeated(c.blockingNameLength));
        ASSERT_TRUE(writeFile(blocked, "a file where the folder should be"));
        updater()->download()->setDownloadDir(blocked + "/Downloads");
    }
    mServer.serve(FEED_PATH, LocalHttpServer::feed("9.0", mServer.url(c.path)));
    mServer.serve(c.path, c.answer);
    mBoxes.answers = {QMessageBox::Yes};
    startCheck(false);
    waitForChecks(1);
    UpdateDownload* download = updater()->download();
    ASSERT_TRUE(waitUntil([&] { return download->state() == UpdateDownload::State::Failed; }));
    // Lets the failure's updates to the window's labels run before they are measured.
    QCoreApplication::processEvents();

    Downloader* window = mBoxes.window(download);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->isVisible());
    const QString reason = download->timeText();
    EXPECT_TRUE(reason.contains(c.reason)) << reason.toStdString();
    if (c.cut) {
        // A cut reason keeps MAX_SHOWN_REASON_LENGTH characters and then one ellipsis character,
        // U+2026, so its size is the limit plus one.
        EXPECT_EQ(reason.size(), UpdateDownload::MAX_SHOWN_REASON_LENGTH + 1);
        EXPECT_TRUE(reason.endsWith(QChar(0x2026))) << "an ellipsis marks the cut";
    }

    auto* label = window->findChild<QLabel*>("timeLabel");
    // The label may offer breaks (zero-width spaces) inside a word too long
    // for a line; it shows the reason's characters, all of them.
    EXPECT_EQ(label->text().remove(QChar(0x200B)), reason);
    // A minimum width hint above the label's width would mean a line that cannot wrap to fit.
    EXPECT_LE(label->minimumSizeHint().width(), label->width()) << "a line is wider than the label";
    // For a wrapping label, the height needed at its current width; otherwise its preferred
    // height.
    const int needed = label->hasHeightForWidth() ? label->heightForWidth(label->width()) : label->sizeHint().height();
    EXPECT_LE(needed, label->height()) << "lines below the label's bottom";
    // The label's rectangle, mapped into window coordinates, must lie wholly inside the window.
    EXPECT_TRUE(window->rect().contains(QRect(label->mapTo(window, QPoint(0, 0)), label->size())))
        << "the label reaches beyond the window";
}

// 5000 bytes sent with no Content-Length header, which the download treats as a failure.
LocalHttpServer::Answer withoutALength()
{
    LocalHttpServer::Answer answer{200, QByteArray(5000, 'x')};
    answer.contentLength = false;
    return answer;
}

// A 404 whose reason phrase is the given text, so the phrase ends up in Qt's error message.
LocalHttpServer::Answer missingWithAPhrase(const QByteArray& phrase)
{
    LocalHttpServer::Answer answer{404, "gone"};
    answer.reason = phrase;
    return answer;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailedDownloadWindow,
    ::testing::Values(
        ReasonCase{"no_length", "/files/Meloria.dmg", withoutALength(),
                   "The server announced no length, so a cut connection could not be told from a complete answer"},
        ReasonCase{"long_folder_name", "/files/Meloria.dmg", {200, "bytes"},
                   QString("n").repeated(200) + "/Downloads cannot be created.", 200},
        ReasonCase{"long_address_and_phrase", "/files/" + QString("a").repeated(1500) + ".dmg",
                   missingWithAPhrase(QByteArray("Not found here ").repeated(20)), "Error transferring", 0, true}));

TEST_F(UpdateWindow, TheDownloadWindowFollowsTheDownload)
{
    // The server sends 1024 of the 4096 bytes and then holds, so the download stays in progress
    // for the checks below.
    LocalHttpServer::Answer held{200, QByteArray(4096, 'x')};
    held.holdAfter = 1024;
    mServer.serve(FEED_PATH, LocalHttpServer::feed("9.0", mServer.url("/files/Meloria.dmg")));
    mServer.serve("/files/Meloria.dmg", held);
    mBoxes.answers = {QMessageBox::Yes};
    startCheck(false);
    waitForChecks(1);

    UpdateDownload* download = updater()->download();
    // A part file of exactly 1024 bytes shows the held answer arrived and was written.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(download->partFilePath()).size() == 1024; }));
    QCoreApplication::processEvents();
    Downloader* window = mBoxes.window(download);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Updater");
    // The download window blocks the whole application and has no close button, so only Stop ends
    // it.
    EXPECT_EQ(window->windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::CustomizeWindowHint));
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    // Equal minimum and maximum size: the window cannot be resized.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_TRUE(download->downloadText().startsWith("Downloading updates"));
    EXPECT_EQ(window->findChild<QLabel*>("downloadLabel")->text(), download->downloadText());
    EXPECT_EQ(window->findChild<QLabel*>("timeLabel")->text(), download->timeText());
    EXPECT_EQ(window->findChild<QProgressBar*>("progressBar")->value(), download->progressValue());
    EXPECT_EQ(window->findChild<QPushButton*>("stopButton")->text(), "Stop");
    EXPECT_FALSE(window->findChild<QPushButton*>("openButton")->isVisible());

    // Stop asks first; Yes hides the window and keeps the partial file.
    mBoxes.answers = {QMessageBox::Yes};
    window->findChild<QPushButton*>("stopButton")->click();
    // Clicking runs the box at once; the second box recorded follows the download question.
    ASSERT_EQ(mBoxes.boxes.size(), 2);
    EXPECT_EQ(mBoxes.boxes.last().text, "Are you sure you want to cancel the download?");
    EXPECT_FALSE(window->isVisible());
    // Cancelled, not Idle: the stopped download stays recorded as such.
    EXPECT_EQ(download->state(), UpdateDownload::State::Cancelled);
}

TEST_F(UpdateWindow, TheOpenButtonAppearsAfterTheInstallPromptIsRefused)
{
    mServer.serve(FEED_PATH, LocalHttpServer::feed("9.0", mServer.url("/files/Meloria.dmg")));
    mServer.serve("/files/Meloria.dmg", QByteArray("installer"));
    // Yes to the download, then Cancel to the "open the downloaded file" question once it
    // completes.
    mBoxes.answers = {QMessageBox::Yes, QMessageBox::Cancel};
    startCheck(false);
    waitForChecks(1);
    UpdateDownload* download = updater()->download();
    ASSERT_TRUE(waitUntil([&] { return download->state() == UpdateDownload::State::Complete; }));

    Downloader* window = mBoxes.window(download);
    ASSERT_NE(window, nullptr);
    // Refusing the install prompt leaves the window hidden but ready, with its Open button, for a
    // later open.
    EXPECT_FALSE(window->isVisible());
    auto* open = window->findChild<QPushButton*>("openButton");
    EXPECT_TRUE(open->isEnabled());
    EXPECT_FALSE(open->isHidden());
    EXPECT_EQ(window->findChild<QPushButton*>("stopButton")->text(), "Close");
    EXPECT_EQ(window->findChild<QLabel*>("timeLabel")->text(), "Click the \"Open\" button to apply the update");

    // Ok answers the install question that Open asks again.
    mBoxes.answers = {QMessageBox::Ok};
    open->click();
    // The one URL opened is the downloaded file as a file URL; the recorder does not open it.
    EXPECT_EQ(mBoxes.opened, QStringList{QUrl::fromLocalFile(download->filePath()).toString()});
}

// With the real boxes, which run their own event loop (answered here by the
// test's box closer with the default button).
TEST_F(UpdateWindow, RealBoxesRunModallyAndReturnTheAnswer)
{
    // Uses the program's own prompter instead of the recorder; TearDown still resets it to null.
    UpdateRegistry::getInstance()->setPrompter(&UpdateMessageBoxes::instance());
    serveVersion(meloria::VERSION);
    QPointer<UpdateDialog> dialog = startCheck(true);
    waitForChecks(1);
    ASSERT_TRUE(gone(dialog));
    // The single box answered carried the up-to-date heading built from the application name.
    EXPECT_EQ(answeredBoxes(),
              QStringList{"<h3>You are running the latest version of " + QCoreApplication::applicationName() +
                          "</h3>"});
}

// ---------------------------------------------------------------------------
// When the checks run

struct DueCase
{
    // Case name, printed by the PrintTo below.
    const char* name;
    // The setting's code: the cases use 0 for every start, 1 weekly, 2 monthly, 3 quarterly, 4
    // never and 5 every five minutes; 9 is not a known setting.
    int interval;
    // Seconds before now of the last check; -1: no last check stored.
    qint64 lastCheckAgo;
    // Whether a check is expected now.
    bool due;
};

// Prints only the case name in test output.
void PrintTo(const DueCase& c, std::ostream* out)
{
    *out << c.name;
}

// Parameterised over DueCase with no setup: isCheckDue is a static function of strings and times.
class CheckDue : public ::testing::TestWithParam<DueCase>
{
};

TEST_P(CheckDue, FollowsTheInterval)
{
    const DueCase& c = GetParam();
    // A fixed moment so every offset is exact and the case does not depend on the clock.
    const QDateTime now = QDateTime::fromString("Wed Jan 10 12:00:00 2024", Qt::TextDate);
    ASSERT_TRUE(now.isValid());
    // The stored form is the same text format the settings keep; an empty string stands for no
    // check yet.
    const QString last = c.lastCheckAgo < 0 ? QString() : now.addSecs(-c.lastCheckAgo).toString(Qt::TextDate);
    EXPECT_EQ(UpdateDialog::isCheckDue(last, c.interval, now), c.due);
}

// Seconds in a day.
constexpr qint64 DAY = 86400;

// Boundaries around each interval: weekly flips between 6 and 8 days, monthly between 30 and 32,
// quarterly between 60 and 120, five minutes between 299 and 301 seconds. "Never" and unknown
// codes stay false even with no check stored.
INSTANTIATE_TEST_SUITE_P(Table, CheckDue,
                         ::testing::Values(DueCase{"always", 0, 10, true},
                                           DueCase{"weekly_six_days", 1, 6 * DAY, false},
                                           DueCase{"weekly_eight_days", 1, 8 * DAY, true},
                                           DueCase{"weekly_never_checked", 1, -1, true},
                                           DueCase{"monthly_thirty_days", 2, 30 * DAY, false},
                                           DueCase{"monthly_thirty_two_days", 2, 32 * DAY, true},
                                           DueCase{"quarterly_two_months", 3, 60 * DAY, false},
                                           DueCase{"quarterly_four_months", 3, 120 * DAY, true},
                                           DueCase{"never", 4, 400 * DAY, false},
                                           DueCase{"never_never_checked", 4, -1, false},
                                           DueCase{"five_minutes_early", 5, 299, false},
                                           DueCase{"five_minutes_late", 5, 301, true},
                                           DueCase{"unknown_interval", 9, -1, false}));

// Text that does not parse as a time makes a weekly check due, just like one long past.
TEST(CheckDue, AnUnreadableLastCheckCountsAsLongAgo)
{
    const QDateTime now = QDateTime::currentDateTime();
    EXPECT_TRUE(UpdateDialog::isCheckDue("last Tuesday", 1, now));
}

TEST_F(UpdateWindow, ScheduledCheckRunsWhenDueAndStoresItsTime)
{
    serveVersion(meloria::VERSION);
    Settings settings;
    settings.updateCheckInterval = 1;
    const QDateTime now = QDateTime::currentDateTime();
    // Six days ago on a weekly interval: not yet due.
    settings.tSysLastUpdateCheck = now.addDays(-6).toString(Qt::TextDate);
    EXPECT_EQ(UpdateDialog::checkOnSchedule(mParent.get(), settings, now), nullptr);
    // A check that is not due leaves the stored time as it was.
    EXPECT_EQ(settings.tSysLastUpdateCheck, now.addDays(-6).toString(Qt::TextDate));

    settings.tSysLastUpdateCheck = now.addDays(-8).toString(Qt::TextDate);
    // Eight days ago: due, so a window is made with the given parent and its check starts.
    QPointer<UpdateDialog> dialog = UpdateDialog::checkOnSchedule(mParent.get(), settings, now);
    ASSERT_FALSE(dialog.isNull());
    EXPECT_EQ(dialog->parentWidget(), mParent.get());
    waitForChecks(1);
    EXPECT_EQ(mServer.count(FEED_PATH), 1);
    const QDateTime stored = QDateTime::fromString(settings.tSysLastUpdateCheck, Qt::TextDate);
    // The stored time is rewritten to about now, within five seconds.
    EXPECT_LE(qAbs(stored.secsTo(QDateTime::currentDateTime())), 5);
    EXPECT_TRUE(mBoxes.boxes.isEmpty()) << "the start-up check says nothing when all is up to date";
}

// Without the override the build's host decides: a build without one (the
// default) checks for no updates at all.
TEST(UpdateFeed, ComesFromTheBuildsHostWithoutTheOverride)
{
    // The host the build was configured with; empty in a build without one.
    const QString host = QStringLiteral(MELORIA_UPDATE_HOST);
    // Removes the test override so the build's host decides the feed.
    qunsetenv(updatenet::FEED_OVERRIDE_VARIABLE);
    EXPECT_EQ(UpdateDialog::feedUrl(), host.isEmpty() ? QString() : "https://" + host + "/downloads/updates.json");
    EXPECT_EQ(UpdateDialog::checksEnabled(), !host.isEmpty());
    // Leaves the override variable set, but empty, as the test ends.
    qputenv(updatenet::FEED_OVERRIDE_VARIABLE, "");
}

TEST_F(UpdateWindow, WithoutAFeedNoCheckRuns)
{
    // An empty feed override for this test only, so no feed is configured.
    ScopedUpdateFeed none("");
    EXPECT_FALSE(UpdateDialog::checksEnabled());
    Settings settings;
    // Even a user's check returns no window when checks are disabled.
    EXPECT_EQ(UpdateDialog::checkNow(mParent.get(), true, settings), nullptr);
    // No check ran, so no time was stored.
    EXPECT_TRUE(settings.tSysLastUpdateCheck.isEmpty());
    QCoreApplication::processEvents();
    // Lets any queued work run, then shows no request ever reached the server.
    EXPECT_TRUE(mServer.requests().isEmpty());
}

} // namespace
