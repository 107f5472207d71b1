#pragma once

#include "model/ArborEvent.h"

#include <QList>
#include <QMainWindow>
#include <QString>
#include <QStringList>

class Arbor;
class ArborLayer;
class ArborView;
class PdPlayer;
class QAbstractButton;
class QLabel;
class QSlider;
class Settings;
class Ui_MainWindow;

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

    // Voice patches. The menu holds one entry per patch file (display text,
    // absolute path under Qt::UserRole), "None loaded" (empty path) only
    // while no patch has loaded since start-up.
    void initPatchMenu();
    void loadDefaultPatch();
    // Switches to the voice patch file: copies it over the runtime voice
    // patch and reopens the runtime main patch. An empty path does nothing.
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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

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

private:
    PdPlayer& player() const;
    ArborLayer* currentLayer() const;
    Settings& settings() const;
    void queueEvent(ArborEvent::Type type, float value);
    QSlider* macroSlider(int n) const;
    QLabel* macroLabel(int n) const;
    // Steps the patch menu by -1 or +1, wrapping, and loads that entry.
    void stepPatch(int delta);
    // The shift readout: the step text elided to the label's width.
    void writeStepReadout();
    // The hidden mode buttons: one checked at most; the interaction mode
    // follows the one checked.
    void setInteractionMode(int mode, bool checked);

    bool mGlissOn = false;
    bool mGlissFineOn = false;
    QList<float> mMacroDefaults;
    Ui_MainWindow* mUi = nullptr;
    ArborEvent mAllNotesOffEvent{ArborEvent::AllNotesOff, 1.0f};
    ArborEvent mStopAllEvent{ArborEvent::AllNotesOffIncludingHeld, 1.0f};
    int mPatchIndex = -1;
    // chordButton_01 to chordButton_20: entry n - 1 belongs to chord slot n.
    QList<QAbstractButton*> mChordButtons;

    Arbor* mArbor = nullptr;
    // The transposition steps as text, kept for eliding again when the
    // readout label changes its width.
    QString mStepText;
    QLabel* mViewSwitcher = nullptr;
    QLabel* mAbsRelSwitcher = nullptr;

    static QString sShippedPatchFolder;
};
