/*
 * Keeps one Updater per feed URL in two parallel file-level lists and forwards each getter, setter
 * and slot to the Updater of the URL it is given, making that Updater on first use. A new Updater
 * takes the current prompter and has its four signals connected to the registry's signals of the
 * same names, so listeners need only the singleton. Deletion is tied to the application object
 * through a Qt post routine registered once per application instance. The singleton's destructor
 * is a second path at process exit.
 */
#include "updater/UpdateRegistry.h"

#include "updater/Updater.h"

#include <QCoreApplication>
#include <QList>
#include <QStringList>

#include <utility>

namespace {

// Entry i of sUpdaters checks the URL at entry i of sUrls.
QStringList sUrls;
QList<Updater*> sUpdaters;
// Given to each Updater as it is made; setPrompter also passes a later value on to every Updater
// that already exists.
UpdatePrompter* sPrompter = nullptr;
// The application object whose end releases the Updaters.
QCoreApplication* sReleasedWith = nullptr;

// A plain function because qAddPostRoutine takes a function pointer; Qt calls it while the
// application object is being destroyed, so the instance check in release still passes.
void releaseUpdaters()
{
    UpdateRegistry::getInstance()->release();
}

} // namespace

UpdateRegistry::UpdateRegistry() = default;

UpdateRegistry::~UpdateRegistry()
{
    // At process exit the application object may already be gone, in which case release only
    // empties the lists.
    release();
}

void UpdateRegistry::release()
{
    sUrls.clear();
    // The lists are emptied before any deletion, and also when deletion is skipped, so a later
    // getUpdater makes a fresh Updater and never returns a deleted one.
    const QList<Updater*> updaters = std::exchange(sUpdaters, {});
    // Their network threads must stop while the application object still
    // exists; without it nothing of Qt may run any more, and they are left.
    if (!QCoreApplication::instance())
        return;
    for (Updater* updater : updaters)
        delete updater;
}

UpdateRegistry* UpdateRegistry::getInstance()
{
    static UpdateRegistry instance;
    return &instance;
}

Updater* UpdateRegistry::getUpdater(const QString& url) const
{
    // Linear search with exact string comparison: URLs that differ only in case or by a trailing
    // slash get separate Updaters.
    qsizetype index = sUrls.indexOf(url);
    if (index < 0) {
        auto* self = const_cast<UpdateRegistry*>(this);
        // The Updaters go when the application object does, while it still
        // exists.
        QCoreApplication* application = QCoreApplication::instance();
        // Comparing with the last application seen registers the post routine once per application
        // object, and again for a new application object made after the first is gone.
        if (application && application != sReleasedWith) {
            sReleasedWith = application;
            qAddPostRoutine(releaseUpdaters);
        }
        auto* updater = new Updater;
        updater->setUrl(url);
        updater->setPrompter(sPrompter);
        sUrls.append(url);
        sUpdaters.append(updater);
        // Connected to the registry itself, so every Updater's signals arrive through the one
        // singleton; self drops the const of this so that connect can take it.
        connect(updater, &Updater::checkingFinished, self, &UpdateRegistry::checkingFinished);
        connect(updater, &Updater::downloadFinished, self, &UpdateRegistry::downloadFinished);
        connect(updater, &Updater::networkError, self, &UpdateRegistry::networkError);
        connect(updater, &Updater::removeUpdateDialog, self, &UpdateRegistry::removeUpdateDialog);
        index = sUrls.size() - 1;
    }
    return sUpdaters.at(index);
}

void UpdateRegistry::setPrompter(UpdatePrompter* prompter)
{
    // Stored for Updaters made later and passed at once to every existing Updater, which hands it
    // on to its download.
    sPrompter = prompter;
    for (Updater* updater : std::as_const(sUpdaters))
        updater->setPrompter(prompter);
}

UpdatePrompter* UpdateRegistry::prompter() const
{
    return sPrompter;
}

bool UpdateRegistry::getNotifyOnUpdate(const QString& url) const { return getUpdater(url)->notifyOnUpdate(); }
bool UpdateRegistry::getNotifyOnFinish(const QString& url) const { return getUpdater(url)->notifyOnFinish(); }
bool UpdateRegistry::getDownloaderEnabled(const QString& url) const { return getUpdater(url)->downloaderEnabled(); }
QString UpdateRegistry::getOpenUrl(const QString& url) const { return getUpdater(url)->openUrl(); }
QString UpdateRegistry::getChangelog(const QString& url) const { return getUpdater(url)->changelog(); }
QString UpdateRegistry::getModuleName(const QString& url) const { return getUpdater(url)->moduleName(); }
QString UpdateRegistry::getDownloadUrl(const QString& url) const { return getUpdater(url)->downloadUrl(); }
QString UpdateRegistry::getPlatformKey(const QString& url) const { return getUpdater(url)->platformKey(); }
QString UpdateRegistry::getLatestVersion(const QString& url) const { return getUpdater(url)->latestVersion(); }
QString UpdateRegistry::getModuleVersion(const QString& url) const { return getUpdater(url)->moduleVersion(); }
QString UpdateRegistry::getUserAgentString(const QString& url) const { return getUpdater(url)->userAgentString(); }

bool UpdateRegistry::getUpdateAvailable(const QString& url)
{
    // Kept so that updateAvailable() answers, without a URL, for the URL queried last.
    mUpdateAvailable = getUpdater(url)->updateAvailable();
    return mUpdateAvailable;
}

void UpdateRegistry::checkForUpdates(const QString& url) { getUpdater(url)->checkForUpdates(); }
void UpdateRegistry::setModuleName(const QString& url, const QString& name) { getUpdater(url)->setModuleName(name); }
void UpdateRegistry::setNotifyOnUpdate(const QString& url, bool notify) { getUpdater(url)->setNotifyOnUpdate(notify); }
void UpdateRegistry::setNotifyOnFinish(const QString& url, bool notify) { getUpdater(url)->setNotifyOnFinish(notify); }
void UpdateRegistry::setPlatformKey(const QString& url, const QString& platform)
{
    getUpdater(url)->setPlatformKey(platform);
}
void UpdateRegistry::setModuleVersion(const QString& url, const QString& version)
{
    getUpdater(url)->setModuleVersion(version);
}
void UpdateRegistry::setDownloaderEnabled(const QString& url, bool enabled)
{
    getUpdater(url)->setDownloaderEnabled(enabled);
}
void UpdateRegistry::setUserAgentString(const QString& url, const QString& agent)
{
    getUpdater(url)->setUserAgentString(agent);
}
void UpdateRegistry::setMandatoryUpdate(const QString& url, bool mandatoryUpdate)
{
    getUpdater(url)->setMandatoryUpdate(mandatoryUpdate);
}
