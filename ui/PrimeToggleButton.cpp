/*
 * Builds one prime's toggle for the transpose bar. The constructor sets the text, whether the
 * button can be checked, a style sheet from the prime's colour and a white drop-shadow halo that
 * starts switched off. A click reaches onPrimeToggled, which queues the button's own
 * TogglePrimeEnabled event with the player.
 */
#include "ui/PrimeToggleButton.h"

#include "app/MeloriaApplication.h"
#include "views/LayoutConstants.h"

#include <QGraphicsDropShadowEffect>

namespace {

QString rule(const char* pattern, const QColor& c)
{
    // Fills %1, %2 and %3 with the colour's red, green and blue; for example, (200, 40, 10) gives
    // rgb(200, 40, 10).
    return QString(pattern).arg(c.red()).arg(c.green()).arg(c.blue());
}

} // namespace

PrimeToggleButton::PrimeToggleButton(int prime, QWidget* parent)
    : QToolButton(parent)
    , mPrime(prime)
    , mEvent(ArborEvent::TogglePrimeEnabled, float(prime))
{
    setFocusPolicy(Qt::NoFocus);
    setText(QString::number(prime));
    // 1 (the whole tree), 2 and 3 carry the tree's skeleton and stay on.
    if (prime < 4) {
        // Primes 1 to 3 never become checkable, so they have no checked state and are styled only
        // by the disabled rule.
        setEnabled(false);
    } else {
        setCheckable(true);
        setChecked(true);
    }

    QColor c = meloriaApp()->mArbor.lookupColor(prime);
    if (prime == 19)
        c = c.darker(120);
    setStyleSheet(styleSheetFor(c, PRIME_DISABLED_DIM_FACTOR));

    mHalo = new QGraphicsDropShadowEffect(this);
    mHalo->setOffset(0, 0);
    mHalo->setBlurRadius(10);
    mHalo->setColor(Qt::white);
    setGraphicsEffect(mHalo);
    // The effect stays installed but switched off; setHaloVisible only toggles it.
    mHalo->setEnabled(false);

    connect(this, &QToolButton::clicked, this, &PrimeToggleButton::onPrimeToggled, Qt::DirectConnection);
}

QString PrimeToggleButton::styleSheetFor(const QColor& c, int dimFactor)
{
    // A factor above 100 darkens; for example, 200 halves the brightness of the dimmed colour.
    const QColor dim = c.darker(dimFactor);
    const QColor hover = c.lighter(116);
    const QColor dimHover = dim.lighter(140);
    // An unchecked button falls back to the dimmed rule. The final disabled rule gives primes 1 to
    // 3 their full colour, and any press shows the fixed grey.
    return rule("PrimeToggleButton:checked { background-color: rgb(%1, %2, %3); }", c)
           + rule("PrimeToggleButton { background-color: rgb(%1, %2, %3); }", dim)
           + rule("PrimeToggleButton:checked:hover:!pressed { background-color: rgb(%1, %2, %3); }", hover)
           + rule("PrimeToggleButton:!checked:hover:!pressed { background-color: rgb(%1, %2, %3); }", dimHover)
           + "PrimeToggleButton:pressed, PrimeToggleButton:checked:pressed { background-color: #c4c4bb; }"
           + rule("PrimeToggleButton:disabled { background-color: rgb(%1, %2, %3); }", c);
}

void PrimeToggleButton::setHaloVisible(bool visible)
{
    mHalo->setEnabled(visible);
}

bool PrimeToggleButton::isHaloVisible() const
{
    return mHalo->isEnabled();
}

void PrimeToggleButton::onPrimeToggled()
{
    // This matches the constructor's split, so prime 1 (which includes the reset button) queues
    // nothing here; the bar connects its reset click separately.
    if (mPrime > 3)
        meloriaApp()->mPlayer.queueEventGui(&mEvent);
}
