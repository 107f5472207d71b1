#pragma once

#include "updater/UpdatePrompter.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>

class Downloader;
class QMessageBox;

// The prompter of the running program: the update checker's message boxes,
// one Downloader window per download, the desktop's handler for pages and
// files, and QCoreApplication::quit() for a refused mandatory update.
//
// Texts from the feed (the version) are escaped before they go into a rich
// text box.
//
// Threads: GUI thread only; every box runs modally in its own event loop.
class UpdateMessageBoxes : public UpdatePrompter
{
public:
    UpdateMessageBoxes();
    ~UpdateMessageBoxes() override;

    // The one instance the update windows install.
    static UpdateMessageBoxes& instance();

    bool askToDownload(const QString& moduleName, const QString& latestVersion, bool mandatory) override;
    bool askToRetry() override;
    void tellUpToDate(const QString& moduleName) override;
    void downloadStarting(UpdateDownload* download) override;
    bool askToOpenDownload(bool mandatory) override;
    bool askToCancelDownload(bool mandatory) override;
    void tellDownloadMissing(UpdateDownload* download) override;

    // The window of a download, once it has started; null before.
    Downloader* window(UpdateDownload* download) const;

protected:
    // Shows the prepared box and waits for the answer: the standard button
    // that was chosen. Tests answer here without an event loop.
    virtual int run(QMessageBox& box);

private:
    // The box of the update check's three notices: a tool window that stays
    // on top, rich text, the Information icon, no modality of its own.
    static void prepareNotice(QMessageBox& box, const QString& heading, const QString& informative);

    QHash<UpdateDownload*, QPointer<Downloader>> mWindows;
    // Connections that reach this object, cut when it goes.
    QList<QMetaObject::Connection> mConnections;
};
