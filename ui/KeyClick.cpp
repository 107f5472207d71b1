#include "ui/KeyClick.h"

#include <QAbstractButton>
#include <QPointer>
#include <QTimer>

namespace keyclick {

namespace {

// The button's own timer that lets it up again; one per button, started
// anew by each press, so that quick presses keep it down until the last
// one's moment has passed.
const char* const RELEASE_TIMER_NAME = "keyClickReleaseTimer";

QTimer* releaseTimer(QAbstractButton* button)
{
    auto* timer = button->findChild<QTimer*>(RELEASE_TIMER_NAME, Qt::FindDirectChildrenOnly);
    if (timer)
        return timer;
    timer = new QTimer(button);
    timer->setObjectName(RELEASE_TIMER_NAME);
    timer->setSingleShot(true);
    timer->setInterval(SHOWN_PRESSED_MS);
    // Up again without a click: the click has been made.
    QObject::connect(timer, &QTimer::timeout, button, [button] { button->setDown(false); });
    return timer;
}

} // namespace

void click(QAbstractButton* button)
{
    if (!button || !button->isEnabled())
        return;
    // The clicked slot may show a dialog, and a button may go while it is
    // open.
    QPointer<QAbstractButton> guard(button);
    button->click();
    if (!guard)
        return;
    guard->setDown(true);
    releaseTimer(guard)->start();
}

} // namespace keyclick
