// The main window's patch side: the menu of voice patches, the switch to
// another one (by the menu, the arrows, the file dialog, the keyboard and
// the instrument's patch steps) and what a failed switch leaves playing.

#include "ui/MainWindow.h"

#include "app/MeloriaApplication.h"
#include "core/FileSafety.h"
#include "sound/PdPlayer.h"
#include "ui_MainWindow.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cstdlib>
#include <utility>

namespace {

const char* const NONE_LOADED = "None loaded";

} // namespace

QString MainWindow::sShippedPatchFolder;

bool MainWindow::beginsAsPdPatch(const QString& path)
{
    // A patch file begins with the record of its canvas, or with those of
    // the data structures it declares before it: "#N canvas ..." or
    // "#N struct ...", perhaps after blank space.
    static const QRegularExpression patchStart("^\\s*#N\\s+(canvas|struct)\\s");
    const filesafety::ReadResult start = filesafety::readRegularFileStart(path, PATCH_START_BYTES);
    return start.ok() && patchStart.match(QString::fromLatin1(start.bytes)).hasMatch();
}

QString MainWindow::shippedPatchFolder()
{
    if (!sShippedPatchFolder.isEmpty())
        return sShippedPatchFolder;
    return QCoreApplication::applicationDirPath() + "/patches";
}

void MainWindow::setShippedPatchFolder(const QString& folder)
{
    sShippedPatchFolder = folder;
}

QString MainWindow::runtimeVoicePatch()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/patch/arbor_voice.pd";
}

QString MainWindow::runtimeMainPatch()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/patch/arbor_main.pd";
}

QString MainWindow::patchDisplayName(const QString& path)
{
    QString name = path.mid(path.lastIndexOf('/') + 1);
    if (name.endsWith(".pd"))
        name.chop(3);
    return name;
}

void MainWindow::initPatchMenu()
{
    const QString folder = shippedPatchFolder();
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files, QDir::Name);
    if (files.isEmpty())
        qCritical() << "Found no presets in patch dir" << folder;
    for (const QFileInfo& file : files)
        addPatchToMenu(file.absoluteFilePath());
}

void MainWindow::addPatchToMenu(const QString& path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QComboBox* menu = mUi->patchMenu;
    if (menu->findData(clean) < 0)
        menu->addItem(patchDisplayName(clean), clean);
}

void MainWindow::setNoPatchLoaded(bool flag)
{
    // "None loaded" is the one entry without a path.
    QComboBox* menu = mUi->patchMenu;
    const int none = menu->findData(QString());
    if (flag) {
        if (none < 0)
            menu->addItem(NONE_LOADED, QString());
        menu->setCurrentIndex(menu->count() - 1);
    } else if (none >= 0) {
        menu->removeItem(none);
    }
}

void MainWindow::loadDefaultPatch()
{
    const QString folder = shippedPatchFolder();
    const QString name = settings().defaultPatch;
    if (!name.isEmpty() && QFileInfo(folder + "/" + name).isFile()) {
        loadPatch(folder + "/" + name);
        return;
    }
    qWarning() << "No default patch name found, use Sine.";
    const QString sine = folder + "/Sine.pd";
    if (QFileInfo(sine).isFile()) {
        loadPatch(sine);
        return;
    }
    qWarning() << "Sine patch not found, set None loaded.";
    setNoPatchLoaded(true);
}

void MainWindow::loadPatch(const QString& path)
{
    if (path.isEmpty())
        return;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // Once the program is asked to end no switch starts: the patch that
    // plays goes on until the end closes it.
    if (programEnds()) {
        qWarning() << "Voice patch" << absolute << "not loaded: the program ends";
        showOpenPatch();
        return;
    }
    qWarning() << "Loading voice patch" << absolute;

    // The chosen file is checked and its copy written into the patch folder
    // before anything is closed; the copy takes the runtime voice patch's
    // place only once the patch that plays is closed. A file that is no Pure
    // Data patch (or no regular file at all, which a copy might wait on for
    // good), that cannot be read, or whose copy the patch folder cannot take
    // (or whose place a folder with files in it holds) is refused here: the
    // patch that plays goes on, and the box says why.
    filesafety::ReplacementFile staged(runtimeVoicePatch());
    const QString refusal = stageVoicePatch(absolute, staged);
    if (!refusal.isEmpty()) {
        qWarning() << "Voice patch" << absolute << "not loaded; nothing was closed or copied";
        showOpenPatch();
        reportFailedSwitch(absolute, refusal);
        return;
    }

    const bool wasOpen = patchShownOpen();
    const QString last = wasOpen ? mUi->patchMenu->itemData(mPatchIndex).toString() : QString();
    const bool copying = staged.isOpen();
    player().unloadPatch();
    // The program may be asked to end while the patch closes or opens: then
    // nothing more is copied or opened, and no failure is told (a staged
    // copy that was not put in place goes with its file object).
    QString why;
    bool reopened = false;
    if (!programEnds()) {
        if (!copying || placeVoicePatch(absolute, staged)) {
            if (openMainPatch(copying)) {
                patchSwitched(absolute);
                return;
            }
            // The chosen patch is in place but did not open: the last one
            // that opened is copied in again and opened, so that it plays on
            // and the menu names what sounds.
            if (wasOpen && !programEnds()) {
                qWarning() << "Opening the last voice patch again" << last;
                reopened = openVoicePatch(last);
            }
        } else {
            // The copy did not take its place, so the runtime voice patch is
            // still the last one that opened: it opens again as it is.
            why = copyKeptOut(staged);
            if (wasOpen && !programEnds()) {
                qWarning() << "Opening the last voice patch again" << last << "from its runtime copy";
                reopened = openMainPatch(false);
            }
        }
        if (reopened)
            patchSwitched(last);
    }
    if (programEnds()) {
        qWarning() << "Switch to voice patch" << absolute << "given up: the program ends";
        showOpenPatch();
        return;
    }
    // Only when the last patch did not open either does none play.
    if (!reopened)
        setNoPatchLoaded(true);
    reportFailedSwitch(absolute, why);
}

QString MainWindow::stageVoicePatch(const QString& absolute, filesafety::ReplacementFile& staged)
{
    if (filesafety::entryExists(absolute) && !beginsAsPdPatch(absolute)) {
        qWarning() << "Voice patch" << absolute << "does not begin as a Pure Data patch";
        return tr("It is not a Pure Data patch.");
    }
    const QString voice = staged.fileName();
    // Choosing the runtime copy itself: it is already in place, and nothing
    // is copied.
    const QString sourceCanonical = QFileInfo(absolute).canonicalFilePath();
    if (!sourceCanonical.isEmpty() && sourceCanonical == QFileInfo(voice).canonicalFilePath())
        return QString();

    QFile source(absolute);
    const auto unreadable = [&] {
        qCritical() << "Failed to copy" << absolute << "to the runtime patch location" << voice
                    << "- the file cannot be read:" << source.errorString();
        return tr("The file cannot be read.");
    };
    const auto keptOut = [&] {
        qCritical() << "Failed to copy" << absolute << "to the runtime patch location" << voice << "-"
                    << (staged.folderInTheWay() ? "what stands there is left as it is:"
                                                : "the patch folder cannot be written:")
                    << staged.errorString();
        return copyKeptOut(staged);
    };
    if (!source.open(QIODevice::ReadOnly))
        return unreadable();
    // The copy is written beside the runtime copy and takes its name only
    // once the patch that plays is closed: whatever the runtime copy is (a
    // link, another owner's file, one without its write bit, an empty
    // folder), the name is replaced, never written through, and the new copy
    // can be written by its owner. A folder with files in it is refused here
    // and left as it is. Each write reaches the file at once, so that a full
    // disk shows here, before anything is closed.
    if (!staged.open())
        return keptOut();
    // Block by block, so that a large file takes no more memory than a block.
    constexpr qint64 BLOCK_BYTES = 64 * 1024;
    QByteArray block(BLOCK_BYTES, Qt::Uninitialized);
    for (;;) {
        const qint64 read = source.read(block.data(), BLOCK_BYTES);
        if (read < 0)
            return unreadable();
        if (read == 0)
            break;
        if (!staged.write(block.constData(), read))
            return keptOut();
    }
    return QString();
}

bool MainWindow::placeVoicePatch(const QString& absolute, filesafety::ReplacementFile& staged)
{
    if (staged.commit())
        return true;
    qCritical() << "Failed to copy" << absolute << "to the runtime patch location" << staged.fileName()
                << "- the copy did not take its place:" << staged.errorString();
    return false;
}

bool MainWindow::openMainPatch(bool copiedIn)
{
    const QString mainPatch = runtimeMainPatch();
    if (player().loadPatch(QFileInfo(mainPatch)))
        return true;
    // A load that gave up because the program is asked to end is no failure
    // to tell.
    if (programEnds())
        qWarning() << "Stopped loading" << mainPatch << "- the program ends";
    else if (copiedIn)
        qCritical() << "Failed to load" << mainPatch << "after copying in voice" << runtimeVoicePatch();
    else
        qCritical() << "Failed to load" << mainPatch << "with the voice patch in place" << runtimeVoicePatch();
    return false;
}

bool MainWindow::openVoicePatch(const QString& absolute)
{
    filesafety::ReplacementFile staged(runtimeVoicePatch());
    if (!stageVoicePatch(absolute, staged).isEmpty())
        return false;
    const bool copying = staged.isOpen();
    if (copying && !placeVoicePatch(absolute, staged))
        return false;
    return openMainPatch(copying);
}

QString MainWindow::copyKeptOut(const filesafety::ReplacementFile& staged)
{
    if (staged.folderInTheWay())
        return tr("A folder with files in it stands at %1, where the patch's runtime copy belongs; it is left as it "
                  "is.")
            .arg(QDir::toNativeSeparators(staged.fileName()));
    return patchFolderNotWritable();
}

QString MainWindow::patchFolderNotWritable()
{
    const QString folder = QFileInfo(runtimeVoicePatch()).absolutePath();
    return tr("The patch folder %1 cannot be written.").arg(QDir::toNativeSeparators(folder));
}

void MainWindow::patchSwitched(const QString& absolute)
{
    // The fresh patch gets the volume and the macros that the controls show.
    on_volumeSlider_valueChanged(mUi->volumeSlider->value());
    for (int n = 1; n <= PdPlayer::MACROS; ++n)
        setMacro(n - 1, float(macroSlider(n)->value()));
    setNoPatchLoaded(false);
    addPatchToMenu(absolute);
    QComboBox* menu = mUi->patchMenu;
    mPatchIndex = menu->findData(QDir::cleanPath(absolute));
    menu->setCurrentIndex(mPatchIndex);
    settings().defaultPatch = menu->itemText(mPatchIndex) + ".pd";
}

bool MainWindow::patchShownOpen() const
{
    // "None loaded" is in the menu exactly while no patch is open.
    return mPatchIndex >= 0 && mUi->patchMenu->findData(QString()) < 0;
}

void MainWindow::showOpenPatch()
{
    if (patchShownOpen())
        mUi->patchMenu->setCurrentIndex(mPatchIndex);
    else
        setNoPatchLoaded(true);
}

void MainWindow::reportFailedSwitch(const QString& absolute, const QString& why)
{
    QString text = tr("Failed to load patch %1.").arg(absolute);
    if (!why.isEmpty())
        text += " " + why;
    QMessageBox::critical(this, QCoreApplication::applicationName(), text, QMessageBox::Ok);
}

bool MainWindow::programEnds()
{
    return meloriaApp() && meloriaApp()->quitRequested();
}

void MainWindow::stepPatch(int delta)
{
    QComboBox* menu = mUi->patchMenu;
    const int n = menu->count();
    if (n == 0)
        return;
    const int current = qMax(0, menu->currentIndex());
    const int next = ((current + delta % n) % n + n) % n;
    menu->setCurrentIndex(next);
    loadPatch(menu->itemData(next).toString());
}

void MainWindow::requestPatchSteps(int delta)
{
    // Only the position within the menu matters, so a long flood cannot
    // overflow the count.
    constexpr int STEP_BOUND = 1 << 20;
    mPendingPatchSteps += delta;
    if (std::abs(mPendingPatchSteps) > STEP_BOUND && mUi->patchMenu->count() > 0)
        mPendingPatchSteps %= mUi->patchMenu->count();
    schedulePatchSteps();
}

void MainWindow::schedulePatchSteps()
{
    if (mPatchStepsScheduled || mApplyingPatchSteps)
        return;
    mPatchStepsScheduled = true;
    QMetaObject::invokeMethod(this, &MainWindow::applyPendingPatchSteps, Qt::QueuedConnection);
}

void MainWindow::applyPendingPatchSteps()
{
    mPatchStepsScheduled = false;
    const int steps = std::exchange(mPendingPatchSteps, 0);
    if (steps == 0)
        return;
    // A switch takes the GUI thread for most of a second; once the program
    // is asked to end, the instrument's steps no longer start one.
    if (programEnds())
        return;
    mApplyingPatchSteps = true;
    stepPatch(steps);
    mApplyingPatchSteps = false;
    // Steps that arrived during the switch (while its failure box was open)
    // get a switch of their own, after this one.
    if (mPendingPatchSteps != 0)
        schedulePatchSteps();
}

void MainWindow::on_patchDecButton_clicked()
{
    stepPatch(-1);
}

void MainWindow::on_patchIncButton_clicked()
{
    stepPatch(1);
}

void MainWindow::onPatchDecRequested()
{
    requestPatchSteps(-1);
}

void MainWindow::onPatchIncRequested()
{
    requestPatchSteps(1);
}

void MainWindow::on_patchMenu_activated(int index)
{
    loadPatch(mUi->patchMenu->itemData(index).toString());
}

void MainWindow::patch_by_Index(int index)
{
    loadPatch(mUi->patchMenu->itemData(index).toString());
}

void MainWindow::on_loadPatchButton_clicked()
{
    const QString file = QFileDialog::getOpenFileName(this, tr("Open Patch"), settings().lastBrowsedPatchPath,
                                                      tr("PD Patches (*.pd)"));
    if (file.isEmpty())
        return;
    settings().lastBrowsedPatchPath = QFileInfo(file).absolutePath();
    loadPatch(file);
}
