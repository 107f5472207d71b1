#pragma once

#include "tests/support/TestSupport.h"

#include <QByteArray>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUdpSocket>

#include <signal.h>
#include <unistd.h>

// Helpers of the fault tests that run the real program: the program as a
// process of its own in a private data folder, instrument datagrams, and the
// slowness of a build with sanitizers.
namespace robustness {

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
    ~ProgramProcess()
    {
        if (mProcess.state() != QProcess::NotRunning) {
            mProcess.kill();
            mProcess.waitForFinished(5000);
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

// A UDP port that nobody uses right now.
inline quint16 freePort()
{
    QUdpSocket probe;
    return probe.bind(QHostAddress::LocalHost, 0) ? probe.localPort() : 0;
}

// An instrument datagram of 72 bytes for the tag: the tag's bytes at 27, 31,
// ..., 63, the wand at 23.
inline QByteArray datagram(const QByteArray& tag, qint8 wand = 1)
{
    QByteArray bytes(72, char(0x5A));
    bytes[23] = char(wand);
    for (int i = 0; i < 10; ++i)
        bytes[27 + 4 * i] = i < tag.size() ? tag[i] : '\0';
    return bytes;
}

} // namespace robustness
