/*
 * Opens a URL with Qt's desktop services and ends the event loop for the prompter.
 */
#include "updater/UpdatePrompter.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>

bool UpdatePrompter::openUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

void UpdatePrompter::quitApplication()
{
    QCoreApplication::quit();
}
