#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// The rules that every request of the update checker follows: the feed, a
// downloaded update and a page to open are reached only over https, redirects
// are followed only under the same rule, never from https down to http and at
// most MAX_REDIRECTS times, a transfer that stalls for the given time is
// aborted, and an answer larger than its limit is refused as soon as its size
// is announced or exceeded.
//
// Plain http is accepted only on this machine's loopback addresses, and only
// while the feed override (FEED_OVERRIDE_VARIABLE) itself names a plain http
// feed on loopback: that is how the tests serve their feeds and files. The
// program's ordinary path, without the override, speaks https alone.
//
// Threads: GUI thread (the thread of the manager).
namespace updatenet {

inline constexpr int MAX_REDIRECTS = 5;
// A feed larger than this is not read.
inline constexpr qint64 MAX_FEED_BYTES = 1024 * 1024;
// A downloaded update larger than this is refused (build setting
// MELORIA_UPDATE_MAX_DOWNLOAD_BYTES, 1 GiB unless the build says otherwise).
#ifdef MELORIA_UPDATE_MAX_DOWNLOAD_BYTES
inline constexpr qint64 MAX_DOWNLOAD_BYTES = MELORIA_UPDATE_MAX_DOWNLOAD_BYTES;
#else
inline constexpr qint64 MAX_DOWNLOAD_BYTES = qint64(1) << 30;
#endif
// Milliseconds without any data before a request is aborted.
inline constexpr int FEED_TRANSFER_TIMEOUT_MS = 30000;
inline constexpr int DOWNLOAD_TRANSFER_TIMEOUT_MS = 60000;
// The whole feed request, redirects included, ends within this time however
// its bytes trickle in.
inline constexpr int FEED_DEADLINE_MS = 30000;
// A download that brings fewer bytes than this per second, measured over
// each window of DOWNLOAD_RATE_WINDOW_MS, is aborted.
inline constexpr qint64 MIN_DOWNLOAD_BYTES_PER_SECOND = 1024;
inline constexpr int DOWNLOAD_RATE_WINDOW_MS = 30000;

// The environment variable that replaces the update feed's URL (an empty
// value turns the checks off).
inline constexpr const char* FEED_OVERRIDE_VARIABLE = "MELORIA_UPDATE_FEED";

// Whether plain http to a loopback address is accepted: only while the feed
// override names a plain http URL on a loopback address.
bool loopbackHttpAllowed();

// True for an https URL with a host, or, while loopbackHttpAllowed(), an http
// URL whose host is a loopback address ("localhost", 127.0.0.0/8 or ::1).
bool isSafeUrl(const QUrl& url);

// Whether a redirect from one URL to another may be followed: the target is
// safe and the step does not go from https to http.
bool isSafeRedirect(const QUrl& from, const QUrl& to);

} // namespace updatenet

// One GET under the rules of updatenet. It follows redirects itself, each
// hop checked before anything is sent to its target; a refused redirect, a
// stalled transfer (nothing arrived for the timeout given, which failure()
// names as such), a passed deadline, a rate below the minimum, an answer
// larger than the limit or an HTTP status other than 2xx ends it with a
// failure, like a network error. Only the data of the final answer is handed
// on. The header "User-Agent" is sent when its text is not empty, and the
// file is asked for as it is (no compression on the wire), so that sizes
// announced and received agree.
//
// The limits are set right after construction, before the event loop runs
// again; the deadline and the rate windows count from then.
//
// Threads: GUI thread (the thread of the manager).
class SafeRequest : public QObject
{
    Q_OBJECT

public:
    SafeRequest(QNetworkAccessManager* manager, const QUrl& url, const QString& userAgent, int timeoutMs,
                QObject* parent = nullptr);
    ~SafeRequest() override;

    // An answer of more bytes than this fails (-1: no limit); an announced
    // length above it fails as soon as the headers arrive.
    void setMaxBytes(qint64 bytes) { mMaxBytes = bytes; }
    // The whole request, redirects included, fails when it has not finished
    // after this many milliseconds (0: no deadline).
    void setDeadline(int ms);
    // The request fails when a window of windowMs brings fewer than
    // bytesPerSecond bytes a second of the final answer (0: no minimum).
    void setMinimumRate(qint64 bytesPerSecond, int windowMs);
    // With this set, a final answer whose end cannot be told from a cut
    // connection fails as soon as its headers arrive: one without a
    // "Content-Length" that is neither chunked nor sent over HTTP/2, both of
    // which mark their end.
    void setRequireCheckableEnd(bool require) { mRequireCheckableEnd = require; }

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
    void onHeaders();
    void onReadyRead();
    void onProgress(qint64 received, qint64 total);
    void onFinished();
    void onRateWindow();
    // Something of an answer arrived (or a hop began): the stall's time
    // counts from now.
    void arrived();
    // Whether the current answer is a redirect (its data is not handed on).
    bool isRedirect() const;
    void finish(const QString& failure);

    QNetworkAccessManager* mManager;
    QString mUserAgent;
    int mTimeoutMs;
    qint64 mMaxBytes = -1;
    bool mRequireCheckableEnd = false;
    QUrl mUrl;
    QPointer<QNetworkReply> mReply;
    int mHops = 0;
    bool mFinished = false;
    QString mFailure;
    QTimer* mStall = nullptr;
    QTimer* mDeadline = nullptr;
    QTimer* mRateWindow = nullptr;
    qint64 mMinBytesPerSecond = 0;
    // Bytes of the final answer read by the caller, received, and received
    // at the start of the rate window.
    qint64 mTaken = 0;
    qint64 mReceived = 0;
    qint64 mReceivedAtWindow = 0;
};
