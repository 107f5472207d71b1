/*
 * Builds the update window around the shared UpdateRegistry. The static helpers decide whether a
 * check is due and, if the feed URL is not empty, create a window that starts one. The window
 * registers its feed's version and options with the registry and asks it to check. It then waits
 * for checkingFinished to show itself with the changelog or hide, and for removeUpdateDialog to
 * close. Closing schedules the window's deletion. The changelog goes into a document that neither
 * loads the resources the HTML names nor draws images.
 */
#include "updater/UpdateDialog.h"

#include "core/Settings.h"
#include "core/Version.h"
#include "resources/Resources.h"
#include "ui_UpdateDialog.h"
#include "updater/ChangelogText.h"
#include "updater/UpdateMessageBoxes.h"
#include "updater/UpdateNetwork.h"
#include "updater/UpdateRegistry.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QAbstractTextDocumentLayout>
#include <QTextDocument>
#include <QTextObjectInterface>

namespace {

// The feed of this build; empty when the build names no host.
const QString UPDATE_FEED_URL = QStringLiteral(MELORIA_UPDATE_HOST).isEmpty()
                                    ? QString()
                                    : QStringLiteral("https://" MELORIA_UPDATE_HOST "/downloads/updates.json");

// Images in the changelog take no room and draw nothing. The usual image
// handler of the text layout reads an image that the document does not
// provide straight from a local file; this one reads nothing.
class NoImages : public QObject, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    using QObject::QObject;

    // A zero size keeps an image from taking any room in the line layout.
    QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat&) override { return QSizeF(0, 0); }
    void drawObject(QPainter*, const QRectF&, QTextDocument*, int, const QTextFormat&) override {}
};

// The changelog's document: it renders the feed's rich text but loads none of
// the images, style sheets or other resources that the text names, local or
// remote.
class ChangelogDocument : public QTextDocument
{
public:
    explicit ChangelogDocument(QObject* parent)
        : QTextDocument(parent)
    {
        // Registering for ImageObject replaces the layout's own image handler for this document
        // only; the handler is a child of the document and lives as long as it does.
        documentLayout()->registerHandler(QTextFormat::ImageObject, new NoImages(this));
    }

protected:
    // The document calls this for every image, style sheet or other resource the HTML names; a
    // null QVariant means nothing is loaded.
    QVariant loadResource(int type, const QUrl& name) override
    {
        Q_UNUSED(type);
        Q_UNUSED(name);
        return QVariant();
    }
};

} // namespace

QString UpdateDialog::feedUrl()
{
    // The variable wins even when it is set but empty: the result is then empty and
    // checksEnabled() turns the checks off.
    if (qEnvironmentVariableIsSet(updatenet::FEED_OVERRIDE_VARIABLE))
        return qEnvironmentVariable(updatenet::FEED_OVERRIDE_VARIABLE);
    return UPDATE_FEED_URL;
}

UpdateDialog::UpdateDialog(QWidget* parent)
    : QMainWindow(parent, Qt::Tool)
    , mUi(new Ui_UpdateDialog)
    , mUpdater(UpdateRegistry::getInstance())
    , mFeedUrl(feedUrl())
{
    initMeloriaResources();
    mUi->setupUi(this);
    // The document is a child of the text box and is deleted with it.
    mUi->changelogText->setDocument(new ChangelogDocument(mUi->changelogText));
    mUi->changelogText->setReadOnly(true);
    setWindowTitle(QCoreApplication::applicationName());
    // A prompter set earlier is kept; the message boxes are installed only when there is none.
    if (!mUpdater->prompter())
        mUpdater->setPrompter(&UpdateMessageBoxes::instance());

    connect(mUi->resetButton, &QPushButton::clicked, this, &UpdateDialog::resetFields);
    connect(mUi->closeButton, &QPushButton::clicked, this, &UpdateDialog::close);
    connect(mUi->checkButton, &QPushButton::clicked, this, &UpdateDialog::checkForUpdates);
    setMinimumSize(sizeHint());
    resize(sizeHint());
    resetFields();
    // These signals come from the one registry for every feed, so every live window receives them;
    // the slots decide by mFeedUrl.
    connect(mUpdater, &UpdateRegistry::checkingFinished, this, &UpdateDialog::toShowOrNot);
    connect(mUpdater, &UpdateRegistry::networkError, this, &UpdateDialog::setNetworkError);
    connect(mUpdater, &UpdateRegistry::removeUpdateDialog, this, &UpdateDialog::removeThis);
}

UpdateDialog::~UpdateDialog()
{
    delete mUi;
}

UpdateDialog* UpdateDialog::checkNow(QWidget* parent, bool notifyOnFinish, Settings& settings)
{
    // The time is stored only once a check has actually started, so a skipped check leaves the
    // last time unchanged.
    const QDateTime now = QDateTime::currentDateTime();
    if (!checksEnabled()) {
        qDebug() << "No update feed is set; the update check is skipped.";
        return nullptr;
    }
    auto* dialog = new UpdateDialog(parent);
    dialog->setNotifyOnFinish(notifyOnFinish);
    dialog->setNotifyOnUpdate(true);
    dialog->checkForUpdates();
    // Written in Qt::TextDate, the format isCheckDue parses back.
    settings.tSysLastUpdateCheck = now.toString(Qt::TextDate);
    return dialog;
}

UpdateDialog* UpdateDialog::checkOnSchedule(QWidget* parent, Settings& settings, const QDateTime& now)
{
    if (!isCheckDue(settings.tSysLastUpdateCheck, settings.updateCheckInterval, now))
        return nullptr;
    return checkNow(parent, false, settings);
}

bool UpdateDialog::isCheckDue(const QString& lastCheck, int interval, const QDateTime& now)
{
    QDateTime last = QDateTime::fromString(lastCheck, Qt::TextDate);
    // Weekly, monthly, quarterly and the 300-second interval are then all due, since each lies
    // well under a year.
    if (!last.isValid())
        last = now.addYears(-1);
    // Example: interval 1, last check Monday 10:00:00 and now the next Monday 10:00:00 gives
    // last+7 days == now, which is not earlier, so no check. One second later, a check is due.
    switch (interval) {
    case 0:
        return true;
    case 1:
        return last.addDays(7) < now;
    case 2:
        return last.addMonths(1) < now;
    case 3:
        return last.addMonths(3) < now;
    case 5:
        return last.addSecs(300) < now;
    // Interval 4 and every unknown value end here.
    default:
        return false;
    }
}

void UpdateDialog::resetFields()
{
    mUi->installedVersion->setText(QString::fromLatin1(meloria::VERSION));
    mUi->customAppcast->setChecked(false);
    mUi->enableDownloader->setChecked(true);
    mUi->showAllNotifcations->setChecked(false);
    mUi->showUpdateNotifications->setChecked(true);
    mUi->mandatoryUpdate->setChecked(false);

    // The hidden controls still hold values: checkForUpdates reads the version from
    // installedVersion.
    mUi->groupBox->hide();
    mUi->resetButton->hide();
    mUi->checkButton->hide();
    mUi->label->hide();
    mUi->installedVersion->hide();
    mUi->customAppcast->hide();
    mUi->enableDownloader->hide();
    mUi->showAllNotifcations->hide();
    mUi->showUpdateNotifications->hide();
    mUi->mandatoryUpdate->hide();
}

void UpdateDialog::checkForUpdates()
{
    // The version is the text that resetFields put into the hidden field.
    mUpdater->setModuleVersion(mFeedUrl, mUi->installedVersion->text());
    mUpdater->setDownloaderEnabled(mFeedUrl, true);
    mUpdater->setMandatoryUpdate(mFeedUrl, false);
    mUpdater->checkForUpdates(mFeedUrl);
}

void UpdateDialog::setNotifyOnUpdate(bool notify)
{
    mUpdater->setNotifyOnUpdate(mFeedUrl, notify);
}

void UpdateDialog::setNotifyOnFinish(bool notify)
{
    mUpdater->setNotifyOnFinish(mFeedUrl, notify);
}

void UpdateDialog::updateChangelog(const QString& url)
{
    // The text from the feed is bounded by toHtml before the document lays it out.
    if (url == mFeedUrl)
        mUi->changelogText->document()->setHtml(changelog::toHtml(mUpdater->getChangelog(url)));
}

void UpdateDialog::toShowOrNot(const QString& url)
{
    Q_UNUSED(url);
    // The url argument is ignored; the window decides by its own feed.
    if (!mUpdater->getUpdateAvailable(mFeedUrl)) {
        hide();
        return;
    }
    // Laid out only now, when the window is about to show it.
    updateChangelog(mFeedUrl);
    show();
    const QPoint shown = pos();
    // Example: at (300, 40) the window moves to (0, 0), because both offsets would go below zero.
    move(qMax(shown.x() - 450, 0), qMax(shown.y() - 50, 0));
}

void UpdateDialog::setNetworkError(const QString& url, bool error)
{
    Q_UNUSED(url);
    mNetworkError = error;
}

void UpdateDialog::updateAvailable()
{
    mUpdater->getUpdateAvailable(mFeedUrl);
}

void UpdateDialog::removeThis()
{
    // close() runs closeEvent, which schedules the deletion.
    close();
}

void UpdateDialog::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    // The deletion waits for the event loop, so the window still exists while the current signal
    // is being delivered.
    deleteLater();
}

#include "UpdateDialog.moc"
