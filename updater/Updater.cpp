/*
 * Runs one update check: it builds a size- and time-limited SafeRequest for the feed URL, reads
 * this platform's entry from the JSON reply, compares versions and then drives the prompter's
 * questions. Each finished check ends in setUpdateAvailable. Depending on the result and the
 * notify flags, it opens a page, starts the owned UpdateDownload, quits or starts another check.
 * Failures before the reply is parsed go through reportNetworkError, which first clears what the
 * previous feed said.
 */
#include "updater/Updater.h"

#include "core/Version.h"
#include "updater/UpdateDownload.h"
#include "updater/UpdateNetwork.h"
#include "updater/UpdatePrompter.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QStringList>
#include <QUrl>

// The download and the network manager are children of this object and go with it; the download
// gets the same user agent as the feed request, here and in setUserAgentString.
Updater::Updater()
    : QObject(nullptr)
    , mUserAgentString(QString("%1/%2 (Qt; UpdateRegistry)")
                           .arg(QCoreApplication::applicationName(), QString::fromLatin1(meloria::VERSION)))
    , mModuleName(QCoreApplication::applicationName())
    , mModuleVersion(QString::fromLatin1(meloria::VERSION))
    , mDownload(new UpdateDownload(this))
    , mManager(new QNetworkAccessManager(this))
    , mTransferTimeoutMs(updatenet::FEED_TRANSFER_TIMEOUT_MS)
    , mDeadlineMs(updatenet::FEED_DEADLINE_MS)
{
    mDownload->setUserAgentString(mUserAgentString);
    connect(mDownload, &UpdateDownload::downloadFinished, this, &Updater::downloadFinished);
}

Updater::~Updater() = default;

void Updater::setPrompter(UpdatePrompter* prompter)
{
    mPrompter = prompter;
    mDownload->setPrompter(prompter);
}

void Updater::setUserAgentString(const QString& agent)
{
    mUserAgentString = agent;
    mDownload->setUserAgentString(agent);
}

// Example: "1.10" against "1.9" compares 1 with 1, then 10 with 9, so true; "1.2.0" against "1.2"
// finds both parts equal and wins by having three parts; "1.x" against "1.0" reads x as 0, ties
// and returns false.
bool Updater::compare(const QString& x, const QString& y)
{
    const QStringList xs = x.split('.');
    const QStringList ys = y.split('.');
    const auto part = [](const QString& text) {
        bool ok = false;
        const int value = text.toInt(&ok, 10);
        return ok ? value : 0;
    };
    const qsizetype common = qMin(xs.size(), ys.size());
    for (qsizetype i = 0; i < common; ++i) {
        const int a = part(xs[i]);
        const int b = part(ys[i]);
        if (a != b)
            return a > b;
    }
    return xs.size() > ys.size();
}

void Updater::checkForUpdates()
{
    const QUrl url(mUrl);
    // A non-https feed fails at once: networkError and checkingFinished are emitted before this
    // call returns.
    if (!updatenet::isSafeUrl(url)) {
        qCritical() << "The update feed is not an https URL:" << mUrl;
        reportNetworkError();
        return;
    }
    // The request is a child of this Updater; its finished signal carries no argument, so the
    // lambda hands the request to onReply.
    auto* request = new SafeRequest(mManager, url, mUserAgentString, mTransferTimeoutMs, this);
    request->setMaxBytes(updatenet::MAX_FEED_BYTES);
    request->setDeadline(mDeadlineMs);
    connect(request, &SafeRequest::finished, this, [this, request] { onReply(request); });
}

void Updater::onReply(SafeRequest* request)
{
    // Deferred because onReply runs inside the request's own finished signal.
    request->deleteLater();
    // Reset first so that a successful reply after a failed one does not reach the retry branch of
    // setUpdateAvailable.
    mNetworkError = false;

    if (!request->failure().isEmpty()) {
        qWarning() << "Update check of" << mUrl << "failed:" << request->failure();
        reportNetworkError();
        return;
    }

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(request->readAll(), &error);
    if (document.isNull()) {
        qWarning() << "The update feed" << mUrl << "is no JSON document:" << error.errorString();
        // A reply that is not JSON is no network error: no retry is offered, and with
        // notifyOnFinish set the user is told all is up to date.
        forgetFeed();
        setUpdateAvailable(false);
        emit checkingFinished(mUrl);
        return;
    }

    // Missing keys give empty objects and strings, so a feed without this platform clears the
    // fields; an empty latest version reads as a single part 0 and is not newer than an installed
    // 1.2.
    const QJsonObject platform = document.object().value("updates").toObject().value(mPlatformKey).toObject();
    mOpenUrl = platform.value("open-url").toString();
    mChangelog = platform.value("changelog").toString();
    mDownloadUrl = platform.value("download-url").toString();
    mLatestVersion = platform.value("latest-version").toString();
    // Without the key the flag keeps its current value, including one set through
    // setMandatoryUpdate.
    if (platform.contains("mandatory-update"))
        mMandatoryUpdate = platform.value("mandatory-update").toBool();

    bool available = compare(mLatestVersion, mModuleVersion);
    if (available && !hasSafeTarget()) {
        qWarning() << "Version" << mLatestVersion << "is announced, but its page" << mOpenUrl << "or file"
                   << mDownloadUrl << "is not an https URL; it counts as no update.";
        available = false;
    }
    // The result is stored and checkingFinished emitted before setUpdateAvailable opens any box,
    // so listeners see the outcome while the box's nested loop runs.
    mUpdateAvailable = available;
    emit checkingFinished(mUrl);
    setUpdateAvailable(available);
}

bool Updater::hasSafeTarget() const
{
    // Checks the same address that acceptUpdate would open: the page when there is one, else the
    // file.
    return updatenet::isSafeUrl(QUrl(mOpenUrl.isEmpty() ? mDownloadUrl : mOpenUrl));
}

void Updater::forgetFeed()
{
    mOpenUrl.clear();
    mChangelog.clear();
    mDownloadUrl.clear();
    mLatestVersion.clear();
}

void Updater::reportNetworkError()
{
    mNetworkError = true;
    // Nothing of an earlier check may outlive this one: the update windows
    // decide on checkingFinished whether to show themselves, with the
    // changelog they find here.
    forgetFeed();
    mUpdateAvailable = false;
    // networkError comes before checkingFinished, and both come before any retry box.
    emit networkError(mUrl, true);
    emit checkingFinished(mUrl);
    setUpdateAvailable(false);
}

void Updater::setUpdateAvailable(bool available)
{
    mUpdateAvailable = available;
    // Without a prompter the state is recorded and nothing else happens.
    if (!mPrompter)
        return;

    if (available && mNotifyOnUpdate) {
        if (mPrompter->askToDownload(mModuleName, mLatestVersion, mMandatoryUpdate))
            acceptUpdate();
        else if (mMandatoryUpdate) {
            qWarning() << "A mandatory update was refused; the program quits.";
            mPrompter->quitApplication();
        }
        emit removeUpdateDialog();
    } else if (mNetworkError && (mNotifyOnUpdate || mNotifyOnFinish)) {
        // Turned on so that a retried check that succeeds tells the user the program is up to
        // date.
        mNotifyOnFinish = true;
        if (mPrompter->askToRetry()) {
            checkForUpdates();
            // No removeUpdateDialog here: the retried check's own handling decides whether it is
            // emitted.
            return;
        }
        emit removeUpdateDialog();
    } else if (mNotifyOnFinish) {
        mPrompter->tellUpToDate(mModuleName);
        emit removeUpdateDialog();
    }
}

void Updater::acceptUpdate()
{
    // Order of preference: the page, then the file opened by the desktop when the downloader is
    // off, then the built-in download.
    if (!mOpenUrl.isEmpty()) {
        if (!mPrompter->openUrl(QUrl(mOpenUrl)))
            qWarning() << "The desktop could not open" << mOpenUrl;
        return;
    }
    if (!mDownloaderEnabled) {
        if (!mPrompter->openUrl(QUrl(mDownloadUrl)))
            qWarning() << "The desktop could not open" << mDownloadUrl;
        return;
    }
    const QUrl url(mDownloadUrl);
    mDownload->setUrlId(mUrl);
    // The saved file takes the last path segment of the download URL.
    mDownload->setFileName(url.fileName());
    mDownload->setMandatoryUpdate(mMandatoryUpdate);
    // Announced before the start so that the download window follows the whole transfer.
    mPrompter->downloadStarting(mDownload);
    mDownload->startDownload(url);
}
