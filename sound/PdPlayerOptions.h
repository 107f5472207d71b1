#pragma once

#include "core/Settings.h"

// The options that the player's audio thread follows, shared by the player's
// source files. Each is read atomically, as one value; without settings (some
// tests) each gives its default.
//
// Threads: any.
namespace pdplayer {

inline bool softNodeResetOption()
{
    const Settings* settings = Settings::instance();
    return settings && settings->softNodeReset.load();
}

inline bool maintainMacroParametersOption()
{
    const Settings* settings = Settings::instance();
    return settings && settings->maintainMacroParameters.load();
}

inline float glissOneRangeOption()
{
    const Settings* settings = Settings::instance();
    return settings ? settings->glissOneRangeCents.load() : 1200.0f;
}

inline float glissTwoRangeOption()
{
    const Settings* settings = Settings::instance();
    return settings ? settings->glissTwoRangeCents.load() : 100.0f;
}

// A macro value or glissando position clamped to 0 to 1.
inline float clampUnit(float x)
{
    return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
}

} // namespace pdplayer
