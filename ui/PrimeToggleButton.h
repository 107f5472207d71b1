#pragma once

#include "model/ArborEvent.h"

#include <QToolButton>

class QGraphicsDropShadowEffect;

// One prime's toggle on the transpose bar: shows the prime in its colour
// (full while the prime is on, dimmed while it is off) and, on a click,
// asks the player to switch the prime off or on. The toggles of 1, 2 and 3
// are disabled: those primes are never switched off. The bar's reset button
// is a toggle of prime 1 with its own text.
//
// A white halo marks the row that the keyboard works on.
//
// Threads: GUI thread only.
class PrimeToggleButton : public QToolButton
{
    Q_OBJECT

public:
    PrimeToggleButton(int prime, QWidget* parent = nullptr);

    int prime() const { return mPrime; }
    void setHaloVisible(bool visible);
    bool isHaloVisible() const;

    // The button's style sheet for a prime of colour c, dimmed by the
    // factor while switched off.
    static QString styleSheetFor(const QColor& c, int dimFactor);

private slots:
    void onPrimeToggled();

private:
    int mPrime;
    QGraphicsDropShadowEffect* mHalo = nullptr;
    ArborEvent mEvent;
};
