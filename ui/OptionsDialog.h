#pragma once

#include <QDialog>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QString>

class AudioOutput;
class MainWindow;
class MidiOutput;
class QCheckBox;
class QCloseEvent;
class QComboBox;
class QDoubleSpinBox;
class QKeyEvent;
class QLabel;
class QTabWidget;
class Settings;
class UpdateDialog;

// The options window: a small tool window with the tabs "Options", "Update"
// and "About" over a Close button. Every control acts at once: it writes its
// settings field directly and calls what it concerns (audio output, MIDI
// output, player, main window); the audio device, the MIDI port and the MIDI
// channel live in their outputs, which the application copies into the
// settings when it saves.
//
// The main window owns it and builds it anew at every opening, so each
// opening shows the current device and port lists and settings. Closing it,
// however that happens, stores its position in the main window and plays
// again what sounds (MainWindow::reloadAllSoundingRatios).
//
// The 1/1 note: the note tables list the 137 names from "A 8" down to "A 0"
// ("A# 4" and "Bb 4" share a frequency); a stored name that is none of them
// falls back to "A 4" with a warning, in the window and in the settings.
//
// "Search for updates now ..." starts no second check while its last one
// runs (until its box is answered): repeated presses, as of a held key, are
// ignored meanwhile.
//
// Threads: GUI thread only. The MIDI output serialises its calls against the
// audio thread; events reach the player only through its GUI ring.
class OptionsDialog : public QDialog
{
    Q_OBJECT

public:
    // Over the application's audio output and MIDI output.
    explicit OptionsDialog(QWidget* parent);
    // Over the given outputs (both must outlive the window).
    OptionsDialog(QWidget* parent, AudioOutput* audio, MidiOutput* midi);
    ~OptionsDialog() override;

    // Moves the window to where it stood when it was last closed.
    void rePosition(QPoint position);

    // Copies A4, the 1/1 frequency and the 1/1 note name from the settings and
    // finds the name's index; an unknown name becomes "A 4".
    void loadData();
    QWidget* buildOptionsPage();
    QWidget* buildUpdatePage();
    QWidget* buildAboutPage();

    // Whether the 1/1 frequency f is the equal-tempered frequency of the note
    // at index (at calibration a4) to the shown decimals; marks the 1/1 menus
    // and their label dark and red when it is not.
    bool isOneOneFreqTempered(float a4, float f, int index);
    // Fills the octave and spelling menus from the 1/1 note name.
    void populateOneOneSplitMenu();
    // The cents of the 1/1 frequency from its note's tempered frequency;
    // beyond 50 cents the note cards stop using the 1/1 note's spelling.
    void updateCentsDisplay();

    // Decimals that show a frequency of this magnitude: 1 from 10000, 2 from
    // 1000, 3 from 100, 4 from 10, 5 from 1, else 6 (also for NaN).
    static int getFloatDecimalPrecision(float value);
    // The about text with the program's version in place of "<version>".
    static QString aboutText();

    // The note tables, high to low.
    static constexpr int NOTE_COUNT = 137;
    static constexpr int A4_INDEX = 68;
    static const QString DEFAULT_NOTE_NAME;

    QPoint position() const { return mPosition; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    void onAudioDeviceMenuActivated(int index);
    void onMainPatchNumberOfVoicesMenuActivated(int index);
    void onMidiOutputDeviceMenuActivated(int index);
    void onMidiOutputChannelMenuActivated(int index);
    void onOneOneFreqEditValueChanged(double value);
    void onOneOneFreqEditEditingFinished();
    void onOneOneNoteChanged(int index);
    // The player's report of the 1/1 frequency in force.
    void onBaseFrequencyInForce(float frequency);
    void onCalibrationFreqEditValueChanged(double value);
    void onUpdateCheckFrequencyActivated(int index);
    void onUpdateButtonClicked();
    void onFurtherOptionsChanged2(bool b);
    void onFurtherOptionsChanged5(bool b);
    void onAllowZoomChanged(bool b);
    void onSoftNodeResetChanged(bool b);
    void onGlissOneRangeChanged(double data);
    void onGlissTwoRangeChanged(double data);
    void onGlissRangeMPEChanged(double data);
    void onMaintainMacrosChanged(bool b);
    void onCentsShowDecimalsChanged(int n);

private:
    Settings& settings() const;
    MainWindow* mainWindow() const;
    void buildNoteTables();
    void updateArborView();
    // Shows the single 1/1 menu or the octave and spelling menus.
    void showOneOneMenus(bool split);
    // The tempered frequency of the note at index at the current A4; 0 for an
    // index outside the table.
    float temperedFrequency(int index) const;
    QDoubleSpinBox* makeCentsBox(double maximum, double value);
    // Sets the 1/1 frequency box to the frequency with the decimals given,
    // without counting it as a step of the arrows.
    void showOneOneFrequency(float frequency, int decimals);

    double mCalibrationFrequency = 440.0;
    QString mOneOneName = DEFAULT_NOTE_NAME;
    double mOneOneFrequency = 440.0;
    int mOneOneIndex = A4_INDEX;
    int mOneOneDecimals = 3;
    float mPreviousOneOneValue = 440.0f;
    // The 1/1 frequencies sent to the player whose answer has not come yet.
    int mOneOneAnswersAwaited = 0;
    QList<float> mNoteFrequencies;
    QList<QString> mNoteNames;
    QList<QString> mNoteLetters;
    QList<QString> mOctaves;
    QList<QString> mUpdateIntervals;
    QPoint mPosition;

    AudioOutput* mAudio = nullptr;
    MidiOutput* mMidi = nullptr;

    QTabWidget* mTabs = nullptr;
    QComboBox* mNumberOfVoicesMenu = nullptr;
    QComboBox* mAudioDeviceMenu = nullptr;
    QComboBox* mMidiOutputDeviceMenu = nullptr;
    QComboBox* mMidiOutputChannelMenu = nullptr;
    QDoubleSpinBox* mCalibrationFreqEdit = nullptr;
    QCheckBox* mSplitOctavesNotes = nullptr;
    QLabel* mOneOneNoteLabel = nullptr;
    QComboBox* mOneOneNoteEdit = nullptr;
    QComboBox* mOneOneNoteInOctaveEdit = nullptr;
    QComboBox* mOneOneOctaveEdit = nullptr;
    QLabel* mCentsDisplay = nullptr;
    QDoubleSpinBox* mOneOneFreqEdit = nullptr;
    QComboBox* mCentsDisplayDecimals = nullptr;
    QDoubleSpinBox* mGlissOneRangeEdit = nullptr;
    QDoubleSpinBox* mGlissTwoRangeEdit = nullptr;
    QDoubleSpinBox* mGlissRangeMPEEdit = nullptr;
    QCheckBox* mCentralNodePIRM = nullptr;
    QCheckBox* mMaintainMacros = nullptr;
    QCheckBox* mAllowZoom = nullptr;
    QCheckBox* mSoftNodeReset = nullptr;
    QComboBox* mUpdateIntervalBox = nullptr;
    // The update window of the check that "Search for updates now ..."
    // started; it lives until the user has answered that check's box.
    QPointer<UpdateDialog> mManualCheck;
};
