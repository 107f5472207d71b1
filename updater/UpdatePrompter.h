#pragma once

class QUrl;
class QString;
class UpdateDownload;

// Everything the update check and the download ask of the user and of the
// desktop: the message boxes, the download window, opening a page or a file
// with the desktop's handler, and quitting. The check and the download hold
// no widgets themselves; the program answers through the message boxes of
// UpdateMessageBoxes, tests through a script.
//
// Threads: GUI thread. The questions may run nested event loops.
class UpdatePrompter
{
public:
    virtual ~UpdatePrompter() = default;

    // A newer version is out: true to get it now ("Yes").
    virtual bool askToDownload(const QString& moduleName, const QString& latestVersion, bool mandatory) = 0;
    // The feed could not be read: true to try again ("Retry").
    virtual bool askToRetry() = 0;
    // The installed version is the latest.
    virtual void tellUpToDate(const QString& moduleName) = 0;

    // A download is about to start: its window follows it from now on.
    virtual void downloadStarting(UpdateDownload* download) = 0;
    // A download is complete: true to open the file now ("OK").
    virtual bool askToOpenDownload(bool mandatory) = 0;
    // The user stops a running download: true to cancel it ("Yes").
    virtual bool askToCancelDownload(bool mandatory) = 0;
    // The downloaded file is gone when it is to be opened.
    virtual void tellDownloadMissing(UpdateDownload* download) = 0;

    // Opens a web page or a local file with the desktop's handler.
    virtual bool openUrl(const QUrl& url);
    // Ends the program through its normal shutdown: the event loop ends and
    // the application saves its options and chords as after a closed window.
    virtual void quitApplication();
};
