/*
 * Serves canned HTTP/1.1 answers on 127.0.0.1. onConnection gives each new socket an empty buffer
 * in mPending, onReadable appends what arrives, takeRequests cuts each complete header block off
 * the buffer, and answer parses and records it before sending its canned answer, holding it in
 * mHeld until release(), or never answering. send writes the reply as a plain, cut, chunked,
 * endless or trickled body, and its result tells takeRequests whether the same connection may
 * carry another request.
 */
#include "tests/support/LocalHttpServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace testsupport {

LocalHttpServer::LocalHttpServer()
{
    // Port 0 lets the system pick a free port, which port() and url() then report.
    if (!mServer.listen(QHostAddress::LocalHost, 0))
        qFatal("The test HTTP server cannot listen on 127.0.0.1");
    connect(&mServer, &QTcpServer::newConnection, this, &LocalHttpServer::onConnection);
}

LocalHttpServer::~LocalHttpServer()
{
    // mPending is emptied and each socket's connections to this object are dropped before abort(),
    // so a disconnected signal emitted by the abort cannot reach a lambda that uses the server
    // while it is being destroyed.
    const QList<QTcpSocket*> sockets = mPending.keys();
    mPending.clear();
    for (QTcpSocket* socket : sockets) {
        socket->disconnect(this);
        socket->abort();
    }
}

QString LocalHttpServer::url(const QString& path) const
{
    return QString("http://127.0.0.1:%1%2").arg(port()).arg(path);
}

void LocalHttpServer::serve(const QString& path, const Answer& answer)
{
    mAnswers.insert(path, answer);
}

int LocalHttpServer::count(const QString& path) const
{
    int n = 0;
    // Request paths are stored as raw bytes, so the compared path includes any query: "/feed?x=1"
    // does not count toward "/feed".
    for (const Request& request : mRequests)
        if (request.path == path.toUtf8())
            ++n;
    return n;
}

LocalHttpServer::Answer LocalHttpServer::silentAnswer()
{
    Answer answer;
    answer.silent = true;
    return answer;
}

QByteArray LocalHttpServer::feed(const QString& latestVersion, const QString& downloadUrl, const QString& changelog,
                                 const QString& openUrl, int mandatory, const QString& key)
{
    QJsonObject entry{{"latest-version", latestVersion}, {"download-url", downloadUrl}, {"changelog", changelog},
                      {"open-url", openUrl}};
    // A negative mandatory leaves "mandatory-update" out of the entry; 0 and 1 give false and
    // true.
    if (mandatory >= 0)
        entry.insert("mandatory-update", mandatory == 1);
    return QJsonDocument(QJsonObject{{"updates", QJsonObject{{key, entry}}}}).toJson();
}

void LocalHttpServer::onConnection()
{
    while (QTcpSocket* socket = mServer.nextPendingConnection()) {
        // The buffer entry marks the socket as live; onReadable and takeRequests ignore a socket
        // once its entry is gone.
        mPending.insert(socket, QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            mPending.remove(socket);
            // Held requests of a closed connection are dropped, so release() never writes to a
            // deleted socket.
            mHeld.removeIf([socket](const HeldRequest& held) { return held.socket == socket; });
            socket->deleteLater();
        });
    }
}

void LocalHttpServer::onReadable(QTcpSocket* socket)
{
    if (!mPending.contains(socket))
        return;
    mPending[socket] += socket->readAll();
    takeRequests(socket);
}

int LocalHttpServer::release(const QString& path)
{
    QList<HeldRequest> released;
    // Every held request of the path is taken out before any is sent, because send and
    // takeRequests can append to mHeld again.
    mHeld.removeIf([&](const HeldRequest& held) {
        if (held.path != path)
            return false;
        released.append(held);
        return true;
    });
    for (HeldRequest& held : released) {
        // Clearing held makes send write the answer now; answer() still holds later requests,
        // because mAnswers keeps the held flag.
        held.answer.held = false;
        // A true result means the connection stays open, so requests that queued behind the held
        // one are taken now.
        if (send(held.socket, held.answer))
            takeRequests(held.socket);
    }
    return int(released.size());
}

void LocalHttpServer::takeRequests(QTcpSocket* socket)
{
    // While a request of this connection is held, later requests wait in the buffer, so answers
    // keep the order of their requests.
    for (const HeldRequest& held : std::as_const(mHeld))
        if (held.socket == socket)
            return;
    // A connection stays open after an answer with a length, so the client
    // may send its next request on it.
    while (mPending.contains(socket)) {
        QByteArray& buffer = mPending[socket];
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = buffer.left(end);
        // The head and its blank line (4 bytes) leave the buffer; whatever follows stays for the
        // next pass.
        buffer.remove(0, end + 4);
        if (!answer(socket, head))
            return;
    }
}

bool LocalHttpServer::answer(QTcpSocket* socket, const QByteArray& head)
{
    const QList<QByteArray> lines = head.split('\n');
    Request request;
    // For "GET /feed?x=1 HTTP/1.1" the method is "GET" and the path "/feed?x=1"; a missing part
    // gives an empty array.
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.path = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Header lines without a name before the colon are skipped; a repeated name keeps its last
        // value.
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    mRequests.append(request);

    const QString path = QString::fromUtf8(request.path);
    Answer answer;
    // An exact match with the query wins; otherwise the path before '?' is tried, so "/feed?x=1"
    // falls back to "/feed".
    if (mAnswers.contains(path))
        answer = mAnswers.value(path);
    else if (mAnswers.contains(path.section('?', 0, 0)))
        answer = mAnswers.value(path.section('?', 0, 0));
    else
        answer = Answer{404, "not here"};
    if (answer.silent)
        return false;
    if (answer.held) {
        mHeld.append({socket, path, answer});
        return false;
    }
    return send(socket, answer);
}

bool LocalHttpServer::send(QTcpSocket* socket, const Answer& answer)
{
    // Only a complete answer of stated length lets the client tell where it ends; every other
    // shape, including a false announced length, closes the connection after it.
    const bool keepOpen = answer.contentLength && answer.announcedLength < 0 && answer.holdAfter < 0 &&
                          !answer.chunked && answer.trickleMs < 0;
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(answer.status) + " " + answer.reason + "\r\n";
    if (!keepOpen)
        reply += "Connection: close\r\n";
    for (const auto& header : answer.headers)
        reply += header.first + ": " + header.second + "\r\n";
    if (answer.chunked) {
        reply += "Transfer-Encoding: chunked\r\n";
    } else if (answer.contentLength) {
        // With announcedLength 100 and a 10-byte body the header says 100 and the connection
        // closes after 10 bytes, cutting the answer short.
        const qint64 length = answer.announcedLength >= 0 ? answer.announcedLength : answer.body.size();
        reply += "Content-Length: " + QByteArray::number(length) + "\r\n";
    }
    reply += "\r\n";
    socket->write(reply);

    if (answer.chunked) {
        const auto chunkOf = [](const QByteArray& part) {
            // An empty part yields no chunk at all, because a zero-size chunk would end the body.
            // A 26-byte part becomes "1a\r\n", the part and "\r\n".
            return part.isEmpty() ? QByteArray() : QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
        };
        if (answer.endless) {
            const QByteArray chunk = chunkOf(answer.body);
            // A chunk a millisecond while little waits to be sent, until the
            // client hangs up. Paced by a timer: written at the pace of the
            // socket, the server would take this thread's every turn and the
            // client's own events would wait behind it.
            auto* timer = new QTimer(socket);
            connect(timer, &QTimer::timeout, socket, [socket, chunk] {
                // At most about four chunks are kept waiting, so the write buffer stays small
                // however slowly the client reads.
                if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 4 * chunk.size())
                    socket->write(chunk);
            });
            timer->start(1);
            return false;
        }
        const QByteArray end = answer.unfinished ? QByteArray() : QByteArray("0\r\n\r\n");
        if (answer.holdAfter >= 0) {
            socket->write(chunkOf(answer.body.left(answer.holdAfter)));
            // Flushing pushes the first part out now instead of when control returns to the event
            // loop.
            socket->flush();
            // With resumeAfterMs at -1 the rest is never sent and the connection stays open until
            // the client gives up.
            if (answer.resumeAfterMs >= 0) {
                const QByteArray rest = chunkOf(answer.body.mid(answer.holdAfter)) + end;
                // The socket is the context, so the call is dropped when the socket goes first.
                QTimer::singleShot(answer.resumeAfterMs, socket, [socket, rest] {
                    socket->write(rest);
                    socket->disconnectFromHost();
                });
            }
            return false;
        }
        socket->write(chunkOf(answer.body) + end);
        socket->disconnectFromHost();
        return false;
    }
    if (answer.trickleMs >= 0) {
        auto* timer = new QTimer(socket);
        // The counter is shared because the lambda is copied into the connection; each tick sends
        // one byte, and the tick after the last closes. A 3-byte body at 10 ms sends at about 10,
        // 20 and 30 ms and closes at about 40.
        auto sent = std::make_shared<qsizetype>(0);
        const QByteArray body = answer.body;
        connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body] {
            if (*sent >= body.size()) {
                timer->stop();
                socket->disconnectFromHost();
                return;
            }
            socket->write(body.mid((*sent)++, 1));
        });
        timer->start(answer.trickleMs);
        return false;
    }
    if (answer.holdAfter >= 0) {
        socket->write(answer.body.left(answer.holdAfter));
        socket->flush();
        if (answer.resumeAfterMs >= 0) {
            const QByteArray rest = answer.body.mid(answer.holdAfter);
            QTimer::singleShot(answer.resumeAfterMs, socket, [socket, rest] {
                socket->write(rest);
                socket->disconnectFromHost();
            });
        }
        return false;
    }
    socket->write(answer.body);
    if (keepOpen)
        return true;
    socket->disconnectFromHost();
    return false;
}

} // namespace testsupport
