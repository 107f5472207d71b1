#include "app/TerminationSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int sSocketPair[2] = {-1, -1};
// Set by the handler itself, before the event loop hears of the signal.
std::atomic<bool> sPending{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler may only touch a lock-free flag");

extern "C" void onTerminationSignal(int)
{
    sPending.store(true);
    const char byte = 1;
    // Nothing useful can be done about a failed write inside a handler.
    [[maybe_unused]] ssize_t written = ::write(sSocketPair[0], &byte, 1);
}

void installHandler(int signalNumber, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signalNumber, &action, nullptr);
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    sPending.store(false);
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sSocketPair) != 0)
        return;
    mNotifier = new QSocketNotifier(sSocketPair[1], QSocketNotifier::Read, this);
    connect(mNotifier, &QSocketNotifier::activated, this, &TerminationSignals::onReadable);
    installHandler(SIGINT, onTerminationSignal);
    installHandler(SIGTERM, onTerminationSignal);
}

TerminationSignals::~TerminationSignals()
{
    if (!mNotifier)
        return;
    installHandler(SIGINT, SIG_DFL);
    installHandler(SIGTERM, SIG_DFL);
    delete mNotifier;
    sPending.store(false);
    ::close(sSocketPair[0]);
    ::close(sSocketPair[1]);
    sSocketPair[0] = sSocketPair[1] = -1;
}

bool TerminationSignals::pending()
{
    return sPending.load();
}

void TerminationSignals::onReadable()
{
    char byte = 0;
    [[maybe_unused]] ssize_t got = ::read(sSocketPair[1], &byte, 1);
    emit requested();
}
