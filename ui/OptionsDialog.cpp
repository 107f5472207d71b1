/*
 * Builds the options dialog as three tabs (options, update, about) and wires each control to a
 * handler that writes the change into the application's Settings. Where a change must act at once,
 * the handler also tells the audio output, the MIDI output, the player or the main window. Small
 * helpers in the anonymous namespace (BoxItem, hbox, GridCell, GridRow) let the options page be
 * written as a table of rows placed into a two-column grid. One constructor takes the
 * application's audio and MIDI outputs; the other is given them directly. Closing passes the
 * dialog's position to the main window and has it reload all sounding ratios.
 */
#include "ui/OptionsDialog.h"

#include "app/MeloriaApplication.h"
#include "core/Settings.h"
#include "core/Version.h"
#include "io/MidiOutput.h"
#include "model/ArborEvent.h"
#include "resources/Resources.h"
#include "sound/AudioOutput.h"
#include "sound/PdPlayer.h"
#include "ui/MainWindow.h"
#include "updater/UpdateDialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDebug>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cmath>
#include <initializer_list>
#include <iterator>

namespace {

// The constructor sets both the minimum and the maximum size to these, so the dialog cannot be
// resized.
constexpr int WINDOW_WIDTH = 450;
constexpr int WINDOW_HEIGHT = 540;
constexpr int PAGE_MARGIN = 12;
// Between the voice count's long label and its menu.
constexpr int RESTART_NOTE_GAP = 8;
// The glissando ranges one way, and the MPE limit: the MIDI output's
// pitch-bend range is that limit plus a half semitone, at most 9600 cents.
constexpr double GLISS_RANGE_MAX = Settings::GLISS_RANGE_LIMITS.max;
constexpr double MPE_LIMIT_MAX = Settings::MPE_LIMIT_LIMITS.max;
// Added to the MPE limit in onGlissRangeMPEChanged: a limit of 200 cents sets a pitch-bend range
// of 250.
constexpr int MPE_BEND_MARGIN = 50;
// The zoom mode that "Arbor: Allow zoom" switches on.
constexpr int ZOOM_ON = 6;
// Read by aboutText, which puts the version in place of each "<version>" in it.
const char* const ABOUT_RESOURCE = ":/text/about.html";

// The box has no parent; it belongs to whatever layout or widget it is later added to.
QHBoxLayout* row(int spacing)
{
    auto* box = new QHBoxLayout;
    box->setSpacing(spacing);
    return box;
}

// One element of a box in a row of the options grid: a widget with its
// stretch factor and alignment, a fixed space or a stretch.
struct BoxItem
{
    // Only one of these is used: a non-null widget first, else the stretch flag, else a fixed
    // space of `space` pixels.
    QWidget* widget = nullptr;
    int stretchFactor = 0;
    Qt::Alignment alignment = {};
    int space = 0;
    bool stretch = false;

    // Not explicit, so a bare widget can stand in an hbox list, as in hbox(6, {box, label}).
    BoxItem(QWidget* w, int factor = 0, Qt::Alignment align = {})
        : widget(w)
        , stretchFactor(factor)
        , alignment(align)
    {
    }
    // Reached through space() and stretch(), which name the two cases.
    BoxItem(int pixels, bool isStretch)
        : space(pixels)
        , stretch(isStretch)
    {
    }
};

BoxItem space(int pixels)
{
    return {pixels, false};
}

BoxItem stretch()
{
    return {0, true};
}

// A horizontal box with its elements from left to right.
QHBoxLayout* hbox(int spacing, std::initializer_list<BoxItem> items)
{
    // The checks go in the same order as BoxItem's fields are meant to be read: widget, then
    // stretch, then fixed space.
    QHBoxLayout* box = row(spacing);
    for (const BoxItem& item : items) {
        if (item.widget)
            box->addWidget(item.widget, item.stretchFactor, item.alignment);
        else if (item.stretch)
            box->addStretch();
        else
            box->addSpacing(item.space);
    }
    return box;
}

// A cell of the options grid: a widget, a box, or nothing.
struct GridCell
{
    // Both null makes the cell empty; `{}` in a row builds such a cell. The constructors are not
    // explicit, so a row can name a widget or a layout directly.
    QWidget* widget = nullptr;
    QLayout* layout = nullptr;

    GridCell() = default;
    GridCell(QWidget* w)
        : widget(w)
    {
    }
    GridCell(QLayout* l)
        : layout(l)
    {
    }
    bool empty() const { return !widget && !layout; }
};

// A row of the options grid. Without a right cell the left one spans both
// columns with the alignment; otherwise the alignment is the left cell's.
struct GridRow
{
    GridCell left;
    GridCell right;
    Qt::Alignment alignment = {};

    // The left cell must hold a widget or a layout; when it holds no widget, its layout is what
    // gets added.
    void placeIn(QGridLayout* grid, int r) const
    {
        // A row such as {mAllowZoom, {}, Qt::AlignLeft} has an empty right cell, so its left cell
        // spans columns 0 and 1.
        const int columns = right.empty() ? 2 : 1;
        if (left.widget)
            grid->addWidget(left.widget, r, 0, 1, columns, alignment);
        else
            grid->addLayout(left.layout, r, 0, 1, columns, alignment);
        // The right cell is placed in column 1 without an alignment; the row's alignment applies
        // only to the left cell.
        if (right.widget)
            grid->addWidget(right.widget, r, 1);
        else if (right.layout)
            grid->addLayout(right.layout, r, 1);
    }
};

// The layout of a tab page that stacks its rows.
QVBoxLayout* pageColumn(QWidget* page)
{
    // Used by the update and about pages; the options page builds its own grid with the same
    // margins.
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(PAGE_MARGIN, PAGE_MARGIN, PAGE_MARGIN, PAGE_MARGIN);
    layout->setSpacing(12);
    return layout;
}

QString versionText()
{
    return QString::fromLatin1(meloria::VERSION);
}

// Each box gets an object name so it can be found by name; the checked state is set before any
// handler is connected, so it triggers none.
QCheckBox* checkBox(const QString& text, const char* name, bool checked)
{
    auto* box = new QCheckBox(text);
    box->setObjectName(name);
    box->setChecked(checked);
    return box;
}

} // namespace

const QString OptionsDialog::DEFAULT_NOTE_NAME = QStringLiteral("A 4");

// Takes the application's audio output and the interface's MIDI output, so meloriaApp() must exist
// when this runs.
OptionsDialog::OptionsDialog(QWidget* parent)
    : OptionsDialog(parent, &meloriaApp()->mAudioOutput, meloriaApp()->mInterface.midiOutput())
{
}

OptionsDialog::OptionsDialog(QWidget* parent, AudioOutput* audio, MidiOutput* midi)
    : QDialog(parent)
    , mAudio(audio)
    , mMidi(midi)
{
    // The about page reads a resource, so the resources are set up before any page is built.
    initMeloriaResources();
    setWindowFlag(Qt::Tool, true);

    // Runs before buildOptionsPage, which fills the 1/1 note menus from mNoteNames.
    buildNoteTables();
    // The order is what settings().updateCheckInterval means: it stores the menu index, so 0 is
    // "always" and 4 is "never". Reordering this list changes the meaning of saved settings.
    mUpdateIntervals = {"always", "weekly", "monthly", "quarterly", "never"};

    // No margins, so the tabs reach the dialog's edges; the button box gets its own 12px margin
    // through its style sheet.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    mTabs = new QTabWidget;
    mTabs->setObjectName("optionsTabs");
    mTabs->addTab(buildOptionsPage(), "Options");
    mTabs->addTab(buildUpdatePage(), "Update");
    mTabs->addTab(buildAboutPage(), "About");
    layout->addWidget(mTabs);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, Qt::Horizontal);
    buttons->setStyleSheet("margin: 12px;");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // Close is the only button and has the reject role, so pressing it runs close() and with it
    // closeEvent, which saves the position.
    connect(buttons, &QDialogButtonBox::rejected, this, &QWidget::close);
    layout->addWidget(buttons);

    setMinimumSize(WINDOW_WIDTH, WINDOW_HEIGHT);
    setMaximumSize(WINDOW_WIDTH, WINDOW_HEIGHT);
}

OptionsDialog::~OptionsDialog() = default;

// All handlers read and write the application's one Settings object, not a copy held by the
// dialog.
Settings& OptionsDialog::settings() const
{
    return meloriaApp()->mSettings;
}

MainWindow* OptionsDialog::mainWindow() const
{
    // Null when the parent is not a MainWindow; each caller checks before using it.
    return qobject_cast<MainWindow*>(parentWidget());
}

void OptionsDialog::updateArborView()
{
    if (MainWindow* window = mainWindow())
        window->updateArborView();
}

void OptionsDialog::rePosition(QPoint position)
{
    move(position);
}

// Fewer decimals the larger the value, so the box shows about six significant digits: 440 gets 3
// decimals, 12000 gets 1 and 0.5 gets 6. Negative values also get 6.
int OptionsDialog::getFloatDecimalPrecision(float value)
{
    if (value >= 10000.0f)
        return 1;
    if (value >= 1000.0f)
        return 2;
    if (value >= 100.0f)
        return 3;
    if (value >= 10.0f)
        return 4;
    if (value >= 1.0f)
        return 5;
    return 6;
}

// ---------------------------------------------------------------------------
// The options page

QDoubleSpinBox* OptionsDialog::makeCentsBox(double maximum, double value)
{
    // The range is set before the value, because a fresh QDoubleSpinBox clamps to its default
    // range. With keyboard tracking off, valueChanged fires when an edit ends rather than on each
    // keystroke.
    auto* box = new QDoubleSpinBox;
    box->setDecimals(0);
    box->setRange(0.0, maximum);
    box->setAlignment(Qt::AlignRight);
    box->setAccelerated(true);
    box->setKeyboardTracking(false);
    box->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    box->setValue(value);
    return box;
}

QWidget* OptionsDialog::buildOptionsPage()
{
    // loadData is called before any of mCalibrationFrequency, mOneOneFrequency or mOneOneIndex is
    // used below.
    loadData();
    Settings& s = settings();

    // Voices of the main patch.
    mNumberOfVoicesMenu = new QComboBox;
    mNumberOfVoicesMenu->setObjectName("numberOfVoicesMenu");
    for (int choice : std::as_const(s.numberOfVoicesChoices))
        mNumberOfVoicesMenu->addItem(QString::number(choice));
    // If the stored count is not among the choices, findText gives -1 and the menu shows no
    // selection.
    mNumberOfVoicesMenu->setCurrentIndex(mNumberOfVoicesMenu->findText(QString::number(s.mainPatchNumberOfVoices)));
    // activated fires only on user choice, so the programmatic setCurrentIndex above triggers no
    // handler; the other menus rely on the same.
    connect(mNumberOfVoicesMenu, &QComboBox::activated, this, &OptionsDialog::onMainPatchNumberOfVoicesMenuActivated);

    // Audio device.
    mAudioDeviceMenu = new QComboBox;
    mAudioDeviceMenu->setObjectName("audioDeviceMenu");
    mAudioDeviceMenu->addItems(mAudio->devices());
    // With no device selected (-1) the menu keeps its default first entry.
    if (mAudio->selectedDevice() != -1)
        mAudioDeviceMenu->setCurrentIndex(mAudio->selectedDevice());
    connect(mAudioDeviceMenu, &QComboBox::activated, this, &OptionsDialog::onAudioDeviceMenuActivated);

    // MIDI port and channel or MPE.
    mMidiOutputDeviceMenu = new QComboBox;
    mMidiOutputDeviceMenu->setObjectName("midiOutputDeviceMenu");
    // Entry 0 is the deactivated port; onMidiOutputDeviceMenuActivated treats index 0 as switching
    // the output off.
    mMidiOutputDeviceMenu->addItem(MidiOutput::deactivatedPortName());
    mMidiOutputDeviceMenu->addItems(mMidi->availablePorts());
    mMidiOutputDeviceMenu->setCurrentText(mMidi->portName());
    connect(mMidiOutputDeviceMenu, &QComboBox::activated, this, &OptionsDialog::onMidiOutputDeviceMenuActivated);
    mMidiOutputChannelMenu = new QComboBox;
    mMidiOutputChannelMenu->setObjectName("midiOutputChannelMenu");
    mMidiOutputChannelMenu->addItem("MPE");
    for (int channel = 1; channel <= MidiOutput::CHANNEL_COUNT; ++channel)
        mMidiOutputChannelMenu->addItem(QString("MTS Ch %1").arg(channel));
    // Entry 0 is MPE and entry k is MTS channel k, so a channel of -1 shows MPE and channel 0
    // shows "MTS Ch 1".
    mMidiOutputChannelMenu->setCurrentIndex(mMidi->channel() + 1);
    connect(mMidiOutputChannelMenu, &QComboBox::activated, this, &OptionsDialog::onMidiOutputChannelMenuActivated);

    // Calibration: the frequency of A4 that names the notes.
    mCalibrationFreqEdit = new QDoubleSpinBox;
    mCalibrationFreqEdit->setObjectName("calibrationFreqEdit");
    mCalibrationFreqEdit->setMaximumWidth(80);
    mCalibrationFreqEdit->setDecimals(3);
    mCalibrationFreqEdit->setRange(Settings::CALIBRATION_FREQUENCY_LIMITS.min, Settings::CALIBRATION_FREQUENCY_LIMITS.max);
    mCalibrationFreqEdit->setAlignment(Qt::AlignRight);
    mCalibrationFreqEdit->setAccelerated(true);
    mCalibrationFreqEdit->setKeyboardTracking(false);
    mCalibrationFreqEdit->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    mCalibrationFreqEdit->setValue(mCalibrationFrequency);
    // Connected after setValue, so the initial value does not run the handler.
    connect(mCalibrationFreqEdit, &QDoubleSpinBox::valueChanged, this,
            &OptionsDialog::onCalibrationFreqEditValueChanged);

    mSplitOctavesNotes = checkBox("Split octaves and notes", "splitOctavesNotes", s.oneOneMenuSplitOctaves);
    connect(mSplitOctavesNotes, &QCheckBox::clicked, this, &OptionsDialog::onFurtherOptionsChanged5);

    // The note of 1/1: one menu of all names, or octave and spelling apart.
    mOneOneNoteLabel = new QLabel("1/1 Note");
    mOneOneNoteLabel->setObjectName("oneOneNoteLabel");
    mOneOneNoteEdit = new QComboBox;
    mOneOneNoteEdit->setObjectName("oneOneNoteEdit");
    // Both the single menu and the octave and spelling pair are built; showOneOneMenus, called at
    // the end, shows the set the split switch picks.
    mOneOneNoteEdit->addItems(mNoteNames);
    mOneOneNoteEdit->setCurrentIndex(mOneOneIndex);
    mOneOneNoteInOctaveEdit = new QComboBox;
    mOneOneNoteInOctaveEdit->setObjectName("oneOneNoteInOctaveEdit");
    mOneOneOctaveEdit = new QComboBox;
    mOneOneOctaveEdit->setObjectName("oneOneOctaveEdit");
    populateOneOneSplitMenu();
    // The three menus share one handler, whichever set is shown.
    for (QComboBox* menu : {mOneOneNoteEdit, mOneOneNoteInOctaveEdit, mOneOneOctaveEdit})
        connect(menu, &QComboBox::activated, this, &OptionsDialog::onOneOneNoteChanged);
    mCentsDisplay = new QLabel("-");
    mCentsDisplay->setObjectName("centsDisplay");

    // The frequency of 1/1.
    mOneOneFreqEdit = new QDoubleSpinBox;
    mOneOneFreqEdit->setObjectName("oneOneFreqEdit");
    // The decimals follow the starting frequency: 261.626 Hz gets 3.
    mOneOneDecimals = getFloatDecimalPrecision(float(mOneOneFrequency));
    mOneOneFreqEdit->setDecimals(mOneOneDecimals);
    mOneOneFreqEdit->setMaximumWidth(80);
    mOneOneFreqEdit->setRange(0.0, 999999.0);
    mOneOneFreqEdit->setAlignment(Qt::AlignRight);
    mOneOneFreqEdit->setAccelerated(true);
    mOneOneFreqEdit->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    // Unlike the other boxes this one tracks the keyboard, so valueChanged fires while typing;
    // editingFinished is connected for when the edit ends.
    mOneOneFreqEdit->setKeyboardTracking(true);
    mOneOneFreqEdit->setValue(mOneOneFrequency);
    // Read back from the box, so it holds the value after rounding to the chosen decimals, not the
    // raw member.
    mPreviousOneOneValue = float(mOneOneFreqEdit->value());
    connect(mOneOneFreqEdit, &QDoubleSpinBox::valueChanged, this, &OptionsDialog::onOneOneFreqEditValueChanged);
    connect(mOneOneFreqEdit, &QDoubleSpinBox::editingFinished, this,
            &OptionsDialog::onOneOneFreqEditEditingFinished);
    // Queued, so onBaseFrequencyInForce runs later from the dialog's event loop rather than inside
    // the player's emit.
    connect(&meloriaApp()->mPlayer, &PdPlayer::baseFrequencyChanged, this, &OptionsDialog::onBaseFrequencyInForce,
            Qt::QueuedConnection);

    // Decimals of the cent displays on the cards.
    mCentsDisplayDecimals = new QComboBox;
    mCentsDisplayDecimals->setObjectName("centsDisplayDecimals");
    mCentsDisplayDecimals->addItems({"0", "1", "2"});
    // A stored value outside 0 to 2 is left as it is; the menu then shows its first entry.
    if (s.centsShowDecimals >= 0 && s.centsShowDecimals <= 2)
        mCentsDisplayDecimals->setCurrentIndex(s.centsShowDecimals);
    connect(mCentsDisplayDecimals, &QComboBox::activated, this, &OptionsDialog::onCentsShowDecimalsChanged);

    // Glissando ranges and the MPE limit.
    mGlissOneRangeEdit = makeCentsBox(GLISS_RANGE_MAX, s.glissOneRangeCents);
    // Names are set after makeCentsBox and before connecting, so the initial value set in
    // makeCentsBox runs no handler.
    mGlissOneRangeEdit->setObjectName("glissOneRangeEdit");
    connect(mGlissOneRangeEdit, &QDoubleSpinBox::valueChanged, this, &OptionsDialog::onGlissOneRangeChanged);
    mGlissTwoRangeEdit = makeCentsBox(GLISS_RANGE_MAX, s.glissTwoRangeCents);
    mGlissTwoRangeEdit->setObjectName("glissTwoRangeEdit");
    connect(mGlissTwoRangeEdit, &QDoubleSpinBox::valueChanged, this, &OptionsDialog::onGlissTwoRangeChanged);
    mGlissRangeMPEEdit = makeCentsBox(MPE_LIMIT_MAX, s.glissRangeMPECents);
    mGlissRangeMPEEdit->setObjectName("glissRangeMPEEdit");
    connect(mGlissRangeMPEEdit, &QDoubleSpinBox::valueChanged, this, &OptionsDialog::onGlissRangeMPEChanged);

    // Four switches.
    mCentralNodePIRM = checkBox("Central node turns pale when shifting in relative mode", "centralNodePIRM",
                                s.centralNodeColourRelativeMode);
    connect(mCentralNodePIRM, &QCheckBox::clicked, this, &OptionsDialog::onFurtherOptionsChanged2);
    mMaintainMacros = checkBox("Maintain macro parameters when switching patches", "maintainMacros",
                               s.maintainMacroParameters);
    connect(mMaintainMacros, &QCheckBox::clicked, this, &OptionsDialog::onMaintainMacrosChanged);
    // Any zoom mode of 1 or more shows as on; a click then writes ZOOM_ON or 0.
    mAllowZoom = checkBox("Arbor: Allow zoom", "allowZoom", s.arborZoomMode >= 1);
    connect(mAllowZoom, &QCheckBox::clicked, this, &OptionsDialog::onAllowZoomChanged);
    mSoftNodeReset = checkBox("Nodes: Soft reset", "softNodeReset", s.softNodeReset);
    connect(mSoftNodeReset, &QCheckBox::clicked, this, &OptionsDialog::onSoftNodeResetChanged);

    // The page: a grid of two columns, row by row from the top. A row with
    // nothing in its right cell spans both columns.
    const auto centsRow = [](QDoubleSpinBox* box) { return hbox(6, {box, new QLabel("cents"), stretch()}); };
    // The grid rows follow this list from the top; {} is an empty cell, and the first row spans
    // both columns with no alignment.
    const GridRow rows[] = {
        {hbox(RESTART_NOTE_GAP, {new QLabel("Maximum number of voices (restart required)"), mNumberOfVoicesMenu}),
         {},
         {}},
        {new QLabel("Audio Device"), mAudioDeviceMenu},
        {new QLabel("MIDI Output"), hbox(0, {mMidiOutputDeviceMenu, space(8), mMidiOutputChannelMenu})},
        {hbox(0, {new QLabel("Calibration"), space(12), new QLabel("A4 =")}),
         hbox(6, {mCalibrationFreqEdit, new QLabel("Hz"), stretch()})},
        {mSplitOctavesNotes, {}, Qt::AlignLeft},
        {mOneOneNoteLabel,
         hbox(6, {mOneOneNoteEdit, mOneOneNoteInOctaveEdit, mOneOneOctaveEdit, stretch(),
                  {mCentsDisplay, 1, Qt::AlignRight}, {new QLabel("cents"), 1, Qt::AlignLeft}, space(20),
                  stretch()})},
        {new QLabel("1/1 Frequency"), hbox(6, {mOneOneFreqEdit, new QLabel("Hz")})},
        {hbox(6, {new QLabel("Cards: Round cents display to decimals: "), mCentsDisplayDecimals}), {},
         Qt::AlignLeft},
        {hbox(0, {new QLabel("Glissando range (one way)")}), {}, Qt::AlignLeft},
        {hbox(0, {new QLabel("G-slider ")}), centsRow(mGlissOneRangeEdit), Qt::AlignRight},
        {hbox(0, {new QLabel("g-slider ")}), centsRow(mGlissTwoRangeEdit), Qt::AlignRight},
        {hbox(0, {new QLabel("MIDI MPE limit ")}), centsRow(mGlissRangeMPEEdit), Qt::AlignRight},
        {mCentralNodePIRM, {}, Qt::AlignLeft},
        {mMaintainMacros, {}, Qt::AlignLeft},
        {mAllowZoom, {}, Qt::AlignLeft},
        {mSoftNodeReset, {}, Qt::AlignLeft},
    };
    auto* page = new QWidget;
    page->setObjectName("optionsPage");
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(PAGE_MARGIN, PAGE_MARGIN, PAGE_MARGIN, PAGE_MARGIN);
    for (int r = 0; r < int(std::size(rows)); ++r)
        rows[r].placeIn(grid, r);

    // The 1/1 controls once they stand on the page: the cents display, the
    // menus that the split switch picks, and the tempered test.
    updateCentsDisplay();
    showOneOneMenus(s.oneOneMenuSplitOctaves);
    isOneOneFreqTempered(float(mCalibrationFrequency), float(mOneOneFrequency), mOneOneIndex);

    return page;
}

void OptionsDialog::onMainPatchNumberOfVoicesMenuActivated(int index)
{
    Settings& s = settings();
    // An index outside the choices, or a choice equal to the current count, leaves the settings
    // alone and shows no box.
    if (index < 0 || index >= s.numberOfVoicesChoices.size())
        return;
    const int voices = s.numberOfVoicesChoices[index];
    if (voices == s.mainPatchNumberOfVoices)
        return;
    s.mainPatchNumberOfVoices = voices;
    // The box has no parent and blocks until closed; the new count is already stored.
    QMessageBox box;
    box.setText("Changing the maximum number of voices will only be effective after restart. "
                "Please close and restart the application!");
    box.exec();
}

void OptionsDialog::onAudioDeviceMenuActivated(int index)
{
    // Read before the switch, so a failed switch can go back to it.
    const int previous = mAudio->selectedDevice();
    if (mAudio->selectDevice(index))
        return;
    QMessageBox::critical(this, QCoreApplication::applicationName(),
                          QString("Failed to open audio device %1.").arg(mAudioDeviceMenu->itemText(index)),
                          QMessageBox::Ok);
    // The previous device is reselected even when it was -1; the menu then mirrors whatever
    // selectedDevice reports.
    mAudio->selectDevice(previous);
    // The menu shows what runs now: the previous device, or nothing when
    // that failed too.
    mAudioDeviceMenu->setCurrentIndex(mAudio->selectedDevice());
}

void OptionsDialog::onMidiOutputDeviceMenuActivated(int index)
{
    const QString port = mMidiOutputDeviceMenu->itemText(index);
    // Choosing the port already open does nothing.
    if (port == mMidi->portName())
        return;
    // The first entry is the deactivated port, which selects port -1.
    if (index == 0) {
        mMidi->selectPort(-1);
        return;
    }
    if (!mMidi->selectPort(port)) {
        QMessageBox::critical(this, QCoreApplication::applicationName(),
                              QString("Failed to open Midi output port / device %1.").arg(port), QMessageBox::Ok);
        // After a failed open the menu shows the deactivated entry.
        mMidiOutputDeviceMenu->setCurrentIndex(0);
    }
}

void OptionsDialog::onMidiOutputChannelMenuActivated(int index)
{
    // The reverse of the mapping used at build time: index 0 gives -1 (MPE), index 3 gives channel
    // 2, shown as "MTS Ch 3".
    const int channel = index - 1;
    mMidi->setChannel(channel);
    qDebug() << "Midi channel set to: " << channel;
}

void OptionsDialog::onCentsShowDecimalsChanged(int n)
{
    // The menu entries are "0", "1", "2", so the index is the number of decimals.
    settings().centsShowDecimals = n;
    updateArborView();
}

void OptionsDialog::onGlissOneRangeChanged(double data)
{
    settings().glissOneRangeCents = float(data);
    // After the range changes, an event resets the first glissando on every node; it goes through
    // the player's GUI queue.
    const ArborEvent event(ArborEvent::ResetGlissOneAllNodes, 1.0f);
    meloriaApp()->mPlayer.queueEventGui(&event);
}

void OptionsDialog::onGlissTwoRangeChanged(double data)
{
    settings().glissTwoRangeCents = float(data);
    const ArborEvent event(ArborEvent::ResetGlissTwoAllNodes, 1.0f);
    meloriaApp()->mPlayer.queueEventGui(&event);
}

void OptionsDialog::onGlissRangeMPEChanged(double data)
{
    // The box holds whole cents from 0 to its maximum.
    const int cents = int(data);
    settings().glissRangeMPECents = cents;
    // The MIDI output's range follows at once: 400 cents in the box sets a pitch-bend range of
    // 450.
    mMidi->mpeSetPitchBendRange(cents + MPE_BEND_MARGIN);
}

void OptionsDialog::onFurtherOptionsChanged2(bool b)
{
    settings().centralNodeColourRelativeMode = b;
    updateArborView();
}

void OptionsDialog::onMaintainMacrosChanged(bool b)
{
    settings().maintainMacroParameters = b;
}

void OptionsDialog::onAllowZoomChanged(bool b)
{
    // The main window, when there is one, is told to update its zoom mode at once.
    settings().arborZoomMode = b ? ZOOM_ON : 0;
    if (MainWindow* window = mainWindow())
        window->updateZoomMode();
}

void OptionsDialog::onSoftNodeResetChanged(bool b)
{
    settings().softNodeReset = b;
}

// ---------------------------------------------------------------------------
// The update page

QWidget* OptionsDialog::buildUpdatePage()
{
    auto* page = new QWidget;
    page->setObjectName("updatePage");
    QVBoxLayout* layout = pageColumn(page);

    auto* version = new QLabel("The current version is: " + versionText());
    version->setObjectName("versionLabel");
    layout->addWidget(version);

    auto* intervalLabel = new QLabel("Check for updates automatically at startup:");
    intervalLabel->setWordWrap(true);
    intervalLabel->setMinimumWidth(300);
    mUpdateIntervalBox = new QComboBox;
    mUpdateIntervalBox->setObjectName("updateIntervalBox");
    mUpdateIntervalBox->addItems(mUpdateIntervals);
    // The stored interval is the index into mUpdateIntervals.
    mUpdateIntervalBox->setCurrentIndex(settings().updateCheckInterval);
    connect(mUpdateIntervalBox, &QComboBox::activated, this, &OptionsDialog::onUpdateCheckFrequencyActivated);
    QHBoxLayout* interval = row(0);
    interval->addWidget(intervalLabel);
    interval->addWidget(mUpdateIntervalBox);
    interval->addStretch();
    layout->addLayout(interval);

    layout->addStretch();

    auto* check = new QPushButton("Search for updates now ...");
    check->setObjectName("updateCheckButton");
    check->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(check, &QPushButton::clicked, this, &OptionsDialog::onUpdateButtonClicked);
    // A build without an update feed has nothing to search.
    if (!UpdateDialog::checksEnabled()) {
        check->setEnabled(false);
        auto* none = new QLabel("This build checks for no updates.");
        none->setObjectName("noUpdateChecksLabel");
        none->setWordWrap(true);
        none->setAlignment(Qt::AlignHCenter);
        layout->addWidget(none);
    }
    QHBoxLayout* button = row(0);
    button->addWidget(check, 0, Qt::AlignHCenter);
    layout->addLayout(button);
    return page;
}

void OptionsDialog::onUpdateCheckFrequencyActivated(int index)
{
    settings().updateCheckInterval = index;
}

void OptionsDialog::onUpdateButtonClicked()
{
    // The window of the last check lives until the user has answered its
    // box (after Retry it waits for the next answer of the feed); until
    // then a press starts nothing.
    if (mManualCheck)
        return;
    // The user hears also that no update exists; the update window belongs
    // to this window and deletes itself once answered.
    mManualCheck = UpdateDialog::checkNow(this, true, settings());
}

// ---------------------------------------------------------------------------
// The about page

QString OptionsDialog::aboutText()
{
    // Set up here too, so aboutText can read the resource whoever calls it.
    initMeloriaResources();
    QFile file(ABOUT_RESOURCE);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Options: cannot read the about text" << ABOUT_RESOURCE;
        // An unreadable resource gives an empty about label; the dialog still opens.
        return {};
    }
    QString text = QString::fromUtf8(file.readAll());
    // Every "<version>" in the text is replaced, matching case.
    return text.replace("<version>", versionText(), Qt::CaseSensitive);
}

QWidget* OptionsDialog::buildAboutPage()
{
    auto* page = new QWidget;
    page->setObjectName("aboutPage");
    QVBoxLayout* layout = pageColumn(page);
    auto* about = new QLabel(aboutText());
    about->setObjectName("aboutLabel");
    about->setTextFormat(Qt::RichText);
    // Links in the about text open in the system browser.
    about->setOpenExternalLinks(true);
    about->setWordWrap(true);
    layout->addWidget(about);
    layout->addStretch();
    return page;
}

// ---------------------------------------------------------------------------
// Keys and closing

void OptionsDialog::keyPressEvent(QKeyEvent* event)
{
    // Ctrl+"," (Command on macOS) closes, as it opens from the main window.
    const bool closeKey = event->key() == Qt::Key_Escape
        || (event->key() == Qt::Key_Comma && event->modifiers() == Qt::ControlModifier);
    if (closeKey) {
        close();
        return;
    }
    // No default-button handling: Return and Enter do nothing here.
    event->ignore();
}

void OptionsDialog::closeEvent(QCloseEvent* event)
{
    // This logs the position stored at the previous close, before it is replaced.
    qDebug() << "Options: closing; last position" << mPosition;
    // The position is taken before the dialog closes and is handed to the main window below.
    mPosition = pos();
    if (MainWindow* window = mainWindow()) {
        window->setOptionsDialogPosition(mPosition);
        // Closing the options has the main window reload all sounding ratios, so option changes
        // reach the notes already sounding.
        window->reloadAllSoundingRatios();
    }
    qDebug() << "Options: closed at" << mPosition;
    // The base closeEvent runs last, after the position is saved and the main window is told.
    QDialog::closeEvent(event);
}
