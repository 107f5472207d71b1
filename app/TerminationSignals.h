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
// pending() from any thread.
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

signals:
    void requested();

private:
    void onReadable();

    QSocketNotifier* mNotifier = nullptr;
};
