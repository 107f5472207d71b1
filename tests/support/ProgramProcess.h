#pragma once

#include "tests/support/PrivateJackServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <string>

#include <signal.h>
#include <unistd.h>

// The real program as a process of its own in a private data folder, for the
// tests that start it as a user would.
namespace testsupport {

// The program built beside the tests, started as a user starts it: its data
// folder lies under dataHome, windows go to the offscreen platform, audio to
// the JACK server named, or when none is to a JACK server of its own, started
// with the program and stopped after it. A program ended by its shutdown's
// budget, or killed, leaves its JACK clients for the server to remove, which
// would hold up the next program's start on a shared server.
class ProgramProcess
{
public:
    explicit ProgramProcess(const QString& dataHome, const QString& jackServer = QString())
        : mDataFolder(testsupport::programDataFolderIn(dataHome))
        , mOwnServerWanted(jackServer.isEmpty())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", dataHome);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        if (!jackServer.isEmpty())
            env.insert("JACK_DEFAULT_SERVER", jackServer);
        mProcess.setProcessEnvironment(env);
        mProcess.setProgram(QString(MELORIA_BINARY_DIR) + "/meloria");
        mProcess.setProcessChannelMode(QProcess::SeparateChannels);
    }
    // Before start(): one more variable of the program's environment (the
    // display, the platform, the update feed).
    void setEnvironment(const QString& name, const QString& value)
    {
        QProcessEnvironment env = mProcess.processEnvironment();
        env.insert(name, value);
        mProcess.setProcessEnvironment(env);
    }
    ~ProgramProcess()
    {
        if (mProcess.state() != QProcess::NotRunning) {
            mProcess.kill();
            mProcess.waitForFinished(10000);
        }
    }
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    const QString& dataFolder() const { return mDataFolder; }

    // Starts the program. Its log may hold earlier starts: the waits below
    // look only at what this start adds to it.
    testing::AssertionResult start()
    {
        if (mOwnServerWanted && !mOwnServer) {
            // A name of its own: several programs may play at once.
            static std::atomic<int> servers{0};
            const QString suffix =
                QString("program-%1-%2").arg(QCoreApplication::applicationPid()).arg(++servers);
            mOwnServer = std::make_unique<PrivateJackServer>(mServerState.path(), suffix);
            if (!mOwnServer->running())
                return testing::AssertionFailure() << "its JACK server did not start: " << mOwnServer->failure();
            setEnvironment("JACK_DEFAULT_SERVER", mOwnServer->name());
        }
        const QFileInfo log(logPath());
        mLogOffset = log.isFile() ? log.size() : 0;
        mStartedAt = QDateTime::currentDateTime();
        mSinceStart.start();
        mProcess.start();
        if (!mProcess.waitForStarted(HangGuard::HANG_TIMEOUT_MS))
            return testing::AssertionFailure() << "the program did not start: " << mProcess.errorString().toStdString();
        return testing::AssertionSuccess();
    }
    bool running() const { return mProcess.state() == QProcess::Running; }
    pid_t pid() const { return pid_t(mProcess.processId()); }
    void signal(int sig) { ::kill(pid(), sig); }

    // Waits until this start's part of the log holds the text (start-up logs
    // "Loading chords from" as its last step) or the program ended. The time
    // only guards against a hang; a failure reports the program (report()).
    testing::AssertionResult waitForLog(const QString& text, int timeoutMs = START_TIMEOUT_MS)
    {
        testsupport::waitUntil(
            [&] {
                mProcess.waitForFinished(5);
                return logOfThisStart().contains(text) || mProcess.state() == QProcess::NotRunning;
            },
            timeoutMs);
        if (logOfThisStart().contains(text))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the log did not get \"" << text.toStdString() << "\"\n" << report();
    }
    testing::AssertionResult waitUntilStarted(int timeoutMs = START_TIMEOUT_MS)
    {
        return waitForLog("Loading chords from", timeoutMs);
    }

    // Waits for the end: the exit status, or CRASHED for an end by a signal,
    // or TIMED_OUT.
    static constexpr int CRASHED = -1000;
    static constexpr int TIMED_OUT = -2000;
    int waitForExit(int timeoutMs)
    {
        if (!mProcess.waitForFinished(timeoutMs))
            return TIMED_OUT;
        return mProcess.exitStatus() == QProcess::NormalExit ? mProcess.exitCode() : CRASHED;
    }

    // SIGTERM, then the end as waitForExit gives it.
    int terminate(int timeoutMs = 30000 * SLOWNESS)
    {
        signal(SIGTERM);
        return waitForExit(timeoutMs);
    }

    // Waits until the program's standard error holds the text. The time only
    // guards against a hang; a failure reports the program (report()).
    testing::AssertionResult waitForOutput(const QString& text, int timeoutMs = START_TIMEOUT_MS)
    {
        if (testsupport::waitUntil(
                [&] {
                    mProcess.waitForReadyRead(10);
                    return errorOutput().contains(text);
                },
                timeoutMs))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the standard error output did not get \"" << text.toStdString()
                                           << "\"\n" << report();
    }

    QString log() const { return QString::fromUtf8(testsupport::readFile(logPath())); }
    qint64 logSize() const { return QFileInfo(logPath()).size(); }
    QString errorOutput()
    {
        mError += mProcess.readAllStandardError();
        return QString::fromLocal8Bit(mError);
    }

    // The program as a failed wait leaves it, for the test's message: when
    // it was started (the clock of the log's time stamps) and how it stands
    // now, what this start wrote to the log (whose time stamps show the step
    // that waited; steps before the log opens lie between the start and the
    // log's first line) and its standard error output.
    std::string report()
    {
        const QString now = QDateTime::currentDateTime().toString("hh:mm:ss.zzz");
        QString state;
        if (mProcess.state() != QProcess::NotRunning)
            state = "still runs";
        else if (mProcess.exitStatus() == QProcess::NormalExit)
            state = QString("ended with status %1").arg(mProcess.exitCode());
        else
            state = "ended by a signal";
        QString text = QString("The program (pid %1) was started at [%2] and %3 at [%4], %5 ms after its start.\n")
                           .arg(mProcess.processId())
                           .arg(mStartedAt.toString("hh:mm:ss.zzz"), state, now)
                           .arg(mSinceStart.isValid() ? mSinceStart.elapsed() : 0);
        QString log = logOfThisStart();
        if (log.size() > REPORT_MAX_CHARS)
            log = "[... its beginning left out ...]\n" + log.right(REPORT_MAX_CHARS);
        text += "--- what this start wrote to " + logPath() + " ---\n" + log;
        QString error = errorOutput();
        if (error.size() > REPORT_MAX_CHARS)
            error = "[... its beginning left out ...]\n" + error.right(REPORT_MAX_CHARS);
        text += "\n--- its standard error output ---\n" + error + "\n--- end of the report ---";
        return text.toStdString();
    }

    // The longest wait for a step of the start: only a guard against a hang,
    // far beyond what a start takes on a busy machine.
    static constexpr int START_TIMEOUT_MS = HangGuard::HANG_TIMEOUT_MS * SLOWNESS;

private:
    static constexpr int REPORT_MAX_CHARS = 16000;

    QString logPath() const { return mDataFolder + "/log.txt"; }

    // What this start added to the log. Only a regular file is read (the
    // tests also put a FIFO or a link to a device in its place); a log that
    // has become shorter than it was before the start was begun anew (the
    // program moves a large one aside), and is read whole.
    QString logOfThisStart() const
    {
        QFile file(logPath());
        if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly))
            return QString();
        if (file.size() >= mLogOffset)
            file.seek(mLogOffset);
        return QString::fromUtf8(file.readAll());
    }

    QString mDataFolder;
    // Declared before the process, so that the server outlives the program.
    bool mOwnServerWanted = false;
    QTemporaryDir mServerState;
    std::unique_ptr<PrivateJackServer> mOwnServer;
    QProcess mProcess;
    QByteArray mError;
    qint64 mLogOffset = 0;
    QDateTime mStartedAt;
    QElapsedTimer mSinceStart;
};

} // namespace testsupport
