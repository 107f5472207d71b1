#include "ui/TransposeWidget.h"

#include "app/MeloriaApplication.h"
#include "ui/KeyClick.h"
#include "ui/PrimeToggleButton.h"
#include "ui/TransposeButton.h"

#include <QBoxLayout>
#include <QDebug>
#include <QLabel>

TransposeWidget::TransposeWidget(QWidget* parent)
    : QWidget(parent)
    , mResetEvent(ArborEvent::TransposePrime, 0.0f)
{
    setFocusPolicy(Qt::NoFocus);
}

void TransposeWidget::init(Qt::Orientation orientation)
{
    if (layout()) {
        qWarning() << "The transpose bar is already built.";
        return;
    }
    mOrientation = orientation;
    const bool horizontal = orientation == Qt::Horizontal;
    // Rows run across the bar: the outer layout stacks them, each row lays
    // its buttons out the other way.
    const auto newLine = [horizontal](int spacing) -> QBoxLayout* {
        QBoxLayout* line = horizontal ? static_cast<QBoxLayout*>(new QVBoxLayout)
                                      : static_cast<QBoxLayout*>(new QHBoxLayout);
        line->setSpacing(spacing);
        line->setContentsMargins(0, 0, 0, 0);
        return line;
    };
    QBoxLayout* outer = horizontal ? static_cast<QBoxLayout*>(new QHBoxLayout)
                                   : static_cast<QBoxLayout*>(new QVBoxLayout);
    outer->setSpacing(6);
    outer->setContentsMargins(0, 0, 0, 0);

    for (int i = 0; i < ROWS; ++i) {
        const int p = ArborConstants::PRIMES[i];
        QBoxLayout* line = newLine(1);
        if (p == 1) {
            mToggles[i] = new PrimeToggleButton(p, this);
            line->addWidget(mToggles[i], 0, Qt::AlignCenter);
        } else {
            auto* downLabel = new QLabel(this);
            downLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            mDownButtons[i] = new TransposeButton(-p, downLabel, this);
            mToggles[i] = new PrimeToggleButton(p, this);
            auto* upLabel = new QLabel(this);
            mUpButtons[i] = new TransposeButton(p, upLabel, this);
            if (horizontal) {
                line->addWidget(downLabel);
                line->addWidget(mUpButtons[i]);
                line->addWidget(mToggles[i]);
                line->addWidget(mDownButtons[i]);
                line->addWidget(upLabel);
            } else {
                line->addWidget(downLabel);
                line->addWidget(mDownButtons[i]);
                line->addWidget(mToggles[i]);
                line->addWidget(mUpButtons[i]);
                line->addWidget(upLabel);
            }
        }
        outer->addLayout(line);
    }

    QBoxLayout* resetLine = newLine(2);
    mResetButton = new PrimeToggleButton(1, this);
    mResetButton->setObjectName("resetButton");
    mResetButton->setText("=");
    mResetButton->setToolTip("Reset transpose");
    mResetButton->setEnabled(!meloriaApp()->mArbor.mTransposeSteps.isEmpty());
    resetLine->addWidget(mResetButton, 0, Qt::AlignCenter);
    outer->addLayout(resetLine);
    setLayout(outer);

    connect(mResetButton, &QToolButton::clicked, this, &TransposeWidget::onResetClicked, Qt::DirectConnection);
    for (int i = 0; i < ROWS; ++i) {
        for (TransposeButton* button : {mDownButtons[i], mUpButtons[i]}) {
            if (button)
                connect(button, &QToolButton::clicked, button, &TransposeButton::onTransposeClicked,
                        Qt::DirectConnection);
        }
    }
    Arbor* arbor = &meloriaApp()->mArbor;
    connect(arbor, &Arbor::transposeOrBaseFrequencyChanged, this, &TransposeWidget::onTransposeChanged,
            Qt::DirectConnection);
    for (int i = 0; i < ROWS; ++i) {
        for (TransposeButton* button : {mDownButtons[i], mUpButtons[i]}) {
            if (button)
                connect(arbor, &Arbor::transposeOrBaseFrequencyChanged, button,
                        &TransposeButton::onTransposeChanged, Qt::DirectConnection);
        }
    }
}

PrimeToggleButton* TransposeWidget::toggleAt(int primeIndex) const
{
    return isRow(primeIndex) ? mToggles[primeIndex] : nullptr;
}

TransposeButton* TransposeWidget::downButtonAt(int primeIndex) const
{
    return isRow(primeIndex) ? mDownButtons[primeIndex] : nullptr;
}

TransposeButton* TransposeWidget::upButtonAt(int primeIndex) const
{
    return isRow(primeIndex) ? mUpButtons[primeIndex] : nullptr;
}

// The keyboard's slots act at once and once per press, and show the button
// pressed as a click would. The keys of the steps and of the reset count
// whatever the buttons show: the buttons follow the arbor, which hears of a
// transposition only from the player's report, so a key pressed before that
// report (a quick turn back, or keys typed while a patch opens) would find
// them stale. The player judges each step against the transposition in
// force, in the order of the presses. Rows without such a button, and
// indices outside the bar (also before init), do nothing.
void TransposeWidget::transposeUp(int primeIndex)
{
    stepByKey(upButtonAt(primeIndex));
}

void TransposeWidget::transposeDown(int primeIndex)
{
    stepByKey(downButtonAt(primeIndex));
}

void TransposeWidget::stepByKey(TransposeButton* button)
{
    if (!button)
        return;
    // An enabled button is clicked, as the mouse would; a disabled one only
    // shows what the arbor has heard of so far.
    if (button->isEnabled())
        keyclick::click(button);
    else
        button->queueStep();
}

void TransposeWidget::toggle(int primeIndex)
{
    keyclick::click(toggleAt(primeIndex));
}

void TransposeWidget::resetTranspose()
{
    if (!mResetButton)
        return;
    if (mResetButton->isEnabled())
        keyclick::click(mResetButton);
    else
        onResetClicked();
}

void TransposeWidget::highlight(int primeIndex, bool b)
{
    PrimeToggleButton* button = toggleAt(primeIndex);
    if (!button)
        return;
    button->setHaloVisible(b);
    if (b)
        mHighlighted = primeIndex;
}

void TransposeWidget::onResetClicked()
{
    meloriaApp()->mPlayer.queueEventGui(&mResetEvent);
}

void TransposeWidget::onTransposeChanged()
{
    if (mResetButton)
        mResetButton->setEnabled(!meloriaApp()->mArbor.mTransposeSteps.isEmpty());
    // The highlighted toggle's halo is switched off and on again, so that it
    // is drawn afresh; a row whose halo was switched off stays without.
    PrimeToggleButton* highlighted = toggleAt(mHighlighted);
    if (highlighted && highlighted->isHaloVisible()) {
        highlighted->setHaloVisible(false);
        highlighted->setHaloVisible(true);
    }
}
