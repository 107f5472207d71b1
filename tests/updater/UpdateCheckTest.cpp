/*
 * Tests the update checker: Updater::compare's version rule, the UpdateRegistry that hands out one
 * Updater per feed URL and relays its signals, updatenet::isSafeUrl's rule for which addresses may
 * be fetched, and whole checks against a LocalHttpServer whose answers each test sets. In the
 * checks the registry's shared prompter is a ScriptedPrompter whose answers are fields, so every
 * question, notice and opened URL is recorded in order. A check is started with checkForUpdates
 * and waited for through the registry's checkingFinished signal. The fixture points the feed
 * override at the local server so that its plain http is accepted.
 */
#include "core/Version.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/ScopedUpdateFeed.h"
#include "tests/support/TestSupport.h"
#include "tests/updater/ScriptedPrompter.h"
#include "updater/UpdateDownload.h"
#include "updater/UpdateNetwork.h"
#include "updater/UpdateRegistry.h"
#include "updater/Updater.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>

#include <optional>

using namespace testsupport;

namespace {

// The path the fixture's feed is served at and fetched from; the redirects in the tests point back
// at it.
const QString FEED_PATH = "/downloads/updates.json";

// ---------------------------------------------------------------------------
// The version rule

struct VersionCase
{
    // The two versions are compared as compare(x, y); greater is whether x counts as newer.
    const char* x;
    const char* y;
    bool greater;
};

// Prints a case as, say, "2.0.1 > 2.0.0" in gtest's messages.
void PrintTo(const VersionCase& c, std::ostream* out)
{
    *out << c.x << (c.greater ? " > " : " !> ") << c.y;
}

class VersionRule : public ::testing::TestWithParam<VersionCase>
{
};

TEST_P(VersionRule, ComparesPartByPart)
{
    const VersionCase& c = GetParam();
    EXPECT_EQ(Updater::compare(c.x, c.y), c.greater) << c.x << " > " << c.y;
}

// Parts are compared as numbers from the left, so 10.0 beats 9.9. When every shared part is equal,
// the version with more parts wins, hence 2.0.0 > 2.0 but not the other way round. A part that is
// empty or not a number counts as 0, so 2..1 reads as 2.0.1 and beats 2.0.0.
INSTANTIATE_TEST_SUITE_P(Table, VersionRule,
                         ::testing::Values(VersionCase{"2.0.1", "2.0.0", true}, VersionCase{"2.0.0", "2.0.0", false},
                                           VersionCase{"2.0", "2.0.0", false}, VersionCase{"2.0.0", "2.0", true},
                                           VersionCase{"2.0.0.1", "2.0.0", true}, VersionCase{"10.0", "9.9", true},
                                           VersionCase{"9.9", "10.0", false}, VersionCase{"2.0.x", "2.0.0", false},
                                           VersionCase{"2.1.x", "2.0.9", true}, VersionCase{"", "2.0.0", false},
                                           VersionCase{"", "0", false}, VersionCase{"3", "2.99.99", true},
                                           // A part beyond 32 bits counts as 0.
                                           VersionCase{"4294967296", "1", false},
                                           VersionCase{"2147483647", "2147483646", true},
                                           VersionCase{"2..1", "2.0.0", true}));

// ---------------------------------------------------------------------------
// The registry

TEST(UpdateRegistry, KeepsOneUpdaterPerUrlAndRelaysItsSignals)
{
    ensureCoreApp();
    UpdateRegistry* registry = UpdateRegistry::getInstance();
    // The same object comes back each time, so anything set on it, such as the prompter, outlives
    // a test unless it is cleared.
    EXPECT_EQ(registry, UpdateRegistry::getInstance());
    Updater* a = registry->getUpdater("https://a.invalid/downloads/updates.json");
    Updater* b = registry->getUpdater("https://b.invalid/downloads/updates.json");
    EXPECT_NE(a, b);
    EXPECT_EQ(a, registry->getUpdater("https://a.invalid/downloads/updates.json"));
    EXPECT_NE(a, registry->getUpdater("https://A.invalid/downloads/updates.json")) << "the URL is compared exactly";
    EXPECT_EQ(a->url(), "https://a.invalid/downloads/updates.json");

    // Set through the registry by URL, the flag reaches only that URL's updater.
    registry->setNotifyOnFinish("https://a.invalid/downloads/updates.json", true);
    EXPECT_TRUE(a->notifyOnFinish());
    EXPECT_FALSE(b->notifyOnFinish());

    QSignalSpy finished(registry, &UpdateRegistry::checkingFinished);
    QSignalSpy removed(registry, &UpdateRegistry::removeUpdateDialog);
    // Signals from the updaters come out of the registry once each, and checkingFinished keeps the
    // URL of the updater that sent it.
    emit b->checkingFinished(b->url());
    emit a->removeUpdateDialog();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toString(), b->url());
    EXPECT_EQ(removed.count(), 1);
}

// ---------------------------------------------------------------------------
// Which addresses may be fetched or opened

struct SafeUrlCase
{
    // The feed override; null: not set at all.
    const char* override;
    // The address handed to isSafeUrl; safe is its expected answer.
    const char* url;
    bool safe;
};

void PrintTo(const SafeUrlCase& c, std::ostream* out)
{
    *out << c.url << " with the override " << (c.override ? c.override : "unset");
}

class SafeUrl : public ::testing::TestWithParam<SafeUrlCase>
{
};

// Plain http on loopback is the tests' way in, open only while the feed
// override itself names such a feed; the program's own path is https alone.
TEST_P(SafeUrl, PlainHttpOnlyOnLoopbackUnderTheFeedOverride)
{
    const SafeUrlCase& c = GetParam();
    std::optional<ScopedUpdateFeed> feed;
    // A null override removes the variable altogether, which differs from the case where it is set
    // but empty.
    if (c.override)
        feed.emplace(c.override);
    else
        qunsetenv(updatenet::FEED_OVERRIDE_VARIABLE);
    EXPECT_EQ(updatenet::isSafeUrl(QUrl(c.url)), c.safe);
    feed.reset();
    // What the test program starts with: the override set, and empty.
    qputenv(updatenet::FEED_OVERRIDE_VARIABLE, "");
}

// An override naming plain http on loopback, the one setting under which loopback http is let
// through.
const char* const LOCAL_FEED = "http://127.0.0.1:8080/downloads/updates.json";

INSTANTIATE_TEST_SUITE_P(
    Table, SafeUrl,
    ::testing::Values(SafeUrlCase{nullptr, "https://updates.example.org/f.dmg", true},
                      SafeUrlCase{nullptr, "http://127.0.0.1:8080/f.dmg", false},
                      SafeUrlCase{nullptr, "http://localhost/f.dmg", false},
                      SafeUrlCase{"", "http://127.0.0.1/f.dmg", false},
                      SafeUrlCase{"https://updates.example.org/downloads/updates.json", "http://127.0.0.1/f.dmg",
                                  false},
                      SafeUrlCase{"http://updates.example.org/downloads/updates.json", "http://127.0.0.1/f.dmg",
                                  false},
                      SafeUrlCase{LOCAL_FEED, "http://127.0.0.1:9/f.dmg", true},
                      SafeUrlCase{LOCAL_FEED, "http://127.1.2.3/f.dmg", true},
                      SafeUrlCase{LOCAL_FEED, "http://localhost/f.dmg", true},
                      SafeUrlCase{LOCAL_FEED, "http://[::1]/f.dmg", true},
                      SafeUrlCase{LOCAL_FEED, "http://updates.example.org/f.dmg", false},
                      SafeUrlCase{LOCAL_FEED, "http://127.0.0.1.example.org/f.dmg", false},
                      SafeUrlCase{LOCAL_FEED, "ftp://127.0.0.1/f.dmg", false},
                      SafeUrlCase{LOCAL_FEED, "file:///etc/passwd", false},
                      SafeUrlCase{LOCAL_FEED, "https:///f.dmg", false}));

// ---------------------------------------------------------------------------
// Checks against a feed on a local server

// The application object exists before the fixture's server listens.
struct CoreAppFirst
{
    // Base classes are built before members, so with this private base the application exists
    // before mServer starts listening.
    CoreAppFirst() { ensureCoreApp(); }
};

class UpdateCheck : public ::testing::Test, private CoreAppFirst
{
protected:
    // Each test gets the updater of its own feed URL, with the module at 2.0.0, the version that
    // feeds are compared against, and with the registry's prompter set to this fixture's scripted
    // one.
    void SetUp() override
    {
        ensureCoreApp();
        mFeedUrl = mServer.url(FEED_PATH);
        registry()->setPrompter(&mPrompter);
        mUpdater = registry()->getUpdater(mFeedUrl);
        mUpdater->setModuleVersion("2.0.0");
        // The program's own stall timeouts: only the tests of a stall set a
        // short one, so that a busy machine's pause ends nothing else.
        mUpdater->setTransferTimeout(updatenet::FEED_TRANSFER_TIMEOUT_MS);
        mUpdater->download()->setTransferTimeout(updatenet::DOWNLOAD_TRANSFER_TIMEOUT_MS);
    }

    // The prompter goes with the fixture.
    void TearDown() override { UpdateRegistry::getInstance()->setPrompter(nullptr); }

    static UpdateRegistry* registry() { return UpdateRegistry::getInstance(); }

    // Starts a check of the updater and waits until as many checks as
    // counted have finished; every box the check raises has been answered
    // by then.
    void check(int checks = 1)
    {
        // The spy is made before the check starts, so a finish that comes at once is not missed,
        // and it counts only the finishes after this point.
        QSignalSpy finished(registry(), &UpdateRegistry::checkingFinished);
        mUpdater->checkForUpdates();
        // Waits up to 15 seconds; when Retry is answered the updater checks again, hence counts
        // above one.
        ASSERT_TRUE(waitUntil([&] { return finished.count() >= checks; }, 15000));
        for (const QList<QVariant>& arguments : finished)
            EXPECT_EQ(arguments.at(0).toString(), mUpdater->url()) << "signals carry the feed URL asked for";
        // Lets the events posted along with the last signal run before the test inspects the
        // updater.
        QCoreApplication::processEvents();
    }

    // The server's own address for the "{server}" in a text.
    QString local(const char* text) const
    {
        // url("") is the server's base address, so "{server}/f.dmg" becomes a URL on this server.
        return QString::fromUtf8(text).replace("{server}", mServer.url(""));
    }

    ScopedDataHome mHome;
    // Declared before mOverride, whose initializer reads its URL; members are built in declaration
    // order.
    LocalHttpServer mServer;
    // The local server's plain http is accepted under the feed override.
    ScopedUpdateFeed mOverride{mServer.url(FEED_PATH)};
    ScriptedPrompter mPrompter;
    QString mFeedUrl;
    // Not deleted here; it comes from the registry.
    Updater* mUpdater = nullptr;
};

struct FeedCase
{
    const char* name;
    // The HTTP status of the feed's answer.
    int status;
    // "{server}" stands for the local server's address.
    const char* body;
    // Whether an up-to-date result is told to the user as well.
    bool notifyOnFinish;
    // What the prompter was asked or told, in order ("%app" for the
    // application's name).
    QStringList calls;
    // The expected updateAvailable; latest is the expected latestVersion and removed the expected
    // count of removeUpdateDialog signals.
    bool available;
    const char* latest;
    int removed;
};

void PrintTo(const FeedCase& c, std::ostream* out)
{
    *out << c.name;
}

class FeedCheck : public UpdateCheck, public ::testing::WithParamInterface<FeedCase>
{
};

TEST_P(FeedCheck, TellsWhatTheFeedSays)
{
    const FeedCase& c = GetParam();
    // The feed path answers with the case's status and its body, with {server} filled in.
    mServer.serve(FEED_PATH, LocalHttpServer::Answer{c.status, local(c.body).toUtf8()});
    mUpdater->setNotifyOnFinish(c.notifyOnFinish);
    QSignalSpy removed(registry(), &UpdateRegistry::removeUpdateDialog);
    QSignalSpy errors(registry(), &UpdateRegistry::networkError);

    check();

    QStringList calls;
    for (const QString& call : c.calls)
        calls << QString(call).replace("%app", QCoreApplication::applicationName());
    EXPECT_EQ(mPrompter.calls, calls);
    EXPECT_EQ(mUpdater->updateAvailable(), c.available);
    EXPECT_EQ(registry()->getUpdateAvailable(mFeedUrl), c.available);
    EXPECT_EQ(mUpdater->latestVersion(), c.latest);
    EXPECT_EQ(removed.count(), c.removed);
    // None of these feeds is a network error, not even the ones that are not JSON or name no
    // version.
    EXPECT_EQ(errors.count(), 0);
    EXPECT_FALSE(mUpdater->getNetworkError());
    EXPECT_EQ(mUpdater->download()->state(), UpdateDownload::State::Idle) << "No was the answer";
}

// One patch release newer than the fixture's 2.0.0, with a changelog and a download on this
// server.
const char* const NEWER = R"({"updates": {"osx": {"latest-version": "2.0.1", "changelog": "<b>new</b>",
    "download-url": "{server}/files/Meloria-2.0.1.dmg"}}})";
// The fixture's own version, with no mandatory-update member.
const char* const SAME = R"({"updates": {"osx": {"latest-version": "2.0.0",
    "download-url": "{server}/files/Meloria-2.0.0.dmg"}}})";

// Wherever the prompter hears something, removeUpdateDialog fires once, and in the quiet cases it
// does not fire at all. A feed that is not JSON, lacks the updates or osx member, or gives a
// version that is not text leaves latestVersion empty. A version announced with an unusable
// download or page is recorded but not offered.
INSTANTIATE_TEST_SUITE_P(
    Table, FeedCheck,
    ::testing::Values(
        FeedCase{"newer", 200, NEWER, false, {"update 2.0.1 of %app"}, true, "2.0.1", 1},
        FeedCase{"newer_fourth_part", 200,
                 R"({"updates": {"osx": {"latest-version": "2.0.0.1", "download-url": "{server}/f.dmg"}}})", false,
                 {"update 2.0.0.1 of %app"}, true, "2.0.0.1", 1},
        FeedCase{"equal_quiet", 200, SAME, false, {}, false, "2.0.0", 0},
        FeedCase{"equal_told", 200, SAME, true, {"up to date: %app"}, false, "2.0.0", 1},
        FeedCase{"shorter_is_older", 200,
                 R"({"updates": {"osx": {"latest-version": "2.0", "download-url": "{server}/f.dmg"}}})", true,
                 {"up to date: %app"}, false, "2.0", 1},
        FeedCase{"no_updates_member", 200, R"({"versions": {}})", true, {"up to date: %app"}, false, "", 1},
        FeedCase{"no_platform_entry", 200,
                 R"({"updates": {"windows": {"latest-version": "9.0", "download-url": "{server}/f.exe"}}})", true,
                 {"up to date: %app"}, false, "", 1},
        FeedCase{"not_json_quiet", 200, "<html>maintenance</html>", false, {}, false, "", 0},
        FeedCase{"not_json_told", 200, "<html>maintenance</html>", true, {"up to date: %app"}, false, "", 1},
        FeedCase{"version_not_text", 200,
                 R"({"updates": {"osx": {"latest-version": 3, "download-url": "{server}/f.dmg"}}})", true,
                 {"up to date: %app"}, false, "", 1},
        // Announced, but neither page nor file may be opened: no update.
        FeedCase{"download_over_plain_http", 200,
                 R"({"updates": {"osx": {"latest-version": "3.0", "download-url": "http://updates.meloria.invalid/f.dmg"}}})",
                 true, {"up to date: %app"}, false, "3.0", 1},
        FeedCase{"download_url_missing", 200, R"({"updates": {"osx": {"latest-version": "3.0"}}})", true,
                 {"up to date: %app"}, false, "3.0", 1},
        FeedCase{"page_not_https", 200,
                 R"({"updates": {"osx": {"latest-version": "3.0", "open-url": "ftp://updates.meloria.invalid/",
                     "download-url": "https://updates.meloria.invalid/f.dmg"}}})",
                 true, {"up to date: %app"}, false, "3.0", 1},
        FeedCase{"file_url", 200,
                 R"({"updates": {"osx": {"latest-version": "3.0", "download-url": "file:///etc/passwd"}}})", true,
                 {"up to date: %app"}, false, "3.0", 1},
        FeedCase{"mandatory_refused", 200,
                 R"({"updates": {"osx": {"latest-version": "2.1", "download-url": "{server}/f.dmg",
                     "mandatory-update": true}}})",
                 false, {"update 2.1 of %app (mandatory)", "quit"}, true, "2.1", 1}));

TEST_F(UpdateCheck, SendsItsUserAgentAndKeepsTheChangelog)
{
    mServer.serve(FEED_PATH, local(NEWER).toUtf8());
    check();
    // Exactly one request reached the server for the check.
    ASSERT_EQ(mServer.requests().size(), 1);
    const LocalHttpServer::Request request = mServer.requests().first();
    EXPECT_EQ(request.method, "GET");
    // The user agent is the application's name and version followed by "(Qt; UpdateRegistry)".
    EXPECT_EQ(request.headers.value("user-agent"),
              QString("%1/%2 (Qt; UpdateRegistry)").arg(QCoreApplication::applicationName(), meloria::VERSION).toUtf8());
    // The changelog is kept as the feed gives it, markup included.
    EXPECT_EQ(mUpdater->changelog(), "<b>new</b>");
    // The {server} in the feed resolved to this server's address.
    EXPECT_EQ(mUpdater->downloadUrl(), mServer.url("/files/Meloria-2.0.1.dmg"));
}

TEST_F(UpdateCheck, AnAbsentMandatoryFlagKeepsTheEarlierOne)
{
    mServer.serve(FEED_PATH, local(SAME).toUtf8());
    mUpdater->setMandatoryUpdate(true);
    // SAME carries no mandatory-update member, so the flag set before the check survives it.
    check();
    EXPECT_TRUE(mUpdater->mandatoryUpdate());
    // Serving again on the same path replaces the answer; this feed states the flag explicitly,
    // and the check clears it.
    mServer.serve(FEED_PATH, LocalHttpServer::feed("2.0.0", mServer.url("/f.dmg"), {}, {}, 0));
    check();
    EXPECT_FALSE(mUpdater->mandatoryUpdate());
}

TEST_F(UpdateCheck, AcceptedUpdateWithAPageOpensThePageAndDownloadsNothing)
{
    // The fourth argument of feed is a page to open; with it an accepted update opens the page
    // instead of fetching the file.
    mServer.serve(FEED_PATH, LocalHttpServer::feed("2.0.1", mServer.url("/files/Meloria-2.0.1.dmg"), {},
                                                   "https://updates.meloria.invalid/news"));
    mPrompter.downloadAnswer = true;
    check();
    EXPECT_EQ(mPrompter.calls, QStringList({"update 2.0.1 of " + QCoreApplication::applicationName(),
                                            "open https://updates.meloria.invalid/news"}));
    EXPECT_EQ(mUpdater->download()->state(), UpdateDownload::State::Idle);
    // The file was never requested from the server.
    EXPECT_EQ(mServer.count("/files/Meloria-2.0.1.dmg"), 0);
}

TEST_F(UpdateCheck, AcceptedUpdateWithoutDownloaderOpensTheFileUrl)
{
    mServer.serve(FEED_PATH, LocalHttpServer::feed("2.0.1", "https://updates.meloria.invalid/Meloria.dmg"));
    mPrompter.downloadAnswer = true;
    // With the downloader off, the accepted update opens the download URL itself as the prompter's
    // second call.
    mUpdater->setDownloaderEnabled(false);
    check();
    EXPECT_EQ(mPrompter.calls.value(1), "open https://updates.meloria.invalid/Meloria.dmg");
    EXPECT_EQ(mUpdater->download()->state(), UpdateDownload::State::Idle);
}

struct FailureCase
{
    const char* name;
    // Where the feed URL points: "answer" (the server's answer below),
    // "refused" (a closed port), "silent" (a server that never answers),
    // "http" (plain http to a host that is not this machine).
    const char* where;
    LocalHttpServer::Answer answer;
    // What the log says of the reason (empty: anything).
    QString reason = QString();
};

void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

class FailedCheck : public UpdateCheck, public ::testing::WithParamInterface<FailureCase>
{
};

// The start-up check: only the update notice is asked for, yet the user
// learns of the network error, and later checks of the feed say when all is
// up to date.
TEST_P(FailedCheck, IsANetworkErrorWithRetry)
{
    const FailureCase& c = GetParam();
    const QString where = c.where;
    QString url = mFeedUrl;
    if (where == "refused") {
        // Listens on a port the system picks and closes it when this block ends, so the check
        // finds nothing listening there.
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
        url = QString("http://127.0.0.1:%1%2").arg(closed.serverPort()).arg(FEED_PATH);
    } else if (where == "http") {
        // Plain http to a host other than this machine fails the check even under the override.
        url = "http://updates.meloria.invalid" + FEED_PATH;
    } else {
        mServer.serve(FEED_PATH, c.answer);
    }
    mUpdater = registry()->getUpdater(url);
    // A stall of half a second ends the check, which is the reason the stalled case expects in the
    // log.
    mUpdater->setTransferTimeout(500);
    mUpdater->setNotifyOnUpdate(true);
    mUpdater->setNotifyOnFinish(false);
    // Retry once, then Close: this gives two checks, two retry questions and two network errors.
    mPrompter.retries = 1;
    QSignalSpy errors(registry(), &UpdateRegistry::networkError);
    QSignalSpy removed(registry(), &UpdateRegistry::removeUpdateDialog);
    MessageCapture log;

    check(2);
    // Each of the two checks names its reason.
    if (!c.reason.isEmpty()) {
        EXPECT_EQ(log.count(QString("failed: \"%1\"").arg(c.reason)), 2) << log.messages().join("\n").toStdString();
    }

    EXPECT_EQ(mPrompter.calls, QStringList({"retry?", "retry?"})) << "Retry checks again, Close ends";
    ASSERT_EQ(errors.count(), 2);
    EXPECT_EQ(errors.at(0).at(0).toString(), url);
    EXPECT_TRUE(errors.at(0).at(1).toBool());
    // The update dialog is removed once over both checks.
    EXPECT_EQ(removed.count(), 1);
    EXPECT_TRUE(mUpdater->getNetworkError());
    EXPECT_FALSE(mUpdater->updateAvailable());
    // Switched on by the failed check, though the test turned it off beforehand.
    EXPECT_TRUE(mUpdater->notifyOnFinish());
}

LocalHttpServer::Answer redirectTo(const char* location)
{
    // A 302 with an empty body; a relative Location is resolved against the server, as the
    // redirect tests below show.
    return LocalHttpServer::Answer{302, "", {{"Location", location}}};
}

// The redirect loop points the feed back at itself, and the feed that is too large is
// MAX_FEED_BYTES + 1 spaces. Only the stalled case checks its logged reason.
INSTANTIATE_TEST_SUITE_P(
    Table, FailedCheck,
    ::testing::Values(FailureCase{"server_error", "answer", {500, "broken"}},
                      FailureCase{"not_found", "answer", {404, "gone"}},
                      FailureCase{"refused_port", "refused", {}},
                      FailureCase{"stalled", "answer", LocalHttpServer::silentAnswer(), "Nothing arrived for 0.5 seconds"},
                      FailureCase{"plain_http_elsewhere", "http", {}},
                      FailureCase{"redirect_to_plain_http_elsewhere", "answer",
                                  redirectTo("http://updates.meloria.invalid/downloads/updates.json")},
                      FailureCase{"redirect_to_a_file", "answer", redirectTo("file:///etc/passwd")},
                      FailureCase{"redirect_loop", "answer", redirectTo("/downloads/updates.json")},
                      FailureCase{"feed_too_large", "answer",
                                  {200, QByteArray(updatenet::MAX_FEED_BYTES + 1, ' ')}}));

TEST_F(UpdateCheck, RedirectLoopsStopAfterAFewHops)
{
    mServer.serve(FEED_PATH, redirectTo("/downloads/updates.json"));
    mUpdater->setNotifyOnUpdate(false);
    check();
    EXPECT_TRUE(mUpdater->getNetworkError());
    // The first request plus at most MAX_REDIRECTS followed hops reach the server.
    EXPECT_LE(mServer.count(FEED_PATH), updatenet::MAX_REDIRECTS + 1);
}

TEST_F(UpdateCheck, FollowsARedirectOnThisMachineAndKeepsTheFeedUrl)
{
    mServer.serve(FEED_PATH, redirectTo("/moved/updates.json"));
    mServer.serve("/moved/updates.json", local(NEWER).toUtf8());
    QSignalSpy errors(registry(), &UpdateRegistry::networkError);
    check();
    EXPECT_EQ(errors.count(), 0);
    EXPECT_TRUE(mUpdater->updateAvailable());
    // The updater's URL stays the feed URL that was asked for, not the one it was redirected to.
    EXPECT_EQ(mUpdater->url(), mFeedUrl);
    EXPECT_EQ(mServer.count("/moved/updates.json"), 1);
    // The redirected request carries the same user agent.
    EXPECT_EQ(mServer.requests().last().headers.value("user-agent"), mUpdater->userAgentString().toUtf8());
}

TEST_F(UpdateCheck, RefusedRedirectIsLogged)
{
    MessageCapture log;
    mServer.serve(FEED_PATH, redirectTo("http://updates.meloria.invalid/downloads/updates.json"));
    mUpdater->setNotifyOnUpdate(false);
    check();
    EXPECT_TRUE(log.contains("Refused redirect from")) << log.messages().join("\n").toStdString();
}

// A refused mandatory update ends the event loop the way closing the main
// window does, so that the program saves its state after it.
TEST_F(UpdateCheck, RefusedMandatoryUpdateEndsTheEventLoop)
{
    // Records the quit and then calls the base class's quitApplication, which the test expects to
    // end the running event loop.
    struct QuittingPrompter : ScriptedPrompter
    {
        void quitApplication() override
        {
            calls << "quit";
            UpdatePrompter::quitApplication();
        }
    } prompter;
    // Replaces the fixture's prompter for this test; TearDown clears it.
    registry()->setPrompter(&prompter);
    // A mandatory 2.1 against the fixture's 2.0.0; the prompter refuses the download by default.
    mServer.serve(FEED_PATH, LocalHttpServer::feed("2.1", mServer.url("/f.dmg"), {}, {}, 1));

    // Starts the check once exec below is running the loop.
    QTimer::singleShot(0, mUpdater, &Updater::checkForUpdates);
    // A fallback end after 15 seconds: an exit code of 7 means quitApplication never ended the
    // loop.
    QTimer::singleShot(15000, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    // The update question comes first, then the quit.
    EXPECT_EQ(prompter.calls.value(1), "quit");
}

// Without the override the local server's plain http is refused before any
// request: a network error, and the server hears nothing.
TEST_F(UpdateCheck, PlainHttpOnLoopbackIsRefusedWithoutTheFeedOverride)
{
    // Sets the override to empty for this test only, so the local server's http fails isSafeUrl.
    ScopedUpdateFeed none("");
    mServer.serve(FEED_PATH, local(NEWER).toUtf8());
    mUpdater->setNotifyOnUpdate(false);
    check();
    EXPECT_TRUE(mUpdater->getNetworkError());
    EXPECT_FALSE(mUpdater->updateAvailable());
    // The URL is refused before any request, so the server has logged none.
    EXPECT_TRUE(mServer.requests().isEmpty());
}

// A feed that trickles in a byte at a time never stalls, yet the check ends
// at its deadline.
TEST_F(UpdateCheck, TheFeedsDeadlineIsNotExtendedByTricklingBytes)
{
    MessageCapture log;
    LocalHttpServer::Answer trickle{200, local(NEWER).toUtf8()};
    // One byte every 20 ms: NEWER is well over a hundred bytes, so it takes more than two seconds,
    // far past the 300 ms deadline, while no gap between bytes comes near the 5 s stall timeout.
    trickle.trickleMs = 20;
    mServer.serve(FEED_PATH, trickle);
    mUpdater->setTransferTimeout(5000);
    mUpdater->setDeadline(300);
    mUpdater->setNotifyOnUpdate(false);
    check();
    EXPECT_TRUE(mUpdater->getNetworkError());
    EXPECT_FALSE(mUpdater->updateAvailable());
    EXPECT_TRUE(log.contains("The transfer did not end within 0.3 seconds")) << log.messages().join("\n").toStdString();
}

// An announced length beyond the feed's limit ends the check when the
// headers arrive; the server holds its body back and would never end it.
TEST_F(UpdateCheck, AFeedAnnouncedBeyondItsLimitIsRefusedAtItsHeaders)
{
    MessageCapture log;
    LocalHttpServer::Answer huge{200, "{"};
    huge.announcedLength = updatenet::MAX_FEED_BYTES + 1;
    // The server sends one byte of body and then holds. With both timeouts at 60 s, beyond check's
    // 15 s wait, only the refusal at the headers can end the check in time.
    huge.holdAfter = 1;
    mServer.serve(FEED_PATH, huge);
    mUpdater->setTransferTimeout(60000);
    mUpdater->setDeadline(60000);
    mUpdater->setNotifyOnUpdate(false);
    check();
    EXPECT_TRUE(mUpdater->getNetworkError());
    EXPECT_TRUE(log.contains(QString("The server announced %1 bytes, more than the limit of %2 bytes")
                                 .arg(updatenet::MAX_FEED_BYTES + 1)
                                 .arg(updatenet::MAX_FEED_BYTES)))
        << log.messages().join("\n").toStdString();
}

} // namespace
