#include "sound/PdPlayer.h"

#include "core/Diagnostics.h"
#include "core/Settings.h"
#include "model/ArborConstants.h"
#include "model/ArborEvent.h"
#include "sound/AudioOutput.h"

#include <QDebug>
#include <QMutexLocker>
#include <QThread>

#include <z_libpd.h>

#include <algorithm>
#include <cmath>

PdPlayer* PdPlayer::sThis = nullptr;

namespace {

constexpr float MIN_FREQUENCY = 20.0f;
constexpr float MAX_FREQUENCY = 20000.0f;
constexpr int HANDSHAKE_SLICE_MS = 20;
constexpr unsigned long PATCH_SETTLE_MS = 100;

float clampUnit(float x)
{
    return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
}

// The options the audio thread follows, read atomically; their defaults when
// no settings exist.
bool softNodeResetOption()
{
    const Settings* settings = Settings::instance();
    return settings && settings->softNodeReset.load();
}

bool maintainMacroParametersOption()
{
    const Settings* settings = Settings::instance();
    return settings && settings->maintainMacroParameters.load();
}

float glissOneRangeOption()
{
    const Settings* settings = Settings::instance();
    return settings ? settings->glissOneRangeCents.load() : 1200.0f;
}

float glissTwoRangeOption()
{
    const Settings* settings = Settings::instance();
    return settings ? settings->glissTwoRangeCents.load() : 100.0f;
}

} // namespace

PdPlayer::PdPlayer()
{
    sThis = this;
    mPrimeEnabled.fill(true);
    mPrimeEnabled.resize(32);
    mVoices.resize(MAX_VOICES);
}

PdPlayer::~PdPlayer()
{
    if (sThis == this)
        sThis = nullptr;
}

// ---------------------------------------------------------------------------
// Start-up and shutdown (GUI thread)

bool PdPlayer::init()
{
    if (!mGuiBuffer.init()) {
        qCritical() << "failed to allocate gui command buffer";
        return false;
    }
    if (!mSerialBuffer.init()) {
        qCritical() << "failed to allocate serial command buffer";
        return false;
    }
    // The serial ring is fed by the instrument's packets, which anyone on the
    // network can send: its drops must not flood the log.
    mSerialBuffer.setRateLimitedWarnings(true);
    qWarning() << "calling libpd init";
    libpd_set_printhook(&PdPlayer::pdPrintHook);
    libpd_set_listhook(&PdPlayer::pdListHook);
    libpd_init();

    mGlissOneRange = glissOneRangeOption();
    mGlissTwoRange = glissTwoRangeOption();
    const Settings* settings = Settings::instance();
    setMaxVoices(settings ? settings->mainPatchNumberOfVoices : MAX_VOICES);

    // Room for every voice up front, so that starting notes does not grow the
    // tables on the audio thread.
    mNoteMap.reserve(MAX_VOICES);
    mStartParams.reserve(MAX_VOICES);
    mNodeParams.reserve(MAX_VOICES);
    for (QList<ArborRatio>* list : {&mHeldRatios, &mSelectedRatios, &mAlteredRatios, &mWorkRatiosA, &mWorkRatiosB})
        list->reserve(MAX_VOICES);
    mInstructionVoices.reserve(MAX_VOICES);
    mInstructionValues1.reserve(MAX_VOICES);
    mInstructionValues2.reserve(MAX_VOICES);
    return true;
}

void PdPlayer::term()
{
    qWarning() << "PdPlayer::term...";
    unloadPatch();
}

void PdPlayer::setMaxVoices(int n)
{
    // The player holds 128 slots; a count outside 1 to 128 uses the nearest.
    mMaxVoices = std::clamp(n, 1, MAX_VOICES);
    qWarning() << "PdPlayer: Max number of voices set to " << n;
}

void PdPlayer::initAudio(int outputChannels, int sampleRate)
{
    qWarning() << "Initialising libpd with sampleRate" << sampleRate;
    libpd_init_audio(0, outputChannels, sampleRate);
}

// ---------------------------------------------------------------------------
// The patch handshake (GUI thread)

bool PdPlayer::streamRunning() const
{
    return mAudioOutput && mAudioOutput->isStreamRunning();
}

void PdPlayer::requestAndWait(int type)
{
    // The request's number travels in the record's ratio. Records from other
    // producers carry 0/1 and stale ones an older number, so neither can end
    // this wait.
    if (++mRequestCounter == 0)
        ++mRequestCounter;
    const std::uint64_t request = mRequestCounter;
    mPendingRequest = request;

    PdMessageBuffer::Chunk chunk;
    chunk.type = type;
    chunk.value = 0.0f;
    chunk.numerator = request;
    chunk.denominator = 1;
    if (mGuiBuffer.writeChunk(&chunk)) {
        while (mAcknowledgedRequest != request && streamRunning())
            mWaitCondition.wait(&mMutex, HANDSHAKE_SLICE_MS);
    }
    mPendingRequest = 0;
}

void PdPlayer::unloadPatch()
{
    if (mAudioOutput)
        mAudioOutput->mute();
    qDebug() << "GUI sleep before unload patch";
    mVolumeZeroRequest.store(true);
    QThread::msleep(PATCH_SETTLE_MS);
    {
        QMutexLocker lock(&mMutex);
        qDebug() << "GUI waiting for audio thread to unload patch";
        requestAndWait(ArborEvent::ClosePatch);
    }
    qDebug() << "GUI sleep after unload patch";
    QThread::msleep(PATCH_SETTLE_MS);
    if (mAudioOutput)
        mAudioOutput->unmute();
    qDebug() << "GUI woke up after unloading patch";
}

bool PdPlayer::loadPatch(const QFileInfo& file)
{
    qDebug() << "PdPlayer::loadPatch A";
    unloadPatch();
    {
        QMutexLocker lock(&mMutex);
        mPatchFileName = file.fileName().toLocal8Bit();
        mPatchFolder = file.path().toLocal8Bit();
        qDebug() << "GUI waiting for audio thread to load patch";
        requestAndWait(ArborEvent::OpenPatch);
    }
    qDebug() << "GUI woke up after loading patch";
    QThread::msleep(PATCH_SETTLE_MS);

    QMutexLocker lock(&mMutex);
    if (!mPatchFileName.isEmpty()) {
        mPatchFileName.clear();
        mPatchFolder.clear();
        return false;
    }
    emit patchLoaded(file.absoluteFilePath());
    return true;
}

// ---------------------------------------------------------------------------
// Opening and closing patches (audio thread)

void PdPlayer::openPatch(std::uint64_t request)
{
    MELORIA_TRACE << "PdPlayer::openPatch()";
    QMutexLocker lock(&mMutex);
    if (mPatchFileName.isEmpty()) {
        acknowledgeLocked(request);
        return;
    }
    // A patch still open (its close was never executed) goes first, so that
    // two main patches never play at once.
    if (mPatch)
        closePatchLocked();

    qWarning() << "Opening PD patch: " << mPatchFolder << mPatchFileName;
    mPatch = libpd_openfile(mPatchFileName.constData(), mPatchFolder.constData());
    if (!mPatch) {
        qCritical() << "Opening PD patch failed: " << mPatchFolder << mPatchFileName;
        acknowledgeLocked(request);
        return;
    }
    if (!setDsp(true)) {
        qCritical() << "setDsp(true) failed after opening: " << mPatchFolder << mPatchFileName;
        acknowledgeLocked(request);
        return;
    }
    for (const char* receiver : {"arbor-in", "master-vol"}) {
        if (!libpd_exists(receiver))
            qCritical() << "The patch" << mPatchFolder << mPatchFileName << "has no receiver" << receiver
                        << "- it cannot play";
    }
    mVoiceInfoBinding = libpd_bind("output-voice-info");
    mVoiceStopBinding = libpd_bind("voice-stop");
    // A fresh patch does not know the master volume yet.
    sendPdVolumeMessage(mMasterVolume);
    sendPdQueryMacrosMessage();
    mPatchFileName.clear();
    mPatchFolder.clear();
    acknowledgeLocked(request);
    if (mFirstLoad)
        mFirstLoad = false;
    else
        readFromCache();
}

void PdPlayer::closePatch(std::uint64_t request)
{
    QMutexLocker lock(&mMutex);
    closePatchLocked();
    acknowledgeLocked(request);
}

void PdPlayer::acknowledgeLocked(std::uint64_t request)
{
    if (request != 0 && request == mPendingRequest)
        mAcknowledgedRequest = request;
    mWaitCondition.wakeAll();
}

void PdPlayer::closePatchLocked()
{
    if (!mPatch)
        return;
    qWarning() << "Closing PD patch...";
    // The cache takes the sounding and selected ratios before they go.
    writeToCache();
    allNotesOff(true);
    while (!mSelectedRatios.isEmpty()) {
        ArborRatio r = mSelectedRatios.first();
        nodeSelectToggleByRatio(r);
    }
    setDsp(false);
    if (mVoiceInfoBinding) {
        libpd_unbind(mVoiceInfoBinding);
        mVoiceInfoBinding = nullptr;
    }
    if (mVoiceStopBinding) {
        libpd_unbind(mVoiceStopBinding);
        mVoiceStopBinding = nullptr;
    }
    libpd_closefile(mPatch);
    mPatch = nullptr;
    mMacroNames.clear();
    emit macroNamesReceived(mMacroNames);
    mMacroDefaults.clear();
}

// ---------------------------------------------------------------------------
// Senders and hooks (audio thread)

bool PdPlayer::sendPdVoiceMessage(PdVoiceMessageType type, float value, float voice)
{
    const int error = libpd_start_message(3);
    if (error) {
        qCritical() << "libpd_start_message for arbor-in returned error status: " << error;
        return false;
    }
    libpd_add_float(value);
    libpd_add_float(float(type));
    libpd_add_float(voice + 1.0f);
    libpd_finish_list("arbor-in");
    return true;
}

bool PdPlayer::sendPdVolumeMessage(float volume)
{
    const int error = libpd_start_message(1);
    if (error) {
        qCritical() << "libpd_start_message for master-vol returned error status: " << error;
        return false;
    }
    libpd_add_float(volume);
    libpd_finish_list("master-vol");
    return true;
}

bool PdPlayer::setDsp(bool on) const
{
    const int error = libpd_start_message(1);
    if (error) {
        qCritical() << "libpd_start_message for setDsp returned error status: " << error;
        return false;
    }
    libpd_add_float(on ? 1.0f : 0.0f);
    libpd_finish_message("pd", "dsp");
    return true;
}

bool PdPlayer::sendPdQueryMacrosMessage()
{
    mAwaitingMacroNames = true;
    const int error = libpd_bang("query-macros");
    // A patch without the receiver simply does not answer.
    if (error && libpd_exists("query-macros")) {
        qCritical() << "libpd_bang for query-macros returned error status: " << error;
        return false;
    }
    return true;
}

void PdPlayer::pdPrintHook(const char* text)
{
    MELORIA_TRACE << "libPD:" << text;
}

void PdPlayer::pdListHook(const char* source, int argc, t_atom* argv)
{
    PdPlayer* player = sThis;
    if (!player || !source)
        return;
    if (std::strcmp(source, "voice-stop") == 0) {
        if (argc < 1 || !libpd_is_float(argv))
            return;
        // The voice number comes from the patch: only a number inside the
        // slot table is turned into a slot index.
        const float voice = libpd_get_float(argv);
        if (!std::isfinite(voice) || voice < 1.0f || voice >= float(MAX_VOICES + 1))
            return;
        player->onVoiceStopped(int(voice) - 1);
    } else if (std::strcmp(source, "output-voice-info") == 0) {
        if (!player->mAwaitingMacroNames)
            return;
        if (argc >= 2) {
            t_atom* second = libpd_next_atom(argv);
            if (libpd_is_symbol(second))
                player->onMacroNamesReceived(libpd_get_symbol(second));
        }
        player->mAwaitingMacroNames = false;
    }
}

// ---------------------------------------------------------------------------
// Queuing (any producer thread) and dispatch (audio thread)

void PdPlayer::queueEventGui(const ArborEvent* event)
{
    mGuiBuffer.queueEvent(event);
}

void PdPlayer::queueEventSerial(const ArborEvent* event)
{
    mSerialBuffer.queueEvent(event);
}

void PdPlayer::queueEventFromInterface(QString source, const ArborEvent* event)
{
    if (event)
        qDebug() << "Player: Event received from Interface: " << source << " -- " << int(event->type()) << " -- "
                 << event->value();
}

void PdPlayer::processEvents()
{
    if (mVolumeZeroRequest.exchange(false))
        sendPdVolumeMessage(0.0f);

    // The serial ring first; both drain into the one scratch buffer, which is
    // free again once a ring's records have run.
    for (PdMessageBuffer* ring : {&mSerialBuffer, &mGuiBuffer}) {
        mChunks.clear();
        ring->processEvents(mChunks, mScratch);
        for (const PdMessageBuffer::Chunk* chunk : mChunks)
            processChunk(chunk);
        mChunks.clear();
    }
}

void PdPlayer::processChunk(const PdMessageBuffer::Chunk* chunk)
{
    const int type = chunk->type;
    const float v = chunk->value;
    if (type < ArborEvent::TogglePathNote || type > ArborEvent::ClosePatch)
        return;
    // Values reach the player from outside (the RFID map); a value that is
    // not a number changes nothing.
    if (!std::isfinite(v))
        return;

    switch (type) {
    case ArborEvent::TogglePathNote: {
        const ArborPath& path = chunk->path;
        if (!path.isValid())
            return;
        const ArborRatio pathRatio(path);
        if (pathRatio.isZero())
            return;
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
        return;
    }
    case ArborEvent::AllNotesOff:
        allNotesOff(false);
        return;
    case ArborEvent::AllNotesOffIncludingHeld:
        allNotesOff(true);
        return;
    case ArborEvent::DeselectAll:
        while (!mSelectedRatios.isEmpty()) {
            ArborRatio r = mSelectedRatios.first();
            nodeSelectToggleByRatio(r);
        }
        return;
    case ArborEvent::ResetSelectedNodes:
        resetSelectedNodes(false);
        return;
    case ArborEvent::ResetSelectedNodesDeselect:
        resetSelectedNodes(true);
        return;
    case ArborEvent::ResetAllNodes:
        resetAllNodes(false, false);
        return;
    case ArborEvent::ResetAllNodesDeselect:
        resetAllNodes(false, true);
        return;
    case ArborEvent::ResetAllNodesAndMacros:
        resetAllNodes(true, false);
        return;
    case ArborEvent::ResetAllNodesAndMacrosDeselect:
        resetAllNodes(true, true);
        return;
    case ArborEvent::ResetGlissOneAllNodes:
        resetGlissandoAllNodes(1);
        return;
    case ArborEvent::ResetGlissTwoAllNodes:
        resetGlissandoAllNodes(2);
        return;
    case ArborEvent::ResetGlissAllNodes:
        resetGlissandoAllNodes(0);
        return;
    case ArborEvent::ToggleAllSelected:
        toggleAllSelected();
        return;
    case ArborEvent::SelectAllSounding:
        selectAllSounding();
        return;
    case ArborEvent::TransposePrime: {
        // Range-checked before the conversion: only 0 and the signed primes.
        if (std::fabs(v) >= 32.0f)
            return;
        const int k = int(v + std::copysign(0.5f, v));
        if (k != 0 && !ArborConstants::isValidPrime(k))
            return;
        if (k == 0) {
            mTranspose = ArborRatio(1, 1);
        } else {
            const ArborRatio::Fraction step = k > 0 ? ArborConstants::PRIME_RATIONALS[k]
                                                    : ArborRatio::Fraction(ArborConstants::PRIME_RATIONALS[-k].denominator(),
                                                                           ArborConstants::PRIME_RATIONALS[-k].numerator());
            ArborRatio::Fraction product;
            // A step that would overflow the transposition is refused.
            if (!ArborRatio::multiplyExact(mTranspose.mFraction, step, product))
                return;
            mTranspose = ArborRatio(product);
        }
        emit transposed(mTranspose, k);
        return;
    }
    case ArborEvent::VoiceVolumeChange:
        mVoiceVolume += v;
        emit voiceVolumeChanged(mVoiceVolume);
        return;
    case ArborEvent::VoiceVolumeSet:
        mVoiceVolume = v;
        emit voiceVolumeChanged(mVoiceVolume);
        return;
    case ArborEvent::MasterVolumeChange:
        mMasterVolume += v;
        sendPdVolumeMessage(mMasterVolume);
        emit volumeChanged(mMasterVolume);
        return;
    case ArborEvent::MasterVolumeSet:
        mMasterVolume = v;
        sendPdVolumeMessage(mMasterVolume);
        emit volumeChanged(mMasterVolume);
        return;
    case ArborEvent::SetMonophonic:
        mMonophonic = v > 0.5f;
        mMonoVoice = -1;
        emit monophonicChanged(mMonophonic);
        return;
    case ArborEvent::PatchStep:
        if (v > 0.0f)
            emit patchIncRequested();
        else
            emit patchDecRequested();
        return;
    case ArborEvent::SetBaseFrequency:
        mBaseFrequency = v;
        emit baseFrequencyChanged(v);
        return;
    case ArborEvent::TogglePrimeEnabled: {
        // Range-checked before the conversion: only the entries of PRIMES.
        if (std::fabs(v) >= 32.0f)
            return;
        const int p = int(v);
        if (std::find(std::begin(ArborConstants::PRIMES), std::end(ArborConstants::PRIMES), p)
            == std::end(ArborConstants::PRIMES))
            return;
        mPrimeEnabled[std::size_t(p)] = !mPrimeEnabled[std::size_t(p)];
        emit primeEnabledToggled(p, mPrimeEnabled[std::size_t(p)]);
        return;
    }
    case ArborEvent::SetMacro1:
    case ArborEvent::SetMacro2:
    case ArborEvent::SetMacro3:
    case ArborEvent::SetMacro4:
    case ArborEvent::SetMacro5:
    case ArborEvent::SetMacro6:
    case ArborEvent::SetMacro7:
    case ArborEvent::SetMacro8:
        setMacroValue(type - 23, v);
        return;
    case ArborEvent::GlissOne:
        applyGlissandoOne(v);
        return;
    case ArborEvent::GlissTwo:
        applyGlissandoTwo(v);
        return;
    default:
        break;
    }

    // The ratio-carrying types: a record without a ratio is ignored.
    ArborRatio r = chunk->ratio();
    switch (type) {
    case ArborEvent::ToggleRatioNote:
        if (r.isZero())
            return;
        if (!isSounding(r)) {
            noteOn(r);
        } else if (!(mHoldActive && v != 2.0f && mHeldRatios.contains(r))) {
            noteOff(r);
        }
        return;
    case ArborEvent::RemoveNode:
        if (r.isZero())
            return;
        if (mNoteMap.contains(r))
            noteOff(r);
        emit removeNodeInStack(r);
        return;
    case ArborEvent::TransposeRatio: {
        if (r.isZero())
            return;
        ArborRatio::Fraction product;
        if (!ArborRatio::multiplyExact(mTranspose.mFraction, r.mFraction, product))
            return;
        mTranspose = ArborRatio(product);
        emit transposed(mTranspose, 1000);
        return;
    }
    case ArborEvent::ToggleNodeSelect:
    case ArborEvent::ResetNode: {
        if (r.isZero())
            return;
        ArborRatio::Fraction product;
        if (!ArborRatio::multiplyExact(r.mFraction, mTranspose.mFraction, product))
            return;
        ArborRatio a(product);
        if (type == ArborEvent::ToggleNodeSelect)
            nodeSelectToggleByRatio(a);
        else
            nodeResetOne(a, v != 0.0f);
        return;
    }
    case ArborEvent::NodesRecalled:
        emit nodesRecalled();
        return;
    case ArborEvent::HoldActive:
        nodesHoldActive(v == 1.0f);
        return;
    case ArborEvent::OpenPatch:
        openPatch(chunk->denominator == 1 ? chunk->numerator : 0);
        return;
    case ArborEvent::ClosePatch:
        closePatch(chunk->denominator == 1 ? chunk->numerator : 0);
        return;
    default:
        return;
    }
}

// ---------------------------------------------------------------------------
// Voices and notes (audio thread)

bool PdPlayer::isSounding(const ArborRatio& r) const
{
    const auto it = mNoteMap.constFind(r);
    return it != mNoteMap.constEnd() && !it.value()->inRelease;
}

int PdPlayer::slotOf(const ArborRatio& r) const
{
    const auto it = mNoteMap.constFind(r);
    return it == mNoteMap.constEnd() ? -1 : int(it.value() - &mVoices[0]);
}

float PdPlayer::frequencyOf(const ArborRatio& r) const
{
    return float(r.numerator()) / float(r.denominator()) * mBaseFrequency;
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
        sendPdVoiceMessage(PdVoiceMessageType(Macro1 + n - 1), clampUnit(mCurrentParams.macros[n - 1]), voice);
}

void PdPlayer::setStartParams(const ArborRatio& r)
{
    NodeParams start;
    std::copy(std::begin(mCurrentParams.macros), std::end(mCurrentParams.macros), std::begin(start.macros));
    mStartParams.insert(r, start);
}

void PdPlayer::noteOn(const ArborRatio& r)
{
    ++mSeqCounter;
    float f = frequencyOf(r);

    // 2. A free slot, or else the oldest one.
    int slot = -1;
    for (int i = 0; i < mMaxVoices; ++i) {
        if (mVoices[std::size_t(i)].seqId == 0) {
            slot = i;
            break;
        }
    }
    bool stolen = false;
    if (slot < 0) {
        slot = 0;
        for (int i = 1; i < mMaxVoices; ++i) {
            if (mVoices[std::size_t(i)].seqId < mVoices[std::size_t(slot)].seqId)
                slot = i;
        }
        Voice& oldest = mVoices[std::size_t(slot)];
        if (!oldest.inRelease)
            noteOff(oldest.ratio);
        onVoiceStopped(slot);
        stolen = true;
    }

    // 3. Monophonic mode: the previous note goes.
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

    // 4.
    Voice& voice = mVoices[std::size_t(slot)];
    {
        QMutexLocker lock(&mNoteMapLock);
        voice.ratio = r;
        voice.index = slot;
        voice.seqId = mSeqCounter;
        voice.inRelease = false;
        mNoteMap.insert(r, &voice);
    }
    MELORIA_TRACE << "noteOn for ratio" << r.toString() << "freq" << f << "voice" << slot << "seqId" << mSeqCounter
                  << "stolen" << stolen;

    // 5. Node parameters.
    float m1 = mCurrentParams.macros[0];
    const bool altered = mAlteredRatios.contains(r);
    if (mSelectedRatios.contains(r)) {
        const NodeParams p = mNodeParams.value(r);
        f *= glissandoOneMapping(mCurrentParams.glissOne + p.glissOne);
        f *= glissandoTwoMapping(mCurrentParams.glissTwo + p.glissTwo);
        for (int n = 1; n <= MACROS; ++n)
            sendPdVoiceMessage(PdVoiceMessageType(Macro1 + n - 1),
                               clampUnit(mCurrentParams.macros[n - 1] + p.macros[n - 1]), float(slot));
    } else if (altered) {
        const NodeParams p = mNodeParams.value(r);
        f *= glissandoOneMapping(p.glissOne) * glissandoTwoMapping(p.glissTwo);
        for (int n = 1; n <= MACROS; ++n)
            sendPdVoiceMessage(PdVoiceMessageType(Macro1 + n - 1), clampUnit(p.macros[n - 1]), float(slot));
        m1 = p.macros[0];
    } else {
        applyAllCurrentMacroValues(float(slot));
    }

    // 6. Only an audible frequency reaches the patch.
    if (f > MIN_FREQUENCY && f < MAX_FREQUENCY) {
        sendPdVoiceMessage(Frequency, f, float(slot));
        sendPdVoiceMessage(VoiceVolume, mVoiceVolume, float(slot));
        sendPdVoiceMessage(Gate, 1.0f, float(slot));
        if (portOpen())
            sendInstruction(1, slot, f, clampUnit(m1));
    }

    // 7. - 8.
    emit noteToggled(r, true);
    if (!altered)
        setStartParams(r);
}

void PdPlayer::noteOff(const ArborRatio& r)
{
    const auto it = mNoteMap.constFind(r);
    if (it == mNoteMap.constEnd())
        return;
    Voice* voice = it.value();
    MELORIA_TRACE << "noteOff for ratio" << r.toString() << "voice" << voice->index;
    {
        QMutexLocker lock(&mNoteMapLock);
        voice->inRelease = true;
    }
    sendPdVoiceMessage(Gate, 0.0f, float(voice->index));
    if (portOpen())
        sendInstruction(-1, voice->index, -1.0f, -1.0f);
    const ArborRatio ratio = r; // r may refer to the slot's own ratio
    emit noteToggled(ratio, false);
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
    QMutexLocker lock(&mNoteMapLock);
    const auto it = mNoteMap.find(slot.ratio);
    if (it != mNoteMap.end() && it.value() == &slot) {
        mNoteMap.erase(it);
        lock.unlock();
        MELORIA_TRACE << "removing voice" << voice << "from note map";
        lock.relock();
    }
    slot.inRelease = false;
    slot.seqId = 0;
}

void PdPlayer::allNotesOff(bool includingHeld)
{
    // noteOff changes no key of the map, so the walk stays valid.
    for (auto it = mNoteMap.cbegin(); it != mNoteMap.cend(); ++it) {
        if (!includingHeld && mHeldRatios.contains(it.key()))
            continue;
        noteOff(it.key());
    }
}

void PdPlayer::copySoundingRatios(QList<ArborRatio>& into)
{
    into.resize(0);
    QMutexLocker lock(&mNoteMapLock);
    for (auto it = mNoteMap.cbegin(); it != mNoteMap.cend(); ++it) {
        if (!it.value()->inRelease)
            into.append(it.key());
    }
}

QList<ArborRatio> PdPlayer::getAllSoundingRatios()
{
    QList<ArborRatio> ratios;
    ratios.reserve(MAX_VOICES);
    copySoundingRatios(ratios);
    if (diagnostics::tracing()) {
        for (const ArborRatio& r : std::as_const(ratios))
            qDebug() << "PdPlayer:getAllSoundingRatios: ratio, voice, seqId, inRelease " << r.toString();
        qDebug() << "PdPlayer:getAllSoundingRatios, number of which are " << ratios.size();
    }
    return ratios;
}

// ---------------------------------------------------------------------------
// Node parameters (audio thread)

void PdPlayer::nodeSelectToggleByRatio(ArborRatio& r)
{
    const ArborRatio ratio = r; // r may refer to an entry of the lists below
    if (mSelectedRatios.contains(ratio)) {
        NodeParams& p = mNodeParams[ratio];
        for (int n = 0; n < MACROS; ++n)
            p.macros[n] += mCurrentParams.macros[n];
        p.glissOne += mCurrentParams.glissOne;
        p.glissTwo += mCurrentParams.glissTwo;
        mSelectedRatios.removeOne(ratio);
        emit nodeSelected(ratio, false);
    } else {
        mSelectedRatios.append(ratio);
        if (!mAlteredRatios.contains(ratio)) {
            mAlteredRatios.append(ratio);
            emit nodeAltered(ratio, true);
            NodeParams fresh;
            const auto start = mStartParams.constFind(ratio);
            const NodeParams& source = start != mStartParams.constEnd() ? start.value() : mCurrentParams;
            std::copy(std::begin(source.macros), std::end(source.macros), std::begin(fresh.macros));
            mNodeParams.insert(ratio, fresh);
        }
        NodeParams& p = mNodeParams[ratio];
        for (int n = 0; n < MACROS; ++n)
            p.macros[n] -= mCurrentParams.macros[n];
        p.glissOne -= mCurrentParams.glissOne;
        p.glissTwo -= mCurrentParams.glissTwo;
        emit nodeSelected(ratio, true);
    }
    MELORIA_TRACE << "Node selection toggled with ratio: " << ratio.toString();
}

void PdPlayer::setMacroValue(int n, float x)
{
    if (n < 1 || n > MACROS)
        return;
    // A macro is a position between 0 and 1, whoever sends it.
    x = clampUnit(x);
    mCurrentParams.macros[n - 1] = x;
    emit macroValueChanged(n, x);
    for (const ArborRatio& r : std::as_const(mSelectedRatios)) {
        NodeParams& p = mNodeParams[r];
        float h = p.macros[n - 1] + x;
        // At a bound the offset is re-based, so the node stays there and
        // follows the slider back from it.
        if (h >= 1.0f) {
            h = 1.0f;
            p.macros[n - 1] = 1.0f - x;
        } else if (h <= 0.0f) {
            h = 0.0f;
            p.macros[n - 1] = 0.0f - x;
        }
        const int slot = slotOf(r);
        if (slot >= 0)
            sendPdVoiceMessage(PdVoiceMessageType(Macro1 + n - 1), h, float(slot));
    }
}

void PdPlayer::applyGlissandoOne(float x)
{
    MELORIA_TRACE << "Apply gliss one" << x;
    mCurrentParams.glissOne = x;
    glissandoToNodes();
}

void PdPlayer::applyGlissandoTwo(float x)
{
    MELORIA_TRACE << "Apply gliss two" << x;
    mCurrentParams.glissTwo = x;
    glissandoToNodes();
}

void PdPlayer::glissandoToNodes()
{
    if (mSelectedRatios.isEmpty())
        return;
    const bool midi = portOpen();
    mInstructionVoices.resize(0);
    mInstructionValues1.resize(0);
    mInstructionValues2.resize(0);
    for (const ArborRatio& r : std::as_const(mSelectedRatios)) {
        const int slot = slotOf(r);
        if (slot < 0)
            continue;
        const NodeParams p = mNodeParams.value(r);
        const float f = frequencyOf(r) * glissandoOneMapping(mCurrentParams.glissOne + p.glissOne)
            * glissandoTwoMapping(mCurrentParams.glissTwo + p.glissTwo);
        sendPdVoiceMessage(Frequency, f, float(slot));
        if (midi) {
            mInstructionVoices.append(slot);
            mInstructionValues1.append(f);
            mInstructionValues2.append(-1.0f);
        }
    }
    if (midi && !mInstructionVoices.isEmpty())
        emit instructionsToInterface(2, mInstructionVoices, mInstructionValues1, mInstructionValues2);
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

void PdPlayer::copyRatios(const QList<ArborRatio>& from, QList<ArborRatio>& to)
{
    // Element by element into the reserved list: an assignment would share
    // the data and make the next change of either list allocate.
    to.resize(0);
    for (const ArborRatio& r : from)
        to.append(r);
}

void PdPlayer::nodeResetParameters(ArborRatio& r)
{
    const ArborRatio ratio = r;
    NodeParams& p = mNodeParams[ratio];
    for (int i = 0; i < MACROS; ++i) {
        if (macroHasDefault(i))
            p.macros[i] = mDefaultParams.macros[i];
    }
    p.glissOne = mDefaultParams.glissOne;
    p.glissTwo = mDefaultParams.glissTwo;
    MELORIA_TRACE << "Node reset parameters: ratio, np0, np1: " << ratio.toString() << p.glissOne << p.glissTwo;
    emit nodeAltered(ratio, false);
}

void PdPlayer::nodeResetGlissando(ArborRatio& r, short which)
{
    const ArborRatio ratio = r;
    float g1 = 0.5f;
    float g2 = 0.5f;
    if (which != 0) {
        const NodeParams p = mNodeParams.value(ratio);
        g1 = p.glissOne;
        g2 = p.glissTwo;
    }
    MELORIA_TRACE << "glissOne, glissTwo: " << g1 << g2;
    const int slot = slotOf(ratio);
    if (slot < 0)
        return;
    const float one = glissandoOneMapping(g1);
    const float two = glissandoTwoMapping(g2);
    const float f = frequencyOf(ratio) * one * two;
    MELORIA_TRACE << "Gliss reset applied: Mapping 1, 2, 1*2: " << one << two << one * two;
    sendPdVoiceMessage(Frequency, f, float(slot));
    if (portOpen())
        sendInstruction(2, slot, f, -1.0f);
}

void PdPlayer::nodeResetOne(ArborRatio& r, bool stayDeselected)
{
    ArborRatio ratio = r;
    const bool soft = softNodeResetOption();
    const bool mapped = mNoteMap.contains(ratio);

    if (!mAlteredRatios.contains(ratio)) {
        if (!mapped)
            return;
        if (soft) {
            noteOff(ratio);
            noteOn(ratio);
        } else {
            applyAllCurrentMacroValues(float(slotOf(ratio)));
            setStartParams(ratio);
        }
        return;
    }

    const bool selected = mSelectedRatios.contains(ratio);
    if (soft && mapped)
        noteOff(ratio);
    if (selected)
        nodeSelectToggleByRatio(ratio);
    nodeResetParameters(ratio);
    if (!soft && mapped) {
        nodeResetGlissando(ratio, 0);
        applyAllCurrentMacroValues(float(slotOf(ratio)));
        setStartParams(ratio);
    }
    mAlteredRatios.removeOne(ratio);
    if (selected && !stayDeselected)
        nodeSelectToggleByRatio(ratio);
    if (soft && mapped)
        noteOn(ratio);
}

void PdPlayer::resetSelectedNodes(bool stayDeselected)
{
    copyRatios(mSelectedRatios, mWorkRatiosB);
    for (qsizetype i = 0; i < mWorkRatiosB.size(); ++i) {
        ArborRatio r = mWorkRatiosB[i];
        nodeResetOne(r, stayDeselected);
    }
    mWorkRatiosB.resize(0);
}

void PdPlayer::resetAllNodes(bool macrosToDefaults, bool stayDeselected)
{
    // 1.
    const bool soft = softNodeResetOption();
    copySoundingRatios(mWorkRatiosA);
    copyRatios(mSelectedRatios, mWorkRatiosB);

    // 2. - 3.
    if (soft)
        allNotesOff(true);
    while (!mSelectedRatios.isEmpty()) {
        ArborRatio r = mSelectedRatios.first();
        nodeSelectToggleByRatio(r);
    }

    // 4.
    for (qsizetype i = 0; i < mAlteredRatios.size(); ++i) {
        ArborRatio r = mAlteredRatios[i];
        if (!soft)
            nodeResetGlissando(r, 0);
        nodeResetParameters(r);
    }
    mAlteredRatios.resize(0);

    // 5. A default of -1 names no default: that macro keeps its value.
    if (macrosToDefaults) {
        for (int i = 0; i < MACROS; ++i) {
            if (macroHasDefault(i))
                setMacroValue(i + 1, mMacroDefaults[i]);
        }
        emit resetGlissSliders(0);
        mCurrentParams.glissOne = 0.5f;
        mCurrentParams.glissTwo = 0.5f;
        for (int i = 0; i < MACROS; ++i) {
            if (macroHasDefault(i))
                mCurrentParams.macros[i] = mDefaultParams.macros[i];
        }
    }

    // 6. - 7.
    mNodeParams.clear();
    for (const ArborRatio& r : std::as_const(mWorkRatiosA)) {
        if (soft) {
            noteOn(r);
        } else {
            const int slot = slotOf(r);
            if (slot >= 0)
                applyAllCurrentMacroValues(float(slot));
            setStartParams(r);
        }
    }

    // 8. - 9.
    if (!stayDeselected) {
        for (qsizetype i = 0; i < mWorkRatiosB.size(); ++i) {
            ArborRatio r = mWorkRatiosB[i];
            nodeSelectToggleByRatio(r);
        }
    }
    mWorkRatiosA.resize(0);
    mWorkRatiosB.resize(0);
}

void PdPlayer::resetGlissandoAllNodes(short which)
{
    MELORIA_TRACE << "Node reset: current0, current1: " << mCurrentParams.glissOne << mCurrentParams.glissTwo;
    emit resetGlissSliders(which);

    copyRatios(mSelectedRatios, mWorkRatiosB);
    while (!mSelectedRatios.isEmpty()) {
        ArborRatio r = mSelectedRatios.first();
        nodeSelectToggleByRatio(r);
    }
    if (which == 0 || which == 1)
        mCurrentParams.glissOne = 0.5f;
    if (which == 0 || which == 2)
        mCurrentParams.glissTwo = 0.5f;

    for (qsizetype i = 0; i < mAlteredRatios.size(); ++i) {
        ArborRatio r = mAlteredRatios[i];
        NodeParams& p = mNodeParams[r];
        if (which == 0 || which == 1)
            p.glissOne = 0.5f;
        if (which == 0 || which == 2)
            p.glissTwo = 0.5f;
        MELORIA_TRACE << "Node reset: ratio, np0, np1, default, current0, current1: " << r.toString() << p.glissOne
                      << p.glissTwo << 0.5 << mCurrentParams.glissOne << mCurrentParams.glissTwo;
        nodeResetGlissando(r, which);
    }

    mGlissOneRange = glissOneRangeOption();
    mGlissTwoRange = glissTwoRangeOption();

    for (qsizetype i = 0; i < mWorkRatiosB.size(); ++i) {
        ArborRatio r = mWorkRatiosB[i];
        nodeSelectToggleByRatio(r);
    }
    mWorkRatiosB.resize(0);
}

void PdPlayer::selectAllSounding()
{
    copySoundingRatios(mWorkRatiosA);
    for (qsizetype i = 0; i < mWorkRatiosA.size(); ++i) {
        ArborRatio r = mWorkRatiosA[i];
        if (!mSelectedRatios.contains(r))
            nodeSelectToggleByRatio(r);
    }
    mWorkRatiosA.resize(0);
}

void PdPlayer::toggleAllSelected()
{
    copyRatios(mSelectedRatios, mWorkRatiosB);
    for (const ArborRatio& r : std::as_const(mWorkRatiosB)) {
        const ArborNoteEvent toggle(r);
        mGuiBuffer.queueEvent(&toggle);
    }
    mWorkRatiosB.resize(0);
}

void PdPlayer::nodesHoldActive(bool on)
{
    for (const ArborRatio& r : std::as_const(mHeldRatios))
        emit nodeHold(r, false);
    if (on) {
        copySoundingRatios(mHeldRatios);
        for (const ArborRatio& r : std::as_const(mHeldRatios))
            emit nodeHold(r, true);
    } else {
        mHeldRatios.resize(0);
    }
    mHoldActive = on;
}

bool PdPlayer::macroHasDefault(int i) const
{
    // -1 names no default; the player holds eight macros.
    return i >= 0 && i < MACROS && i < mMacroDefaults.size() && mMacroDefaults[i] != -1.0f;
}

void PdPlayer::setMacroDefaultValues()
{
    const bool maintain = maintainMacroParametersOption();
    for (int i = 0; i < MACROS; ++i) {
        // A macro without a default keeps what it had.
        if (!macroHasDefault(i))
            continue;
        const float value = mMacroDefaults[i];
        mDefaultParams.macros[i] = value;
        if (!maintain)
            mCurrentParams.macros[i] = value;
        MELORIA_TRACE << "Macro " << (i < mMacroNames.size() ? mMacroNames[i] : QString()) << ": default set to"
                      << value;
    }
}

// ---------------------------------------------------------------------------
// Patch state cache and macro names (audio thread)

void PdPlayer::writeToCache()
{
    copySoundingRatios(mWorkRatiosA);
    copyRatios(mSelectedRatios, mWorkRatiosB);
    mCachedParams.glissOne = mCurrentParams.glissOne;
    mCachedParams.glissTwo = mCurrentParams.glissTwo;
    if (maintainMacroParametersOption())
        std::copy(std::begin(mCurrentParams.macros), std::end(mCurrentParams.macros),
                  std::begin(mCachedParams.macros));
}

void PdPlayer::readFromCache()
{
    mCurrentParams.glissOne = mCachedParams.glissOne;
    mCurrentParams.glissTwo = mCachedParams.glissTwo;
    if (maintainMacroParametersOption())
        emit setMacroSliders(QList<float>(std::begin(mCachedParams.macros), std::end(mCachedParams.macros)));
    for (qsizetype i = 0; i < mWorkRatiosA.size(); ++i)
        noteOn(mWorkRatiosA[i]);
    for (qsizetype i = 0; i < mWorkRatiosB.size(); ++i) {
        ArborRatio r = mWorkRatiosB[i];
        nodeSelectToggleByRatio(r);
    }
    mWorkRatiosA.resize(0);
    mWorkRatiosB.resize(0);
}

void PdPlayer::parseMacroNames(const QString& text, QStringList& names, QList<float>& defaults)
{
    names = text.split(':', Qt::KeepEmptyParts);
    defaults.clear();
    for (QString& name : names) {
        const qsizetype open = name.indexOf('(');
        const qsizetype close = name.indexOf(')');
        if (open < 0 || close <= open) {
            defaults.append(-1.0f);
            continue;
        }
        bool ok = false;
        const float value = name.mid(open + 1, close - open - 1).toFloat(&ok);
        defaults.append(ok && std::isfinite(value) ? value : 0.0f);
        name.truncate(open);
    }
}

void PdPlayer::onMacroNamesReceived(const char* text)
{
    const QString names = QString::fromUtf8(text);
    MELORIA_TRACE << "Received macro names:" << names;
    parseMacroNames(names, mMacroNames, mMacroDefaults);
    setMacroDefaultValues();
    emit macroNamesReceived(mMacroNames);
    emit macroDefaultsReceived(mMacroDefaults);
}
