#pragma once

#include "model/ArborEvent.h"
#include "model/PlayerConstants.h"

#include <algorithm>
#include <cstddef>

// The most reports that one ring record can make the player emit, counted
// from what the player does for each type of event. The player runs a record
// only when its report ring has room for that many (see PdPlayer), so the
// counts must never be below what a record really reports; they may be above.
//
// Threads: plain functions of their arguments.
namespace playerreports {

// The sizes of the sets of the player's state that a record walks.
struct SetSizes
{
    std::size_t mapped = 0;         // note map entries, sounding or releasing
    std::size_t selected = 0;       // selected nodes
    std::size_t altered = 0;        // nodes with values of their own
    std::size_t held = 0;           // held ratios
    std::size_t cachedSounding = 0; // the patch state cache's sounding ratios
    std::size_t cachedSelected = 0; // and its selected ones
};

// The reports of the single steps the records are made of.
// A note-on: the release of the voice it steals, the release of the previous
// monophonic note, and the note itself.
inline constexpr std::size_t NOTE_ON = 3;
inline constexpr std::size_t NOTE_OFF = 1;
// Selecting a node: it becomes altered, and selected.
inline constexpr std::size_t SELECT = 2;
inline constexpr std::size_t DESELECT = 1;
// Resetting a node's parameters: it is no longer altered.
inline constexpr std::size_t RESET = 1;
// A report of one value (a transposition, a volume, a macro, a request).
inline constexpr std::size_t ONE = 1;

// Closing the patch: every note released, every node deselected, and the
// macro names cleared.
constexpr std::size_t closingPatch(const SetSizes& s)
{
    return NOTE_OFF * s.mapped + DESELECT * s.selected + ONE;
}

constexpr std::size_t mostReportsOf(int type, const SetSizes& s)
{
    switch (type) {
    case ArborEvent::TogglePathNote:
    case ArborEvent::ToggleRatioNote:
        return NOTE_ON;
    case ArborEvent::AllNotesOff:
    case ArborEvent::AllNotesOffIncludingHeld:
        return NOTE_OFF * s.mapped;
    case ArborEvent::DeselectAll:
        return DESELECT * s.selected;
    case ArborEvent::ResetSelectedNodes:
    case ArborEvent::ResetSelectedNodesDeselect:
        // Each selected node is deselected, reset and selected again; a soft
        // reset releases and starts again those that have a voice.
        return (DESELECT + RESET + SELECT) * s.selected + (NOTE_OFF + NOTE_ON) * std::min(s.selected, s.mapped);
    case ArborEvent::ResetAllNodes:
    case ArborEvent::ResetAllNodesDeselect:
    case ArborEvent::ResetAllNodesAndMacros:
    case ArborEvent::ResetAllNodesAndMacrosDeselect:
        // A soft reset releases every note and starts the sounding ones again;
        // the selection is deselected and selected again, every altered node
        // reset, and the macros and glissando sliders go to their defaults.
        return (NOTE_OFF + NOTE_ON) * s.mapped + (DESELECT + SELECT) * s.selected + RESET * s.altered
            + ONE * std::size_t(PlayerConstants::MACROS) + ONE;
    case ArborEvent::ResetGlissOneAllNodes:
    case ArborEvent::ResetGlissTwoAllNodes:
    case ArborEvent::ResetGlissAllNodes:
        return ONE + (DESELECT + SELECT) * s.selected;
    case ArborEvent::ToggleAllSelected:
        // The toggles run as records of their own; only the count of those
        // that found the GUI ring full is reported here.
        return ONE;
    case ArborEvent::SelectAllSounding:
        return SELECT * s.mapped;
    case ArborEvent::TransposePrime:
    case ArborEvent::TransposeRatio:
    case ArborEvent::VoiceVolumeChange:
    case ArborEvent::VoiceVolumeSet:
    case ArborEvent::MasterVolumeChange:
    case ArborEvent::MasterVolumeSet:
    case ArborEvent::SetMonophonic:
    case ArborEvent::PatchStep:
    case ArborEvent::SetBaseFrequency:
    case ArborEvent::TogglePrimeEnabled:
    case ArborEvent::NodesRecalled:
        return ONE;
    case ArborEvent::RemoveNode:
        return NOTE_OFF + ONE;
    case ArborEvent::ToggleNodeSelect:
        return SELECT;
    case ArborEvent::ResetNode:
        return NOTE_OFF + DESELECT + RESET + SELECT + NOTE_ON;
    case ArborEvent::HoldActive:
        return ONE * s.held + ONE * s.mapped;
    case ArborEvent::ClosePatch:
        return closingPatch(s);
    case ArborEvent::OpenPatch:
        // A patch still open is closed first, which fills the cache; then the
        // patch's macro names, defaults and the kept macro values, and the
        // cached notes and selection come back.
        return closingPatch(s) + 3 * ONE + NOTE_ON * std::max(s.mapped, s.cachedSounding)
            + SELECT * std::max(s.selected, s.cachedSelected);
    default:
        if (type >= ArborEvent::SetMacro1 && type < ArborEvent::SetMacro1 + PlayerConstants::MACROS)
            return ONE;
        // GlissOne and GlissTwo report nothing, nor does an unknown type.
        return 0;
    }
}

// The most that a record of any type can report with sets of these sizes.
constexpr std::size_t mostReportsOfAnyRecord(const SetSizes& s)
{
    std::size_t most = 0;
    for (int type = ArborEvent::TogglePathNote; type <= ArborEvent::ClosePatch; ++type)
        most = std::max(most, mostReportsOf(type, s));
    return most;
}

} // namespace playerreports
