#pragma once

#include <QString>

// The audible window: the frequencies, in Hz, at which a note sounds. The
// player sends a note to the patch only when its frequency lies strictly
// inside, so every 1/1 the program accepts lies strictly inside as well
// (options.json, the options window, the instrument's 1/1 frequency, every
// transposition): an accepted 1/1 always sounds. Every message that refuses a
// frequency names the window in the same words.
//
// Threads: constant data and pure functions, for any thread.
namespace AudibleWindow {

inline constexpr float LOWEST_FREQUENCY = 20.0f;
inline constexpr float HIGHEST_FREQUENCY = 20000.0f;

// Whether a note of this frequency sounds: strictly inside the window (a
// frequency that is no number does not). A value kept wider (a double in the
// settings) is judged as the float that the player receives.
constexpr bool sounds(float frequency)
{
    return frequency > LOWEST_FREQUENCY && frequency < HIGHEST_FREQUENCY;
}

// "only a frequency above 20 Hz and below 20000 Hz sounds"
inline QString rule()
{
    return QString("only a frequency above %1 Hz and below %2 Hz sounds")
        .arg(double(LOWEST_FREQUENCY))
        .arg(double(HIGHEST_FREQUENCY));
}

} // namespace AudibleWindow
