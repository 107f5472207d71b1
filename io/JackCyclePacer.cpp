#include "io/JackCyclePacer.h"

#include <QDebug>
#include <QString>

#include <jack/jack.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace {

// The name of the counting client (JACK makes it unique when another
// program runs it too).
constexpr const char* PACER_CLIENT_NAME = "meloria-midi-pacer";

} // namespace

JackCyclePacer::JackCyclePacer()
{
    if (sem_init(&mTick, 0, 0) != 0)
        return;
    mClient = jack_client_open(PACER_CLIENT_NAME, JackNoStartServer, nullptr);
    if (!mClient) {
        qDebug() << "MIDI: no JACK client for pacing MIDI by the server's cycles; messages go unpaced";
        return;
    }
    jack_set_process_callback(mClient, &JackCyclePacer::process, this);
    if (jack_activate(mClient) != 0) {
        qWarning() << "MIDI: the JACK client for pacing MIDI could not be activated; messages go unpaced";
        jack_client_close(mClient);
        mClient = nullptr;
    }
}

JackCyclePacer::~JackCyclePacer()
{
    if (mClient) {
        jack_deactivate(mClient);
        jack_client_close(mClient);
    }
    sem_destroy(&mTick);
}

int JackCyclePacer::process(unsigned, void* arg)
{
    // Counts the cycle and wakes a waiting sender; sem_post never waits.
    auto* self = static_cast<JackCyclePacer*>(arg);
    self->mCycles.fetch_add(1, std::memory_order_acq_rel);
    if (self->mWaiting.exchange(false, std::memory_order_acq_rel))
        sem_post(&self->mTick);
    return 0;
}

bool JackCyclePacer::waitPast(std::uint64_t cycle)
{
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_nsec += long(CYCLE_DEADLINE_MS) * 1000000L;
    deadline.tv_sec += deadline.tv_nsec / 1000000000L;
    deadline.tv_nsec %= 1000000000L;
    while (mCycles.load(std::memory_order_acquire) <= cycle) {
        // Asks the next cycle for a post, then looks again before sleeping,
        // so that a cycle between the look and the wait is not missed.
        mWaiting.store(true, std::memory_order_release);
        if (mCycles.load(std::memory_order_acquire) > cycle)
            break;
        if (sem_timedwait(&mTick, &deadline) != 0 && errno == ETIMEDOUT)
            return mCycles.load(std::memory_order_acquire) > cycle;
    }
    // A post that came after the look is taken back, so that a later wait
    // does not end early on it (it would only look again).
    mWaiting.store(false, std::memory_order_release);
    while (sem_trywait(&mTick) == 0) {
    }
    return true;
}

void JackCyclePacer::admit(std::size_t size)
{
    if (!mClient)
        return;
    const std::uint64_t now = mCycles.load(std::memory_order_acquire);
    if (now != mShareCycle) {
        mShareCycle = now;
        mShareBytes = 0;
        mShareMessages = 0;
    }
    if (mShareMessages + 1 > MESSAGES_PER_CYCLE || mShareBytes + size > BYTES_PER_CYCLE) {
        // This cycle's share is used up: the message goes with the next.
        waitPast(mShareCycle);
        mShareCycle = mCycles.load(std::memory_order_acquire);
        mShareBytes = 0;
        mShareMessages = 0;
    }
    mShareBytes += size;
    ++mShareMessages;
}

std::vector<std::string> JackCyclePacer::connectionsOf(const std::string& destination) const
{
    std::vector<std::string> names;
    if (!mClient)
        return names;
    jack_port_t* port = jack_port_by_name(mClient, destination.c_str());
    if (!port)
        return names;
    // The connections of the graph the server runs now, not of one it has
    // yet to switch to.
    const char** connections = jack_port_get_all_connections(mClient, port);
    if (!connections)
        return names;
    for (const char** name = connections; *name; ++name)
        names.emplace_back(*name);
    jack_free(connections);
    return names;
}

bool JackCyclePacer::afterConnect(const std::string& destination, const std::string& ownPortName,
                                  const std::vector<std::string>& before)
{
    if (!mClient)
        return false;
    const std::string suffix = ":" + ownPortName;
    const auto isNewOwnPort = [&](const std::string& name) {
        return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
               std::find(before.begin(), before.end(), name) == before.end();
    };
    const auto connected = [&] {
        const std::vector<std::string> now = connectionsOf(destination);
        return std::any_of(now.begin(), now.end(), isNewOwnPort);
    };

    timespec started{};
    clock_gettime(CLOCK_MONOTONIC, &started);
    const auto elapsedMs = [&] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return (now.tv_sec - started.tv_sec) * 1000L + (now.tv_nsec - started.tv_nsec) / 1000000L;
    };
    // Looks once a cycle (or once per cycle deadline while the server does
    // not cycle) until the server runs the graph with the connection.
    bool seen = connected();
    while (!seen && elapsedMs() < CONNECT_DEADLINE_MS) {
        waitPast(mCycles.load(std::memory_order_acquire));
        seen = connected();
    }
    if (!seen)
        qWarning().noquote() << QString("MIDI: the connection to %1 was not in the server's graph within %2 ms; "
                                        "the first messages to it may be lost")
                                    .arg(QString::fromStdString(destination))
                                    .arg(CONNECT_DEADLINE_MS);

    const std::uint64_t start = mCycles.load(std::memory_order_acquire);
    for (int i = 0; i < CYCLES_AFTER_CONNECT; ++i) {
        if (!waitPast(start + std::uint64_t(i)))
            break;
    }
    mShareCycle = mCycles.load(std::memory_order_acquire);
    mShareBytes = 0;
    mShareMessages = 0;
    return seen;
}

void JackCyclePacer::beforeClose()
{
    if (!mClient)
        return;
    // The last message went with the cycle mShareCycle (or an earlier one).
    const std::uint64_t last = std::max(mShareCycle, mCycles.load(std::memory_order_acquire));
    for (int i = 0; i < CYCLES_BEFORE_CLOSE; ++i) {
        if (!waitPast(last + std::uint64_t(i)))
            break;
    }
}
