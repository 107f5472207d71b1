// The main window's keyboard map, and the sliders that snap to their rest
// value when they are let go while Alt is held.

#include "ui/MainWindow.h"

#include "model/ArborConstants.h"
#include "sound/PdPlayer.h"
#include "ui/KeyClick.h"
#include "ui/TransposeWidget.h"
#include "ui_MainWindow.h"

#include <QDebug>
#include <QKeyEvent>

#include <algorithm>
#include <cmath>

namespace {

// The chord number of a digit key: 1 to 9, and 0 counts as 10.
int digitNumber(int key)
{
    // Qt's digit keys have consecutive codes, so Key_7 gives 7 and Key_0 gives 0, which is turned
    // into 10.
    const int n = key - Qt::Key_0;
    return n == 0 ? 10 : n;
}

void setToMiddle(QSlider* slider)
{
    // The value is half the maximum, whatever the minimum. A maximum of 127 gives 63.
    slider->setValue(slider->maximum() / 2);
}

// The rest value of the volume slider: three quarters of its range.
int volumeRest(const QSlider* slider)
{
    // The fraction is truncated, so a maximum of 100 gives 75 and a maximum of 127 gives 95.
    return int(float(slider->maximum()) * 0.75f);
}

} // namespace

// The "Exactly" cases compare the whole flag set, and the "With" cases test single flags. So
// Ctrl+Shift fails ExactlyCtrl but passes WithCtrl, and a keypad digit, which carries the keypad
// flag, fails None.
bool MainWindow::modifiersMatch(KeyModifiers wanted, Qt::KeyboardModifiers held)
{
    // Every flag counts, Shift and the keypad flag too.
    const bool ctrl = held.testFlag(Qt::ControlModifier);
    const bool alt = held.testFlag(Qt::AltModifier);
    switch (wanted) {
    case KeyModifiers::None:
        return held == Qt::NoModifier;
    case KeyModifiers::ExactlyCtrl:
        return held == Qt::ControlModifier;
    case KeyModifiers::ExactlyAlt:
        return held == Qt::AltModifier;
    case KeyModifiers::WithCtrl:
        return ctrl;
    case KeyModifiers::WithAlt:
        return alt;
    case KeyModifiers::WithAltWithoutCtrl:
        return alt && !ctrl;
    case KeyModifiers::WithAltAndCtrl:
        return alt && ctrl;
    case KeyModifiers::Any:
        return true;
    }
    // This is reached only for a value outside the enumeration, which then matches nothing.
    return false;
}

// The map: for one key the rows are tried in order and the first whose
// modifiers match acts; a key without a matching row does nothing.
const QList<MainWindow::KeyBinding>& MainWindow::keyMap()
{
    using M = KeyModifiers;
    // The table is built once, on the first call, and shared by every window afterwards.
    static const QList<KeyBinding> map = [] {
        QList<KeyBinding> rows;
        for (int key = Qt::Key_0; key <= Qt::Key_9; ++key) {
            // A plain digit clicks button mChordRow*10 + digit. In the second row, 0 gives index
            // 1*10 + 10 - 1 = 19, which is button 20.
            rows.append({key, M::None, [](MainWindow& w, int k) {
                             keyclick::click(w.mChordButtons[w.mChordRow * 10 + digitNumber(k) - 1]);
                         }});
            rows.append({key, M::ExactlyAlt, [](MainWindow& w, int k) {
                             w.overrideChordButtonStorage(w.mChordRow * 10 + digitNumber(k));
                         }});
            // Ctrl+digit picks patch digit-1, so Ctrl+1 gives 0 and Ctrl+0 gives 9.
            rows.append({key, M::ExactlyCtrl, [](MainWindow& w, int k) { w.patch_by_Index(digitNumber(k) - 1); }});
        }
        rows += QList<KeyBinding>{
            {Qt::Key_U, M::Any, [](MainWindow& w, int) { w.on_chordRowButton_01_clicked(); }},
            {Qt::Key_J, M::Any, [](MainWindow& w, int) { w.on_chordRowButton_02_clicked(); }},

            {Qt::Key_Left, M::Any,
             [](MainWindow& w, int) { w.mUi->transposeWidget->transposeDown(w.mHighlightedPrimeIndex); }},
            {Qt::Key_Right, M::Any,
             [](MainWindow& w, int) { w.mUi->transposeWidget->transposeUp(w.mHighlightedPrimeIndex); }},
            {Qt::Key_Up, M::Any, [](MainWindow& w, int) { w.moveHighlightedPrime(-1); }},
            {Qt::Key_Down, M::Any, [](MainWindow& w, int) { w.moveHighlightedPrime(1); }},
            {Qt::Key_Backspace, M::Any, [](MainWindow& w, int) { w.mUi->transposeWidget->resetTranspose(); }},
            {Qt::Key_Equal, M::Any, [](MainWindow& w, int) { w.mUi->transposeWidget->resetTranspose(); }},

            {Qt::Key_Escape, M::WithCtrl, [](MainWindow& w, int) { keyclick::click(w.mUi->stopAllButton); }},
            {Qt::Key_Escape, M::WithAltWithoutCtrl,
             [](MainWindow& w, int) { w.player().queueEventGui(&w.mDeselectAllEvent); }},
            {Qt::Key_Escape, M::Any, [](MainWindow& w, int) { w.player().queueEventGui(&w.mAllNotesOffEvent); }},

            {Qt::Key_A, M::None, [](MainWindow& w, int) { w.onAbsRelSwitcherClicked("absolute"); }},
            {Qt::Key_A, M::ExactlyCtrl, [](MainWindow& w, int) { w.cycleChordRecallMode(); }},
            {Qt::Key_A, M::ExactlyAlt, [](MainWindow& w, int) { w.queueEvent(ArborEvent::SelectAllSounding, 1.0f); }},

            {Qt::Key_B, M::Any, [](MainWindow& w, int) { keyclick::click(w.mUi->soundgrapeBWButton); }},

            {Qt::Key_C, M::None, [](MainWindow& w, int) { keyclick::click(w.mUi->soundgrapeColourButton); }},
            {Qt::Key_C, M::ExactlyCtrl, [](MainWindow& w, int) { keyclick::click(w.mUi->chordClearButton); }},
            {Qt::Key_C, M::ExactlyAlt, [](MainWindow& w, int) { keyclick::click(w.mUi->chordClearAllButton); }},

            {Qt::Key_F, M::WithCtrl, [](MainWindow& w, int) { keyclick::click(w.mUi->expandArborButton); }},
            {Qt::Key_F, M::Any, [](MainWindow& w, int) { w.onSwitcherClicked("circles"); }},

            {Qt::Key_G, M::WithCtrl, [](MainWindow& w, int) { w.toggleGlissSliders(); }},
            {Qt::Key_G, M::WithAltWithoutCtrl, [](MainWindow& w, int) { w.centreGlissSliders(); }},
            {Qt::Key_G, M::Any, [](MainWindow& w, int) { w.onSwitcherClicked("grapes"); }},

            {Qt::Key_H, M::None, [](MainWindow& w, int) { keyclick::click(w.mUi->chordHoldButton); }},
            // Unchecked first, so that the click always turns hold on.
            {Qt::Key_H, M::ExactlyAlt, [](MainWindow& w, int) {
                 w.mUi->chordHoldButton->setChecked(false);
                 keyclick::click(w.mUi->chordHoldButton);
             }},

            {Qt::Key_K, M::WithCtrl,
             [](MainWindow& w, int) { w.mUi->volumeSlider->setValue(w.mUi->volumeSlider->minimum()); }},
            {Qt::Key_K, M::Any, [](MainWindow& w, int) {
                 // The volume steps down by 2 only from 2 upward, so a value of 1 stays at 1.
                 QSlider* volume = w.mUi->volumeSlider;
                 if (volume->value() >= 2)
                     volume->setValue(volume->value() - 2);
             }},
            {Qt::Key_O, M::WithCtrl,
             [](MainWindow& w, int) { w.mUi->volumeSlider->setValue(volumeRest(w.mUi->volumeSlider)); }},
            {Qt::Key_O, M::Any, [](MainWindow& w, int) {
                 // The volume steps up by 2 while the value is at least 2 below the maximum. With
                 // a maximum of 100, 98 goes to 100, and 99 stays.
                 QSlider* volume = w.mUi->volumeSlider;
                 if (volume->value() + 1 < volume->maximum())
                     volume->setValue(volume->value() + 2);
             }},

            {Qt::Key_L, M::ExactlyCtrl, [](MainWindow& w, int) { keyclick::click(w.mUi->saveChordSetLoadButton); }},
            {Qt::Key_S, M::ExactlyCtrl, [](MainWindow& w, int) { keyclick::click(w.mUi->saveChordSetSaveButton); }},
            {Qt::Key_S, M::ExactlyAlt, [](MainWindow& w, int) {
                 w.setMacroSlidersToDefault();
                 w.centreGlissSliders();
             }},

            {Qt::Key_T, M::ExactlyCtrl, [](MainWindow& w, int) { keyclick::click(w.mUi->chordStoreToButton); }},
            {Qt::Key_T, M::ExactlyAlt, [](MainWindow& w, int) { w.queueEvent(ArborEvent::ToggleAllSelected, 1.0f); }},

            {Qt::Key_M, M::WithAlt, [](MainWindow& w, int) { w.setMacroSlidersToDefault(); }},
            {Qt::Key_M, M::Any, [](MainWindow& w, int) {
                 // The mode buttons are set by hand before the slot runs, the same way the
                 // monophonic question does it for polyphonic.
                 w.mUi->monoButton->setChecked(true);
                 w.mUi->polyButton->setChecked(false);
                 w.on_monoButton_clicked();
             }},
            {Qt::Key_P, M::Any, [](MainWindow& w, int) {
                 w.mUi->monoButton->setChecked(false);
                 w.mUi->polyButton->setChecked(true);
                 w.on_polyButton_clicked();
             }},

            {Qt::Key_N, M::WithAltAndCtrl,
             [](MainWindow& w, int) { w.queueEvent(ArborEvent::ResetAllNodesDeselect, 1.0f); }},
            {Qt::Key_N, M::ExactlyAlt, [](MainWindow& w, int) { w.queueEvent(ArborEvent::ResetAllNodes, 1.0f); }},
            {Qt::Key_N, M::Any, [](MainWindow& w, int) { keyclick::click(w.mUi->normalizeRatiosButton); }},

            {Qt::Key_R, M::WithAltAndCtrl,
             [](MainWindow& w, int) { w.queueEvent(ArborEvent::ResetAllNodesAndMacrosDeselect, 1.0f); }},
            {Qt::Key_R, M::WithAltWithoutCtrl,
             [](MainWindow& w, int) { w.queueEvent(ArborEvent::ResetAllNodesAndMacros, 1.0f); }},
            {Qt::Key_R, M::Any, [](MainWindow& w, int) { w.onAbsRelSwitcherClicked("relative"); }},

            {Qt::Key_X, M::ExactlyAlt,
             [](MainWindow& w, int) { w.queueEvent(ArborEvent::ResetSelectedNodesDeselect, 1.0f); }},
            // The toggles of primes 2 and 3 are disabled: nothing happens.
            {Qt::Key_X, M::Any, [](MainWindow& w, int) { w.mUi->transposeWidget->toggle(w.mHighlightedPrimeIndex); }},

            {Qt::Key_Z, M::WithAltAndCtrl,
             [](MainWindow& w, int) { w.queueEvent(ArborEvent::ResetSelectedNodesDeselect, 1.0f); }},
            {Qt::Key_Z, M::ExactlyAlt, [](MainWindow& w, int) { w.queueEvent(ArborEvent::ResetSelectedNodes, 1.0f); }},

            {Qt::Key_Comma, M::ExactlyCtrl, [](MainWindow& w, int) { w.on_optionsButton_clicked(); }},

            {Qt::Key_Alt, M::Any, [](MainWindow& w, int) {
                 // mAltDown is what lets a slider snap when it is let go. Only a release that is
                 // not auto-repeated clears it.
                 qDebug() << "Alt key pressed";
                 w.mAltDown = true;
             }},
        };
        return rows;
    }();
    return map;
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    // Auto-repeated presses act like presses.
    const int key = event->key();
    const Qt::KeyboardModifiers held = event->modifiers();
    // Only the first matching row acts, so a catch-all Any row must follow the narrower rows for
    // the same key. For example, plain Escape, or Shift+Escape, falls through to all notes off.
    for (const KeyBinding& binding : keyMap()) {
        if (binding.key == key && modifiersMatch(binding.modifiers, held)) {
            binding.action(*this, key);
            break;
        }
    }
    // Every key is accepted, mapped or not, so no key press goes on to the parent widget.
    event->accept();
}

void MainWindow::keyReleaseEvent(QKeyEvent* event)
{
    // The release half of an auto-repeat is no release of the key.
    if (event->key() == Qt::Key_Alt && !event->isAutoRepeat()) {
        qDebug() << "Alt key released";
        mAltDown = false;
    }
    event->accept();
}

void MainWindow::cycleChordRecallMode()
{
    // The checked states alone change; no click, so no slot runs.
    QAbstractButton* additive = mUi->chordAdditiveRecallButton;
    QAbstractButton* alternating = mUi->chordAlternatingRecallButton;
    // The cycle runs from none to additive, then to alternating, then back to none.
    if (additive->isChecked()) {
        additive->setChecked(false);
        alternating->setChecked(true);
    } else if (alternating->isChecked()) {
        alternating->setChecked(false);
    } else {
        additive->setChecked(true);
    }
}

void MainWindow::moveHighlightedPrime(int delta)
{
    const int next = mHighlightedPrimeIndex + delta;
    // The index stays between 1 and NUMBER_OF_PRIMES-1, so index 0 is never highlighted from here.
    // A step past either end does nothing.
    if (next < 1 || next >= ArborConstants::NUMBER_OF_PRIMES)
        return;
    // The old prime is unhighlighted before the index moves, so only one prime is highlighted at a
    // time.
    mUi->transposeWidget->highlight(mHighlightedPrimeIndex, false);
    mHighlightedPrimeIndex = next;
    mUi->transposeWidget->highlight(mHighlightedPrimeIndex, true);
}

void MainWindow::centreGlissSliders()
{
    setToMiddle(mUi->glissFineSliderBig);
    setToMiddle(mUi->glissSliderBig);
}

// ---------------------------------------------------------------------------
// Slider snapping: a slider let go while Alt is held goes to its rest value,
// and its value slot sends the change on.

void MainWindow::snapMacroSlider(int n)
{
    // Snapping happens only while Alt is down, and only for numbers that have a default entry.
    if (!mAltDown || n < 1 || n > mMacroDefaults.size())
        return;
    QSlider* slider = macroSlider(n);
    if (!slider)
        return;
    // A macro without a default (a negative entry) goes to the bottom.
    const float position = float(slider->maximum()) * mMacroDefaults[n - 1];
    // A NaN default leaves the slider where it was let go.
    if (std::isnan(position))
        return;
    const float inRange = std::clamp(position, float(slider->minimum()), float(slider->maximum()));
    slider->setValue(int(inRange));
}

void MainWindow::on_macroSlider1_sliderReleased() { snapMacroSlider(1); }
void MainWindow::on_macroSlider2_sliderReleased() { snapMacroSlider(2); }
void MainWindow::on_macroSlider3_sliderReleased() { snapMacroSlider(3); }
void MainWindow::on_macroSlider4_sliderReleased() { snapMacroSlider(4); }
void MainWindow::on_macroSlider5_sliderReleased() { snapMacroSlider(5); }
void MainWindow::on_macroSlider6_sliderReleased() { snapMacroSlider(6); }
void MainWindow::on_macroSlider7_sliderReleased() { snapMacroSlider(7); }
void MainWindow::on_macroSlider8_sliderReleased() { snapMacroSlider(8); }

void MainWindow::on_glissSliderBig_sliderReleased()
{
    // The gliss sliders rest in the middle, the same place centreGlissSliders puts them.
    if (mAltDown)
        setToMiddle(mUi->glissSliderBig);
}

void MainWindow::on_glissFineSliderBig_sliderReleased()
{
    if (mAltDown)
        setToMiddle(mUi->glissFineSliderBig);
}

void MainWindow::on_volumeSlider_sliderReleased()
{
    // The volume rests at three quarters of its maximum, the same value Ctrl+O sets.
    if (mAltDown)
        mUi->volumeSlider->setValue(volumeRest(mUi->volumeSlider));
}
