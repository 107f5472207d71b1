#include "tests/support/LoopbackFlood.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace testsupport {

LoopbackSender::LoopbackSender(quint16 port)
{
    mSocket = ::socket(AF_INET, SOCK_DGRAM, 0);
    mTarget.sin_family = AF_INET;
    mTarget.sin_port = htons(port);
    mTarget.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
}

LoopbackSender::~LoopbackSender()
{
    if (mSocket >= 0)
        ::close(mSocket);
}

bool LoopbackSender::send(const QByteArray& bytes)
{
    // A partial send or an error (-1) both count as failure.
    return ::sendto(mSocket, bytes.constData(), size_t(bytes.size()), 0, reinterpret_cast<const sockaddr*>(&mTarget),
                    sizeof mTarget)
        == bytes.size();
}

Flood::Flood(quint16 port, QList<QByteArray> datagrams, int maxMs)
{
    // The atomics come before mThread in the class, so they are initialised before the thread can
    // touch them.
    mThread = std::thread([this, port, datagrams = std::move(datagrams), maxMs] {
        LoopbackSender sender(port);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
        for (qint64 n = 0; !mStop.load() && std::chrono::steady_clock::now() < end; ++n) {
            // Datagrams go out in turn: with three, n = 0, 1, 2, 3 sends the first, second, third
            // and first again.
            if (sender.send(datagrams[n % datagrams.size()]))
                ++mSent;
            if (n % 64 == 63)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        mEnded = true;
    });
}

void Flood::stop()
{
    mStop = true;
    // After a join mThread is no longer joinable, so a later stop() from the destructor does
    // nothing.
    if (mThread.joinable())
        mThread.join();
}

} // namespace testsupport
