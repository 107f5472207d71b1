#include "updater/UpdateNetwork.h"

#include <QDebug>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace updatenet {

namespace {

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

bool isSafeUrl(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

bool isSafeRedirect(const QUrl& from, const QUrl& to)
{
    if (!isSafeUrl(to))
        return false;
    return !(from.scheme().toLower() == QLatin1String("https") && to.scheme().toLower() != QLatin1String("https"));
}

} // namespace updatenet

namespace {

int statusOf(const QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace

SafeRequest::SafeRequest(QNetworkAccessManager* manager, const QUrl& url, const QString& userAgent, int timeoutMs,
                         QObject* parent)
    : QObject(parent)
    , mManager(manager)
    , mUserAgent(userAgent)
    , mTimeoutMs(timeoutMs)
{
    if (!updatenet::isSafeUrl(url)) {
        mUrl = url;
        qWarning() << "Refused to fetch" << url.toString() << "(not an https URL)";
        // Reported once the caller has connected to finished().
        QMetaObject::invokeMethod(
            this, [this, url] { finish("Refused to fetch " + url.toString()); }, Qt::QueuedConnection);
        return;
    }
    start(url);
}

SafeRequest::~SafeRequest()
{
    if (QNetworkReply* reply = mReply) {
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
    request.setTransferTimeout(mTimeoutMs);
    mReply = mManager->get(request);
    connect(mReply, &QNetworkReply::readyRead, this, &SafeRequest::onReadyRead);
    connect(mReply, &QNetworkReply::downloadProgress, this, &SafeRequest::onProgress);
    connect(mReply, &QNetworkReply::finished, this, &SafeRequest::onFinished);
}

bool SafeRequest::isRedirect() const
{
    if (!mReply)
        return false;
    const int status = statusOf(mReply);
    return status >= 300 && status <= 399 && mReply->hasRawHeader("Location");
}

QByteArray SafeRequest::readAll()
{
    if (!mReply || !mReply->isOpen() || isRedirect())
        return QByteArray();
    return mReply->readAll();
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
        reply->disconnect(this);
        if (!reply->isFinished())
            reply->abort();
    }
    finish(reason);
}

void SafeRequest::onReadyRead()
{
    if (isRedirect()) {
        mReply->readAll();
        return;
    }
    if (mMaxBytes >= 0 && mReply->bytesAvailable() > mMaxBytes) {
        refuse(QString("The answer is larger than %1 bytes").arg(mMaxBytes));
        return;
    }
    emit readyRead();
}

void SafeRequest::onProgress(qint64 received, qint64 total)
{
    if (isRedirect())
        return;
    if (mMaxBytes >= 0 && (received > mMaxBytes || total > mMaxBytes)) {
        refuse(QString("The answer is larger than %1 bytes").arg(mMaxBytes));
        return;
    }
    emit downloadProgress(received, total);
}

void SafeRequest::onFinished()
{
    QNetworkReply* reply = mReply;
    if (!reply || sender() != reply || mFinished)
        return;

    if (reply->error() == QNetworkReply::NoError && isRedirect()) {
        const QUrl target = mUrl.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
        mReply = nullptr;
        reply->deleteLater();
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
    finish(QString());
}

void SafeRequest::finish(const QString& failure)
{
    mFinished = true;
    mFailure = failure;
    emit finished();
}
