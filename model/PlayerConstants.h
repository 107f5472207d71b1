#pragma once

#include "model/ArborEvent.h"

// The numbers that the player and its partners must read alike: what the
// values of some events mean to the player, and the step numbers of the
// player's `transposed` report, which the arbor turns into its list of
// transposition steps. Constant data, read from every thread.
namespace PlayerConstants {

// The step of `transposed` after a return to 1/1 (TransposePrime with a value
// that rounds to 0). Between the two markers lie the signed prime steps of
// TransposePrime (-31 to 31).
inline constexpr int TRANSPOSE_RESET_STEP = 0;
// The step of `transposed` after a transposition by an arbitrary ratio
// (TransposeRatio): the arbor takes the steps of the whole new transposition.
inline constexpr int TRANSPOSE_BY_RATIO_STEP = 1000;

// The value of a ToggleRatioNote that releases a sounding note even while it
// is held; every other value leaves a held note sounding.
inline constexpr float TOGGLE_RELEASES_HELD = 2.0f;

// The value of HoldActive that switches hold on; every other value switches
// it off.
inline constexpr float HOLD_ON = 1.0f;

// The value of ResetNode that selects the node again after its reset (when it
// was selected); every other value leaves it deselected.
inline constexpr float RESET_NODE_RESELECTS = 0.0f;
// The value of ResetNode that the views send to reset and deselect.
inline constexpr float RESET_NODE_DESELECTS = 1.0f;

// SetMonophonic switches monophonic mode on for values above this.
inline constexpr float MONOPHONIC_ABOVE = 0.5f;

// PatchStep asks for the next patch for values above this, else for the
// previous one.
inline constexpr float NEXT_PATCH_ABOVE = 0.0f;

// TransposePrime and TogglePrimeEnabled carry a prime as their value; only
// values whose magnitude lies below this can name one of the prime tables'
// entries, and they are range-checked before any conversion to an integer.
inline constexpr float PRIME_VALUE_LIMIT = 32.0f;

// The macros that the events SetMacro1 to SetMacro8 set: macro n (1 to 8) for
// the type SetMacro1 + n - 1, and no macro (0) for every other type.
inline constexpr int MACROS = 8;
constexpr int macroOfEventType(int type)
{
    return type >= ArborEvent::SetMacro1 && type < ArborEvent::SetMacro1 + MACROS
        ? type - ArborEvent::SetMacro1 + 1
        : 0;
}
constexpr ArborEvent::Type eventTypeOfMacro(int macro)
{
    return ArborEvent::Type(ArborEvent::SetMacro1 + macro - 1);
}
static_assert(macroOfEventType(ArborEvent::SetMacro1) == 1 && macroOfEventType(ArborEvent::SetMacro8) == MACROS);

// The instructions that the player's instructionsToInterface carries to the
// external protocol interface (MIDI): a voice starts (value1: its frequency
// in Hz, value2: the level 0 to 1 of its velocity), voices glide to new
// frequencies (value1), a voice is released.
inline constexpr int INSTRUCTION_VOICE_START = 1;
inline constexpr int INSTRUCTION_VOICE_GLIDE = 2;
inline constexpr int INSTRUCTION_VOICE_RELEASE = -1;

// The neutral position of both glissandi: no change of pitch.
inline constexpr float GLISSANDO_NEUTRAL = 0.5f;

} // namespace PlayerConstants
