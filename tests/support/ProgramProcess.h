#pragma once

#include "tests/support/TestSupport.h"

#include <QByteArray>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <signal.h>
#include <unistd.h>

// The real program as a process of its own in a private data folder, for the
// tests that start it as a user would.
namespace testsupport {

// Builds with AddressSanitizer run the program several times slower; time
// limits that are about the machine, not about a promise of the program,
// grow by this factor there.
constexpr int SLOWNESS =
#if defined(MELORIA_SANITIZE)
    4;
#else
    1;
#endif

// The program built beside the tests, started as a user starts it: its data
// folder lies under dataHome, windows go to the offscreen platform, audio to
// the JACK server named (the test server when none is).
class ProgramProcess
{
public:
    explicit ProgramProcess(const QString& dataHome, const QString& jackServer = QString())
        : mDataFolder(testsupport::programDataFolderIn(dataHome))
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

    bool start()
    {
        mProcess.start();
        return mProcess.waitForStarted(10000);
    }
    bool running() const { return mProcess.state() == QProcess::Running; }
    pid_t pid() const { return pid_t(mProcess.processId()); }
    void signal(int sig) { ::kill(pid(), sig); }

    // Waits until the log holds the text (start-up logs "Loading chords
    // from" as its last step) or the program ended.
    bool waitForLog(const QString& text, int timeoutMs = 30000 * SLOWNESS)
    {
        return testsupport::waitUntil(
            [&] {
                mProcess.waitForFinished(5);
                return log().contains(text) || mProcess.state() == QProcess::NotRunning;
            },
            timeoutMs)
            && log().contains(text);
    }
    bool waitUntilStarted(int timeoutMs = 30000 * SLOWNESS) { return waitForLog("Loading chords from", timeoutMs); }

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

    // Waits until the program's standard error holds the text.
    bool waitForOutput(const QString& text, int timeoutMs = 30000 * SLOWNESS)
    {
        return testsupport::waitUntil(
            [&] {
                mProcess.waitForReadyRead(10);
                return errorOutput().contains(text);
            },
            timeoutMs);
    }

    QString log() const { return QString::fromUtf8(testsupport::readFile(mDataFolder + "/log.txt")); }
    qint64 logSize() const { return QFileInfo(mDataFolder + "/log.txt").size(); }
    QString errorOutput()
    {
        mError += mProcess.readAllStandardError();
        return QString::fromLocal8Bit(mError);
    }

private:
    QString mDataFolder;
    QProcess mProcess;
    QByteArray mError;
};

} // namespace testsupport
