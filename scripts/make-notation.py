#!/usr/bin/env python3
"""Writes Meloria's thirteen notation graphics (data/*.svg) for the note cards.

The .svg files are committed; run this script again after changing it:

    python3 scripts/make-notation.py [output folder]

(the output folder is data/ unless given; the check of the generated files
writes into a temporary one and compares).

What the program needs of them:

  - Every black part is written as "fill:#000000" or "stroke:#000000" in a
    style attribute: the cards recolour a graphic by replacing exactly these
    texts with a prime's colour.
  - The width and height attributes give each graphic's aspect ratio; the
    cards size them by height.
  - The two clefs are drawn on a box eight staff spaces high with the staff
    lines at 2, 3, 4, 5 and 6 spaces from its top (the card stretches the clef
    over its whole contents height and draws its staff lines at those
    heights): the treble clef curls around the fourth line (G), the bass
    clef's ball and dots sit on and around the second line (F).
  - The accidentals are drawn on a box three spaces high whose middle is the
    note's line or space.
  - The note head fills its box.
  - The sound-grape arrows run along the diagonal of a square from the corner
    at the note head: 45 degrees down (or up) to the right; the arrowheads
    continue such a diagonal and are chained at 0.64 of their size, so each
    one's head begins where the previous one's tip lies.

Units: one staff space is 10 units in every graphic.
"""

import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "data")

FILL = 'style="fill:#000000;stroke:none"'
FILL_EVENODD = 'style="fill:#000000;fill-rule:evenodd;stroke:none"'


def bezier(p0, p1, p2, p3, t):
    u = 1.0 - t
    return (
        u * u * u * p0[0] + 3 * u * u * t * p1[0] + 3 * u * t * t * p2[0] + t * t * t * p3[0],
        u * u * u * p0[1] + 3 * u * u * t * p1[1] + 3 * u * t * t * p2[1] + t * t * t * p3[1],
    )


def bezier_tangent(p0, p1, p2, p3, t):
    u = 1.0 - t
    dx = 3 * u * u * (p1[0] - p0[0]) + 6 * u * t * (p2[0] - p1[0]) + 3 * t * t * (p3[0] - p2[0])
    dy = 3 * u * u * (p1[1] - p0[1]) + 6 * u * t * (p2[1] - p1[1]) + 3 * t * t * (p3[1] - p2[1])
    length = math.hypot(dx, dy) or 1.0
    return dx / length, dy / length


def interpolate(envelope, u):
    """Linear interpolation in a list of (position 0..1, factor)."""
    for (u0, f0), (u1, f1) in zip(envelope, envelope[1:]):
        if u0 <= u <= u1:
            return f0 + (f1 - f0) * ((u - u0) / (u1 - u0) if u1 > u0 else 0.0)
    return envelope[-1][1]


def pen_stroke(segments, thin, thick, nib_degrees, envelope=((0.0, 1.0), (1.0, 1.0)), samples=40):
    """The outline of a stroke drawn with a broad nib along cubic segments.

    The width is thin where the stroke runs along the nib's angle and thick
    where it runs across it, like an engraver's swelling line; the envelope
    scales it along the stroke (tapered ends)."""
    nib = math.radians(nib_degrees)
    points = []
    for i, seg in enumerate(segments):
        for k in range(samples + 1):
            if i > 0 and k == 0:
                continue
            t = k / samples
            points.append((bezier(*seg, t), bezier_tangent(*seg, t)))
    # Position along the stroke by arc length.
    lengths = [0.0]
    for (a, _), (b, _) in zip(points, points[1:]):
        lengths.append(lengths[-1] + math.hypot(b[0] - a[0], b[1] - a[1]))
    total = lengths[-1] or 1.0
    left, right = [], []
    for ((x, y), (tx, ty)), s in zip(points, lengths):
        angle = math.atan2(ty, tx)
        across = abs(math.sin(angle - nib)) ** 1.4
        width = (thin + (thick - thin) * across) * interpolate(envelope, s / total)
        nx, ny = -ty, tx
        left.append((x + nx * width / 2, y + ny * width / 2))
        right.append((x - nx * width / 2, y - ny * width / 2))
    outline = left + right[::-1]
    return polygon(outline)


def polygon(points):
    return "M " + " L ".join(f"{x:.2f} {y:.2f}" for x, y in points) + " Z"


def circle(cx, cy, r):
    return f'<circle cx="{cx:.2f}" cy="{cy:.2f}" r="{r:.2f}" {FILL}/>'


def path(d, style=FILL):
    return f'<path d="{d}" {style}/>'


def svg(name, width, height, view_box, body):
    text = (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        f'<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width="{width:g}" height="{height:g}" '
        f'viewBox="{view_box}">\n'
        + "".join(f"  {element}\n" for element in body)
        + "</svg>\n"
    )
    with open(os.path.join(OUT, name), "w", encoding="utf-8") as out:
        out.write(text)


# --- Clefs: a box of 80 units (eight spaces), staff lines at 20..60 ----------

def treble_clef():
    # The stem with its tail and the top loop, then the diagonal that falls
    # from the loop across the stem into the belly and curls around the G
    # line (y = 50).
    stem = [
        ((7.6, 69.6), (8.6, 75.0), (14.8, 75.2), (15.4, 68.5)),
        ((15.4, 68.5), (15.9, 58.0), (13.0, 30.0), (12.6, 14.0)),
        ((12.6, 14.0), (12.4, 6.0), (14.5, 1.0), (16.8, 1.2)),
        ((16.8, 1.2), (19.5, 1.5), (20.4, 6.5), (18.6, 10.4)),
    ]
    belly = [
        ((18.6, 10.4), (16.2, 15.5), (7.0, 25.0), (4.8, 38.0)),
        ((4.8, 38.0), (3.0, 48.0), (6.0, 61.3), (14.0, 61.6)),
        ((14.0, 61.6), (21.0, 62.0), (25.0, 55.5), (24.2, 49.0)),
        ((24.2, 49.0), (23.4, 42.5), (17.5, 39.6), (13.6, 41.0)),
        ((13.6, 41.0), (9.2, 42.6), (8.0, 49.0), (11.0, 52.6)),
        ((11.0, 52.6), (13.2, 54.8), (17.2, 54.0), (17.6, 50.4)),
    ]
    body = [
        path(pen_stroke(stem, 1.1, 2.0, 15.0, ((0.0, 0.7), (0.15, 1.0), (0.8, 1.0), (1.0, 1.25)))),
        path(pen_stroke(belly, 1.0, 3.6, 15.0, ((0.0, 0.7), (0.08, 1.0), (0.75, 1.0), (1.0, 0.55)))),
        circle(7.4, 67.6, 3.0),
    ]
    svg("trebleclef.svg", 26, 80, "1 0 26 80", body)


def bass_clef():
    curve = [
        ((4.6, 28.0), (5.6, 21.5), (10.8, 19.4), (14.2, 19.5)),
        ((14.2, 19.5), (20.8, 19.7), (23.6, 25.0), (23.4, 31.0)),
        ((23.4, 31.0), (23.0, 44.5), (12.5, 55.5), (2.6, 61.5)),
    ]
    body = [
        path(pen_stroke(curve, 1.0, 4.4, 10.0, ((0.0, 1.0), (0.55, 1.0), (1.0, 0.25)))),
        circle(6.6, 29.8, 4.0),
        circle(27.6, 25.0, 1.7),
        circle(27.6, 35.0, 1.7),
    ]
    svg("bassclef.svg", 30, 80, "1 0 30 80", body)


# --- Accidentals: a box of 30 units (three spaces), the note at y = 15 -------

def parallelogram(x0, x1, centre, rise, thickness):
    half = thickness / 2
    return polygon([
        (x0, centre + rise / 2 - half), (x1, centre - rise / 2 - half),
        (x1, centre - rise / 2 + half), (x0, centre + rise / 2 + half),
    ])


def rect(x0, y0, x1, y1):
    return polygon([(x0, y0), (x1, y0), (x1, y1), (x0, y1)])


def sharp():
    body = [
        path(rect(2.9, 3.2, 4.0, 28.4)),
        path(rect(7.0, 1.6, 8.1, 26.8)),
        path(parallelogram(0.4, 10.6, 10.6, 3.0, 3.2)),
        path(parallelogram(0.4, 10.6, 19.6, 3.0, 3.2)),
    ]
    svg("sharp.svg", 11, 30, "0 0 11 30", body)


def flat_shape(x):
    # The stem, and the bowl as an outline with its hollow (even-odd fill).
    stem = rect(x + 0.8, 0.6, x + 2.1, 21.8)
    bowl = (
        f"M {x + 2.1:.2f} 13.6 C {x + 5.0:.2f} 10.4 {x + 9.4:.2f} 10.8 {x + 9.0:.2f} 14.4 "
        f"C {x + 8.6:.2f} 17.6 {x + 5.2:.2f} 20.0 {x + 2.1:.2f} 21.8 Z "
        f"M {x + 2.1:.2f} 19.4 C {x + 4.6:.2f} 17.8 {x + 7.0:.2f} 16.0 {x + 6.9:.2f} 14.2 "
        f"C {x + 6.8:.2f} 12.2 {x + 4.0:.2f} 12.8 {x + 2.1:.2f} 15.6 Z"
    )
    return [path(stem), path(bowl, FILL_EVENODD)]


def flat():
    svg("flat.svg", 10, 30, "0 0 10 30", flat_shape(0.0))


def double_flat():
    svg("doubleflat.svg", 16.5, 30, "0 0 16.5 30", flat_shape(0.0) + flat_shape(6.6))


def double_sharp():
    def bar(ax, ay, bx, by, width):
        dx, dy = bx - ax, by - ay
        length = math.hypot(dx, dy)
        nx, ny = -dy / length * width / 2, dx / length * width / 2
        return polygon([(ax + nx, ay + ny), (bx + nx, by + ny), (bx - nx, by - ny), (ax - nx, ay - ny)])

    body = [
        path(bar(2.2, 10.2, 8.8, 19.8, 1.3)),
        path(bar(2.2, 19.8, 8.8, 10.2, 1.3)),
    ]
    # Square ends, turned to the diagonal.
    for cx, cy in ((2.0, 10.0), (9.0, 10.0), (2.0, 20.0), (9.0, 20.0)):
        body.append(path(polygon([(cx, cy - 2.1), (cx + 2.1, cy), (cx, cy + 2.1), (cx - 2.1, cy)])))
    svg("doublesharp.svg", 11, 30, "0 0 11 30", body)


# --- Note head: a tilted oval filling its box --------------------------------

def note_head():
    rx, ry, tilt = 6.4, 4.2, math.radians(-22.0)
    half_w = math.sqrt((rx * math.cos(tilt)) ** 2 + (ry * math.sin(tilt)) ** 2)
    half_h = math.sqrt((rx * math.sin(tilt)) ** 2 + (ry * math.cos(tilt)) ** 2)
    cx, cy = half_w, half_h
    body = [
        f'<ellipse cx="{cx:.3f}" cy="{cy:.3f}" rx="{rx}" ry="{ry}" '
        f'transform="rotate(-22 {cx:.3f} {cy:.3f})" {FILL}/>'
    ]
    svg("note.svg", round(2 * half_w, 2), round(2 * half_h, 2), f"0 0 {2 * half_w:.3f} {2 * half_h:.3f}", body)


# --- Sound-grape arrows: a square of 20 units --------------------------------

def head_triangle(tip, back, spread):
    """A filled arrowhead pointing along the diagonal (1, 1) to tip."""
    bx, by = tip[0] - back, tip[1] - back
    return polygon([tip, (bx + spread, by - spread), (bx - spread, by + spread)])


def flip(d):
    """Mirrors a path's y coordinates in the 20-unit square."""
    out = []
    tokens = d.split()
    i = 0
    while i < len(tokens):
        if tokens[i] in ("M", "L", "Z"):
            out.append(tokens[i])
            i += 1
            continue
        x, y = float(tokens[i]), float(tokens[i + 1])
        out.append(f"{x:.2f} {20.0 - y:.2f}")
        i += 2
    return " ".join(out)


def sound_grape_arrows():
    shaft = 'style="fill:none;stroke:#000000;stroke-width:1.7;stroke-linecap:round"'
    # The whole arrow: from the corner at the note head to a head at the far
    # corner.
    arrow_down = [
        f'<path d="M 1.0 1.0 L 14.0 14.0" {shaft}/>',
        path(head_triangle((19.6, 19.6), 8.0, 4.0)),
    ]
    arrow_up = [
        f'<path d="M 1.0 19.0 L 14.0 6.0" {shaft}/>',
        path(flip(head_triangle((19.6, 19.6), 8.0, 4.0))),
    ]
    # One link of the chain: a short shaft and a head from 0.38 of the
    # diagonal to the far corner.
    head_down = [
        f'<path d="M 1.0 1.0 L 9.0 9.0" {shaft}/>',
        path(head_triangle((19.6, 19.6), 12.2, 5.2)),
    ]
    head_up = [
        f'<path d="M 1.0 19.0 L 9.0 11.0" {shaft}/>',
        path(flip(head_triangle((19.6, 19.6), 12.2, 5.2))),
    ]
    svg("soundgrape_arrow_45down.svg", 20, 20, "0 0 20 20", arrow_down)
    svg("soundgrape_arrow_45up.svg", 20, 20, "0 0 20 20", arrow_up)
    svg("soundgrape_arrowhead_45down.svg", 20, 20, "0 0 20 20", head_down)
    svg("soundgrape_arrowhead_45up.svg", 20, 20, "0 0 20 20", head_up)

    # The level forms, pointing right.
    svg("soundgrape_arrow.svg", 20, 10, "0 0 20 10", [
        f'<path d="M 1.0 5.0 L 13.0 5.0" {shaft}/>',
        path(polygon([(19.6, 5.0), (11.5, 1.0), (11.5, 9.0)])),
    ])
    svg("soundgrape_arrowhead.svg", 20, 10, "0 0 20 10", [
        f'<path d="M 1.0 5.0 L 8.0 5.0" {shaft}/>',
        path(polygon([(19.6, 5.0), (7.6, 0.2), (7.6, 9.8)])),
    ])


if __name__ == "__main__":
    if len(sys.argv) > 1:
        OUT = sys.argv[1]
        os.makedirs(OUT, exist_ok=True)
    treble_clef()
    bass_clef()
    sharp()
    flat()
    double_flat()
    double_sharp()
    note_head()
    sound_grape_arrows()
