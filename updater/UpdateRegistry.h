#pragma once

#include <QObject>
#include <QString>

class UpdatePrompter;
class Updater;

// The process-wide registry of update checks: one Updater per feed URL,
// made on first use and kept until the program ends. Every operation takes
// the feed URL first and goes to that URL's Updater; the signals of every
// Updater are relayed by the registry's own.
//
// The prompter set here answers for every Updater, present and future.
//
// When the application object is destroyed (or, should it outlive the
// registry, when the registry goes at process exit) every Updater is
// deleted: running checks and downloads stop, and a partial download is
// removed. A later call makes a new Updater.
//
// Threads: GUI thread only.
class UpdateRegistry : public QObject
{
    Q_OBJECT

public:
    static UpdateRegistry* getInstance();

    // The Updater of the URL (exact comparison), made on first use.
    Updater* getUpdater(const QString& url) const;

    void setPrompter(UpdatePrompter* prompter);
    UpdatePrompter* prompter() const;

    bool getNotifyOnUpdate(const QString& url) const;
    bool getNotifyOnFinish(const QString& url) const;
    bool getDownloaderEnabled(const QString& url) const;
    QString getOpenUrl(const QString& url) const;
    QString getChangelog(const QString& url) const;
    QString getModuleName(const QString& url) const;
    QString getDownloadUrl(const QString& url) const;
    QString getPlatformKey(const QString& url) const;
    QString getLatestVersion(const QString& url) const;
    QString getModuleVersion(const QString& url) const;
    QString getUserAgentString(const QString& url) const;
    // The URL's result, also kept for updateAvailable().
    bool getUpdateAvailable(const QString& url);
    bool updateAvailable() const { return mUpdateAvailable; }

public slots:
    void checkForUpdates(const QString& url);
    void setModuleName(const QString& url, const QString& name);
    void setNotifyOnUpdate(const QString& url, bool notify);
    void setNotifyOnFinish(const QString& url, bool notify);
    void setPlatformKey(const QString& url, const QString& platform);
    void setModuleVersion(const QString& url, const QString& version);
    void setDownloaderEnabled(const QString& url, bool enabled);
    void setUserAgentString(const QString& url, const QString& agent);
    void setMandatoryUpdate(const QString& url, bool mandatoryUpdate);

signals:
    void checkingFinished(QString url);
    void downloadFinished(QString url, QString filepath);
    void networkError(QString url, bool error);
    void removeUpdateDialog();

public:
    // Deletes every Updater now (see above).
    void release();

private:
    UpdateRegistry();
    ~UpdateRegistry() override;

    bool mUpdateAvailable = false;
};
