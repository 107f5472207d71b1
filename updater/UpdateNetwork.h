#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// The rules that every request of the update checker follows: the feed, a
// downloaded update and a page to open are reached only over https (plain
// http only on this machine's loopback addresses, where the tests serve
// them), redirects are followed only under the same rule, never from https
// down to http and at most MAX_REDIRECTS times, and a transfer that stalls
// for the given time is aborted.
//
// Threads: GUI thread (the thread of the manager).
namespace updatenet {

inline constexpr int MAX_REDIRECTS = 5;
// A feed larger than this is not read.
inline constexpr qint64 MAX_FEED_BYTES = 1024 * 1024;
// Milliseconds without any data before a request is aborted.
inline constexpr int FEED_TRANSFER_TIMEOUT_MS = 30000;
inline constexpr int DOWNLOAD_TRANSFER_TIMEOUT_MS = 60000;

// True for an https URL with a host, or an http URL whose host is a loopback
// address ("localhost", 127.0.0.0/8 or ::1).
bool isSafeUrl(const QUrl& url);

// Whether a redirect from one URL to another may be followed: the target is
// safe and the step does not go from https to http.
bool isSafeRedirect(const QUrl& from, const QUrl& to);

} // namespace updatenet

// One GET under the rules of updatenet. It follows redirects itself, each
// hop checked before anything is sent to its target; a refused redirect, a
// stalled transfer, an answer larger than the limit or an HTTP status other
// than 2xx ends it with a failure, like a network error. Only the data of
// the final answer is handed on. The header "User-Agent" is sent when its
// text is not empty, and the file is asked for as it is (no compression on
// the wire), so that sizes announced and received agree.
//
// Threads: GUI thread (the thread of the manager).
class SafeRequest : public QObject
{
    Q_OBJECT

public:
    SafeRequest(QNetworkAccessManager* manager, const QUrl& url, const QString& userAgent, int timeoutMs,
                QObject* parent = nullptr);
    ~SafeRequest() override;

    // An answer of more bytes than this fails (-1: no limit).
    void setMaxBytes(qint64 bytes) { mMaxBytes = bytes; }

    // The URL of the current hop.
    QUrl url() const { return mUrl; }
    bool isFinished() const { return mFinished; }
    // Why the request failed; empty when it succeeded (or still runs).
    QString failure() const { return mFailure; }
    // What has arrived of the final answer and was not read yet.
    QByteArray readAll();
    // The length that the final answer announced, or -1.
    qint64 contentLength() const;

    // Stops the request; failure() then gives the reason.
    void refuse(const QString& reason);

signals:
    void readyRead();
    void downloadProgress(qint64 received, qint64 total);
    void finished();

private:
    void start(const QUrl& url);
    void onReadyRead();
    void onProgress(qint64 received, qint64 total);
    void onFinished();
    // Whether the current answer is a redirect (its data is not handed on).
    bool isRedirect() const;
    void finish(const QString& failure);

    QNetworkAccessManager* mManager;
    QString mUserAgent;
    int mTimeoutMs;
    qint64 mMaxBytes = -1;
    QUrl mUrl;
    QPointer<QNetworkReply> mReply;
    int mHops = 0;
    bool mFinished = false;
    QString mFailure;
};
