#pragma once

#include "io/InstructionRing.h"
#include "model/PlayerConstants.h"

#include <QList>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include <semaphore.h>

class MidiOutput;

// The external protocol interface: the bridge from the player to MIDI. It
// owns the MIDI output, creates it when built, and turns each instruction the
// player emits for its voices into calls of the MIDI output.
//
// Threads:
// - GUI thread: construction, term, midiOutput(), waitUntilSent.
// - Audio thread (or the patch thread while it holds the player's state):
//   queueInstructions, connected directly to the player's
//   instructionsToInterface. It only writes the instruction into a
//   preallocated ring and wakes the sender thread: it takes no lock, never
//   waits and allocates nothing, so a port that opens or closes on the GUI
//   thread (which holds the MIDI output's mutex meanwhile) never stalls audio.
// - The interface's MIDI sender thread takes the instructions from the ring in
//   their order and runs receiveInstructions for each.
// - receiveInstructions itself runs on any thread but the audio thread (the
//   sender thread, or a test or tool that plays the instructions directly):
//   it holds the MIDI output's mutex across the whole instruction, so each
//   instruction goes completely to the port that was open when it began, or
//   not at all.
class Interface : public QObject
{
    Q_OBJECT

public:
    // The instructions of the player.
    enum Instruction {
        VoiceStart = PlayerConstants::INSTRUCTION_VOICE_START,    // one voice; value1: frequency in Hz,
                                                                  // value2: level 0 to 1 of its velocity
        VoiceGlide = PlayerConstants::INSTRUCTION_VOICE_GLIDE,    // voices change pitch; value1: frequencies
        VoiceRelease = PlayerConstants::INSTRUCTION_VOICE_RELEASE // one voice
    };

    // Creates the MIDI output over RtMidi and its client. When RtMidi cannot
    // create the client, the program ends with exit status 1.
    explicit Interface(QObject* parent = nullptr);
    // Takes over an output made elsewhere (tests give one over a recorder)
    // and initialises it.
    Interface(MidiOutput* output, QObject* parent);
    ~Interface() override;

    // At shutdown, after the player and the audio output have stopped: sends
    // what is still queued, ends the sender thread and terminates the output.
    void term();

    MidiOutput* midiOutput() const { return mMidiOutput; }

    // GUI thread: waits until every instruction queued before the call has
    // been handed to the MIDI output, at most timeoutMs; false on the
    // deadline.
    bool waitUntilSent(int timeoutMs = 2000);
    // Any thread: the instructions dropped because the ring was full.
    std::uint64_t lostInstructions() const { return mRing.lost(); }

public slots:
    void receiveInstructions(int parameter, QList<int> voices, QList<float> value1, QList<float> value2);
    // Audio thread: queues the instruction for the sender thread.
    void queueInstructions(int parameter, QList<int> voices, QList<float> value1, QList<float> value2);

private:
    void startSender();
    void stopSender();
    void runSender();
    // The sender thread (or the caller when none runs): hands every queued
    // instruction to the output, in order.
    void sendQueued();

    MidiOutput* mMidiOutput = nullptr;

    InstructionRing mRing;
    std::thread mSender;
    // Posted by queueInstructions (never waits) while the sender sleeps, and
    // by stopSender.
    sem_t mSenderWake;
    std::atomic<bool> mSenderAsleep{false};
    std::atomic<bool> mSenderStop{false};
    // The lists sendQueued fills: used by one thread at a time (the sender,
    // or the caller once the sender has ended or when none runs).
    QList<int> mSendVoices;
    QList<float> mSendValues1;
    QList<float> mSendValues2;
    // The sender thread tells waitUntilSent how far it got.
    std::mutex mSentLock;
    std::condition_variable mSentCondition;
    std::uint64_t mSent = 0;
};
