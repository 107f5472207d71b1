#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <utility>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

namespace testsupport {

// A small HTTP/1.1 server on 127.0.0.1 for tests of code that fetches over
// the network. It runs in the thread that made it (its event loop must run
// for it to answer), serves canned answers by path and records every
// request. A connection stays open for further requests after an answer of
// known length; the other answers close it.
class LocalHttpServer : public QObject
{
    Q_OBJECT

public:
    struct Answer
    {
        Answer() = default;
        Answer(int status, QByteArray body, QList<QPair<QByteArray, QByteArray>> headers = {})
            : status(status)
            , body(std::move(body))
            , headers(std::move(headers))
        {
        }

        int status = 200;
        QByteArray body;
        // Further header lines, such as {"Location", "..."}.
        QList<QPair<QByteArray, QByteArray>> headers;
        // Send "Content-Length"; without it the body ends when the
        // connection closes.
        bool contentLength = true;
        // Announce this length instead of the body's (a short answer).
        qint64 announcedLength = -1;
        // Send only the first bytes of the body and keep the connection open
        // without a further byte (-1: the whole body); with chunked, as a
        // chunk of their own.
        qint64 holdAfter = -1;
        // With holdAfter: the rest of the body follows after this many
        // milliseconds (-1: never).
        int resumeAfterMs = -1;
        // Read the request and never answer.
        bool silent = false;
        // Read the request and answer it only when the test calls
        // release() for its path: until then the client waits for the
        // headers, as for a slow server.
        bool held = false;
        // The reason phrase of the status line.
        QByteArray reason = "Answer";
        // Send the body in chunks ("Transfer-Encoding: chunked"), without
        // "Content-Length".
        bool chunked = false;
        // With chunked: send the body as a chunk again and again, without
        // end, as long as the client reads.
        bool endless = false;
        // With chunked: close the connection before the last (empty) chunk,
        // so the answer is cut short.
        bool unfinished = false;
        // Send the body one byte every this many milliseconds, then close
        // (-1: all at once).
        int trickleMs = -1;
    };

    struct Request
    {
        QByteArray method;
        QByteArray path;
        // Header names in lower case.
        QHash<QByteArray, QByteArray> headers;
    };

    LocalHttpServer();
    ~LocalHttpServer() override;

    quint16 port() const { return mServer.serverPort(); }
    // "http://127.0.0.1:<port>" followed by the path.
    QString url(const QString& path) const;

    // The answer for a path (query included when the request has one). Other
    // paths are answered with 404.
    void serve(const QString& path, const Answer& answer);
    void serve(const QString& path, const QByteArray& body) { serve(path, Answer{200, body}); }

    QList<Request> requests() const { return mRequests; }
    int count(const QString& path) const;
    // Answers every held request of the path (with the answer it was held
    // under); returns how many. Later requests are held again while the
    // path's answer is held.
    int release(const QString& path);

    // An answer that reads the request and never comes.
    static Answer silentAnswer();

    // A feed document with one platform entry under "updates" -> key.
    static QByteArray feed(const QString& latestVersion, const QString& downloadUrl, const QString& changelog = {},
                           const QString& openUrl = {}, int mandatory = -1, const QString& key = "osx");

private:
    void onConnection();
    void onReadable(QTcpSocket* socket);
    // Takes the requests that have arrived in full on the connection, one
    // after the other, as long as it takes further ones.
    void takeRequests(QTcpSocket* socket);
    // Records one request and answers it; false when the connection takes
    // no further one (for now, while the answer is held).
    bool answer(QTcpSocket* socket, const QByteArray& head);
    // Sends the answer; false when the connection takes no further request.
    bool send(QTcpSocket* socket, const Answer& answer);

    struct HeldRequest
    {
        QTcpSocket* socket;
        QString path;
        Answer answer;
    };

    QTcpServer mServer;
    QHash<QString, Answer> mAnswers;
    QList<Request> mRequests;
    QHash<QTcpSocket*, QByteArray> mPending;
    QList<HeldRequest> mHeld;
};

} // namespace testsupport
