#pragma once

#include <QList>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

#include <atomic>

// The MIDI output: mirrors the player's voices to one MIDI output port,
// either on one channel with every voice a fixed key retuned by MIDI Tuning
// Standard single note tuning changes, or in the MPE mode (channel -1) with a
// channel of its own for every sounding voice, tuned by pitch bend. This
// class carries the whole state; MidiOutRtMidi implements the operations
// over RtMidi.
//
// Threads: the GUI thread calls init, term, availablePorts, both selectPort,
// setChannel and mpeSetPitchBendRange; the interface's MIDI sender thread
// calls setKeyFrequency, voiceOn and voiceOff (through Interface, which holds
// mutex() across each whole instruction). Every operation and accessor runs
// under the recursive mutex, so no message is sent while a port is closed or
// opened or while the channel, the mode or the range changes; isPortOpen
// alone reads an atomic flag without the mutex, so that the audio thread may
// ask it.
class MidiOutput : public QObject
{
    Q_OBJECT

public:
    // The port name while no port is open.
    static QString deactivatedPortName() { return QStringLiteral("- deactivated -"); }
    // Whether a stored port name means "no port": empty, the name above, or
    // "deactivated", which a fresh options file holds.
    static bool meansNoPort(const QString& name)
    {
        return name.isEmpty() || name == deactivatedPortName() || name == QLatin1String("deactivated");
    }
    static constexpr int CHANNEL_COUNT = 16;
    static constexpr int VOICE_COUNT = 128;
    static constexpr int MPE_MODE = -1;

    explicit MidiOutput(QObject* parent = nullptr);
    ~MidiOutput() override;

    // Creates the MIDI client.
    virtual bool init() = 0;
    // Silences and closes the port and deletes the client; nothing is sent
    // afterwards.
    virtual void term() = 0;

    // The names of the platform's output ports; a name's position is its
    // index for selectPort(int).
    virtual QStringList availablePorts() const = 0;
    // Opens the port of that name (case-sensitive); any other name closes
    // the port and gives false.
    virtual bool selectPort(const QString& name) = 0;
    // Closes the open port (ending its notes first) and opens port index;
    // -1 only closes. True when a port opened.
    virtual bool selectPort(int index) = 0;

    // Tunes voices to frequencies in Hz: an MTS message in the single-channel
    // mode, pitch bends in the MPE mode. startsNote marks the tuning that
    // precedes a voice's note-on: only that one takes an MPE channel.
    virtual void setKeyFrequency(const QList<int>& voices, const QList<float>& frequencies,
                                 bool startsNote) = 0;
    virtual void voiceOn(int voice, int velocity) = 0;
    virtual void voiceOff(int voice) = 0;
    // All Notes Off on the single channel.
    virtual void allVoicesOff() = 0;
    // Tunes every key retuned since the last reset back to its own pitch.
    virtual void resetTuningAlteredVoices() = 0;

    virtual void mpeSetVoiceFrequency(const QList<int>& voices, const QList<float>& frequencies,
                                      bool startsNote) = 0;
    virtual void mpeResetPitchBend(int channel) = 0;
    virtual void mpeResetPitchBendAll() = 0;
    virtual void mpeVoiceOn(int voice, int velocity) = 0;
    virtual void mpeVoiceOff(int voice) = 0;
    // All Notes Off on every channel, then every bend centred.
    virtual void mpeAllVoicesOff() = 0;
    // Stores the range in cents and sends it in the MPE mode with a port
    // open.
    virtual void mpeSetPitchBendRange(int cents) = 0;
    virtual void mpeApplyPitchBendRange() = 0;
    virtual void mpeApplyPitchBendRange(int cents) = 0;
    // Announces the receiver's default range of 200 cents.
    virtual void mpeResetPitchBendRange() = 0;

    // 0 to 15: the single-channel mode on that channel; -1: the MPE mode.
    // Any other value changes nothing.
    virtual void setChannel(int channel) = 0;

    QString portName() const;
    int channel() const;
    // Any thread, without the mutex: whether a port is open (a moment's
    // view).
    bool isPortOpen() const { return mPortOpen.load(std::memory_order_acquire); }
    int pitchBendRange() const;
    QRecursiveMutex* mutex() const { return &mMutex; }

protected:
    QString mPortName = deactivatedPortName();
    std::atomic<bool> mPortOpen{false};
    int mChannel = 0;
    int mKeyOffset = 32;
    // Keys retuned since the last reset, each once, in the order of their
    // first retuning. Reserved for every key, so retuning never allocates.
    QList<int> mAlteredKeys;
    bool mMpeMode = false;
    int mChannelVoice[CHANNEL_COUNT] = {};
    bool mChannelInUse[CHANNEL_COUNT] = {};
    int mChannelNote[CHANNEL_COUNT];
    double mChannelExactNote[CHANNEL_COUNT];
    int mBendRange = 50;
    mutable QRecursiveMutex mMutex;
};
