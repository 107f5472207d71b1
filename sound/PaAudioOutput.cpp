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
// own, and waits for its result at most PaAudioOutput::HOST_WAIT_MS. An
// empty result means the call did not return in time; its thread is left to
// finish (or hang) on its own.
std::optional<PaError> callBounded(std::function<PaError()> call)
{
    auto result = std::make_shared<std::promise<PaError>>();
    std::future<PaError> answer = result->get_future();
    std::thread([call = std::move(call), result] { result->set_value(call()); }).detach();
    if (answer.wait_for(std::chrono::milliseconds(PaAudioOutput::HOST_WAIT_MS)) != std::future_status::ready)
        return std::nullopt;
    return answer.get();
}

} // namespace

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

    // PortAudio probes every device here; the ALSA library complains about
    // each one a machine lacks.
    const AlsaMessagesToDebug alsaMessages;
    const PaError error = Pa_Initialize();
    if (error != paNoError) {
        logPaError("Pa_Initialize", error);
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
        // host for good.
        if (mStreamAbandoned) {
            qWarning() << "Not calling Pa_Terminate: an audio stream could not be closed";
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
    if (!mPaInitialised)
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
    if (!mPaInitialised)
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

    // The stream opens with the player's callback.
    PaError error = Pa_OpenStream(&mStream, nullptr, &output, rate, (unsigned long)mFramesPerBuffer, paNoFlag,
                                  &PaAudioOutput::portAudioCallback, this);
    if (error != paNoError) {
        logPaError("Pa_OpenStream", error);
        mStream = nullptr;
        setSelectedDevice(-1);
        return false;
    }

    // What the device really gave is logged.
    if (const PaStreamInfo* streamInfo = Pa_GetStreamInfo(mStream))
        qWarning() << "PaStream opened with output latency" << streamInfo->outputLatency << "and sample rate"
                   << streamInfo->sampleRate;

    // The stream starts; from now on the callback drives the player, and the
    // device's list index is announced.
    error = Pa_StartStream(mStream);
    if (error != paNoError) {
        logPaError("Pa_StartStream", error);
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
