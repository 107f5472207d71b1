#pragma once

#include "sound/AudioOutput.h"

#include <QHash>

#include <portaudio.h>

#include <atomic>
#include <memory>

// The audio output over PortAudio: one stereo 32-bit float stream at 44100 Hz
// (or the device's default rate when it refuses 44100), whose callback drives
// the player, which renders the open patch straight into the device buffer.
//
// Threads: construction, init, term, devices, logDevices, selectDevice,
// closeDevice, mute, unmute and the queries run on the GUI thread;
// portAudioCallback runs on PortAudio's audio thread and reaches the output
// only through the stream's StreamContext, sharing mMuted (atomic) with the
// GUI thread. Reconfiguration never overlaps the callback: the stream is
// stopped before it is closed, a stream that is given up has its context
// detached first, and libpd's audio is set up only while no stream is open.
// The PortAudio calls that wait on the audio host run on a thread of their
// own each while the GUI thread waits for them, for a bounded time
// (HOST_WAIT_MS, START_WAIT_MS).
class PaAudioOutput : public AudioOutput
{
    Q_OBJECT

public:
    // What a stream's callback gets as its user data: the way to the output.
    // Attached, the callback renders through the output's player; once
    // detached it writes silence and never touches the output again. A
    // stream that closes normally frees its context. One that PortAudio may
    // still call (its open or start did not return in time, it did not stop
    // or close in time or could not be asked to, or its close failed) keeps
    // its context, detached, for the rest of the process: the host may call
    // it as long as the process lives.
    //
    // Threads: made and detached on the GUI thread; read by the callback on
    // the audio thread.
    class StreamContext
    {
    public:
        explicit StreamContext(PaAudioOutput* output) : mOutput(output) {}
        StreamContext(const StreamContext&) = delete;
        StreamContext& operator=(const StreamContext&) = delete;

        // GUI thread: no callback that starts after this call touches the
        // output. Then waits at most waitMs for a callback that is inside
        // already; true when none is left inside.
        bool detach(int waitMs);

    private:
        friend class PaAudioOutput;
        PaAudioOutput* const mOutput;
        std::atomic<bool> mDetached{false};
        // Callbacks inside now (the callback counts itself in before it
        // reads mDetached, detach sets mDetached before it reads this: one
        // of the two always sees the other).
        std::atomic<int> mInside{0};
        // The next context kept for good (a list only the GUI thread adds
        // to, which keeps them reachable).
        StreamContext* mNextKept = nullptr;
    };

    explicit PaAudioOutput(QObject* parent = nullptr);
    // Stops and closes a stream that is still open, so the callback never
    // runs on a destroyed player.
    ~PaAudioOutput() override;

    bool init(int framesPerBuffer, int device, PdPlayer* player) override;
    void term() override;
    QStringList devices() const override;
    void logDevices() const override;
    bool selectDevice(int index) override;
    void mute() override;
    void unmute() override;
    bool isStreamRunning() const override;

    // The longest wait on the audio host when a stream stops or closes and
    // when PortAudio terminates.
    static constexpr int HOST_WAIT_MS = 2000;

    // The longest wait on the audio host for each step that sets the output
    // up: PortAudio's initialisation (which asks the audio servers for their
    // devices), a stream's open and its start. A running JACK server answers
    // within its own limits, however busy (the longest seen is 45 s); one
    // that is frozen, or JACK's machine-wide state left locked by a killed
    // client, never does. A step that is late fails the output, and
    // PortAudio is not called again in this process (the late call may still
    // run inside it).
    static constexpr int START_WAIT_MS = 60000;
    // Before init: another longest wait for those steps (tests).
    void setStartWaitMs(int ms) { mStartWaitMs = ms; }
    // Any thread: the PortAudio calls of every output that run on their own
    // threads now, those given up on included.
    static int hostCallsRunning();
    // Any thread: the buffers that detached contexts have answered with
    // silence so far, of every output (tests).
    static long silentAnswers();

    // False on a host error while closing, and when a call that closes the
    // stream could not be run (no thread for it). Never waits on the host
    // for longer than HOST_WAIT_MS per call: a stream whose host has gone is
    // aborted, and one that does not stop in time is abandoned (PortAudio is
    // then not terminated either, since that would wait on the same stream).
    // An abandoned stream's callback no longer reaches the output.
    bool closeDevice();

    // Audio thread: the stream's callback; userData is the stream's
    // StreamContext. Never allocates, blocks or logs.
    static int portAudioCallback(const void* input, void* output, unsigned long frameCount,
                                 const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                                 void* userData);

    // The text of a device list entry: host API name, ": ", device name.
    static QString deviceEntryText(const QString& hostApiName, const QString& deviceName);

private:
    // Detaches the context and keeps it for the rest of the process.
    static void keepDetached(std::unique_ptr<StreamContext> context);

    PaStream* mStream = nullptr;
    // The context of mStream, while it is open.
    std::unique_ptr<StreamContext> mContext;
    bool mStreamRunning = false;
    bool mStreamAbandoned = false;
    bool mPaInitialised = false;
    int mStartWaitMs = START_WAIT_MS;
    mutable QHash<int, int> mDeviceMap;
    std::atomic<bool> mMuted{false};
};
