/*
 * Tests the update download helpers and the whole download flow. Table tests check the size text,
 * the remaining-time text and the file names made from download URLs, including how over-long
 * names are cut. The Download fixture wires a scripted prompter and a local HTTP server into the
 * update registry, serves a feed offering version 2.0.1, answers Yes and waits for the download to
 * settle. The tests then inspect the saved files, the signals, the prompter's recorded calls and
 * the download window's texts, for successful, failed, cancelled and refused-install cases.
 */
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
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

using namespace testsupport;

namespace {

// ---------------------------------------------------------------------------
// Texts

struct SizeCase
{
    qint64 bytes;
    const char* text;
};

void PrintTo(const SizeCase& c, std::ostream* out)
{
    *out << c.bytes << " bytes";
}

class SizeText : public ::testing::TestWithParam<SizeCase>
{
};

// Each row feeds one byte count to the static sizeText and compares the whole string.
TEST_P(SizeText, UsesWholeUnits)
{
    EXPECT_EQ(UpdateDownload::sizeText(GetParam().bytes), GetParam().text);
}

// Units are whole and cut down, not rounded: 1048575 / 1024 is 1023.99, shown as "1023 KB".
// 38797312 is exactly 37 x 1048576. No unit above MB is used, so 5 x 1024^3 bytes reads "5120 MB".
INSTANTIATE_TEST_SUITE_P(Table, SizeText,
                         ::testing::Values(SizeCase{0, "0 bytes"}, SizeCase{1023, "1023 bytes"},
                                           SizeCase{1024, "1 KB"}, SizeCase{1048575, "1023 KB"},
                                           SizeCase{1048576, "1 MB"}, SizeCase{38797312, "37 MB"},
                                           SizeCase{5368709120, "5120 MB"}));

struct TimeCase
{
    // Bytes received so far.
    qint64 received;
    qint64 total;
    // Seconds since the download began.
    qint64 elapsed;
    // Empty: the time label keeps its text.
    const char* text;
};

void PrintTo(const TimeCase& c, std::ostream* out)
{
    *out << c.received << " of " << c.total << " after " << c.elapsed << " s";
}

class TimeText : public ::testing::TestWithParam<TimeCase>
{
};

TEST_P(TimeText, RoundsToTheLargestUnit)
{
    const TimeCase& c = GetParam();
    // The extra stream output names the failing row, because a row's parameter name alone does not
    // show its numbers.
    EXPECT_EQ(UpdateDownload::timeRemaining(c.received, c.total, c.elapsed), c.text)
        << c.received << " of " << c.total << " after " << c.elapsed << " s";
}

// At one byte a second the remaining seconds are total - received.
INSTANTIATE_TEST_SUITE_P(
    Table, TimeText,
    ::testing::Values(TimeCase{5, 100, 10, ""}, TimeCase{50, 100, 0, ""},
                      TimeCase{10, 10, 10, "Time remaining: 1 second"},
                      TimeCase{10, 11, 10, "Time remaining: 1 second"},
                      TimeCase{10, 12, 10, "Time remaining: 2 seconds"},
                      TimeCase{10, 70, 10, "Time remaining: 60 seconds"},
                      TimeCase{10, 71, 10, "Time remaining: 1 minute"},
                      TimeCase{10, 100, 10, "Time remaining: 2 minutes"},
                      TimeCase{10, 7210, 10, "Time remaining: 120 minutes"},
                      TimeCase{10, 7211, 10, "Time remaining: about 2 hours"},
                      TimeCase{10, 10810, 10, "Time remaining: about 3 hours"},
                      TimeCase{2000, 12000, 10, "Time remaining: 50 seconds"}));

// ---------------------------------------------------------------------------
// File names

struct NameCase
{
    const char* url;
    const char* name;
};

void PrintTo(const NameCase& c, std::ostream* out)
{
    *out << c.url;
}

class DownloadName : public ::testing::TestWithParam<NameCase>
{
};

TEST_P(DownloadName, ComesFromThePathAndStaysInTheFolder)
{
    // QUrl::fileName drops the query and fragment and percent-decodes the last path segment. So
    // "..%2F..%2F.bashrc" reaches safeFileName as "../../.bashrc".
    const QString name = UpdateDownload::safeFileName(QUrl(GetParam().url).fileName());
    EXPECT_EQ(name, GetParam().name) << GetParam().url;
    const QDir folder("/tmp/Downloads");
    // Whatever the name, joining it to a folder must resolve to a file directly inside that
    // folder, never a parent or subfolder.
    EXPECT_EQ(QFileInfo(folder.absoluteFilePath(name)).absolutePath(), folder.absolutePath());
}

// Expected results: separators and leading dots are removed, and control characters (%0A, %09,
// %7F) vanish. An empty name, ".", or ".." falls back to "Update.bin". A decoded space is kept.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadName,
    ::testing::Values(NameCase{"https://h.invalid/files/Meloria-2.0.1.dmg", "Meloria-2.0.1.dmg"},
                      NameCase{"https://h.invalid/files/Meloria.dmg?from=/etc/passwd#x/y", "Meloria.dmg"},
                      NameCase{"https://h.invalid/files/", "Update.bin"},
                      NameCase{"https://h.invalid", "Update.bin"},
                      NameCase{"https://h.invalid/files/.", "Update.bin"},
                      NameCase{"https://h.invalid/files/..", "Update.bin"},
                      NameCase{"https://h.invalid/files/..%2F..%2F.bashrc", "bashrc"},
                      NameCase{"https://h.invalid/files/..%5C..%5Cevil.exe", "evil.exe"},
                      NameCase{"https://h.invalid/files/a%0Ab%09c%7F.dmg", "abc.dmg"},
                      NameCase{"https://h.invalid/files/.hidden", "hidden"},
                      NameCase{"https://h.invalid/files/Meloria%20Setup.dmg", "Meloria Setup.dmg"}));

struct LongNameCase
{
    const char* name;
    QString text;
    // What the shortened name keeps at its end.
    QString ending;
};

void PrintTo(const LongNameCase& c, std::ostream* out)
{
    *out << c.name;
}

class LongName : public ::testing::TestWithParam<LongNameCase>
{
};

// Counted in the bytes the file system stores, cut between characters: the
// name survives the trip through UTF-8 unchanged, and keeps its extension.
TEST_P(LongName, IsCutToTheFileSystemsBytesBetweenCharacters)
{
    const LongNameCase& c = GetParam();
    const QString name = UpdateDownload::safeFileName(c.text);
    const QByteArray bytes = name.toUtf8();
    // The length limit is checked on the UTF-8 bytes, not on QString's UTF-16 units.
    EXPECT_LE(bytes.size(), UpdateDownload::MAX_FILE_NAME_BYTES);
    // The 8-byte lower bound allows for a cut that has to step back to a character boundary, but
    // no further.
    EXPECT_GT(bytes.size(), UpdateDownload::MAX_FILE_NAME_BYTES - 8) << "only as much is cut as needed";
    // A lone surrogate would not round-trip through UTF-8, so equality proves the cut never split
    // a pair.
    EXPECT_EQ(QString::fromUtf8(bytes), name) << "no half of a surrogate pair";
    EXPECT_TRUE(name.endsWith(c.ending)) << name.toStdString();
    // Removing the kept ending leaves a prefix of the input, so the cut happens in the middle and
    // the start stays unchanged.
    EXPECT_TRUE(c.text.startsWith(name.left(name.size() - c.ending.size()))) << "the start is kept";
}

INSTANTIATE_TEST_SUITE_P(
    Table, LongName,
    ::testing::Values(LongNameCase{"ascii", QString("m").repeated(300) + ".dmg", "m.dmg"},
                      // 119 characters of 3 bytes each.
                      LongNameCase{"cjk", QString::fromUtf8("\xe9\x9f\xb3").repeated(119) + ".dmg", ".dmg"},
                      // Each a surrogate pair of 4 bytes.
                      LongNameCase{"emoji", QString::fromUtf8("\xf0\x9f\x8e\xb5").repeated(60) + ".dmg", ".dmg"},
                      LongNameCase{"odd_emoji", "x" + QString::fromUtf8("\xf0\x9f\x8e\xb5").repeated(60) + ".dmg",
                                   ".dmg"},
                      // A letter and its accent stay together.
                      LongNameCase{"accents", QString::fromUtf8("e\xcc\x81").repeated(50) + ".dmg", ".dmg"},
                      LongNameCase{"no_extension", QString::fromUtf8("\xe9\x9f\xb3").repeated(119), ""},
                      LongNameCase{"long_extension", "a." + QString("x").repeated(200), ""}));

TEST(DownloadName, ACutThroughAnAccentedLetterKeepsItWhole)
{
    const QString letter = QString::fromUtf8("e\xcc\x81");
    // 2 + 39 x 3 = 119 bytes before ".dmg": 4 more do not fit, so the cut
    // falls before the last whole letter, never between it and its accent.
    const QString name = UpdateDownload::safeFileName("ab" + letter.repeated(39) + ".dmg");
    // One letter is dropped whole rather than keeping its base and losing its accent, and ".dmg"
    // survives.
    EXPECT_EQ(name, "ab" + letter.repeated(38) + ".dmg");
}

TEST(DownloadName, HalvesOfSurrogatePairsAreDropped)
{
    QString text = "up";
    // A lone high surrogate, not followed by its low half.
    text += QChar(0xD83C);
    text += "date";
    // A lone low surrogate, with no high half before it; both are expected to disappear, leaving
    // "update.dmg".
    text += QChar(0xDFB5);
    text += ".dmg";
    EXPECT_EQ(UpdateDownload::safeFileName(text), "update.dmg");
}

// ---------------------------------------------------------------------------
// Downloads accepted in the update box

// The application object exists before the fixture's server listens.
struct CoreAppFirst
{
    // Base classes are constructed before members, so the application object exists before mServer
    // and the other members are built.
    CoreAppFirst() { ensureCoreApp(); }
};

class Download : public ::testing::Test, private CoreAppFirst
{
protected:
    // The largest download in these tests.
    static constexpr qint64 MAX_BYTES = 4 * 1048576;

    void SetUp() override
    {
        // Runs again per test, after the base constructor has already run once.
        ensureCoreApp();
        // The registry is a process-wide singleton, so the fixture's prompter must be installed
        // before the updater is fetched and any prompt can fire.
        UpdateRegistry::getInstance()->setPrompter(&mPrompter);
        mUpdater = UpdateRegistry::getInstance()->getUpdater(mServer.url("/downloads/updates.json"));
        mUpdater->setModuleVersion("2.0.0");
        mDownload = mUpdater->download();
        // The program's own stall timeout: a download that should end
        // otherwise is never ended by a busy machine's pause. The tests of
        // a stall set a short one.
        mDownload->setTransferTimeout(updatenet::DOWNLOAD_TRANSFER_TIMEOUT_MS);
        // 4 x 1048576 = 4194304, the limit quoted in the failure texts below.
        mDownload->setMaxBytes(MAX_BYTES);
        // No minimum rate by default; only the slow-download test sets one.
        mDownload->setMinimumRate(0, 0);
        mDownloads = QDir::homePath() + "/Downloads";
        // The scripted prompter answers Yes when asked to download.
        mPrompter.downloadAnswer = true;
    }

    // The prompter goes with the fixture.
    void TearDown() override { UpdateRegistry::getInstance()->setPrompter(nullptr); }

    // Offers version 2.0.1 at the path, answers Yes and waits until the
    // download has ended one way or another.
    void offer(const QString& path, const LocalHttpServer::Answer& answer, int mandatory = -1)
    {
        mServer.serve("/downloads/updates.json", LocalHttpServer::feed("2.0.1", mServer.url(path), {}, {}, mandatory));
        // The query is stripped because the server matches on the path alone.
        mServer.serve(path.section('?', 0, 0), answer);
        // Counting earlier "download" prompts lets offer be called twice in one test and still
        // wait for a new prompt.
        const qsizetype started = mPrompter.calls.count("download");
        mUpdater->checkForUpdates();
        ASSERT_TRUE(waitUntil([&] { return mPrompter.calls.count("download") > started; }));
        // The download may already be done when the prompt is seen, so its state is polled
        // separately.
        ASSERT_TRUE(waitUntil([&] { return mDownload->state() != UpdateDownload::State::Downloading; }));
        // Lets queued signals and prompts triggered by the final state run before the test
        // inspects them.
        QCoreApplication::processEvents();
    }

    // Hidden and system entries are listed too, so no leftover partial or dot file escapes the
    // checks.
    QStringList files() const { return QDir(mDownloads).entryList(QDir::Files | QDir::Hidden | QDir::System); }

    ScopedDataHome mHome;
    LocalHttpServer mServer;
    // The local server's plain http is accepted under the feed override.
    ScopedUpdateFeed mOverride{mServer.url("/downloads/updates.json")};
    ScriptedPrompter mPrompter;
    Updater* mUpdater = nullptr;
    UpdateDownload* mDownload = nullptr;
    QString mDownloads;
};

TEST_F(Download, SavesTheFileInDownloadsAndOffersToOpenIt)
{
    // 50000 bytes, well under MAX_BYTES.
    const QByteArray bytes = QByteArray("installer ").repeated(5000);
    QSignalSpy finished(UpdateRegistry::getInstance(), &UpdateRegistry::downloadFinished);
    QSignalSpy shown(mDownload, &UpdateDownload::visibilityChanged);

    offer("/files/Meloria-2.0.1.dmg", {200, bytes});

    const QString path = mDownloads + "/Meloria-2.0.1.dmg";
    EXPECT_EQ(mDownload->state(), UpdateDownload::State::Complete);
    EXPECT_EQ(readFile(path), bytes);
    EXPECT_EQ(files(), QStringList{"Meloria-2.0.1.dmg"}) << "no partial file is left";
    ASSERT_EQ(finished.count(), 1);
    // The first argument identifies the updater by its URL; the second is the saved file's path.
    EXPECT_EQ(finished.at(0).at(0).toString(), mUpdater->url());
    EXPECT_EQ(finished.at(0).at(1).toString(), path);
    // The full prompt order: update offer, download confirmation, install question, then the open
    // request with the file's URL.
    EXPECT_EQ(mPrompter.calls,
              QStringList({"update 2.0.1 of " + QCoreApplication::applicationName(), "download", "open the file?",
                           "open " + QUrl::fromLocalFile(path).toString()}));
    // The download request carries the updater's own user agent.
    EXPECT_EQ(mServer.requests().last().headers.value("user-agent"), mUpdater->userAgentString().toUtf8());
    // Shown while downloading, hidden after the prompt.
    ASSERT_GE(shown.count(), 2);
    EXPECT_TRUE(shown.first().at(0).toBool());
    EXPECT_FALSE(shown.last().at(0).toBool());
    EXPECT_EQ(mDownload->progressValue(), 100);
    EXPECT_EQ(mDownload->downloadText(), "Download complete!");
    EXPECT_EQ(mDownload->stopText(), "Close");
}

TEST_F(Download, ShowsSizesWhileTheSizeIsKnown)
{
    QStringList texts;
    QObject::connect(mDownload, &UpdateDownload::changed, [&] { texts << mDownload->downloadText(); });
    // 3 x 1048576 bytes with a known length, so sizeText gives "3 MB" for both the received and
    // total sizes.
    offer("/files/big.dmg", {200, QByteArray(3 * 1048576, 'x')});
    EXPECT_TRUE(texts.contains("Downloading updates (3 MB of 3 MB)")) << texts.join("\n").toStdString();
}

TEST_F(Download, WithoutAKnownSizeShowsABusyBarAndStillSavesEverything)
{
    const QByteArray bytes = QByteArray("chunk").repeated(20000);
    bool busy = false;
    QObject::connect(mDownload, &UpdateDownload::changed, [&] {
        // A maximum of 0 is the busy-bar state, and in that state both texts must be the
        // unknown-size wording.
        if (mDownload->progressMaximum() == 0) {
            busy = true;
            EXPECT_EQ(mDownload->downloadText(), "Downloading Updates...");
            EXPECT_EQ(mDownload->timeText(), "Time Remaining: Unknown");
        }
    });
    // Chunks mark their end, so a download without a length can still be
    // told complete.
    LocalHttpServer::Answer answer{200, bytes};
    // A chunked answer has no Content-Length, which is what makes the size unknown here.
    answer.chunked = true;
    answer.holdAfter = 1000;
    answer.resumeAfterMs = 100;

    offer("/files/Meloria.dmg", answer);

    // Proves the busy state was actually reached, not just that the texts inside the handler never
    // ran.
    EXPECT_TRUE(busy);
    EXPECT_EQ(mDownload->state(), UpdateDownload::State::Complete);
    EXPECT_EQ(readFile(mDownloads + "/Meloria.dmg"), bytes);
}

TEST_F(Download, FollowsARedirectOnThisMachineAndNamesTheFileAfterTheFirstUrl)
{
    mServer.serve("/files/mirror/build-7", {200, "the installer"});
    // The 302 points to another path on the same local server.
    offer("/files/Meloria.dmg", {302, "moved", {{"Location", mServer.url("/files/mirror/build-7").toUtf8()}}});
    EXPECT_EQ(mDownload->state(), UpdateDownload::State::Complete);
    // The bytes come from the mirror, but the name comes from the first URL.
    EXPECT_EQ(readFile(mDownloads + "/Meloria.dmg"), "the installer");
}

TEST_F(Download, AUrlEndingInASlashSavesAsUpdateBin)
{
    offer("/files/", {200, "bytes"});
    EXPECT_EQ(readFile(mDownloads + "/Update.bin"), "bytes");
}

TEST_F(Download, NeverReplacesOrRemovesTheUsersFiles)
{
    // The user's files exist before the download starts.
    ASSERT_TRUE(QDir().mkpath(mDownloads));
    ASSERT_TRUE(writeFile(mDownloads + "/Meloria.dmg", "the user's own file"));
    ASSERT_TRUE(writeFile(mDownloads + "/Meloria (1).dmg.part", "another of the user's files"));

    offer("/files/Meloria.dmg", {200, "new installer"});

    EXPECT_EQ(readFile(mDownloads + "/Meloria.dmg"), "the user's own file");
    EXPECT_EQ(readFile(mDownloads + "/Meloria (1).dmg.part"), "another of the user's files");
    // "Meloria (1)" is skipped because "Meloria (1).dmg.part" is taken, so both the final name and
    // its partial file must be free; the download lands at "(2)".
    EXPECT_EQ(readFile(mDownloads + "/Meloria (2).dmg"), "new installer");
    EXPECT_EQ(mDownload->filePath(), mDownloads + "/Meloria (2).dmg");
}

TEST_F(Download, ASecondDownloadOfTheSameFileTakesANewName)
{
    offer("/files/Meloria.dmg", {200, "first"});
    mPrompter.calls.clear();
    offer("/files/Meloria.dmg", {200, "second"});
    // The second download leaves the first download's file untouched.
    EXPECT_EQ(readFile(mDownloads + "/Meloria.dmg"), "first");
    EXPECT_EQ(readFile(mDownloads + "/Meloria (1).dmg"), "second");
}

struct FailedDownloadCase
{
    const char* name;
    LocalHttpServer::Answer answer;
    // What the window says of the reason (empty: anything).
    QString reason = QString();
    // The stall timeout in milliseconds, for the cases whose end is a stall
    // (0: the program's own).
    int stallMs = 0;
};

void PrintTo(const FailedDownloadCase& c, std::ostream* out)
{
    *out << c.name;
}

class FailedDownload : public Download, public ::testing::WithParamInterface<FailedDownloadCase>
{
};

// Nothing is renamed or offered, nothing is left behind, the window stays
// with the reason until it is closed.
TEST_P(FailedDownload, LeavesNoFileAndOffersNothing)
{
    // Only stall rows shorten the timeout, so the other rows fail on their own before the
    // program's timeout.
    if (GetParam().stallMs > 0)
        mDownload->setTransferTimeout(GetParam().stallMs);
    QSignalSpy finished(UpdateRegistry::getInstance(), &UpdateRegistry::downloadFinished);
    offer("/files/Meloria.dmg", GetParam().answer);

    EXPECT_EQ(mDownload->state(), UpdateDownload::State::Failed);
    EXPECT_EQ(files(), QStringList());
    EXPECT_EQ(finished.count(), 0);
    // Only the update offer and the download prompt: no install question, no open.
    EXPECT_EQ(mPrompter.calls.size(), 2) << mPrompter.calls.join("\n").toStdString();
    EXPECT_FALSE(mDownload->openOffered());
    EXPECT_TRUE(mDownload->windowVisible());
    EXPECT_EQ(mDownload->downloadText(), "Download failed");
    EXPECT_FALSE(mDownload->timeText().isEmpty());
    EXPECT_TRUE(mDownload->timeText().contains(GetParam().reason)) << mDownload->timeText().toStdString();
    EXPECT_EQ(mDownload->stopText(), "Close");
    // Even for a download without a length, the failed state shows a normal 0-of-100 bar.
    EXPECT_EQ(mDownload->progressMaximum(), 100) << "no busy bar beside the failure";
    EXPECT_EQ(mDownload->progressValue(), 0);

    // On a failed download, cancelDownload closes the window.
    mDownload->cancelDownload();
    EXPECT_FALSE(mDownload->windowVisible());
}

LocalHttpServer::Answer shortAnswer()
{
    LocalHttpServer::Answer answer{200, "only part of it"};
    // Announces 100000 bytes but sends only 15, so the body ends short.
    answer.announcedLength = 100000;
    return answer;
}

LocalHttpServer::Answer stalledAnswer()
{
    LocalHttpServer::Answer answer{200, QByteArray(1000, 'x')};
    answer.holdAfter = 10;
    return answer;
}

// Announces far more than the limit and then holds its body back: only the
// announced length can end it before the stall does.
LocalHttpServer::Answer announcedBeyondTheLimit()
{
    LocalHttpServer::Answer answer{200, QByteArray(1000, 'x')};
    // 1000000000000 is far beyond 4194304, and the reason text quotes both numbers.
    answer.announcedLength = 1000000000000;
    answer.holdAfter = 10;
    return answer;
}

LocalHttpServer::Answer endlessChunks()
{
    LocalHttpServer::Answer answer{200, QByteArray(65536, 'x')};
    answer.chunked = true;
    answer.endless = true;
    return answer;
}

LocalHttpServer::Answer chunksCutShort()
{
    LocalHttpServer::Answer answer{200, QByteArray(5000, 'x')};
    answer.chunked = true;
    answer.unfinished = true;
    return answer;
}

// Neither a length nor chunks: the end is only the connection's end.
LocalHttpServer::Answer withoutALength()
{
    LocalHttpServer::Answer answer{200, QByteArray(5000, 'x')};
    answer.contentLength = false;
    return answer;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailedDownload,
    ::testing::Values(FailedDownloadCase{"short_of_the_announced_size", shortAnswer()},
                      FailedDownloadCase{"announced_beyond_the_limit", announcedBeyondTheLimit(),
                                         "The server announced 1000000000000 bytes, more than the limit of 4194304 bytes"},
                      FailedDownloadCase{"endless_chunks_beyond_the_limit", endlessChunks(),
                                         "more than the limit of 4194304 bytes"},
                      FailedDownloadCase{"chunks_cut_short", chunksCutShort()},
                      FailedDownloadCase{"without_a_length", withoutALength(), "announced no length"},
                      FailedDownloadCase{"not_found", {404, "no such file"}},
                      FailedDownloadCase{"server_error", {500, "broken"}},
                      FailedDownloadCase{"stalled", stalledAnswer(), "Nothing arrived for 2 seconds", 2000},
                      FailedDownloadCase{"stalled_before_the_headers", LocalHttpServer::silentAnswer(), "Nothing arrived for 2 seconds",
                                         2000},
                      FailedDownloadCase{"redirect_to_plain_http_elsewhere",
                                         {302, "", {{"Location", "http://updates.meloria.invalid/f.dmg"}}}}));

// A download that keeps coming, but too slowly, ends at the end of a rate
// window; without a minimum rate it would run for minutes.
TEST_F(Download, ADownloadSlowerThanTheMinimumRateFails)
{
    // A minimum of 1000 bytes a second; the failure text quotes that number.
    mDownload->setMinimumRate(1000, 300);
    LocalHttpServer::Answer trickle{200, QByteArray(5000, 'x')};
    trickle.trickleMs = 20;
    offer("/files/Meloria.dmg", trickle);
    EXPECT_EQ(mDownload->state(), UpdateDownload::State::Failed);
    EXPECT_TRUE(mDownload->timeText().contains("fewer than 1000 bytes a second")) << mDownload->timeText().toStdString();
    EXPECT_EQ(files(), QStringList());
}

// A name of 119 characters that take three bytes each was once too long for
// the file system.
TEST_F(Download, ALongNameInAnotherScriptIsSaved)
{
    const QString name = QString::fromUtf8("\xe9\x9f\xb3").repeated(119) + ".dmg";
    // The name is percent-encoded into the URL path so QUrl decodes it back to the same
    // characters.
    offer("/files/" + QString::fromLatin1(QUrl::toPercentEncoding(name)), {200, "bytes"});
    ASSERT_EQ(mDownload->state(), UpdateDownload::State::Complete) << mDownload->timeText().toStdString();
    // The saved name equals safeFileName of the decoded name, so it was cut and not refused.
    EXPECT_EQ(files(), QStringList{UpdateDownload::safeFileName(name)});
    EXPECT_EQ(readFile(mDownload->filePath()), "bytes");
}

TEST_F(Download, AFolderThatCannotBeMadeFailsBeforeAnyRequest)
{
    ASSERT_TRUE(QDir().mkpath(QDir::homePath()));
    // A plain file at the Downloads path makes creating the folder fail.
    ASSERT_TRUE(writeFile(mDownloads, "a file where the folder should be"));
    offer("/files/Meloria.dmg", {200, "bytes"});
    EXPECT_EQ(mDownload->state(), UpdateDownload::State::Failed);
    // Zero requests for the file: the folder failure ends the download before any network traffic.
    EXPECT_EQ(mServer.count("/files/Meloria.dmg"), 0);
    // The file standing in the folder's place is not touched.
    EXPECT_EQ(readFile(mDownloads), "a file where the folder should be");
}

class RunningDownload : public Download
{
protected:
    // Starts a download that delivers its first bytes and then waits.
    void startHeld(int mandatory = -1)
    {
        // The mandatory argument is passed to the feed as given; the default is -1 and the
        // mandatory tests pass 1.
        mServer.serve("/downloads/updates.json",
                      LocalHttpServer::feed("2.0.1", mServer.url("/files/Meloria.dmg"), {}, {}, mandatory));
        LocalHttpServer::Answer answer{200, QByteArray(5000, 'x')};
        answer.holdAfter = 100;
        mServer.serve("/files/Meloria.dmg", answer);
        mUpdater->checkForUpdates();
        // Waits until exactly the first 100 bytes are in the partial file, so cancel tests act on
        // a download that is still running.
        ASSERT_TRUE(waitUntil([&] { return QFileInfo(mDownload->partFilePath()).size() == 100; }));
        // Earlier prompts are cleared, so the tests see only what cancelling asks.
        mPrompter.calls.clear();
    }
};

TEST_F(RunningDownload, CancelledWithYesKeepsThePartialFileAndOffersNothing)
{
    startHeld();
    mPrompter.cancelAnswer = true;
    mDownload->cancelDownload();
    QCoreApplication::processEvents();

    EXPECT_EQ(mDownload->state(), UpdateDownload::State::Cancelled);
    EXPECT_EQ(mPrompter.calls, QStringList{"cancel?"});
    EXPECT_FALSE(mDownload->windowVisible());
    EXPECT_EQ(files(), QStringList{"Meloria.dmg.part"});
    // Cancelling keeps the partial file as it was, with its 100 bytes.
    EXPECT_EQ(QFileInfo(mDownloads + "/Meloria.dmg.part").size(), 100);
}

TEST_F(RunningDownload, CancelledWithNoGoesOn)
{
    startHeld();
    mPrompter.cancelAnswer = false;
    mDownload->cancelDownload();
    // Answering No leaves the transfer running and the window open.
    EXPECT_EQ(mDownload->state(), UpdateDownload::State::Downloading);
    EXPECT_TRUE(mDownload->windowVisible());
}

TEST_F(RunningDownload, CancellingAMandatoryUpdateQuits)
{
    startHeld(1);
    mDownload->cancelDownload();
    // For a mandatory update the cancel prompt uses its mandatory wording and is followed by a
    // request to quit.
    EXPECT_EQ(mPrompter.calls, QStringList({"cancel? (mandatory)", "quit"}));
}

TEST_F(Download, RefusedInstallPromptOffersTheOpenButton)
{
    mPrompter.openAnswer = false;
    offer("/files/Meloria.dmg", {200, "bytes"});
    // After a refused install question the window shows an Open button instead.
    EXPECT_TRUE(mDownload->openOffered());
    EXPECT_EQ(mDownload->timeText(), "Click the \"Open\" button to apply the update");
    EXPECT_FALSE(mPrompter.calls.contains("quit"));

    // The Open button asks again.
    mPrompter.calls.clear();
    mPrompter.openAnswer = true;
    // installUpdate is what the Open button runs, and it asks the install question again.
    mDownload->installUpdate();
    EXPECT_EQ(mPrompter.calls,
              QStringList({"open the file?", "open " + QUrl::fromLocalFile(mDownloads + "/Meloria.dmg").toString()}));
}

TEST_F(Download, RefusedMandatoryInstallQuitsAndCloseQuitsAgain)
{
    mPrompter.openAnswer = false;
    offer("/files/Meloria.dmg", {200, "bytes"}, 1);
    // The first two calls, the update offer and the download confirmation, are skipped.
    EXPECT_EQ(mPrompter.calls.mid(2), QStringList({"open the file? (mandatory)", "quit"}));

    mPrompter.calls.clear();
    mDownload->cancelDownload();
    // After a completed mandatory download, Close only repeats the quit and asks nothing.
    EXPECT_EQ(mPrompter.calls, QStringList{"quit"}) << "Close after the download asks nothing";
    EXPECT_FALSE(mDownload->windowVisible());
}

TEST_F(Download, CloseAfterCompletionOnlyHides)
{
    offer("/files/Meloria.dmg", {200, "bytes"});
    mPrompter.calls.clear();
    mDownload->cancelDownload();
    // Close on a completed, non-mandatory download asks no questions.
    EXPECT_EQ(mPrompter.calls, QStringList());
    EXPECT_FALSE(mDownload->windowVisible());
}

TEST_F(Download, AMissingFileIsReportedInsteadOfOpened)
{
    mPrompter.openAnswer = false;
    offer("/files/Meloria.dmg", {200, "bytes"});
    ASSERT_TRUE(QFile::remove(mDownloads + "/Meloria.dmg"));
    mPrompter.calls.clear();
    mPrompter.openAnswer = true;
    mDownload->installUpdate();
    // The removed file is reported through "missing" instead of being opened.
    EXPECT_EQ(mPrompter.calls, QStringList({"open the file?", "missing"}));
}

} // namespace
