#include "model/StoreAndRecall.h"
#include "tests/ui/MainWindowFixture.h"
#include "ui/PrimeToggleButton.h"
#include "ui/TransposeButton.h"
#include "ui/TransposeWidget.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QSignalSpy>
#include <QStackedWidget>

#include <functional>

namespace {

using namespace mainwindowtest;

class MainWindowKeysTest : public MainWindowTest
{
protected:
    // Keeps the names of the form's buttons as they are clicked.
    void recordClicks()
    {
        for (QAbstractButton* b : mApp->mMainWindow->findChildren<QAbstractButton*>()) {
            if (!b->objectName().isEmpty())
                QObject::connect(b, &QAbstractButton::clicked, b, [this, b] { mClicked << b->objectName(); });
        }
    }

    TransposeWidget* bar() const { return child<TransposeWidget>("transposeWidget"); }
    // The keyboard's row of the transpose bar, as its halo shows it.
    QList<int> haloRows() const
    {
        QList<int> rows;
        for (int i = 0; i < 12; ++i) {
            if (bar()->toggleAt(i)->isHaloVisible())
                rows << i;
        }
        return rows;
    }
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(mApp->mMainWindow, Qt::Key(key), modifiers);
    }
    // Drags the slider to the position and lets it go; what the drag itself
    // queued is dropped.
    void dragAndRelease(QSlider* slider, int position)
    {
        slider->setSliderDown(true);
        slider->setSliderPosition(position);
        takeQueued();
        slider->setSliderDown(false);
    }

    // A case of a key table begins: its set-up runs, and what the set-up
    // queued and clicked is dropped.
    // The player at 1/1 and 440 Hz, and the arbor told so.
    void transposeToOneOne()
    {
        const ArborEvent base(ArborEvent::SetBaseFrequency, 440.0f);
        const ArborEvent reset(ArborEvent::TransposePrime, 0.0f);
        mApp->mPlayer.queueEventGui(&base);
        mApp->mPlayer.queueEventGui(&reset);
        runPlayer();
        QCoreApplication::processEvents();
        ASSERT_EQ(mApp->mArbor.mTranspose, ArborRatio(1, 1));
    }
    // The player five octaves up from 440 Hz (14080 Hz, the last octave
    // that sounds), and the arbor told so: its step up is disabled.
    void transposeToLimit()
    {
        transposeToOneOne();
        const ArborEvent up(ArborEvent::TransposePrime, 2.0f);
        for (int i = 0; i < 5; ++i)
            mApp->mPlayer.queueEventGui(&up);
        runPlayer();
        QCoreApplication::processEvents();
        ASSERT_EQ(mApp->mArbor.mTranspose, ArborRatio(32, 1));
        ASSERT_FALSE(bar()->upButtonAt(1)->isEnabled());
    }
    // Events that a case queued (and takeQueued took) reach the player now,
    // all before any report of theirs returns, as quick presses do; then the
    // reports reach the arbor.
    void runQueuedAgain(const QList<Queued>& events)
    {
        for (const Queued& queued : events) {
            const ArborEvent event(ArborEvent::Type(queued.type), queued.value);
            mApp->mPlayer.queueEventGui(&event);
        }
        runPlayer();
        QCoreApplication::processEvents();
    }

    void beginCase(const std::function<void()>& setup)
    {
        if (setup)
            setup();
        QCoreApplication::processEvents();
        takeQueued();
        mClicked.clear();
        clearAnsweredBoxes();
    }

    QStringList mClicked;
};

constexpr Qt::KeyboardModifiers NONE = Qt::NoModifier;
constexpr Qt::KeyboardModifiers CTRL = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers ALT = Qt::AltModifier;
constexpr Qt::KeyboardModifiers SHIFT = Qt::ShiftModifier;

Queued event(ArborEvent::Type type, float value = 1.0f)
{
    return {type, value, {}};
}

TEST_F(MainWindowKeysTest, TheKeyboardMap)
{
    MainWindow* window = buildWithSine();
    takeOverAudioThread();
    recordClicks();
    StoreAndRecall& memory = mApp->mStoreAndRecall;
    Settings& settings = mApp->mSettings;
    QSlider* volume = slider("volumeSlider");
    auto setVolume = [=](int value) { return [=] { volume->setValue(value); }; };
    auto volumeIs = [=](int value) { return [=] { EXPECT_EQ(volume->value(), value); }; };
    auto checked = [this](const char* name, bool on) {
        return [=, this] { EXPECT_EQ(button(name)->isChecked(), on) << name; };
    };
    auto highlightedRow = [this](int row) {
        return [=, this] {
            EXPECT_EQ(bar()->highlighted(), row);
            EXPECT_EQ(haloRows(), QList<int>({row}));
        };
    };
    auto keys = [this](int key, int times) {
        return [=, this] {
            for (int i = 0; i < times; ++i)
                press(key);
        };
    };
    auto glissOffCentre = [this] {
        slider("glissSliderBig")->setValue(10);
        slider("glissFineSliderBig")->setValue(390);
    };

    const struct
    {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        std::function<void()> setup;
        QList<Queued> events;
        QStringList clicked;
        std::function<void()> check;
        // Keys pressed once each after the presses, as quickly.
        QList<int> thenKeys = {};
    } cases[] = {
        // Digits work on the chosen row of chord buttons; 0 counts as 10.
        {"1 in row 0", Qt::Key_1, NONE, {}, {}, {"chordButton_01"}, {}},
        {"J chooses row 1", Qt::Key_J, NONE, {}, {}, {}, checked("chordRowButton_02", true)},
        {"0 in row 1", Qt::Key_0, NONE, {}, {}, {"chordButton_20"}, {}},
        {"Alt+3 in row 1 stores into slot 13", Qt::Key_3, ALT, [this] { sound({ArborRatio(3, 2)}); }, {}, {},
         [&] {
             EXPECT_EQ(memory.mStorage.value(13), QList<ArborRatio>({ArborRatio(3, 2)}));
             EXPECT_TRUE(chordButton(13)->isChecked());
             EXPECT_TRUE(answeredBoxes().isEmpty());
         }},
        {"Shift+U chooses row 0", Qt::Key_U, SHIFT, {}, {}, {}, checked("chordRowButton_02", false)},
        {"5 in row 0", Qt::Key_5, NONE, {}, {}, {"chordButton_05"}, checked("chordRowButton_01", true)},
        {"Ctrl+Shift+1", Qt::Key_1, CTRL | SHIFT, {}, {}, {}, {}},
        {"1 on the keypad", Qt::Key_1, Qt::KeypadModifier, {}, {}, {}, {}},
        {"Alt+Shift+2", Qt::Key_2, ALT | SHIFT, {}, {}, {}, [&] { EXPECT_TRUE(memory.isChordEmpty(2)); }},

        // The arrows work on the highlighted row of the transpose bar.
        {"Left on prime 2", Qt::Key_Left, NONE, {}, {event(ArborEvent::TransposePrime, -2.0f)}, {}, {}},
        {"Right on prime 2", Qt::Key_Right, SHIFT, {}, {event(ArborEvent::TransposePrime, 2.0f)}, {}, {}},
        {"Up at the top row", Qt::Key_Up, NONE, {}, {}, {}, highlightedRow(1)},
        {"Down", Qt::Key_Down, NONE, {}, {}, {}, highlightedRow(2)},
        {"Right on prime 3", Qt::Key_Right, NONE, {}, {event(ArborEvent::TransposePrime, 3.0f)}, {}, {}},
        {"X on prime 3 (toggle disabled)", Qt::Key_X, NONE, {}, {}, {}, {}},
        {"Up", Qt::Key_Up, CTRL, {}, {}, {}, highlightedRow(1)},
        {"Down at the bottom row", Qt::Key_Down, NONE, keys(Qt::Key_Down, 10), {}, {}, highlightedRow(11)},
        {"X on prime 31", Qt::Key_X, NONE, {}, {event(ArborEvent::TogglePrimeEnabled, 31.0f)}, {}, {}},
        {"Alt+Ctrl+X on prime 31", Qt::Key_X, ALT | CTRL, {}, {event(ArborEvent::TogglePrimeEnabled, 31.0f)}, {},
         {}},
        {"Alt+X", Qt::Key_X, ALT, {}, {event(ArborEvent::ResetSelectedNodesDeselect)}, {}, {}},
        {"Backspace", Qt::Key_Backspace, NONE, [this] { mApp->mArbor.onTransposed(ArborRatio(3, 2), 3); },
         {event(ArborEvent::TransposePrime, 0.0f)}, {"resetButton"}, {}},
        {"Equals sign", Qt::Key_Equal, NONE, {}, {event(ArborEvent::TransposePrime, 0.0f)}, {"resetButton"}, {}},

        // The Escape family: the Ctrl test comes first.
        {"Escape", Qt::Key_Escape, NONE, {}, {event(ArborEvent::AllNotesOff)}, {}, {}},
        {"Shift+Escape", Qt::Key_Escape, SHIFT, {}, {event(ArborEvent::AllNotesOff)}, {}, {}},
        {"Alt+Shift+Escape", Qt::Key_Escape, ALT | SHIFT, {}, {event(ArborEvent::DeselectAll)}, {}, {}},
        {"Ctrl+Escape", Qt::Key_Escape, CTRL, {}, {event(ArborEvent::AllNotesOffIncludingHeld)}, {"stopAllButton"},
         {}},
        {"Ctrl+Alt+Escape", Qt::Key_Escape, CTRL | ALT, {}, {event(ArborEvent::AllNotesOffIncludingHeld)},
         {"stopAllButton"}, {}},

        // Colour modes and views.
        {"R", Qt::Key_R, NONE, {}, {}, {}, [&] { EXPECT_EQ(settings.absRelView, 0); }},
        {"Shift+A", Qt::Key_A, SHIFT, {}, {}, {}, [&] { EXPECT_EQ(settings.absRelView, 0); }},
        {"A", Qt::Key_A, NONE, {}, {}, {}, [&] { EXPECT_EQ(settings.absRelView, 1); }},
        {"B", Qt::Key_B, SHIFT, {}, {}, {"soundgrapeBWButton"}, [&] { EXPECT_EQ(settings.soundGrapeNotation, 2); }},
        {"C", Qt::Key_C, NONE, {}, {}, {"soundgrapeColourButton"},
         [&] { EXPECT_EQ(settings.soundGrapeNotation, 1); }},
        {"F", Qt::Key_F, SHIFT, {}, {}, {},
         [this] { EXPECT_EQ(child<QStackedWidget>("centralStack")->currentIndex(), 0); }},
        {"G", Qt::Key_G, NONE, {}, {}, {},
         [this] { EXPECT_EQ(child<QStackedWidget>("centralStack")->currentIndex(), 1); }},
        {"Ctrl+F", Qt::Key_F, CTRL | SHIFT, {}, {}, {"expandArborButton"}, {}},

        // Chord modes.
        {"Ctrl+A: additive", Qt::Key_A, CTRL, {}, {}, {}, checked("chordAdditiveRecallButton", true)},
        {"Ctrl+A: alternating", Qt::Key_A, CTRL, {}, {}, {}, [=] {
             checked("chordAdditiveRecallButton", false)();
             checked("chordAlternatingRecallButton", true)();
         }},
        {"Ctrl+A: none", Qt::Key_A, CTRL, {}, {}, {}, checked("chordAlternatingRecallButton", false)},
        {"Alt+A", Qt::Key_A, ALT, {}, {event(ArborEvent::SelectAllSounding)}, {}, {}},
        {"Ctrl+C", Qt::Key_C, CTRL, {}, {}, {"chordClearButton"}, checked("chordClearButton", true)},
        {"Ctrl+T", Qt::Key_T, CTRL, {}, {}, {"chordStoreToButton"}, checked("chordClearButton", false)},
        {"Alt+C", Qt::Key_C, ALT, [&] { memory.clearAll(); }, {}, {"chordClearAllButton"}, {}},
        {"Alt+T", Qt::Key_T, ALT, {}, {event(ArborEvent::ToggleAllSelected)}, {}, {}},
        {"H with nothing sounding", Qt::Key_H, NONE, [this] { silence(); }, {event(ArborEvent::HoldActive)},
         {"chordHoldButton"}, checked("chordHoldButton", false)},
        {"Alt+H while hold is on", Qt::Key_H, ALT,
         [this] {
             sound({ArborRatio(5, 4)});
             button("chordHoldButton")->setChecked(true);
         },
         {event(ArborEvent::HoldActive)}, {"chordHoldButton"}, checked("chordHoldButton", true)},
        // The Load and Save buttons are disabled while no preset is chosen.
        {"Ctrl+L", Qt::Key_L, CTRL, {}, {}, {}, {}},
        {"Ctrl+S", Qt::Key_S, CTRL, {}, {}, {}, {}},

        // Volume, at its limits.
        {"K at 1", Qt::Key_K, NONE, setVolume(1), {}, {}, volumeIs(1)},
        {"K at 10", Qt::Key_K, NONE, setVolume(10), {event(ArborEvent::MasterVolumeSet, 8.0f / 140.0f)}, {},
         volumeIs(8)},
        {"O at 139", Qt::Key_O, NONE, setVolume(139), {}, {}, volumeIs(139)},
        {"O at 138", Qt::Key_O, ALT, setVolume(138), {event(ArborEvent::MasterVolumeSet, 1.0f)}, {}, volumeIs(140)},
        {"Ctrl+O", Qt::Key_O, CTRL, {}, {event(ArborEvent::MasterVolumeSet, 105.0f / 140.0f)}, {}, volumeIs(105)},
        {"Ctrl+K", Qt::Key_K, CTRL | SHIFT, {}, {event(ArborEvent::MasterVolumeSet, 0.0f)}, {}, volumeIs(0)},

        // Glissando sliders and macros.
        {"Ctrl+G hides the shown slider", Qt::Key_G, CTRL, [this] { button("glissButton")->click(); }, {}, {},
         checked("glissButton", false)},
        {"Ctrl+Alt+G shows it again", Qt::Key_G, CTRL | ALT, {}, {}, {}, checked("glissButton", true)},
        {"Alt+G", Qt::Key_G, ALT | SHIFT, glissOffCentre,
         {event(ArborEvent::GlissTwo, 0.5f), event(ArborEvent::GlissOne, 0.5f)}, {}, {}},
        {"Alt+S", Qt::Key_S, ALT,
         [=] {
             window->onMacroDefaultsReceived({0.25f});
             glissOffCentre();
         },
         {event(ArborEvent::SetMacro1, 0.25f), event(ArborEvent::GlissTwo, 0.5f), event(ArborEvent::GlissOne, 0.5f)},
         {}, {}},
        {"Alt+M", Qt::Key_M, ALT, {}, {event(ArborEvent::SetMacro1, 0.25f)}, {}, {}},
        {"Alt+Ctrl+M", Qt::Key_M, ALT | CTRL, {}, {event(ArborEvent::SetMacro1, 0.25f)}, {}, {}},

        // Mono and poly.
        {"M", Qt::Key_M, NONE, {}, {event(ArborEvent::SetMonophonic, 1.0f)}, {}, [=] {
             checked("monoButton", true)();
             checked("polyButton", false)();
         }},
        {"P", Qt::Key_P, CTRL, {}, {event(ArborEvent::SetMonophonic, 0.0f)}, {}, [=] {
             checked("monoButton", false)();
             checked("polyButton", true)();
         }},

        // Resets.
        {"Ctrl+Alt+N", Qt::Key_N, CTRL | ALT, {}, {event(ArborEvent::ResetAllNodesDeselect)}, {}, {}},
        {"Alt+N", Qt::Key_N, ALT, {}, {event(ArborEvent::ResetAllNodes)}, {}, {}},
        {"Alt+Shift+N", Qt::Key_N, ALT | SHIFT, {}, {}, {"normalizeRatiosButton"}, {}},
        {"N", Qt::Key_N, NONE, {}, {}, {"normalizeRatiosButton"}, {}},
        {"Ctrl+Alt+R", Qt::Key_R, CTRL | ALT | SHIFT, {}, {event(ArborEvent::ResetAllNodesAndMacrosDeselect)}, {},
         {}},
        {"Alt+Shift+R", Qt::Key_R, ALT | SHIFT, {}, {event(ArborEvent::ResetAllNodesAndMacros)}, {}, {}},
        {"Ctrl+Alt+Z", Qt::Key_Z, CTRL | ALT, {}, {event(ArborEvent::ResetSelectedNodesDeselect)}, {}, {}},
        {"Alt+Z", Qt::Key_Z, ALT, {}, {event(ArborEvent::ResetSelectedNodes)}, {}, {}},
        {"Z", Qt::Key_Z, NONE, {}, {}, {}, {}},
        {"Alt+Shift+Z", Qt::Key_Z, ALT | SHIFT, {}, {}, {}, {}},

        // Keys outside the map.
        {"Q", Qt::Key_Q, NONE, {}, {}, {}, {}},
        {"Ctrl+L with Shift", Qt::Key_L, CTRL | SHIFT, {}, {}, {}, {}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        beginCase(c.setup);

        // A key's click acts before the press returns.
        press(c.key, c.modifiers);
        EXPECT_EQ(takeQueued(), c.events);
        EXPECT_EQ(mClicked, c.clicked);
        if (c.check)
            c.check();
    }
}

// Every press of a key that works a button acts at once, and once, however
// quickly the presses follow each other (here back to back, quicker than any
// typist), and so does every auto-repeat of a held key: in order, each
// press running the button's slot once. The button shows itself pressed for
// a moment; letting it up clicks nothing more. A disabled button does
// nothing at all.
TEST_F(MainWindowKeysTest, QuickPressesEachActOnceInOrder)
{
    buildWithSine();
    takeOverAudioThread();
    recordClicks();
    mApp->mStoreAndRecall.mStorage.insert(1, {ArborRatio(3, 2)});
    mApp->mStoreAndRecall.mStorage.insert(12, {ArborRatio(5, 4)});
    auto times = [](int n, const Queued& e) { return QList<Queued>(n, e); };
    auto names = [](int n, const QString& name) { return QStringList(n, name); };
    const Queued up = event(ArborEvent::TransposePrime, 2.0f);
    const Queued down = event(ArborEvent::TransposePrime, -2.0f);
    const Queued reset = event(ArborEvent::TransposePrime, 0.0f);
    const Queued recalled = event(ArborEvent::NodesRecalled);
    auto checked = [this](const char* name, bool on) {
        return [=, this] { EXPECT_EQ(button(name)->isChecked(), on) << name; };
    };

    const struct
    {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        int presses;
        // The presses after the first are the auto-repeats of a held key.
        bool held;
        std::function<void()> setup;
        // What the presses queued, the recalled chords' notes left out.
        QList<Queued> events;
        QStringList clicked;
        std::function<void()> check;
        // Keys pressed once each after the presses, as quickly.
        QList<int> thenKeys = {};
    } cases[] = {
        {"Right four times", Qt::Key_Right, NONE, 4, false, {}, times(4, up), {}, {}},
        {"Right held", Qt::Key_Right, NONE, 4, true, {}, times(4, up), {}, {}},
        {"Left three times", Qt::Key_Left, NONE, 3, false, {}, times(3, event(ArborEvent::TransposePrime, -2.0f)),
         {}, {}},
        // Near the limit: from 1/1 at 440 Hz five octaves up keep the 1/1
        // sounding (14080 Hz). Eight presses come before the arbor hears of
        // the first, so each is offered; the player takes the five.
        {"Right eight times from 440 Hz", Qt::Key_Right, NONE, 8, false, [this] { transposeToOneOne(); },
         times(8, up), {},
         [this, times] {
             runQueuedAgain(times(8, event(ArborEvent::TransposePrime, 2.0f)));
             EXPECT_EQ(mApp->mPlayer.transpose(), ArborRatio(32, 1));
             EXPECT_EQ(mApp->mArbor.mTranspose, ArborRatio(32, 1));
             EXPECT_EQ(mApp->mArbor.mTransposeSteps, QList<int>(5, 2));
             EXPECT_FALSE(mApp->mArbor.canTransposeTo(ArborRatio(2, 1)));
         }},
        {"Right held from 440 Hz", Qt::Key_Right, NONE, 7, true, [this] { transposeToOneOne(); }, times(7, up), {},
         [this, times] {
             runQueuedAgain(times(7, event(ArborEvent::TransposePrime, 2.0f)));
             EXPECT_EQ(mApp->mArbor.mTranspose, ArborRatio(32, 1));
         }},
        {"Left eight times from 440 Hz", Qt::Key_Left, NONE, 8, false, [this] { transposeToOneOne(); },
         times(8, event(ArborEvent::TransposePrime, -2.0f)), {},
         [this, times] {
             // 27.5 Hz sounds, 13.75 Hz would not.
             runQueuedAgain(times(8, event(ArborEvent::TransposePrime, -2.0f)));
             EXPECT_EQ(mApp->mArbor.mTranspose, ArborRatio(1, 16));
             transposeToOneOne();
         }},
        // Presses that turn back before the player's report of the first
        // returns count all the same, whatever the buttons still show: from
        // the 1/1 the reset's button is disabled, at the limit the step up's.
        {"Right then Backspace from 440 Hz", Qt::Key_Right, NONE, 1, false, [this] { transposeToOneOne(); }, {up, reset},
         {},
         [this, up, reset] {
             runQueuedAgain({up, reset});
             EXPECT_EQ(mApp->mPlayer.transpose(), ArborRatio(1, 1));
             EXPECT_EQ(mApp->mArbor.mTranspose, ArborRatio(1, 1));
             EXPECT_TRUE(mApp->mArbor.mTransposeSteps.isEmpty());
         },
         {Qt::Key_Backspace}},
        {"Left then Right at the limit", Qt::Key_Left, NONE, 1, false, [this] { transposeToLimit(); }, {down, up}, {},
         [this, down, up] {
             runQueuedAgain({down, up});
             EXPECT_EQ(mApp->mPlayer.transpose(), ArborRatio(32, 1));
             EXPECT_EQ(mApp->mArbor.mTranspose, ArborRatio(32, 1));
             EXPECT_EQ(mApp->mArbor.mTransposeSteps, QList<int>(5, 2));
             transposeToOneOne();
         },
         {Qt::Key_Right}},
        {"1 four times", Qt::Key_1, NONE, 4, false, {}, times(4, recalled), names(4, "chordButton_01"),
         checked("chordButton_01", true)},
        {"2 in row 1 held", Qt::Key_2, NONE, 3, true, [this] { button("chordRowButton_02")->click(); },
         times(3, recalled), names(3, "chordButton_12"), checked("chordButton_12", true)},
        {"X twice on prime 5", Qt::Key_X, NONE, 2, false,
         [this] {
             button("chordRowButton_01")->click();
             press(Qt::Key_Down);
             press(Qt::Key_Down);
         },
         times(2, event(ArborEvent::TogglePrimeEnabled, 5.0f)), {},
         [this] { EXPECT_TRUE(bar()->toggleAt(3)->isChecked()); }},
        {"Backspace twice", Qt::Key_Backspace, NONE, 2, false,
         [this] { mApp->mArbor.onTransposed(ArborRatio(3, 2), 3); }, times(2, event(ArborEvent::TransposePrime, 0.0f)),
         names(2, "resetButton"), {}},
        {"Ctrl+Escape three times", Qt::Key_Escape, CTRL, 3, false, {},
         times(3, event(ArborEvent::AllNotesOffIncludingHeld)), names(3, "stopAllButton"), {}},
        // Hold is checkable: on, then off again; Alt+H turns it on each time.
        {"H twice while a note sounds", Qt::Key_H, NONE, 2, false, [this] { sound({ArborRatio(5, 4)}); },
         {event(ArborEvent::HoldActive, 1.0f), event(ArborEvent::HoldActive, 0.0f)}, names(2, "chordHoldButton"),
         checked("chordHoldButton", false)},
        {"Alt+H twice", Qt::Key_H, ALT, 2, false, {}, times(2, event(ArborEvent::HoldActive, 1.0f)),
         names(2, "chordHoldButton"), checked("chordHoldButton", true)},
        // No preset is chosen: Load is disabled, and is not even shown
        // pressed.
        {"Ctrl+L twice", Qt::Key_L, CTRL, 2, false, {}, {}, {},
         [this] { EXPECT_FALSE(button("saveChordSetLoadButton")->isDown()); }},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        beginCase(c.setup);

        QTest::keyPress(mApp->mMainWindow, Qt::Key(c.key), c.modifiers);
        for (int i = 1; i < c.presses; ++i) {
            if (c.held) {
                QKeyEvent repeat(QEvent::KeyPress, c.key, c.modifiers, QString(), true);
                QCoreApplication::sendEvent(mApp->mMainWindow, &repeat);
            } else {
                QTest::keyRelease(mApp->mMainWindow, Qt::Key(c.key), c.modifiers);
                QTest::keyPress(mApp->mMainWindow, Qt::Key(c.key), c.modifiers);
            }
        }
        QTest::keyRelease(mApp->mMainWindow, Qt::Key(c.key), c.modifiers);
        for (int key : c.thenKeys) {
            QTest::keyPress(mApp->mMainWindow, Qt::Key(key), NONE);
            QTest::keyRelease(mApp->mMainWindow, Qt::Key(key), NONE);
        }

        QList<Queued> events = takeQueued();
        events.removeIf([](const Queued& e) { return e.type == ArborEvent::ToggleRatioNote; });
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(mClicked, c.clicked);
        // Shown pressed, then up again without another click.
        QAbstractButton* clicked = c.clicked.isEmpty() ? nullptr : button(c.clicked.first());
        if (clicked) {
            EXPECT_TRUE(clicked->isDown());
            EXPECT_TRUE(waitUntil([&] { return !clicked->isDown(); }));
            QCoreApplication::processEvents();
            EXPECT_EQ(mClicked, c.clicked);
            EXPECT_TRUE(takeQueued().isEmpty());
        }
        if (c.check)
            c.check();
    }
    EXPECT_TRUE(answeredBoxes().isEmpty());
}

// Keys typed while a patch switch holds the window reach it only once the
// switch lets go, all before the player's report of the first: at the
// limit, Left and then Right both count, and the arbor ends where it began.
TEST_F(MainWindowKeysTest, KeysTypedWhileAPatchOpensTurnBackAtTheLimit)
{
    buildWithSine();
    const ArborEvent base(ArborEvent::SetBaseFrequency, 440.0f);
    mApp->mPlayer.queueEventGui(&base);
    const ArborEvent up(ArborEvent::TransposePrime, 2.0f);
    for (int i = 0; i < 5; ++i)
        mApp->mPlayer.queueEventGui(&up);
    ASSERT_TRUE(waitUntil([&] { return mApp->mArbor.mTranspose == ArborRatio(32, 1); }));
    ASSERT_FALSE(bar()->upButtonAt(1)->isEnabled());

    QSignalSpy transposed(&mApp->mPlayer, &PdPlayer::transposed);
    for (int key : {Qt::Key_Left, Qt::Key_Right}) {
        QCoreApplication::postEvent(mApp->mMainWindow, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
        QCoreApplication::postEvent(mApp->mMainWindow, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier));
    }
    press(Qt::Key_2, CTRL);
    EXPECT_EQ(patchMenu()->currentText(), "Pad");

    ASSERT_TRUE(waitUntil([&] { return transposed.size() >= 2; }))
        << "transposed " << transposed.size() << " times";
    QCoreApplication::processEvents();
    EXPECT_EQ(transposed.size(), 2);
    EXPECT_EQ(transposed[0][0].value<ArborRatio>(), ArborRatio(16, 1));
    EXPECT_EQ(transposed[1][0].value<ArborRatio>(), ArborRatio(32, 1));
    EXPECT_EQ(mApp->mArbor.mTranspose, ArborRatio(32, 1));
    EXPECT_EQ(mApp->mArbor.mTransposeSteps, QList<int>(5, 2));
    EXPECT_TRUE(mApp->mPlayer.isPatchOpen());
    EXPECT_TRUE(answeredBoxes().isEmpty());
}

TEST_F(MainWindowKeysTest, CtrlAndADigitLoadsThatPatchMenuEntry)
{
    buildWithSine();
    QComboBox* menu = patchMenu();
    ASSERT_EQ(menuTexts(), QStringList({"Bell", "Pad", "Pluck", "Sine"}));
    press(Qt::Key_1, CTRL);
    EXPECT_EQ(menu->currentText(), "Bell");
    press(Qt::Key_3, CTRL);
    EXPECT_EQ(menu->currentText(), "Pluck");
    // No tenth entry; with Shift the key is not Ctrl alone.
    press(Qt::Key_0, CTRL);
    press(Qt::Key_4, CTRL | SHIFT);
    EXPECT_EQ(menu->currentText(), "Pluck");
    EXPECT_TRUE(mApp->mPlayer.isPatchOpen());
    EXPECT_TRUE(answeredBoxes().isEmpty());
}

TEST_F(MainWindowKeysTest, SlidersSnapToTheirRestWhenLetGoWithAltHeld)
{
    MainWindow* window = buildWithSine();
    takeOverAudioThread();
    // Defaults for macros 1 to 3 only; macro 2 has none.
    window->onMacroDefaultsReceived({0.5f, -1.0f, 0.7f});
    takeQueued();

    const struct
    {
        const char* slider;
        int released;
        bool alt;
        int rest;
        QList<Queued> events;
    } cases[] = {
        {"macroSlider1", 10, false, 10, {}},
        {"macroSlider1", 10, true, 60, {event(ArborEvent::SetMacro1, 0.5f)}},
        {"macroSlider2", 100, true, 0, {event(ArborEvent::SetMacro2, 0.0f)}},
        // 120 times 0.7 in single precision is 84, not 83.
        {"macroSlider3", 5, true, 84, {event(ArborEvent::SetMacro3, 0.7f)}},
        {"macroSlider4", 5, true, 5, {}},
        {"glissSliderBig", 10, false, 10, {}},
        {"glissSliderBig", 10, true, 200, {event(ArborEvent::GlissOne, 0.5f)}},
        {"glissFineSliderBig", 390, true, 200, {event(ArborEvent::GlissTwo, 0.5f)}},
        {"volumeSlider", 20, false, 20, {}},
        {"volumeSlider", 20, true, 105, {event(ArborEvent::MasterVolumeSet, 0.75f)}},
    };
    MessageCapture messages;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.slider) + (c.alt ? " with Alt" : " without Alt"));
        if (c.alt)
            QTest::keyPress(window, Qt::Key_Alt, ALT);
        else
            QTest::keyRelease(window, Qt::Key_Alt, NONE);
        QSlider* s = slider(c.slider);
        dragAndRelease(s, c.released);
        EXPECT_EQ(s->value(), c.rest);
        EXPECT_EQ(takeQueued(), c.events);
    }
    EXPECT_TRUE(messages.contains("Alt key pressed"));
    EXPECT_TRUE(messages.contains("Alt key released"));

    // A release of Alt that another window receives does not count.
    QWidget elsewhere;
    QTest::keyPress(window, Qt::Key_Alt, ALT);
    QTest::keyRelease(&elsewhere, Qt::Key_Alt, NONE);
    dragAndRelease(slider("volumeSlider"), 30);
    EXPECT_EQ(slider("volumeSlider")->value(), 105);
    QTest::keyRelease(window, Qt::Key_Alt, NONE);
    dragAndRelease(slider("volumeSlider"), 30);
    EXPECT_EQ(slider("volumeSlider")->value(), 30);
}

} // namespace
