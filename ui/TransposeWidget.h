#pragma once

#include "model/ArborConstants.h"
#include "model/ArborEvent.h"

#include <QWidget>

#include <array>

class PrimeToggleButton;
class TransposeButton;

// The transpose bar beside the arbor: one row per entry of
// ArborConstants::PRIMES (1, 2, 3, 5, ... 31), each with a down button, the
// prime's toggle and an up button with their count labels (the row of 1 has
// only its disabled toggle), and the reset button "=" below them. The bar
// only queues events for the player; the arbor's report of the new
// transposition refreshes it.
//
// The keyboard map drives it through the public slots, indexed by the
// position in PRIMES. No part of it takes keyboard focus.
//
// Threads: GUI thread only.
class TransposeWidget : public QWidget
{
    Q_OBJECT

public:
    explicit TransposeWidget(QWidget* parent = nullptr);

    // Builds the rows and the reset button and connects them; once.
    void init(Qt::Orientation orientation);

    // The buttons of a row; null where the row has none (the transpose
    // buttons of row 0) or the index lies outside the bar.
    PrimeToggleButton* toggleAt(int primeIndex) const;
    TransposeButton* downButtonAt(int primeIndex) const;
    TransposeButton* upButtonAt(int primeIndex) const;
    PrimeToggleButton* resetButton() const { return mResetButton; }
    int highlighted() const { return mHighlighted; }

public slots:
    // A key's press of the up or down button of the row; rows 1 to 11 (row
    // 0, prime 1, has no transpose buttons). Any other index does nothing.
    // Like resetTranspose, it counts whatever the buttons show.
    void transposeUp(int primeIndex);
    void transposeDown(int primeIndex);
    // A click on the prime toggle of the row, 0 to 11 (the toggles of 1, 2
    // and 3 are disabled, so nothing happens for 0 to 2).
    void toggle(int primeIndex);
    void resetTranspose();
    // Shows or hides the halo of the row's toggle; the row shown becomes the
    // highlighted one. The caller switches the old row off first.
    void highlight(int primeIndex, bool b);

private slots:
    void onResetClicked();
    void onTransposeChanged();

private:
    // A key's step: queued whatever the button shows; an enabled button is
    // clicked.
    void stepByKey(TransposeButton* button);

    static constexpr int ROWS = ArborConstants::NUMBER_OF_PRIMES;
    static bool isRow(int primeIndex) { return primeIndex >= 0 && primeIndex < ROWS; }

    Qt::Orientation mOrientation = Qt::Vertical;
    PrimeToggleButton* mResetButton = nullptr;
    ArborEvent mResetEvent;
    std::array<PrimeToggleButton*, ROWS> mToggles{};
    std::array<TransposeButton*, ROWS> mDownButtons{};
    std::array<TransposeButton*, ROWS> mUpButtons{};
    int mHighlighted = 1;
};
