#pragma once

class QAbstractButton;

// A key that works a button clicks it at once, so that every press, and
// every auto-repeat of a held key, acts once and in order, however quickly
// they follow each other (an animated click restarts its timer on the next
// call, and presses closer than its delay would make one click). The button
// shows itself pressed for a moment afterwards, as an animated click does.
//
// Threads: GUI thread only.
namespace keyclick {

// How long the button shows itself pressed after a key's click.
constexpr int SHOWN_PRESSED_MS = 100;

// Clicks the button now, as a click of the mouse does: a checkable button
// changes its checked state and the clicked slot runs once, before this
// returns. A disabled button (or none) does nothing and is not shown
// pressed. Letting the button up again clicks nothing more.
void click(QAbstractButton* button);

} // namespace keyclick
