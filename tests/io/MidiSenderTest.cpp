#include "io/InstructionRing.h"
#include "io/Interface.h"
#include "io/MidiOutRtMidi.h"
#include "tests/io/MidiRecorder.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QMutexLocker>

#include <chrono>
#include <future>
#include <thread>

using namespace testsupport;

namespace {

struct Instruction
{
    int parameter;
    QList<int> voices;
    QList<float> value1;
    QList<float> value2;
};

// What goes in comes out whole: the lists as they were, also when the
// value lists are shorter than the voices (the interface judges those).
TEST(InstructionRing, InstructionsComeOutAsTheyWentIn)
{
    QList<int> all;
    QList<float> frequencies;
    QList<float> none;
    for (int v = 0; v < InstructionRing::MAX_VOICES; ++v) {
        all << v;
        frequencies << 100.0f + float(v);
        none << -1.0f;
    }
    const Instruction cases[] = {
        {Interface::VoiceStart, {3}, {440.0f}, {0.5f}},
        {Interface::VoiceGlide, {0, 1, 2}, {1.0f, 2.0f, 3.0f}, {-1.0f, -1.0f, -1.0f}},
        {Interface::VoiceRelease, {7}, {-1.0f}, {-1.0f}},
        {Interface::VoiceStart, {0, 1}, {440.0f}, {}},
        {Interface::VoiceGlide, all, frequencies, none},
    };
    InstructionRing ring;
    for (const Instruction& c : cases)
        ASSERT_TRUE(ring.push(c.parameter, c.voices, c.value1, c.value2));
    for (const Instruction& c : cases) {
        Instruction out{};
        ASSERT_TRUE(ring.pop(out.parameter, out.voices, out.value1, out.value2));
        EXPECT_EQ(out.parameter, c.parameter);
        EXPECT_EQ(out.voices, c.voices);
        EXPECT_EQ(out.value1, c.value1);
        EXPECT_EQ(out.value2, c.value2);
    }
    Instruction out{};
    EXPECT_FALSE(ring.pop(out.parameter, out.voices, out.value1, out.value2));
    EXPECT_EQ(ring.lost(), 0u);
}

// A full ring drops the instruction that does not fit, whole, and counts it;
// an instruction without voices, or with more than one carries, is dropped.
TEST(InstructionRing, WhatDoesNotFitIsDroppedWholeAndCounted)
{
    InstructionRing ring;
    QList<int> voices;
    QList<float> values;
    for (int v = 0; v < 100; ++v) {
        voices << v;
        values << float(v);
    }
    std::size_t pushed = 0;
    while (ring.push(Interface::VoiceGlide, voices, values, values))
        ++pushed;
    EXPECT_EQ(pushed, InstructionRing::SLOTS / 100);
    EXPECT_EQ(ring.lost(), 1u);
    EXPECT_FALSE(ring.push(Interface::VoiceStart, {}, {}, {}));
    QList<int> tooMany;
    for (int v = 0; v <= InstructionRing::MAX_VOICES; ++v)
        tooMany << v;
    EXPECT_FALSE(ring.push(Interface::VoiceGlide, tooMany, {}, {}));
    EXPECT_EQ(ring.lost(), 3u);

    int parameter = 0;
    QList<int> outVoices;
    QList<float> out1;
    QList<float> out2;
    std::size_t popped = 0;
    while (ring.pop(parameter, outVoices, out1, out2)) {
        EXPECT_EQ(outVoices, voices);
        ++popped;
    }
    EXPECT_EQ(popped, pushed);
    EXPECT_TRUE(ring.push(Interface::VoiceStart, {1}, {440.0f}, {1.0f}));
}

// The audio thread only queues: while another thread holds the MIDI output
// (as the GUI thread does while a port opens or closes, which can take many
// milliseconds), queuing goes on, and the sender thread sends everything in
// its order once the output is free again.
TEST(MidiSender, TheAudioThreadNeverWaitsForTheMidiOutput)
{
    auto log = std::make_shared<MidiLog>();
    Interface iface(recordedMidiOutput(log), nullptr);
    MidiOutput* out = iface.midiOutput();
    ASSERT_TRUE(out->selectPort(0));
    log->take();

    std::promise<void> held;
    std::promise<void> release;
    std::thread gui([&] {
        QMutexLocker lock(out->mutex());
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();

    constexpr int NOTES = 200;
    auto audio = std::async(std::launch::async, [&] {
        for (int i = 0; i < NOTES; ++i) {
            iface.queueInstructions(Interface::VoiceStart, {i % 128}, {440.0f}, {1.0f});
            iface.queueInstructions(Interface::VoiceRelease, {i % 128}, {-1.0f}, {-1.0f});
        }
    });
    // A deadline only so that a regression fails instead of hanging: the
    // queuing does not wait for the output at all.
    const bool queued = audio.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    release.set_value();
    gui.join();
    ASSERT_TRUE(queued) << "the audio thread waited for the MIDI output";
    ASSERT_TRUE(iface.waitUntilSent(20000));

    // Everything arrived, in order: per note its retuning, note-on and
    // note-off.
    const QStringList events = log->take();
    ASSERT_EQ(events.size(), 3 * NOTES);
    for (int i = 0; i < NOTES; ++i) {
        const int k = (32 + i % 128) % 128;
        const QString key = QString("%1").arg(k, 2, 16, QChar('0')).toUpper();
        EXPECT_TRUE(events[3 * i].startsWith("F0 7F 7F 08 02 00 01 " + key)) << i << " " << events[3 * i].toStdString();
        EXPECT_TRUE(events[3 * i + 1].startsWith("90 " + key)) << i << " " << events[3 * i + 1].toStdString();
        EXPECT_TRUE(events[3 * i + 2].startsWith("80 " + key)) << i << " " << events[3 * i + 2].toStdString();
    }
    EXPECT_EQ(iface.lostInstructions(), 0u);
}

// The audio thread wakes the sender only when it sleeps, once per sleep. An
// instruction queued just as the sender goes to sleep is still sent without
// waiting for another: one instruction at a time, each waited for, meets
// the sender at every point of its way to sleep.
TEST(MidiSender, NoInstructionWaitsForTheNextOneToWakeTheSender)
{
    auto log = std::make_shared<MidiLog>();
    Interface iface(recordedMidiOutput(log), nullptr);
    ASSERT_TRUE(iface.midiOutput()->selectPort(0));
    log->take();
    constexpr int ROUNDS = 2000;
    std::thread audio([&] {
        for (int i = 0; i < ROUNDS; ++i) {
            iface.queueInstructions(Interface::VoiceRelease, {i % 128}, {-1.0f}, {-1.0f});
            // A deadline only so that a lost wake-up fails instead of hanging.
            if (!iface.waitUntilSent(10000)) {
                ADD_FAILURE() << "instruction " << i << " waited for the next one";
                return;
            }
        }
    });
    audio.join();
    EXPECT_EQ(log->take().size(), ROUNDS);
}

// With no port open nothing is queued; what is queued before term still
// goes out as term silences the port, and nothing after it.
TEST(MidiSender, TermSendsWhatWasQueuedThenSilences)
{
    auto log = std::make_shared<MidiLog>();
    Interface iface(recordedMidiOutput(log), nullptr);
    iface.queueInstructions(Interface::VoiceStart, {0}, {440.0f}, {1.0f});
    ASSERT_TRUE(iface.waitUntilSent());
    EXPECT_TRUE(log->take().isEmpty());

    ASSERT_TRUE(iface.midiOutput()->selectPort(0));
    log->take();
    std::thread audio([&] { iface.queueInstructions(Interface::VoiceStart, {0}, {440.0f}, {1.0f}); });
    audio.join();
    iface.term();
    const QStringList events = log->take();
    ASSERT_GE(events.size(), 3);
    EXPECT_TRUE(events[0].startsWith("F0 7F 7F 08 02 00 01 20 45")) << events.join(" | ").toStdString();
    EXPECT_EQ(events[1], "90 20 7F");
    EXPECT_EQ(events[2], "B0 7B 00");
    iface.queueInstructions(Interface::VoiceStart, {0}, {440.0f}, {1.0f});
    EXPECT_TRUE(log->take().isEmpty());
}

} // namespace
