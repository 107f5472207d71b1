#include "io/Interface.h"
#include "io/JackCyclePacer.h"
#include "io/MidiOutRtMidi.h"
#include "io/RtMidiOutClient.h"
#include "tests/io/JackMidiCapture.h"
#include "tests/io/MidiRecorder.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

#include <jack/jack.h>
#include <jack/midiport.h>

using namespace testsupport;

namespace {

std::unique_ptr<MidiOutClient> jackClient()
{
    return std::make_unique<RtMidiOutClient>(
        std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, RtMidiOutClient::CLIENT_NAME));
}

// One performance: a retuned note with a glissando, then the same in MPE
// mode, then shutdown.
void play(Interface& iface)
{
    MidiOutput* out = iface.midiOutput();
    iface.receiveInstructions(Interface::VoiceStart, {0}, {550.0f}, {0.8f});
    iface.receiveInstructions(Interface::VoiceGlide, {0}, {560.0f}, {-1.0f});
    iface.receiveInstructions(Interface::VoiceRelease, {0}, {-1.0f}, {-1.0f});
    out->setChannel(-1);
    out->mpeSetPitchBendRange(250);
    iface.receiveInstructions(Interface::VoiceStart, {1}, {660.0f}, {0.5f});
    iface.receiveInstructions(Interface::VoiceGlide, {1}, {700.0f}, {-1.0f});
    iface.receiveInstructions(Interface::VoiceRelease, {1}, {-1.0f}, {-1.0f});
    iface.term();
}

TEST(MidiJack, ARetunedNoteArrivesAtAJackCaptureAsTheRecorderHasIt)
{
    JackMidiCapture capture;
    ASSERT_TRUE(capture.ok()) << "no JACK server " << qgetenv("JACK_DEFAULT_SERVER").toStdString();

    Interface jack(new MidiOutRtMidi(&jackClient), nullptr);
    const QStringList ports = jack.midiOutput()->availablePorts();
    ASSERT_TRUE(ports.contains(capture.portName())) << ports.join(", ").toStdString();
    ASSERT_TRUE(jack.midiOutput()->selectPort(capture.portName()));
    EXPECT_EQ(jack.midiOutput()->portName(), capture.portName());

    auto log = std::make_shared<MidiLog>();
    log->ports = ports;
    Interface recorded(recordedMidiOutput(log), nullptr);
    ASSERT_TRUE(recorded.midiOutput()->selectPort(capture.portName()));

    play(jack);
    play(recorded);
    QStringList expected;
    for (const QString& event : log->events)
        if (!event.startsWith("open") && !event.startsWith("close"))
            expected << event;
    ASSERT_GT(expected.size(), 10);
    EXPECT_EQ(expected.first(), "F0 7F 7F 08 02 00 01 20 48 6E 3E F7");
    EXPECT_EQ(expected[1], "90 20 65");

    waitUntil([&] { return capture.count() >= expected.size(); });
    EXPECT_EQ(capture.events(), expected);
}

// A receiver keeps its own default range on every channel that is not
// told, so the MPE range goes to all sixteen, each with the same six
// messages, channel 0 first; leaving the MPE mode gives each the default
// of 200 cents back.
TEST(MidiJack, TheMpeRangeIsAnnouncedOnEveryChannel)
{
    JackMidiCapture capture("meloria-mpe-range");
    ASSERT_TRUE(capture.ok());
    Interface jack(new MidiOutRtMidi(&jackClient), nullptr);
    MidiOutput* out = jack.midiOutput();
    out->mpeSetPitchBendRange(150);
    out->setChannel(-1);
    ASSERT_TRUE(out->selectPort(capture.portName()));
    out->setChannel(0);

    const auto announcement = [](const char* semitones, const char* cents) {
        QStringList events;
        for (int c = 0; c < 16; ++c) {
            const QString status = QString("B%1 ").arg(c, 0, 16).toUpper();
            events << status + "64 00" << status + "65 00" << status + "06 " + semitones << status + "26 " + cents
                   << status + "64 7F" << status + "65 7F";
        }
        return events;
    };
    QStringList silence;
    for (int c = 0; c < 16; ++c)
        silence << QString("B%1 7B 00").arg(c, 0, 16).toUpper();
    for (int c = 0; c < 16; ++c)
        silence << QString("E%1 00 40").arg(c, 0, 16).toUpper();
    const QStringList expected = announcement("01", "32") + silence + announcement("02", "00");
    ASSERT_EQ(expected.first(), "B0 64 00");
    waitUntil([&] { return capture.count() >= expected.size(); });
    EXPECT_EQ(capture.events(), expected);
    jack.term();
}

// Bursts as the program makes them, every message of them on a JACK reader,
// in order: the pitch-bend range on all sixteen channels as the port opens in
// the MPE mode (96 messages) and again as the mode ends, a chord of twenty
// notes recalled in the MTS mode, 128 notes and a stop of all 128. The notes
// come as the audio thread sends them, through the interface's ring (from a
// thread of their own); the recorder is told the same directly.
void burstPerformance(Interface& iface, const QString& port, bool queued)
{
    MidiOutput* out = iface.midiOutput();
    out->mpeSetPitchBendRange(150);
    out->setChannel(-1);
    ASSERT_TRUE(out->selectPort(port));
    out->setChannel(0);
    auto instructions = [&](int parameter, int from, int to) {
        auto send = [&] {
            for (int voice = from; voice < to; ++voice) {
                const float hz = 110.0f * float(voice + 20) / 20.0f;
                if (queued)
                    iface.queueInstructions(parameter, {voice}, {hz}, {0.7f});
                else
                    iface.receiveInstructions(parameter, {voice}, {hz}, {0.7f});
            }
        };
        if (queued) {
            std::thread audio(send);
            audio.join();
            ASSERT_TRUE(iface.waitUntilSent(20000));
        } else {
            send();
        }
    };
    instructions(Interface::VoiceStart, 0, 20);
    instructions(Interface::VoiceStart, 20, 128);
    instructions(Interface::VoiceRelease, 0, 128);
    iface.term();
}

TEST(MidiJack, BurstsArriveCompleteAndInOrder)
{
    JackMidiCapture capture("meloria-midi-bursts");
    ASSERT_TRUE(capture.ok());

    auto log = std::make_shared<MidiLog>();
    log->ports = {capture.portName()};
    Interface recorded(recordedMidiOutput(log), nullptr);
    burstPerformance(recorded, capture.portName(), false);
    QStringList expected;
    for (const QString& event : log->events)
        if (!event.startsWith("open") && !event.startsWith("close"))
            expected << event;
    ASSERT_GT(expected.size(), 96 + 128 + 40);

    Interface jack(new MidiOutRtMidi(&jackClient), nullptr);
    burstPerformance(jack, capture.portName(), true);
    EXPECT_EQ(jack.lostInstructions(), 0u);
    EXPECT_TRUE(waitUntil([&] { return capture.count() >= expected.size(); }))
        << capture.count() << " of " << expected.size();
    EXPECT_EQ(capture.overflows(), 0u);
    EXPECT_EQ(capture.events(), expected);
}

TEST(MidiJack, PortsComeAndGoWithTheirClients)
{
    Interface jack(new MidiOutRtMidi(&jackClient), nullptr);
    QString name;
    {
        JackMidiCapture capture("meloria-midi-passing");
        ASSERT_TRUE(capture.ok());
        name = capture.portName();
        ASSERT_TRUE(jack.midiOutput()->selectPort(name));
        jack.receiveInstructions(Interface::VoiceStart, {0}, {440.0f}, {1.0f});
    }
    // The capture is gone: the port list no longer has it, and choosing it
    // again fails and leaves the port closed.
    EXPECT_FALSE(jack.midiOutput()->availablePorts().contains(name));
    EXPECT_FALSE(jack.midiOutput()->selectPort(name));
    EXPECT_FALSE(jack.midiOutput()->isPortOpen());
    jack.term();
}

// The pacer lets the first messages go once the server runs the new
// connection of a port of the given name, and takes no connection that was
// there before for it (a second program's port of the same name, or the
// port's own earlier one): then it gives up at its deadline, and says so.
TEST(MidiJack, ThePacerWaitsForTheNewConnectionOfItsPortOnly)
{
    JackMidiCapture capture("meloria-pacer-reader");
    ASSERT_TRUE(capture.ok());
    const std::string destination = capture.portName().toStdString();
    jack_client_t* writer = jack_client_open("meloria-pacer-writer", JackNoStartServer, nullptr);
    ASSERT_NE(writer, nullptr);
    jack_port_t* port = jack_port_register(writer, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(jack_activate(writer), 0);

    JackCyclePacer pacer;
    ASSERT_TRUE(pacer.ok());
    EXPECT_TRUE(pacer.connectionsOf("meloria-no-such-client:in").empty());
    const std::vector<std::string> before = pacer.connectionsOf(destination);
    EXPECT_TRUE(before.empty());

    ASSERT_EQ(jack_connect(writer, jack_port_name(port), destination.c_str()), 0);
    EXPECT_TRUE(pacer.afterConnect(destination, "out", before));
    const std::vector<std::string> after = pacer.connectionsOf(destination);
    EXPECT_EQ(after, std::vector<std::string>{jack_port_name(port)});

    // The same connection again, now among those that were there before.
    EXPECT_FALSE(pacer.afterConnect(destination, "out", after));

    jack_deactivate(writer);
    jack_client_close(writer);
}

} // namespace
