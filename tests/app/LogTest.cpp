/*
 * Tests how MeloriaApplication formats log entries and the log header, how it reads diagnostic
 * options from its arguments, and what reaches the log file and the echo signal through its
 * message handler. LogFileTest builds an application on its own argument list, points its log file
 * into a temporary folder, installs the handler and collects every diagnosticMessage into mEchoes.
 * TearDown removes the handler before the application is destroyed. Further tests cover moving
 * aside a log that has grown too large at start, and loading the two style sheets as one.
 */
#include "app/MeloriaApplication.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <vector>

using namespace testsupport;

namespace {

TEST(LogFormat, EntriesByType)
{
    // The stamp is used as given. A debug message gives an empty entry, so it never reaches the
    // file, and critical and fatal entries are framed by blank lines under a heading.
    const QString stamp = "[12:34:56.789] ";
    struct Case {
        QtMsgType type;
        QString expected;
    } cases[] = {
        {QtDebugMsg, ""},
        {QtInfoMsg, "[12:34:56.789] text\n"},
        {QtWarningMsg, "[12:34:56.789] text\n"},
        {QtCriticalMsg, "\nCRITICAL:\n[12:34:56.789] text\n\n"},
        {QtFatalMsg, "\nFATAL:\n[12:34:56.789] text\n\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MeloriaApplication::logEntry(c.type, stamp, "text"), c.expected) << int(c.type);
}

TEST(LogFormat, Header)
{
    // 120 ms shows as ".12", so the header keeps hundredths. The date reads day, month, two-digit
    // year.
    const QDateTime when(QDate(2026, 3, 7), QTime(9, 5, 4, 120));
    EXPECT_EQ(MeloriaApplication::logHeader(when),
              "\n" + QString(78, '-') + "\nStarting app at 07/03/26 09:05:04.12\n");
}

TEST(DiagnosticOptions, FromTheCommandLine)
{
    // Argument 0 is the program and is never an option. One leading dash is dropped and the rest
    // is lowercased: "-ALL" gives "all", "--Foo" gives "-foo", "Bar" gives "bar" and "-" gives "".
    // With argc 1 the set is empty.
    char prog[] = "meloria", a[] = "-ALL", b[] = "--Foo", c[] = "Bar", d[] = "-";
    char* argv[] = {prog, a, b, c, d, nullptr};
    EXPECT_EQ(MeloriaApplication::diagnosticOptionsFromArguments(5, argv),
              (QSet<QString>{"all", "-foo", "bar", ""}));
    EXPECT_TRUE(MeloriaApplication::diagnosticOptionsFromArguments(1, argv).isEmpty());
}

TEST(DiagnosticOptions, QtOwnArgumentsAreNotOptions)
{
    ScopedDataHome home;
    int argc = 5;
    // Qt takes "-style fusion" as its own option, so only "-All" and "x" become options, as the
    // expected set shows.
    char prog[] = "meloria", style[] = "-style", fusion[] = "fusion", all[] = "-All", sheet[] = "x";
    char* argv[] = {prog, style, fusion, all, sheet, nullptr};
    MeloriaApplication app(argc, argv);
    EXPECT_EQ(app.mDiagnosticOptions, (QSet<QString>{"all", "x"}));
    EXPECT_EQ(QCoreApplication::applicationName(), "Corvane Meloria");
}

class LogFileTest : public ::testing::Test
{
protected:
    // Qt's application keeps argc by reference and argv for its lifetime, so both, and the byte
    // arrays argv points into, are members that outlive mApp. The trailing null follows the
    // argv[argc] convention.
    void start(QList<QByteArray> options = {})
    {
        mArgs = {"meloria"};
        mArgs.append(options);
        for (QByteArray& arg : mArgs)
            mArgv.push_back(arg.data());
        mArgv.push_back(nullptr);
        mArgc = int(mArgs.size());
        mApp = std::make_unique<MeloriaApplication>(mArgc, mArgv.data());
        // The file is opened here for appending before the handler is installed, so every message
        // this test logs lands where logText reads.
        mApp->mLogFile.setFileName(mDir.path() + "/log.txt");
        ASSERT_TRUE(mApp->mLogFile.open(QIODevice::WriteOnly | QIODevice::Append));
        qInstallMessageHandler(MeloriaApplication::loggingMessageHandler);
        // A direct connection appends each echo in the emitting thread, so it is visible right
        // after the logging call, with no event loop.
        QObject::connect(mApp.get(), &MeloriaApplication::diagnosticMessage, mApp.get(),
                         [this](const QString& text) { mEchoes.append(text); }, Qt::DirectConnection);
    }
    void TearDown() override
    {
        // The handler goes first, so no message is delivered to an application that is being
        // destroyed.
        qInstallMessageHandler(nullptr);
        mApp.reset();
    }
    QString logText()
    {
        // Entries may still be buffered in the QFile, so they are flushed before the file is read
        // from disk.
        mApp->mLogFile.flush();
        return QString::fromUtf8(readFile(mDir.path() + "/log.txt"));
    }

    ScopedDataHome mHome;
    QTemporaryDir mDir;
    QList<QByteArray> mArgs;
    std::vector<char*> mArgv;
    int mArgc = 0;
    std::unique_ptr<MeloriaApplication> mApp;
    QStringList mEchoes;
};

TEST_F(LogFileTest, WritesEntriesWithoutDebugAndQuotesStrings)
{
    start();
    qDebug() << "not in the file";
    qWarning() << "PortAudio initialised.";
    qCritical() << QString("Initialisation of style sheet failed.\n\nThe program will now shut down.");
    qWarning() << "Device" << 3 << QString("name");
    const QString text = logText();

    // The debug line is absent. qCritical quotes the QString and shows its line breaks as escaped
    // "\n". Streamed parts are joined by single spaces. ^ and $ let nothing else stand in the
    // file.
    const QRegularExpression expected(
        "^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\] PortAudio initialised\\.\n"
        "\nCRITICAL:\n\\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\] "
        "\"Initialisation of style sheet failed\\.\\\\n\\\\nThe program will now shut down\\.\"\n\n"
        "\\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\] Device 3 \"name\"\n$");
    EXPECT_TRUE(expected.match(text).hasMatch()) << text.toStdString();
    // Started without options, nothing is echoed.
    EXPECT_TRUE(mEchoes.isEmpty());
}

TEST_F(LogFileTest, OptionAllEchoesEverythingAndTheFileStaysTheSame)
{
    start({"-all"});
    qDebug() << "trace";
    qWarning() << "warned";
    ASSERT_EQ(mEchoes.size(), 2);
    // An echo has two spaces after the stamp, where the file has one. The debug message is echoed
    // although the file leaves it out.
    EXPECT_TRUE(QRegularExpression("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\]  trace\n$").match(mEchoes[0]).hasMatch())
        << mEchoes[0].toStdString();
    EXPECT_TRUE(mEchoes[1].endsWith("]  warned\n"));
    EXPECT_FALSE(logText().contains("trace"));
    EXPECT_TRUE(logText().contains("] warned\n"));
}

TEST_F(LogFileTest, TheEchoComesWithTheLogUnlocked)
{
    start({"-all"});
    int echoes = 0;
    int unlocked = 0;
    QObject::connect(
        mApp.get(), &MeloriaApplication::diagnosticMessage, mApp.get(),
        [&](const QString&) {
            ++echoes;
            // The lock is free by now, so a receiver may do what needs it.
            if (mApp->mLogMutex.tryLock()) {
                mApp->mLogMutex.unlock();
                ++unlocked;
            }
        },
        Qt::DirectConnection);
    qWarning() << "warned";
    qCritical() << "broken";
    EXPECT_EQ(echoes, 2);
    EXPECT_EQ(unlocked, 2);
}

TEST_F(LogFileTest, SourceFileOptionEchoesNothingOfOwnMessages)
{
    // The option names a source file, so only messages whose context gives that file are echoed.
    // This test's own warning is not.
    start({"-PdPlayer"});
    qWarning() << "warned";
    EXPECT_TRUE(mEchoes.isEmpty());
    // A message whose context names its file is echoed by that file's name.
    QMessageLogger("/src/sound/PdPlayer.cpp", 12, "f").warning("from the player");
    ASSERT_EQ(mEchoes.size(), 1);
    EXPECT_TRUE(mEchoes[0].endsWith("from the player\n"));
}

TEST_F(LogFileTest, ThreadsWriteWholeEntries)
{
    start();
    // 4 × 300 = 1200 entries. Every third message, 100 per thread, is a critical one with a line
    // break inside, so a multi-line entry must stay whole while other threads write.
    constexpr int THREADS = 4;
    constexpr int MESSAGES = 300;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back(QThread::create([t] {
            for (int i = 0; i < MESSAGES; ++i) {
                if (i % 3 == 0)
                    qCritical() << QString("thread %1 line\nbroken %2").arg(t).arg(i);
                else
                    qWarning() << "thread" << t << "message" << i;
            }
        }));
    }
    for (auto& thread : threads)
        thread->start();
    for (auto& thread : threads)
        thread->wait();

    const QString text = logText();
    // \G anchors each match at position, so entries must follow one another with nothing in
    // between. The two alternatives are the warning and the critical form.
    const QRegularExpression entry(
        "\\G(?:\\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\] thread (\\d) message (\\d+)\n"
        "|\nCRITICAL:\n\\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\] \"thread (\\d) line\\\\nbroken (\\d+)\"\n\n)");
    int count = 0;
    qsizetype position = 0;
    QList<int> next(THREADS, 0);
    while (position < text.size()) {
        const QRegularExpressionMatch match = entry.match(text, position);
        ASSERT_TRUE(match.hasMatch()) << "entry broken at " << position << ": "
                                      << text.mid(position, 80).toStdString();
        // Only the alternative that matched fills its groups; empty groups 1 and 2 mean the
        // critical form, read from groups 3 and 4.
        const int thread = match.captured(1).isEmpty() ? match.captured(3).toInt() : match.captured(1).toInt();
        const int index = match.captured(2).isEmpty() ? match.captured(4).toInt() : match.captured(2).toInt();
        // Each thread's indexes must come in order without gaps, so no entry is lost or reordered
        // within its thread.
        EXPECT_EQ(index, next[thread]) << "thread " << thread;
        next[thread] = index + 1;
        position = match.capturedEnd();
        ++count;
    }
    EXPECT_EQ(count, THREADS * MESSAGES);
}

} // namespace

namespace {

// A start that finds the log past 2 MB moves it to "log.1.txt", replacing
// an older one, and begins a new log; a smaller log is appended to.
TEST(LogFileSize, AStartBeginsANewLogWhenTheOldOneHasGrownTooLarge)
{
    // Cases around 2 MiB: one byte over is moved, exactly the limit is kept (the test needs more
    // than the limit), and an empty log is kept.
    const qint64 limit = 2 * 1024 * 1024;
    struct Case {
        qint64 size;
        bool moved;
    } cases[] = {{limit + 1, true}, {limit, false}, {0, false}, {20 * limit, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        QCoreApplication::setApplicationName("Corvane Meloria");
        ScopedDataHome home;
        const QString folder = home.appDataFolder();
        QDir().mkpath(folder);
        const QByteArray old(c.size, 'x');
        writeFile(folder + "/log.txt", old);
        writeFile(folder + "/log.1.txt", "the log before");
        {
            ProgramArguments args;
            MeloriaApplication app(args.argc, args.argv);
            // openLogFile moves or appends and writes the header. The handler is removed before
            // app goes out of scope so the warning above is the last entry.
            app.openLogFile();
            qWarning() << "after the start";
            qInstallMessageHandler(nullptr);
        }
        const QByteArray log = readFile(folder + "/log.txt");
        EXPECT_TRUE(log.contains("Starting app at"));
        EXPECT_TRUE(log.endsWith("after the start\n"));
        if (c.moved) {
            EXPECT_EQ(readFile(folder + "/log.1.txt"), old);
            // The new log holds only the header and one warning, far under 1000 bytes.
            EXPECT_LT(log.size(), 1000);
        } else {
            EXPECT_EQ(readFile(folder + "/log.1.txt"), "the log before");
            // Appended to, the old content stays at the start of the file.
            EXPECT_TRUE(log.startsWith(old));
        }
    }
}

TEST(StyleSheets, BothSheetsOrNothing)
{
    ScopedDataHome home;
    ProgramArguments args;
    MeloriaApplication app(args.argc, args.argv);
    const QString folder = home.root();

    // Bytes above 127 are Latin-1 characters.
    writeFile(folder + "/style.qss", "QLabel { color: red; } /* caf\xe9 */\n");
    writeFile(folder + "/style_mac.qss", "QPushButton { color: blue; }\n");
    // The platform sheet is appended after the general one, in that order.
    ASSERT_TRUE(app.loadStyleSheet(folder));
    EXPECT_EQ(app.styleSheet(),
              QString("QLabel { color: red; } /* caf") + QChar(0xe9) + " */\nQPushButton { color: blue; }\n");

    // A missing second sheet fails the whole load; the sheet in force stays.
    const QString before = app.styleSheet();
    // Only the platform sheet is removed, so the failure lies in the second file.
    QFile::remove(folder + "/style_mac.qss");
    MessageCapture capture;
    EXPECT_FALSE(app.loadStyleSheet(folder));
    EXPECT_TRUE(capture.contains("Failed to find platform-specific style sheet file"));
    EXPECT_EQ(app.styleSheet(), before);

    QFile::remove(folder + "/style.qss");
    // With both sheets gone, the first missing sheet is the one reported.
    EXPECT_FALSE(app.loadStyleSheet(folder));
    EXPECT_TRUE(capture.contains("Failed to find style sheet file"));

    // The shipped sheets beside the program load.
    EXPECT_TRUE(app.loadStyleSheet());
}

} // namespace
