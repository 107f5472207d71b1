#include "sound/PdPlayer.h"

#include "core/AudibleWindow.h"
#include "core/Diagnostics.h"
#include "sound/PdPlayerOptions.h"

#include <QDebug>

#include <cmath>
#include <cstdlib>
#include <limits>

// ---------------------------------------------------------------------------
// Note events (audio thread)

void PdPlayer::executeNoteEvent(const PdMessageBuffer::Chunk& chunk)
{
    switch (chunk.type) {
    case ArborEvent::TogglePathNote:
        togglePathNote(chunk.path);
        return;
    case ArborEvent::ToggleRatioNote:
        toggleRatioNote(chunk.ratio(), chunk.value);
        return;
    case ArborEvent::AllNotesOff:
        allNotesOff(false);
        return;
    case ArborEvent::AllNotesOffIncludingHeld:
        allNotesOff(true);
        return;
    case ArborEvent::RemoveNode:
        removeNode(chunk.ratio());
        return;
    default:
        return;
    }
}

void PdPlayer::togglePathNote(const ArborPath& path)
{
    if (!path.isValid())
        return;
    const ArborRatio pathRatio(path);
    if (pathRatio.isZero())
        return;
    // The prime of the last step must be enabled; the root always plays.
    if (path.length() > 0) {
        const int step = path.toCharArray()[path.length() - 1];
        if (!mPrimeEnabled[std::size_t(std::abs(step))])
            return;
    }
    ArborRatio::Fraction product;
    if (!ArborRatio::multiplyExact(mTranspose.mFraction, pathRatio.mFraction, product))
        return;
    const ArborRatio a(product);
    if (isSounding(a))
        noteOff(a);
    else
        noteOn(a);
}

void PdPlayer::toggleRatioNote(const ArborRatio& r, float value)
{
    // A record without a ratio (a plain event from the RFID map) is ignored.
    if (r.isZero())
        return;
    if (!isSounding(r)) {
        noteOn(r);
        return;
    }
    // While hold is on, a held note is released only by the value that says
    // so.
    if (mHoldActive && value != PlayerConstants::TOGGLE_RELEASES_HELD && mHeldRatios.contains(r))
        return;
    noteOff(r);
}

void PdPlayer::removeNode(const ArborRatio& r)
{
    if (r.isZero())
        return;
    if (mNoteMap.contains(r))
        noteOff(r);
    report(PlayerReport::removeNodeInStack(r));
}

// ---------------------------------------------------------------------------
// Voices and notes (audio thread)

bool PdPlayer::isSounding(const ArborRatio& r) const
{
    Voice* const* voice = mNoteMap.find(r);
    return voice && !(*voice)->inRelease;
}

int PdPlayer::slotOf(const ArborRatio& r) const
{
    Voice* const* voice = mNoteMap.find(r);
    return voice ? int(*voice - &mVoices[0]) : -1;
}

float PdPlayer::frequencyOf(const ArborRatio& r) const
{
    return r.frequencyAt(mBaseFrequency);
}

float PdPlayer::glissandoOneMapping(float x)
{
    MELORIA_TRACE << "Gliss one mapping: range, input: " << mGlissOneRange << x;
    return float(std::pow(2.0, double(mGlissOneRange) * ((double(x) - 0.5) * 2.0) / 1200.0));
}

float PdPlayer::glissandoTwoMapping(float x)
{
    MELORIA_TRACE << "Gliss two mapping: range, input: " << mGlissTwoRange << x;
    return float(std::pow(2.0, double(mGlissTwoRange) * ((double(x) - 0.5) * 2.0) / 1200.0));
}

void PdPlayer::applyAllCurrentMacroValues(float voice)
{
    for (int n = 1; n <= MACROS; ++n)
        sendMacro(n, pdplayer::clampUnit(mCurrentParams.macros[n - 1]), int(voice));
}

void PdPlayer::sendMacro(int n, float value, int slot)
{
    // The voice slot passes on only a value that differs from its last one:
    // an unchanged value is not sent at all (each note-on brings all eight).
    if (slot < 0 || slot >= MAX_VOICES || n < 1 || n > MACROS)
        return;
    float& last = mSlotMacros[std::size_t(slot)][std::size_t(n - 1)];
    if (last == value)
        return;
    last = value;
    sendPdVoiceMessage(PdVoiceMessageType(Macro1 + n - 1), value, float(slot));
}

void PdPlayer::forgetSlotMacros()
{
    for (auto& slot : mSlotMacros)
        slot.fill(std::numeric_limits<float>::quiet_NaN());
}

PdPlayer::NodeParams& PdPlayer::nodeParams(const ArborRatio& r)
{
    if (NodeParams* p = mNodeParams.findOrAdd(r))
        return *p;
    // The table is full: this node's values are not kept.
    mSpareParams = NodeParams{};
    return mSpareParams;
}

void PdPlayer::setStartParams(const ArborRatio& r)
{
    NodeParams start;
    std::copy(std::begin(mCurrentParams.macros), std::end(mCurrentParams.macros), std::begin(start.macros));
    mStartParams.insert(r, start);
}

int PdPlayer::takeSlot(bool& stolen)
{
    stolen = false;
    for (int i = 0; i < mMaxVoices; ++i) {
        if (mVoices[std::size_t(i)].seqId == 0)
            return i;
    }
    // No slot is free: the one with the oldest note-on is taken over. A note
    // that still sounds there is released first; the slot is then freed at
    // once, without waiting for the patch's report.
    int slot = 0;
    for (int i = 1; i < mMaxVoices; ++i) {
        if (mVoices[std::size_t(i)].seqId < mVoices[std::size_t(slot)].seqId)
            slot = i;
    }
    Voice& oldest = mVoices[std::size_t(slot)];
    if (!oldest.inRelease)
        noteOff(oldest.ratio);
    onVoiceStopped(slot);
    stolen = true;
    return slot;
}

float PdPlayer::applyNodeParams(const ArborRatio& r, int slot, float f, float& m1)
{
    m1 = mCurrentParams.macros[0];
    if (mSelectedRatios.contains(r)) {
        // A selected node follows the current values with its offsets.
        const NodeParams p = mNodeParams.value(r);
        f *= glissandoOneMapping(mCurrentParams.glissOne + p.glissOne);
        f *= glissandoTwoMapping(mCurrentParams.glissTwo + p.glissTwo);
        for (int n = 1; n <= MACROS; ++n)
            sendMacro(n, pdplayer::clampUnit(mCurrentParams.macros[n - 1] + p.macros[n - 1]), slot);
    } else if (mAlteredRatios.contains(r)) {
        // An altered node that is not selected plays its own values.
        const NodeParams p = mNodeParams.value(r);
        f *= glissandoOneMapping(p.glissOne) * glissandoTwoMapping(p.glissTwo);
        for (int n = 1; n <= MACROS; ++n)
            sendMacro(n, pdplayer::clampUnit(p.macros[n - 1]), slot);
        m1 = p.macros[0];
    } else {
        applyAllCurrentMacroValues(float(slot));
    }
    return f;
}

void PdPlayer::noteOn(const ArborRatio& r)
{
    ++mSeqCounter;
    bool stolen = false;
    const int slot = takeSlot(stolen);

    // In monophonic mode the previous note goes.
    if (mMonophonic) {
        if (mMonoVoice != -1) {
            Voice& previous = mVoices[std::size_t(mMonoVoice)];
            if (previous.seqId != 0 && !previous.inRelease) {
                MELORIA_TRACE << "turning off previous mono voice" << mMonoVoice << previous.ratio.toString();
                noteOff(previous.ratio);
            }
        }
        mMonoVoice = slot;
    }

    // The slot takes the note, and the note map points to it (a releasing
    // voice of the same ratio stays in release on its own slot).
    Voice& voice = mVoices[std::size_t(slot)];
    voice.ratio = r;
    voice.index = slot;
    voice.seqId = mSeqCounter;
    voice.inRelease = false;
    mNoteMap.insert(r, &voice);
    mSoundingChanged = true;
    MELORIA_TRACE << "noteOn for ratio" << r.toString() << "freq" << frequencyOf(r) << "voice" << slot << "seqId"
                  << mSeqCounter << "stolen" << stolen;

    float m1 = 0.0f;
    const float f = applyNodeParams(r, slot, frequencyOf(r), m1);

    // Only an audible frequency reaches the patch and MIDI; outside the window
    // the voice stays allocated and silent.
    if (AudibleWindow::sounds(f)) {
        sendPdVoiceMessage(Frequency, f, float(slot));
        sendPdVoiceMessage(VoiceVolume, mVoiceVolume, float(slot));
        sendPdVoiceMessage(Gate, 1.0f, float(slot));
        if (portOpen())
            sendInstruction(PlayerConstants::INSTRUCTION_VOICE_START, slot, f, pdplayer::clampUnit(m1));
    }

    // The note counts as sounding in every case; a plain node remembers the
    // macros it started with, for a later selection.
    report(PlayerReport::noteToggled(r, true));
    if (!mAlteredRatios.contains(r))
        setStartParams(r);
}

void PdPlayer::noteOff(const ArborRatio& r)
{
    Voice* const* mapped = mNoteMap.find(r);
    if (!mapped)
        return;
    Voice* voice = *mapped;
    MELORIA_TRACE << "noteOff for ratio" << r.toString() << "voice" << voice->index;
    voice->inRelease = true;
    mSoundingChanged = true;
    sendPdVoiceMessage(Gate, 0.0f, float(voice->index));
    if (portOpen())
        sendInstruction(PlayerConstants::INSTRUCTION_VOICE_RELEASE, voice->index, -1.0f, -1.0f);
    const ArborRatio ratio = r; // r may refer to the slot's own ratio
    report(PlayerReport::noteToggled(ratio, false));
    mStartParams.remove(ratio);
}

void PdPlayer::onVoiceStopped(int voice)
{
    if (voice < 0 || voice >= MAX_VOICES)
        return;
    Voice& slot = mVoices[std::size_t(voice)];
    if (!slot.inRelease)
        return;
    MELORIA_TRACE << "voice stopped for" << slot.ratio.toString() << "voice" << voice;
    Voice* const* mapped = mNoteMap.find(slot.ratio);
    if (mapped && *mapped == &slot) {
        mNoteMap.remove(slot.ratio);
        MELORIA_TRACE << "removing voice" << voice << "from note map";
    }
    slot.inRelease = false;
    slot.seqId = 0;
}

void PdPlayer::allNotesOff(bool includingHeld)
{
    // noteOff changes no key of the map, so the walk stays valid.
    mNoteMap.forEach([&](const ArborRatio& r, Voice*) {
        if (includingHeld || !mHeldRatios.contains(r))
            noteOff(r);
    });
}

void PdPlayer::copySoundingRatios(QList<ArborRatio>& into)
{
    into.resize(0);
    mNoteMap.forEach([&](const ArborRatio& r, const Voice* voice) {
        if (!voice->inRelease)
            into.append(r);
    });
}

void PdPlayer::publishSounding()
{
    if (!mSoundingChanged)
        return;
    mSoundingChanged = false;
    StaticArray<ArborRatio, MAX_VOICES>& copy = mSounding.back();
    copy.clear();
    mNoteMap.forEach([&](const ArborRatio& r, const Voice* voice) {
        if (!voice->inRelease)
            copy.append(r);
    });
    mSounding.publish();
}

QList<ArborRatio> PdPlayer::getAllSoundingRatios()
{
    QList<ArborRatio> ratios;
    ratios.reserve(MAX_VOICES);
    mSounding.read(ratios);
    if (diagnostics::tracing()) {
        for (const ArborRatio& r : std::as_const(ratios))
            qDebug() << "PdPlayer:getAllSoundingRatios: ratio, voice, seqId, inRelease " << r.toString();
        qDebug() << "PdPlayer:getAllSoundingRatios, number of which are " << ratios.size();
    }
    return ratios;
}

void PdPlayer::sendInstruction(int parameter, int voice, float value1, float value2)
{
    // The lists are kept and refilled, so that an instruction allocates
    // nothing on the audio thread: the direct receiver's copies share them
    // only for the call.
    mInstructionVoices.resize(0);
    mInstructionValues1.resize(0);
    mInstructionValues2.resize(0);
    mInstructionVoices.append(voice);
    mInstructionValues1.append(value1);
    mInstructionValues2.append(value2);
    emit instructionsToInterface(parameter, mInstructionVoices, mInstructionValues1, mInstructionValues2);
}
