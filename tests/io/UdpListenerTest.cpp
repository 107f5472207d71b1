#include "app/Diagnostics.h"
#include "app/Settings.h"
#include "io/UdpListener.h"
#include "io/WarningLimiter.h"
#include "model/ArborEvent.h"
#include "tests/sound/PlayerHarness.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>
#include <QUdpSocket>

#include <z_libpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace testsupport;

namespace {

// An instrument datagram: the tag's bytes at 27, 31, ..., 63 and the wand at
// 23; every byte the listener must not read holds a filler.
QByteArray packet(const QByteArray& tag, qint8 wand = 1, qsizetype size = UdpListener::PACKET_BYTES)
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
// for at most ten seconds.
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

TEST(UdpPacket, TagAndWandAreTakenFromTheirBytesOnly)
{
    ensureCoreApp();
    QByteArray bytes = packet("04A1B2C3D4", qint8(-1));
    EXPECT_EQ(UdpListener::tagOf(bytes.constData()), "04A1B2C3D4");
    EXPECT_EQ(UdpListener::wandOf(bytes.constData()), -1);

    // A zero byte stays a character of the tag; all ten are kept.
    bytes = packet(QByteArray("04A1\0B2C3D", 10), 7);
    EXPECT_EQ(UdpListener::tagOf(bytes.constData()), QString::fromUtf8("04A1\0B2C3D", 10));
    EXPECT_EQ(UdpListener::tagOf(bytes.constData()).size(), 10);
    EXPECT_EQ(UdpListener::wandOf(bytes.constData()), 7);
}

TEST_F(Listening, ValidPacketsReachThePlayerAsTheirEvents)
{
    writeMap(R"({"04A1B2C3D4-left-hand": {"event": 5, "value": "/3"},
                 "04a1b2c3d5": {"event": 19, "value": 0.5}})");
    PdPlayer player;
    ASSERT_TRUE(player.init());
    libpd_init_audio(0, 2, 44100);
    PatchRecorder recorder;
    recorder.take();
    // The listener feeds the player: it stops before the player goes, also
    // when an assertion ends the test early.
    const auto stopListener = qScopeGuard([&] { mListener->stop(); });
    QObject::connect(mListener.get(), &UdpListener::eventReceived, &player, &PdPlayer::queueEventSerial,
                     Qt::DirectConnection);
    QSignalSpy toggled(&player, &PdPlayer::noteToggled);
    QSignalSpy volume(&player, &PdPlayer::volumeChanged);

    diagnostics::setTracing(true);
    MessageCapture capture;
    const quint16 port = startListening();
    ASSERT_NE(port, 0);
    EXPECT_TRUE(capture.contains("UDP thread starting..."));
    EXPECT_TRUE(capture.contains("UDP socket opened on port 0"));

    // Two datagrams at once, the first from wand -1 (byte 0xFF): both are
    // handled, and the wand changes nothing.
    LoopbackSender sender(port);
    ASSERT_TRUE(sender.send(packet("04A1B2C3D4", qint8(-1))));
    ASSERT_TRUE(sender.send(packet("04a1B2C3D5", 3)));
    // The test's thread is the audio thread here: it drains the rings.
    ASSERT_TRUE(waitUntil([&] {
        player.processEvents();
        return toggled.size() >= 1 && volume.size() >= 1;
    }));

    ASSERT_EQ(toggled.size(), 1);
    EXPECT_EQ(toggled[0][0].value<ArborRatio>(), ArborRatio(3, 2));
    EXPECT_TRUE(toggled[0][1].toBool());
    EXPECT_EQ(volume[0][0].toFloat(), 0.5f);
    const QList<QList<float>> frequencies = PatchRecorder::ofType(recorder.take(), PdPlayer::Frequency);
    ASSERT_EQ(frequencies.size(), 1);
    EXPECT_FLOAT_EQ(frequencies[0][0], 660.0f);
    EXPECT_TRUE(capture.contains("Wand ID: -1 , RFID: \"04A1B2C3D4\"")) << capture.messages().join("\n").toStdString();
    EXPECT_TRUE(capture.contains("Received a UDP packet from"));
}

TEST_F(Listening, WrongSizesAreDiscardedWithTheirMessage)
{
    writeMap(R"({"04a1b2c3d4": {"event": 1, "value": 1}})");
    countEvents();
    MessageCapture capture;
    const quint16 port = startListening();
    ASSERT_NE(port, 0);
    LoopbackSender sender(port);
    // Sizes around the right one, none, and more than a whole packet: each
    // carries the known tag where a packet has it, yet none is read.
    for (qsizetype size : {71, 73, 0, 1, 144}) {
        QByteArray bytes = packet("04a1b2c3d4");
        bytes.resize(size, char(0xA5));
        ASSERT_TRUE(sender.send(bytes)) << size;
    }
    ASSERT_TRUE(sender.send(packet("04a1b2c3d4")));
    ASSERT_TRUE(waitUntil([&] { return mEventCount.load() >= 1; }));
    mListener->term();

    EXPECT_EQ(mEventCount.load(), 1);
    EXPECT_EQ(types(), QList<int>{1});
    for (int size : {71, 73, 0, 1, 144})
        EXPECT_EQ(capture.count(QString("\"Discarding UDP packet due to wrong size %1\"").arg(size)), 1) << size;
}

TEST_F(Listening, UnknownTagIsIgnoredWithItsMessage)
{
    writeMap(R"({"04a1b2c3d4": {"event": 1, "value": 1}, "04a1": {"event": 2, "value": 1}})");
    countEvents();
    MessageCapture capture;
    const quint16 port = startListening();
    ASSERT_NE(port, 0);
    LoopbackSender sender(port);
    ASSERT_TRUE(sender.send(packet("04a1b2c3d5")));
    // A short entry never matches: a packet always carries ten characters.
    ASSERT_TRUE(sender.send(packet(QByteArray("04a1\0\0\0\0\0\0", 10))));
    ASSERT_TRUE(sender.send(packet("04A1B2C3D4")));
    ASSERT_TRUE(waitUntil([&] { return mEventCount.load() >= 1; }));
    mListener->term();

    EXPECT_EQ(types(), QList<int>{1});
    EXPECT_EQ(capture.count("\"RFID 04a1b2c3d5 not found in mapping table. Ignoring.\""), 1);
    EXPECT_EQ(capture.count("\"RFID 04a1\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000 not found in mapping table. "
                            "Ignoring.\""),
              1)
        << capture.messages().join("\n").toStdString();
}

TEST_F(Listening, PortInUseIsAFatalErrorWithItsMessage)
{
    writeMap("{}");
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress::Any, 0));
    mSettings->udpPort = holder.localPort();
    MessageCapture capture;
    mListener->start();
    ASSERT_TRUE(waitUntil([&] { return !mErrors.isEmpty(); }));
    EXPECT_TRUE(mListener->wait(2000));

    const QString text =
        QString("Can't open UDP socket on port %1. UDP thread shutting down.").arg(holder.localPort());
    EXPECT_EQ(mErrors, QStringList{text});
    EXPECT_EQ(capture.count("\"" + text + "\""), 1);
    EXPECT_EQ(mListener->boundPort(), 0);
}

TEST_F(Listening, MapThatCannotBeReadIsAFatalErrorWithItsMessage)
{
    writeMap(readFile(QString(MELORIA_TEST_DATA_DIR) + "/rfid/truncated.json"));
    MessageCapture capture;
    mListener->start();
    ASSERT_TRUE(waitUntil([&] { return !mErrors.isEmpty(); }));
    EXPECT_TRUE(mListener->wait(2000));

    const QString text = "Failed to load RFID mapping file, UDP thread shutting down.";
    EXPECT_EQ(mErrors, QStringList{text});
    EXPECT_EQ(capture.count("\"" + text + "\""), 1);
    EXPECT_FALSE(capture.contains("UDP socket opened on port"));
}

TEST_F(Listening, TermReturnsPromptlyOnAQuietSocket)
{
    writeMap("{}");
    ASSERT_NE(startListening(), 0);
    // Well inside a wait slice.
    QThread::msleep(150);
    {
        MessageCapture capture;
        QElapsedTimer clock;
        clock.start();
        mListener->term();
        EXPECT_LT(clock.elapsed(), 1500);
        EXPECT_TRUE(mListener->isFinished());
        EXPECT_EQ(mListener->boundPort(), 0);
        EXPECT_TRUE(capture.contains("Stopping UDP thread..."));
        EXPECT_TRUE(capture.contains("UDP thread exits run"));
        EXPECT_FALSE(capture.contains("UDP thread couldn't be stopped, exiting anyway"));
    }

    // A second term finds nothing running.
    MessageCapture after;
    mListener->term();
    EXPECT_FALSE(after.contains("Stopping UDP thread..."));
}

TEST_F(Listening, TermReturnsPromptlyUnderAFlood)
{
    writeMap(R"({"04a1b2c3d4": {"event": 1, "value": 1}})");
    // Each event costs the receiver more than a datagram costs the sender, so
    // datagrams are always pending.
    countEvents(100);
    const quint16 port = startListening();
    ASSERT_NE(port, 0);
    Flood flood(port, packet("04a1b2c3d4"));
    ASSERT_TRUE(waitUntil([&] { return mEventCount.load() >= 2000; }, 10000));

    MessageCapture capture;
    QElapsedTimer clock;
    clock.start();
    mListener->term();
    EXPECT_LT(clock.elapsed(), 1500);
    EXPECT_TRUE(mListener->isFinished());
    EXPECT_FALSE(capture.contains("UDP thread couldn't be stopped, exiting anyway"));
    flood.stop();
}

TEST_F(Listening, TermOfAListenerThatNeverStartedDoesNothing)
{
    MessageCapture capture;
    mListener->term();
    EXPECT_FALSE(capture.contains("Stopping UDP thread..."));
    EXPECT_FALSE(mListener->isRunning());
}

TEST_F(Listening, DestroyingARunningListenerStopsItFirst)
{
    writeMap(R"({"04a1b2c3d4": {"event": 1, "value": 1}})");
    countEvents(100);
    const quint16 port = startListening();
    ASSERT_NE(port, 0);
    Flood flood(port, packet("04a1b2c3d4"));
    ASSERT_TRUE(waitUntil([&] { return mEventCount.load() >= 100; }, 10000));
    MessageCapture capture;
    // Without term: the thread must still be finished, not abandoned.
    mListener.reset();
    EXPECT_TRUE(capture.contains("UDP thread exits run"));
    const long handed = mEventCount.load();
    QThread::msleep(50);
    EXPECT_EQ(mEventCount.load(), handed) << "nothing is handed out after destruction";
    flood.stop();
}

// A flood of datagrams that are refused logs a few in full and then only a
// count about once per second.
struct FloodCase
{
    const char* name;
    QByteArray datagram;
    const char* fullLine;
    const char* countLine;
};

class RefusedFlood : public Listening, public ::testing::WithParamInterface<FloodCase>
{
};

TEST_P(RefusedFlood, WarningsAreRateLimited)
{
    const FloodCase& c = GetParam();
    writeMap(R"({"04a1b2c3d4": {"event": 1, "value": 1}})");
    const quint16 port = startListening();
    ASSERT_NE(port, 0);
    MessageCapture capture;
    {
        Flood flood(port, c.datagram);
        QThread::msleep(2600);
        flood.stop();
        ASSERT_GT(flood.sent(), 10000);
    }
    mListener->term();

    EXPECT_EQ(capture.count(c.fullLine), WarningLimiter::BURST);
    const QRegularExpression countPattern(QString(c.countLine).arg("(\\d+)"));
    int countLines = 0;
    qint64 counted = 0;
    for (const QString& message : capture.messages()) {
        const QRegularExpressionMatch match = countPattern.match(message);
        if (match.hasMatch()) {
            ++countLines;
            counted += match.captured(1).toLongLong();
        }
    }
    // About one a second while the flood lasts, and the rest at the end.
    EXPECT_GE(countLines, 2);
    EXPECT_LE(countLines, 5);
    EXPECT_GT(counted, 1000);
    EXPECT_EQ(mEventCount.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RefusedFlood,
    ::testing::Values(FloodCase{"WrongSize", packet("04a1b2c3d4", 1, 73),
                                "\"Discarding UDP packet due to wrong size 73\"",
                                "\"Discarded %1 more UDP packets due to wrong size\""},
                      FloodCase{"UnknownTag", packet("04ffffffff"),
                                "\"RFID 04ffffffff not found in mapping table. Ignoring.\"",
                                "\"Ignored %1 more UDP packets with an RFID not in the mapping table\""}),
    [](const ::testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

// The limiter alone, with times in milliseconds.
TEST(WarningLimiter, AFewInFullThenACountOncePerSecond)
{
    WarningLimiter limiter;
    for (int i = 0; i < WarningLimiter::BURST; ++i)
        EXPECT_TRUE(limiter.admit(10 * i)) << i;
    // From here on only counted.
    for (int t = 100; t < 900; t += 10)
        EXPECT_FALSE(limiter.admit(t));
    // The count is due one interval after the first counted occurrence.
    EXPECT_EQ(limiter.takeSuppressed(1099), 0u);
    EXPECT_EQ(limiter.takeSuppressed(1100), 80u);
    EXPECT_EQ(limiter.takeSuppressed(1100), 0u);
    // A flood that goes on stays counted.
    for (int t = 1100; t < 2500; t += 10)
        EXPECT_FALSE(limiter.admit(t));
    EXPECT_EQ(limiter.takeSuppressed(2000), 0u);
    EXPECT_EQ(limiter.takeSuppressed(2110), 140u);
    // After a quiet second the next ones are logged in full again.
    EXPECT_TRUE(limiter.admit(3600));
    EXPECT_TRUE(limiter.admit(3601));
}

TEST(WarningLimiter, OccasionalOccurrencesAreAlwaysLoggedInFull)
{
    WarningLimiter limiter;
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(limiter.admit(1000 * qint64(i))) << i;
    EXPECT_EQ(limiter.takeSuppressed(100000, true), 0u);
}

TEST(WarningLimiter, AFlushReportsTheRestAtOnce)
{
    WarningLimiter limiter;
    for (int i = 0; i < WarningLimiter::BURST + 3; ++i)
        limiter.admit(i);
    EXPECT_EQ(limiter.takeSuppressed(20), 0u);
    EXPECT_EQ(limiter.takeSuppressed(20, true), 3u);
    // A count pending while the flood goes quiet keeps the full lines off
    // until it has been reported.
    limiter.admit(100);
    EXPECT_FALSE(limiter.admit(5000));
    EXPECT_EQ(limiter.takeSuppressed(5000, true), 2u);
    EXPECT_TRUE(limiter.admit(6500));
}

} // namespace
