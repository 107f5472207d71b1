#pragma once

// The layout constants of the arbor drawing: global integers read directly by
// the drawing code each time it builds (nothing keeps a copy), so that the
// layout-constant window can edit them in place and have the drawing rebuilt.
// Also read by the free balls and the transpose bar.
//
// Threads: GUI thread only.

// Direction in degrees of the strut to a +2 (+3) child: 0 points right,
// angles grow counter-clockwise on screen; the -2 (-3) child lies opposite.
extern int ANGLE_2_PLUS;
extern int ANGLE_3_PLUS;
// Listed in the layout-constant window only.
extern int ANGLE_FRONT_OFFSET;
extern int ANGLE_FRONT_ROTATE_OFFSET;
// Scene distance from a ball to its +-2 (+-3) children.
extern int STRUT_2_LENGTH;
extern int STRUT_3_LENGTH;
// Pen width of tree struts, and of cross links and thin struts.
extern int STRUT_WIDTH;
extern int LINK_WIDTH;
// Offset of the plus leaves group in the circles layout (the minus group
// lies at the negated offset).
extern int LEAVES_PLUS_OFFSET_X;
extern int LEAVES_PLUS_OFFSET_Y;
// Horizontal scale and height of one octave of the grapes leaf table.
extern int GRAPE_LEAVES_WIDTH;
extern int GRAPE_LEAVES_HEIGHT;
// Diameters of tree balls and of leaf (and free) balls.
extern int BALL_DIAMETER;
extern int LEAF_DIAMETER;
// Radius and start angle (degrees, prime 19) of the ring of leaves in the
// circles layout.
extern int LEAVES_RADIUS;
extern int LEAVES_START_ANGLE;
// QColor::darker factor of idle balls and of struts.
extern int BALL_DIM_FACTOR;
// QColor::lighter factors of a playing ball's fill and outline.
extern int BALL_BRIGHTEN_FACTOR;
extern int OUTLINE_BRIGHTEN_FACTOR;
// Glow diameter in percent of the ball diameter, and the glow's alpha at its
// centre (0 at its rim).
extern int BALL_GLOW_SIZE_FACTOR;
extern int GLOW_ALPHA_START;
// QColor::darker factor of a switched-off prime's toggle button.
extern int PRIME_DISABLED_DIM_FACTOR;

// The integers above by name, in the order the layout-constant window lists
// them.
struct LayoutConstant
{
    const char* name;
    int* value;
};
inline constexpr int LAYOUT_CONSTANT_COUNT = 22;
extern const LayoutConstant LAYOUT_CONSTANTS[LAYOUT_CONSTANT_COUNT];

// Scales the circle of leaves (multiplies LEAVES_RADIUS); not listed in the
// layout-constant window.
extern double CIRCLE_NODE_DISTANCE_FACTOR;

// The value of pi used for every conversion from degrees to radians in the
// drawing: radians = degrees / (180.0 / PI). Deliberately this short value,
// so that positions come out the same everywhere they are computed.
inline constexpr double PI = 3.14159265;
