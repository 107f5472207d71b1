/*
 * Wraps an RtMidi output object so that its RtMidiErrors become logged warnings, and so that a
 * client without the object turns every port call into a no-op that returns zero, false or
 * nothing. Creation chooses the MIDI API: JACK when the ALSA sequencer device is absent or the
 * default API throws. It runs on a detached thread for at most a bounded wait, and the result
 * comes back through a block shared under a mutex. When the object uses JACK, a JackCyclePacer is
 * made with it and is called around openPort, closePort and each sendMessage.
 */
#include "io/RtMidiOutClient.h"

#include <QDebug>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include <unistd.h>

namespace {

QString message(const RtMidiError& error)
{
    return QString::fromStdString(error.getMessage());
}

} // namespace

RtMidiOutClient::RtMidiOutClient(std::unique_ptr<RtMidiOut> out)
    : mOut(std::move(out))
{
    // The pacer exists only for the JACK API, and every later use tests mPacer, so other APIs send
    // without pacing.
    if (mOut && mOut->getCurrentApi() == RtMidi::UNIX_JACK)
        mPacer = std::make_unique<JackCyclePacer>();
}

RtMidiOutClient::~RtMidiOutClient() = default;

bool RtMidiOutClient::hasAlsaSequencer()
{
    // F_OK only checks that the path exists, not that it can be opened.
    return access(SEQUENCER_DEVICE, F_OK) == 0;
}

std::unique_ptr<RtMidiOut> RtMidiOutClient::createWithFallback(const Maker& make, bool sequencer)
{
    if (!sequencer) {
        qDebug().noquote() << QString("MIDI: no ALSA sequencer (%1): using the JACK MIDI API").arg(SEQUENCER_DEVICE);
        return make(RtMidi::UNIX_JACK);
    }
    try {
        return make(RtMidi::UNSPECIFIED);
    } catch (const RtMidiError& error) {
        qWarning() << "RtMidiOut with the default MIDI API failed:" << message(error)
                   << "- using the JACK MIDI API instead.";
    }
    return make(RtMidi::UNIX_JACK);
}

std::unique_ptr<RtMidiOutClient> RtMidiOutClient::create()
{
    return createWithin(&RtMidiOutClient::createDirectly, CREATE_WAIT_MS);
}

std::unique_ptr<RtMidiOutClient> RtMidiOutClient::createDirectly()
{
    auto out = createWithFallback([](RtMidi::Api api) { return std::make_unique<RtMidiOut>(api, CLIENT_NAME); },
                                  hasAlsaSequencer());
    return std::make_unique<RtMidiOutClient>(std::move(out));
}

std::unique_ptr<RtMidiOutClient> RtMidiOutClient::createWithin(const ClientMaker& make, int waitMs)
{
    // What the creating thread hands over, shared with it for as long as
    // either side needs it.
    struct Creation
    {
        std::mutex lock;
        std::condition_variable finished;
        bool done = false;
        bool abandoned = false;
        std::unique_ptr<RtMidiOutClient> client;
        std::exception_ptr error;
    };
    // The detached thread keeps its own copy of this pointer, so the block outlives this call when
    // the wait times out.
    auto creation = std::make_shared<Creation>();
    try {
        // make is captured by value because the caller's reference may be gone before a late
        // thread calls it.
        std::thread([creation, make] {
            std::unique_ptr<RtMidiOutClient> client;
            std::exception_ptr error;
            try {
                client = make();
            } catch (...) {
                error = std::current_exception();
            }
            // The lock is taken only after make returns, so a slow make never blocks the waiter's
            // timed check.
            std::unique_lock lock(creation->lock);
            // abandoned and done are both written under this lock, so exactly one side owns the
            // result: either the waiter has given up and this thread disposes of the client, or
            // the result is stored before the waiter sees done.
            if (creation->abandoned) {
                // Nobody waits for it any more: what came late is closed
                // here, on this thread.
                lock.unlock();
                // The client is destroyed after unlocking, so its teardown does not hold the
                // mutex.
                client.reset();
                return;
            }
            creation->client = std::move(client);
            creation->error = error;
            creation->done = true;
            creation->finished.notify_all();
        }).detach();
    } catch (const std::system_error& error) {
        // Without a thread of its own the creation runs here, unbounded.
        qWarning() << "MIDI: no thread for creating the MIDI client:" << error.what();
        // std::thread's constructor throws system_error when no thread can be started.
        return make();
    }

    std::unique_lock lock(creation->lock);
    // The predicate covers spurious wakeups and a notify sent before the wait began. With waitMs
    // 60000 and no answer, wait_for returns false after 60 s.
    if (!creation->finished.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return creation->done; })) {
        creation->abandoned = true;
        lock.unlock();
        qWarning().noquote() << QString("MIDI: the MIDI service did not answer the client's creation within %1 ms; "
                                        "MIDI output stays off")
                                    .arg(waitMs);
        // A null RtMidiOut makes every method of the returned client a no-op.
        return std::make_unique<RtMidiOutClient>(nullptr);
    }
    // An exception from make is raised again on the caller's thread, as if make had run here.
    if (creation->error)
        std::rethrow_exception(creation->error);
    return std::move(creation->client);
}

unsigned RtMidiOutClient::portCount()
{
    if (!mOut)
        return 0;
    try {
        return mOut->getPortCount();
    } catch (const RtMidiError& error) {
        qWarning() << "RtMidiOut getPortCount failed:" << message(error);
        return 0;
    }
}

bool RtMidiOutClient::portName(unsigned index, std::string& name)
{
    // Cleared first, so every false return leaves the name empty.
    name.clear();
    if (!mOut)
        return false;
    try {
        name = mOut->getPortName(index);
    } catch (const RtMidiError& error) {
        qWarning() << "RtMidiOut getPortName failed:" << message(error);
        return false;
    }
    // RtMidi gives an empty name (after its own warning) for a port that
    // went away since it was counted.
    return !name.empty();
}

bool RtMidiOutClient::openPort(unsigned index, const std::string& ownPortName)
{
    if (!mOut)
        return false;
    // What the destination is connected to before, so that the new
    // connection can be told from another program's.
    std::string destination;
    std::vector<std::string> before;
    // A failed name lookup leaves destination empty, which also skips afterConnect below.
    if (mPacer && portName(index, destination))
        before = mPacer->connectionsOf(destination);
    try {
        mOut->openPort(index, ownPortName);
    } catch (const RtMidiError& error) {
        qWarning() << "RtMidiOut openPort failed:" << message(error);
        return false;
    }
    // When RtMidi only prints a warning, openPort returns without throwing, but the port stays
    // closed; that counts as a failure here.
    if (!mOut->isPortOpen())
        return false;
    // The first messages wait until the new connection carries data.
    if (mPacer && !destination.empty())
        mPacer->afterConnect(destination, ownPortName, before);
    return true;
}

void RtMidiOutClient::closePort()
{
    if (!mOut)
        return;
    // What was sent last is written before the port goes.
    if (mPacer && mOut->isPortOpen())
        mPacer->beforeClose();
    try {
        mOut->closePort();
    } catch (const RtMidiError& error) {
        qWarning() << "RtMidiOut closePort failed:" << message(error);
    }
}

bool RtMidiOutClient::isPortOpen() const
{
    return mOut && mOut->isPortOpen();
}

void RtMidiOutClient::sendMessage(const std::uint8_t* bytes, std::size_t size)
{
    if (!mOut)
        return;
    // The pacer is told the size before the send, so any wait it imposes happens before the bytes
    // reach RtMidi.
    if (mPacer)
        mPacer->admit(size);
    try {
        mOut->sendMessage(bytes, size);
    } catch (const RtMidiError& error) {
        qWarning() << "RtMidiOut sendMessage failed:" << message(error);
    }
}
