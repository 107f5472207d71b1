// The main window's chord side: the twenty chord buttons and their rows, the
// clear, store and recall modes, hold, and the chord presets in their banks.

#include "ui/MainWindow.h"

#include "app/MeloriaApplication.h"
#include "model/PlayerConstants.h"
#include "model/StoreAndRecall.h"
#include "ui_MainWindow.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>

namespace {

// The two bank and two preset labels are the last two entries of their menus, and every name check
// below refuses them, so a folder or file can never share a label with an action entry.
const char* const NEW_BANK = "-- create new bank --";
const char* const REMOVE_BANK = "-- remove last chosen bank --";
const char* const NEW_PRESET = "-- create new preset --";
const char* const REMOVE_PRESET = "-- remove last chosen preset --";
// Each preset is one file in its bank folder whose name is the preset name plus this suffix; the
// menus show the name without it.
const char* const PRESET_SUFFIX = ".qmch";

// A notice: no parent, no title, one Ok button.
void notice(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok);
    box.exec();
}

// A name passes only when it can be one entry of a folder: not empty, not "." or "..", and free of
// slashes, backslashes, control characters and DEL. For example "jazz" passes and "a/b" fails.
bool isPlainFileName(const QString& name)
{
    if (name.isEmpty() || name == "." || name == "..")
        return false;
    for (const QChar c : name) {
        if (c == '/' || c == '\\' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

// The index of the entry with the text among the listed names (between "*"
// and the two action entries), or -1.
int listedIndex(const QComboBox* menu, const QString& text)
{
    // The search runs from 1 to count-3. For "*", "a", "b" and the two action entries, count is 5,
    // so only "a" and "b" are compared.
    for (int i = 1; i < menu->count() - 2; ++i) {
        if (menu->itemText(i) == text)
            return i;
    }
    return -1;
}

// The menu's current entry is one of its two action entries, which are told
// apart by their place at the end.
bool isActionEntry(const QComboBox* menu, int index)
{
    // In a menu that lists only "*" and the two action entries, count is 3, so indices 1 and 2 are
    // action entries.
    return index >= menu->count() - 2;
}

StoreAndRecall& chordMemory()
{
    return meloriaApp()->mStoreAndRecall;
}

} // namespace

// ---------------------------------------------------------------------------
// Chord memory

void MainWindow::reloadAllSoundingRatios()
{
    // Slot 0 lies outside the buttons' range 1 to 20, so it serves as scratch space. What sounds
    // is stored there and recalled in Standard mode, and the event makes the tree take it up. The
    // slot is cleared before and after so nothing is left in it.
    StoreAndRecall& memory = chordMemory();
    memory.clearRatios(0);
    memory.storeRatios(0);
    memory.recallRatios(0, StoreAndRecall::Standard);
    queueEvent(ArborEvent::NodesRecalled, 1.0f);
    memory.clearRatios(0);
}

// Every button from 1 to the button count is set checked exactly when its slot holds a chord.
void MainWindow::refreshChordButtons()
{
    for (int n = 1; n <= mChordButtons.size(); ++n)
        setChordButtonFromMemory(n);
}

// n counts from 1 and is not checked here, so callers must keep it between 1 and the number of
// buttons.
void MainWindow::setChordButtonFromMemory(int n)
{
    mChordButtons[n - 1]->setChecked(!chordMemory().isChordEmpty(n));
}

int MainWindow::chordRecallMode() const
{
    // Additive is tested first. The two mode slots below keep at most one of the two checked, so
    // the order only matters if both were set some other way.
    if (mUi->chordAdditiveRecallButton->isChecked())
        return StoreAndRecall::Additive;
    if (mUi->chordAlternatingRecallButton->isChecked())
        return StoreAndRecall::Alternating;
    return StoreAndRecall::Standard;
}

void MainWindow::chordButtonClicked(int n)
{
    // Out-of-range numbers are ignored. A key press can ask for any of the 20 positions, whatever
    // the button count.
    if (n < 1 || n > mChordButtons.size())
        return;
    StoreAndRecall& memory = chordMemory();
    QAbstractButton* button = mChordButtons[n - 1];

    // The modes are checked in order: clear, then store, then recall. The button's checked state
    // is always set here rather than left as the click toggled it.
    if (mUi->chordClearButton->isChecked()) {
        memory.clearRatios(n);
        button->setChecked(false);
        return;
    }

    // In store mode, a slot that holds a chord is replaced only after a Yes. In every case the
    // button is then set from memory, so a refused or failed store leaves it showing what the slot
    // holds.
    if (mUi->chordStoreToButton->isChecked()) {
        if (!memory.isAnythingPlaying()) {
            notice("Nothing to be stored!");
        } else if (memory.isChordEmpty(n)) {
            memory.storeRatios(n);
        } else if (QMessageBox::question(this, QString(), "Replace?", QMessageBox::Yes | QMessageBox::No)
                   == QMessageBox::Yes) {
            memory.storeRatios(n);
        }
        setChordButtonFromMemory(n);
        return;
    }

    // Recalling an empty slot does nothing, and the button is unchecked.
    if (memory.isChordEmpty(n)) {
        button->setChecked(false);
        return;
    }
    // The mode is read before the monophonic question, so switching to polyphonic does not change
    // how this recall is made.
    const int mode = chordRecallMode();
    // The question is asked only in monophonic mode when the chord has more than one ratio. A No
    // keeps monophonic mode, and the recall still happens.
    if (settings().monophonic && memory.getNumberOfRatios(n) > 1
        && QMessageBox::question(this, "Monophonic",
                                 "We are in monophonic mode but you are recalling more than one note. "
                                 "Switch to polyphonic?",
                                 QMessageBox::Yes | QMessageBox::No)
               == QMessageBox::Yes) {
        mUi->monoButton->setChecked(false);
        mUi->polyButton->setChecked(true);
        on_polyButton_clicked();
    }
    // A recall that reports failure is only logged. The event is queued and the button checked all
    // the same.
    if (!memory.recallRatios(n, mode))
        qWarning() << "Chord" << n << "was not recalled completely";
    queueEvent(ArborEvent::NodesRecalled, 1.0f);
    button->setChecked(true);
}

void MainWindow::overrideChordButtonStorage(int n)
{
    // This is the Alt+digit path: the slot is overwritten without the question that store mode
    // asks, and the button is set from whatever the slot then holds.
    if (n < 1 || n > mChordButtons.size())
        return;
    StoreAndRecall& memory = chordMemory();
    memory.clearRatios(n);
    memory.storeRatios(n);
    setChordButtonFromMemory(n);
}

void MainWindow::on_chordButton_01_clicked() { chordButtonClicked(1); }
void MainWindow::on_chordButton_02_clicked() { chordButtonClicked(2); }
void MainWindow::on_chordButton_03_clicked() { chordButtonClicked(3); }
void MainWindow::on_chordButton_04_clicked() { chordButtonClicked(4); }
void MainWindow::on_chordButton_05_clicked() { chordButtonClicked(5); }
void MainWindow::on_chordButton_06_clicked() { chordButtonClicked(6); }
void MainWindow::on_chordButton_07_clicked() { chordButtonClicked(7); }
void MainWindow::on_chordButton_08_clicked() { chordButtonClicked(8); }
void MainWindow::on_chordButton_09_clicked() { chordButtonClicked(9); }
void MainWindow::on_chordButton_10_clicked() { chordButtonClicked(10); }
void MainWindow::on_chordButton_11_clicked() { chordButtonClicked(11); }
void MainWindow::on_chordButton_12_clicked() { chordButtonClicked(12); }
void MainWindow::on_chordButton_13_clicked() { chordButtonClicked(13); }
void MainWindow::on_chordButton_14_clicked() { chordButtonClicked(14); }
void MainWindow::on_chordButton_15_clicked() { chordButtonClicked(15); }
void MainWindow::on_chordButton_16_clicked() { chordButtonClicked(16); }
void MainWindow::on_chordButton_17_clicked() { chordButtonClicked(17); }
void MainWindow::on_chordButton_18_clicked() { chordButtonClicked(18); }
void MainWindow::on_chordButton_19_clicked() { chordButtonClicked(19); }
void MainWindow::on_chordButton_20_clicked() { chordButtonClicked(20); }

void MainWindow::on_chordClearAllButton_clicked()
{
    StoreAndRecall& memory = chordMemory();
    // With nothing stored, no question is asked and nothing happens.
    if (memory.isStorageEmpty())
        return;
    if (QMessageBox::question(this, QString(), "Clear all memory?", QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return;
    memory.clearAll();
    refreshChordButtons();
}

// Each mode pair holds one checked button at most; turning a mode off
// touches nothing else.
void MainWindow::on_chordClearButton_clicked()
{
    // The clear and store modes exclude each other. Checking one unchecks the other, and
    // unchecking one leaves the other as it was.
    if (mUi->chordClearButton->isChecked())
        mUi->chordStoreToButton->setChecked(false);
}

void MainWindow::on_chordStoreToButton_clicked()
{
    if (mUi->chordStoreToButton->isChecked())
        mUi->chordClearButton->setChecked(false);
}

void MainWindow::on_chordAdditiveRecallButton_clicked()
{
    // The recall pair works the same way. With neither checked, recall is Standard.
    if (mUi->chordAdditiveRecallButton->isChecked())
        mUi->chordAlternatingRecallButton->setChecked(false);
}

void MainWindow::on_chordAlternatingRecallButton_clicked()
{
    if (mUi->chordAlternatingRecallButton->isChecked())
        mUi->chordAdditiveRecallButton->setChecked(false);
}

void MainWindow::on_chordHoldButton_clicked()
{
    // The event carries HOLD_ON when the button is checked and 0 when it is not.
    queueEvent(ArborEvent::HoldActive, mUi->chordHoldButton->isChecked() ? PlayerConstants::HOLD_ON : 0.0f);
    // Nothing to hold: the button springs back (the event went all the same).
    if (!chordMemory().isAnythingPlaying())
        mUi->chordHoldButton->setChecked(false);
}

void MainWindow::on_chordRowButton_01_clicked()
{
    mUi->chordRowButton_01->setChecked(true);
    mUi->chordRowButton_02->setChecked(false);
    // mChordRow is 0 or 1. The key map adds mChordRow*10 to the digit, so the second row reaches
    // buttons 11 to 20.
    mChordRow = 0;
}

void MainWindow::on_chordRowButton_02_clicked()
{
    mUi->chordRowButton_01->setChecked(false);
    mUi->chordRowButton_02->setChecked(true);
    mChordRow = 1;
}

// ---------------------------------------------------------------------------
// Banks and presets

bool MainWindow::isValidChordBankName(const QString& name)
{
    // "*" and the bank action labels are refused on top of the plain-file-name rule, so a folder
    // with such a name is left out of the menu and cannot be created.
    return isPlainFileName(name) && name != "*" && name != NEW_BANK && name != REMOVE_BANK;
}

bool MainWindow::isValidChordPresetName(const QString& name)
{
    return isPlainFileName(name) && name != "*" && name != NEW_PRESET && name != REMOVE_PRESET;
}

// Returns the cleaned absolute path of name inside parent, or an empty string when parent is
// empty, the name is not plain, or the result does not sit directly in parent. For example, parent
// "chords" and name "jazz" give "<absolute>/chords/jazz", whose folder is the base.
QString MainWindow::childPath(const QString& parent, const QString& name)
{
    if (parent.isEmpty() || !isPlainFileName(name))
        return {};
    const QString base = QDir::cleanPath(QDir(parent).absolutePath());
    const QString path = QDir::cleanPath(base + "/" + name);
    // What the name resolves to lies directly inside the parent folder.
    if (QFileInfo(path).absolutePath() != base)
        return {};
    return path;
}

void MainWindow::repopulateChordBankMenu()
{
    QComboBox* menu = mUi->saveChordBankMenu;
    // The menu is rebuilt as "*", then the valid folder names in name order, then the two action
    // entries. This keeps the layout that listedIndex and isActionEntry rely on.
    menu->clear();
    menu->addItem(mNoneMarker);
    const QString folder = settings().lastDirPath;
    if (!folder.isEmpty()) {
        for (const QString& name : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            // A folder that shares its name with an entry of the menu's own
            // would be taken for that entry.
            if (isValidChordBankName(name))
                menu->addItem(name);
            else
                qWarning() << "Chord bank folder left out of the menu:" << name;
        }
    }
    menu->addItem(NEW_BANK);
    menu->addItem(REMOVE_BANK);
    // The menu is left on "*" and mCurrentBank is not touched. Callers that keep a bank call
    // showCurrentChordBank afterwards.
    menu->setCurrentIndex(0);
    repopulateChordSetMenu();
}

void MainWindow::repopulateChordSetMenu()
{
    QComboBox* menu = mUi->saveChordSetMenu;
    menu->clear();
    menu->addItem(mNoneMarker);
    const QComboBox* banks = mUi->saveChordBankMenu;
    const int bankIndex = banks->currentIndex();
    // When "*" or an action entry is shown, the preset menu gets only "*" and the two action
    // entries.
    if (bankIndex > 0 && !isActionEntry(banks, bankIndex)) {
        const QString bank = childPath(settings().lastDirPath, banks->currentText());
        // Only names that end exactly in the suffix: the name is the file
        // name without it, and Load and Save put it back.
        const QStringList files = bank.isEmpty() ? QStringList()
                                                 : QDir(bank).entryList({QString("*") + PRESET_SUFFIX},
                                                                        QDir::Files | QDir::CaseSensitive, QDir::Name);
        for (const QString& file : files) {
            // Chopping the suffix's length turns "jazz.qmch" into "jazz". The case-sensitive
            // filter has already left out a name such as "jazz.QMCH".
            const QString name = file.chopped(int(qstrlen(PRESET_SUFFIX)));
            if (isValidChordPresetName(name))
                menu->addItem(name);
            else
                qWarning() << "Chord preset file left out of the menu:" << file;
        }
    }
    menu->addItem(NEW_PRESET);
    menu->addItem(REMOVE_PRESET);
    showCurrentChordPreset();
}

void MainWindow::showCurrentChordBank()
{
    QComboBox* menu = mUi->saveChordBankMenu;
    // A bank the menu no longer lists is dropped, and the menu falls back to "*" at index 0.
    const int index = listedIndex(menu, mCurrentBank);
    if (index < 0)
        mCurrentBank = mNoneMarker;
    menu->setCurrentIndex(qMax(index, 0));
}

void MainWindow::showCurrentChordPreset()
{
    // A preset that the refilled menu no longer lists is no longer chosen, so
    // that Load and Save never act on "*".
    QComboBox* menu = mUi->saveChordSetMenu;
    const int index = listedIndex(menu, mCurrentPreset);
    if (index < 0)
        mCurrentPreset = mNoneMarker;
    menu->setCurrentIndex(qMax(index, 0));
}

void MainWindow::enablePresetButtons()
{
    // Load and Save stay disabled while no preset is chosen. shownPresetFile also refuses the
    // menus' "*" entry.
    const bool chosen = mCurrentPreset != mNoneMarker;
    mUi->saveChordSetLoadButton->setEnabled(chosen);
    mUi->saveChordSetSaveButton->setEnabled(chosen);
}

void MainWindow::on_saveChordBankMenu_activated(int index)
{
    const QComboBox* menu = mUi->saveChordBankMenu;
    // Index 0 (or -1) clears both choices. The last two indices are the action entries, and any
    // other index is a listed bank.
    if (index <= 0) {
        mCurrentBank = mNoneMarker;
        mCurrentPreset = mNoneMarker;
        repopulateChordSetMenu();
    } else if (index == menu->count() - 2) {
        createChordBank();
    } else if (index == menu->count() - 1) {
        removeChordBank();
    } else {
        chooseChordBankEntry();
    }
    enablePresetButtons();
}

void MainWindow::chooseChordBankEntry()
{
    const QString bank = mUi->saveChordBankMenu->currentText();
    // Choosing a different bank drops the preset. Choosing the same bank again keeps it, if the
    // refilled preset menu still lists it.
    if (bank != mCurrentBank) {
        mCurrentBank = bank;
        mCurrentPreset = mNoneMarker;
    }
    repopulateChordSetMenu();
}

void MainWindow::createChordBank()
{
    qDebug() << "New bank ...";
    bool ok = false;
    const QString name =
        QInputDialog::getText(this, tr("New bank"), tr("Create bank with name:"), QLineEdit::Normal, QString(), &ok);
    // A cancelled or empty input just shows the bank that was chosen before.
    if (!ok || name.isEmpty()) {
        showCurrentChordBank();
        return;
    }
    const QString folder = settings().lastDirPath;
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        notice("Error: Main directory does not exist. Please choose a directory first!");
        showCurrentChordBank();
        return;
    }
    // A refused name gives an empty path, and mkdir also fails when the folder already exists.
    // Both cases reach the same notice.
    const QString path = isValidChordBankName(name) ? childPath(folder, name) : QString();
    if (path.isEmpty() || !QDir().mkdir(path)) {
        if (path.isEmpty())
            qWarning() << "Refused the chord bank name" << name;
        qWarning() << "Error: Failed to create new subdirectory in:" << folder;
        notice("Error: Could not create bank. It might already exist or name is invalid!");
        showCurrentChordBank();
        return;
    }
    mCurrentBank = name;
    mCurrentPreset = mNoneMarker;
    // The bank menu is refilled, which leaves it on "*". It is then moved to the new bank, and the
    // preset menu is refilled for that bank, because the refill built it for "*".
    repopulateChordBankMenu();
    showCurrentChordBank();
    repopulateChordSetMenu();
}

void MainWindow::removeChordBank()
{
    // With no bank chosen, the remove entry only puts the menu back on "*".
    if (mCurrentBank == mNoneMarker) {
        showCurrentChordBank();
        return;
    }
    const QString question = "Are you sure you want to remove bank '" + mCurrentBank
                             + "' and all containing presets? This cannot be undone!";
    if (QMessageBox::question(this, "Remove bank", question, QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes) {
        showCurrentChordBank();
        return;
    }
    // Only a folder directly inside the main chord folder goes; a bank that
    // is a link loses the link, never what it points to.
    const QString path = isValidChordBankName(mCurrentBank) ? childPath(settings().lastDirPath, mCurrentBank)
                                                             : QString();
    const QFileInfo info(path);
    bool removed = false;
    // The link check comes first because isDir is true for a link to a folder. This way
    // QFile::remove deletes only the link itself.
    if (!path.isEmpty() && info.isSymLink())
        removed = QFile::remove(path);
    else if (!path.isEmpty() && info.isDir())
        removed = QDir(path).removeRecursively();
    if (!removed)
        qWarning() << "Could not remove the chord bank" << mCurrentBank << "in" << settings().lastDirPath;
    // The choices are cleared and the menu refilled even when the removal failed. The warning is
    // the only trace of the failure.
    mCurrentBank = mNoneMarker;
    mCurrentPreset = mNoneMarker;
    repopulateChordBankMenu();
}

void MainWindow::on_saveChordSetMenu_activated(int index)
{
    const QComboBox* menu = mUi->saveChordSetMenu;
    // The bank test uses the menu's shown text, so with no bank shown every entry falls back to
    // "*".
    if (mUi->saveChordBankMenu->currentText() == mNoneMarker || index <= 0) {
        mCurrentPreset = mNoneMarker;
        mUi->saveChordSetMenu->setCurrentIndex(0);
    } else if (index == menu->count() - 2) {
        createChordPreset();
    } else if (index == menu->count() - 1) {
        removeChordPreset();
    } else {
        chooseChordPresetEntry();
    }
    enablePresetButtons();
}

void MainWindow::chooseChordPresetEntry()
{
    mCurrentPreset = mUi->saveChordSetMenu->currentText();
}

void MainWindow::createChordPreset()
{
    qDebug() << "New preset ...";
    bool ok = false;
    const QString name = QInputDialog::getText(this, tr("New preset"), tr("Create preset with name:"),
                                               QLineEdit::Normal, QString(), &ok);
    if (!ok || name.isEmpty()) {
        showCurrentChordPreset();
        return;
    }
    const QString folder = settings().lastDirPath;
    // This string is the path as typed, and it is used only in the log message.
    const QString typed = folder + "/" + mCurrentBank + "/" + name + PRESET_SUFFIX;
    const QString bank = isValidChordBankName(mCurrentBank) ? childPath(folder, mCurrentBank) : QString();
    const QString path =
        !bank.isEmpty() && isValidChordPresetName(name) ? childPath(bank, name + PRESET_SUFFIX) : QString();
    // QFileInfo::exists is false for a link that points nowhere, so such links are tested apart
    // from it.
    if (!path.isEmpty() && (QFileInfo::exists(path) || QFileInfo(path).isSymLink())) {
        notice("Preset name already exists!");
        showCurrentChordPreset();
        return;
    }
    // Made only when no file of that name appeared meanwhile.
    QFile file(path);
    // NewOnly makes the open fail if the file exists. The preset is created as an empty file, and
    // Save fills it later.
    if (path.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        if (path.isEmpty())
            qWarning() << "Refused the chord preset name" << name << "in the bank" << mCurrentBank;
        qWarning() << "Error: Failed to create file:" << typed;
        notice("Error: Failed to create preset file on the disk. Name is invalid!");
        showCurrentChordPreset();
        return;
    }
    file.close();
    mCurrentPreset = name;
    // The refill calls showCurrentChordPreset, which selects the new name in the menu.
    repopulateChordSetMenu();
}

void MainWindow::removeChordPreset()
{
    // With no preset chosen, the remove entry only puts the menu back on "*".
    if (mCurrentPreset == mNoneMarker) {
        mUi->saveChordSetMenu->setCurrentIndex(0);
        return;
    }
    const QString question =
        "Are you sure you want to remove preset '" + mCurrentPreset + "'? This cannot be undone!";
    if (QMessageBox::question(this, "Remove preset", question, QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes) {
        showCurrentChordPreset();
        return;
    }
    const QString bank = isValidChordBankName(mCurrentBank) ? childPath(settings().lastDirPath, mCurrentBank)
                                                             : QString();
    const QString path = !bank.isEmpty() && isValidChordPresetName(mCurrentPreset)
                             ? childPath(bank, mCurrentPreset + PRESET_SUFFIX)
                             : QString();
    // The chosen preset is dropped and the menu refilled even when removal failed.
    if (path.isEmpty() || !QFile::remove(path))
        qWarning() << "Could not remove the chord preset" << mCurrentPreset << "in the bank" << mCurrentBank;
    mCurrentPreset = mNoneMarker;
    repopulateChordSetMenu();
}

// The path is built from what the two menus show, not from mCurrentBank and mCurrentPreset. It is
// empty when either menu shows "*" or an action entry, or a name or path check fails.
QString MainWindow::shownPresetFile() const
{
    const QComboBox* banks = mUi->saveChordBankMenu;
    const QComboBox* presets = mUi->saveChordSetMenu;
    if (banks->currentIndex() <= 0 || isActionEntry(banks, banks->currentIndex()) || presets->currentIndex() <= 0
        || isActionEntry(presets, presets->currentIndex()))
        return {};
    const QString bank = banks->currentText();
    const QString preset = presets->currentText();
    if (!isValidChordBankName(bank) || !isValidChordPresetName(preset))
        return {};
    const QString folder = childPath(settings().lastDirPath, bank);
    return folder.isEmpty() ? QString() : childPath(folder, preset + PRESET_SUFFIX);
}

void MainWindow::on_saveChordSetLoadButton_clicked()
{
    const QString path = shownPresetFile();
    if (path.isEmpty()) {
        qWarning() << "No chord preset chosen to load";
        return;
    }
    // A file that cannot be read leaves the chords as they were, not the
    // empty memory of a failed read.
    StoreAndRecall& memory = chordMemory();
    // The whole storage table is copied so it can be put back if the load fails.
    const QHash<int, QList<ArborRatio>> before = memory.mStorage;
    // The file path is passed wrapped in a QDir, which is the type the application's load and save
    // calls take.
    QDir file(path);
    if (meloriaApp()->loadChordsFromDiskToStorage(&file)) {
        refreshChordButtons();
        return;
    }
    // On failure the copy is put back. The buttons were not touched, so they still match it.
    memory.mStorage = before;
    notice("Error: Could not load preset from disk!");
}

void MainWindow::on_saveChordSetSaveButton_clicked()
{
    const QString path = shownPresetFile();
    if (path.isEmpty()) {
        qWarning() << "No chord preset chosen to save";
        return;
    }
    QDir file(path);
    // The storage is written to the preset file the menus show.
    if (!meloriaApp()->saveStoredChordsToDisk(&file))
        notice("Error: Could not safe preset to disk!");
}

void MainWindow::on_saveChordDirectoryButton_clicked()
{
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Choose Directory"), settings().lastDirPath,
                                                             QFileDialog::ShowDirsOnly);
    // A cancelled dialog returns an empty string and changes nothing.
    if (folder.isEmpty())
        return;
    settings().lastDirPath = folder;
    // A new main folder makes the old bank and preset meaningless, so both are cleared before the
    // menus are refilled.
    mCurrentBank = mNoneMarker;
    mCurrentPreset = mNoneMarker;
    repopulateChordBankMenu();
    enablePresetButtons();
}
