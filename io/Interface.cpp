#include "io/Interface.h"

#include "core/Diagnostics.h"
#include "io/MidiMessages.h"
#include "io/MidiOutRtMidi.h"

#include <QDebug>
#include <QMutexLocker>

#include <cerrno>
#include <chrono>

#include <pthread.h>

Interface::Interface(QObject* parent)
    : Interface(new MidiOutRtMidi, parent)
{
}

Interface::Interface(MidiOutput* output, QObject* parent)
    : QObject(parent)
    , mMidiOutput(output)
{
    mMidiOutput->setParent(this);
    mMidiOutput->init();
    startSender();
}

Interface::~Interface()
{
    stopSender();
}

void Interface::term()
{
    // What the player queued before it stopped still goes out, then the
    // output silences and closes its port.
    stopSender();
    mMidiOutput->term();
}

void Interface::startSender()
{
    if (sem_init(&mSenderWake, 0, 0) != 0) {
        qCritical() << "Interface: the MIDI sender thread could not start: sem_init returned errno" << errno;
        return;
    }
    mSender = std::thread([this] { runSender(); });
}

void Interface::stopSender()
{
    if (!mSender.joinable())
        return;
    mSenderStop.store(true, std::memory_order_seq_cst);
    sem_post(&mSenderWake);
    mSender.join();
    sem_destroy(&mSenderWake);
    // Instructions queued after the sender ended are sent here, so none is
    // lost at shutdown.
    sendQueued();
    if (mRing.lost() > 0)
        qWarning() << "Interface:" << mRing.lost() << "MIDI instructions were lost to a full ring";
}

void Interface::sendQueued()
{
    // Every instruction waiting now, in the order of the ring. The lists
    // keep their room from one instruction to the next.
    mSendVoices.reserve(InstructionRing::MAX_VOICES);
    mSendValues1.reserve(InstructionRing::MAX_VOICES);
    mSendValues2.reserve(InstructionRing::MAX_VOICES);
    int parameter = 0;
    while (mRing.pop(parameter, mSendVoices, mSendValues1, mSendValues2)) {
        receiveInstructions(parameter, mSendVoices, mSendValues1, mSendValues2);
        {
            std::lock_guard<std::mutex> lock(mSentLock);
            ++mSent;
        }
        mSentCondition.notify_all();
    }
}

void Interface::runSender()
{
    pthread_setname_np(pthread_self(), "meloria-midi");
    for (;;) {
        sendQueued();
        if (mSenderStop.load(std::memory_order_seq_cst))
            return;
        // Going to sleep: the audio thread posts the semaphore only while
        // this flag is set, once per sleep, so a burst of instructions costs
        // it one wake-up and not one system call each. The ring is looked at
        // again after the flag is set, so an instruction pushed in between
        // is not left waiting for the next one.
        mSenderAsleep.store(true, std::memory_order_seq_cst);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (mRing.waiting() > 0 || mSenderStop.load(std::memory_order_seq_cst)) {
            mSenderAsleep.store(false, std::memory_order_relaxed);
            continue;
        }
        while (sem_wait(&mSenderWake) != 0 && errno == EINTR) {
        }
        mSenderAsleep.store(false, std::memory_order_relaxed);
    }
}

bool Interface::waitUntilSent(int timeoutMs)
{
    const std::uint64_t target = mRing.pushedCount();
    if (!mSender.joinable()) {
        // Without a sender thread the queue is sent here.
        sendQueued();
        return true;
    }
    std::unique_lock<std::mutex> lock(mSentLock);
    return mSentCondition.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return mSent >= target; });
}

void Interface::queueInstructions(int parameter, QList<int> voices, QList<float> value1, QList<float> value2)
{
    // Nothing to send while no port is open: the flag is read without the
    // output's mutex.
    if (!mMidiOutput->isPortOpen() || voices.isEmpty())
        return;
    if (!mRing.push(parameter, voices, value1, value2) || !mSender.joinable())
        return;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (mSenderAsleep.exchange(false, std::memory_order_seq_cst))
        sem_post(&mSenderWake);
}

void Interface::receiveInstructions(int parameter, QList<int> voices, QList<float> value1, QList<float> value2)
{
    MELORIA_TRACE << "Interface: Received: parameter, voices, value1, value2 " << parameter << voices << value1
                  << value2;
    QMutexLocker lock(mMidiOutput->mutex());
    if (!mMidiOutput->isPortOpen() || voices.isEmpty())
        return;

    switch (parameter) {
    case VoiceStart:
        if (value1.size() != voices.size() || value2.isEmpty()) {
            qWarning() << "Interface: malformed voice start dropped:" << voices << value1 << value2;
            return;
        }
        mMidiOutput->setKeyFrequency(voices, value1, true);
        mMidiOutput->voiceOn(voices.at(0), midi::velocityFromLevel(value2.at(0)));
        break;
    case VoiceGlide:
        if (value1.size() != voices.size()) {
            qWarning() << "Interface: malformed glissando dropped:" << voices << value1;
            return;
        }
        mMidiOutput->setKeyFrequency(voices, value1, false);
        break;
    case VoiceRelease:
        mMidiOutput->voiceOff(voices.at(0));
        break;
    default:
        break;
    }
}
