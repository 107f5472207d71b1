#pragma once

#include <QObject>
#include <QString>

class QNetworkAccessManager;
class SafeRequest;
class UpdateDownload;
class UpdatePrompter;

// Checks one update feed: fetches the JSON document, takes the entry of this
// platform ("updates" -> platformKey()), compares its "latest-version" with
// the installed version and tells the user the result through the prompter
// (an update, a network error or, when asked for, that all is up to date).
// An accepted update opens its "open-url" with the desktop's handler, or is
// downloaded by the UpdateDownload this object owns (or, with the downloader
// off, its "download-url" is opened).
//
// The feed is fetched by a SafeRequest: https only (plain http on loopback
// only under the tests' feed override), redirects checked hop by hop, a
// timeout for a stalled transfer, an overall deadline that trickling bytes do
// not extend, and a size limit. A refused redirect counts as a network error,
// and so does an HTTP status other than 2xx. The feed URL never changes
// through a redirect: every signal carries the URL the check was made for. An
// "open-url" or "download-url" that may not be opened (see updatenet) makes
// an announced version count as no update, with a warning.
//
// The changelog is kept as the feed gives it; the update window renders it
// (see ChangelogText) only when it shows itself. A check that fails keeps
// nothing of an earlier one: before it reports (networkError, then
// checkingFinished) there is no update, and the changelog, version and
// addresses of the last feed are cleared.
//
// Without a prompter no box is shown and nothing is opened or downloaded;
// the signals still tell what the check found.
//
// Threads: GUI thread only. The request is asynchronous; the prompter's
// questions run nested event loops inside the reply handling, so a second
// check or reply can be handled while a box is open.
class Updater : public QObject
{
    Q_OBJECT

public:
    Updater();
    ~Updater() override;

    // True when version x is greater than version y: both are split at ".",
    // each part read as a decimal 32-bit integer (0 when it is none), compared
    // part by part; with all compared parts equal, the one with more parts is
    // greater.
    static bool compare(const QString& x, const QString& y);

    void setPrompter(UpdatePrompter* prompter);
    UpdatePrompter* prompter() const { return mPrompter; }
    // Milliseconds without data before the feed request is aborted.
    void setTransferTimeout(int ms) { mTransferTimeoutMs = ms; }
    // Milliseconds from the start of a feed request to its end at most
    // (updatenet::FEED_DEADLINE_MS unless set).
    void setDeadline(int ms) { mDeadlineMs = ms; }
    UpdateDownload* download() const { return mDownload; }

    QString url() const { return mUrl; }
    QString openUrl() const { return mOpenUrl; }
    QString changelog() const { return mChangelog; }
    QString moduleName() const { return mModuleName; }
    QString platformKey() const { return mPlatformKey; }
    QString downloadUrl() const { return mDownloadUrl; }
    QString latestVersion() const { return mLatestVersion; }
    QString userAgentString() const { return mUserAgentString; }
    QString moduleVersion() const { return mModuleVersion; }
    bool notifyOnUpdate() const { return mNotifyOnUpdate; }
    bool notifyOnFinish() const { return mNotifyOnFinish; }
    bool mandatoryUpdate() const { return mMandatoryUpdate; }
    bool updateAvailable() const { return mUpdateAvailable; }
    bool downloaderEnabled() const { return mDownloaderEnabled; }
    bool getNetworkError() const { return mNetworkError; }

public slots:
    void checkForUpdates();
    void setUrl(const QString& url) { mUrl = url; }
    void setModuleName(const QString& name) { mModuleName = name; }
    void setModuleVersion(const QString& version) { mModuleVersion = version; }
    void setPlatformKey(const QString& platformKey) { mPlatformKey = platformKey; }
    void setUserAgentString(const QString& agent);
    void setNotifyOnUpdate(bool notify) { mNotifyOnUpdate = notify; }
    void setNotifyOnFinish(bool notify) { mNotifyOnFinish = notify; }
    void setDownloaderEnabled(bool enabled) { mDownloaderEnabled = enabled; }
    void setMandatoryUpdate(bool mandatoryUpdate) { mMandatoryUpdate = mandatoryUpdate; }

signals:
    void checkingFinished(QString url);
    void downloadFinished(QString url, QString filepath);
    void networkError(QString url, bool error);
    void removeUpdateDialog();

private slots:
    void onReply(SafeRequest* request);
    void setUpdateAvailable(bool available);

private:
    // A check that failed before or during the transfer: no update, and
    // nothing kept of the feed an earlier check read.
    void reportNetworkError();
    // Clears what the last feed said (page, changelog, file, version).
    void forgetFeed();
    // Whether the page or file of an announced update may be opened.
    bool hasSafeTarget() const;
    void acceptUpdate();

    QString mUrl;
    QString mUserAgentString;
    bool mNotifyOnUpdate = true;
    bool mNotifyOnFinish = false;
    bool mUpdateAvailable = false;
    bool mDownloaderEnabled = true;
    bool mMandatoryUpdate = false;
    bool mNetworkError = false;
    QString mOpenUrl;
    QString mPlatformKey = "osx";
    QString mChangelog;
    QString mModuleName;
    QString mDownloadUrl;
    QString mModuleVersion;
    QString mLatestVersion;
    UpdateDownload* mDownload = nullptr;
    QNetworkAccessManager* mManager = nullptr;
    UpdatePrompter* mPrompter = nullptr;
    int mTransferTimeoutMs;
    int mDeadlineMs;
};
