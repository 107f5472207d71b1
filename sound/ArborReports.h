#pragma once

class Arbor;
class PdPlayer;

// Connects the player's nine reports to the arbor's slots, queued, so the
// arbor changes only on its own thread: noteToggled, nodeSelected, nodeHold,
// nodeAltered, transposed, baseFrequencyChanged, primeEnabledToggled,
// removeNodeInStack and nodesRecalled. Each connection is checked; when one
// cannot be made, a critical message names it, none is left and the result
// is false.
//
// Threads: the GUI thread, once at start-up, after Arbor::init.
bool connectPlayerReports(PdPlayer* player, Arbor* arbor);
