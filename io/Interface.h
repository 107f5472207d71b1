#pragma once

#include <QList>
#include <QObject>

class MidiOutput;

// The external protocol interface: the bridge from the player to MIDI. It
// owns the MIDI output, creates it when built, and turns each instruction the
// player emits for its voices into calls of the MIDI output.
//
// Threads: built, terminated and asked for midiOutput() on the GUI thread.
// receiveInstructions runs on the audio thread (a direct connection from the
// player) and holds the MIDI output's mutex across the whole instruction, so
// each instruction goes completely to the port that was open when it began,
// or not at all.
class Interface : public QObject
{
    Q_OBJECT

public:
    // The instructions of the player.
    enum Instruction {
        VoiceStart = 1,   // one voice; value1: frequency in Hz, value2: level 0 to 1 of its velocity
        VoiceGlide = 2,   // voices change pitch; value1: frequencies in Hz
        VoiceRelease = -1 // one voice
    };

    // Creates the MIDI output over RtMidi and its client. When RtMidi cannot
    // create the client, the program ends with exit status 1.
    explicit Interface(QObject* parent = nullptr);
    // Takes over an output made elsewhere (tests give one over a recorder)
    // and initialises it.
    Interface(MidiOutput* output, QObject* parent);
    ~Interface() override;

    // At shutdown, after the player and the audio output have stopped.
    void term();

    MidiOutput* midiOutput() const { return mMidiOutput; }

public slots:
    void receiveInstructions(int parameter, QList<int> voices, QList<float> value1, QList<float> value2);

private:
    MidiOutput* mMidiOutput = nullptr;
};
