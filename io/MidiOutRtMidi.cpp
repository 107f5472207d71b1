/*
 * Turns voice instructions into MIDI bytes sent through a MidiOutClient, in one of two modes. In
 * single-channel mode each voice owns a fixed key, and its pitch is set by retuning that key with
 * MTS messages before note on and off. In MPE mode each starting voice takes a free channel from a
 * pool of CHANNEL_COUNT and its pitch is set by pitch bend on that channel. Every public entry
 * point locks mMutex and every send checks that the client's port is open. Opening, closing and
 * switching modes first silence the old state, then reset the channel pool, tunings and bend
 * ranges. Repeated warnings go through per-kind limiters whose suppressed counts are reported
 * later.
 */
#include "io/MidiOutRtMidi.h"

#include "core/Diagnostics.h"
#include "io/RtMidiOutClient.h"

#include <QByteArray>
#include <QDebug>
#include <QMutexLocker>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {

// The counts of the limited warnings, indexed by MidiOutRtMidi's kinds.
const char* const SUPPRESSED_WARNINGS[] = {
    "MIDI: %1 more frequencies sent to MIDI below MIDI range",
    "MIDI: %1 more frequencies sent to MIDI above MIDI range",
    "MPE: %1 more pitch-bend factors exceeded +-1.",
    "MPE: %1 more voices found all MPE channels in use",
};

QString hexBytes(const midi::Byte* bytes, std::size_t size)
{
    // For example, the bytes 0x90 0x3C 0x40 become "90 3C 40".
    return QString::fromLatin1(
        QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), qsizetype(size)).toHex(' ').toUpper());
}

QString hexBytes(const midi::ChannelMessage& message)
{
    return hexBytes(message.data(), message.size());
}

} // namespace

// Builds the real client over RtMidi when init runs.
MidiOutRtMidi::MidiOutRtMidi(QObject* parent)
    : MidiOutRtMidi([] { return std::unique_ptr<MidiOutClient>(RtMidiOutClient::create()); }, parent)
{
}

MidiOutRtMidi::MidiOutRtMidi(ClientFactory factory, QObject* parent)
    : MidiOutput(parent)
    , mFactory(std::move(factory))
{
    // Room for one full MTS message, so filling mMessage never reallocates while sending.
    mMessage.reserve(midi::MTS_OVERHEAD + midi::MTS_ENTRY_SIZE * midi::MTS_MAX_ENTRIES);
}

MidiOutRtMidi::~MidiOutRtMidi() = default;

bool MidiOutRtMidi::init()
{
    QMutexLocker lock(&mMutex);
    // A second call keeps the existing client.
    if (mMidiOut)
        return true;
    try {
        mMidiOut = mFactory();
    } catch (const RtMidiError& error) {
        // No MIDI service at all: the program cannot run as built.
        error.printMessage();
        std::exit(1);
    }
    // A factory that returns no client without throwing yields false, and every later send is
    // skipped.
    return mMidiOut != nullptr;
}

void MidiOutRtMidi::term()
{
    QMutexLocker lock(&mMutex);
    // The notes and tunings are undone while the port can still carry the messages; only then is
    // it closed.
    if (clientPortOpen()) {
        silencePort();
        mMidiOut->closePort();
    }
    mMidiOut.reset();
    mPortOpen = false;
    mPortName = deactivatedPortName();
    releaseAllChannels();
    // With flush set, counts still held back are reported now, before the client goes away.
    reportSuppressedWarnings(true);
}

bool MidiOutRtMidi::admitWarning(LimitedWarning kind)
{
    // True when the limiter lets this warning through in full. Either way, counts whose reporting
    // time has come are printed.
    const bool full = mWarningLimiters[kind].admit(WarningLimiter::nowMs());
    reportSuppressedWarnings();
    return full;
}

void MidiOutRtMidi::reportSuppressedWarnings(bool flush)
{
    const qint64 now = WarningLimiter::nowMs();
    for (int kind = 0; kind < LIMITED_WARNING_KINDS; ++kind) {
        // takeSuppressed gives the count withheld since the last report; with flush it gives it
        // regardless of the time.
        const quint64 count = mWarningLimiters[kind].takeSuppressed(now, flush);
        if (count > 0)
            qWarning() << QString(SUPPRESSED_WARNINGS[kind]).arg(count);
    }
}

bool MidiOutRtMidi::clientPortOpen() const
{
    return mMidiOut && mMidiOut->isPortOpen();
}

int MidiOutRtMidi::keyForVoice(int voice) const
{
    // Valid voices map to keys that wrap at 128: with an offset of 126, voice 5 gets key 3. Any
    // other voice gives -1, and callers then send nothing.
    if (voice < 0 || voice >= VOICE_COUNT)
        return -1;
    return (mKeyOffset + voice) % 128;
}

void MidiOutRtMidi::send(const midi::ChannelMessage& message)
{
    // Never into a closed port: RtMidi's JACK client would queue the bytes
    // for the next port (and block once its queue is full).
    if (clientPortOpen())
        mMidiOut->sendMessage(message.data(), message.size());
}

void MidiOutRtMidi::sendMts(const char* trace)
{
    // The count byte is written even when the port is closed, so the trace always shows a complete
    // message.
    midi::endMtsMessage(mMessage);
    if (clientPortOpen())
        mMidiOut->sendMessage(mMessage.data(), mMessage.size());
    MELORIA_TRACE << trace << hexBytes(mMessage.data(), mMessage.size());
}

QStringList MidiOutRtMidi::availablePorts() const
{
    QMutexLocker lock(&mMutex);
    QStringList ports;
    qDebug() << "Midi Output ports available:";
    if (!mMidiOut)
        return ports;
    const unsigned count = mMidiOut->portCount();
    // Labels are listed in index order, so a label's position is the index openPortAt takes.
    for (unsigned i = 0; i < count; ++i) {
        const QString port = portLabel(i);
        qDebug() << "  Output Port #" << i + 1 << ": " << port;
        ports.append(port);
    }
    return ports;
}

QString MidiOutRtMidi::portLabel(unsigned index) const
{
    std::string name;
    if (mMidiOut && mMidiOut->portName(index, name))
        return QString::fromUtf8(name.data(), qsizetype(name.size()));
    // A port whose name the library cannot give still takes its place, so
    // that positions stay port indexes.
    return QString("- unnamed port %1 -").arg(index + 1);
}

bool MidiOutRtMidi::selectPort(const QString& name)
{
    QMutexLocker lock(&mMutex);
    // Ports are opened by position, and a port of another program that
    // comes or goes between counting the ports and opening one shifts the
    // positions. So the port opened must still bear the name; when it does
    // not, the ports are counted again.
    for (int attempt = 0; attempt < PORT_OPEN_ATTEMPTS; ++attempt) {
        const int index = int(availablePorts().indexOf(name));
        if (index < 0)
            break;
        if (openPortAt(index, &name))
            return true;
    }
    // Reached when the name vanished or every attempt failed. When the name was never found no
    // attempt ran, so this still closes the previous port and leaves the output closed.
    openPortAt(-1, nullptr);
    return false;
}

bool MidiOutRtMidi::selectPort(int index)
{
    QMutexLocker lock(&mMutex);
    return openPortAt(index, nullptr);
}

bool MidiOutRtMidi::openPortAt(int index, const QString* expectedName)
{
    // Whatever port was open is silenced and closed before any new one is tried, even when the new
    // index turns out invalid.
    if (clientPortOpen()) {
        silencePort();
        mMidiOut->closePort();
    }
    mPortName = deactivatedPortName();
    mPortOpen = false;
    releaseAllChannels();
    reportSuppressedWarnings(true);
    qDebug() << "Midi-Out port closed";

    if (!mMidiOut || index < 0 || unsigned(index) >= mMidiOut->portCount())
        return false;
    if (!mMidiOut->openPort(unsigned(index), OWN_PORT_NAME)) {
        // The client's connection state is reset after a failed open, so a half-open connection
        // does not stay behind.
        mMidiOut->closePort();
        return false;
    }
    const QString opened = portLabel(unsigned(index));
    if (expectedName && opened != *expectedName) {
        // Another port took the position meanwhile: nothing is sent to it.
        qDebug() << "Midi-Out port" << *expectedName << "moved while it was opened; opened" << opened
                 << "instead, closed again";
        mMidiOut->closePort();
        return false;
    }
    mPortName = opened;
    qDebug() << "Midi-Out port opened: " << mPortName;
    mPortOpen = true;
    // A fresh port has not been told the range yet; in single-channel mode no range is needed.
    if (mMpeMode)
        mpeApplyPitchBendRange();
    return true;
}

void MidiOutRtMidi::silencePort()
{
    if (mMpeMode) {
        mpeAllVoicesOff();
        mpeResetPitchBendRange();
    } else {
        allVoicesOff();
        resetTuningAlteredVoices();
    }
}

void MidiOutRtMidi::releaseAllChannels()
{
    for (bool& inUse : mChannelInUse)
        inUse = false;
}

void MidiOutRtMidi::setChannel(int channel)
{
    QMutexLocker lock(&mMutex);
    // The mode test compares against mChannel before it is overwritten. When switching into MPE,
    // allVoicesOff still ends the notes of the old single channel.
    if (channel == MPE_MODE) {
        mMpeMode = true;
        if (mChannel != MPE_MODE) {
            if (clientPortOpen()) {
                allVoicesOff();
                mpeApplyPitchBendRange();
            }
            releaseAllChannels();
        }
        mChannel = MPE_MODE;
    } else if (channel >= 0 && channel < CHANNEL_COUNT) {
        mMpeMode = false;
        if (mChannel == MPE_MODE) {
            if (clientPortOpen()) {
                mpeAllVoicesOff();
                // Leaving MPE puts every channel back to a 200-cent range.
                mpeResetPitchBendRange();
            }
            releaseAllChannels();
        } else if (mChannel != channel && clientPortOpen()) {
            // The notes of the old channel would hang there otherwise.
            allVoicesOff();
        }
        mChannel = channel;
    }
}

void MidiOutRtMidi::setKeyFrequency(const QList<int>& voices, const QList<float>& frequencies, bool startsNote)
{
    QMutexLocker lock(&mMutex);
    if (mMpeMode) {
        mpeSetVoiceFrequency(voices, frequencies, startsNote);
        return;
    }
    if (voices.isEmpty() || !clientPortOpen())
        return;
    reportSuppressedWarnings();

    // Extra frequencies or voices beyond the shorter list are ignored.
    const qsizetype count = std::min(voices.size(), frequencies.size());
    int entries = 0;
    midi::beginMtsMessage(mMessage);
    for (qsizetype i = 0; i < count; ++i) {
        const int key = keyForVoice(voices[i]);
        if (key < 0)
            continue;
        const double note = midi::noteNumber(frequencies[i]);
        switch (midi::noteRange(note)) {
        case midi::NoteRange::Below:
            // These warnings print the whole frequency list. The out-of-range note is still sent,
            // clamped to 0 or HIGHEST_NOTE.
            if (admitWarning(BelowRange))
                qWarning() << "MTS: Freq sent to MIDI below MIDI range: " << frequencies;
            break;
        case midi::NoteRange::Above:
            if (admitWarning(AboveRange))
                qWarning() << "MTS: Freq sent to MIDI above MIDI range: " << frequencies;
            break;
        case midi::NoteRange::Inside:
            break;
        }
        // At most 127 entries fit in one message; for example, 300 valid voices go out as 127, 127
        // and 46 entries.
        if (entries == midi::MTS_MAX_ENTRIES) {
            sendMts("MTS Midi message sent: ");
            midi::beginMtsMessage(mMessage);
            entries = 0;
        }
        // Keys are remembered once each, so resetTuningAlteredVoices can retune exactly those keys
        // later.
        if (!mAlteredKeys.contains(key))
            mAlteredKeys.append(key);
        midi::appendMtsEntry(mMessage, key, midi::mtsTuning(midi::clampNote(note)));
        ++entries;
    }
    if (entries > 0)
        sendMts("MTS Midi message sent: ");
}

void MidiOutRtMidi::resetTuningAlteredVoices()
{
    QMutexLocker lock(&mMutex);
    if (mAlteredKeys.isEmpty())
        return;
    // A closed port cannot be told; its tunings are simply forgotten.
    if (!clientPortOpen()) {
        mAlteredKeys.clear();
        return;
    }
    int entries = 0;
    midi::beginMtsMessage(mMessage);
    for (int key : std::as_const(mAlteredKeys)) {
        if (entries == midi::MTS_MAX_ENTRIES) {
            sendMts("Midi message sent to reset MTS to standard for previously altered voices: ");
            midi::beginMtsMessage(mMessage);
            entries = 0;
        }
        // Each key is retuned to its own semitone with no fraction: key 64 sounds as note 64
        // again.
        midi::appendMtsEntry(mMessage, key, {midi::Byte(key), 0, 0});
        ++entries;
    }
    // The list is not empty here, so at least one entry is always pending.
    sendMts("Midi message sent to reset MTS to standard for previously altered voices: ");
    mAlteredKeys.clear();
}

void MidiOutRtMidi::voiceOn(int voice, int velocity)
{
    QMutexLocker lock(&mMutex);
    if (mMpeMode) {
        mpeVoiceOn(voice, velocity);
        return;
    }
    const int key = keyForVoice(voice);
    if (key >= 0)
        send(midi::noteOn(mChannel, key, midi::clampVelocity(velocity)));
}

void MidiOutRtMidi::voiceOff(int voice)
{
    QMutexLocker lock(&mMutex);
    if (mMpeMode) {
        mpeVoiceOff(voice);
        return;
    }
    const int key = keyForVoice(voice);
    if (key >= 0)
        send(midi::noteOff(mChannel, key));
}

void MidiOutRtMidi::allVoicesOff()
{
    QMutexLocker lock(&mMutex);
    // Only a single channel has one; the MPE mode ends its notes with
    // mpeAllVoicesOff.
    if (mChannel >= 0 && mChannel < CHANNEL_COUNT)
        send(midi::allNotesOff(mChannel));
}

int MidiOutRtMidi::channelOfVoice(int voice) const
{
    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        if (mChannelInUse[c] && mChannelVoice[c] == voice)
            return c;
    }
    return -1;
}

int MidiOutRtMidi::freeChannel() const
{
    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        if (!mChannelInUse[c])
            return c;
    }
    return -1;
}

void MidiOutRtMidi::mpeSetVoiceFrequency(const QList<int>& voices, const QList<float>& frequencies,
                                         bool startsNote)
{
    QMutexLocker lock(&mMutex);
    if (!clientPortOpen())
        return;
    reportSuppressedWarnings();
    const qsizetype count = std::min(voices.size(), frequencies.size());
    for (qsizetype i = 0; i < count; ++i) {
        const int voice = voices[i];
        const double frequency = frequencies[i];
        const double note = midi::noteNumber(frequency);
        // The first channel the voice holds, or -1.
        int c = channelOfVoice(voice);
        if (startsNote) {
            // A voice starts afresh: a channel it still holds (its note-off
            // never came) is ended, so no stale note or pitch carries over.
            if (c >= 0)
                mpeVoiceOff(voice);
            // The lowest free channel is taken, so with sixteen voices sounding the seventeenth
            // finds none.
            c = freeChannel();
            if (c < 0) {
                // Every voice beyond the sixteenth comes here, on the audio
                // thread: a few are told in full, the rest counted.
                if (admitWarning(ChannelsInUse))
                    qDebug() << "Cannot add PdPlayer voice" << voices << ". All MPE channels in use!";
                continue;
            }
            mChannelVoice[c] = voice;
            mChannelInUse[c] = true;
            switch (midi::noteRange(note)) {
            case midi::NoteRange::Below:
                if (admitWarning(BelowRange))
                    qWarning() << "MTS: Freq sent to MIDI below MIDI range: " << frequency;
                break;
            case midi::NoteRange::Above:
                if (admitWarning(AboveRange))
                    qWarning() << "MTS: Freq sent to MIDI above MIDI range: " << frequency;
                break;
            case midi::NoteRange::Inside:
                break;
            }
            // The channel's note is the rounded note number, and the bend covers the rest. The
            // bend for a starting note goes out here, before the note-on that voiceOn sends on
            // this channel.
            mChannelExactNote[c] = midi::clampNote(note);
            mChannelNote[c] = midi::roundedNote(mChannelExactNote[c]);
        } else if (c < 0) {
            // A glissando of a voice that has no note here.
            continue;
        }

        const midi::PitchBend bend =
            midi::mpePitchBend(note, mChannelExactNote[c], mChannelNote[c], mBendRange);
        if (bend.beyondRange && admitWarning(BendBeyondRange))
            qWarning() << "MPE Pitch-bend factor exceeds +-1.";
        send(midi::pitchBendMessage(c, bend.lsb, bend.msb));
        MELORIA_TRACE << "MPE pitch-bend message sent:";
        MELORIA_TRACE << "channel, voice, exact note, range cents, bend cents, factor, message MSB, LSB" << c << voice
                      << mChannelExactNote[c] << mBendRange << bend.bendCents << bend.factor << int(bend.msb)
                      << int(bend.lsb);
    }
}

void MidiOutRtMidi::mpeVoiceOn(int voice, int velocity)
{
    QMutexLocker lock(&mMutex);
    // The key sent is the channel's rounded note, not the voice's fixed key used in single-channel
    // mode.
    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        if (mChannelInUse[c] && mChannelVoice[c] == voice) {
            send(midi::noteOn(c, mChannelNote[c], midi::clampVelocity(velocity)));
            MELORIA_TRACE << "MPE Voice On: Channel, voice: " << c << mChannelNote[c];
        }
    }
}

void MidiOutRtMidi::mpeVoiceOff(int voice)
{
    QMutexLocker lock(&mMutex);
    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        if (mChannelInUse[c] && mChannelVoice[c] == voice) {
            send(midi::noteOff(c, mChannelNote[c]));
            MELORIA_TRACE << "MPE Voice Off: Channel, voice: " << c << mChannelNote[c];
            // The channel returns to the pool only after its note-off has been sent.
            mChannelInUse[c] = false;
        }
    }
}

void MidiOutRtMidi::mpeAllVoicesOff()
{
    QMutexLocker lock(&mMutex);
    // Every channel is told, held or not. The pool itself is not freed here; term, openPortAt and
    // setChannel call releaseAllChannels afterwards.
    for (int c = 0; c < CHANNEL_COUNT; ++c)
        send(midi::allNotesOff(c));
    mpeResetPitchBendAll();
}

void MidiOutRtMidi::mpeResetPitchBend(int channel)
{
    QMutexLocker lock(&mMutex);
    if (channel < 0 || channel >= CHANNEL_COUNT)
        return;
    // Centre is msb 0x40 with lsb 0, which means no bend.
    send(midi::centreBend(channel));
    qDebug() << "MPE Pitch-bend reset for channel " << channel;
}

void MidiOutRtMidi::mpeResetPitchBendAll()
{
    QMutexLocker lock(&mMutex);
    for (int c = 0; c < CHANNEL_COUNT; ++c)
        mpeResetPitchBend(c);
}

void MidiOutRtMidi::mpeSetPitchBendRange(int cents)
{
    QMutexLocker lock(&mMutex);
    // For example, 15000 is stored as 12799.
    const int range = std::clamp(cents, 0, midi::MAX_BEND_RANGE_CENTS);
    if (range != cents)
        qWarning() << "MPE pitch-bend range" << cents << "cents is outside 0 to" << midi::MAX_BEND_RANGE_CENTS
                   << "; using" << range;
    // The range is kept while the port is closed or the mode is single-channel, and openPortAt
    // sends it once an MPE port opens.
    mBendRange = range;
    if (clientPortOpen() && mMpeMode)
        mpeApplyPitchBendRange();
}

void MidiOutRtMidi::mpeApplyPitchBendRange()
{
    QMutexLocker lock(&mMutex);
    mpeApplyPitchBendRange(mBendRange);
}

void MidiOutRtMidi::mpeApplyPitchBendRange(int cents)
{
    QMutexLocker lock(&mMutex);
    static const char* const TRACES[] = {"Midi RPN message 1: ", "Midi RPN message 2: ",
                                         "Midi RPN message 3: ", "Midi RPN message 4: ",
                                         "Midi RPN message 5: ", "Midi RPN message 6: "};
    // Every channel of the pool can carry a note, and a receiver keeps its
    // own default range on each channel that is not told: channel 0 first,
    // then the others in order, each with the same six messages.
    std::array<midi::ChannelMessage, 6> messages;
    for (int c = 0; c < CHANNEL_COUNT; ++c) {
        messages = midi::pitchBendRangeRpn(cents, c);
        for (std::size_t i = 0; i < messages.size(); ++i) {
            send(messages[i]);
            qDebug() << TRACES[i] << hexBytes(messages[i]);
        }
    }
    // The array still holds channel 15's messages, which carry the same semitones and cents as
    // every other channel.
    qDebug() << "Midi RPN messages sent: Pitch bend range set to: semitones, cents " << int(messages[2][2])
             << int(messages[3][2]);
}

void MidiOutRtMidi::mpeResetPitchBendRange()
{
    QMutexLocker lock(&mMutex);
    // 200 cents, that is two semitones on every channel.
    mpeApplyPitchBendRange(200);
}
