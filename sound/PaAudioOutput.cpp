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
#include <optional>
#include <thread>

namespace {

constexpr double PREFERRED_SAMPLE_RATE = 44100.0;
constexpr int CHANNELS = 2;

void logPaError(const char* call, PaError error)
{
    qCritical() << call << " returned err: " << error << " " << Pa_GetErrorText(error);
}

// Runs a PortAudio call that may wait on the audio host on a thread of its
// own, and waits for its result at most waitMs. An empty result means the
// call did not return in time; its thread is left to finish (or hang) on its
// own.
std::atomic<int> runningHostCalls{0};

std::optional<PaError> callBounded(std::function<PaError()> call, int waitMs = PaAudioOutput::HOST_WAIT_MS)
{
    auto result = std::make_shared<std::promise<PaError>>();
    std::future<PaError> answer = result->get_future();
    runningHostCalls.fetch_add(1);
    std::thread([call = std::move(call), result] {
        const PaError error = call();
        runningHostCalls.fetch_sub(1);
        result->set_value(error);
    }).detach();
    if (answer.wait_for(std::chrono::milliseconds(waitMs)) != std::future_status::ready)
        return std::nullopt;
    return answer.get();
}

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
    const std::optional<PaError> error = callBounded(&Pa_Initialize, mStartWaitMs);
    if (!error) {
        giveUpHost("Pa_Initialize", mStartWaitMs);
        return false;
    }
    if (*error != paNoError) {
        logPaError("Pa_Initialize", *error);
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
        const std::optional<PaError> error = callBounded(&Pa_Terminate);
        if (!error)
            qCritical() << "Pa_Terminate did not return within" << HOST_WAIT_MS << "ms; going on without it";
        else if (*error != paNoError)
            logPaError("Pa_Terminate", *error);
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

    // The stream opens with the player's callback. The open and the start
    // ask the audio server, which may not answer: each is bounded, and one
    // that is late fails the device (at start-up, the program's start) and
    // leaves its stream to PortAudio. A stream opened late is never started;
    // one whose start comes late may still run the callback once the host
    // answers, until the program ends.
    auto opened = std::make_shared<PaStream*>(nullptr);
    std::optional<PaError> error = callBounded(
        [opened, output, rate, frames = (unsigned long)mFramesPerBuffer, self = this] {
            return Pa_OpenStream(opened.get(), nullptr, &output, rate, frames, paNoFlag,
                                 &PaAudioOutput::portAudioCallback, self);
        },
        mStartWaitMs);
    if (!error) {
        giveUpHost("Pa_OpenStream", mStartWaitMs);
        setSelectedDevice(-1);
        return false;
    }
    if (*error != paNoError) {
        logPaError("Pa_OpenStream", *error);
        setSelectedDevice(-1);
        return false;
    }
    mStream = *opened;

    // What the device really gave is logged.
    if (const PaStreamInfo* streamInfo = Pa_GetStreamInfo(mStream))
        qWarning() << "PaStream opened with output latency" << streamInfo->outputLatency << "and sample rate"
                   << streamInfo->sampleRate;

    // The stream starts; from now on the callback drives the player, and the
    // device's list index is announced.
    error = callBounded([stream = mStream] { return Pa_StartStream(stream); }, mStartWaitMs);
    if (!error) {
        giveUpHost("Pa_StartStream", mStartWaitMs);
        mStream = nullptr;
        mStreamAbandoned = true;
        setSelectedDevice(-1);
        return false;
    }
    if (*error != paNoError) {
        logPaError("Pa_StartStream", *error);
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
    // the host is bounded; a stream that does not stop in time is abandoned,
    // and its callback, which no host calls any more, never runs again.
    const bool hostGone = wasRunning && Pa_IsStreamActive(stream) != 1;
    if (hostGone) {
        qWarning() << "The audio stream stopped on its own; aborting it...";
    } else {
        qWarning() << "Stopping stream...";
    }
    std::optional<PaError> error = callBounded([stream, hostGone] {
        return hostGone ? Pa_AbortStream(stream) : Pa_StopStream(stream);
    });
    if (!error) {
        qCritical() << "The audio stream did not stop within" << HOST_WAIT_MS << "ms; it is abandoned";
        mStreamAbandoned = true;
        return true;
    }
    if (*error != paNoError)
        logPaError(hostGone ? "Pa_AbortStream" : "Pa_StopStream", *error);

    qWarning() << "Closing stream...";
    error = callBounded([stream] { return Pa_CloseStream(stream); });
    if (!error) {
        qCritical() << "The audio stream did not close within" << HOST_WAIT_MS << "ms; it is abandoned";
        mStreamAbandoned = true;
        return true;
    }
    if (*error == paNoError)
        return true;
    logPaError("Pa_CloseStream", *error);
    return *error != paUnanticipatedHostError;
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
    auto* self = static_cast<PaAudioOutput*>(userData);
    float* out = static_cast<float*>(output);
    // The player runs its events and renders the open patch, fading to and
    // from silence; without a player the device gets silence.
    if (PdPlayer* player = self->mPlayer)
        player->processBuffer(out, frameCount, self->mMuted.load(std::memory_order_relaxed));
    else
        std::memset(out, 0, frameCount * CHANNELS * sizeof(float));
    return paContinue;
}
