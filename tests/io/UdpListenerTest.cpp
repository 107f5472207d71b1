#include "core/WarningLimiter.h"
#include "sound/PdPlayer.h"
#include "tests/io/UdpListening.h"
#include "tests/sound/PlayerHarness.h"

#include <QHostAddress>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QUdpSocket>

#include <z_libpd.h>

using namespace udptest;

namespace {

TEST(UdpPacket, TagAndWandAreTakenFromTheirBytesOnly)
{
    ensureCoreApp();
    QByteArray bytes = instrumentDatagram("04A1B2C3D4", qint8(-1));
    EXPECT_EQ(UdpListener::tagOf(bytes.constData()), "04A1B2C3D4");
    EXPECT_EQ(UdpListener::wandOf(bytes.constData()), -1);

    // A zero byte stays a character of the tag; all ten are kept.
    bytes = instrumentDatagram(QByteArray("04A1\0B2C3D", 10), 7);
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
    ASSERT_TRUE(sender.send(instrumentDatagram("04A1B2C3D4", qint8(-1))));
    ASSERT_TRUE(sender.send(instrumentDatagram("04a1B2C3D5", 3)));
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
        QByteArray bytes = instrumentDatagram("04a1b2c3d4");
        bytes.resize(size, char(0xA5));
        ASSERT_TRUE(sender.send(bytes)) << size;
    }
    ASSERT_TRUE(sender.send(instrumentDatagram("04a1b2c3d4")));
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
    ASSERT_TRUE(sender.send(instrumentDatagram("04a1b2c3d5")));
    // A short entry never matches: a packet always carries ten characters.
    ASSERT_TRUE(sender.send(instrumentDatagram(QByteArray("04a1\0\0\0\0\0\0", 10))));
    ASSERT_TRUE(sender.send(instrumentDatagram("04A1B2C3D4")));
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
        mListener->term();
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

TEST_F(Listening, TermOfAListenerThatNeverStartedDoesNothing)
{
    MessageCapture capture;
    mListener->term();
    EXPECT_FALSE(capture.contains("Stopping UDP thread..."));
    EXPECT_FALSE(mListener->isRunning());
}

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
