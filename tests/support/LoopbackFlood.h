#pragma once

#include <QByteArray>
#include <QList>

#include <atomic>
#include <thread>

#include <netinet/in.h>

namespace testsupport {

// Sends datagrams to a port of the loopback address with a plain socket, as
// fast as asked, from whichever thread calls it.
class LoopbackSender
{
public:
    explicit LoopbackSender(quint16 port);
    ~LoopbackSender();
    LoopbackSender(const LoopbackSender&) = delete;
    LoopbackSender& operator=(const LoopbackSender&) = delete;
    // True when the whole datagram was sent.
    bool send(const QByteArray& bytes);

private:
    int mSocket = -1;
    sockaddr_in mTarget{};
};

// A thread of its own that sends the datagrams round and round to a port of
// the loopback address until it is stopped, pausing a millisecond every 64
// datagrams, so that the loopback keeps up without starving the machine.
// After maxMs it stops on its own, so that a test that fails half-way leaves
// no flood behind.
//
// Threads: the test's thread calls everything.
class Flood
{
public:
    Flood(quint16 port, QList<QByteArray> datagrams, int maxMs = 60000);
    Flood(quint16 port, const QByteArray& datagram, int maxMs = 60000)
        : Flood(port, QList<QByteArray>{datagram}, maxMs)
    {
    }
    ~Flood() { stop(); }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

    void stop();
    // The datagrams sent so far.
    qint64 sent() const { return mSent.load(); }
    // False once the flood was stopped or ran out of time.
    bool running() const { return !mEnded.load(); }

private:
    std::atomic<bool> mStop{false};
    std::atomic<bool> mEnded{false};
    std::atomic<qint64> mSent{0};
    std::thread mThread;
};

} // namespace testsupport
