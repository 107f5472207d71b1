#include "updater/UpdateMessageBoxes.h"

#include "updater/Downloader.h"
#include "updater/UpdateDownload.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QObject>

UpdateMessageBoxes::UpdateMessageBoxes() = default;

// The windows go with their downloads.
UpdateMessageBoxes::~UpdateMessageBoxes()
{
    for (const QMetaObject::Connection& connection : std::as_const(mConnections))
        QObject::disconnect(connection);
}

UpdateMessageBoxes& UpdateMessageBoxes::instance()
{
    static UpdateMessageBoxes boxes;
    return boxes;
}

int UpdateMessageBoxes::run(QMessageBox& box)
{
    return box.exec();
}

void UpdateMessageBoxes::prepareNotice(QMessageBox& box, const QString& heading, const QString& informative)
{
    // The modality first: setting it gives the box its plain dialog flags
    // again.
    box.setWindowModality(Qt::NonModal);
    box.setWindowFlags(box.windowFlags() | Qt::Tool | Qt::WindowStaysOnTopHint);
    box.setTextFormat(Qt::RichText);
    box.setIcon(QMessageBox::Information);
    box.setText("<h3>" + heading + "</h3>");
    box.setInformativeText(informative);
}

bool UpdateMessageBoxes::askToDownload(const QString& moduleName, const QString& latestVersion, bool mandatory)
{
    QMessageBox box;
    prepareNotice(box,
                  QObject::tr("Version %1 of %2 has been released!")
                      .arg(latestVersion.toHtmlEscaped(), moduleName.toHtmlEscaped()),
                  mandatory ? QObject::tr("Would you like to download the update now? This is a mandatory update, "
                                          "exiting now will close the application")
                            : QObject::tr("Please note the changelog. Would you like to download the update now?"));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    // Shown before its event loop runs, so it stays without modality: the
    // instrument can still be played while the question is open.
    box.show();
    return run(box) == QMessageBox::Yes;
}

bool UpdateMessageBoxes::askToRetry()
{
    QMessageBox box;
    prepareNotice(box, QObject::tr("A network error occurred"),
                  QObject::tr("Cannot check for updates. Please check your internet connection and retry."));
    box.setStandardButtons(QMessageBox::Retry | QMessageBox::Close);
    box.setDefaultButton(QMessageBox::Retry);
    // Shown before its event loop runs, so it stays without modality: the
    // start-up check may fail just as the main window appears, and a modal
    // box would make the window manager's close request to the main window
    // do nothing. Closing the main window ends this box's loop too.
    box.show();
    return run(box) == QMessageBox::Retry;
}

void UpdateMessageBoxes::tellUpToDate(const QString& moduleName)
{
    QMessageBox box;
    prepareNotice(box, QObject::tr("You are running the latest version of %1").arg(moduleName.toHtmlEscaped()),
                  QObject::tr("No updates are available for the moment"));
    box.setStandardButtons(QMessageBox::Close);
    run(box);
}

void UpdateMessageBoxes::downloadStarting(UpdateDownload* download)
{
    if (window(download))
        return;
    auto* downloader = new Downloader(download);
    mWindows.insert(download, downloader);
    QObject::connect(download, &QObject::destroyed, downloader, &QObject::deleteLater);
    mConnections << QObject::connect(download, &QObject::destroyed, downloader,
                                     [this, download] { mWindows.remove(download); });
}

Downloader* UpdateMessageBoxes::window(UpdateDownload* download) const
{
    return mWindows.value(download).data();
}

bool UpdateMessageBoxes::askToOpenDownload(bool mandatory)
{
    QMessageBox box;
    box.setIcon(QMessageBox::Question);
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Ok);
    box.setInformativeText(QObject::tr("Click \"OK\" to open the downloaded file now"));
    box.setText("<h3>" +
                (mandatory ? QObject::tr("In order to install the update, you may need to quit the application. "
                                         "This is a mandatory update, exiting now will close the application")
                           : QObject::tr("In order to use the new version, quit the application and replace it in "
                                         "your applications folder.")) +
                "</h3>");
    return run(box) == QMessageBox::Ok;
}

bool UpdateMessageBoxes::askToCancelDownload(bool mandatory)
{
    QMessageBox box;
    box.setWindowTitle(QObject::tr("Updater"));
    box.setIcon(QMessageBox::Question);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // A stray Enter keeps the download going.
    box.setDefaultButton(QMessageBox::No);
    box.setText(mandatory ? QObject::tr("Are you sure you want to cancel the download? This is a mandatory update, "
                                        "exiting now will close the application")
                          : QObject::tr("Are you sure you want to cancel the download?"));
    return run(box) == QMessageBox::Yes;
}

void UpdateMessageBoxes::tellDownloadMissing(UpdateDownload* download)
{
    QMessageBox box(QMessageBox::Critical, QObject::tr("Error"), QObject::tr("Cannot find downloaded update!"),
                    QMessageBox::Close, window(download));
    run(box);
}
