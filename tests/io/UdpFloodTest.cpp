// Floods of datagrams from another thread. They run alone, so that the load
// they make does not disturb the timing of other tests.
#include "core/WarningLimiter.h"
#include "sound/PdPlayer.h"
#include "tests/io/UdpListening.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopeGuard>

using namespace udptest;

namespace {

TEST_F(Listening, TermReturnsPromptlyUnderAFlood)
{
    writeMap(R"({"04a1b2c3d4": {"event": 1, "value": 1}})");
    // Each event costs the receiver more than a datagram costs the sender, so
    // datagrams are always pending.
    countEvents(100);
    const quint16 port = startListening();
    ASSERT_NE(port, 0);
    Flood flood(port, instrumentDatagram("04a1b2c3d4"));
    ASSERT_TRUE(waitUntil([&] { return mEventCount.load() >= 2000; }, 10000));

    // The listener's thread stops within term's own wait: it tests the stop
    // request between datagrams.
    MessageCapture capture;
    mListener->term();
    EXPECT_TRUE(mListener->isFinished());
    EXPECT_FALSE(capture.contains("UDP thread couldn't be stopped, exiting anyway"));
    flood.stop();
}

TEST_F(Listening, DestroyingARunningListenerStopsItFirst)
{
    writeMap(R"({"04a1b2c3d4": {"event": 1, "value": 1}})");
    countEvents(100);
    const quint16 port = startListening();
    ASSERT_NE(port, 0);
    Flood flood(port, instrumentDatagram("04a1b2c3d4"));
    ASSERT_TRUE(waitUntil([&] { return mEventCount.load() >= 100; }, 10000));
    MessageCapture capture;
    // Without term: the thread must still be finished, not abandoned.
    mListener.reset();
    EXPECT_TRUE(capture.contains("UDP thread exits run"));
    // While the flood goes on, nothing more is handed out.
    const long handed = mEventCount.load();
    const qint64 sent = flood.sent();
    ASSERT_TRUE(waitUntil([&] { return flood.sent() > sent + 1000; }));
    EXPECT_EQ(mEventCount.load(), handed) << "nothing is handed out after destruction";
    flood.stop();
}

// A flood of datagrams that are refused, by the listener or by the player it
// hands the events to, logs a few in full and then only a count about once
// per second.
struct FloodCase
{
    const char* name;
    QByteArray datagram;
    const char* fullLine;
    const char* countLine;
};

void PrintTo(const FloodCase& c, std::ostream* out)
{
    *out << c.name;
}

class RefusedFlood : public Listening, public ::testing::WithParamInterface<FloodCase>
{
};

TEST_P(RefusedFlood, WarningsAreRateLimited)
{
    const FloodCase& c = GetParam();
    writeMap(R"({"04a1b2c3d4": {"event": 1, "value": 1}, "04a1b2c3d6": {"event": 42, "value": 0}})");
    PdPlayer player;
    ASSERT_TRUE(player.init());
    // The listener stops before the player goes, also when an assertion ends
    // the test early.
    const auto stopListener = qScopeGuard([&] { mListener->stop(); });
    QObject::connect(mListener.get(), &UdpListener::eventReceived, &player, &PdPlayer::queueEventSerial,
                     Qt::DirectConnection);
    const quint16 port = startListening();
    ASSERT_NE(port, 0);
    MessageCapture capture;
    qint64 floodMs = 0;
    {
        // A bit over two seconds of flood, and at least 10000 datagrams
        // however slowly the machine sends them.
        Flood flood(port, c.datagram);
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(waitUntil([&] { return clock.elapsed() >= 2600 && flood.sent() > 10000; }, 60000));
        flood.stop();
        floodMs = clock.elapsed();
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
    EXPECT_LE(countLines, floodMs / 1000 + 3) << "a flood of " << floodMs << " ms";
    EXPECT_GT(counted, 1000);
    EXPECT_EQ(mEventCount.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RefusedFlood,
    ::testing::Values(FloodCase{"WrongSize", instrumentDatagram("04a1b2c3d4", 1, 73),
                                "\"Discarding UDP packet due to wrong size 73\"",
                                "\"Discarded %1 more UDP packets due to wrong size\""},
                      FloodCase{"UnknownTag", instrumentDatagram("04ffffffff"),
                                "\"RFID 04ffffffff not found in mapping table. Ignoring.\"",
                                "\"Ignored %1 more UDP packets with an RFID not in the mapping table\""},
                      FloodCase{"ClosePatch", instrumentDatagram("04a1b2c3d6"),
                                "\"ClosePatch from the instrument ignored: the window's patch switch opens and "
                                "closes the patch\"",
                                "\"Ignored %1 more patch events from the instrument\""}),
    [](const ::testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

} // namespace
