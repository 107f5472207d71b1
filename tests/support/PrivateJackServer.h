#pragma once

#include <QString>

namespace testsupport {

// A JACK server with the dummy driver of one test's own, which the test can
// stop or kill under the running program. Its name is fixed per build tree
// (MELORIA_TEST_JACK_SERVER plus a suffix): JACK's registry has room for
// only a few servers on a machine. Stopping it, which the destructor does,
// also takes back its registry place when the test killed it, so a test that
// ends a server hard leaves no place taken. Made and used on one thread.
class PrivateJackServer
{
public:
    explicit PrivateJackServer(const QString& stateFolder, const QString& suffix = QStringLiteral("dying"));
    ~PrivateJackServer();
    PrivateJackServer(const PrivateJackServer&) = delete;
    PrivateJackServer& operator=(const PrivateJackServer&) = delete;

    bool running() const { return mRunning; }
    // What the start said when it failed (for instance that JACK has no free
    // server place, with the places taken).
    std::string failure() const { return mFailure.toStdString(); }
    const QString& name() const { return mName; }
    // Sends the signal to the server process.
    bool signal(int sig) const;
    // Kills the server (SIGKILL) and waits up to waitMs for its end. Its
    // place stays taken until stop() takes it back.
    bool kill(int waitMs = 10000) const;
    // Stops the server (SIGTERM, waiting for its end) and takes its place
    // back if it was killed. True when nothing of it is left registered.
    bool stop();

    // The helper script that starts, stops and reclaims test servers.
    static QString script();
    // "pid name" of every taken place of JACK's registry, with " dead" behind
    // a place whose server no longer runs.
    static QStringList registeredPlaces();

private:
    QString mName;
    QString mState;
    QString mFailure;
    bool mRunning = false;
    bool mStopped = false;
};

} // namespace testsupport
