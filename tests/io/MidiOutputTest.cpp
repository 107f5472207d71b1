/*
 * Exercises the MIDI output through an Interface whose output writes into a MidiLog. Each sent
 * message appears there as upper-case hex, and each port change as "open N" or "close N". Rig
 * builds that pair and wraps the three voice instructions, and tests drain the log with take()
 * after each step and compare exact event lists. The tests cover single-channel play with MTS
 * retuning, port selection and its races, termination, malformed instructions, channel and mode
 * switches, and MPE channel allocation and bends. Helpers build the expected MTS SysEx, the
 * per-channel range announcement and the MPE silence.
 */
#include "io/Interface.h"
#include "core/WarningLimiter.h"
#include "io/MidiOutRtMidi.h"
#include "tests/io/MidiRecorder.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QRegularExpression>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <utility>

using namespace testsupport;

namespace {

// An interface whose MIDI output records into log, with port 0 ("Synth A")
// open unless told otherwise.
struct Rig
{
    // Opening port 0 logs "open 0", and take() drops it so each test starts from an empty log.
    explicit Rig(bool open = true)
    {
        if (open) {
            EXPECT_TRUE(out()->selectPort(0));
            log->take();
        }
    }
    MidiOutRtMidi* out() const { return static_cast<MidiOutRtMidi*>(iface.midiOutput()); }
    void start(int voice, float frequency, float level = 1.0f)
    {
        iface.receiveInstructions(Interface::VoiceStart, {voice}, {frequency}, {level});
    }
    void glide(QList<int> voices, QList<float> frequencies)
    {
        // Glides carry no level, so every voice gets -1, as release uses.
        QList<float> none(voices.size(), -1.0f);
        iface.receiveInstructions(Interface::VoiceGlide, voices, frequencies, none);
    }
    void release(int voice) { iface.receiveInstructions(Interface::VoiceRelease, {voice}, {-1.0f}, {-1.0f}); }

    // Declared before iface, because members are initialised in declaration order and iface's
    // output is built from log.
    std::shared_ptr<MidiLog> log = std::make_shared<MidiLog>();
    Interface iface{recordedMidiOutput(log), nullptr};
};

QString mts(const QString& entries, int count)
{
    // The count is two hex digits, and each entry is key, semitone, MSB, LSB. For example, mts("20
    // 45 00 00", 1) gives F0 7F 7F 08 02 00 01 20 45 00 00 F7.
    return QString("F0 7F 7F 08 02 00 %1 %2 F7").arg(count, 2, 16, QChar('0')).arg(entries).toUpper();
}

// The pitch-bend range as announced in the MPE mode: the same six messages
// on every channel, channel 0 first.
QStringList rpn(const QString& semitones, const QString& cents)
{
    // Makes 96 messages in all. Semitones and cents are hex data bytes, so rpn("00", "32") is 50
    // cents and rpn("02", "00") is 200.
    QStringList events;
    for (int c = 0; c < 16; ++c) {
        const QString status = QString("B%1 ").arg(c, 0, 16).toUpper();
        events << status + "64 00" << status + "65 00" << status + "06 " + semitones << status + "26 " + cents
               << status + "64 7F" << status + "65 7F";
    }
    return events;
}

QStringList mpeSilence()
{
    // Sends all-notes-off on every channel, then recentres every channel's bend (LSB 00, MSB 40).
    QStringList events;
    for (int c = 0; c < 16; ++c)
        events << QString("B%1 7B 00").arg(c, 0, 16).toUpper();
    for (int c = 0; c < 16; ++c)
        events << QString("E%1 00 40").arg(c, 0, 16).toUpper();
    return events;
}

float centsAbove(float frequency, double cents)
{
    // Scales by 2^(cents/1200); for example, 100 cents above 550 Hz is about 582.7 Hz.
    return float(frequency * std::pow(2.0, cents / 1200.0));
}

// --- Single channel and MTS -------------------------------------------------

TEST(MidiOutput, VoiceStartAt440RetunesItsKeyThenPlaysIt)
{
    // Voice 0 plays key 0x20. The key is first retuned to exactly note 69 (45 00 00), then the
    // note-on follows with velocity 0.5 * 127 = 63.5, truncated to 3F.
    Rig rig;
    rig.start(0, 440.0f, 0.5f);
    EXPECT_EQ(rig.log->take(), QStringList({"F0 7F 7F 08 02 00 01 20 45 00 00 F7", "90 20 3F"}));
    // Release sends only a note-off with velocity 40 and no retuning.
    rig.release(0);
    EXPECT_EQ(rig.log->take(), QStringList({"80 20 40"}));
}

TEST(MidiOutput, MtsEntriesOfFrequencies)
{
    struct Case
    {
        float frequency;
        const char* entry;
        const char* warning;
    };
    const Case cases[] = {
        {440.0f, "45 00 00", nullptr},
        {660.0f, "4C 02 40", nullptr},        // 3/2 above 440
        {550.0f, "48 6E 3E", nullptr},        // 5/4 above 440
        {466.1635f, "46 00 00", nullptr},     // 69.99999: carries through zz and yy
        {20000.0f, "7F 7F 7E", "above"},      // the highest tuning, never "no change"
        {5.0f, "00 00 00", "below"},
        {0.0f, "00 00 00", "below"},
        {std::numeric_limits<float>::quiet_NaN(), "00 00 00", "below"},
    };
    // A fresh rig per case keeps each warning count to that one glide, and a glide alone retunes
    // the key without playing it. For example, 660 Hz is note 76 plus 1.955 cents, and 0.01955 of
    // a semitone in 14 bits is about 320, so MSB 02 and LSB 40.
    for (const Case& c : cases) {
        Rig rig;
        MessageCapture capture;
        rig.glide({0}, {c.frequency});
        EXPECT_EQ(rig.log->take(), QStringList{mts(QString("20 ") + c.entry, 1)}) << c.frequency;
        // Each out-of-range frequency warns exactly once, and in-range ones never warn.
        EXPECT_EQ(capture.count("MTS: Freq sent to MIDI above MIDI range: "),
                  c.warning && QString(c.warning) == "above" ? 1 : 0) << c.frequency;
        EXPECT_EQ(capture.count("MTS: Freq sent to MIDI below MIDI range: "),
                  c.warning && QString(c.warning) == "below" ? 1 : 0) << c.frequency;
    }
}

// A flood of notes outside the MIDI range: a few warnings in full, then a
// count about once a second, for each kind on its own.
TEST(MidiOutput, OutOfRangeWarningsAreRateLimited)
{
    struct Case
    {
        const char* name;
        int channel;
        float frequency;
        const char* fullLine;
        const char* countLine;
    };
    const Case cases[] = {
        {"MTS below", 0, 2.0f, "MTS: Freq sent to MIDI below MIDI range: ",
         "MIDI: %1 more frequencies sent to MIDI below MIDI range"},
        {"MTS above", 0, 20000.0f, "MTS: Freq sent to MIDI above MIDI range: ",
         "MIDI: %1 more frequencies sent to MIDI above MIDI range"},
        {"MPE below", -1, 2.0f, "MTS: Freq sent to MIDI below MIDI range: ",
         "MIDI: %1 more frequencies sent to MIDI below MIDI range"},
        {"MPE above", -1, 20000.0f, "MTS: Freq sent to MIDI above MIDI range: ",
         "MIDI: %1 more frequencies sent to MIDI above MIDI range"},
        // 15000 Hz bends about 100 cents above note 127, beyond the 50 cents.
        {"MPE bend", -1, 15000.0f, "MPE Pitch-bend factor exceeds +-1.", "MPE: %1 more pitch-bend factors exceeded +-1."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.out()->setChannel(c.channel);
        MessageCapture capture;
        QElapsedTimer clock;
        clock.start();
        long notes = 0;
        // Notes for a bit over two seconds, and at least a thousand however
        // slowly the machine runs them.
        while (clock.elapsed() < 2300 || notes <= 1000) {
            rig.start(0, c.frequency);
            rig.release(0);
            ++notes;
        }
        const qint64 floodMs = clock.elapsed();
        // Term closes the port, which also reports the count still pending since the last
        // one-second line.
        rig.iface.term();
        ASSERT_GT(notes, 1000);

        EXPECT_EQ(capture.count(c.fullLine), WarningLimiter::BURST);
        // The count lines contain + and ., which are regex operators. They are escaped before %1
        // becomes the digit group, so the pattern matches the text literally.
        const QRegularExpression countPattern(QString(c.countLine).replace("+", "\\+").replace(".", "\\.").arg("(\\d+)"));
        int countLines = 0;
        long counted = 0;
        for (const QString& message : capture.messages()) {
            const QRegularExpressionMatch match = countPattern.match(message);
            if (match.hasMatch()) {
                ++countLines;
                counted += match.captured(1).toLong();
            }
        }
        // About one a second while the flood lasts, the rest when the port
        // closes; together with the full lines, every occurrence.
        EXPECT_GE(countLines, 2);
        EXPECT_LE(countLines, floodMs / 1000 + 2) << "notes for " << floodMs << " ms";
        // Every out-of-range note is either one of the BURST full lines or part of a count, none
        // lost and none counted twice.
        EXPECT_EQ(counted + WarningLimiter::BURST, notes);
    }
}

TEST(MidiOutput, VelocityIsTheLevelTimes127ClampedToADataByte)
{
    // Negative and NaN levels give 00; levels above 1, huge or infinite give 7F.
    const std::pair<float, const char*> cases[] = {
        {0.5f, "3F"}, {1.0f, "7F"}, {0.0f, "00"}, {1.5f, "7F"}, {-0.2f, "00"}, {1e9f, "7F"},
        {std::numeric_limits<float>::quiet_NaN(), "00"}, {std::numeric_limits<float>::infinity(), "7F"},
    };
    for (const auto& [level, velocity] : cases) {
        Rig rig;
        rig.start(0, 440.0f, level);
        const QStringList events = rig.log->take();
        ASSERT_EQ(events.size(), 2) << level;
        EXPECT_EQ(events[1], QString("90 20 ") + velocity) << level;
    }
    Rig rig;
    // voiceOn takes a velocity directly and clamps it the same way. Voice 1 is key 0x21, and no
    // MTS is sent because voiceOn only plays the key.
    rig.out()->voiceOn(1, 200);
    rig.out()->voiceOn(1, -5);
    EXPECT_EQ(rig.log->take(), QStringList({"90 21 7F", "90 21 00"}));
}

TEST(MidiOutput, SeveralVoicesGoInOneMessageAndEachKeyIsAlteredOnce)
{
    Rig rig;
    // Two voices in one glide share one SysEx with count 2, and retuning voice 0 again makes a
    // second message.
    rig.glide({0, 1}, {440.0f, 660.0f});
    rig.glide({0}, {550.0f});
    EXPECT_EQ(rig.log->take(), QStringList({mts("20 45 00 00 21 4C 02 40", 2), mts("20 48 6E 3E", 1)}));
    // The reset tunes each altered key back to its own semitone (key 20 to 20). Key 20 is listed
    // once, although it was retuned twice.
    rig.out()->resetTuningAlteredVoices();
    EXPECT_EQ(rig.log->take(), QStringList{"F0 7F 7F 08 02 00 02 20 20 00 00 21 21 00 00 F7"});
    // After a reset no key is altered, so a second reset sends nothing.
    rig.out()->resetTuningAlteredVoices();
    EXPECT_TRUE(rig.log->take().isEmpty());
}

TEST(MidiOutput, KeysWrapSoEveryVoiceKeepsAKeyOfItsOwn)
{
    Rig rig;
    // The key is the voice plus 32, wrapping at 128: 95 gives 127, 96 gives 0 and 127 gives 31.
    // Voices outside 0..127 get -1.
    EXPECT_EQ(rig.out()->keyForVoice(0), 32);
    EXPECT_EQ(rig.out()->keyForVoice(95), 127);
    EXPECT_EQ(rig.out()->keyForVoice(96), 0);
    EXPECT_EQ(rig.out()->keyForVoice(127), 31);
    EXPECT_EQ(rig.out()->keyForVoice(128), -1);
    EXPECT_EQ(rig.out()->keyForVoice(-1), -1);

    // Voice 96 plays key 00. Voices 128 and -1 have no key, so their start and release send
    // nothing.
    rig.start(96, 440.0f);
    rig.release(96);
    rig.start(128, 440.0f);
    rig.release(-1);
    EXPECT_EQ(rig.log->take(), QStringList({mts("00 45 00 00", 1), "90 00 7F", "80 00 40"}));
}

TEST(MidiOutput, AGlissandoOfAllVoicesIsSplitIntoMessagesOfAt127Entries)
{
    Rig rig;
    QList<int> voices;
    QList<float> frequencies;
    for (int v = 0; v < 128; ++v) {
        voices << v;
        frequencies << 440.0f;
    }
    // 128 entries exceed the 127 one message can count. Voices 0..126 go in the first message, and
    // voice 127 (key 1F) goes alone in the second.
    rig.glide(voices, frequencies);
    ASSERT_EQ(rig.log->messages.size(), 2u);
    // Seven header bytes and F7 make 8, plus 4 bytes per entry; byte 6 holds the count.
    EXPECT_EQ(rig.log->messages[0].size(), 8u + 4u * 127u);
    EXPECT_EQ(rig.log->messages[0][6], 127);
    EXPECT_EQ(hex(rig.log->messages[1]), mts("1F 45 00 00", 1));
    rig.log->take();

    rig.out()->resetTuningAlteredVoices();
    ASSERT_EQ(rig.log->messages.size(), 2u);
    EXPECT_EQ(rig.log->messages[0][6], 127);
    EXPECT_EQ(rig.log->messages[0].back(), 0xF7);
    EXPECT_EQ(hex(rig.log->messages[1]), mts("1F 1F 00 00", 1));
}

// --- Ports ------------------------------------------------------------------

TEST(MidiOutput, APortChangeSilencesTheOldPortFirst)
{
    Rig rig;
    rig.start(0, 440.0f);
    rig.start(1, 660.0f);
    rig.log->take();

    // Port 0 first gets all-notes-off on channel 0 and the reset of keys 20 and 21, and only then
    // is it closed and port 1 opened.
    EXPECT_TRUE(rig.out()->selectPort(1));
    EXPECT_EQ(rig.log->take(), QStringList({"B0 7B 00", "F0 7F 7F 08 02 00 02 20 20 00 00 21 21 00 00 F7",
                                            "close 0", "open 1"}));
    EXPECT_EQ(rig.out()->portName(), "Synth B");
    // The reset emptied the altered keys: the next change resets nothing.
    EXPECT_TRUE(rig.out()->selectPort(0));
    EXPECT_EQ(rig.log->take(), QStringList({"B0 7B 00", "close 1", "open 0"}));
}

TEST(MidiOutput, PortSelectionByNameAndIndex)
{
    Rig rig(false);
    EXPECT_FALSE(rig.out()->isPortOpen());
    EXPECT_EQ(rig.out()->portName(), "- deactivated -");
    EXPECT_EQ(rig.out()->availablePorts(), QStringList({"Synth A", "Synth B"}));

    EXPECT_TRUE(rig.out()->selectPort(QString("Synth B")));
    EXPECT_TRUE(rig.out()->isPortOpen());
    EXPECT_EQ(rig.out()->portName(), "Synth B");

    // Names are matched exactly, so "synth a" matches nothing. Any name that matches no port,
    // including the deactivated label and an empty name, closes the open port and returns false.
    const struct
    {
        QString name;
    } closing[] = {{"synth a"}, {"- deactivated -"}, {"deactivated"}, {""}};
    for (const auto& c : closing) {
        rig.out()->selectPort(QString("Synth B"));
        EXPECT_FALSE(rig.out()->selectPort(c.name)) << c.name.toStdString();
        EXPECT_FALSE(rig.out()->isPortOpen());
        EXPECT_EQ(rig.out()->portName(), "- deactivated -");
        EXPECT_EQ(rig.log->openPort, -1);
    }
    // Indices outside 0..1 fail and also leave the port closed.
    for (int index : {-1, 2, 99}) {
        rig.out()->selectPort(0);
        EXPECT_FALSE(rig.out()->selectPort(index)) << index;
        EXPECT_FALSE(rig.out()->isPortOpen());
    }
}

// Ports are opened by position; a port of another program that comes or
// goes while a port is being opened by name must not leave the output
// connected to the wrong port.
TEST(MidiOutput, APortChosenByNameIsTheOneOpenedWhenThePortsMoveMeanwhile)
{
    // In the first case the list shrinks, so Synth B sits at index 1 when it opens. In the second,
    // the first open lands on Synth A at index 1, and the output closes it and opens index 2.
    const struct
    {
        const char* what;
        QStringList before;
        std::function<void(QStringList&)> change;
        QStringList events;
    } cases[] = {
        {"a port before it went away", {"Gone", "Synth A", "Synth B"},
         [](QStringList& ports) { ports.removeFirst(); }, {"open 1"}},
        {"a port came before it", {"Synth A", "Synth B"},
         [](QStringList& ports) { ports.prepend("New"); }, {"open 1", "close 1", "open 2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(false);
        rig.log->ports = c.before;
        bool changed = false;
        // beforeOpen runs just before each open, and std::exchange limits the change to the first
        // open.
        rig.log->beforeOpen = [&] {
            if (!std::exchange(changed, true))
                c.change(rig.log->ports);
        };
        EXPECT_TRUE(rig.out()->selectPort(QString("Synth B")));
        EXPECT_EQ(rig.out()->portName(), "Synth B");
        // openPort is the index the recorder really opened, so this checks the port actually
        // connected and not only the output's idea of it.
        EXPECT_EQ(rig.log->ports.value(rig.log->openPort), "Synth B");
        EXPECT_EQ(rig.log->take(), c.events);
    }

    // Ports that keep moving: after a few tries the port stays closed.
    Rig rig(false);
    rig.log->ports = {"Synth A", "Synth B"};
    // Every open shifts the ports again, so no open ever lands on Synth B.
    rig.log->beforeOpen = [&] { rig.log->ports.prepend("New"); };
    EXPECT_FALSE(rig.out()->selectPort(QString("Synth B")));
    EXPECT_FALSE(rig.out()->isPortOpen());
    EXPECT_EQ(rig.out()->portName(), "- deactivated -");
    EXPECT_EQ(rig.log->openPort, -1);
}

TEST(MidiOutput, PortFailuresLeaveThePortClosed)
{
    Rig rig(false);
    rig.log->ports = {"One", "Two", "Three"};
    // Port 1 reports no name. The listing still gives it a name other than the deactivated label,
    // and selecting by that name opens it.
    rig.log->unnamedPorts = {1};
    const QStringList ports = rig.out()->availablePorts();
    ASSERT_EQ(ports.size(), 3);
    EXPECT_EQ(ports[0], "One");
    EXPECT_EQ(ports[2], "Three");
    EXPECT_NE(ports[1], "- deactivated -");
    EXPECT_TRUE(rig.out()->selectPort(ports[1]));
    EXPECT_EQ(rig.out()->portName(), ports[1]);

    // With opens failing, selecting port 0 silences and closes port 1 and then fails, and the next
    // note start sends nothing. The first logged event is the earlier open of port 1, not yet
    // taken.
    rig.log->failOpen = true;
    EXPECT_FALSE(rig.out()->selectPort(0));
    EXPECT_FALSE(rig.out()->isPortOpen());
    EXPECT_EQ(rig.out()->portName(), "- deactivated -");
    rig.start(0, 440.0f);
    EXPECT_EQ(rig.log->take(), QStringList({"open 1", "B0 7B 00", "close 1"}));
}

TEST(MidiOutput, TermSilencesAndClosesAndNothingIsSentAfterIt)
{
    Rig rig;
    rig.start(0, 440.0f);
    rig.log->take();
    // Term sends all-notes-off, resets the retuned key 20 and closes the port. Afterwards the
    // client is gone, so notes, port choices and the port list all come up empty.
    rig.iface.term();
    EXPECT_EQ(rig.log->take(), QStringList({"B0 7B 00", mts("20 20 00 00", 1), "close 0"}));
    EXPECT_FALSE(rig.out()->isPortOpen());
    EXPECT_EQ(rig.out()->portName(), "- deactivated -");
    EXPECT_EQ(rig.out()->client(), nullptr);
    rig.start(0, 440.0f);
    EXPECT_FALSE(rig.out()->selectPort(0));
    EXPECT_TRUE(rig.out()->availablePorts().isEmpty());
    EXPECT_TRUE(rig.log->take().isEmpty());
}

// --- Interface ----------------------------------------------------------------

TEST(Interface, InstructionsThatSendNothing)
{
    Rig rig(false);
    rig.start(0, 440.0f);  // no port open
    EXPECT_TRUE(rig.log->take().isEmpty());

    rig.out()->selectPort(0);
    rig.log->take();
    rig.release(0);  // the note-off alone
    EXPECT_EQ(rig.log->take(), QStringList({"80 20 40"}));

    // None of these is sent: parameter codes 0 and 3, an empty voice list, a missing velocity,
    // fewer frequencies than voices, and two voices with one frequency and one level.
    rig.iface.receiveInstructions(1, {}, {}, {});
    rig.iface.receiveInstructions(0, {0}, {440.0f}, {1.0f});
    rig.iface.receiveInstructions(3, {0}, {440.0f}, {1.0f});
    rig.iface.receiveInstructions(1, {0}, {440.0f}, {});           // no velocity
    rig.iface.receiveInstructions(1, {0, 1}, {440.0f}, {1.0f});    // a frequency short
    rig.iface.receiveInstructions(2, {0, 1}, {440.0f}, {-1.0f});
    EXPECT_TRUE(rig.log->take().isEmpty());
}

TEST(Interface, EachInstructionReachesOnePortWhole)
{
    // The audio thread plays notes while the GUI thread switches ports: every
    // retuning is followed by its note-on on the same port, nothing goes to a
    // closed port.
    Rig rig;
    // Discards all Qt messages while the threads race, and the previous handler is put back after
    // the join.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    std::thread audio([&] {
        for (int i = 0; i < 10000; ++i) {
            rig.start(i % 8, 440.0f + float(i % 50));
            rig.release(i % 8);
        }
    });
    // This thread alternates ports 0 and 1, and every seventh step it switches between MPE and a
    // single channel.
    for (int i = 0; i < 2000; ++i) {
        rig.out()->selectPort(i % 2);
        if (i % 7 == 0)
            rig.out()->setChannel(i % 3 == 0 ? -1 : i % 16);
    }
    audio.join();
    qInstallMessageHandler(previous);

    const QStringList events = rig.log->take();
    for (int i = 0; i < events.size(); ++i) {
        ASSERT_FALSE(events[i].startsWith("CLOSED")) << i;
        // A single-channel start: MTS then its note-on. (A tuning reset
        // tunes a key to itself: "20 20 00 00".)
        const QStringList bytes = events[i].split(' ');
        // Only a one-entry retuning that moves a key off its own semitone belongs to a note start;
        // resets from port changes are skipped.
        if (events[i].startsWith("F0 7F 7F 08 02 00 01") && bytes[7] != bytes[8]) {
            ASSERT_LT(i + 1, events.size());
            EXPECT_TRUE(events[i + 1].startsWith("9")) << i << " " << events[i + 1].toStdString();
        }
    }
}

// --- Channels and modes -------------------------------------------------------

TEST(MidiOutput, ChangingTheSingleChannelEndsTheNotesOfTheOldOne)
{
    Rig rig;
    rig.out()->setChannel(3);
    rig.log->take();
    rig.start(0, 440.0f);
    // Moving from channel 3 to 7 sends all-notes-off on channel 3 only, and voice 1 then plays on
    // channel 7.
    rig.out()->setChannel(7);
    rig.start(1, 440.0f);
    EXPECT_EQ(rig.log->take(), QStringList({mts("20 45 00 00", 1), "93 20 7F", "B3 7B 00", mts("21 45 00 00", 1),
                                            "97 21 7F"}));
    EXPECT_EQ(rig.out()->channel(), 7);
    rig.out()->setChannel(7);
    EXPECT_TRUE(rig.log->take().isEmpty());
}

TEST(MidiOutput, ChannelOutsideTheRangeChangesNothing)
{
    Rig rig;
    rig.out()->setChannel(5);
    rig.log->take();
    // Channels 16, -2 and 1000 are rejected without any message; -1 and 0..15 are the values
    // accepted elsewhere.
    for (int channel : {16, -2, 1000}) {
        rig.out()->setChannel(channel);
        EXPECT_EQ(rig.out()->channel(), 5);
    }
    EXPECT_TRUE(rig.log->take().isEmpty());
}

TEST(MidiOutput, ModeSwitchesWithAPortOpen)
{
    Rig rig;
    rig.out()->setChannel(2);
    rig.start(0, 440.0f);
    rig.log->take();

    // Entering MPE ends channel 2's notes and then announces the stored range of 50 cents (00 32)
    // on every channel.
    rig.out()->setChannel(-1);
    EXPECT_EQ(rig.log->take(), QStringList{"B2 7B 00"} + rpn("00", "32"));
    EXPECT_EQ(rig.out()->channel(), -1);

    rig.start(0, 550.0f);
    rig.log->take();
    // Leaving MPE silences every channel and restores 200 cents (02 00) before channel 4 is used.
    rig.out()->setChannel(4);
    EXPECT_EQ(rig.log->take(), mpeSilence() + rpn("02", "00"));
    EXPECT_EQ(rig.out()->channel(), 4);

    // The retuned key of the single-channel note was kept through MPE.
    rig.out()->selectPort(1);
    EXPECT_EQ(rig.log->take(), QStringList({"B4 7B 00", mts("20 20 00 00", 1), "close 0", "open 1"}));
}

TEST(MidiOutput, ModeSwitchesWithThePortClosedSendNothing)
{
    Rig rig(false);
    // With no port open, mode switches only change the stored channel.
    rig.out()->setChannel(-1);
    rig.out()->setChannel(3);
    rig.out()->setChannel(-1);
    EXPECT_TRUE(rig.log->take().isEmpty());
    EXPECT_EQ(rig.out()->channel(), -1);
    // Opening a port in MPE mode announces the range.
    rig.out()->selectPort(0);
    EXPECT_EQ(rig.log->take(), QStringList{"open 0"} + rpn("00", "32"));
}

// --- MPE ------------------------------------------------------------------------

Rig* mpeRig(Rig& rig, int range)
{
    // The mode is set before the range, so the range is announced on the open port, and take()
    // discards that announcement.
    rig.out()->setChannel(-1);
    rig.out()->mpeSetPitchBendRange(range);
    rig.log->take();
    return &rig;
}

TEST(Mpe, NoteStartsBendTheirChannelFromTheNearestNote)
{
    Rig rig;
    mpeRig(rig, 50);
    rig.start(0, 440.0f, 0.5f);
    rig.start(1, 550.0f, 0.5f);
    rig.start(2, 660.0f, 0.5f);
    // Voices take channels 0, 1 and 2, each bent from its nearest key, with LSB before MSB. 440 Hz
    // is exactly note 69 (E0 00 40). 550 Hz is key 73 (49) less 13.686 cents; at range 50 that is
    // 8192 * (1 - 13.686/50), about 5950, giving 3E 2E. 660 Hz is key 76 plus 1.955 cents, about
    // 8512, giving 40 42.
    EXPECT_EQ(rig.log->take(),
              QStringList({"E0 00 40", "90 45 3F", "E1 3E 2E", "91 49 3F", "E2 40 42", "92 4C 3F"}));
    rig.release(1);
    EXPECT_EQ(rig.log->take(), QStringList({"81 49 40"}));
}

TEST(Mpe, GlissandiAreLimitedByTheRange)
{
    struct Case
    {
        double cents;
        const char* bend;
    };
    const Case cases[] = {
        {0.0, "E0 40 3C"},    // -13.686 cents from note 73
        {100.0, "E0 0C 56"},  // +86.314 cents
        {300.0, "E0 59 6F"},  // limited to +200 from the exact pitch
        {200.0, "E0 59 6F"},
        {-300.0, "E0 26 09"}, // limited to -200: -213.686 cents
    };
    for (const Case& c : cases) {
        Rig rig;
        mpeRig(rig, 250);
        // The start at 550 Hz picks key 73 with -13.686 cents. The glide keeps that key and sends
        // only a new bend, scaled to range 250.
        rig.start(0, 550.0f);
        rig.log->take();
        rig.glide({0}, {centsAbove(550.0f, c.cents)});
        EXPECT_EQ(rig.log->take(), QStringList{c.bend}) << c.cents;
    }
    // At range 50 the glissando has no share at all.
    Rig rig;
    mpeRig(rig, 50);
    rig.start(0, 550.0f);
    rig.log->take();
    rig.glide({0}, {centsAbove(550.0f, 100.0)});
    // E0 3E 2E is the start's own -13.686-cent bend at range 50, so the 100-cent glide moved
    // nothing.
    EXPECT_EQ(rig.log->take(), QStringList{"E0 3E 2E"});
}

TEST(Mpe, AFrequencyAboveTheRangeTakesTheHighestNoteAndTheExtremeBend)
{
    Rig rig;
    mpeRig(rig, 50);
    MessageCapture capture;
    rig.start(0, 15000.0f);
    // 15000 Hz lies above note 127, so the note is clamped to 7F, the bend is pinned at 7F 7F, and
    // each warning comes once.
    EXPECT_EQ(rig.log->take(), QStringList({"E0 7F 7F", "90 7F 7F"}));
    EXPECT_EQ(capture.count("MTS: Freq sent to MIDI above MIDI range: "), 1);
    EXPECT_EQ(capture.count("MPE Pitch-bend factor exceeds +-1."), 1);
}

TEST(Mpe, VoicesKeepTheirChannelsAndNewVoicesTakeTheLowestFreeOne)
{
    Rig rig;
    mpeRig(rig, 50);
    rig.start(0, 440.0f);
    rig.start(1, 440.0f);
    rig.release(0);
    rig.log->take();
    rig.glide({1}, {440.0f});
    rig.start(7, 440.0f);
    // Voice 1 keeps channel 1 for its glide. Voice 7 takes channel 0, freed by voice 0's release,
    // rather than channel 2.
    EXPECT_EQ(rig.log->take(), QStringList({"E1 00 40", "E0 00 40", "90 45 7F"}));
}

TEST(Mpe, OnlyANoteStartTakesAChannel)
{
    Rig rig;
    mpeRig(rig, 50);
    rig.glide({3, 4}, {440.0f, 550.0f});
    rig.out()->voiceOn(3, 100);
    rig.release(4);
    // Voices 3 and 4 hold no channel, so their glide, voiceOn and release are dropped.
    EXPECT_TRUE(rig.log->take().isEmpty());
}

TEST(Mpe, ASeventeenthVoiceGetsNothingUntilAChannelIsFree)
{
    Rig rig;
    mpeRig(rig, 50);
    for (int v = 0; v < 16; ++v)
        rig.start(v, 440.0f);
    rig.log->take();
    MessageCapture capture;
    rig.start(16, 440.0f);
    rig.glide({16}, {445.0f});
    rig.release(16);
    EXPECT_TRUE(rig.log->take().isEmpty());
    // Only the start warns; the channel-less voice's glide and release send and warn nothing.
    EXPECT_EQ(capture.count("All MPE channels in use!"), 1);

    // A flood of voices beyond the sixteenth is told a few times, then counted.
    for (int n = 0; n < 100; ++n)
        rig.start(16, 440.0f);
    EXPECT_EQ(capture.count("All MPE channels in use!"), WarningLimiter::BURST);
    EXPECT_TRUE(rig.log->take().isEmpty());

    rig.release(9);
    rig.start(16, 440.0f);
    // Releasing voice 9 frees channel 9, and voice 16 takes it with a centred bend.
    EXPECT_EQ(rig.log->take(), QStringList({"89 45 40", "E9 00 40", "99 45 7F"}));
}

TEST(Mpe, AVoiceThatStartsAgainEndsItsStaleNoteFirst)
{
    Rig rig;
    mpeRig(rig, 50);
    rig.start(0, 440.0f);
    rig.start(0, 550.0f);
    // Restarting voice 0 keeps channel 0. It first sends a note-off for key 45, then the new bend
    // and note.
    EXPECT_EQ(rig.log->take(), QStringList({"E0 00 40", "90 45 7F", "80 45 40", "E0 3E 2E", "90 49 7F"}));
}

TEST(Mpe, ChannelsAreFreedWhenThePortOrTheModeChanges)
{
    Rig rig;
    mpeRig(rig, 50);
    rig.start(0, 440.0f);
    rig.out()->selectPort(1);
    rig.log->take();
    // Voice 0's note ended with the old port: its glissando sends nothing,
    // and a new voice takes channel 0.
    rig.glide({0}, {445.0f});
    rig.start(5, 550.0f);
    // Voice 5 gets channel 0 because the port change freed every channel.
    EXPECT_EQ(rig.log->take(), QStringList({"E0 3E 2E", "90 49 7F"}));

    rig.out()->setChannel(0);
    rig.out()->setChannel(-1);
    rig.log->take();
    rig.release(5);
    rig.glide({5}, {445.0f});
    // The trip through channel 0 freed the channels, so voice 5 holds none and its release and
    // glide send nothing.
    EXPECT_TRUE(rig.log->take().isEmpty());
}

TEST(Mpe, APortChangeInMpeModeResetsTheOldPortAndAnnouncesTheRangeToTheNewOne)
{
    Rig rig;
    mpeRig(rig, 250);
    rig.out()->selectPort(1);
    // The old port is silenced and set back to 200 cents. The new port hears 250 cents as 2
    // semitones and 50 cents (02 32), and term resets the same way before closing.
    EXPECT_EQ(rig.log->take(), mpeSilence() + rpn("02", "00") + QStringList({"close 0", "open 1"}) + rpn("02", "32"));
    rig.iface.term();
    EXPECT_EQ(rig.log->take(), mpeSilence() + rpn("02", "00") + QStringList{"close 1"});
}

TEST(Mpe, PitchBendRangeIsSentOnlyInMpeModeWithAPortOpen)
{
    Rig rig;
    rig.out()->mpeSetPitchBendRange(250);  // single-channel mode
    EXPECT_TRUE(rig.log->take().isEmpty());
    EXPECT_EQ(rig.out()->pitchBendRange(), 250);

    rig.out()->setChannel(-1);
    rig.log->take();
    rig.out()->mpeSetPitchBendRange(200);
    EXPECT_EQ(rig.log->take(), rpn("02", "00"));

    // selectPort(-1) closes the port; the range is still stored for the next open.
    rig.out()->selectPort(-1);
    rig.log->take();
    rig.out()->mpeSetPitchBendRange(50);
    EXPECT_TRUE(rig.log->take().isEmpty());
    EXPECT_EQ(rig.out()->pitchBendRange(), 50);

    // A range the RPN cannot carry is limited to what it can.
    rig.out()->mpeSetPitchBendRange(-100);
    EXPECT_EQ(rig.out()->pitchBendRange(), 0);
    rig.out()->mpeSetPitchBendRange(20000);
    EXPECT_EQ(rig.out()->pitchBendRange(), 12799);
}

} // namespace
