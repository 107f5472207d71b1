#pragma once

#include <QDateTime>
#include <QMainWindow>
#include <QString>

class QCloseEvent;
class Settings;
class Ui_UpdateDialog;
class UpdateRegistry;

// The update window: a small tool window that starts the check of the
// program's update feed through the UpdateRegistry, shows itself with the
// feed's changelog only when an update is available, and closes and deletes
// itself once the user has answered the update box (or the network-error or
// up-to-date box). Every live update window follows every check of the feed.
//
// The changelog is rendered only when the window is about to show, and only
// in the bounded form of changelog::toHtml (no tables, a few tags nested a
// few deep, 64 K characters at most), so no feed can hold up the layout. The
// changelog box is read-only and loads nothing the changelog refers to (no
// images, style sheets or other resources, local or remote); its links are
// not followed.
//
// How the windows use it:
// - The main window, once at start-up: checkOnSchedule(this, settings), which
//   checks when the interval of Settings::updateCheckInterval has passed since
//   Settings::tSysLastUpdateCheck.
// - The options window's "Search for updates now ..." button:
//   checkNow(this, true, settings), so the user is told also when no update
//   exists. The window it returns belongs to the options window (its parent)
//   and deletes itself when it is closed; the caller keeps no pointer to it.
//
// The feed is https://<build setting MELORIA_UPDATE_HOST>/downloads/updates.json;
// a build without a host (the default) checks for no updates. The
// environment variable MELORIA_UPDATE_FEED (updatenet::FEED_OVERRIDE_VARIABLE),
// when set, replaces the whole URL (the tests point it at a server on
// 127.0.0.1); an empty URL turns the checks off, and checksEnabled() tells
// whether there are any.
//
// Threads: GUI thread only.
class UpdateDialog : public QMainWindow
{
    Q_OBJECT

public:
    explicit UpdateDialog(QWidget* parent = nullptr);
    ~UpdateDialog() override;

    // The feed URL that every update window checks.
    static QString feedUrl();
    static bool checksEnabled() { return !feedUrl().isEmpty(); }

    // Builds an update window with the parent, tells it to notify when an
    // update is available (and, with notifyOnFinish, also when none is or the
    // feed cannot be read), starts the check and stores the time of the check
    // in settings.tSysLastUpdateCheck (Qt::TextDate). Null, and nothing
    // stored, when the checks are off.
    static UpdateDialog* checkNow(QWidget* parent, bool notifyOnFinish, Settings& settings);
    // The start-up check: checkNow(parent, false, settings) when isCheckDue;
    // otherwise nothing and null.
    static UpdateDialog* checkOnSchedule(QWidget* parent, Settings& settings,
                                         const QDateTime& now = QDateTime::currentDateTime());
    // Whether a check is due at now by the interval (0 always, 1 weekly,
    // 2 monthly, 3 quarterly, 4 never, 5 every 300 seconds, others never)
    // after the last check, a Qt::TextDate text; an empty or unreadable text
    // counts as a check one year before now.
    static bool isCheckDue(const QString& lastCheck, int interval, const QDateTime& now);

    bool getNetworkError() const { return mNetworkError; }
    // Copies the feed's update flag into the registry's updateAvailable().
    void updateAvailable();

public slots:
    // The installed version back in its field and the options to their
    // defaults; every control but the changelog and Close is hidden.
    void resetFields();
    // Checks the feed for the version in the installed-version field, with
    // the downloader on and the mandatory flag cleared.
    void checkForUpdates();
    void setNotifyOnUpdate(bool notify);
    void setNotifyOnFinish(bool notify);
    // Renders the changelog of the feed (when url is this window's feed).
    void updateChangelog(const QString& url);
    // Shows the window with the changelog, 450 pixels left of and 50 above
    // where it appears (not beyond the screen's left or top edge), when an
    // update is available; hides it otherwise.
    void toShowOrNot(const QString& url);
    void setNetworkError(const QString& url, bool error);
    void removeThis();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    Ui_UpdateDialog* mUi;
    UpdateRegistry* mUpdater;
    bool mNetworkError = false;
    // The feed this window checks, fixed when it is built.
    QString mFeedUrl;
};
