#pragma once

#include "updater/UpdatePrompter.h"

#include <QString>
#include <QStringList>
#include <QUrl>

// Answers the update checker's questions from fields set by the test and
// writes down every question, notice and desktop action as one line of text.
class ScriptedPrompter : public UpdatePrompter
{
public:
    bool downloadAnswer = false;
    // Retry this many times, then Close.
    int retries = 0;
    bool openAnswer = true;
    bool cancelAnswer = true;
    QStringList calls;

    bool askToDownload(const QString& moduleName, const QString& latestVersion, bool mandatory) override
    {
        calls << QString("update %1 of %2%3").arg(latestVersion, moduleName, mandatory ? " (mandatory)" : "");
        return downloadAnswer;
    }
    bool askToRetry() override
    {
        calls << "retry?";
        return retries-- > 0;
    }
    void tellUpToDate(const QString& moduleName) override { calls << "up to date: " + moduleName; }
    void downloadStarting(UpdateDownload*) override { calls << "download"; }
    bool askToOpenDownload(bool mandatory) override
    {
        calls << QString("open the file?%1").arg(mandatory ? " (mandatory)" : "");
        return openAnswer;
    }
    bool askToCancelDownload(bool mandatory) override
    {
        calls << QString("cancel?%1").arg(mandatory ? " (mandatory)" : "");
        return cancelAnswer;
    }
    void tellDownloadMissing(UpdateDownload*) override { calls << "missing"; }
    bool openUrl(const QUrl& url) override
    {
        calls << "open " + url.toString();
        return true;
    }
    void quitApplication() override { calls << "quit"; }
};
