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
    mSenderStop.store(true, std::memory_order_release);
    sem_post(&mSenderWake);
    mSender.join();
    sem_destroy(&mSenderWake);
    // Instructions queued after the sender ended are sent here, so none is
    // lost at shutdown.
    int parameter = 0;
    QList<int> voices;
    QList<float> value1;
    QList<float> value2;
    while (mRing.pop(parameter, voices, value1, value2))
        receiveInstructions(parameter, voices, value1, value2);
    if (mRing.lost() > 0)
        qWarning() << "Interface:" << mRing.lost() << "MIDI instructions were lost to a full ring";
}

void Interface::runSender()
{
    pthread_setname_np(pthread_self(), "meloria-midi");
    int parameter = 0;
    QList<int> voices;
    QList<float> value1;
    QList<float> value2;
    voices.reserve(InstructionRing::MAX_VOICES);
    value1.reserve(InstructionRing::MAX_VOICES);
    value2.reserve(InstructionRing::MAX_VOICES);
    for (;;) {
        while (sem_wait(&mSenderWake) != 0 && errno == EINTR) {
        }
        // Every instruction waiting now, in the order of the ring.
        while (mRing.pop(parameter, voices, value1, value2)) {
            receiveInstructions(parameter, voices, value1, value2);
            {
                std::lock_guard<std::mutex> lock(mSentLock);
                ++mSent;
            }
            mSentCondition.notify_all();
        }
        if (mSenderStop.load(std::memory_order_acquire))
            return;
    }
}

bool Interface::waitUntilSent(int timeoutMs)
{
    const std::uint64_t target = mRing.pushedCount();
    if (!mSender.joinable()) {
        // Without a sender thread the queue is sent here.
        int parameter = 0;
        QList<int> voices;
        QList<float> value1;
        QList<float> value2;
        while (mRing.pop(parameter, voices, value1, value2))
            receiveInstructions(parameter, voices, value1, value2);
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
    if (mRing.push(parameter, voices, value1, value2) && mSender.joinable())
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
