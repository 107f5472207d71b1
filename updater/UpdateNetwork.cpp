/*
 * Implements the updatenet URL rules and SafeRequest, one GET that follows its redirects hop by
 * hop. The constructor either starts the first hop or, for a refused URL, queues the failure so
 * that the caller can connect to finished() first. start() issues each hop with manual redirects
 * and resets the byte counts. The header, readyRead and progress handlers skip redirect answers,
 * restart the stall timer and hold the final answer to the size and end rules. onFinished() either
 * starts the next hop or ends, and every ending goes through finish(), which stops all three
 * timers.
 */
#include "updater/UpdateNetwork.h"

#include <QDebug>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace updatenet {

namespace {

// Only the name "localhost", in any case, or a literal address counts: any other host name makes a
// null QHostAddress and is refused.
bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

bool loopbackHttpAllowed()
{
    // Without the override variable, plain http is never allowed.
    if (!qEnvironmentVariableIsSet(FEED_OVERRIDE_VARIABLE))
        return false;
    const QUrl feed(qEnvironmentVariable(FEED_OVERRIDE_VARIABLE));
    // The override itself must be plain http on loopback; an https override does not open plain
    // http.
    return feed.isValid() && feed.scheme().toLower() == QLatin1String("http") && isLoopbackHost(feed.host());
}

bool isSafeUrl(const QUrl& url)
{
    // A URL without a host fails whatever its scheme.
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    // Plain http needs both a loopback target and an override that allows it.
    return scheme == QLatin1String("http") && isLoopbackHost(url.host()) && loopbackHttpAllowed();
}

bool isSafeRedirect(const QUrl& from, const QUrl& to)
{
    if (!isSafeUrl(to))
        return false;
    // Going from https down to http is refused even to an allowed loopback target; http up to
    // https passes.
    return !(from.scheme().toLower() == QLatin1String("https") && to.scheme().toLower() != QLatin1String("https"));
}

} // namespace updatenet

namespace {

int statusOf(const QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Seconds for a message: "30", "0.5".
QString seconds(int ms)
{
    // Dividing by 1000.0 keeps fractions: 30000 gives "30", 500 gives "0.5".
    return QString::number(ms / 1000.0);
}

} // namespace

SafeRequest::SafeRequest(QNetworkAccessManager* manager, const QUrl& url, const QString& userAgent, int timeoutMs,
                         QObject* parent)
    : QObject(parent)
    , mManager(manager)
    , mUserAgent(userAgent)
    , mTimeoutMs(timeoutMs)
{
    // Nothing arriving for the time ends the request with that reason (the
    // network layer's own timeout would only say that it was cancelled).
    if (mTimeoutMs > 0) {
        // A single shot that arrived() restarts, so it fires only after a whole timeout without
        // activity.
        mStall = new QTimer(this);
        mStall->setSingleShot(true);
        mStall->setTimerType(Qt::PreciseTimer);
        connect(mStall, &QTimer::timeout, this,
                [this] { refuse(QString("Nothing arrived for %1 seconds").arg(seconds(mTimeoutMs))); });
    }
    if (!updatenet::isSafeUrl(url)) {
        // Stored so that url() names the refused URL.
        mUrl = url;
        qWarning() << "Refused to fetch" << url.toString() << "(not an https URL)";
        // Reported once the caller has connected to finished().
        QMetaObject::invokeMethod(
            this,
            [this, url] {
                // refuse() may have finished the request before this queued call runs; the check
                // keeps finished() from being emitted a second time.
                if (!mFinished)
                    finish("Refused to fetch " + url.toString());
            },
            Qt::QueuedConnection);
        return;
    }
    start(url);
}

void SafeRequest::setDeadline(int ms)
{
    // A second call replaces the old deadline, so the time counts again from this call.
    delete mDeadline;
    mDeadline = nullptr;
    if (ms <= 0 || mFinished)
        return;
    mDeadline = new QTimer(this);
    mDeadline->setSingleShot(true);
    connect(mDeadline, &QTimer::timeout, this,
            [this, ms] { refuse(QString("The transfer did not end within %1 seconds").arg(seconds(ms))); });
    mDeadline->start(ms);
}

void SafeRequest::setMinimumRate(qint64 bytesPerSecond, int windowMs)
{
    delete mRateWindow;
    mRateWindow = nullptr;
    mMinBytesPerSecond = bytesPerSecond;
    if (bytesPerSecond <= 0 || windowMs <= 0 || mFinished)
        return;
    // The first window counts from the bytes received so far.
    mReceivedAtWindow = mReceived;
    mRateWindow = new QTimer(this);
    mRateWindow->setInterval(windowMs);
    connect(mRateWindow, &QTimer::timeout, this, &SafeRequest::onRateWindow);
    mRateWindow->start();
}

void SafeRequest::onRateWindow()
{
    const int windowMs = mRateWindow->interval();
    const qint64 brought = mReceived - mReceivedAtWindow;
    mReceivedAtWindow = mReceived;
    // Compared by multiplication, not division: at 1024 bytes a second over 30000 ms, 30000 bytes
    // brought gives 30,000,000 < 30,720,000, so the request is refused.
    if (brought * 1000 < mMinBytesPerSecond * windowMs)
        refuse(QString("The transfer brought %1 bytes in %2 seconds, fewer than %3 bytes a second")
                   .arg(brought)
                   .arg(seconds(windowMs))
                   .arg(mMinBytesPerSecond));
}

SafeRequest::~SafeRequest()
{
    if (QNetworkReply* reply = mReply) {
        // Disconnected before the abort, so that the abort's finished signal does not reach this
        // object while it is destroyed.
        reply->disconnect(this);
        if (!reply->isFinished())
            reply->abort();
        reply->deleteLater();
    }
}

void SafeRequest::start(const QUrl& url)
{
    mUrl = url;
    QNetworkRequest request(url);
    if (!mUserAgent.isEmpty())
        request.setRawHeader("User-Agent", mUserAgent.toUtf8());
    request.setRawHeader("Accept-Encoding", "identity");
    // Redirects are followed here, hop by hop, never by the network layer.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Reset on every hop, so a redirect's body never counts toward the limit or the rate.
    mTaken = 0;
    mReceived = 0;
    mReceivedAtWindow = 0;
    mReply = mManager->get(request);
    connect(mReply, &QNetworkReply::metaDataChanged, this, &SafeRequest::onHeaders);
    connect(mReply, &QNetworkReply::readyRead, this, &SafeRequest::onReadyRead);
    connect(mReply, &QNetworkReply::downloadProgress, this, &SafeRequest::onProgress);
    connect(mReply, &QNetworkReply::finished, this, &SafeRequest::onFinished);
    // The stall time counts from the start of each hop.
    arrived();
}

void SafeRequest::arrived()
{
    if (mStall && !mFinished)
        mStall->start(mTimeoutMs);
}

bool SafeRequest::isRedirect() const
{
    if (!mReply)
        return false;
    const int status = statusOf(mReply);
    // A 3xx without "Location" is treated as a final answer and fails at its end as a non-2xx
    // status.
    return status >= 300 && status <= 399 && mReply->hasRawHeader("Location");
}

QByteArray SafeRequest::readAll()
{
    // A redirect's body, or a reply that is no longer open, yields nothing.
    if (!mReply || !mReply->isOpen() || isRedirect())
        return QByteArray();
    const QByteArray data = mReply->readAll();
    mTaken += data.size();
    return data;
}

qint64 SafeRequest::contentLength() const
{
    if (!mReply)
        return -1;
    const QVariant length = mReply->header(QNetworkRequest::ContentLengthHeader);
    return length.isValid() ? length.toLongLong() : -1;
}

void SafeRequest::refuse(const QString& reason)
{
    if (mFinished)
        return;
    if (QNetworkReply* reply = mReply) {
        // Disconnected before the abort, so that onFinished() does not replace the given reason
        // with the abort's error.
        reply->disconnect(this);
        if (!reply->isFinished())
            reply->abort();
    }
    finish(reason);
}

// The headers of an answer: a final answer is judged by its announced
// length before any of its body is taken.
void SafeRequest::onHeaders()
{
    arrived();
    if (!mReply || mFinished || isRedirect())
        return;
    const int status = statusOf(mReply);
    // Any other status fails at the end of the answer.
    if (status < 200 || status > 299)
        return;
    const qint64 announced = contentLength();
    // An unknown length (-1) never exceeds the limit.
    if (mMaxBytes >= 0 && announced > mMaxBytes) {
        refuse(QString("The server announced %1 bytes, more than the limit of %2 bytes").arg(announced).arg(mMaxBytes));
        return;
    }
    if (mRequireCheckableEnd && announced < 0) {
        // Lowercased so that "Chunked" matches too.
        const bool chunked = mReply->rawHeader("Transfer-Encoding").toLower().contains("chunked");
        const bool http2 = mReply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool();
        if (!chunked && !http2)
            refuse("The server announced no length, so a cut connection could not be told from a complete "
                   "answer");
    }
}

void SafeRequest::onReadyRead()
{
    arrived();
    if (isRedirect()) {
        mReply->readAll();
        return;
    }
    // Counted here as well as in the progress reports, which come at most a
    // few times a second.
    mReceived = qMax(mReceived, mTaken + mReply->bytesAvailable());
    if (mMaxBytes >= 0 && mReceived > mMaxBytes) {
        refuse(QString("The server sent more than the limit of %1 bytes").arg(mMaxBytes));
        return;
    }
    emit readyRead();
}

void SafeRequest::onProgress(qint64 received, qint64 total)
{
    arrived();
    if (isRedirect())
        return;
    mReceived = qMax(mReceived, received);
    // The total is checked too, so an announced size above the limit fails at the first report.
    if (mMaxBytes >= 0 && (received > mMaxBytes || total > mMaxBytes)) {
        refuse(QString("The server sent more than the limit of %1 bytes").arg(mMaxBytes));
        return;
    }
    emit downloadProgress(received, total);
}

void SafeRequest::onFinished()
{
    QNetworkReply* reply = mReply;
    // Ignores a signal from any reply but the current hop's, and any signal after the end.
    if (!reply || sender() != reply || mFinished)
        return;

    if (reply->error() == QNetworkReply::NoError && isRedirect()) {
        const QUrl target = mUrl.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
        // Cleared before the next hop starts, so the old reply is no longer current.
        mReply = nullptr;
        reply->deleteLater();
        // mHops counts the redirects followed; with a limit of 5, the sixth redirect is refused.
        if (mHops >= updatenet::MAX_REDIRECTS) {
            qWarning() << "Refused redirect from" << mUrl.toString() << "to" << target.toString() << "after"
                       << updatenet::MAX_REDIRECTS << "redirects";
            finish(QString("More than %1 redirects").arg(updatenet::MAX_REDIRECTS));
            return;
        }
        if (!updatenet::isSafeRedirect(mUrl, target)) {
            qWarning() << "Refused redirect from" << mUrl.toString() << "to" << target.toString();
            finish("Refused redirect to " + target.toString());
            return;
        }
        ++mHops;
        start(target);
        return;
    }

    if (reply->error() != QNetworkReply::NoError) {
        finish(reply->errorString());
        return;
    }
    const int status = statusOf(reply);
    if (status < 200 || status > 299) {
        finish(QString("HTTP status %1").arg(status));
        return;
    }
    // An empty failure marks success.
    finish(QString());
}

void SafeRequest::finish(const QString& failure)
{
    if (mStall)
        mStall->stop();
    if (mDeadline)
        mDeadline->stop();
    if (mRateWindow)
        mRateWindow->stop();
    // Set before the signal, so that a handler calling refuse() or setDeadline() then does
    // nothing.
    mFinished = true;
    mFailure = failure;
    emit finished();
}
