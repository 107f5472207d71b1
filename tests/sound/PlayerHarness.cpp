/*
 * Runs the player for tests without a sound device. A thread of its own calls processBuffer in a
 * loop until stop, and can be parked by pause and released by resume; it also times each buffer
 * and can keep what it rendered. A recorder swaps libpd's list hook for one that keeps the lists
 * sent to two receivers in a shared, locked list, which take empties. Helpers copy patches into a
 * runtime folder and measure rendered frames.
 */
#include "tests/sound/PlayerHarness.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QThread>

#include <z_libpd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>

bool TestAudioOutput::init(int framesPerBuffer, int, PdPlayer* player)
{
    mFramesPerBuffer = framesPerBuffer;
    mPlayer = player;
    player->setAudioOutput(this);
    if (!player->initAudio(2, 44100))
        return false;
    {
        // A pause left over from an earlier run is cleared before the thread starts, or it would
        // park at its first buffer.
        std::lock_guard<std::mutex> lock(mPauseLock);
        mPauseRequested = false;
    }
    mRunning = true;
    mThread = std::thread([this] { run(); });
    return true;
}

void TestAudioOutput::stop()
{
    bool wasRunning = false;
    {
        std::lock_guard<std::mutex> lock(mPauseLock);
        // mRunning changes under the lock because both waits test it in their predicates; a change
        // outside the lock could fall between a predicate and its wait, and that wakeup would be
        // lost.
        wasRunning = mRunning.exchange(false);
    }
    mPauseChanged.notify_all();
    if (wasRunning && mThread.joinable())
        mThread.join();
    if (mThread.joinable())
        mThread.join();
}

void TestAudioOutput::pause()
{
    std::unique_lock<std::mutex> lock(mPauseLock);
    mPauseRequested = true;
    // Returns once the thread is parked, or at once if the output is not running.
    mPauseChanged.wait(lock, [this] { return mParked || !mRunning.load(); });
}

void TestAudioOutput::resume()
{
    {
        std::lock_guard<std::mutex> lock(mPauseLock);
        mPauseRequested = false;
    }
    mPauseChanged.notify_all();
}

bool TestAudioOutput::waitWhilePaused()
{
    std::unique_lock<std::mutex> lock(mPauseLock);
    if (mPauseRequested && mRunning.load()) {
        mParked = true;
        // Wakes a pause() that waits for mParked.
        mPauseChanged.notify_all();
        mPauseChanged.wait(lock, [this] { return !mPauseRequested || !mRunning.load(); });
        mParked = false;
    }
    return mRunning.load();
}

namespace {

// The processor time the calling thread has used, in microseconds.
long threadCpuMicros()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // For example, 1 s and 2,500,000 ns give 1,002,500 µs.
    return long(now.tv_sec) * 1000000L + long(now.tv_nsec / 1000);
}

} // namespace

void TestAudioOutput::run()
{
    // Interleaved stereo, two floats per frame: 64 frames take 128 floats.
    std::vector<float> buffer(std::size_t(mFramesPerBuffer) * 2);
    while (waitWhilePaused()) {
        const long start = threadCpuMicros();
        mPlayer->processBuffer(buffer.data(), (unsigned long)mFramesPerBuffer, mMuted);
        const long micros = threadCpuMicros() - start;
        // Only this thread raises the maximum; resetLongestBuffer sets it back to zero.
        if (micros > mLongestBufferCpuUs.load())
            mLongestBufferCpuUs = micros;
        {
            QMutexLocker lock(&mCaptureLock);
            if (mCapturing)
                mCapture.insert(mCapture.end(), buffer.begin(), buffer.end());
        }
        // The count rises after the frames are captured, so a waitBuffers that sees it finds those
        // frames kept.
        ++mBuffers;
        if (sleepMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs.load()));
    }
}

void TestAudioOutput::startCapture()
{
    QMutexLocker lock(&mCaptureLock);
    mCapture.clear();
    mCapturing = true;
}

std::vector<float> TestAudioOutput::takeCapture()
{
    QMutexLocker lock(&mCaptureLock);
    mCapturing = false;
    // startCapture clears the moved-from vector before it is used again.
    return std::move(mCapture);
}

bool TestAudioOutput::waitBuffers(long n, int timeoutMs)
{
    // The count is taken from the call, so n = 3 at a count of 10 waits for 13.
    const long target = mBuffers.load() + n;
    QDeadlineTimer deadline(timeoutMs);
    while (mBuffers.load() < target) {
        if (deadline.hasExpired())
            return false;
        // Queued signals reach their GUI-thread receivers while the test waits.
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    return true;
}

namespace {

QMutex sRecordLock;
QList<SentList> sRecorded;

void recordingListHook(const char* source, int argc, t_atom* argv)
{
    // Lists to other receivers go on to the player's hook. Atoms that are not floats are kept as
    // NaN so the positions of the values still line up.
    if (std::strcmp(source, "arbor-in") == 0 || std::strcmp(source, "master-vol") == 0) {
        SentList list{QString::fromUtf8(source), {}};
        t_atom* atom = argv;
        for (int i = 0; i < argc; ++i, atom = libpd_next_atom(atom))
            list.values.append(libpd_is_float(atom) ? libpd_get_float(atom) : NAN);
        QMutexLocker lock(&sRecordLock);
        sRecorded.append(list);
        return;
    }
    PdPlayer::pdListHook(source, argc, argv);
}

} // namespace

PatchRecorder::PatchRecorder()
{
    // Binding creates the two receivers, so lists sent to them reach the hook.
    libpd_set_listhook(recordingListHook);
    mArborIn = libpd_bind("arbor-in");
    mMasterVol = libpd_bind("master-vol");
}

PatchRecorder::~PatchRecorder()
{
    libpd_unbind(mArborIn);
    libpd_unbind(mMasterVol);
    // The player's own hook is put back for the next test.
    libpd_set_listhook(&PdPlayer::pdListHook);
}

QList<SentList> PatchRecorder::take()
{
    QMutexLocker lock(&sRecordLock);
    QList<SentList> lists;
    // Swapping empties the shared list, so each list is taken once.
    lists.swap(sRecorded);
    return lists;
}

QList<QList<float>> PatchRecorder::ofType(const QList<SentList>& lists, int type)
{
    QList<QList<float>> result;
    for (const SentList& list : lists)
        if (list.receiver == "arbor-in" && list.values.size() == 3 && int(list.values[1]) == type)
            result.append(list.values);
    return result;
}

QString shippedPatchFolder()
{
    return QCoreApplication::applicationDirPath() + "/patches";
}

QString prepareRuntimePatches(const QString& folder, int voices, const QString& voicePatch)
{
    QDir().mkpath(folder);
    const QString shell = shippedPatchFolder() + "/shell/";
    // QFile::copy does not overwrite an existing file, so the old copy is removed first.
    QFile::remove(folder + "/arbor_main.pd");
    // For example, voices = 4 picks arbor_main_4voice.pd.
    QFile::copy(shell + QString("arbor_main_%1voice.pd").arg(voices), folder + "/arbor_main.pd");
    for (const char* name : {"arbor_vprep.pd", "equal-loudness.pd", "tb_compressor~.pd", "tb_compressorUI.pd"}) {
        QFile::remove(folder + "/" + name);
        QFile::copy(shell + name, folder + "/" + name);
    }
    QFile::remove(folder + "/arbor_voice.pd");
    QFile::copy(shippedPatchFolder() + "/" + voicePatch, folder + "/arbor_voice.pd");
    return folder + "/arbor_main.pd";
}

int zeroCrossings(const std::vector<float>& frames, int channel)
{
    int crossings = 0;
    // Each sample is compared with the one a frame earlier on the same channel. Zero counts as
    // positive, so 0 → −0.1 is a crossing and −0.1 → 0 is one too.
    for (std::size_t i = std::size_t(channel) + 2; i < frames.size(); i += 2)
        if ((frames[i - 2] < 0.0f) != (frames[i] < 0.0f))
            ++crossings;
    return crossings;
}

float peak(const std::vector<float>& frames)
{
    float p = 0.0f;
    for (float x : frames)
        p = std::max(p, std::isfinite(x) ? std::fabs(x) : INFINITY);
    return p;
}
