#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a signal on the GUI thread, so that a
// terminal's Ctrl+C or a session shutdown ends the event loop and the program
// saves its state as after a closed window. The POSIX handler only writes one
// byte to a socket pair; everything else happens in the event loop.
//
// Threads: construct and destroy on the GUI thread; one instance at a time.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void requested();

private:
    void onReadable();

    QSocketNotifier* mNotifier = nullptr;
};
