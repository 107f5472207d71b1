#include "app/TerminationSignals.h"

#include <QDebug>
#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

int sSocketPair[2] = {-1, -1};
// Set by the handler itself, before the event loop hears of the signal.
std::atomic<bool> sPending{false};
// When the first signal arrived, in nanoseconds of the monotonic clock; 0
// before it.
std::atomic<std::int64_t> sArrivedNs{0};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler may only touch a lock-free flag");
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "the handler may only touch a lock-free time");

std::int64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

extern "C" void onTerminationSignal(int)
{
    // clock_gettime may be called in a handler; a later signal keeps the
    // first one's time.
    std::int64_t unset = 0;
    sArrivedNs.compare_exchange_strong(unset, monotonicNs());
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
    sArrivedNs.store(0);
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
    sArrivedNs.store(0);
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

void TerminationSignals::limitRestOfShutdown(int status, int logDescriptor)
{
    const std::int64_t arrived = sArrivedNs.load();
    if (arrived == 0)
        return;
    const std::int64_t endNs = arrived + std::int64_t(SHUTDOWN_BUDGET_MS) * 1000000;
    // A descriptor of its own, open until the process ends, so that the
    // line can be written whatever the shutdown has closed by then.
    const int log = logDescriptor >= 0 ? ::dup(logDescriptor) : -1;
    // The watch uses the C library only: when it fires, the program may be
    // anywhere in its shutdown, Qt's own clean-up included.
    auto watch = [endNs, status, log] {
        const timespec until{time_t(endNs / 1000000000), long(endNs % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
        timespec wall{};
        clock_gettime(CLOCK_REALTIME, &wall);
        tm local{};
        localtime_r(&wall.tv_sec, &local);
        char line[200];
        const int length = std::snprintf(line, sizeof line,
                                          "[%02d:%02d:%02d.%03ld] The shutdown did not end within %d ms of the "
                                          "termination signal; ending the program without the rest of it\n",
                                          local.tm_hour, local.tm_min, local.tm_sec, wall.tv_nsec / 1000000,
                                          SHUTDOWN_BUDGET_MS);
        if (length > 0) {
            const size_t size = std::min(size_t(length), sizeof line - 1);
            // Nothing useful can be done about a failed write at this point.
            if (log >= 0) {
                [[maybe_unused]] ssize_t logged = ::write(log, line, size);
            }
            [[maybe_unused]] ssize_t shown = ::write(STDERR_FILENO, line, size);
        }
        ::_exit(status);
    };
    try {
        std::thread(watch).detach();
    } catch (const std::system_error& error) {
        // Without the watch the shutdown goes on unbounded, as before.
        qCritical() << "The shutdown could not be bounded:" << error.what();
        if (log >= 0)
            ::close(log);
    }
}
