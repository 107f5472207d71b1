#pragma once

#include "core/Settings.h"
#include "model/ArborEvent.h"
#include "model/ArborRatio.h"
#include "sound/AudioOutput.h"
#include "sound/PdPlayer.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// An audio output for tests: a plain thread that plays the audio thread's
// part (the player's processBuffer) every few milliseconds, and keeps what
// was rendered while capturing.
//
// Threads: the test's thread calls everything; run() is the output's own
// thread. pause() hands the audio thread's part to the caller: once it
// returns, the output's thread is outside processBuffer and stays there
// until resume(), and what it did before is visible to the caller.
class TestAudioOutput : public AudioOutput
{
public:
    ~TestAudioOutput() override { stop(); }

    bool init(int framesPerBuffer, int device, PdPlayer* player) override;
    void term() override { stop(); }
    QStringList devices() const override { return {"Test: output"}; }
    void logDevices() const override {}
    bool selectDevice(int) override { return true; }
    void mute() override { mMuted = true; }
    void unmute() override { mMuted = false; }
    bool isStreamRunning() const override { return mRunning.load(); }

    void stop();
    // Starts keeping the rendered stereo frames.
    void startCapture();
    std::vector<float> takeCapture();
    long buffers() const { return mBuffers.load(); }
    // The most processor time that one buffer took the output's thread in
    // the player, in microseconds, since the last reset: the work of the
    // buffer itself, which a busy machine does not lengthen as it does the
    // wall time.
    long longestBufferCpuUs() const { return mLongestBufferCpuUs.load(); }
    void resetLongestBuffer() { mLongestBufferCpuUs = 0; }
    // Waits until the thread has run at least n more buffers.
    bool waitBuffers(long n, int timeoutMs = 20000);

    std::atomic<int> sleepMs{2};
    // Stops running buffers and waits until the thread has left the one it
    // is in; the stream still counts as running. resume() lets it go on.
    void pause();
    void resume();

private:
    void run();
    // At the top of each buffer: parks the thread while a pause is asked
    // for. False once the output stops.
    bool waitWhilePaused();

    std::thread mThread;
    std::atomic<bool> mRunning{false};
    std::mutex mPauseLock;
    std::condition_variable mPauseChanged;
    bool mPauseRequested = false; // under mPauseLock
    bool mParked = false;         // under mPauseLock
    std::atomic<bool> mMuted{false};
    std::atomic<long> mBuffers{0};
    std::atomic<long> mLongestBufferCpuUs{0};
    QMutex mCaptureLock;
    bool mCapturing = false;
    std::vector<float> mCapture;
};

// A message that the player sent to one of the patch's receivers.
struct SentList
{
    QString receiver;
    QList<float> values;
};

// Records every list sent to "arbor-in" and "master-vol" (bound by the
// harness in place of a patch) and passes every list on to the player's own
// hook.
class PatchRecorder
{
public:
    PatchRecorder();
    ~PatchRecorder();
    QList<SentList> take();
    // The "arbor-in" lists [value, type, voice] of one type.
    static QList<QList<float>> ofType(const QList<SentList>& lists, int type);

private:
    void* mArborIn = nullptr;
    void* mMasterVol = nullptr;
};

// Copies the shipped patches into a runtime folder like the program does and
// returns the path of the main patch there.
QString prepareRuntimePatches(const QString& folder, int voices, const QString& voicePatch);

// The folder of the shipped patches beside the test programs.
QString shippedPatchFolder();

// Counts the sign changes of one channel of interleaved stereo frames.
int zeroCrossings(const std::vector<float>& frames, int channel);
float peak(const std::vector<float>& frames);
