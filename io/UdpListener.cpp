/*
 * Runs the receiver on the listener's own thread. It loads the RFID map and binds a UDP socket on
 * the configured port, then waits for datagrams in slices of WAIT_SLICE_MS; for each datagram of
 * the right size it decodes the tag and emits the mapped event. Two WarningLimiters, one for wrong
 * sizes and one for unknown tags, throttle the warnings, and their held-back counts are logged on
 * every loop pass and once more on exit. stop and term set the atomic mStop, which both loops
 * test; stop then waits without a limit, term at most STOP_WAIT_MS. A failed map load, bind or
 * socket emits fatalError and ends run.
 */
#include "io/UdpListener.h"

#include "core/Diagnostics.h"
#include "core/Settings.h"
#include "core/WarningLimiter.h"
#include "io/RfidMap.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QUdpSocket>

namespace {

// Logs how many warnings of one kind were counted without a line of their
// own, once the limiter has a count to report.
void reportSuppressed(WarningLimiter& limiter, qint64 now, const char* text, bool flush = false)
{
    // run passes flush as true only once, after the loop has ended.
    const quint64 count = limiter.takeSuppressed(now, flush);
    if (count > 0)
        qWarning() << QString(text).arg(count);
}

const char* const WRONG_SIZE_COUNT = "Discarded %1 more UDP packets due to wrong size";
const char* const UNKNOWN_TAG_COUNT = "Ignored %1 more UDP packets with an RFID not in the mapping table";

} // namespace

UdpListener::UdpListener(QObject* parent)
    : QThread(parent)
{
}

UdpListener::~UdpListener()
{
    // A QThread destroyed while it runs ends the program.
    stop();
}

qint8 UdpListener::wandOf(const char* datagram)
{
    // The qint8 cast makes byte values from 128 up read as negative wand numbers; for example,
    // 0xFF gives -1.
    return qint8(datagram[WAND_OFFSET]);
}

QString UdpListener::tagOf(const char* datagram)
{
    // No terminating zero is needed because fromUtf8 gets the length. The last index is 27 + 4 × 9
    // = 63, inside the 72 bytes.
    char tag[TAG_CHARS];
    for (int i = 0; i < TAG_CHARS; ++i)
        tag[i] = datagram[TAG_OFFSET + TAG_STRIDE * i];
    return QString::fromUtf8(tag, TAG_CHARS);
}

void UdpListener::term()
{
    if (!isRunning())
        return;
    qWarning() << "Stopping UDP thread...";
    mStop = true;
    // After a timeout the thread may still be running; mStop stays set, so it ends at its next
    // test.
    if (!wait(QDeadlineTimer(STOP_WAIT_MS)))
        qCritical() << "UDP thread couldn't be stopped, exiting anyway";
}

void UdpListener::stop()
{
    mStop = true;
    if (isRunning())
        wait();
}

void UdpListener::run()
{
    qWarning() << "UDP thread starting...";

    RfidMap map;
    if (!map.init()) {
        const QString text = "Failed to load RFID mapping file, UDP thread shutting down.";
        qCritical() << text;
        emit fatalError(text);
        return;
    }

    const Settings* settings = Settings::instance();
    // Without a Settings instance, the default port is used.
    const int setting = settings ? settings->udpPort : Settings::DEFAULT_UDP_PORT;
    QUdpSocket socket;
    if (!socket.bind(QHostAddress::Any, quint16(setting))) {
        const QString text = QString("Can't open UDP socket on port %1. UDP thread shutting down.").arg(setting);
        qCritical() << text;
        emit fatalError(text);
        return;
    }
    // Read back from the socket, so a setting of 0, which lets the system pick a port, still
    // reports the real one.
    mBoundPort = socket.localPort();
    qWarning() << "UDP socket opened on port" << setting;

    char datagram[PACKET_BYTES];
    WarningLimiter wrongSize;
    WarningLimiter unknownTag;
    QElapsedTimer clock;
    clock.start();

    while (!mStop.load()) {
        // Called on each pass, so counts held back during a burst are still logged after it ends,
        // with a pass at least every wait slice.
        reportSuppressed(wrongSize, clock.elapsed(), WRONG_SIZE_COUNT);
        reportSuppressed(unknownTag, clock.elapsed(), UNKNOWN_TAG_COUNT);

        if (!socket.waitForReadyRead(WAIT_SLICE_MS)) {
            // A timeout leaves the socket bound. A socket that failed is
            // closed by Qt, and waiting on it again would return at once.
            if (socket.state() != QAbstractSocket::BoundState) {
                const QString text =
                    QString("UDP socket on port %1 failed: %2. UDP thread shutting down.").arg(setting).arg(
                        socket.errorString());
                qCritical() << text;
                emit fatalError(text);
                break;
            }
            continue;
        }

        // The stop request is tested for every datagram, so a sender that
        // never pauses cannot keep the thread from stopping.
        while (!mStop.load() && socket.hasPendingDatagrams()) {
            const qint64 size = socket.pendingDatagramSize();
            // pendingDatagramSize can be -1, which also takes this branch.
            if (size != PACKET_BYTES) {
                const qint64 now = clock.elapsed();
                if (wrongSize.admit(now))
                    qWarning() << QString("Discarding UDP packet due to wrong size %1").arg(size);
                else
                    reportSuppressed(wrongSize, now, WRONG_SIZE_COUNT);
                // Read into nothing: the datagram is removed without a copy.
                if (socket.readDatagram(nullptr, 0) < 0)
                    break;
                continue;
            }

            QHostAddress sender;
            // On a short read, control goes back to the outer loop, which tests mStop and waits
            // again.
            if (socket.readDatagram(datagram, PACKET_BYTES, &sender) != PACKET_BYTES)
                break;
            const QString tag = tagOf(datagram);
            MELORIA_TRACE << QString("Received a UDP packet from %1 on port %2").arg(sender.toString()).arg(setting);
            MELORIA_TRACE << "Wand ID:" << int(wandOf(datagram)) << ", RFID:" << tag;

            if (const ArborEvent* event = map.lookup(tag)) {
                emit eventReceived(event);
                continue;
            }
            const qint64 now = clock.elapsed();
            if (unknownTag.admit(now))
                qWarning() << QString("RFID %1 not found in mapping table. Ignoring.").arg(tag);
            else
                reportSuppressed(unknownTag, now, UNKNOWN_TAG_COUNT);
        }
    }

    socket.close();
    // Reset after close, so boundPort reads 0 once no socket is open.
    mBoundPort = 0;
    reportSuppressed(wrongSize, clock.elapsed(), WRONG_SIZE_COUNT, true);
    reportSuppressed(unknownTag, clock.elapsed(), UNKNOWN_TAG_COUNT, true);
    qWarning() << "UDP thread exits run";
}
