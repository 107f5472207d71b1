#pragma once

#include "model/ArborEvent.h"

#include <QList>
#include <QMainWindow>
#include <QPoint>
#include <QString>
#include <QStringList>

class Arbor;
class ArborLayer;
class ArborView;
class DiagnosticsDialog;
class OptionsDialog;
class PdPlayer;
class QAbstractButton;
class QKeyEvent;
class QLabel;
class QSlider;
class Settings;
class TweakDialog;
class Ui_MainWindow;

namespace filesafety {
class ReplacementFile;
}

// The instrument's one top-level window: the generated form with every
// control, the two arbor layers in the central stack, the readouts of the
// transposition and the voice patch menu. It turns control actions into
// ArborEvents for the player, follows the player's reports (volume, mono,
// macro names, defaults and values, patch stepping, glissando resets) on its
// controls, and switches voice patches.
//
// Nearly every control takes no keyboard focus, so that every key reaches
// the window itself.
//
// Threads: GUI thread only. The player's signals, emitted on the audio
// thread, arrive queued; the arbor's transposition signal arrives directly.
// Patch switches block the GUI thread until the audio thread has closed and
// opened the main patch (never for good: the wait ends when no stream runs).
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(Arbor* arbor);
    ~MainWindow() override;

    // The view of the layer that the central stack shows.
    ArborView* arborView() const;
    // Recolours the shown view's balls and rebuilds its cards.
    void updateArborView();
    // Applies the zoom option to the shown view.
    void updateZoomMode();
    // After the layout constants were edited: silences the notes, reloads the
    // style sheets and the arbor file, and rebuilds the shown drawing.
    void updateTweaks();

    // Plays again what sounds, through the chord memory's scratch slot (after
    // options that change how notes sound).
    void reloadAllSoundingRatios();
    // Chord button n is checked exactly when chord slot n holds a chord.
    void refreshChordButtons();
    // Where the options window stood when it closed; the next one opens there.
    void setOptionsDialogPosition(QPoint position);

    // A bank or preset name typed by the user becomes a folder or file name:
    // false for an empty name, one holding a path separator or a control
    // character, ".", "..", the none marker and the menu's two action
    // entries.
    static bool isValidChordBankName(const QString& name);
    static bool isValidChordPresetName(const QString& name);

    // Voice patches. The menu holds one entry per patch file (display text,
    // absolute path under Qt::UserRole), "None loaded" (empty path) only
    // while no patch has loaded since start-up.
    void initPatchMenu();
    void loadDefaultPatch();
    // Switches to the voice patch file: copies it over the runtime voice
    // patch and reopens the runtime main patch. An empty path does nothing.
    // The copy is written beside the runtime voice patch before the patch
    // that plays is closed, and put in its place once it is: a file that is
    // no Pure Data patch, cannot be read or cannot be copied into the patch
    // folder is refused before anything changes, and the patch that plays
    // goes on. A switch that fails after the close opens the last patch that
    // opened again ("None loaded" only when that fails too): as it is when
    // its runtime copy is still in place, copied in again otherwise. Every
    // failure shows a box that says why where that is known. Once the
    // program is asked to end, a switch starts nothing more and reports no
    // failure.
    void loadPatch(const QString& path);
    void addPatchToMenu(const QString& path);
    void setNoPatchLoaded(bool flag);

    // Queues macro i (0 to 7) with the slider position x.
    void setMacro(int i, float x);
    void setMacroSlidersToDefault();
    // Hides both big glissando sliders, or brings back what the two buttons
    // showed before.
    void toggleGlissSliders();
    // Checked states of the option buttons from the settings.
    void setButtons();

    // The folder of the shipped voice patches: beside the executable, unless
    // another was set (tests point it at a fixture folder).
    static QString shippedPatchFolder();
    static void setShippedPatchFolder(const QString& folder);
    // The runtime copies in the application data folder.
    static QString runtimeVoicePatch();
    static QString runtimeMainPatch();

    // The menu text of a patch file: its name without a trailing ".pd".
    static QString patchDisplayName(const QString& path);
    // Whether the file is a regular file whose text begins as a Pure Data
    // patch does; only its first PATCH_START_BYTES are read.
    static bool beginsAsPdPatch(const QString& path);
    static constexpr int PATCH_START_BYTES = 256;
    // Decimals shown for a frequency in the readout.
    static int frequencyDecimals(double frequency);
    // A macro name as its label shows it: first character upper case, the
    // rest lower case.
    static QString macroLabelText(const QString& name);

public slots:
    void onMacroSliderValueChanged(int value);
    void onSwitcherClicked(QString link);
    void onAbsRelSwitcherClicked(QString link);
    void onTransposeChanged();
    void onVolumeChanged(float volume);
    void onMonophonicChanged(bool mono);
    void onMacroValueChanged(int macro, float value);
    void onMacroNamesReceived(QStringList names);
    void onMacroDefaultsReceived(QList<float> defaults);
    void onSetMacroSliders(QList<float> macros);
    void onPatchDecRequested();
    void onPatchIncRequested();
    void onResetGlissSliders(short which);
    void patch_by_Index(int index);

    // Chord memory: clears, stores or recalls slot n after a click on its
    // button, as the mode buttons say.
    void chordButtonClicked(int n);
    // Stores what sounds into slot n without asking.
    void overrideChordButtonStorage(int n);
    // Refill the bank menu (and with it the preset menu) and the preset menu
    // from the main chord folder.
    void repopulateChordBankMenu();
    void repopulateChordSetMenu();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The keyboard map; no key goes on to the base class.
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private slots:
    // Wired by name from the form.
    void on_stopAllButton_clicked();
    void on_monoButton_clicked();
    void on_polyButton_clicked();
    void on_normalizeRatiosButton_clicked();
    void on_soundgrapeColourButton_clicked();
    void on_soundgrapeBWButton_clicked();
    void on_absoluteModeButton_clicked();
    void on_relativeModeButton_clicked();
    void on_grapesViewButton_clicked();
    void on_circlesViewButton_clicked();
    void on_expandArborButton_clicked();
    void on_glissButton_clicked();
    void on_glissFineButton_clicked();
    void on_glissResetButton_clicked();
    void on_volumeSlider_valueChanged(int value);
    void on_glissSliderBig_valueChanged(int value);
    void on_glissFineSliderBig_valueChanged(int value);
    void on_toggleModeButton_clicked();
    void on_shiftModeButton_clicked();
    void on_removeModeButton_clicked();
    void on_selectApplyModeButton_clicked();
    void on_patchMenu_activated(int index);
    void on_patchDecButton_clicked();
    void on_patchIncButton_clicked();
    void on_loadPatchButton_clicked();
    void on_chordButton_01_clicked();
    void on_chordButton_02_clicked();
    void on_chordButton_03_clicked();
    void on_chordButton_04_clicked();
    void on_chordButton_05_clicked();
    void on_chordButton_06_clicked();
    void on_chordButton_07_clicked();
    void on_chordButton_08_clicked();
    void on_chordButton_09_clicked();
    void on_chordButton_10_clicked();
    void on_chordButton_11_clicked();
    void on_chordButton_12_clicked();
    void on_chordButton_13_clicked();
    void on_chordButton_14_clicked();
    void on_chordButton_15_clicked();
    void on_chordButton_16_clicked();
    void on_chordButton_17_clicked();
    void on_chordButton_18_clicked();
    void on_chordButton_19_clicked();
    void on_chordButton_20_clicked();
    void on_chordClearAllButton_clicked();
    void on_chordClearButton_clicked();
    void on_chordStoreToButton_clicked();
    void on_chordAdditiveRecallButton_clicked();
    void on_chordAlternatingRecallButton_clicked();
    void on_chordHoldButton_clicked();
    void on_chordRowButton_01_clicked();
    void on_chordRowButton_02_clicked();
    void on_saveChordDirectoryButton_clicked();
    void on_saveChordBankMenu_activated(int index);
    void on_saveChordSetMenu_activated(int index);
    void on_saveChordSetLoadButton_clicked();
    void on_saveChordSetSaveButton_clicked();
    // Opens a new options window, or closes the one that is shown (Ctrl+","
    // comes here too).
    void on_optionsButton_clicked();
    // Let go of while Alt is held, these sliders snap to their rest value.
    void on_macroSlider1_sliderReleased();
    void on_macroSlider2_sliderReleased();
    void on_macroSlider3_sliderReleased();
    void on_macroSlider4_sliderReleased();
    void on_macroSlider5_sliderReleased();
    void on_macroSlider6_sliderReleased();
    void on_macroSlider7_sliderReleased();
    void on_macroSlider8_sliderReleased();
    void on_glissSliderBig_sliderReleased();
    void on_glissFineSliderBig_sliderReleased();
    void on_volumeSlider_sliderReleased();

private:
    PdPlayer& player() const;
    ArborLayer* currentLayer() const;
    Settings& settings() const;
    void queueEvent(ArborEvent::Type type, float value);
    QSlider* macroSlider(int n) const;
    QLabel* macroLabel(int n) const;
    // A patch switch's steps, each logging why it failed.
    // stageVoicePatch checks the file and writes its copy into the staged
    // file, which stays open and is put in place by placeVoicePatch; it
    // returns empty when the switch may go on (the staged file stays closed
    // when the file is the runtime voice patch itself), otherwise the
    // sentence that tells the user why not. placeVoicePatch puts the staged
    // copy over the runtime voice patch at once; when it fails, the runtime
    // voice patch is as it was. openMainPatch opens the runtime main patch
    // (the open patch is closed first); copiedIn says whether a copy was just
    // put in place, for the log. openVoicePatch is the three in a row.
    // patchSwitched: what follows a patch that opened (volume and macros sent
    // again, the menu entry chosen, the default patch stored).
    static QString stageVoicePatch(const QString& absolute, filesafety::ReplacementFile& staged);
    static bool placeVoicePatch(const QString& absolute, filesafety::ReplacementFile& staged);
    bool openMainPatch(bool copiedIn);
    bool openVoicePatch(const QString& absolute);
    // The box's reason when the staged copy cannot take the runtime voice
    // patch's place: a folder with files in it stands at that name (and is
    // left as it is), or else the patch folder cannot be written.
    static QString copyKeptOut(const filesafety::ReplacementFile& staged);
    static QString patchFolderNotWritable();
    void patchSwitched(const QString& absolute);
    // Whether a patch plays as far as the window knows: one has opened, and
    // "None loaded" is not in the menu.
    bool patchShownOpen() const;
    // The menu names the patch that plays again: the last one that opened,
    // or "None loaded".
    void showOpenPatch();
    // The failure box: "Failed to load patch <path>." and why, when known.
    void reportFailedSwitch(const QString& absolute, const QString& why = QString());
    // The program is asked to end: a patch switch then starts nothing more
    // and reports no failure.
    static bool programEnds();
    // Steps the patch menu by delta entries, wrapping, and loads that entry.
    void stepPatch(int delta);
    // The player's patch steps: while a switch for them is pending, further
    // steps only add to the pending count, so a flood of steps costs one
    // switch instead of one each.
    void requestPatchSteps(int delta);
    void schedulePatchSteps();
    void applyPendingPatchSteps();
    // The shift readout: the step text elided to the label's width.
    void writeStepReadout();
    // The hidden mode buttons: one checked at most; the interaction mode
    // follows the one checked.
    void setInteractionMode(int mode, bool checked);
    // The start-up update check, when its interval has passed.
    void applicationUpdateCheck();

    // Chord memory and presets.
    // The recall mode that the mode buttons choose.
    int chordRecallMode() const;
    void setChordButtonFromMemory(int n);
    // The menus show the current bank or preset again, or "*" when it is no
    // longer listed (which then becomes the current one).
    void showCurrentChordBank();
    void showCurrentChordPreset();
    // Load and Save are enabled exactly when a preset is chosen.
    void enablePresetButtons();
    void chooseChordBankEntry();
    void createChordBank();
    void removeChordBank();
    void chooseChordPresetEntry();
    void createChordPreset();
    void removeChordPreset();
    // The preset file that the two menus show; empty when either shows "*"
    // or an action entry.
    QString shownPresetFile() const;
    // A name's folder or file inside the parent folder, or empty when it
    // would lie anywhere else.
    static QString childPath(const QString& parent, const QString& name);

    // The keyboard map: a table of (key, modifiers, action); for one key the
    // rows are tried in table order and the first that matches acts.
    enum class KeyModifiers {
        None,               // no modifier flag at all
        ExactlyCtrl,        // Ctrl and no other flag
        ExactlyAlt,         // Alt and no other flag
        WithCtrl,           // Ctrl among any others
        WithAlt,            // Alt among any others
        WithAltWithoutCtrl, // Alt among any others, but not Ctrl
        WithAltAndCtrl,     // both among any others
        Any,
    };
    struct KeyBinding
    {
        int key;
        KeyModifiers modifiers;
        void (*action)(MainWindow& window, int key);
    };
    static const QList<KeyBinding>& keyMap();
    static bool modifiersMatch(KeyModifiers wanted, Qt::KeyboardModifiers held);
    // Ctrl+A: none, additive, alternating, none, by checked states alone.
    void cycleChordRecallMode();
    // Moves the row of the transpose bar that the keys work on by -1 or +1,
    // within prime 2 to prime 31.
    void moveHighlightedPrime(int delta);
    void centreGlissSliders();
    void snapMacroSlider(int n);

    bool mGlissOn = false;
    bool mGlissFineOn = false;
    QList<float> mMacroDefaults;
    Ui_MainWindow* mUi = nullptr;
    // Developer windows, built hidden and never shown by the program: the
    // echoed log lines and the layout constants.
    DiagnosticsDialog* mDiagnosticsDialog = nullptr;
    TweakDialog* mTweakDialog = nullptr;
    ArborEvent mAllNotesOffEvent{ArborEvent::AllNotesOff, 1.0f};
    ArborEvent mStopAllEvent{ArborEvent::AllNotesOffIncludingHeld, 1.0f};
    ArborEvent mDeselectAllEvent{ArborEvent::DeselectAll, 1.0f};
    // The row of the transpose bar that the arrow keys and X work on, an
    // index into ArborConstants::PRIMES from 1 (prime 2) to 11 (prime 31).
    int mHighlightedPrimeIndex = 1;
    int mPatchIndex = -1;
    // The chord row that the digit keys address: 0 for buttons 1 to 10, 1
    // for 11 to 20.
    int mChordRow = 0;
    // The player's patch steps not taken yet, whether a switch for them is
    // queued, and whether one runs.
    int mPendingPatchSteps = 0;
    bool mPatchStepsScheduled = false;
    bool mApplyingPatchSteps = false;
    // chordButton_01 to chordButton_20: entry n - 1 belongs to chord slot n.
    QList<QAbstractButton*> mChordButtons;
    // The menu entry that means no bank or no preset, and the bank and
    // preset last chosen or created.
    const QString mNoneMarker = "*";
    QString mCurrentBank = "*";
    QString mCurrentPreset = "*";
    // The Alt key is held, as far as its presses and releases reached the
    // window.
    bool mAltDown = false;

    Arbor* mArbor = nullptr;
    // The transposition steps as text, kept for eliding again when the
    // readout label changes its width.
    QString mStepText;
    QLabel* mViewSwitcher = nullptr;
    QLabel* mAbsRelSwitcher = nullptr;
    // The current options window, built anew at every opening; (0, 0) is no
    // remembered position.
    OptionsDialog* mOptionsDialog = nullptr;
    QPoint mOptionsDialogPosition;

    static QString sShippedPatchFolder;
};
