#include "tests/support/PrivateJackServer.h"

#include "tests/support/TestSupport.h"

#include <QProcess>
#include <QStringList>

#include <cerrno>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace testsupport {

namespace {

// Runs the helper script to its end and returns its exit status; its output
// (both channels) goes to output.
int runScript(const QStringList& arguments, QString* output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(PrivateJackServer::script(), arguments);
    // Starting a server waits for it at most 15 s, stopping one up to 10 s
    // and taking a place back a few starts more: generous, never endless.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        if (output)
            *output = "jack-server.sh " + arguments.join(' ') + " did not finish";
        return -1;
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

PrivateJackServer::PrivateJackServer(const QString& stateFolder, const QString& suffix)
    : mName(QString(MELORIA_TEST_JACK_SERVER) + "-" + suffix)
    , mState(stateFolder)
{
    QString output;
    mRunning = runScript({"start", mName, mState}, &output) == 0;
    if (!mRunning)
        mFailure = output.trimmed();
}

PrivateJackServer::~PrivateJackServer()
{
    stop();
}

QString PrivateJackServer::script()
{
    return QString(MELORIA_SOURCE_DIR) + "/tests/jack/jack-server.sh";
}

namespace {

pid_t serverPid(const QString& state)
{
    return pid_t(QString::fromLatin1(readFile(state + "/jackd.pid")).trimmed().toLong());
}

} // namespace

bool PrivateJackServer::signal(int sig) const
{
    const pid_t pid = serverPid(mState);
    return pid > 0 && ::kill(pid, sig) == 0;
}

bool PrivateJackServer::kill(int waitMs) const
{
    const pid_t pid = serverPid(mState);
    if (pid <= 0)
        return false;
    // The server is no child of this process: its pidfd becomes readable
    // when it ends.
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return errno == ESRCH; // already gone
    ::kill(pid, SIGKILL);
    pollfd ended{pidfd, POLLIN, 0};
    const bool gone = ::poll(&ended, 1, waitMs) == 1;
    ::close(pidfd);
    return gone;
}

bool PrivateJackServer::stop()
{
    if (mStopped)
        return true;
    mStopped = true;
    mRunning = false;
    QString output;
    return runScript({"stop", mName, mState}, &output) == 0;
}

QStringList PrivateJackServer::registeredPlaces()
{
    QString output;
    runScript({"places", "-"}, &output);
    return output.split('\n', Qt::SkipEmptyParts);
}

} // namespace testsupport
