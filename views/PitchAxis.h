#pragma once

#include "model/ArborRatio.h"

class ArborView;

// The pitch axis shared by the node stack and the second card stack: the
// height, in the arbor view's viewport pixels, at which a ratio without a
// tree ball is shown. The axis is centred a little below the middle of the
// drawing on screen; a ratio of 9 above the transposition lies half the
// drawing's screen height above that centre, 1/9 half below it, on a
// logarithmic scale. The height is used unchanged as a y coordinate of the
// stacks, which sit beside the view at the same top.
//
// ratio is as the arbor sends it (transposition times path ratio); it is
// divided by the arbor's current transposition first. A ratio that has no
// pitch (0/1) lies at the axis centre.
//
// Threads: GUI thread only (reads the arbor's transposition).
int pitchAxisHeight(const ArborView* view, const ArborRatio& ratio);
