#pragma once

#include <QString>
#include <QThread>
#include <QtGlobal>

#include <atomic>

class ArborEvent;

// The hardware instrument's input: a thread of its own that receives the
// instrument's UDP datagrams on the configured port ("udpPort"), takes the
// RFID tag out of each one, looks it up in the RFID map ("rfid_map.json") and
// hands the mapped event on through eventReceived.
//
// The instrument datagram is exactly 72 bytes: the wand number is the signed
// byte 23; the ten tag characters are the bytes 27, 31, ..., 63, decoded as
// UTF-8. Nothing else is read. Datagrams come from anyone on the network: one
// of another size, or with a tag the map lacks, is dropped at once, and the
// warnings about them are rate-limited so that a flood cannot grow the log
// without bound.
//
// Threads:
// - GUI thread: the constructor, start (QThread::start), term, the destructor.
// - The listener's own thread: run, and through it the map, the socket and
//   both signals. eventReceived is meant for a direct connection (the
//   player's serial ring copies the event during the emission; the event
//   belongs to the map and is not valid afterwards); fatalError for a queued
//   one.
// - mStop and mBoundPort are the only members shared between the threads;
//   both are atomic.
//
// A listener starts once: term sets the stop request for good. The thread is
// always finished when the object is destroyed, so whatever it feeds may be
// destroyed after it; an owner that destroys the receiver of eventReceived
// first must call stop() before.
class UdpListener : public QThread
{
    Q_OBJECT

public:
    static constexpr qint64 PACKET_BYTES = 72;
    static constexpr int WAND_OFFSET = 23;
    static constexpr int TAG_OFFSET = 27;
    static constexpr int TAG_STRIDE = 4;
    static constexpr int TAG_CHARS = 10;
    // The receive loop tests the stop request at least this often.
    static constexpr int WAIT_SLICE_MS = 1000;
    // How long term waits for the thread.
    static constexpr int STOP_WAIT_MS = 2000;

    explicit UdpListener(QObject* parent = nullptr);
    // Stops the thread and waits for it to finish.
    ~UdpListener() override;

    // Shutdown: when the thread runs, asks it to stop and waits up to
    // STOP_WAIT_MS; shutdown goes on after a timeout.
    void term();
    // Asks the thread to stop and waits for it without a time limit: after
    // this, nothing is emitted any more. Does nothing when it does not run.
    void stop();

    // The local port of the open socket, or 0 while none is open.
    quint16 boundPort() const { return mBoundPort.load(); }

    // The wand number and the tag of a datagram of PACKET_BYTES bytes.
    static qint8 wandOf(const char* datagram);
    static QString tagOf(const char* datagram);

signals:
    void eventReceived(const ArborEvent* event);
    void fatalError(QString error);

protected:
    void run() override;

private:
    std::atomic<bool> mStop{false};
    std::atomic<quint16> mBoundPort{0};
};
