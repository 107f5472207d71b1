#pragma once

#include "model/ArborEvent.h"

#include <QToolButton>

class QLabel;

// One step button of the transpose bar: a triangle pointing left (down by
// the prime) or right (up by the prime). A click asks the player to
// transpose the whole arbor by one step of the prime, unless the arbor
// refuses that transposition (see queueStep for the keys). Beside the button a label shows the net number
// of steps of the prime in the arbor's transposition, on the side it points
// to ("+2" beside an up button, "-1" beside a down button).
//
// Disabled, and not painted, while the arbor refuses the step.
//
// Threads: GUI thread only.
class TransposeButton : public QToolButton
{
    Q_OBJECT

public:
    // step: -p for a down button, +p for an up button. The label belongs to
    // the bar's layout.
    TransposeButton(int step, QLabel* countLabel, QWidget* parent = nullptr);

    int step() const { return mStep; }
    int count() const { return mCount; }
    QLabel* countLabel() const { return mCountLabel; }

    // The net number of steps of |step| in a list of signed prime steps.
    static int countSteps(const QList<int>& steps, int step);
    // The label text for a count beside a button of the step.
    static QString countText(int count, int step);

    // Asks the player for one step, whatever the button shows: the player
    // judges whether the 1/1 sounds after it against the transposition in
    // force when it runs. Only a step that would take a ball's ratio beyond
    // 64 bits, which the arbor alone can tell, is not asked for. The keys of
    // the bar step this way; a click asks the arbor first.
    void queueStep();

protected:
    void paintEvent(QPaintEvent* event) override;

private slots:
    // Connected by the bar.
    void onTransposeClicked();
    void onTransposeChanged();

private:
    friend class TransposeWidget;

    // The ratio of one step (a root path with that one step).
    ArborRatio stepRatio() const;

    int mStep;
    int mCount = 0;
    QLabel* mCountLabel;
    ArborEvent mEvent;
};
