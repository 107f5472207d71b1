#include "sound/PdPlayer.h"

#include "core/AudibleWindow.h"
#include "core/Diagnostics.h"
#include "core/Settings.h"
#include "model/ArborEvent.h"
#include "sound/AudioOutput.h"
#include "sound/PdPlayerOptions.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QThread>

#include <z_libpd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <numbers>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

PdPlayer* PdPlayer::sThis = nullptr;

namespace {

constexpr int HANDSHAKE_SLICE_MS = 20;
// The longest the GUI thread waits for the audio thread to take up a patch
// request (while the patch thread works on one, the wait goes on).
constexpr qint64 HANDSHAKE_DEADLINE_MS = 2000;
// The longest the GUI thread waits for the output to fall silent or for the
// patch thread to hand libpd back around a patch change; a stream that does
// not get there in time is left to the handshake's own checks.
constexpr qint64 PATCH_SETTLE_DEADLINE_MS = 1000;
// libpd renders in blocks of this many frames; the settings accept only
// buffers of whole blocks.
constexpr unsigned long PD_BLOCK = Settings::RENDER_BLOCK_FRAMES;

// Waits until the semaphore is posted or the time has passed.
void waitForPost(sem_t* semaphore, qint64 ms)
{
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    const qint64 ns = ms * 1000000;
    until.tv_nsec += long(ns % 1000000000);
    until.tv_sec += time_t(ns / 1000000000) + time_t(until.tv_nsec / 1000000000);
    until.tv_nsec %= 1000000000;
    while (sem_clockwait(semaphore, CLOCK_MONOTONIC, &until) != 0 && errno == EINTR) {
    }
}

} // namespace

PdPlayer::PdPlayer()
    : mOwnerThread(QThread::currentThreadId())
{
    sThis = this;
    sem_init(&mSettleWake, 0, 0);
    connect(&mReports, &PlayerReportRing::reportsWaiting, this, &PdPlayer::deliverReports);
    mCountedWarningsTimer.setSingleShot(true);
    mCountedWarningsTimer.setTimerType(Qt::PreciseTimer);
    connect(&mCountedWarningsTimer, &QTimer::timeout, this, [this] { logCounts(false); });
    mPrimeEnabled.fill(true);
    mPrimeEnabled.resize(32);
    mVoices.resize(MAX_VOICES);
    forgetSlotMacros();
}

PdPlayer::~PdPlayer()
{
    // Refusals that were only counted are logged now.
    logCounts(true);
    // The patch thread finishes what it holds and ends.
    if (mPatchThread.joinable()) {
        mPatchThreadStop.store(true, std::memory_order_release);
        sem_post(&mPatchWake);
        mPatchThread.join();
        sem_destroy(&mPatchWake);
    }
    sem_destroy(&mSettleWake);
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

    mGlissOneRange = pdplayer::glissOneRangeOption();
    mGlissTwoRange = pdplayer::glissTwoRangeOption();
    const Settings* settings = Settings::instance();
    setMaxVoices(settings ? settings->mainPatchNumberOfVoices : MAX_VOICES);

    // Room for every voice up front, so that starting notes does not grow the
    // tables on the audio thread.
    // The node lists hold as many ratios as the node table.
    for (QList<ArborRatio>* list : {&mHeldRatios, &mSelectedRatios, &mAlteredRatios, &mWorkRatiosA, &mWorkRatiosB})
        list->reserve(NODE_TABLE_CAPACITY);
    mInstructionVoices.reserve(MAX_VOICES);
    mInstructionValues1.reserve(MAX_VOICES);
    mInstructionValues2.reserve(MAX_VOICES);
    // From now on the GUI thread hears of the audio thread's reports.
    mReports.startWaking();

    // The thread that opens and closes patches while the audio thread's
    // buffers go on in silence.
    if (!mPatchThread.joinable()) {
        if (sem_init(&mPatchWake, 0, 0) != 0) {
            qCritical() << "failed to start the patch thread: sem_init returned errno" << errno;
            return false;
        }
        mPatchThread = std::thread([this] { runPatchThread(); });
    }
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

bool PdPlayer::initAudio(int outputChannels, int sampleRate)
{
    qWarning() << "Initialising libpd with sampleRate" << sampleRate;
    // No stream runs, but a patch may still be opening or closing. libpd is
    // not touched while the patch thread holds it.
    if (!waitForPatchThread()) {
        qCritical() << "libpd's audio was not set up: the patch thread still holds libpd";
        return false;
    }
    mOutputChannels = outputChannels;
    // The coming stream starts silent and fades in.
    mOutputGain = 0.0f;
    libpd_init_audio(0, outputChannels, sampleRate);
    return true;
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
    // A stream that ran no buffer since it was found not answering is not
    // waited for again.
    if (mStreamStalled && mBuffersBegun.load(std::memory_order_relaxed) == mStalledAtBuffer) {
        mPendingRequest = 0;
        return;
    }
    mStreamStalled = false;
    if (mGuiBuffer.writeChunk(&chunk)) {
        // The wait lasts while the stream runs buffers (the patch thread may
        // take long to open a patch, but buffers go on meanwhile); a stream
        // that runs none for STREAM_ANSWER_MS does not answer. A stream that
        // runs buffers but leaves the request untaken while the patch thread
        // is idle for HANDSHAKE_DEADLINE_MS is given up too (its record,
        // executed later, finds nothing handed over).
        std::uint64_t seen = mBuffersBegun.load(std::memory_order_relaxed);
        QDeadlineTimer answer(STREAM_ANSWER_MS);
        QElapsedTimer idle;
        idle.start();
        while (mAcknowledgedRequest != request && streamRunning()) {
            if (mWaitAbandonQuery && mWaitAbandonQuery()) {
                qWarning() << "Stopped waiting for the audio thread: the program ends";
                break;
            }
            mWaitCondition.wait(&mMutex, HANDSHAKE_SLICE_MS);
            if (mAcknowledgedRequest == request)
                break;
            // The request's record runs only once the report ring has room
            // for its reports, which only this thread makes.
            if (onOwnThread())
                deliverReports();
            const std::uint64_t now = mBuffersBegun.load(std::memory_order_relaxed);
            if (now != seen) {
                seen = now;
                answer.setRemainingTime(STREAM_ANSWER_MS);
            } else if (answer.hasExpired()) {
                qCritical() << "The audio stream ran no buffer for" << STREAM_ANSWER_MS
                            << "ms; it does not answer";
                mStreamStalled = true;
                mStalledAtBuffer = now;
                emit audioStreamNotAnswering();
                break;
            }
            if (isPatchThreadBusy()) {
                idle.restart();
            } else if (idle.elapsed() >= HANDSHAKE_DEADLINE_MS) {
                qCritical() << "The audio stream did not take up the patch request within" << HANDSHAKE_DEADLINE_MS
                            << "ms";
                break;
            }
        }
    }
    mPendingRequest = 0;
}

bool PdPlayer::waitForAudioSide(const std::function<bool()>& reached, const char* what)
{
    QElapsedTimer timer;
    timer.start();
    while (!reached()) {
        // Without a stream nothing will change, and nothing sounds either.
        if (!streamRunning())
            return false;
        // Once the program is asked to end, nobody waits for the audio side.
        if (mWaitAbandonQuery && mWaitAbandonQuery())
            return false;
        const qint64 left = PATCH_SETTLE_DEADLINE_MS - timer.elapsed();
        if (left <= 0) {
            qWarning() << "Patch change: gave up waiting for" << what << "after" << PATCH_SETTLE_DEADLINE_MS << "ms";
            return false;
        }
        // The audio thread (or the patch thread) posts once it got there; a
        // slice keeps the stream's state in view.
        waitForPost(&mSettleWake, std::min<qint64>(left, HANDSHAKE_SLICE_MS));
    }
    return true;
}

bool PdPlayer::outputFallenSilent()
{
    // A buffer that began after this request and ended silent answers it.
    const std::uint32_t request = mSilenceRequest.fetch_add(1, std::memory_order_acq_rel) + 1;
    return waitForAudioSide(
        [this, request] { return std::int32_t(mSilenceReached.load(std::memory_order_acquire) - request) >= 0; },
        "the output to fade out");
}

bool PdPlayer::libpdBackWithAudioThread()
{
    return waitForAudioSide([this] { return !isPatchThreadBusy(); }, "the patch thread to hand libpd back");
}

void PdPlayer::unloadPatch()
{
    // With no patch open (the first load at start-up) and none being opened
    // or closed, there is nothing to fall silent and nothing to close.
    if (!isPatchOpen() && !isPatchThreadBusy()) {
        qDebug() << "GUI: no patch open, nothing to unload";
        return;
    }
    if (mAudioOutput)
        mAudioOutput->mute();
    qDebug() << "GUI sleep before unload patch";
    mVolumeZeroRequest.store(true);
    // The output fades out over one buffer once muted.
    outputFallenSilent();
    {
        QMutexLocker lock(&mMutex);
        qDebug() << "GUI waiting for audio thread to unload patch";
        requestAndWait(ArborEvent::ClosePatch);
    }
    qDebug() << "GUI sleep after unload patch";
    // The close is acknowledged before the patch thread lets libpd go; once
    // the callback has it back there is no patch left to sound.
    libpdBackWithAudioThread();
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
    // The open is acknowledged before the cached state is restored and libpd
    // handed back: the patch plays from the callback's next buffer on.
    libpdBackWithAudioThread();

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
// Opening and closing patches (patch thread, holding libpd)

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
    QElapsedTimer opening;
    opening.start();
    mPatch.store(libpd_openfile(mPatchFileName.constData(), mPatchFolder.constData()), std::memory_order_release);
    if (!mPatch.load(std::memory_order_relaxed)) {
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
    forgetSlotMacros();
    mVoiceInfoBinding = libpd_bind("output-voice-info");
    mVoiceStopBinding = libpd_bind("voice-stop");
    // A fresh patch does not know the master volume yet.
    sendPdVolumeMessage(mMasterVolume);
    sendPdQueryMacrosMessage();
    // The log's time stamps show when the patch could first sound.
    qInfo() << "PD patch open after" << opening.elapsed() << "ms";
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
    deselectAll();
    setDsp(false);
    if (mVoiceInfoBinding) {
        libpd_unbind(mVoiceInfoBinding);
        mVoiceInfoBinding = nullptr;
    }
    if (mVoiceStopBinding) {
        libpd_unbind(mVoiceStopBinding);
        mVoiceStopBinding = nullptr;
    }
    libpd_closefile(mPatch.load(std::memory_order_relaxed));
    mPatch.store(nullptr, std::memory_order_release);
    publishSounding();
    mMacroNames.clear();
    reportNames(mMacroNames);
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
// Queuing (any producer thread) and dispatch (audio thread); the handlers of
// the kinds of events are in PdPlayerNotes.cpp (notes), PdPlayerEvents.cpp
// (transposition, volumes and the rest) and PdPlayerNodes.cpp (node
// parameters, macros and glissandi), the patch events below.

void PdPlayer::queueEventGui(const ArborEvent* event)
{
    mGuiBuffer.queueEvent(event);
}

void PdPlayer::queueEventSerial(const ArborEvent* event)
{
    if (event && refusedFromInstrument(*event))
        return;
    mSerialBuffer.queueEvent(event);
}

bool PdPlayer::refusedFromInstrument(const ArborEvent& event)
{
    const int type = int(event.type());
    const float value = event.value();
    if (type == ArborEvent::OpenPatch || type == ArborEvent::ClosePatch) {
        // An RFID map can name them, but a ClosePatch from the instrument
        // would silence every note until a restart (an OpenPatch carries no
        // file to open again).
        if (admitWarning(PatchEventWarning))
            qWarning() << QString("%1 from the instrument ignored: the window's patch switch opens and closes the "
                                  "patch")
                              .arg(type == ArborEvent::OpenPatch ? "OpenPatch" : "ClosePatch");
        return true;
    }
    // A 1/1 at or beyond the audible window's bounds would be silent, and
    // would be saved for every later start.
    if (type == ArborEvent::SetBaseFrequency && !AudibleWindow::sounds(value)) {
        if (admitWarning(BaseFrequencyWarning))
            qWarning() << QString("%1 Hz as the 1/1 frequency from the instrument ignored: %2; the 1/1 keeps its "
                                  "frequency")
                              .arg(double(value))
                              .arg(AudibleWindow::rule());
        return true;
    }
    return false;
}

void PdPlayer::queueEventFromInterface(QString source, const ArborEvent* event)
{
    if (event)
        qDebug() << "Player: Event received from Interface: " << source << " -- " << int(event->type()) << " -- "
                 << event->value();
}

void PdPlayer::processBuffer(float* out, unsigned long frames, bool muted)
{
    mBuffersBegun.fetch_add(1, std::memory_order_relaxed);
    const std::size_t samples = std::size_t(frames) * std::size_t(mOutputChannels);
    // The GUI thread's latest wait for silence, taken before the buffer.
    const std::uint32_t silenceRequest = mSilenceRequest.load(std::memory_order_acquire);
    // While the patch thread opens or closes a patch, libpd and the player's
    // state are its own: the buffer is silence, and nothing else happens.
    if (mLibpdHolder.load(std::memory_order_acquire) != AUDIO_THREAD_HOLDS) {
        std::fill(out, out + samples, 0.0f);
        mOutputGain = 0.0f;
        reportSilence(silenceRequest);
        return;
    }

    runEvents(MAX_RECORDS_PER_BUFFER);

    // The open patch renders in whole blocks; whatever is not rendered is
    // silence, never stale memory.
    const unsigned long blocks = frames / PD_BLOCK;
    unsigned long rendered = 0;
    if (blocks > 0 && mPatch.load(std::memory_order_relaxed)) {
        libpd_process_float(int(blocks), nullptr, out);
        rendered = blocks * PD_BLOCK;
    }
    const std::size_t renderedSamples = std::size_t(rendered) * std::size_t(mOutputChannels);
    std::fill(out + renderedSamples, out + samples, 0.0f);

    // The output fades out over the buffer before a silence (muted, or a
    // patch about to open or close) and in over the first buffer after it,
    // so that no step reaches the device.
    const float target = (muted || mPatchJobPending) ? 0.0f : 1.0f;
    if (rendered == 0) {
        mOutputGain = 0.0f;
    } else if (mOutputGain == 0.0f && target == 0.0f) {
        std::fill(out, out + renderedSamples, 0.0f);
    } else if (mOutputGain != target) {
        applyFade(out, rendered, mOutputChannels, mOutputGain, target);
        mOutputGain = target;
    }

    if (mPatchJobPending)
        handOverToPatchThread();
    reportSilence(silenceRequest);
}

void PdPlayer::reportSilence(std::uint32_t request)
{
    // A buffer that ended silent answers the GUI thread's wait; the post does
    // not wait, and comes once per request.
    if (mOutputGain != 0.0f || mSilenceReached.load(std::memory_order_relaxed) == request)
        return;
    mSilenceReached.store(request, std::memory_order_release);
    sem_post(&mSettleWake);
}

void PdPlayer::processEvents(std::size_t maxRecords)
{
    mBuffersBegun.fetch_add(1, std::memory_order_relaxed);
    if (mLibpdHolder.load(std::memory_order_acquire) != AUDIO_THREAD_HOLDS) {
        // The reports of the patch thread still reach a caller that runs the
        // buffers on the player's own thread.
        if (onOwnThread())
            deliverReports();
        return;
    }
    runEvents(maxRecords);
    if (mPatchJobPending)
        handOverToPatchThread();
}

void PdPlayer::runEvents(std::size_t maxRecords)
{
    // A caller that runs the buffers on the player's own thread takes first
    // what another thread's buffers reported before.
    if (onOwnThread())
        deliverReports();
    mInBuffer = true;
    mRecordBudget = maxRecords;
    if (mVolumeZeroRequest.exchange(false))
        sendPdVolumeMessage(0.0f);

    // The rest of a drain that a patch record or the buffer's share of
    // records stopped goes first. Then the serial ring and the GUI ring;
    // both drain into the one scratch buffer, which is free again once a
    // ring's records have run. A patch record stops the execution: what
    // follows it waits until the patch thread has handed back; so does
    // everything beyond the buffer's share, which runs in the next buffers,
    // in order, and so does a record that the report ring has no room for,
    // with everything after it. After the rest of a serial drain the GUI
    // ring comes first, so that an instrument whose records keep coming
    // cannot hold back the GUI ring's (a patch change's handshake among
    // them) for good.
    const bool serialRest = mChunksFromSerial && mNextChunk < mChunks.size();
    if (executeDrained()) {
        PdMessageBuffer* const order[2] = {serialRest ? &mGuiBuffer : &mSerialBuffer,
                                           serialRest ? &mSerialBuffer : &mGuiBuffer};
        for (PdMessageBuffer* ring : order) {
            ring->processEvents(mChunks, mScratch);
            mChunksFromSerial = ring == &mSerialBuffer;
            if (!executeDrained())
                break;
        }
    }
    // The GUI thread hears of the buffer's reports once they are all made,
    // and sees the notes as they sound after them.
    mInBuffer = false;
    publishSounding();
    mReports.wakeReader();
}

bool PdPlayer::executeDrained()
{
    while (mNextChunk < mChunks.size()) {
        if (mRecordBudget == 0)
            return false;
        // A record whose reports might not all fit waits, and the buffer runs
        // no further record: the GUI thread makes room meanwhile.
        if (!reportsFit(*mChunks[mNextChunk]))
            return false;
        --mRecordBudget;
        processChunk(mChunks[mNextChunk++]);
        if (mPatchJobPending)
            return false;
    }
    mChunks.clear();
    mNextChunk = 0;
    // A ring is drained only while the buffer's share has room.
    return mRecordBudget > 0;
}

void PdPlayer::applyFade(float* out, unsigned long frames, int channels, float from, float to)
{
    // A half cosine from one gain to the other, reaching it on the last
    // frame: it starts and ends without a bend.
    const double step = std::numbers::pi / double(frames);
    for (unsigned long i = 0; i < frames; ++i) {
        const float shape = float(0.5 - 0.5 * std::cos(step * double(i + 1)));
        const float gain = from + (to - from) * shape;
        for (int c = 0; c < channels; ++c)
            out[std::size_t(i) * std::size_t(channels) + std::size_t(c)] *= gain;
    }
}

// ---------------------------------------------------------------------------
// The patch thread

void PdPlayer::handOverToPatchThread()
{
    mPatchJobPending = false;
    // Without a patch thread (a player that was never initialised) the
    // record runs here, as nothing else could run it.
    if (!mPatchThread.joinable()) {
        mLibpdHolder.store(PATCH_THREAD_HOLDS, std::memory_order_relaxed);
        runPatchJob();
        return;
    }
    // Everything the audio thread did before is visible to the patch thread
    // once it sees the hand-over; posting the semaphore does not wait.
    mLibpdHolder.store(PATCH_THREAD_HOLDS, std::memory_order_release);
    sem_post(&mPatchWake);
}

void PdPlayer::runPatchThread()
{
    // Named for the process list and the debugger. Its first job is the
    // start-up's open, which the window waits for while nothing plays yet:
    // it runs at normal priority. From then on the thread gives way to every
    // other thread of normal priority (a thread cannot take that back).
    pthread_setname_np(pthread_self(), "meloria-patch");
    bool givenWay = false;
    for (;;) {
        while (sem_wait(&mPatchWake) != 0 && errno == EINTR) {
        }
        if (mLibpdHolder.load(std::memory_order_acquire) == PATCH_THREAD_HOLDS)
            runPatchJob();
        if (!givenWay) {
            setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 10);
            givenWay = true;
        }
        if (mPatchThreadStop.load(std::memory_order_acquire))
            return;
    }
}

void PdPlayer::runPatchJob()
{
    // The patch thread stands in for the audio thread: its reports wake the
    // GUI thread once, when the work is done.
    mInBuffer = true;
    if (mPatchJobType == ArborEvent::OpenPatch)
        openPatch(mPatchJobRequest);
    else
        closePatch(mPatchJobRequest);
    mInBuffer = false;
    mReports.wakeReader();
    // Everything done here is visible to the audio thread once it sees
    // libpd handed back; a GUI thread waiting for that hears of it.
    mLibpdHolder.store(AUDIO_THREAD_HOLDS, std::memory_order_release);
    sem_post(&mSettleWake);
}

bool PdPlayer::waitForPatchThread()
{
    QElapsedTimer timer;
    timer.start();
    // The patch thread posts mSettleWake once it has handed libpd back; a
    // slice keeps the deadline and the abandon query in view.
    while (isPatchThreadBusy()) {
        if (mWaitAbandonQuery && mWaitAbandonQuery()) {
            qWarning() << "Stopped waiting for the patch thread: the program ends";
            return false;
        }
        const qint64 left = mPatchThreadWaitMs - timer.elapsed();
        if (left <= 0) {
            qCritical() << "The patch thread did not hand libpd back within" << mPatchThreadWaitMs << "ms";
            return false;
        }
        waitForPost(&mSettleWake, std::min<qint64>(left, HANDSHAKE_SLICE_MS));
    }
    return true;
}

PdPlayer::EventKind PdPlayer::eventKindOf(int type)
{
    switch (type) {
    case ArborEvent::TogglePathNote:
    case ArborEvent::AllNotesOff:
    case ArborEvent::AllNotesOffIncludingHeld:
    case ArborEvent::ToggleRatioNote:
    case ArborEvent::RemoveNode:
        return EventKind::Note;
    case ArborEvent::TransposePrime:
    case ArborEvent::TransposeRatio:
        return EventKind::Transposition;
    case ArborEvent::DeselectAll:
    case ArborEvent::ResetSelectedNodes:
    case ArborEvent::ResetSelectedNodesDeselect:
    case ArborEvent::ResetAllNodes:
    case ArborEvent::ResetAllNodesDeselect:
    case ArborEvent::ResetAllNodesAndMacros:
    case ArborEvent::ResetAllNodesAndMacrosDeselect:
    case ArborEvent::ToggleAllSelected:
    case ArborEvent::SelectAllSounding:
    case ArborEvent::ToggleNodeSelect:
    case ArborEvent::ResetNode:
    case ArborEvent::HoldActive:
        return EventKind::Node;
    case ArborEvent::SetMacro1:
    case ArborEvent::SetMacro2:
    case ArborEvent::SetMacro3:
    case ArborEvent::SetMacro4:
    case ArborEvent::SetMacro5:
    case ArborEvent::SetMacro6:
    case ArborEvent::SetMacro7:
    case ArborEvent::SetMacro8:
        return EventKind::Macro;
    case ArborEvent::GlissOne:
    case ArborEvent::GlissTwo:
    case ArborEvent::ResetGlissOneAllNodes:
    case ArborEvent::ResetGlissTwoAllNodes:
    case ArborEvent::ResetGlissAllNodes:
        return EventKind::Glissando;
    case ArborEvent::OpenPatch:
    case ArborEvent::ClosePatch:
    case ArborEvent::PatchStep:
        return EventKind::Patch;
    case ArborEvent::VoiceVolumeChange:
    case ArborEvent::VoiceVolumeSet:
    case ArborEvent::MasterVolumeChange:
    case ArborEvent::MasterVolumeSet:
        return EventKind::Volume;
    case ArborEvent::SetMonophonic:
    case ArborEvent::SetBaseFrequency:
    case ArborEvent::TogglePrimeEnabled:
    case ArborEvent::NodesRecalled:
        return EventKind::Other;
    default:
        return EventKind::Unknown;
    }
}

void PdPlayer::processChunk(const PdMessageBuffer::Chunk* chunk)
{
    // Values reach the player from outside (the RFID map); a value that is
    // not a number changes nothing, and neither does an unknown type.
    if (!std::isfinite(chunk->value))
        return;
    executeChunk(*chunk);
    // A record executed on its own, outside a buffer's events (tests and
    // tools do that), shows its notes at once.
    if (!mInBuffer)
        publishSounding();
}

void PdPlayer::executeChunk(const PdMessageBuffer::Chunk& c)
{
    const PdMessageBuffer::Chunk* chunk = &c;
    switch (eventKindOf(chunk->type)) {
    case EventKind::Note:
        executeNoteEvent(*chunk);
        return;
    case EventKind::Transposition:
        executeTranspositionEvent(*chunk);
        return;
    case EventKind::Node:
        executeNodeEvent(*chunk);
        return;
    case EventKind::Macro:
        setMacroValue(PlayerConstants::macroOfEventType(chunk->type), chunk->value);
        return;
    case EventKind::Glissando:
        executeGlissandoEvent(*chunk);
        return;
    case EventKind::Patch:
        executePatchEvent(*chunk);
        return;
    case EventKind::Volume:
        executeVolumeEvent(*chunk);
        return;
    case EventKind::Other:
        executeOtherEvent(*chunk);
        return;
    case EventKind::Unknown:
        return;
    }
}

void PdPlayer::executePatchEvent(const PdMessageBuffer::Chunk& chunk)
{
    // The patch handshake's records carry the number of their request as the
    // ratio n/1; records from other producers carry none.
    const std::uint64_t request = chunk.denominator == 1 ? chunk.numerator : 0;
    switch (chunk.type) {
    case ArborEvent::OpenPatch:
    case ArborEvent::ClosePatch:
        // Opening or closing takes longer than a buffer: the patch thread
        // does it, and the records after this one wait until it is done.
        mPatchJobType = chunk.type;
        mPatchJobRequest = request;
        mPatchJobPending = true;
        return;
    case ArborEvent::PatchStep:
        if (chunk.value > PlayerConstants::NEXT_PATCH_ABOVE)
            report(PlayerReport::patchIncRequested());
        else
            report(PlayerReport::patchDecRequested());
        return;
    default:
        return;
    }
}
