/*
 * Builds the main window and handles its controls and the player's reports. The constructor sets
 * up the generated form, dresses it, fills both arbor layers and connects the player's signals as
 * queued, so their slots run on the GUI thread. It then loads the patch menu and default patch and
 * builds the hidden developer windows. Control handlers write the shared settings and turn control
 * values into ArborEvents through queueEvent. Reports coming back set the controls under signal
 * blockers, so a report never echoes to the player as a new event. Settings and player are both
 * reached through meloriaApp().
 */
#include "ui/MainWindow.h"

#include "app/MeloriaApplication.h"
#include "model/Arbor.h"
#include "resources/Resources.h"
#include "sound/PdPlayer.h"
#include "ui/DiagnosticsDialog.h"
#include "ui/OptionsDialog.h"
#include "ui/TransposeWidget.h"
#include "ui/TweakDialog.h"
#include "ui_MainWindow.h"
#include "updater/UpdateDialog.h"
#include "views/ArborLayer.h"
#include "views/ArborLeavesWidget.h"
#include "views/ArborView.h"
#include "views/ArborWidget.h"
#include "views/LayoutConstants.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QSignalBlocker>
#include <QThread>

#include <cmath>
#include <utility>

namespace {

// Its width is subtracted from the label's width before the step text is elided, so the prefix
// itself is never cut.
const char* const STEP_PREFIX = "Shifted prime steps: ";

// The slider position for a value between 0 and 1, rounded half away from
// zero.
int sliderPosition(const QSlider* slider, float value)
{
    // Maps 0..1 onto the slider's range, e.g. range 0 to 127 and value 0.5 give 63.5, rounded to
    // 64; QSlider::setValue clamps anything outside the range.
    const double span = slider->maximum() - slider->minimum();
    return int(std::lround(double(value) * span + slider->minimum()));
}

// Inverse of sliderPosition, e.g. range 0 to 127 and position 64 give about 0.504.
float sliderValue(const QSlider* slider, float position)
{
    return (position - float(slider->minimum())) / float(slider->maximum() - slider->minimum());
}

// The form's icons, the controls and button groups centred in their
// columns, and the controls that start hidden.
void dressForm(Ui_MainWindow& ui)
{
    // Icons of the buttons.
    const struct
    {
        // Resource paths; the icons come from the resources registered by initMeloriaResources,
        // which the constructor calls before dressForm.
        QAbstractButton* button;
        const char* icon;
    } icons[] = {
        {ui.patchDecButton, ":/icons/arrowleft.png"},
        {ui.presetDecButton, ":/icons/arrowleft.png"},
        {ui.patchIncButton, ":/icons/arrowright.png"},
        {ui.presetIncButton, ":/icons/arrowright.png"},
        {ui.chordStorageUpButton, ":/icons/arrowup.png"},
        {ui.chordStorageDownButton, ":/icons/arrowdown.png"},
        {ui.optionsButton, ":/icons/cog.png"},
    };
    for (const auto& row : icons)
        row.button->setIcon(QIcon(row.icon));

    // Controls and button groups centred in their columns.
    const struct
    {
        // Each row sets exactly one of control or group; the loop picks the setAlignment overload
        // by which one is non-null.
        QBoxLayout* column;
        QWidget* control;
        QLayout* group;
    } centred[] = {
        {ui.volumeColumn, ui.volumeSlider, nullptr},
        {ui.glissSmallColumn, ui.glissSliderSmall, nullptr},
        {ui.leftColumn, nullptr, ui.viewButtonGroup},
        {ui.leftColumn, nullptr, ui.expandButtonGroup},
    };
    for (const auto& row : centred) {
        if (row.control)
            row.column->setAlignment(row.control, Qt::AlignHCenter);
        else
            row.column->setAlignment(row.group, Qt::AlignHCenter);
    }

    // Controls of the form that start hidden: the small glissando column,
    // the big glissando sliders and their lines (until "G" or "g" shows
    // them), the preset row, the mode buttons and the chord storage buttons.
    QWidget* const hidden[] = {
        ui.chordIncludeMacrosButton, ui.glissLabel,           ui.glissSliderSmall,
        ui.glissSliderBig,           ui.glissFineSliderBig,   ui.glissCLineLeft,
        ui.glissCLineCenter,         ui.glissCLineRight,      ui.presetDecButton,
        ui.presetIncButton,          ui.presetMenu,           ui.savePresetButton,
        ui.toggleModeButton,         ui.shiftModeButton,      ui.removeModeButton,
        ui.selectApplyModeButton,    ui.testingOptions,       ui.chordStorageUpButton,
        ui.chordStorageDownButton,   ui.chordWindowButton,    ui.chordSequencerWindowButton,
    };
    for (QWidget* control : hidden)
        control->hide();
    // No gap between the small glissando column's widgets.
    ui.glissSmallColumn->setSpacing(0);
}

} // namespace

// Top-level window with no parent; mUi is owned here and deleted in the destructor.
MainWindow::MainWindow(Arbor* arbor)
    : QMainWindow(nullptr)
    , mUi(new Ui_MainWindow)
    , mArbor(arbor)
{
    // The form; its slots are wired by name as it is built.
    initMeloriaResources();
    // Everything below touches mUi's widgets, so this must come first; uic's setupUi also connects
    // the on_<name>_<signal> slots by name.
    mUi->setupUi(this);
    setWindowTitle("Corvane Meloria 2");

    // The buttons' checked states from the settings; the form's icons,
    // centred columns and hidden controls.
    setButtons();
    dressForm(*mUi);

    // The transpose bar, and the two layouts of the arbor: Flowers on page
    // 0, Grapes on page 1.
    mUi->transposeWidget->init(Qt::Vertical);
    mUi->circleLayer->init(ArborLeavesWidget::Circles, mArbor);
    mUi->grapeLayer->init(ArborLeavesWidget::Grapes, mArbor);
    // Page 0 holds the circle layer, page 1 the grape layer, as currentLayer assumes.
    mUi->centralStack->setCurrentIndex(settings().circlesView ? 0 : 1);

    // Two link rows that switch the view and the colour mode; kept hidden,
    // the buttons do the same.
    mViewSwitcher = new QLabel(mUi->centralWidget);
    mViewSwitcher->setObjectName("viewSwitcher");
    mViewSwitcher->setTextFormat(Qt::RichText);
    // The href values are the strings onSwitcherClicked compares against.
    mViewSwitcher->setText("<a href=\"grapes\">Grapes</a> <a href=\"circles\">Flowers</a>");
    mViewSwitcher->hide();
    mAbsRelSwitcher = new QLabel(mUi->centralWidget);
    mAbsRelSwitcher->setObjectName("absRelSwitcher");
    mAbsRelSwitcher->setTextFormat(Qt::RichText);
    mAbsRelSwitcher->setText("<a href=\"absolute\">Absolute</a> <a href=\"relative\">Relative</a> "
                             "<a href=\"absolute2\">Absolute B</a>");
    // Fixed position in the central widget; only the height follows the label's size hint.
    mAbsRelSwitcher->setGeometry(108, 148, 240, mAbsRelSwitcher->sizeHint().height());
    mAbsRelSwitcher->hide();

    // Connections.
    for (int n = 1; n <= PdPlayer::MACROS; ++n)
        connect(macroSlider(n), &QSlider::valueChanged, this, &MainWindow::onMacroSliderValueChanged,
                Qt::DirectConnection);
    // Direct connections: both label and window live on the GUI thread.
    connect(mViewSwitcher, &QLabel::linkActivated, this, &MainWindow::onSwitcherClicked, Qt::DirectConnection);
    connect(mAbsRelSwitcher, &QLabel::linkActivated, this, &MainWindow::onAbsRelSwitcherClicked,
            Qt::DirectConnection);
    // Direct, so the readouts are rewritten inside the arbor's emit.
    connect(mArbor, &Arbor::transposeOrBaseFrequencyChanged, this, &MainWindow::onTransposeChanged,
            Qt::DirectConnection);
    PdPlayer* pd = &player();
    // Queued: the player emits on the audio thread, and only the GUI thread may touch the widgets.
    connect(pd, &PdPlayer::volumeChanged, this, &MainWindow::onVolumeChanged, Qt::QueuedConnection);
    connect(pd, &PdPlayer::monophonicChanged, this, &MainWindow::onMonophonicChanged, Qt::QueuedConnection);
    connect(pd, &PdPlayer::macroValueChanged, this, &MainWindow::onMacroValueChanged, Qt::QueuedConnection);
    connect(pd, &PdPlayer::macroNamesReceived, this, &MainWindow::onMacroNamesReceived, Qt::QueuedConnection);
    connect(pd, &PdPlayer::macroDefaultsReceived, this, &MainWindow::onMacroDefaultsReceived,
            Qt::QueuedConnection);
    connect(pd, &PdPlayer::setMacroSliders, this, &MainWindow::onSetMacroSliders, Qt::QueuedConnection);
    connect(pd, &PdPlayer::patchDecRequested, this, &MainWindow::onPatchDecRequested, Qt::QueuedConnection);
    connect(pd, &PdPlayer::patchIncRequested, this, &MainWindow::onPatchIncRequested, Qt::QueuedConnection);
    connect(pd, &PdPlayer::resetGlissSliders, this, &MainWindow::onResetGlissSliders, Qt::QueuedConnection);

    // The voice patch.
    initPatchMenu();
    // The menu must exist before the default patch is loaded and chosen in it.
    loadDefaultPatch();

    // The readouts; the step text is elided again whenever its label
    // changes width (before the window is laid out it has no real width).
    mUi->infoLabel1->installEventFilter(this);
    // First writing of both readouts; the step text gets elided again once layout gives infoLabel1
    // its width.
    onTransposeChanged();

    // The developer windows, kept hidden: echoed log lines and the layout
    // constants.
    mDiagnosticsDialog = new DiagnosticsDialog(this);
    mTweakDialog = new TweakDialog(this);
    // One integer entry per layout constant, with its current value.
    for (const LayoutConstant& constant : LAYOUT_CONSTANTS)
        mTweakDialog->addInt(constant.name, constant.value);

    // A first options window, never shown: building it applies the stored
    // 1/1 note to the note cards' spelling.
    mOptionsDialog = new OptionsDialog(this);

    // The keyboard works on the row of prime 2 at first.
    mUi->transposeWidget->highlight(mHighlightedPrimeIndex, true);

    // Started after the window is built, since a found update shows itself over it.
    applicationUpdateCheck();

    // The chord banks and presets; both menus show "*".
    repopulateChordBankMenu();

    // Every key goes to the window.
    activateWindow();
    setFocusPolicy(Qt::StrongFocus);
    // With StrongFocus set and focus taken, key presses reach keyPressEvent here rather than a
    // control.
    setFocus();

    // Filled last in the constructor; index n - 1 is chord slot n, so the order must follow the
    // button names.
    mChordButtons = {mUi->chordButton_01, mUi->chordButton_02, mUi->chordButton_03, mUi->chordButton_04,
                     mUi->chordButton_05, mUi->chordButton_06, mUi->chordButton_07, mUi->chordButton_08,
                     mUi->chordButton_09, mUi->chordButton_10, mUi->chordButton_11, mUi->chordButton_12,
                     mUi->chordButton_13, mUi->chordButton_14, mUi->chordButton_15, mUi->chordButton_16,
                     mUi->chordButton_17, mUi->chordButton_18, mUi->chordButton_19, mUi->chordButton_20};
}

MainWindow::~MainWindow()
{
    // The dialogs and labels built in the constructor are children of this window and go with it;
    // the form struct is not a QObject and is deleted by hand.
    delete mUi;
}

void MainWindow::applicationUpdateCheck()
{
    // The window shows itself when the check finds an update.
    UpdateDialog::checkOnSchedule(this, settings());
}

PdPlayer& MainWindow::player() const
{
    return meloriaApp()->mPlayer;
}

Settings& MainWindow::settings() const
{
    return meloriaApp()->mSettings;
}

void MainWindow::queueEvent(ArborEvent::Type type, float value)
{
    // The player copies the event into its ring.
    const ArborEvent event(type, value);
    // The event lives on this stack frame, so the player must copy it before this returns.
    player().queueEventGui(&event);
}

QSlider* MainWindow::macroSlider(int n) const
{
    // Slots count from 1 ("macroSlider1"); a name the form lacks gives nullptr from findChild.
    return findChild<QSlider*>(QString("macroSlider%1").arg(n));
}

QLabel* MainWindow::macroLabel(int n) const
{
    return findChild<QLabel*>(QString("macroLabel%1").arg(n));
}

// ---------------------------------------------------------------------------
// The arbor layers

ArborLayer* MainWindow::currentLayer() const
{
    // Follows the stack's shown page, so after a page switch every caller works on the new layer.
    return mUi->centralStack->currentIndex() == 0 ? mUi->circleLayer : mUi->grapeLayer;
}

ArborView* MainWindow::arborView() const
{
    return currentLayer()->mView;
}

void MainWindow::updateArborView()
{
    ArborView* view = arborView();
    view->updateArborBalls();
    view->updateCardStack();
}

void MainWindow::updateZoomMode()
{
    arborView()->setTestingVariables(settings().arborZoomMode);
}

void MainWindow::updateTweaks()
{
    // Queued before the style sheets and the arbor reload; the GUI thread then blocks for 100 ms
    // and runs pending events, including queued player reports, before reloading.
    player().queueEventGui(&mAllNotesOffEvent);
    QThread::msleep(100);
    QCoreApplication::processEvents();
    // Both report their own failures; the window goes on with what it has.
    meloriaApp()->loadStyleSheet();
    mArbor->load();
    // Stored leaf positions are dropped before the scene is rebuilt.
    ArborLeavesWidget::clearLeafPositions();
    // Both layers were built by the constructor, so the shown view has a
    // drawing whose layout the new one keeps.
    ArborView* view = arborView();
    view->buildScene(view->mArborWidget->mView);
}

// ---------------------------------------------------------------------------
// The options window

void MainWindow::setOptionsDialogPosition(QPoint position)
{
    mOptionsDialogPosition = position;
}

void MainWindow::on_optionsButton_clicked()
{
    // The button toggles: a shown window is closed and its position kept for the next one.
    if (mOptionsDialog && mOptionsDialog->isVisible()) {
        mOptionsDialogPosition = mOptionsDialog->pos();
        mOptionsDialog->close();
        return;
    }
    // A new window reads the device and port lists and the settings again.
    delete mOptionsDialog;
    mOptionsDialog = new OptionsDialog(this);
    // A null point, i.e. (0, 0), means no position was remembered, so the dialog keeps its own
    // placement.
    if (!mOptionsDialogPosition.isNull())
        mOptionsDialog->rePosition(mOptionsDialogPosition);
    mOptionsDialog->show();
}

// ---------------------------------------------------------------------------
// Readouts

int MainWindow::frequencyDecimals(double frequency)
{
    // Six significant digits above 1 Hz: 12345.6, 1234.56, 440.000, 12.3456, 1.23456; below 10 Hz
    // always 5 decimals.
    if (frequency >= 10000.0)
        return 1;
    if (frequency >= 1000.0)
        return 2;
    if (frequency >= 100.0)
        return 3;
    if (frequency >= 10.0)
        return 4;
    return 5;
}

void MainWindow::onTransposeChanged()
{
    const ArborRatio& transpose = mArbor->mTranspose;
    const float base = mArbor->mBaseFrequency;
    const float central = transpose.frequencyAt(base);

    mStepText.clear();
    // Steps {3, -2} give "/3/-2"; no steps give "/".
    for (int step : std::as_const(mArbor->mTransposeSteps))
        mStepText += "/" + QString::number(step);
    if (mStepText.isEmpty())
        mStepText = "/";
    writeStepReadout();

    const int centralDecimals = frequencyDecimals(central);
    const int baseDecimals = frequencyDecimals(base);
    qDebug() << "Infotext: Transposed Freq, base frequency " << central << base;
    // Exact float comparison: any difference at all shows both frequencies, otherwise one combined
    // line.
    if (central != base) {
        mUi->infoLabel2->setText(QString("Frequency of central node: %1 Hz").arg(central, 0, 'f', centralDecimals)
                                 + "        "
                                 + QString("1/1 Frequency: %1 Hz").arg(base, 0, 'f', baseDecimals));
    } else {
        mUi->infoLabel2->setText(
            QString("Frequency of central node [= 1/1 Frequency]: %1 Hz").arg(central, 0, 'f', centralDecimals));
    }
    updateArborView();
}

void MainWindow::writeStepReadout()
{
    const QFontMetrics metrics(font());
    // E.g. a label 300 px wide with a 150 px prefix leaves 150 px, and a longer step text loses
    // its middle to an ellipsis.
    const int width = mUi->infoLabel1->width() - metrics.horizontalAdvance(STEP_PREFIX);
    const QString elided = metrics.elidedText(mStepText, Qt::ElideMiddle, width);
    mUi->infoLabel1->setText(QString("%1%2").arg(STEP_PREFIX, elided));
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == mUi->infoLabel1 && event->type() == QEvent::Resize)
        writeStepReadout();
    // The event always goes on; the filter only rewrites the readout and never consumes anything.
    return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Option buttons and switches

void MainWindow::setButtons()
{
    const Settings& s = settings();
    mUi->normalizeRatiosButton->setChecked(s.ratiosWithinOctave);
    // A notation outside 0 to 2 leaves both sound grape buttons as they were.
    if (s.soundGrapeNotation >= 0 && s.soundGrapeNotation <= 2) {
        mUi->soundgrapeColourButton->setChecked(s.soundGrapeNotation == 1);
        mUi->soundgrapeBWButton->setChecked(s.soundGrapeNotation == 2);
    }
    // Both absolute modes (1 and 2) check the absolute button; only 0 checks relative.
    mUi->absoluteModeButton->setChecked(s.absRelView != 0);
    mUi->relativeModeButton->setChecked(s.absRelView == 0);
    mUi->circlesViewButton->setChecked(s.circlesView);
    mUi->grapesViewButton->setChecked(!s.circlesView);
}

void MainWindow::onSwitcherClicked(QString link)
{
    // An unknown link changes neither page nor setting, but the buttons and the view are still
    // refreshed.
    if (link == "circles") {
        mUi->centralStack->setCurrentIndex(0);
        settings().circlesView = true;
    } else if (link == "grapes") {
        mUi->centralStack->setCurrentIndex(1);
        settings().circlesView = false;
    }
    setButtons();
    // Runs after the page switch, so it redraws the layer now shown.
    updateArborView();
}

void MainWindow::onAbsRelSwitcherClicked(QString link)
{
    if (link == "absolute")
        settings().absRelView = 1;
    else if (link == "absolute2")
        settings().absRelView = 2;
    else if (link == "relative")
        settings().absRelView = 0;
    setButtons();
    updateArborView();
}

void MainWindow::on_normalizeRatiosButton_clicked()
{
    // The button's checked state has already flipped when clicked is emitted, so it is the new
    // value.
    settings().ratiosWithinOctave = mUi->normalizeRatiosButton->isChecked();
    updateArborView();
}

void MainWindow::on_soundgrapeColourButton_clicked()
{
    // Colour and black-and-white exclude each other: checking one clears the other, and unchecking
    // leaves notation 0.
    settings().soundGrapeNotation = mUi->soundgrapeColourButton->isChecked() ? 1 : 0;
    mUi->soundgrapeBWButton->setChecked(false);
    updateArborView();
}

void MainWindow::on_soundgrapeBWButton_clicked()
{
    settings().soundGrapeNotation = mUi->soundgrapeBWButton->isChecked() ? 2 : 0;
    mUi->soundgrapeColourButton->setChecked(false);
    updateArborView();
}

void MainWindow::on_absoluteModeButton_clicked()
{
    onAbsRelSwitcherClicked("absolute");
}

void MainWindow::on_relativeModeButton_clicked()
{
    onAbsRelSwitcherClicked("relative");
}

void MainWindow::on_grapesViewButton_clicked()
{
    onSwitcherClicked("grapes");
}

void MainWindow::on_circlesViewButton_clicked()
{
    onSwitcherClicked("circles");
}

void MainWindow::on_expandArborButton_clicked()
{
    // isVisibleTo reads the frame's own state relative to the window, even while the window itself
    // is hidden.
    const bool visible = mUi->topFrame->isVisibleTo(this);
    mUi->topFrame->setVisible(!visible);
    mUi->circleLayer->showStacks(!visible);
    mUi->grapeLayer->showStacks(!visible);
    // After hiding the top frame (expanding) the button reads "> <"; after showing it, "< >".
    mUi->expandArborButton->setText(visible ? "> <" : "< >");
}

void MainWindow::setInteractionMode(int mode, bool checked)
{
    QToolButton* buttons[] = {mUi->toggleModeButton, mUi->shiftModeButton, mUi->removeModeButton,
                              mUi->selectApplyModeButton};
    // Modes 1 to 4 match buttons[0] to buttons[3]. Checking shift (2) unchecks the other three and
    // stores 2; unchecking any stores 0. setChecked emits no clicked, so this does not recurse.
    if (checked) {
        for (int i = 0; i < 4; ++i) {
            if (i != mode - 1)
                buttons[i]->setChecked(false);
        }
    }
    settings().interactionMode = qint16(checked ? mode : 0);
}

void MainWindow::on_toggleModeButton_clicked()
{
    setInteractionMode(1, mUi->toggleModeButton->isChecked());
}

void MainWindow::on_shiftModeButton_clicked()
{
    setInteractionMode(2, mUi->shiftModeButton->isChecked());
}

void MainWindow::on_removeModeButton_clicked()
{
    setInteractionMode(3, mUi->removeModeButton->isChecked());
}

void MainWindow::on_selectApplyModeButton_clicked()
{
    setInteractionMode(4, mUi->selectApplyModeButton->isChecked());
}

// ---------------------------------------------------------------------------
// Playing: stop, mono and poly, volume

void MainWindow::on_stopAllButton_clicked()
{
    player().queueEventGui(&mStopAllEvent);
}

// A click that unchecks its button puts the pair back and sends nothing; a
// click that checks it asks the player, whose report then sets the pair.
void MainWindow::on_monoButton_clicked()
{
    // Comes after the click, so isChecked is the state the click left.
    if (mUi->monoButton->isChecked())
        queueEvent(ArborEvent::SetMonophonic, 1.0f);
    else
        onMonophonicChanged(true);
}

void MainWindow::on_polyButton_clicked()
{
    if (mUi->polyButton->isChecked())
        queueEvent(ArborEvent::SetMonophonic, 0.0f);
    else
        onMonophonicChanged(false);
}

void MainWindow::onMonophonicChanged(bool mono)
{
    mUi->monoButton->setChecked(mono);
    mUi->polyButton->setChecked(!mono);
}

void MainWindow::on_volumeSlider_valueChanged(int value)
{
    // Sent as 0..1, not as the raw slider position.
    queueEvent(ArborEvent::MasterVolumeSet, sliderValue(mUi->volumeSlider, float(value)));
}

void MainWindow::onVolumeChanged(float volume)
{
    // NaN or infinity would give an undefined slider position, so such reports are dropped.
    if (!std::isfinite(volume))
        return;
    // The player's own report: nothing goes back to it.
    const QSignalBlocker blocker(mUi->volumeSlider);
    // The blocker keeps on_volumeSlider_valueChanged from firing and sending the value back.
    mUi->volumeSlider->setValue(sliderPosition(mUi->volumeSlider, volume));
}

// ---------------------------------------------------------------------------
// Macros

QString MainWindow::macroLabelText(const QString& name)
{
    if (name.isEmpty())
        return name;
    // "CUTOFF" and "cUTOFF" both become "Cutoff".
    return name.left(1).toUpper() + name.mid(1).toLower();
}

void MainWindow::onMacroSliderValueChanged(int value)
{
    const QObject* slider = sender();
    if (!slider)
        return;
    bool ok = false;
    // The slot number is the last character of the name: "macroSlider3" gives 3, then index 2;
    // names whose last character is not a digit are ignored.
    const int n = slider->objectName().right(1).toInt(&ok);
    if (ok)
        setMacro(n - 1, float(value));
}

void MainWindow::setMacro(int i, float x)
{
    if (i < 0 || i >= PdPlayer::MACROS)
        return;
    // Converts with macroSlider1's range for every macro, and relies on the event types from
    // SetMacro1 onward following each other in order.
    queueEvent(ArborEvent::Type(ArborEvent::SetMacro1 + i), sliderValue(mUi->macroSlider1, x));
}

void MainWindow::onMacroNamesReceived(QStringList names)
{
    for (int k = 1; k <= PdPlayer::MACROS; ++k) {
        QLabel* label = macroLabel(k);
        QSlider* slider = macroSlider(k);
        const bool used = k <= names.size();
        // Names past the last macro are ignored; macros past the last name read "Unused" and are
        // disabled with their sliders.
        label->setText(used ? macroLabelText(names[k - 1]) : QString("Unused"));
        label->setEnabled(used);
        slider->setEnabled(used);
    }
}

void MainWindow::onMacroDefaultsReceived(QList<float> defaults)
{
    // Sent before being stored; setMacroSlidersToDefault passes mMacroDefaults by value, so
    // storing the same list again is harmless.
    onSetMacroSliders(defaults);
    mMacroDefaults = defaults;
}

void MainWindow::onSetMacroSliders(QList<float> macros)
{
    // An entry of -0.5 or less means no value for that macro.
    for (int i = 0; i < macros.size() && i < PdPlayer::MACROS; ++i) {
        // Values go to the player as they are, already 0..1 and not converted from slider
        // positions; the sliders are not moved here.
        if (macros[i] > -0.5f)
            queueEvent(ArborEvent::Type(ArborEvent::SetMacro1 + i), macros[i]);
    }
}

void MainWindow::setMacroSlidersToDefault()
{
    onMacroDefaultsReceived(mMacroDefaults);
}

void MainWindow::onMacroValueChanged(int macro, float value)
{
    // Macro numbers count from 1 here, unlike setMacro's index from 0.
    if (macro < 1 || macro > PdPlayer::MACROS || !std::isfinite(value))
        return;
    QSlider* slider = macroSlider(macro);
    const QSignalBlocker blocker(slider);
    // Blocked so the report does not return to the player as a new SetMacro event.
    slider->setValue(sliderPosition(slider, value));
}

// ---------------------------------------------------------------------------
// Glissandi

void MainWindow::on_glissButton_clicked()
{
    // Both flags are read again because toggleGlissSliders restores the buttons from them.
    mGlissOn = mUi->glissButton->isChecked();
    mGlissFineOn = mUi->glissFineButton->isChecked();
    mUi->glissSliderBig->setVisible(mGlissOn);
    // The centre line is shown while either slider is.
    mUi->glissCLineCenter->setVisible(mGlissOn || mGlissFineOn);
}

void MainWindow::on_glissFineButton_clicked()
{
    mGlissOn = mUi->glissButton->isChecked();
    mGlissFineOn = mUi->glissFineButton->isChecked();
    mUi->glissFineSliderBig->setVisible(mGlissFineOn);
    mUi->glissCLineCenter->setVisible(mGlissOn || mGlissFineOn);
}

void MainWindow::on_glissResetButton_clicked()
{
    // Not blocked: valueChanged fires and queues the middle value to the player, e.g. maximum 1000
    // gives 500, i.e. 0.5 for a range from 0.
    mUi->glissFineSliderBig->setValue(mUi->glissFineSliderBig->maximum() / 2);
    mUi->glissSliderBig->setValue(mUi->glissSliderBig->maximum() / 2);
}

void MainWindow::toggleGlissSliders()
{
    if (mUi->glissButton->isChecked() || mUi->glissFineButton->isChecked()) {
        // setChecked emits no clicked, so mGlissOn and mGlissFineOn keep the states to bring back
        // on the next call.
        mUi->glissButton->setChecked(false);
        mUi->glissFineButton->setChecked(false);
        mUi->glissSliderBig->hide();
        mUi->glissFineSliderBig->hide();
        mUi->glissCLineCenter->hide();
    } else {
        mUi->glissButton->setChecked(mGlissOn);
        mUi->glissFineButton->setChecked(mGlissFineOn);
        mUi->glissSliderBig->setVisible(mGlissOn);
        mUi->glissFineSliderBig->setVisible(mGlissFineOn);
        mUi->glissCLineCenter->setVisible(mGlissOn || mGlissFineOn);
    }
}

void MainWindow::on_glissSliderBig_valueChanged(int value)
{
    qDebug() << "Gliss slider value, previous value " << value;
    queueEvent(ArborEvent::GlissOne, sliderValue(mUi->glissSliderBig, float(value)));
}

void MainWindow::on_glissFineSliderBig_valueChanged(int value)
{
    queueEvent(ArborEvent::GlissTwo, sliderValue(mUi->glissFineSliderBig, float(value)));
}

void MainWindow::onResetGlissSliders(short which)
{
    QSlider* coarse = mUi->glissSliderBig;
    QSlider* fine = mUi->glissFineSliderBig;
    coarse->blockSignals(true);
    fine->blockSignals(true);
    // 0 resets both sliders, 1 only the coarse one, 2 only the fine one; any other value resets
    // nothing.
    if (which == 0 || which == 1)
        coarse->setValue(coarse->maximum() / 2);
    if (which == 0 || which == 2)
        fine->setValue(fine->maximum() / 2);
    // Signals were blocked so the reset, which came from the player, sends no glissando event
    // back.
    coarse->blockSignals(false);
    fine->blockSignals(false);
}
