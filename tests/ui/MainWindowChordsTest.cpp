/*
 * Tests of the main window's chord memory: storing, recalling and clearing chords with the chord
 * buttons, the hold and row buttons, and the bank and preset menus that list folders and .qmch
 * files below the main folder named by lastDirPath. The fixture adds a chords folder under the
 * temporary home and helpers that plan answers to message boxes, name dialogs and folder dialogs,
 * recording each dialog they take in mSeen. Each answer must be planned before the click that
 * opens its dialog, and planned answers are taken in order. pick() stands for a user's choice in a
 * menu, and tree() takes a snapshot of the home to show that nothing was written elsewhere.
 */
#include "model/StoreAndRecall.h"
#include "tests/chords/ChordTestSupport.h"
#include "tests/ui/MainWindowFixture.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>

#include <unistd.h>

namespace {

using namespace mainwindowtest;

// Entries that are commands, not banks or presets; every expected menu listing ends with the pair
// of its menu.
const QString NEW_BANK = "-- create new bank --";
const QString REMOVE_BANK = "-- remove last chosen bank --";
const QString NEW_PRESET = "-- create new preset --";
const QString REMOVE_PRESET = "-- remove last chosen preset --";

// A dialog that a planned answer took: its title, text (or label) and
// whether the main window was its parent.
struct SeenDialog
{
    // For a message box the text, for a name dialog the label, for a folder dialog the absolute
    // path of the folder it showed when it opened.
    QString title;
    QString text;
    bool parentIsWindow = false;
};

// Each test calls build() or buildWithSine() after any files it needs are in place, so the menus
// list what those files set up.
class MainWindowChordsTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // The fixture starts each test with no planned answers; the chords folder is empty until a
        // test fills it.
        clearPlannedAnswers();
        mChordFolder = mHome.root() + "/chords";
        QDir().mkpath(mChordFolder);
        // A test that needs another main folder overwrites this before it builds the window.
        mApp->mSettings.lastDirPath = mChordFolder;
    }

    // Numbers of the checked chord buttons, from 1 to 20 and in ascending order: with slots 3 and
    // 19 stored and the buttons refreshed it gives {3, 19}.
    QList<int> checkedChordButtons() const
    {
        QList<int> checked;
        for (int n = 1; n <= 20; ++n) {
            if (chordButton(n)->isChecked())
                checked << n;
        }
        return checked;
    }
    // Direct access to the stored chords, so tests can seed slots and read them back without store
    // mode.
    StoreAndRecall& memory() { return mApp->mStoreAndRecall; }

    // What the player reports as sounding; RecallInEachMode reads it only after runPlayer().
    QList<ArborRatio> sounding() { return mApp->mPlayer.getAllSoundingRatios(); }

    // Planned answers to the coming dialogs, in order.
    void answerBox(QMessageBox::StandardButton answer)
    {
        // The answer returns false and leaves the dialog alone when it is not a message box or has
        // no such button; otherwise it records the box and clicks the button.
        planDialogAnswer([this, answer](QWidget* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            if (!box || !box->button(answer))
                return false;
            // Recorded before the click, while the box still shows what the user saw.
            mSeen.append({box->windowTitle(), box->text(), box->parentWidget() == mApp->mMainWindow});
            box->button(answer)->click();
            return true;
        });
    }
    void answerName(const QString& name, bool accept = true)
    {
        // With accept false the name is still typed in, then the dialog is rejected, as a user who
        // typed and cancelled; CreatingBanksAndPresets checks that such a name makes nothing.
        planDialogAnswer([this, name, accept](QWidget* dialog) {
            auto* input = qobject_cast<QInputDialog*>(dialog);
            if (!input)
                return false;
            // The label text goes in the text field of the record.
            mSeen.append({input->windowTitle(), input->labelText(), input->parentWidget() == mApp->mMainWindow});
            input->setTextValue(name);
            if (accept)
                input->accept();
            else
                input->reject();
            return true;
        });
    }
    void answerFolder(const QString& folder)
    {
        planDialogAnswer([this, folder](QWidget* dialog) {
            auto* files = qobject_cast<QFileDialog*>(dialog);
            if (!files)
                return false;
            // The directory is recorded before it is changed, so the record holds the folder the
            // dialog opened at.
            mSeen.append({files->windowTitle(), files->directory().absolutePath(),
                          files->parentWidget() == mApp->mMainWindow});
            // As a user who opens the folder itself and accepts it: with the
            // name field empty the dialog answers the folder it shows. (A
            // name put into the field while it has the focus would not
            // count: the dialog leaves a focused field to the typist.)
            files->setDirectory(folder);
            // Looked up by object name, and cleared only where the dialog has such a field.
            if (auto* name = files->findChild<QLineEdit*>("fileNameEdit"))
                name->clear();
            // A failure here is reported inside the answer, and the dialog is accepted all the
            // same.
            EXPECT_EQ(files->selectedFiles(), QStringList({QDir(folder).absolutePath()}));
            // QFileDialog declares accept() protected; called through QDialog, where it is public,
            // the virtual call still reaches the file dialog's own accept.
            static_cast<QDialog*>(files)->accept();
            return true;
        });
    }

    QComboBox* bankMenu() const { return child<QComboBox>("saveChordBankMenu"); }
    QComboBox* presetMenu() const { return child<QComboBox>("saveChordSetMenu"); }
    // All item texts in menu order, the command entries included, so a whole listing can be
    // compared at once.
    static QStringList entries(const QComboBox* menu)
    {
        QStringList texts;
        for (int i = 0; i < menu->count(); ++i)
            texts << menu->itemText(i);
        return texts;
    }
    // The user picks the entry with the text.
    static void pick(QComboBox* menu, const QString& text)
    {
        // findText matches the whole text; when it is not found, the ASSERT ends only pick, and
        // the test goes on with the menu unchanged.
        const int index = menu->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        menu->setCurrentIndex(index);
        // setCurrentIndex emits currentIndexChanged but not activated, the signal of a choice made
        // in the popup; emitting it by hand stands for that choice.
        emit menu->activated(index);
    }
    static void pickIndex(QComboBox* menu, int index)
    {
        // Like pick, by position, without checking that the index exists.
        menu->setCurrentIndex(index);
        emit menu->activated(index);
    }
    bool presetButtonsEnabled() const
    {
        // Load and save are enabled together; a mismatch fails the test, and the load button's
        // state is returned either way.
        const bool load = button("saveChordSetLoadButton")->isEnabled();
        EXPECT_EQ(load, button("saveChordSetSaveButton")->isEnabled());
        return load;
    }

    // Every file and folder below the temporary home, to see that nothing
    // appeared or went anywhere else.
    QStringList tree() const
    {
        QStringList paths;
        // Hidden and system entries are listed too; links are listed but not followed, since the
        // Subdirectories flag alone does not follow them.
        QDirIterator it(mHome.root(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            paths << it.next();
        // Sorted so two snapshots compare equal whatever order the iterator gave.
        paths.sort();
        return paths;
    }

    QString mChordFolder;
    // Never cleared by the helpers: tests count it or read its last entry to see what the latest
    // click opened.
    QList<SeenDialog> mSeen;
};

// ---------------------------------------------------------------------------
// Chord buttons

TEST_F(MainWindowChordsTest, StoreReplaceAndClear)
{
    buildWithSine();
    takeOverAudioThread();
    // Store mode on: from here a chord button click stores what sounds instead of recalling.
    button("chordStoreToButton")->click();

    // Nothing sounds: a notice, and the button stays unchecked.
    chordButton(1)->click();
    // The notice is the only box, and the slot stays empty.
    EXPECT_EQ(answeredBoxes(), QStringList({"Nothing to be stored!"}));
    EXPECT_FALSE(chordButton(1)->isChecked());
    EXPECT_TRUE(memory().isChordEmpty(1));

    // Into an empty slot without a question.
    sound({ArborRatio(1, 1), ArborRatio(3, 2)});
    // Cleared so the next check sees only boxes from this click.
    clearAnsweredBoxes();
    chordButton(1)->click();
    EXPECT_TRUE(answeredBoxes().isEmpty());
    EXPECT_TRUE(chordButton(1)->isChecked());
    // Compared as sets, so the order of the stored ratios does not matter.
    EXPECT_EQ(asSet(memory().mStorage.value(1)), asSet({ArborRatio(1, 1), ArborRatio(3, 2)}));

    // Into a full slot only after "Replace?": No keeps the old chord, Yes
    // takes what sounds now. The button stays checked either way.
    sound({ArborRatio(5, 4)});
    // Planned before the click, since the box opens inside it.
    answerBox(QMessageBox::No);
    chordButton(1)->click();
    ASSERT_EQ(mSeen.size(), 1);
    EXPECT_EQ(mSeen[0].text, "Replace?");
    // The question comes with an empty title.
    EXPECT_EQ(mSeen[0].title, "");
    EXPECT_TRUE(mSeen[0].parentIsWindow);
    // No keeps the old two ratios; after Yes the count goes from 2 to 3.
    EXPECT_EQ(memory().getNumberOfRatios(1), 2);
    EXPECT_TRUE(chordButton(1)->isChecked());
    answerBox(QMessageBox::Yes);
    chordButton(1)->click();
    EXPECT_EQ(memory().getNumberOfRatios(1), 3);
    EXPECT_TRUE(chordButton(1)->isChecked());

    // A full slot with nothing sounding keeps its chord and its check.
    silence();
    clearAnsweredBoxes();
    chordButton(1)->click();
    EXPECT_EQ(answeredBoxes(), QStringList({"Nothing to be stored!"}));
    EXPECT_TRUE(chordButton(1)->isChecked());
    EXPECT_EQ(memory().getNumberOfRatios(1), 3);

    // Clear mode takes over from store mode and stays on.
    memory().mStorage.insert(2, {ArborRatio(7, 4)});
    // The slot was filled behind the window's back, so the buttons are refreshed to show button 2
    // checked.
    mApp->mMainWindow->refreshChordButtons();
    button("chordClearButton")->click();
    // Switching clear mode on switches store mode off.
    EXPECT_FALSE(button("chordStoreToButton")->isChecked());
    chordButton(1)->click();
    chordButton(2)->click();
    EXPECT_TRUE(memory().isStorageEmpty());
    EXPECT_TRUE(checkedChordButtons().isEmpty());
    EXPECT_TRUE(button("chordClearButton")->isChecked());
    // Clearing changes only the memory and queues nothing for the player.
    EXPECT_TRUE(takeQueued().isEmpty());
}

TEST_F(MainWindowChordsTest, StoringWithAltTakesWhatSoundsWithoutAsking)
{
    buildWithSine();
    takeOverAudioThread();
    memory().mStorage.insert(4, {ArborRatio(7, 4)});
    sound({ArborRatio(3, 2)});
    // Called on the window directly, without a click and without a question.
    mApp->mMainWindow->overrideChordButtonStorage(4);
    // The old 7/4 is replaced whole, not merged with what sounds.
    EXPECT_EQ(memory().mStorage.value(4), QList<ArborRatio>({ArborRatio(3, 2)}));
    EXPECT_TRUE(chordButton(4)->isChecked());
    // With nothing sounding the slot ends empty.
    silence();
    mApp->mMainWindow->overrideChordButtonStorage(4);
    EXPECT_TRUE(memory().isChordEmpty(4));
    EXPECT_FALSE(chordButton(4)->isChecked());
    EXPECT_TRUE(answeredBoxes().isEmpty());
}

TEST_F(MainWindowChordsTest, RecallInEachMode)
{
    buildWithSine();
    takeOverAudioThread();
    QSignalSpy recalled(&mApp->mPlayer, &PdPlayer::nodesRecalled);
    const ArborRatio one(1, 1), fifth(3, 2), third(5, 4);
    // Each case: the mode button to switch on, what sounds before the recall of slot 7, and what
    // sounds after. Standard mode turns {1/1, 5/4} into the chord {3/2, 5/4}; alternating turns
    // {1/1, 5/4} into {1/1, 3/2}: the chord's 5/4 goes silent, its 3/2 starts, and 1/1 stays.
    const struct
    {
        // nullptr leaves both mode buttons off, which is standard recall.
        const char* modeButton; // nullptr: standard
        QList<ArborRatio> before;
        QList<ArborRatio> after;
    } cases[] = {
        {nullptr, {one, third}, {fifth, third}},
        {"chordAdditiveRecallButton", {third}, {}},
        {"chordAdditiveRecallButton", {one}, {one, fifth, third}},
        {"chordAlternatingRecallButton", {one, third}, {one, fifth}},
    };
    memory().mStorage.insert(7, {fifth, third});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modeButton ? c.modeButton : "standard");
        silence();
        recalled.clear();
        for (const char* name : {"chordAdditiveRecallButton", "chordAlternatingRecallButton"}) {
            // A mode button is clicked only where its state differs from the case, so that exactly
            // the case's mode is on; the buttons are compared by name.
            if (button(name)->isChecked() != (c.modeButton && QString(name) == c.modeButton))
                button(name)->click();
        }
        sound(c.before);
        // Unchecked first, so the click recalls whatever the last case left on the button.
        chordButton(7)->setChecked(false);
        chordButton(7)->click();
        EXPECT_TRUE(chordButton(7)->isChecked());
        runPlayer();
        EXPECT_EQ(asSet(sounding()), asSet(c.after));
        // One nodesRecalled signal per recall.
        EXPECT_EQ(recalled.size(), 1);
        // The chord itself is kept.
        EXPECT_EQ(memory().mStorage.value(7), QList<ArborRatio>({fifth, third}));
    }
    // The two recall modes exclude each other; turning one off touches
    // nothing else.
    button("chordAdditiveRecallButton")->click();
    // The last case left alternating on; switching additive on switches alternating off, and
    // clicking additive again leaves both off.
    EXPECT_FALSE(button("chordAlternatingRecallButton")->isChecked());
    button("chordAdditiveRecallButton")->click();
    EXPECT_FALSE(button("chordAdditiveRecallButton")->isChecked());
    EXPECT_FALSE(button("chordAlternatingRecallButton")->isChecked());

    // A button whose slot is empty unchecks itself and queues nothing.
    chordButton(8)->click();
    // The empty slot leaves the button unchecked.
    EXPECT_FALSE(chordButton(8)->isChecked());
    EXPECT_TRUE(takeQueued().isEmpty());
}

TEST_F(MainWindowChordsTest, RecallingSeveralNotesInMonophonicModeAsksToSwitchToPoly)
{
    buildWithSine();
    takeOverAudioThread();
    mApp->mSettings.monophonic = true;
    // Mono is set in the settings and told to the window, so the mono button starts checked.
    mApp->mMainWindow->onMonophonicChanged(true);
    const QList<ArborRatio> chord = {ArborRatio(3, 2), ArborRatio(5, 4)};
    memory().mStorage.insert(5, chord);
    memory().mStorage.insert(6, {ArborRatio(7, 4)});
    // One ToggleRatioNote of value 1 for each chord note, in the chord's order, and after them a
    // NodesRecalled.
    const QList<Queued> toggles = {{ArborEvent::ToggleRatioNote, 1.0f, chord[0]},
                                   {ArborEvent::ToggleRatioNote, 1.0f, chord[1]}};
    const Queued recalled{ArborEvent::NodesRecalled, 1.0f, {}};

    // No: the chord is recalled all the same, and Mono stays.
    answerBox(QMessageBox::No);
    // The question asks about the two-note chord in slot 5.
    chordButton(5)->click();
    ASSERT_EQ(mSeen.size(), 1);
    EXPECT_EQ(mSeen[0].title, "Monophonic");
    EXPECT_EQ(mSeen[0].text,
              "We are in monophonic mode but you are recalling more than one note. Switch to polyphonic?");
    EXPECT_TRUE(mSeen[0].parentIsWindow);
    EXPECT_EQ(takeQueued(), toggles + QList<Queued>{recalled});
    EXPECT_TRUE(button("monoButton")->isChecked());
    EXPECT_FALSE(button("polyButton")->isChecked());

    // Yes: Poly first, then the recall.
    answerBox(QMessageBox::Yes);
    // The second planned answer is taken by this second click.
    chordButton(5)->click();
    EXPECT_EQ(mSeen.size(), 2);
    // SetMonophonic with value 0 is queued before the toggles of the recall.
    const QList<Queued> poly = {{ArborEvent::SetMonophonic, 0.0f, {}}};
    EXPECT_EQ(takeQueued(), poly + toggles + QList<Queued>{recalled});
    EXPECT_FALSE(button("monoButton")->isChecked());
    EXPECT_TRUE(button("polyButton")->isChecked());

    // A chord of one note asks nothing.
    chordButton(6)->click();
    // No new question: the chord has one note, and the window is polyphonic by now as well.
    EXPECT_EQ(mSeen.size(), 2);
    EXPECT_EQ(answeredBoxes().size(), 2);
}

TEST_F(MainWindowChordsTest, ClearAllAsksOnlyWhenSomethingIsStored)
{
    build();
    // With nothing stored there is no question.
    button("chordClearAllButton")->click();
    EXPECT_TRUE(answeredBoxes().isEmpty());

    memory().mStorage.insert(3, {ArborRatio(3, 2)});
    memory().mStorage.insert(19, {ArborRatio(5, 4)});
    mApp->mMainWindow->refreshChordButtons();
    answerBox(QMessageBox::No);
    button("chordClearAllButton")->click();
    ASSERT_EQ(mSeen.size(), 1);
    EXPECT_EQ(mSeen[0].text, "Clear all memory?");
    EXPECT_EQ(mSeen[0].title, "");
    // No keeps slots 3 and 19 and their checked buttons.
    EXPECT_EQ(checkedChordButtons(), QList<int>({3, 19}));

    answerBox(QMessageBox::Yes);
    button("chordClearAllButton")->click();
    EXPECT_TRUE(memory().isStorageEmpty());
    EXPECT_TRUE(checkedChordButtons().isEmpty());
}

TEST_F(MainWindowChordsTest, HoldSpringsBackWhenNothingSounds)
{
    buildWithSine();
    takeOverAudioThread();
    QAbstractButton* hold = button("chordHoldButton");

    // With nothing sounding, HoldActive 1 is queued all the same, but the button springs back
    // unchecked.
    hold->click();
    EXPECT_EQ(takeQueued(), QList<Queued>({{ArborEvent::HoldActive, 1.0f, {}}}));
    EXPECT_FALSE(hold->isChecked());

    sound({ArborRatio(3, 2)});
    hold->click();
    // With a note sounding the same event leaves the button checked, and a second click queues
    // HoldActive 0.
    EXPECT_EQ(takeQueued(), QList<Queued>({{ArborEvent::HoldActive, 1.0f, {}}}));
    EXPECT_TRUE(hold->isChecked());
    hold->click();
    EXPECT_EQ(takeQueued(), QList<Queued>({{ArborEvent::HoldActive, 0.0f, {}}}));
    EXPECT_FALSE(hold->isChecked());
}

TEST_F(MainWindowChordsTest, RowButtonsAreAPair)
{
    build();
    QAbstractButton* first = button("chordRowButton_01");
    QAbstractButton* second = button("chordRowButton_02");
    // Checking one of the pair unchecks the other.
    second->click();
    EXPECT_FALSE(first->isChecked());
    EXPECT_TRUE(second->isChecked());
    // A click on the checked one keeps it checked.
    second->click();
    EXPECT_TRUE(second->isChecked());
    first->click();
    EXPECT_TRUE(first->isChecked());
    EXPECT_FALSE(second->isChecked());
}

// ---------------------------------------------------------------------------
// Banks and presets

TEST_F(MainWindowChordsTest, PresetsAreListedChosenSavedAndLoaded)
{
    // Folders named "*" and like the command entry exist only to show that the bank menu leaves
    // them out.
    for (const char* bank : {"Alpha", "Beta", "*", "-- create new bank --"})
        QDir().mkpath(mChordFolder + "/" + bank);
    // "My.chords.qmch" is listed as "My.chords": only the suffix is dropped. The "*", ".txt" and
    // upper-case ".QMCH" files are left out.
    writeFile(mChordFolder + "/Alpha/My.chords.qmch", "");
    // One line per slot, each holding the slot's ratios and ending in 0: here slot 1 is empty and
    // slot 2 holds 7/4.
    writeFile(mChordFolder + "/Alpha/b.qmch", "0\n7/4 0\n");
    writeFile(mChordFolder + "/Alpha/*.qmch", "");
    writeFile(mChordFolder + "/Alpha/notes.txt", "");
    writeFile(mChordFolder + "/Alpha/Upper.QMCH", "");
    writeFile(mChordFolder + "/Beta/b.qmch", "");
    build();

    // Both menus show "*" at start; folders and files named like the menus'
    // own entries are left out.
    EXPECT_EQ(entries(bankMenu()), QStringList({"*", "Alpha", "Beta", NEW_BANK, REMOVE_BANK}));
    EXPECT_EQ(entries(presetMenu()), QStringList({"*", NEW_PRESET, REMOVE_PRESET}));
    EXPECT_EQ(bankMenu()->currentText(), "*");
    EXPECT_EQ(presetMenu()->currentText(), "*");
    // With no preset chosen, load and save stay disabled.
    EXPECT_FALSE(presetButtonsEnabled());

    pick(bankMenu(), "Alpha");
    EXPECT_EQ(entries(presetMenu()), QStringList({"*", "My.chords", "b", NEW_PRESET, REMOVE_PRESET}));
    EXPECT_EQ(presetMenu()->currentText(), "*");
    EXPECT_FALSE(presetButtonsEnabled());
    pick(presetMenu(), "My.chords");
    EXPECT_TRUE(presetButtonsEnabled());

    // Save writes the memory into the chosen file, replacing it whole: a
    // second name of the old file keeps the old bytes.
    const QString file = mChordFolder + "/Alpha/My.chords.qmch";
    // A hard link to the preset, to see whether save writes into the file or replaces it.
    const QString oldName = mHome.root() + "/old-name";
    ASSERT_EQ(::link(file.toLocal8Bit().constData(), oldName.toLocal8Bit().constData()), 0);
    memory().mStorage.insert(2, {ArborRatio(3, 2), ArborRatio(5, 4)});
    button("saveChordSetSaveButton")->click();
    // Twenty lines, one per slot: slot 2 holds "3/2 5/4 0", and slot 1 and slots 3 to 20 hold "0"
    // each.
    EXPECT_EQ(readFile(file), "0\n3/2 5/4 0\n" + QByteArray("0\n").repeated(18));
    // The link still reads the old empty bytes, so save put a new file in place rather than
    // writing into the old one.
    EXPECT_EQ(readFile(oldName), "");

    // Load replaces the memory and refreshes the buttons.
    pick(presetMenu(), "b");
    // Load from "b" leaves only slot 2, holding 7/4, and only button 2 checked.
    button("saveChordSetLoadButton")->click();
    EXPECT_EQ(memory().mStorage.keys(), QList<int>({2}));
    EXPECT_EQ(memory().mStorage.value(2), QList<ArborRatio>({ArborRatio(7, 4)}));
    EXPECT_EQ(checkedChordButtons(), QList<int>({2}));
    pick(presetMenu(), "My.chords");
    button("saveChordSetLoadButton")->click();
    EXPECT_EQ(memory().mStorage.value(2), QList<ArborRatio>({ArborRatio(3, 2), ArborRatio(5, 4)}));
    EXPECT_TRUE(answeredBoxes().isEmpty());

    // Another bank: the preset is no longer chosen, even where a preset of
    // the same name exists.
    pick(presetMenu(), "b");
    // Choosing Beta, although Beta holds a "b" too, leaves "*" shown.
    pick(bankMenu(), "Beta");
    EXPECT_EQ(entries(presetMenu()), QStringList({"*", "b", NEW_PRESET, REMOVE_PRESET}));
    EXPECT_EQ(presetMenu()->currentText(), "*");
    EXPECT_FALSE(presetButtonsEnabled());

    // The same bank again shows the chosen preset again, unless it is gone.
    pick(presetMenu(), "b");
    // Beta is chosen again, and the preset picked there shows again.
    pick(bankMenu(), "Beta");
    EXPECT_EQ(presetMenu()->currentText(), "b");
    EXPECT_TRUE(presetButtonsEnabled());
    // Once the file is gone, choosing the bank again shows "*".
    QFile::remove(mChordFolder + "/Beta/b.qmch");
    pick(bankMenu(), "Beta");
    EXPECT_EQ(presetMenu()->currentText(), "*");
    EXPECT_FALSE(presetButtonsEnabled());

    // Back to "*": nothing chosen.
    pick(presetMenu(), "*");
    // With no bank, the preset menu lists only "*" and the commands.
    pick(bankMenu(), "*");
    EXPECT_EQ(entries(presetMenu()), QStringList({"*", NEW_PRESET, REMOVE_PRESET}));
    EXPECT_FALSE(presetButtonsEnabled());
}

TEST_F(MainWindowChordsTest, LoadAndSaveNeverActOnTheNoneMarker)
{
    QDir().mkpath(mChordFolder + "/Alpha");
    build();
    pick(bankMenu(), "Alpha");
    // The snapshot and slot 1 must both survive the calls below.
    const QStringList before = tree();
    memory().mStorage.insert(1, {ArborRatio(3, 2)});
    // Even when called while the menus show "*" (the buttons are disabled).
    QMetaObject::invokeMethod(mApp->mMainWindow, "on_saveChordSetSaveButton_clicked");
    // The slots are called by name, as a disabled button cannot be clicked; save is called once
    // more after the bank is set back to "*".
    QMetaObject::invokeMethod(mApp->mMainWindow, "on_saveChordSetLoadButton_clicked");
    pick(bankMenu(), "*");
    QMetaObject::invokeMethod(mApp->mMainWindow, "on_saveChordSetSaveButton_clicked");
    EXPECT_EQ(tree(), before);
    // In particular no file is made from the "*" entry.
    EXPECT_FALSE(QFileInfo::exists(mChordFolder + "/Alpha/*.qmch"));
    EXPECT_EQ(memory().mStorage.keys(), QList<int>({1}));
    EXPECT_TRUE(answeredBoxes().isEmpty());
}

TEST_F(MainWindowChordsTest, LoadAndSaveFailuresAreReportedAndKeepTheMemory)
{
    QDir().mkpath(mChordFolder + "/Alpha");
    // A ratio with denominator 0, which the load refuses.
    writeFile(mChordFolder + "/Alpha/bad.qmch", "3/0 0\n");
    writeFile(mChordFolder + "/Alpha/good.qmch", "");
    build();
    pick(bankMenu(), "Alpha");
    memory().mStorage.insert(4, {ArborRatio(3, 2)});
    mApp->mMainWindow->refreshChordButtons();

    // After the failed load, slot 4 and its button are as before.
    pick(presetMenu(), "bad");
    button("saveChordSetLoadButton")->click();
    EXPECT_EQ(answeredBoxes(), QStringList({"Error: Could not load preset from disk!"}));
    EXPECT_EQ(memory().mStorage.value(4), QList<ArborRatio>({ArborRatio(3, 2)}));
    EXPECT_EQ(checkedChordButtons(), QList<int>({4}));

    // A folder in the way of the file.
    pick(presetMenu(), "good");
    // A folder now stands where the chosen preset file was.
    QFile::remove(mChordFolder + "/Alpha/good.qmch");
    QDir().mkpath(mChordFolder + "/Alpha/good.qmch");
    clearAnsweredBoxes();
    button("saveChordSetSaveButton")->click();
    EXPECT_EQ(answeredBoxes(), QStringList({"Error: Could not safe preset to disk!"}));
    // The save fails with a notice, and the folder stays.
    EXPECT_TRUE(QFileInfo(mChordFolder + "/Alpha/good.qmch").isDir());
}

TEST_F(MainWindowChordsTest, CreatingBanksAndPresets)
{
    build();

    // Cancelled or empty: nothing happens and "*" shows again.
    answerName("strings", false);
    // Two answers are planned and two picks take them in order: the first is cancelled, the second
    // gives an empty name.
    pick(bankMenu(), NEW_BANK);
    answerName("");
    pick(bankMenu(), NEW_BANK);
    ASSERT_EQ(mSeen.size(), 2);
    EXPECT_EQ(mSeen[0].title, "New bank");
    EXPECT_EQ(mSeen[0].text, "Create bank with name:");
    EXPECT_TRUE(mSeen[0].parentIsWindow);
    EXPECT_EQ(bankMenu()->currentText(), "*");
    // Neither made anything in the chords folder.
    EXPECT_EQ(QDir(mChordFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    EXPECT_TRUE(answeredBoxes().isEmpty());

    // A new bank is made, chosen and lists no presets.
    answerName("strings");
    // The new bank is made, listed, and chosen at once.
    pick(bankMenu(), NEW_BANK);
    EXPECT_TRUE(QFileInfo(mChordFolder + "/strings").isDir());
    EXPECT_EQ(entries(bankMenu()), QStringList({"*", "strings", NEW_BANK, REMOVE_BANK}));
    EXPECT_EQ(bankMenu()->currentText(), "strings");
    EXPECT_EQ(entries(presetMenu()), QStringList({"*", NEW_PRESET, REMOVE_PRESET}));
    EXPECT_FALSE(presetButtonsEnabled());

    // Once more: it exists already.
    answerName("strings");
    // A bank of that name exists already: a notice, and the bank stays chosen.
    pick(bankMenu(), NEW_BANK);
    EXPECT_EQ(answeredBoxes(), QStringList({"Error: Could not create bank. It might already exist or name is invalid!"}));
    EXPECT_EQ(bankMenu()->currentText(), "strings");

    // A new preset is an empty file, chosen at once.
    answerName("intro");
    // The new preset is an empty file, listed and chosen at once.
    pick(presetMenu(), NEW_PRESET);
    EXPECT_EQ(mSeen.last().title, "New preset");
    EXPECT_EQ(mSeen.last().text, "Create preset with name:");
    const QString intro = mChordFolder + "/strings/intro.qmch";
    ASSERT_TRUE(QFileInfo(intro).isFile());
    EXPECT_EQ(QFileInfo(intro).size(), 0);
    EXPECT_EQ(entries(presetMenu()), QStringList({"*", "intro", NEW_PRESET, REMOVE_PRESET}));
    EXPECT_EQ(presetMenu()->currentText(), "intro");
    EXPECT_TRUE(presetButtonsEnabled());

    // Loading the still empty file empties the memory.
    memory().mStorage.insert(9, {ArborRatio(3, 2)});
    mApp->mMainWindow->refreshChordButtons();
    // Loading the empty file leaves no slot stored and no button checked.
    button("saveChordSetLoadButton")->click();
    EXPECT_TRUE(memory().isStorageEmpty());
    EXPECT_TRUE(checkedChordButtons().isEmpty());

    // The same name again is refused; the chosen preset shows again.
    clearAnsweredBoxes();
    // The same name again: the notice shows, and the existing preset stays chosen.
    answerName("intro");
    pick(presetMenu(), NEW_PRESET);
    EXPECT_EQ(answeredBoxes(), QStringList({"Preset name already exists!"}));
    EXPECT_EQ(presetMenu()->currentText(), "intro");
    EXPECT_TRUE(presetButtonsEnabled());

    // With no bank chosen a new preset makes nothing.
    pick(bankMenu(), "*");
    // With no bank chosen, no name dialog opens and nothing is written.
    const QStringList before = tree();
    const int seen = mSeen.size();
    pick(presetMenu(), NEW_PRESET);
    EXPECT_EQ(presetMenu()->currentText(), "*");
    EXPECT_EQ(mSeen.size(), seen);
    EXPECT_EQ(tree(), before);
}

TEST_F(MainWindowChordsTest, ABankNeedsAnExistingMainFolder)
{
    mApp->mSettings.lastDirPath = mHome.root() + "/nowhere";
    // The main folder does not exist, and creating a bank must not make it.
    build();
    answerName("strings");
    pick(bankMenu(), NEW_BANK);
    EXPECT_EQ(answeredBoxes(),
              QStringList({"Error: Main directory does not exist. Please choose a directory first!"}));
    EXPECT_FALSE(QFileInfo::exists(mHome.root() + "/nowhere"));
    EXPECT_EQ(bankMenu()->currentText(), "*");
}

TEST_F(MainWindowChordsTest, NamesThatWouldLeaveTheirFolderAreRefused)
{
    QDir().mkpath(mChordFolder + "/Alpha");
    build();
    // Names with separators, dot names, "*", paths that reach out of the folder, a line break and
    // the menu's own command texts.
    const QStringList bankNames = {"a/b", "a\\b", ".", "..", "*", "../escape", "/tmp", "x\ny", NEW_BANK, REMOVE_BANK};
    const QStringList before = tree();
    for (const QString& name : bankNames) {
        SCOPED_TRACE(name.toStdString());
        clearAnsweredBoxes();
        answerName(name);
        // Each name is refused with the same notice, and the tree stays as before.
        pick(bankMenu(), NEW_BANK);
        EXPECT_EQ(answeredBoxes(),
                  QStringList({"Error: Could not create bank. It might already exist or name is invalid!"}));
        EXPECT_EQ(bankMenu()->currentText(), "*");
        EXPECT_EQ(tree(), before);
    }

    pick(bankMenu(), "Alpha");
    const QStringList presetNames = {"a/b", "a\\b", ".", "..", "*", "../../escape", "x\ty", NEW_PRESET, REMOVE_PRESET};
    for (const QString& name : presetNames) {
        SCOPED_TRACE(name.toStdString());
        clearAnsweredBoxes();
        answerName(name);
        // Preset names are refused in the same way inside the Alpha bank.
        pick(presetMenu(), NEW_PRESET);
        EXPECT_EQ(answeredBoxes(), QStringList({"Error: Failed to create preset file on the disk. Name is invalid!"}));
        EXPECT_EQ(presetMenu()->currentText(), "*");
        EXPECT_FALSE(presetButtonsEnabled());
        EXPECT_EQ(tree(), before);
    }
}

TEST_F(MainWindowChordsTest, RemovingPresetsAndBanks)
{
    QDir().mkpath(mChordFolder + "/Alpha");
    writeFile(mChordFolder + "/Alpha/one.qmch", "");
    writeFile(mChordFolder + "/Alpha/two.qmch", "");
    build();

    // Nothing chosen: "*" again without a question.
    pick(bankMenu(), REMOVE_BANK);
    // With nothing chosen, either remove command just shows "*" again and asks nothing.
    EXPECT_EQ(bankMenu()->currentText(), "*");
    pick(bankMenu(), "Alpha");
    pick(presetMenu(), REMOVE_PRESET);
    EXPECT_EQ(presetMenu()->currentText(), "*");
    EXPECT_TRUE(mSeen.isEmpty());
    EXPECT_TRUE(answeredBoxes().isEmpty());

    // A preset: No keeps it, Yes removes it.
    pick(presetMenu(), "one");
    // No keeps the preset and leaves it chosen.
    answerBox(QMessageBox::No);
    pick(presetMenu(), REMOVE_PRESET);
    ASSERT_EQ(mSeen.size(), 1);
    EXPECT_EQ(mSeen[0].title, "Remove preset");
    EXPECT_EQ(mSeen[0].text, "Are you sure you want to remove preset 'one'? This cannot be undone!");
    EXPECT_TRUE(mSeen[0].parentIsWindow);
    EXPECT_EQ(presetMenu()->currentText(), "one");
    EXPECT_TRUE(QFileInfo::exists(mChordFolder + "/Alpha/one.qmch"));
    answerBox(QMessageBox::Yes);
    // Yes removes the file, drops it from the menu, and shows "*".
    pick(presetMenu(), REMOVE_PRESET);
    EXPECT_FALSE(QFileInfo::exists(mChordFolder + "/Alpha/one.qmch"));
    EXPECT_EQ(entries(presetMenu()), QStringList({"*", "two", NEW_PRESET, REMOVE_PRESET}));
    EXPECT_EQ(presetMenu()->currentText(), "*");
    EXPECT_FALSE(presetButtonsEnabled());

    // A bank: No keeps it, Yes removes it with its presets.
    answerBox(QMessageBox::No);
    // No keeps the bank; Yes removes the folder together with its presets.
    pick(bankMenu(), REMOVE_BANK);
    EXPECT_EQ(mSeen.last().title, "Remove bank");
    EXPECT_EQ(mSeen.last().text,
              "Are you sure you want to remove bank 'Alpha' and all containing presets? This cannot be undone!");
    EXPECT_EQ(bankMenu()->currentText(), "Alpha");
    answerBox(QMessageBox::Yes);
    pick(bankMenu(), REMOVE_BANK);
    EXPECT_FALSE(QFileInfo::exists(mChordFolder + "/Alpha"));
    EXPECT_EQ(entries(bankMenu()), QStringList({"*", NEW_BANK, REMOVE_BANK}));
    EXPECT_EQ(bankMenu()->currentText(), "*");
    EXPECT_FALSE(presetButtonsEnabled());
}

TEST_F(MainWindowChordsTest, RemovingABankThatIsALinkRemovesOnlyTheLink)
{
    const QString elsewhere = mHome.root() + "/elsewhere";
    QDir().mkpath(elsewhere);
    writeFile(elsewhere + "/keep.qmch", "0\n");
    // The bank is a link to a folder outside the chords folder.
    ASSERT_TRUE(QFile::link(elsewhere, mChordFolder + "/Linked"));
    build();
    pick(bankMenu(), "Linked");
    EXPECT_EQ(entries(presetMenu()), QStringList({"*", "keep", NEW_PRESET, REMOVE_PRESET}));
    answerBox(QMessageBox::Yes);
    pick(bankMenu(), REMOVE_BANK);
    // After removal no link is left in the chords folder, and the folder it pointed at keeps its
    // file.
    EXPECT_FALSE(QFileInfo(mChordFolder + "/Linked").isSymLink());
    EXPECT_EQ(readFile(elsewhere + "/keep.qmch"), "0\n");
}

TEST_F(MainWindowChordsTest, ChoosingAnotherMainFolder)
{
    QDir().mkpath(mChordFolder + "/Alpha");
    writeFile(mChordFolder + "/Alpha/one.qmch", "");
    const QString other = mHome.root() + "/other";
    QDir().mkpath(other + "/Gamma");
    build();
    pick(bankMenu(), "Alpha");
    pick(presetMenu(), "one");
    ASSERT_TRUE(presetButtonsEnabled());

    // Cancelled: nothing changes.
    button("saveChordDirectoryButton")->click();
    // With no answer planned, the folder dialog ends without a choice, and the main folder and
    // preset are kept.
    EXPECT_EQ(mApp->mSettings.lastDirPath, mChordFolder);
    EXPECT_EQ(presetMenu()->currentText(), "one");

    answerFolder(other);
    button("saveChordDirectoryButton")->click();
    ASSERT_EQ(mSeen.size(), 1);
    EXPECT_EQ(mSeen[0].title, "Choose Directory");
    // The dialog opened at the current main folder.
    EXPECT_EQ(mSeen[0].text, QDir(mChordFolder).absolutePath());
    EXPECT_TRUE(mSeen[0].parentIsWindow);
    // Compared as absolute paths, since the stored path may be written in another form.
    EXPECT_EQ(QDir(mApp->mSettings.lastDirPath).absolutePath(), QDir(other).absolutePath());
    EXPECT_EQ(entries(bankMenu()), QStringList({"*", "Gamma", NEW_BANK, REMOVE_BANK}));
    // The new main folder's banks are listed, and neither menu keeps a choice.
    EXPECT_EQ(bankMenu()->currentText(), "*");
    EXPECT_EQ(presetMenu()->currentText(), "*");
    EXPECT_FALSE(presetButtonsEnabled());
}

} // namespace
