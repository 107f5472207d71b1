#pragma once

#include "core/Diagnostics.h"
#include "core/Settings.h"
#include "io/UdpListener.h"
#include "model/ArborEvent.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QStringList>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

// Helpers of the UDP listener's tests: datagrams, senders over loopback and a
// fixture with a listener in a fresh data folder on a port of its own.
namespace udptest {

using namespace testsupport;

// An instrument datagram: the tag's bytes at 27, 31, ..., 63 and the wand at
// 23; every byte the listener must not read holds a filler.
inline QByteArray packet(const QByteArray& tag, qint8 wand = 1, qsizetype size = UdpListener::PACKET_BYTES)
{
    QByteArray bytes(size, char(0xA5));
    if (size < UdpListener::PACKET_BYTES)
        return bytes;
    bytes[UdpListener::WAND_OFFSET] = char(wand);
    for (int i = 0; i < UdpListener::TAG_CHARS; ++i)
        bytes[UdpListener::TAG_OFFSET + UdpListener::TAG_STRIDE * i] = i < tag.size() ? tag[i] : '\0';
    return bytes;
}

// Sends datagrams to the loopback address from whichever thread calls it,
// with a plain socket, as fast as asked.
class LoopbackSender
{
public:
    explicit LoopbackSender(quint16 port)
    {
        mSocket = ::socket(AF_INET, SOCK_DGRAM, 0);
        mTarget.sin_family = AF_INET;
        mTarget.sin_port = htons(port);
        mTarget.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~LoopbackSender() { ::close(mSocket); }
    bool send(const QByteArray& bytes)
    {
        return ::sendto(mSocket, bytes.constData(), size_t(bytes.size()), 0,
                        reinterpret_cast<const sockaddr*>(&mTarget), sizeof mTarget) == bytes.size();
    }

private:
    int mSocket = -1;
    sockaddr_in mTarget{};
};

// Another thread that sends one datagram over and over until it is stopped,
// for at most ten seconds, at up to about 60000 a second: more than the
// listener's receivers in these tests take, without starving the machine.
class Flood
{
public:
    Flood(quint16 port, const QByteArray& datagram)
    {
        mThread = std::thread([this, port, datagram] {
            LoopbackSender sender(port);
            QElapsedTimer clock;
            clock.start();
            while (!mStop.load() && clock.elapsed() < 10000) {
                if (sender.send(datagram))
                    ++mSent;
                if (mSent.load() % 64 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~Flood() { stop(); }
    void stop()
    {
        mStop = true;
        if (mThread.joinable())
            mThread.join();
    }
    long sent() const { return mSent.load(); }

private:
    std::atomic<bool> mStop{false};
    std::atomic<long> mSent{0};
    std::thread mThread;
};

class Listening : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureCoreApp();
        ASSERT_TRUE(QDir().mkpath(mHome.appDataFolder()));
        mSettings = std::make_unique<Settings>();
        // Port 0: the system chooses a free port, which boundPort tells.
        mSettings->udpPort = 0;
        mListener = std::make_unique<UdpListener>();
        // Errors reach the test's thread queued, as they reach the
        // application.
        QObject::connect(mListener.get(), &UdpListener::fatalError, &mContext,
                         [this](const QString& error) { mErrors << error; });
    }

    void TearDown() override
    {
        mListener.reset();
        mSettings.reset();
        diagnostics::setTracing(false);
    }

    void writeMap(const QByteArray& json)
    {
        ASSERT_TRUE(writeFile(mHome.appDataFolder() + "/rfid_map.json", json));
    }

    // Starts the listener and waits until its socket is open.
    quint16 startListening()
    {
        mListener->start();
        waitUntil([&] { return mListener->boundPort() != 0 || mListener->isFinished(); });
        return mListener->boundPort();
    }

    // Counts (and keeps the types of) the events the listener hands out, on
    // its own thread, as the player's serial ring would take them.
    void countEvents(int workMicroseconds = 0)
    {
        QObject::connect(
            mListener.get(), &UdpListener::eventReceived, mListener.get(),
            [this, workMicroseconds](const ArborEvent* event) {
                {
                    QMutexLocker lock(&mEventLock);
                    if (mTypes.size() < 100)
                        mTypes << int(event->type());
                }
                ++mEventCount;
                if (workMicroseconds > 0)
                    QThread::usleep(workMicroseconds);
            },
            Qt::DirectConnection);
    }
    QList<int> types()
    {
        QMutexLocker lock(&mEventLock);
        return mTypes;
    }

    ScopedDataHome mHome;
    std::unique_ptr<Settings> mSettings;
    std::unique_ptr<UdpListener> mListener;
    QObject mContext;
    QStringList mErrors;
    QMutex mEventLock;
    QList<int> mTypes;
    std::atomic<long> mEventCount{0};
};

} // namespace udptest
