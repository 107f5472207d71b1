#pragma once

#include "core/WarningLimiter.h"
#include "io/MidiMessages.h"
#include "io/MidiOutClient.h"
#include "io/MidiOutput.h"

#include <functional>
#include <memory>
#include <vector>

// The MIDI output over RtMidi (through the narrow MidiOutClient seam, which
// tests replace with a recorder). See MidiOutput for the modes and threads.
//
// The notes' work (setKeyFrequency, voiceOn, voiceOff, on the interface's
// MIDI sender thread) is bounded by the voice count, composes its messages in
// a buffer reserved at construction and its debug traces only while tracing
// is on. Messages are sent only while the client reports its port open.
// The warnings about frequencies outside the MIDI range and bends beyond the
// range, which a flood of notes can repeat without end, are logged a few in
// full and then as a count once a second.
//
// In the MPE mode the pitch-bend range is announced on every channel of the
// pool, channel 0 first, since any channel can carry a note.
class MidiOutRtMidi : public MidiOutput
{
    Q_OBJECT

public:
    using ClientFactory = std::function<std::unique_ptr<MidiOutClient>()>;

    // The port name RtMidi gives our own end of the connection.
    static constexpr const char* OWN_PORT_NAME = "RtMidi Output";
    // How often a port chosen by name is looked up and opened again when
    // the ports moved while it was opened.
    static constexpr int PORT_OPEN_ATTEMPTS = 3;

    // Over RtMidi (RtMidiOutClient::create).
    explicit MidiOutRtMidi(QObject* parent = nullptr);
    // Over the client that the factory makes at init().
    explicit MidiOutRtMidi(ClientFactory factory, QObject* parent = nullptr);
    ~MidiOutRtMidi() override;

    // Creates the client. When RtMidi fails to create it with either API,
    // its message is printed and the program ends with exit status 1.
    bool init() override;
    void term() override;

    QStringList availablePorts() const override;
    bool selectPort(const QString& name) override;
    bool selectPort(int index) override;

    void setKeyFrequency(const QList<int>& voices, const QList<float>& frequencies, bool startsNote) override;
    void voiceOn(int voice, int velocity) override;
    void voiceOff(int voice) override;
    void allVoicesOff() override;
    void resetTuningAlteredVoices() override;

    void mpeSetVoiceFrequency(const QList<int>& voices, const QList<float>& frequencies,
                              bool startsNote) override;
    void mpeResetPitchBend(int channel) override;
    void mpeResetPitchBendAll() override;
    void mpeVoiceOn(int voice, int velocity) override;
    void mpeVoiceOff(int voice) override;
    void mpeAllVoicesOff() override;
    void mpeSetPitchBendRange(int cents) override;
    void mpeApplyPitchBendRange() override;
    void mpeApplyPitchBendRange(int cents) override;
    void mpeResetPitchBendRange() override;

    void setChannel(int channel) override;

    // The key of a voice in the single-channel mode: mKeyOffset + voice,
    // wrapped into 0 to 127 so that each of the 128 voices keeps a key of
    // its own; -1 for a voice outside 0 to 127.
    int keyForVoice(int voice) const;

    MidiOutClient* client() const { return mMidiOut.get(); }

private:
    // The warnings that notes can repeat, each limited on its own.
    enum LimitedWarning { BelowRange, AboveRange, BendBeyondRange, ChannelsInUse, LIMITED_WARNING_KINDS };

    bool clientPortOpen() const;
    // Closes the open port (ending its notes first) and opens port index
    // (-1 only closes). With expectedName, a port that no longer bears that
    // name at index is closed again. Called under mMutex.
    bool openPortAt(int index, const QString* expectedName);
    // One occurrence of a limited warning; true when it is to be logged in
    // full. Reports the counts that are due.
    bool admitWarning(LimitedWarning kind);
    // Logs the counts of limited warnings that are due (all of them when
    // flushing).
    void reportSuppressedWarnings(bool flush = false);
    QString portLabel(unsigned index) const;
    void send(const midi::ChannelMessage& message);
    void sendMts(const char* trace);
    // Ends the notes of the current mode on the open port and resets its
    // tuning or its pitch-bend range.
    void silencePort();
    // Frees every MPE channel: a voice that starts later takes a fresh one.
    void releaseAllChannels();
    int channelOfVoice(int voice) const;
    int freeChannel() const;

    ClientFactory mFactory;
    std::unique_ptr<MidiOutClient> mMidiOut;
    // The MTS message under construction, reserved for the largest one.
    std::vector<midi::Byte> mMessage;
    WarningLimiter mWarningLimiters[LIMITED_WARNING_KINDS];
};
