#include "sound/PaAudioOutput.h"

#include "core/Settings.h"
#include "sound/AlsaMessages.h"
#include "sound/PdPlayer.h"

#include <QDebug>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

namespace {

constexpr double PREFERRED_SAMPLE_RATE = 44100.0;
constexpr int CHANNELS = 2;

void logPaError(const char* call, PaError error)
{
    qCritical() << call << " returned err: " << error << " " << Pa_GetErrorText(error);
}

// What became of a PortAudio call made through callBounded: it returned
// (with its error code), it did not return in time, or it was never made
// because no thread could be created for it.
struct HostAnswer
{
    enum Outcome { Returned, Late, NotRun };
    Outcome outcome;
    PaError error = paNoError; // what a call that returned gave
};

// Runs a PortAudio call that may wait on the audio host on a thread of its
// own, and waits for its result at most waitMs. A call that is late has its
// thread left to finish (or hang) on its own. When no thread can be made the
// call is not made at all, and a line says so.
std::atomic<int> runningHostCalls{0};

HostAnswer callBounded(const char* name, std::function<PaError()> call, int waitMs = PaAudioOutput::HOST_WAIT_MS)
{
    auto result = std::make_shared<std::promise<PaError>>();
    std::future<PaError> answer = result->get_future();
    runningHostCalls.fetch_add(1);
    try {
        std::thread([call = std::move(call), result] {
            const PaError error = call();
            runningHostCalls.fetch_sub(1);
            result->set_value(error);
        }).detach();
    } catch (const std::system_error& error) {
        runningHostCalls.fetch_sub(1);
        qCritical() << name << "could not be run: no thread for it:" << error.what();
        return {HostAnswer::NotRun};
    }
    if (answer.wait_for(std::chrono::milliseconds(waitMs)) != std::future_status::ready)
        return {HostAnswer::Late};
    return {HostAnswer::Returned, answer.get()};
}

// Buffers answered with silence by detached stream contexts.
std::atomic<long> silentAnswerCount{0};

// Stream contexts kept for good, newest first.
PaAudioOutput::StreamContext* keptContexts = nullptr;

// Set for good once a call that sets PortAudio up (its initialisation, a
// stream's open or start) did not return in time: that call may still run
// inside PortAudio, which takes no second caller, so no further PortAudio
// call is made in this process.
std::atomic<bool> hostGivenUp{false};

void giveUpHost(const char* call, int waitMs)
{
    hostGivenUp.store(true);
    qCritical() << call << "did not return within" << waitMs
                << "ms: the audio host does not answer; PortAudio is not called again";
}

} // namespace

int PaAudioOutput::hostCallsRunning()
{
    return runningHostCalls.load();
}

long PaAudioOutput::silentAnswers()
{
    return silentAnswerCount.load();
}

bool PaAudioOutput::StreamContext::detach(int waitMs)
{
    mDetached.store(true);
    // A callback in progress ends within its buffer once it gets the
    // processor; the wait allows for a machine that holds its thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (mInside.load() != 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

void PaAudioOutput::keepDetached(std::unique_ptr<StreamContext> context)
{
    if (!context)
        return;
    if (!context->detach(HOST_WAIT_MS))
        qCritical() << "An audio callback was still running" << HOST_WAIT_MS << "ms after its stream was given up";
    // Never freed: the host may call the stream's callback as long as the
    // process lives. The list keeps the contexts reachable.
    StreamContext* kept = context.release();
    kept->mNextKept = keptContexts;
    keptContexts = kept;
}

PaAudioOutput::PaAudioOutput(QObject* parent)
    : AudioOutput(parent)
{
}

PaAudioOutput::~PaAudioOutput()
{
    closeDevice();
}

QString PaAudioOutput::deviceEntryText(const QString& hostApiName, const QString& deviceName)
{
    const QString host = hostApiName.toLower() == "windows directsound" ? QStringLiteral("DS") : hostApiName;
    return host + ": " + deviceName;
}

bool PaAudioOutput::init(int framesPerBuffer, int device, PdPlayer* player)
{
    // Only the buffer sizes a stream opens with: a huge buffer would hold
    // the callback (and every wait on it) for seconds or for good.
    if (!Settings::isUsableFramesPerBuffer(framesPerBuffer)) {
        qWarning() << "Frames per buffer" << framesPerBuffer << "cannot be used; using"
                   << Settings::DEFAULT_FRAMES_PER_BUFFER;
        framesPerBuffer = Settings::DEFAULT_FRAMES_PER_BUFFER;
    }
    mFramesPerBuffer = framesPerBuffer;
    mPlayer = player;
    if (mPlayer)
        mPlayer->setAudioOutput(this);

    if (hostGivenUp.load()) {
        qCritical() << "PortAudio was given up after a call that did not return; no audio output";
        return false;
    }
    // PortAudio probes every device here; the ALSA library complains about
    // each one a machine lacks. Its audio servers are asked too, and one
    // that does not answer would hold the start for good.
    const AlsaMessagesToDebug alsaMessages;
    const HostAnswer answer = callBounded("Pa_Initialize", &Pa_Initialize, mStartWaitMs);
    if (answer.outcome == HostAnswer::NotRun)
        return false;
    if (answer.outcome == HostAnswer::Late) {
        giveUpHost("Pa_Initialize", mStartWaitMs);
        return false;
    }
    if (answer.error != paNoError) {
        logPaError("Pa_Initialize", answer.error);
        return false;
    }
    mPaInitialised = true;
    qWarning() << "PortAudio initialised.";
    qDebug() << "PortAudio version number:" << Pa_GetVersion();
    qDebug() << "PortAudio version text:" << Pa_GetVersionText();

    devices();
    if (selectDevice(device))
        return true;
    return selectDevice(-1);
}

void PaAudioOutput::term()
{
    qWarning() << "PaAudioOutput::term...";
    closeDevice();
    if (mPaInitialised) {
        mPaInitialised = false;
        // PortAudio would close the abandoned stream here and wait on its
        // host for good; a call that never returned may still run in it.
        if (mStreamAbandoned || hostGivenUp.load()) {
            qWarning() << "Not calling Pa_Terminate: an audio stream could not be closed or set up";
            return;
        }
        qWarning() << "Calling Pa_Terminate...";
        const HostAnswer answer = callBounded("Pa_Terminate", &Pa_Terminate);
        if (answer.outcome == HostAnswer::Late)
            qCritical() << "Pa_Terminate did not return within" << HOST_WAIT_MS << "ms; going on without it";
        else if (answer.outcome == HostAnswer::Returned && answer.error != paNoError)
            logPaError("Pa_Terminate", answer.error);
    }
}

QStringList PaAudioOutput::devices() const
{
    mDeviceMap.clear();
    QStringList list;
    if (!mPaInitialised || hostGivenUp.load())
        return list;
    const PaDeviceIndex count = Pa_GetDeviceCount();
    if (count < 0) {
        logPaError("Pa_GetDeviceCount", count);
        return list;
    }
    for (PaDeviceIndex d = 0; d < count; ++d) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(d);
        if (!info || info->maxOutputChannels <= 0)
            continue;
        const PaHostApiInfo* host = Pa_GetHostApiInfo(info->hostApi);
        mDeviceMap.insert(int(list.size()), d);
        list.append(deviceEntryText(QString::fromLocal8Bit(host ? host->name : ""),
                                    QString::fromLocal8Bit(info->name)));
    }
    return list;
}

void PaAudioOutput::logDevices() const
{
    const QStringList list = devices();
    qWarning() << "Number of audio devices found:" << list.size();
    for (int i = 0; i < list.size(); ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(mDeviceMap.value(i, 0));
        if (!info)
            continue;
        const PaHostApiInfo* host = Pa_GetHostApiInfo(info->hostApi);
        qWarning() << "Index:" << i;
        qWarning() << "Name:" << QString::fromLocal8Bit(info->name);
        qWarning() << "Host API:" << QString::fromLocal8Bit(host ? host->name : "");
        qWarning() << "Max inputs:" << info->maxInputChannels;
        qWarning() << "Max outputs:" << info->maxOutputChannels;
        qWarning() << "Default low input latency:" << info->defaultLowInputLatency;
        qWarning() << "Default high input latency:" << info->defaultHighInputLatency;
        qWarning() << "Default low output latency:" << info->defaultLowOutputLatency;
        qWarning() << "Default high output latency:" << info->defaultHighOutputLatency;
        qWarning() << "Default sample rate:" << info->defaultSampleRate;
    }
}

bool PaAudioOutput::selectDevice(int index)
{
    if (!mPaInitialised || hostGivenUp.load())
        return false;
    // Checking and opening a device probes it again.
    const AlsaMessagesToDebug alsaMessages;

    // The list index names a PortAudio device; -1 or an unknown index takes
    // the default output device.
    PaDeviceIndex paDevice = paNoDevice;
    int listIndex = index;
    if (index != -1 && mDeviceMap.contains(index)) {
        paDevice = mDeviceMap.value(index);
    } else {
        paDevice = Pa_GetDefaultOutputDevice();
        if (paDevice == paNoDevice) {
            qCritical() << "No default output device returned from Pa_GetDefaultOutputDevice";
            return false;
        }
        listIndex = mDeviceMap.key(paDevice, 0);
    }

    // The device must still exist.
    const PaDeviceIndex count = Pa_GetDeviceCount();
    if (paDevice < 0 || paDevice >= count) {
        qCritical() << QString("Device index %1 passed to PaAudioOutput::selectDevice did not translate to valid "
                               "paIndex %2. Device count: %3.")
                           .arg(listIndex)
                           .arg(paDevice)
                           .arg(count);
        return false;
    }

    // The open stream, if any, stops and closes before the new one opens.
    if (!closeDevice())
        return false;

    // Stereo 32-bit floats at the mean of the device's latencies, at
    // 44100 Hz or else the device's own rate.
    const PaDeviceInfo* info = Pa_GetDeviceInfo(paDevice);
    PaStreamParameters output = {};
    output.device = paDevice;
    output.channelCount = CHANNELS;
    output.sampleFormat = paFloat32;
    output.suggestedLatency = info ? (info->defaultLowOutputLatency + info->defaultHighOutputLatency) / 2.0 : 0.0;
    output.hostApiSpecificStreamInfo = nullptr;

    double rate = PREFERRED_SAMPLE_RATE;
    const PaError formatError = Pa_IsFormatSupported(nullptr, &output, PREFERRED_SAMPLE_RATE);
    if (formatError == paInvalidSampleRate) {
        qWarning() << "Got invalid sample rate for 44100";
        rate = info ? info->defaultSampleRate : PREFERRED_SAMPLE_RATE;
    } else if (formatError != paNoError) {
        qCritical() << "Output format not supported";
        logPaError("Pa_IsFormatSupported", formatError);
        setSelectedDevice(-1);
        return false;
    }

    // libpd learns the rate of the coming stream while no stream runs.
    qWarning() << "Selecting device" << listIndex << "with latency:" << output.suggestedLatency
               << "frames per buffer:" << mFramesPerBuffer << "sample rate:" << rate << "channel count:" << CHANNELS;
    // A patch thread that does not give libpd back leaves the device closed.
    if (mPlayer && !mPlayer->initAudio(CHANNELS, int(rate))) {
        setSelectedDevice(-1);
        return false;
    }

    // The stream opens with the player's callback, which reaches the output
    // through a context of the stream's own. The open and the start ask the
    // audio server, which may not answer: each is bounded, and one that is
    // late fails the device (at start-up, the program's start) and leaves
    // its stream to PortAudio. A stream opened late is never started; one
    // whose start comes late may still run the callback once the host
    // answers, until the program ends. Either keeps its context detached, so
    // that such a callback writes silence and never reaches this output or
    // its player, which may be gone by then.
    auto context = std::make_unique<StreamContext>(this);
    auto opened = std::make_shared<PaStream*>(nullptr);
    HostAnswer answer = callBounded(
        "Pa_OpenStream",
        [opened, output, rate, frames = (unsigned long)mFramesPerBuffer, userData = context.get()] {
            return Pa_OpenStream(opened.get(), nullptr, &output, rate, frames, paNoFlag,
                                 &PaAudioOutput::portAudioCallback, userData);
        },
        mStartWaitMs);
    if (answer.outcome == HostAnswer::Late) {
        giveUpHost("Pa_OpenStream", mStartWaitMs);
        keepDetached(std::move(context));
        setSelectedDevice(-1);
        return false;
    }
    if (answer.outcome == HostAnswer::NotRun) {
        setSelectedDevice(-1);
        return false;
    }
    if (answer.error != paNoError) {
        logPaError("Pa_OpenStream", answer.error);
        setSelectedDevice(-1);
        return false;
    }
    mStream = *opened;
    mContext = std::move(context);

    // What the device really gave is logged.
    if (const PaStreamInfo* streamInfo = Pa_GetStreamInfo(mStream))
        qWarning() << "PaStream opened with output latency" << streamInfo->outputLatency << "and sample rate"
                   << streamInfo->sampleRate;

    // The stream starts; from now on the callback drives the player, and the
    // device's list index is announced. A start that could not be run, like
    // one that failed, leaves the stream open but stopped.
    answer = callBounded("Pa_StartStream", [stream = mStream] { return Pa_StartStream(stream); }, mStartWaitMs);
    if (answer.outcome == HostAnswer::Late) {
        giveUpHost("Pa_StartStream", mStartWaitMs);
        mStream = nullptr;
        mStreamAbandoned = true;
        keepDetached(std::move(mContext));
        setSelectedDevice(-1);
        return false;
    }
    if (answer.outcome == HostAnswer::NotRun) {
        setSelectedDevice(-1);
        return false;
    }
    if (answer.error != paNoError) {
        logPaError("Pa_StartStream", answer.error);
        setSelectedDevice(-1);
        return false;
    }
    mStreamRunning = true;
    qWarning() << "PaStream started";
    setSelectedDevice(listIndex);
    return true;
}

bool PaAudioOutput::closeDevice()
{
    if (!mStream)
        return true;
    PaStream* stream = mStream;
    const bool wasRunning = mStreamRunning;
    mStreamRunning = false;
    mStream = nullptr;
    setSelectedDevice(-1);

    // A started stream that no longer runs has lost its host (an audio
    // server that died, a device that went away): the callback that a stop
    // waits for never comes, so it is aborted instead. Either way the wait on
    // the host is bounded; a stream that does not stop in time, or whose
    // stop cannot be run, is abandoned, and its callback, should the host
    // still call it, no longer reaches this output.
    const bool hostGone = wasRunning && Pa_IsStreamActive(stream) != 1;
    if (hostGone) {
        qWarning() << "The audio stream stopped on its own; aborting it...";
    } else {
        qWarning() << "Stopping stream...";
    }
    const char* stopName = hostGone ? "Pa_AbortStream" : "Pa_StopStream";
    HostAnswer answer = callBounded(stopName, [stream, hostGone] {
        return hostGone ? Pa_AbortStream(stream) : Pa_StopStream(stream);
    });
    if (answer.outcome != HostAnswer::Returned) {
        if (answer.outcome == HostAnswer::Late)
            qCritical() << "The audio stream did not stop within" << HOST_WAIT_MS << "ms; it is abandoned";
        else
            qCritical() << "The audio stream could not be stopped; it is abandoned";
        mStreamAbandoned = true;
        keepDetached(std::move(mContext));
        return answer.outcome == HostAnswer::Late;
    }
    if (answer.error != paNoError)
        logPaError(stopName, answer.error);

    qWarning() << "Closing stream...";
    answer = callBounded("Pa_CloseStream", [stream] { return Pa_CloseStream(stream); });
    if (answer.outcome != HostAnswer::Returned) {
        if (answer.outcome == HostAnswer::Late)
            qCritical() << "The audio stream did not close within" << HOST_WAIT_MS << "ms; it is abandoned";
        else
            qCritical() << "The audio stream could not be closed; it is abandoned";
        mStreamAbandoned = true;
        keepDetached(std::move(mContext));
        return answer.outcome == HostAnswer::Late;
    }
    if (answer.error == paNoError) {
        // Closed: the host calls the callback no more.
        mContext.reset();
        return true;
    }
    logPaError("Pa_CloseStream", answer.error);
    // A stream whose close failed may still be known to the host.
    keepDetached(std::move(mContext));
    return answer.error != paUnanticipatedHostError;
}

void PaAudioOutput::mute()
{
    mMuted.store(true, std::memory_order_relaxed);
}

void PaAudioOutput::unmute()
{
    mMuted.store(false, std::memory_order_relaxed);
}

bool PaAudioOutput::isStreamRunning() const
{
    // A stream that stopped on its own (the device went away) no longer
    // drives the player either.
    return mStream && mStreamRunning && Pa_IsStreamActive(mStream) == 1;
}

int PaAudioOutput::portAudioCallback(const void*, void* output, unsigned long frameCount,
                                     const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* userData)
{
    auto* context = static_cast<StreamContext*>(userData);
    float* out = static_cast<float*>(output);
    // Counted in before the flag is read (both sequentially consistent), so
    // that detach either sees this call inside or this call sees the flag.
    context->mInside.fetch_add(1);
    if (context->mDetached.load()) {
        context->mInside.fetch_sub(1);
        std::memset(out, 0, frameCount * CHANNELS * sizeof(float));
        silentAnswerCount.fetch_add(1, std::memory_order_relaxed);
        return paContinue;
    }
    PaAudioOutput* self = context->mOutput;
    // The player runs its events and renders the open patch, fading to and
    // from silence; without a player the device gets silence.
    if (PdPlayer* player = self->mPlayer)
        player->processBuffer(out, frameCount, self->mMuted.load(std::memory_order_relaxed));
    else
        std::memset(out, 0, frameCount * CHANNELS * sizeof(float));
    context->mInside.fetch_sub(1);
    return paContinue;
}
