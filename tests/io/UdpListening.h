#pragma once

#include "core/Diagnostics.h"
#include "core/Settings.h"
#include "io/UdpListener.h"
#include "model/ArborEvent.h"
#include "tests/support/LoopbackFlood.h"
#include "tests/support/InstrumentDatagram.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QStringList>
#include <QThread>


#include <atomic>
#include <memory>

// Helpers of the UDP listener's tests: datagrams and a fixture with a
// listener in a fresh data folder on a port of its own (the senders over
// loopback are the test support's).
namespace udptest {

using namespace testsupport;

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
