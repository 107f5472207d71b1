#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a signal on the GUI thread, so that a
// terminal's Ctrl+C or a session shutdown ends the event loop and the program
// saves its state as after a closed window. The POSIX handler only writes one
// byte to a socket pair and sets a flag; everything else happens in the event
// loop.
//
// Threads: construct and destroy on the GUI thread; one instance at a time.
// pending() from any thread; limitRestOfShutdown on the GUI thread.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // Whether SIGINT or SIGTERM arrived while an instance watches: true at
    // once, while requested() waits until the event loop is free to run it.
    // Work that would only hold up the end can ask it and step aside.
    static bool pending();

    // How long the process may go on after SIGINT or SIGTERM at most; the
    // rest of two seconds is left to the system's clean-up of the process.
    static constexpr int SHUTDOWN_BUDGET_MS = 1500;

    // Called once the program has saved what it keeps (a no-op when no
    // signal arrived): what is left of the shutdown (closing the patch, the
    // audio stream, PortAudio, the MIDI client) may wait on an audio host
    // that no longer answers. The process ends with the given status
    // SHUTDOWN_BUDGET_MS after the signal, whatever step still runs then, and
    // says so in a line on the given file descriptor (the log; -1 for none)
    // and on the standard error output. A shutdown that is over sooner ends
    // as usual.
    static void limitRestOfShutdown(int status, int logDescriptor);

signals:
    void requested();

private:
    void onReadable();

    QSocketNotifier* mNotifier = nullptr;
};
