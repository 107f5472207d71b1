#!/usr/bin/env python3
"""Writes Meloria's Pure Data patches (data/patches/ and data/patches/shell/).

The .pd files are committed; run this script again after changing it:

    python3 scripts/make-patches.py [output folder]

(the output folder is data/patches/ unless given; the check of the generated
files writes into a temporary one and compares).

Layout of what it writes:

  shell/arbor_main_<N>voice.pd  the main patch for N voices (the program copies
                                one of them to the runtime folder as arbor_main.pd)
  shell/arbor_vprep.pd          one voice slot: turns the player's values into
                                messages for one arbor_voice, applies the voice
                                volume, equal-loudness weighting and stereo
                                placement, and reports the slot silent after a
                                release
  shell/equal-loudness.pd       the gain table over pitch that flattens perceived
                                loudness (one instance, in the main patch)
  shell/tb_compressor~.pd       stereo-linked feed-forward bus compressor (its
                                gain computed once per block); the main patch's
                                brick-wall limiter is a subpatch of its own
  shell/tb_compressorUI.pd      parameter panel that feeds a tb_compressor~
  Sine.pd Bell.pd Pad.pd Pluck.pd   the voice patches (arbor_voice at run time)

Protocol with the player (receiver names are fixed by the program):

  arbor-in           list [value, type, voice]: type 1 gate, 2 frequency (Hz),
                     3 voice volume, 4..11 macro 1..8 (0..1); voice 1..N
                     (the main patch hands [type value] to slot "voice"; the
                     slot's one inlet takes those and "query")
  master-vol         list [volume], 0..1
  query-macros       bang; answered once, by voice slot 1
  voice-stop         list [voice]: the slot's release has fallen silent
  output-voice-info  list [1, names]: names is one symbol "name(default):..."

Interface between arbor_vprep and a voice patch (arbor_voice $1, $1 = voice):

  inlet      gate 1 | gate 0 | freq <Hz> <glide ms> | macro <n> <0..1> <glide ms> | query
             (glide ms is 0 while the slot is silent, so a new note starts
             clean instead of sliding from the previous one; a macro comes
             only when its value differs from the last one the slot sent, so
             a voice must keep its macro values between notes)
  outlet~ 1  left, outlet~ 2 right, peak around 1.0 at level 1
  outlet 3   the macro names symbol, in answer to query

Opening: the 128-voice main patch makes 128 instances of arbor_vprep and of
the voice patch. Pd checks every new connection against all the others of
its canvas, so sections with many connections are subpatches (no canvas
holds more than about 120), and an expr (about 9 KB, cleared when made) is
used only where plain arithmetic objects cannot compute the same floats
(see mapped()).

Cost: the audio thread runs this for every message and every 64-sample block
of every sounding voice, so the patches allocate nothing after loading (no
list objects that store lists, no vline~), keep message paths short and
switch off (switch~) whatever does not sound: idle voice slots, the silence
watch while a note is held, and the parts of a voice whose macro is 0.
"""

import math
import os
import sys

VOICE_COUNTS = [4, 8, 12, 16, 24, 32, 48, 64, 96, 128]
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "patches")


def esc(text):
    """Escapes a box text the way Pd saves it."""
    out = text.replace("\\", "\\\\").replace("$", "\\$")
    out = out.replace(",", " \\, ").replace(";", " \\; ")
    return " ".join(out.split())


NUM = r"(-?[0-9]+(?:\.[0-9]+)?)"
# Mappings of $f1 that plain arithmetic objects compute exactly as expr does
# (the same float operations in the same order), each with the object texts
# of its chain; the rest stay an expr. An expr takes about 9 KB of memory,
# cleared when it is made, and a 128-voice main patch holds over a thousand:
# plain objects open much faster.
ARITHMETIC = [
    (r"^\$f1$", lambda: []),
    (r"^%s\*\$f1$" % NUM, lambda b: ["* " + b]),
    (r"^%s \+ %s\*\$f1$" % (NUM, NUM), lambda a, b: ["* " + b, "+ " + a]),
    # a - y as -y + a: the negation is exact, and the sum rounds as the
    # difference does
    (r"^%s - %s\*\$f1$" % (NUM, NUM), lambda a, b: ["* " + b, "* -1", "+ " + a]),
    (r"^%s - \$f1$" % NUM, lambda a: ["* -1", "+ " + a]),
    (r"^\(%s \+ %s\*\$f1\)/%s$" % (NUM, NUM, NUM), lambda a, b, c: ["* " + b, "+ " + a, "/ " + c]),
]
# a + b*$f1*$f1: (b*$f1)*$f1 + a, with $f1 into the cold inlet of the second
# product first
SQUARE = r"^%s \+ %s\*\$f1\*\$f1$" % (NUM, NUM)


def mapped(c, x, y, mapping, src, outlet=0):
    """The boxes that compute mapping (an expr expression of $f1) from the
    float at src's outlet, connected to it, at x from y down; returns the
    box whose outlet 0 gives the result (src itself for "$f1")."""
    import re
    m = re.match(SQUARE, mapping)
    if m:
        a, b = m.groups()
        t = c.obj(x, y, "t f f")
        c.connect(src, outlet, t, 0)
        mb = c.obj(x, y + 25, "* " + b)
        c.connect(t, 0, mb, 0)
        sq = c.obj(x, y + 50, "*")
        c.connect(t, 1, sq, 1)
        c.connect(mb, 0, sq, 0)
        pl = c.obj(x, y + 75, "+ " + a)
        c.connect(sq, 0, pl, 0)
        return pl
    for pattern, chain in ARITHMETIC:
        m = re.match(pattern, mapping)
        if m:
            box, box_outlet = src, outlet
            for i, text in enumerate(chain(*m.groups())):
                nxt = c.obj(x, y + 25 * i, text)
                c.connect(box, box_outlet, nxt, 0)
                box, box_outlet = nxt, 0
            return box
    ex = c.obj(x, y, "expr " + mapping)
    c.connect(src, outlet, ex, 0)
    return ex


class Box:
    def __init__(self, canvas, index):
        self.canvas = canvas
        self.index = index


class Canvas:
    """One Pd canvas: boxes in creation order and their connections."""

    def __init__(self, width=900, height=700, name=None):
        self.width = width
        self.height = height
        self.name = name
        self.lines = []
        self.count = 0
        self.connections = []
        self.coords = None

    def _add(self, line):
        self.lines.append(line)
        box = Box(self, self.count)
        self.count += 1
        return box

    def obj(self, x, y, text):
        return self._add("#X obj %d %d %s;" % (x, y, esc(text)))

    def msg(self, x, y, text):
        return self._add("#X msg %d %d %s;" % (x, y, esc(text)))

    def text(self, x, y, text, width=None):
        line = "#X text %d %d %s" % (x, y, esc(text))
        if width:
            line += ", f %d" % width
        return self._add(line + ";")

    def floatatom(self, x, y, width, label):
        return self._add("#X floatatom %d %d %d 0 0 2 %s - - 0;" % (x, y, width, label))

    def graph_array(self, x, y, name, values, top, bottom, width=200, height=140):
        """A graph holding an array saved with its values, read at load time."""
        lines = ["#N canvas 0 50 450 250 (subpatch) 0;",
                 "#X array %s %d float 1;" % (name, len(values)),
                 "#A 0 %s;" % " ".join("%.6g" % v for v in values),
                 "#X coords 0 %g %d %g %d %d 1 0 0;" % (top, len(values) - 1, bottom,
                                                         width, height),
                 "#X restore %d %d graph;" % (x, y)]
        return self._add("\n".join(lines))

    def sub(self, x, y, canvas):
        inner = canvas.render(sub=True)
        line = inner + "\n#X restore %d %d pd %s;" % (x, y, canvas.name)
        return self._add(line)

    def connect(self, src, outlet, dst, inlet=0):
        self.connections.append((src.index, outlet, dst.index, inlet))

    def chain(self, *boxes):
        for a, b in zip(boxes, boxes[1:]):
            self.connect(a, 0, b, 0)

    def render(self, sub=False):
        if sub:
            head = "#N canvas 0 50 %d %d %s 0;" % (self.width, self.height, self.name)
        else:
            head = "#N canvas 0 50 %d %d 12;" % (self.width, self.height)
        out = [head] + self.lines
        out += ["#X connect %d %d %d %d;" % c for c in self.connections]
        if self.coords:
            out.append(self.coords)
        return "\n".join(out)


def write(path, canvas):
    full = os.path.join(ROOT, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", newline="\n") as f:
        f.write(canvas.render() + "\n")


def header(c, lines, x=20, y=10, width=100):
    """A comment block at the top of a canvas; returns the y below it."""
    c.text(x, y, " ".join(lines), width=width)
    return y + 20 * (1 + len(" ".join(lines)) // width) + 20


# ---------------------------------------------------------------------------
# Shell patches
#
# Everything that runs once per message or once per block for every voice is
# kept short: messages take no list objects that store lists (their right
# inlets allocate), no vline~ (it allocates a segment per ramp) and no expr
# where a plain object does; signal paths that a macro may switch off sit in
# subpatches with their own switch~.

FREQ_GLIDE_MS = 25
MACRO_GLIDE_MS = 20
# A slot that falls silent within this time of a macro change keeps its DSP
# running until then, so that the macro's glide arrives before the slot stops
# (a later note must not start with the rest of an old glide).
SLOT_OFF_DELAY_MS = 30
# The silence watch: env~ window and period in samples.
WATCH_WINDOW = 256
WATCH_PERIOD = 128


def main_patch(voices):
    c = Canvas(1000, 760)
    c.text(20, 10, "Meloria main patch for %d voices. Each voice slot is an arbor_vprep "
           "that hosts the voice patch arbor_voice (the chosen voice patch copied into "
           "this folder by the program). Written by scripts/make-patches.py." % voices,
           width=110)
    c.text(20, 60, "From the player: arbor-in lists [value type voice] with voice 1 to %d. "
           "They are rebuilt as [voice type value] (unpack - pack: nothing is stored "
           "or allocated per message) so clone hands [type value] to that slot. Other "
           "voice numbers are dropped here and other types in the slot." % voices,
           width=60)
    rin = c.obj(20, 150, "r arbor-in")
    un = c.obj(20, 180, "unpack f f f")
    c.connect(rin, 0, un, 0)
    c.text(340, 210, "valid voice: int(clip(voice)) == voice - checked only when the "
           "voice differs from the last message's (a note's messages come in a row). "
           "The voice outlet fans out without a trigger (fewer steps per message): Pd "
           "sends to an outlet's connections in the order they were made: the voice "
           "store before the check - the cold inlet of == before its hot one.", width=34)
    fv = c.obj(20, 330, "f")
    c.connect(un, 2, fv, 1)
    vch = c.obj(180, 210, "change -1")
    c.connect(un, 2, vch, 0)
    vclip = c.obj(220, 270, "clip 1 %d" % voices)
    vint = c.obj(220, 300, "i")
    c.connect(vclip, 0, vint, 0)
    check = c.obj(260, 330, "==")
    c.connect(vch, 0, check, 1)
    c.connect(vch, 0, vclip, 0)
    c.connect(vint, 0, check, 0)
    valt = c.obj(20, 210, "t b f")
    c.connect(un, 0, valt, 0)
    gate = c.obj(20, 300, "spigot")
    c.text(20, 270, "(closed until a valid voice)", width=14)
    c.connect(check, 0, gate, 1)
    c.connect(valt, 0, gate, 0)
    c.connect(gate, 0, fv, 0)
    pk = c.obj(20, 360, "pack f f f")
    c.connect(un, 1, pk, 1)
    c.connect(valt, 1, pk, 2)
    c.connect(fv, 0, pk, 0)

    c.text(520, 130, "query-macros: only slot 1 answers (once per query).", width=40)
    rq = c.obj(520, 180, "r query-macros")
    qmsg = c.msg(520, 210, "1 query")
    c.connect(rq, 0, qmsg, 0)

    clone = c.obj(20, 430, "clone -s 1 arbor_vprep %d" % voices)
    c.connect(pk, 0, clone, 0)
    c.connect(qmsg, 0, clone, 0)

    c.text(520, 400, "Outlets of clone: left and right (summed over the slots) - a "
           "slot's [voice] when its release has fallen silent - the macro names "
           "answer as [1 names].", width=45)
    stop = c.obj(300, 470, "s voice-stop")
    info = c.obj(420, 500, "s output-voice-info")
    c.connect(clone, 2, stop, 0)
    c.connect(clone, 3, info, 0)

    c.text(650, 470, "The equal-loudness table that every slot reads.", width=30)
    c.obj(650, 510, "equal-loudness")

    hipl = c.obj(20, 450, "hip~ 5")
    hipr = c.obj(120, 450, "hip~ 5")
    c.connect(clone, 0, hipl, 0)
    c.connect(clone, 1, hipr, 0)

    c.text(300, 560, "Bus compressor: threshold dB - ratio - attack ms - release ms - "
           "makeup dB - lookahead ms", width=45)
    cui = c.obj(300, 610, "tb_compressorUI -10 3 15 200 2 0")
    comp = c.obj(20, 640, "tb_compressor~")
    c.connect(hipl, 0, comp, 0)
    c.connect(hipr, 0, comp, 1)
    c.connect(cui, 0, comp, 2)

    c.text(650, 560, "master-vol: [volume] 0..1 - squared - ramped over 50 ms so "
           "changes never step. Starts at 0.8 until the player sends one.", width=34)
    rmv = c.obj(650, 630, "r master-vol")
    lb = c.obj(780, 630, "loadbang")
    dflt = c.msg(780, 660, "0.8")
    c.connect(lb, 0, dflt, 0)
    clip = c.obj(650, 690, "clip 0 1")
    c.connect(rmv, 0, clip, 0)
    c.connect(dflt, 0, clip, 0)
    sq = c.obj(650, 720, "t f f")
    c.connect(clip, 0, sq, 0)
    mul = c.obj(650, 750, "*")
    c.connect(sq, 1, mul, 1)
    c.connect(sq, 0, mul, 0)
    pk2 = c.obj(650, 780, "pack f 50")
    c.connect(mul, 0, pk2, 0)
    ln = c.obj(650, 810, "line~")
    c.connect(pk2, 0, ln, 0)

    ml = c.obj(20, 700, "*~")
    mr = c.obj(120, 700, "*~")
    c.connect(comp, 0, ml, 0)
    c.connect(comp, 1, mr, 0)
    c.connect(ln, 0, ml, 1)
    c.connect(ln, 0, mr, 1)

    c.text(300, 820, "Limiter: ceiling -1 dBFS with 2 ms lookahead (attack 0.3 ms - "
           "release 80 ms) - then a hard guard at 0.99 that the limiter keeps idle.",
           width=45)
    lim = c.sub(20, 900, limiter_patch())
    c.connect(ml, 0, lim, 0)
    c.connect(mr, 0, lim, 1)
    cl = c.obj(20, 950, "clip~ -0.99 0.99")
    cr = c.obj(150, 950, "clip~ -0.99 0.99")
    c.connect(lim, 0, cl, 0)
    c.connect(lim, 1, cr, 0)
    dac = c.obj(20, 990, "dac~ 1 2")
    c.connect(cl, 0, dac, 0)
    c.connect(cr, 0, dac, 1)
    c.height = 1040
    return c


def pitch_gain_part():
    """The slot's pitch and gain section: the freq message for the voice and
    the slot's gain signal (equal-loudness * volume * place, ramped)."""
    c = Canvas(700, 500, "pitch-and-gain")
    c.text(20, 10, "inlets: frequency - glide ms - voice volume - place gain - "
           "forget (the next frequency looks its gain up again). Outlets: the "
           "freq message for the voice - the slot's left gain~", width=90)
    in_freq = c.obj(20, 60, "inlet")
    in_glide = c.obj(120, 60, "inlet")
    in_vol = c.obj(220, 60, "inlet")
    in_place = c.obj(320, 60, "inlet")
    in_forget = c.obj(420, 60, "inlet")
    ft = c.obj(20, 100, "t f f")
    c.connect(in_freq, 0, ft, 0)
    fpack = c.obj(20, 130, "pack f 0")
    c.connect(ft, 0, fpack, 0)
    fmsg = c.msg(20, 160, "freq $1 $2")
    c.connect(fpack, 0, fmsg, 0)
    out_freq = c.obj(20, 450, "outlet")
    c.connect(fmsg, 0, out_freq, 0)
    ftom = c.obj(100, 130, "ftom")
    c.connect(ft, 1, ftom, 0)
    fround = c.obj(100, 160, "+ 0.5")
    c.connect(ftom, 0, fround, 0)
    fint = c.obj(100, 190, "i")
    c.connect(fround, 0, fint, 0)
    elch = c.obj(100, 220, "change -1")
    c.connect(fint, 0, elch, 0)
    elr = c.obj(100, 250, "tabread meloria-equal-loudness")
    c.connect(elch, 0, elr, 0)
    c.text(420, 250, "slot gain (left) = equal-loudness * volume * 0.45 * cos(place) "
           "- ramped like the glides. The right gain is the left one times "
           "tan(place). The equal-loudness gain follows the nearest semitone "
           "(at most 0.3 dB from the curve) and is looked up only when that "
           "changes - a glissando mostly stops at the change.", width=40)
    gmul = c.obj(100, 330, "*")
    c.connect(elr, 0, gmul, 0)
    gpk = c.obj(100, 360, "pack f 0")
    c.connect(gmul, 0, gpk, 0)
    gline = c.obj(100, 390, "line~")
    c.connect(gpk, 0, gline, 0)
    out_gain = c.obj(100, 450, "outlet~")
    c.connect(gline, 0, out_gain, 0)
    c.connect(in_glide, 0, fpack, 1)
    c.connect(in_glide, 0, gpk, 1)

    # voice volume
    vclip = c.obj(220, 100, "clip 0 1")
    c.connect(in_vol, 0, vclip, 0)
    vch = c.obj(220, 130, "change -1")
    c.connect(vclip, 0, vch, 0)
    vt = c.obj(220, 160, "t b f")
    c.connect(vch, 0, vt, 0)
    vsc = c.obj(260, 290, "* 0.45")
    c.connect(vt, 1, vsc, 0)
    c.connect(vsc, 0, gmul, 1)
    c.connect(vt, 0, gmul, 0)
    c.connect(in_place, 0, vsc, 1)
    forget = c.msg(420, 100, "set -1")
    c.connect(in_forget, 0, forget, 0)
    c.connect(forget, 0, elch, 0)
    return c


def macro_part(n):
    """Macro n of the slot: a value equal to the last one is dropped, then
    "macro n value glide" for the voice; every passing value also bangs the
    second outlet (the slot's timer since the last macro change)."""
    c = Canvas(450, 300, "macro%d" % n)
    inl = c.obj(20, 20, "inlet")
    ch = c.obj(20, 50, "change -1")
    c.connect(inl, 0, ch, 0)
    cl = c.obj(20, 80, "clip 0 1")
    c.connect(ch, 0, cl, 0)
    mt = c.obj(20, 110, "t f b")
    c.connect(cl, 0, mt, 0)
    mg = c.obj(60, 140, "v $0-mglide")
    c.connect(mt, 1, mg, 0)
    pk = c.obj(20, 170, "pack f 0")
    c.connect(mg, 0, pk, 1)
    c.connect(mt, 0, pk, 0)
    mm = c.msg(20, 200, "macro %d $1 $2" % n)
    c.connect(pk, 0, mm, 0)
    out = c.obj(20, 240, "outlet")
    c.connect(mm, 0, out, 0)
    changed = c.obj(200, 240, "outlet")
    c.connect(mt, 1, changed, 0)
    return c


def macros_part():
    """The eight macros of the slot, one inlet each; outlets: the voice's
    macro messages - a bang for every macro that passed."""
    c = Canvas(1000, 300, "macros")
    inlets = [c.obj(20 + 100 * (n - 1), 20, "inlet") for n in range(1, 9)]
    out = c.obj(20, 200, "outlet")
    changed = c.obj(500, 200, "outlet")
    for n in range(1, 9):
        box = c.sub(20 + 100 * (n - 1), 100, macro_part(n))
        c.connect(inlets[n - 1], 0, box, 0)
        c.connect(box, 0, out, 0)
        c.connect(box, 1, changed, 0)
    return c


def gate_part():
    """Gate 1 and gate 0 of the slot (its state machine's note side)."""
    c = Canvas(1000, 500, "gate")
    c.text(20, 10, "gate 1: state 1 - a silent slot wakes (glides on - DSP on - a "
           "pending report stopped) - a released one stops watching. gate 0: "
           "released if sounding - reported at the next tick if silent. Outlets: "
           "gate messages for the voice - glide ms - stop for the slot's DSP-off "
           "delay - DSP on - the stop report", width=120)
    inl = c.obj(20, 80, "inlet")
    out_voice = c.obj(20, 450, "outlet")
    out_glide = c.obj(300, 450, "outlet")
    out_stop = c.obj(500, 450, "outlet")
    out_dsp = c.obj(700, 450, "outlet")
    out_report = c.obj(900, 450, "outlet")
    state = c.obj(850, 80, "v $0-state")
    wsend = c.obj(600, 400, "s $0-watch")
    w_on = c.obj(600, 370, "f 1")
    w_off = c.obj(650, 370, "f 0")
    c.connect(w_on, 0, wsend, 0)
    c.connect(w_off, 0, wsend, 0)
    report = c.obj(900, 400, "del 0")
    c.connect(report, 0, out_report, 0)

    gsel = c.obj(20, 110, "sel 0")
    c.connect(inl, 0, gsel, 0)
    gon = c.obj(60, 140, "t b b b")
    c.connect(gsel, 1, gon, 0)
    gst1 = c.obj(160, 170, "v $0-state")
    c.connect(gon, 2, gst1, 0)
    wsel2 = c.obj(160, 200, "sel 0 2")
    c.connect(gst1, 0, wsel2, 0)
    c.connect(wsel2, 1, w_off, 0)
    wake = c.obj(300, 230, "t b b b b")
    c.connect(wsel2, 0, wake, 0)
    stopm = c.msg(300, 260, "stop")
    c.connect(wake, 3, stopm, 0)
    c.connect(stopm, 0, report, 0)
    fg = c.obj(400, 260, "f %d" % FREQ_GLIDE_MS)
    c.connect(wake, 2, fg, 0)
    c.connect(fg, 0, out_glide, 0)
    mg = c.obj(450, 260, "f %d" % MACRO_GLIDE_MS)
    c.connect(wake, 1, mg, 0)
    mgv = c.obj(450, 290, "v $0-mglide")
    c.connect(mg, 0, mgv, 0)
    sw_on = c.obj(700, 290, "f 1")
    c.connect(wake, 0, sw_on, 0)
    c.connect(sw_on, 0, out_dsp, 0)
    st1 = c.obj(850, 140, "f 1")
    c.connect(gon, 1, st1, 0)
    c.connect(st1, 0, state, 0)
    g1 = c.msg(60, 400, "gate 1")
    c.connect(gon, 0, g1, 0)
    c.connect(g1, 0, out_voice, 0)

    gst = c.obj(20, 170, "v $0-state")
    c.connect(gsel, 0, gst, 0)
    ssel = c.obj(20, 200, "sel 1 0")
    c.connect(gst, 0, ssel, 0)
    goff = c.obj(100, 300, "t b b b")
    c.connect(ssel, 0, goff, 0)
    c.connect(ssel, 1, report, 0)
    st2 = c.obj(900, 140, "f 2")
    c.connect(goff, 2, st2, 0)
    c.connect(st2, 0, state, 0)
    c.connect(goff, 1, w_on, 0)
    g0 = c.msg(140, 400, "gate 0")
    c.connect(goff, 0, g0, 0)
    c.connect(g0, 0, out_voice, 0)
    c.connect(stopm, 0, out_stop, 0)
    return c


def watch_part():
    watch = Canvas(500, 300, "watch")
    wr_ = watch.obj(20, 40, "r $0-watch")
    wsw = watch.obj(20, 70, "switch~")
    watch.connect(wr_, 0, wsw, 0)
    wl = watch.obj(100, 40, "inlet~")
    wr = watch.obj(200, 40, "inlet~")
    wal = watch.obj(100, 100, "abs~")
    war = watch.obj(200, 100, "abs~")
    watch.connect(wl, 0, wal, 0)
    watch.connect(wr, 0, war, 0)
    wenv = watch.obj(100, 140, "env~ %d %d" % (WATCH_WINDOW, WATCH_PERIOD))
    watch.connect(wal, 0, wenv, 0)
    watch.connect(war, 0, wenv, 0)
    wsel = watch.obj(100, 170, "sel 0")
    watch.connect(wenv, 0, wsel, 0)
    wout = watch.obj(100, 200, "outlet")
    watch.connect(wsel, 0, wout, 0)
    watch.text(20, 240, "runs only after a release: the first %d-sample window of the "
               "voice's output below -100 dB bangs" % WATCH_WINDOW, width=60)
    return watch


def vprep_patch():
    c = Canvas(1400, 1000)
    c.text(20, 10, "arbor_vprep: one voice slot of the main patch ($1 = voice number "
           "from clone). It hosts the voice patch arbor_voice and turns the player's "
           "[type value] lists into messages for it: gate - freq <Hz> <glide ms> - "
           "macro <n> <value> <glide ms> - query. Glides are 0 while the slot is "
           "silent. A macro value equal to the last one sent is dropped. The slot "
           "applies the voice volume and an equal-loudness gain for the frequency "
           "and places itself in the stereo field. After a gate 0 it watches the "
           "voice's output and bangs its stop outlet once the output has fallen "
           "silent - a gate 1 cancels that. Message paths are short and store no "
           "lists: every object on them is visited for each message. Its sections "
           "are subpatches: Pd checks every new connection against all the others "
           "of its canvas while a patch opens - small canvases open fast.", width=150)

    inl = c.obj(20, 120, "inlet")
    rt = c.obj(20, 150, "route 1 2 3 4 5 6 7 8 9 10 11")
    c.connect(inl, 0, rt, 0)
    c.text(320, 150, "types: 1 gate - 2 frequency - 3 voice volume - 4 to 11 macro 1 "
           "to 8 - query (from the main patch) - anything else is dropped", width=60)
    rq = c.obj(1120, 180, "route query")
    c.connect(rt, 11, rq, 0)
    qm = c.msg(1120, 210, "query")
    c.connect(rq, 0, qm, 0)

    voice = c.obj(20, 640, "arbor_voice $1")
    c.text(420, 900, "a bang - clone puts the slot number in front", width=20)
    outstop = c.obj(420, 940, "outlet")
    c.connect(qm, 0, voice, 0)
    state = c.obj(1250, 200, "v $0-state")
    c.text(1250, 160, "slot state: 0 silent - 1 gate on - 2 released", width=20)

    # frequency and volume: the voice's pitch and the slot's gain
    pg = c.sub(120, 250, pitch_gain_part())
    c.connect(rt, 1, pg, 0)
    c.connect(rt, 2, pg, 2)
    c.connect(pg, 0, voice, 0)

    # macros: drop repeats, then "macro n value glide"; a passing macro
    # restarts a timer (no clock is set per message), which the silence path
    # reads (see SLOT_OFF_DELAY_MS)
    since = c.obj(1150, 420, "timer")
    macros = c.sub(320, 460, macros_part())
    for n in range(1, 9):
        c.connect(rt, n + 2, macros, n - 1)
    c.connect(macros, 0, voice, 0)
    c.connect(macros, 1, since, 0)

    # the slot's DSP and the silence watch
    sw = c.obj(1250, 630, "switch~")
    wbox = c.sub(700, 700, watch_part())
    c.connect(voice, 0, wbox, 0)
    c.connect(voice, 1, wbox, 1)
    wsend = c.obj(700, 670, "s $0-watch")
    w_off = c.obj(740, 640, "f 0")
    c.connect(w_off, 0, wsend, 0)
    c.text(900, 660, "After a release: the first analysis window (%d samples) of the "
           "voice's own output below -100 dB ends the slot's release. The slot "
           "computes audio only from a gate 1 until that silence (switch~) - idle "
           "slots cost nothing - or until %d ms after its last macro change if "
           "that comes later." % (WATCH_WINDOW, SLOT_OFF_DELAY_MS), width=40)

    # gate 1 and gate 0
    gate = c.sub(20, 200, gate_part())
    c.connect(rt, 0, gate, 0)
    c.connect(gate, 0, voice, 0)
    c.connect(gate, 1, pg, 1)
    c.connect(gate, 3, sw, 0)
    c.connect(gate, 4, outstop, 0)

    # silence after a release: state 0 - glides 0 - stop watching - report -
    # DSP off unless a macro glide may still be on its way
    zst = c.obj(700, 740, "v $0-state")
    c.connect(wbox, 0, zst, 0)
    zsel = c.obj(700, 770, "sel 2")
    c.connect(zst, 0, zsel, 0)
    zt = c.obj(700, 800, "t b b b b b")
    c.connect(zsel, 0, zt, 0)
    st0 = c.obj(1350, 240, "f 0")
    c.connect(zt, 4, st0, 0)
    c.connect(st0, 0, state, 0)
    g0m = c.obj(1100, 800, "f 0")
    c.connect(zt, 3, g0m, 0)
    c.connect(g0m, 0, pg, 1)
    mgv = c.obj(1150, 830, "v $0-mglide")
    c.connect(g0m, 0, mgv, 0)
    c.connect(zt, 3, pg, 4)
    c.connect(zt, 2, w_off, 0)
    c.connect(zt, 1, since, 1)
    zm = c.obj(800, 860, "moses %d" % SLOT_OFF_DELAY_MS)
    c.connect(since, 0, zm, 0)
    sw_off = c.obj(1300, 600, "f 0")
    znow = c.obj(900, 890, "t b")
    c.connect(zm, 1, znow, 0)
    c.connect(znow, 0, sw_off, 0)
    zleft = mapped(c, 800, 890, "%d - $f1" % SLOT_OFF_DELAY_MS, zm, 0)
    offdel = c.obj(800, 920, "del")
    c.connect(zleft, 0, offdel, 0)
    c.connect(gate, 2, offdel, 0)
    rst = c.obj(800, 950, "v $0-state")
    c.connect(offdel, 0, rst, 0)
    rsel = c.obj(800, 980, "sel 0")
    c.connect(rst, 0, rsel, 0)
    c.connect(rsel, 0, sw_off, 0)
    c.connect(sw_off, 0, sw, 0)
    c.connect(zt, 0, outstop, 0)

    # defaults until the player speaks: stereo place, volume 1, 440 Hz
    lb = c.obj(1000, 880, "loadbang")
    c.connect(lb, 0, sw_off, 0)
    lbt = c.obj(1000, 910, "t b b b")
    c.connect(lb, 0, lbt, 0)
    pf = c.obj(1150, 940, "f $1")
    c.connect(lbt, 2, pf, 0)
    pw = c.obj(1150, 970, "* 0.618034")
    c.connect(pf, 0, pw, 0)
    pwr = c.obj(1150, 1000, "wrap")
    c.connect(pw, 0, pwr, 0)
    pan = c.obj(1150, 1030, "expr 0.45*cos((0.5 + 0.25*(2*$f1 - 1))*1.570796); "
                "tan((0.5 + 0.25*(2*$f1 - 1))*1.570796)")
    c.connect(pwr, 0, pan, 0)
    c.connect(pan, 0, pg, 3)
    c.text(1150, 1060, "stereo place from the slot number", width=30)
    dvol = c.msg(1050, 940, "1")
    c.connect(lbt, 1, dvol, 0)
    c.connect(dvol, 0, pg, 2)
    dfreq = c.msg(1000, 940, "440")
    c.connect(lbt, 0, dfreq, 0)
    c.connect(dfreq, 0, pg, 0)

    gl = c.obj(20, 700, "*~")
    gr = c.obj(220, 700, "*~")
    grr = c.obj(300, 670, "*~ 1")
    c.connect(pg, 1, grr, 0)
    c.connect(pan, 1, grr, 1)
    c.connect(voice, 0, gl, 0)
    c.connect(voice, 1, gr, 0)
    c.connect(pg, 1, gl, 1)
    c.connect(grr, 0, gr, 1)
    outl = c.obj(20, 940, "outlet~")
    outr = c.obj(220, 940, "outlet~")
    c.connect(gl, 0, outl, 0)
    c.connect(gr, 0, outr, 0)
    outi = c.obj(620, 940, "outlet")
    c.connect(voice, 2, outi, 0)
    c.height = 1100
    return c


# Equal-loudness weighting in dB over MIDI pitch p: a gentle bass lift (about
# +9 dB at 20 Hz), a small dip where the ear is most sensitive (around 2.8 kHz)
# and a small lift of the top octaves. 0 dB at 1 kHz.
def el_db(p):
    return (10 / (1 + math.exp((p - 32) / 8))
            - 2 * math.exp(-((p - 101) / 7) ** 2)
            + 3 / (1 + math.exp(-(p - 118) / 4)))


EL_POINTS = 137  # MIDI pitch 0 to 136 (8 Hz to 21 kHz)


def equal_loudness_patch():
    c = Canvas(700, 400)
    ref = el_db(12 * math.log2(1000 / 440) + 69)
    c.text(20, 10, "equal-loudness: the gain table meloria-equal-loudness - indexed by "
           "MIDI pitch 0 to 136 - that flattens perceived loudness across the range: "
           "about +9 dB at 20 Hz - 0 dB at 1 kHz - -2 dB near 2.8 kHz - +3 dB at the "
           "top. The main patch holds one instance and every voice slot reads it with "
           "tabread at the nearest semitone (no curve is computed per message).", width=80)
    gains = [10 ** ((el_db(p) - ref) / 20) for p in range(EL_POINTS)]
    c.graph_array(20, 120, "meloria-equal-loudness", gains, 0, 3.5)
    return c

LIMIT_CEILING = 10 ** (-1 / 20)  # -1 dBFS
LIMIT_ATTACK_MS = 0.3
LIMIT_RELEASE_MS = 80
LIMIT_LOOKAHEAD_MS = 2


def slop_rate(ms):
    """slop~'s cutoff (Hz) for a one-pole time constant of ms."""
    return 1000 / (2 * math.pi * ms)


def limiter_patch():
    """The brick-wall limiter of the main patch, in the linear domain: the
    gain is ceiling / peak wherever the peak is above the ceiling, so no log
    or exp is computed per sample."""
    c = Canvas(900, 600, "limiter")
    c.text(20, 10, "limiter: stereo-linked peak limiter. The peak follower takes the "
           "louder channel - rises at once - falls over %g ms. Gain = aim / "
           "max(aim - peak): it falls over %g ms and rises at once (the follower "
           "already falls slowly) - the audio is delayed by %g ms - more than six "
           "attack times - so the gain is down before a peak arrives. The aim is "
           "the ceiling (%.4f = -1 dBFS) less what the follower can fall during "
           "the delay - so the output stays below the ceiling."
           % (LIMIT_RELEASE_MS, LIMIT_ATTACK_MS, LIMIT_LOOKAHEAD_MS, LIMIT_CEILING),
           width=100)
    inl = c.obj(20, 120, "inlet~")
    inr = c.obj(250, 120, "inlet~")
    dwl = c.obj(20, 200, "delwrite~ $0-limit-left 10")
    dwr = c.obj(250, 200, "delwrite~ $0-limit-right 10")
    c.connect(inl, 0, dwl, 0)
    c.connect(inr, 0, dwr, 0)
    al = c.obj(450, 160, "abs~")
    ar = c.obj(520, 160, "abs~")
    c.connect(inl, 0, al, 0)
    c.connect(inr, 0, ar, 0)
    mx = c.obj(450, 190, "max~")
    c.connect(al, 0, mx, 0)
    c.connect(ar, 0, mx, 1)
    peak = c.obj(450, 220, "slop~ 0 0 %g 0 100000" % slop_rate(LIMIT_RELEASE_MS))
    c.connect(mx, 0, peak, 0)
    # the follower may fall during the lookahead before the peak it saw comes
    # out: aim that much lower, so the output never passes the ceiling
    aim = LIMIT_CEILING * math.exp(-LIMIT_LOOKAHEAD_MS / LIMIT_RELEASE_MS)
    floor = c.obj(450, 250, "max~ %.6f" % aim)
    c.connect(peak, 0, floor, 0)
    ceil = c.obj(600, 250, "sig~ %.6f" % aim)
    div = c.obj(450, 280, "/~")
    c.connect(ceil, 0, div, 0)
    c.connect(floor, 0, div, 1)
    gain = c.obj(450, 310, "slop~ 0 0 %g 0 100000" % slop_rate(LIMIT_ATTACK_MS))
    c.connect(div, 0, gain, 0)
    drl = c.obj(20, 340, "delread~ $0-limit-left %g" % LIMIT_LOOKAHEAD_MS)
    drr = c.obj(250, 340, "delread~ $0-limit-right %g" % LIMIT_LOOKAHEAD_MS)
    ml = c.obj(20, 380, "*~")
    mr = c.obj(250, 380, "*~")
    c.connect(drl, 0, ml, 0)
    c.connect(drr, 0, mr, 0)
    c.connect(gain, 0, ml, 1)
    c.connect(gain, 0, mr, 1)
    ol = c.obj(20, 440, "outlet~")
    orr = c.obj(250, 440, "outlet~")
    c.connect(ml, 0, ol, 0)
    c.connect(mr, 0, orr, 0)
    return c


def compressor_patch():
    c = Canvas(1000, 700)
    c.text(20, 10, "tb_compressor~: stereo-linked feed-forward compressor. Inlets: "
           "left~ - right~ - parameters (threshold <dBFS> - ratio <n> - attack <ms> - "
           "release <ms> - makeup <dB> - lookahead <ms>). The level is the louder "
           "channel's peak (a follower that rises at once and falls over 5.8 ms - "
           "averaged by env~ over 256 samples) - once per 64-sample block. It "
           "rises with the attack time and falls with the release time (0 ms attack "
           "follows at once) and sets the gain for the next block - ramped over the "
           "block - so the gain curve costs one expr per block instead of a log and "
           "an exp per sample. The audio is delayed by the lookahead. For slow bus "
           "compression - not a brick-wall limiter (the main patch has its own).",
           width=120)
    inl = c.obj(20, 140, "inlet~")
    inr = c.obj(250, 140, "inlet~")
    par = c.obj(560, 140, "inlet")
    route = c.obj(560, 170, "route threshold ratio attack release makeup lookahead")
    c.connect(par, 0, route, 0)

    # audio delay (lookahead)
    dwl = c.obj(20, 220, "delwrite~ $0-left 100")
    dwr = c.obj(250, 220, "delwrite~ $0-right 100")
    c.connect(inl, 0, dwl, 0)
    c.connect(inr, 0, dwr, 0)
    drl = c.obj(20, 560, "delread~ $0-left 0")
    drr = c.obj(250, 560, "delread~ $0-right 0")
    la = c.obj(900, 210, "clip 0 50")
    c.connect(route, 5, la, 0)
    c.connect(la, 0, drl, 0)
    c.connect(la, 0, drr, 0)

    # detector: the louder channel's level, once per block
    al = c.obj(100, 260, "abs~")
    ar = c.obj(330, 260, "abs~")
    c.connect(inl, 0, al, 0)
    c.connect(inr, 0, ar, 0)
    mx = c.obj(100, 290, "max~")
    c.connect(al, 0, mx, 0)
    c.connect(ar, 0, mx, 1)
    pk = c.obj(100, 320, "slop~ 0 0 %g 0 100000" % slop_rate(5.8))
    c.connect(mx, 0, pk, 0)
    env = c.obj(100, 350, "env~ 256 64")
    c.connect(pk, 0, env, 0)

    # block length in ms, for the smoothing coefficients
    lb = c.obj(900, 260, "loadbang")
    sr = c.obj(900, 290, "samplerate~")
    c.connect(lb, 0, sr, 0)
    blk = c.obj(900, 320, "expr 64000/max(1, $f1)")
    c.connect(sr, 0, blk, 0)
    # time (ms) -> one-pole coefficient per block; 0 ms follows at once
    coef = "expr if($f1 <= 0, 1, 1 - exp(-$f2/$f1))"
    att = c.obj(560, 360, coef)
    rel = c.obj(700, 360, coef)
    c.connect(route, 2, att, 0)
    c.connect(route, 3, rel, 0)
    # the block length may come after the times: then both are computed again
    bt = c.obj(900, 350, "t b b f")
    c.connect(blk, 0, bt, 0)
    c.connect(bt, 2, att, 1)
    c.connect(bt, 2, rel, 1)
    c.connect(bt, 1, att, 0)
    c.connect(bt, 0, rel, 0)
    thr = c.obj(560, 230, "+ 100")
    c.connect(route, 0, thr, 0)
    ratio = c.obj(680, 230, "max 1")
    c.connect(route, 1, ratio, 0)
    slope = c.obj(680, 260, "expr 1 - 1/$f1")
    c.connect(ratio, 0, slope, 0)

    c.text(420, 420, "per block: level L (dB - 100 = 1.0 RMS) - smoothed level S "
           "(attack when rising - release when falling) - gain dB = min(0 - "
           "(threshold - S) * (1 - 1/ratio)) + makeup", width=40)
    # $f1 level  $f2 smoothed level (fed back)  $f3 attack coef  $f4 release coef
    # $f5 threshold + 100  $f6 1 - 1/ratio  $f7 makeup
    snew = "($f2 + if($f1 > $f2, $f3, $f4)*($f1 - $f2))"
    gc = c.obj(100, 480, "expr %s; pow(10, (min(0, ($f5 - %s)*$f6) + $f7)/20)"
               % (snew, snew))
    c.connect(env, 0, gc, 0)
    c.connect(gc, 0, gc, 1)
    c.connect(att, 0, gc, 2)
    c.connect(rel, 0, gc, 3)
    c.connect(thr, 0, gc, 4)
    c.connect(slope, 0, gc, 5)
    c.connect(route, 4, gc, 6)
    gp = c.obj(100, 510, "pack f 1.45")
    c.connect(gc, 1, gp, 0)
    c.connect(bt, 2, gp, 1)
    gl = c.obj(100, 540, "line~")
    c.connect(gp, 0, gl, 0)

    ml = c.obj(20, 600, "*~")
    mr = c.obj(250, 600, "*~")
    c.connect(drl, 0, ml, 0)
    c.connect(drr, 0, mr, 0)
    c.connect(gl, 0, ml, 1)
    c.connect(gl, 0, mr, 1)
    ol = c.obj(20, 650, "outlet~")
    orr = c.obj(250, 650, "outlet~")
    c.connect(ml, 0, ol, 0)
    c.connect(mr, 0, orr, 0)
    return c


def compressor_ui_patch():
    c = Canvas(700, 500)
    c.text(20, 10, "tb_compressorUI: the parameters of one tb_compressor~ - "
           "from its arguments (threshold dBFS - ratio - attack ms - release ms - "
           "makeup dB - lookahead ms) at load - shown in the box on the parent and "
           "editable there. Outlet: parameter messages.", width=80)
    names = ["threshold", "ratio", "attack", "release", "makeup", "lookahead"]
    labels = ["thr", "ratio", "att", "rel", "gain", "ahead"]
    lb = c.obj(20, 100, "loadbang")
    trig = c.obj(20, 130, "t b b b b b b")
    c.connect(lb, 0, trig, 0)
    out = c.obj(20, 420, "outlet")
    x0, y0 = 300, 300
    prepends = []
    for i, (name, label) in enumerate(zip(names, labels)):
        x = 20 + i * 45
        f = c.obj(x, 170 + (i % 2) * 25, "f $%d" % (i + 1))
        c.connect(trig, 5 - i, f, 0)
        atom = c.floatatom(x0 + 5 + (i % 3) * 70, y0 + 18 + (i // 3) * 36, 5, label)
        c.connect(f, 0, atom, 0)
        pre = c.obj(20 + i * 40, 330 + (i % 3) * 20, "list prepend %s" % name)
        c.connect(atom, 0, pre, 0)
        prepends.append(pre)
    trim = c.obj(20, 390, "list trim")
    for pre in prepends:
        c.connect(pre, 0, trim, 0)
    c.connect(trim, 0, out, 0)
    c.coords = "#X coords 0 -1 1 1 215 80 1 %d %d;" % (x0, y0)
    return c


# ---------------------------------------------------------------------------
# Voice patches


class Voice:
    """Common frame of a voice patch: message parsing, macro defaults,
    the names answer and the pitch path (a line~ in Hz)."""

    def __init__(self, title, description, macros):
        # macros: list of (name, default, explanation)
        self.c = Canvas(1300, 1000)
        self.macros = macros
        c = self.c
        names = ":".join("%s(%g)" % (m[0], m[1]) for m in macros)
        text = "%s - %s Macros: %s." % (title, description, " - ".join(
            "%d %s: %s" % (i + 1, m[0], m[2]) for i, m in enumerate(macros)))
        c.text(20, 10, text, width=140)
        self.inlet = c.obj(20, 130, "inlet")
        self.route = c.obj(20, 160, "route gate freq macro query")
        c.connect(self.inlet, 0, self.route, 0)
        c.text(900, 130, "Macro names and defaults for the player - sent only when asked",
               width=40)
        q = c.msg(900, 180, "symbol " + names)
        c.connect(self.route, 3, q, 0)
        self.info = c.obj(900, 960, "outlet")
        c.connect(q, 0, self.info, 0)
        # defaults at load, through the same path as the player's values
        lb = c.obj(620, 130, "loadbang")
        d = c.msg(620, 160, ", ".join("macro %d %g 0" % (i + 1, m[1])
                                      for i, m in enumerate(macros)))
        c.connect(lb, 0, d, 0)
        c.connect(d, 0, self.route, 0)
        self.mroute = c.obj(240, 200, "route 1 2 3 4 5 6 7 8")
        c.connect(self.route, 2, self.mroute, 0)
        # gate
        self.gate = c.obj(20, 200, "sel 1 0")
        c.connect(self.route, 0, self.gate, 0)
        # pitch: [Hz glide] straight into a line~ (a glide is short, so a
        # straight line in Hz sounds as smooth as one in pitch)
        self.hz = c.obj(130, 230, "line~")
        c.connect(self.route, 1, self.hz, 0)
        self._hz_ctl = None

    @property
    def hz_ctl(self):
        """[unpack f f] of the freq message: Hz (outlet 0), glide (outlet 1)."""
        if self._hz_ctl is None:
            self._hz_ctl = self.c.obj(130, 290, "unpack f f")
            self.c.connect(self.route, 1, self._hz_ctl, 0)
        return self._hz_ctl

    def macro_line(self, n, x, y, mapping):
        """Macro n (1..8) mapped by an expr on $f1 (the 0..1 value), ramped
        with the glide time of the message; returns the line~. The mapping
        "$f1" feeds the message to the line~ as it is."""
        c = self.c
        ln = c.obj(x, y + 90, "line~")
        if mapping == "$f1":
            c.connect(self.mroute, n - 1, ln, 0)
            return ln
        un = c.obj(x, y, "unpack f f")
        c.connect(self.mroute, n - 1, un, 0)
        ex = mapped(c, x, y + 30, mapping, un)
        pk = c.obj(x, y + 60, "pack f f")
        c.connect(un, 1, pk, 1)
        c.connect(ex, 0, pk, 0)
        c.connect(pk, 0, ln, 0)
        return ln

    def macro_value(self, n, x, y, mapping):
        """Macro n mapped by an expression of $f1 (see mapped), as a control
        value (for times that take effect at the next gate); returns the box
        that gives it."""
        c = self.c
        un = c.obj(x, y, "unpack f f")
        c.connect(self.mroute, n - 1, un, 0)
        return mapped(c, x, y + 30, mapping, un)

    def outlets(self, left, right, x=20, y=960, right_outlet=0):
        c = self.c
        ol = c.obj(x, y, "outlet~")
        orr = c.obj(x + 150, y, "outlet~")
        c.connect(left, 0, ol, 0)
        c.connect(right, right_outlet, orr, 0)


def switch_control(c, x, y, name):
    """Switches the subpatch that receives $0-<name> (see switched_part): a
    float 1 turns its DSP on at once, 0 turns it off once the ramps to zero
    are over (the delay time goes in at the returned box's right inlet, in
    ms, before the 0). Only a change of the flag does anything, so no clock
    is set for a macro that stays 0. Returns the box that takes the flag
    and the [del] that takes the time."""
    ch = c.obj(x, y - 30, "change")
    sel = c.obj(x, y, "sel 0")
    c.connect(ch, 0, sel, 0)
    dl = c.obj(x, y + 30, "del")
    c.connect(sel, 0, dl, 0)
    on = c.obj(x + 50, y + 30, "t b b")
    c.connect(sel, 1, on, 0)
    st = c.msg(x + 50, y + 60, "stop")
    c.connect(on, 1, st, 0)
    c.connect(st, 0, dl, 0)
    m1 = c.msg(x + 100, y + 60, "1")
    c.connect(on, 0, m1, 0)
    m0 = c.msg(x, y + 60, "0")
    c.connect(dl, 0, m0, 0)
    s = c.obj(x, y + 90, "s $0-%s" % name)
    c.connect(m1, 0, s, 0)
    c.connect(m0, 0, s, 0)
    return ch, dl


def switched_part(name, title, width=600, height=360):
    """A subpatch with its own switch~, driven by [r $0-<name>] (1 on,
    0 off); off it costs nothing and its outlets give zeros."""
    c = Canvas(width, height, name)
    c.text(20, 10, title, width=70)
    r = c.obj(20, 60, "r $0-%s" % name)
    sw = c.obj(20, 90, "switch~")
    c.connect(r, 0, sw, 0)
    return c


def flag_and_delay(c, x, y, un, sel, dl, margin=10):
    """From an [unpack f f] of [value glide]: the glide plus a margin sets
    the delay, then value > 0 goes to the switch control."""
    pl = c.obj(x + 60, y, "+ %d" % margin)
    c.connect(un, 1, pl, 0)
    c.connect(pl, 0, dl, 1)
    gt = c.obj(x, y, "> 0")
    c.connect(un, 0, gt, 0)
    c.connect(gt, 0, sel, 0)


def switched_macro(v, n, name, x, switch_y, mapping, value_x, send_y):
    """Macro n of voice v drives the switched part <name> (see
    switched_part): its [value glide] switches the part on while the value
    is above 0 and off once the glide (plus a margin) is over, and the value
    mapped by the box text mapping goes with the glide to $0-<name>depth.
    All of it sits in a subpatch "<name>-control" at x; inside, the switch
    control sits at switch_y, the mapping and its send at value_x (the send
    at send_y)."""
    c = Canvas(700, 500, "%s-control" % name)
    inl = c.obj(x, 210, "inlet")
    un = c.obj(x, 240, "unpack f f")
    c.connect(inl, 0, un, 0)
    sel, dl = switch_control(c, x, switch_y, name)
    flag_and_delay(c, x, switch_y - 30, un, sel, dl)
    ex = c.obj(value_x, 270, mapping)
    c.connect(un, 0, ex, 0)
    pk = c.obj(value_x, 300, "pack f f")
    c.connect(un, 1, pk, 1)
    c.connect(ex, 0, pk, 0)
    sd = c.obj(value_x, send_y, "s $0-%sdepth" % name)
    c.connect(pk, 0, sd, 0)
    box = v.c.sub(x, 240, c)
    v.c.connect(v.mroute, n - 1, box, 0)


def attack_release_env(v, x, y, attack, release):
    """line~ envelope: gate 1 ramps from where it is to 1 over the attack
    time, gate 0 to 0 over the release time (line~ allocates nothing; vline~
    would allocate a segment per ramp). Returns the line~ and the squared
    envelope box (a softer start and a natural-sounding fade)."""
    c = v.c
    fa = c.obj(x, y, "f 10")
    fr = c.obj(x + 80, y, "f 300")
    c.connect(v.gate, 0, fa, 0)
    c.connect(v.gate, 1, fr, 0)
    c.connect(attack, 0, fa, 1)
    c.connect(release, 0, fr, 1)
    ma = c.msg(x, y + 30, "1 $1")
    mr = c.msg(x + 80, y + 30, "0 $1")
    c.connect(fa, 0, ma, 0)
    c.connect(fr, 0, mr, 0)
    vl = c.obj(x, y + 60, "line~")
    c.connect(ma, 0, vl, 0)
    c.connect(mr, 0, vl, 0)
    sq = c.obj(x, y + 90, "*~")
    c.connect(vl, 0, sq, 0)
    c.connect(vl, 0, sq, 1)
    return vl, sq


def sine_voice():
    macros = [
        ("attack", 0.1, "2 ms to 3 s"),
        ("release", 0.3, "10 ms to 5 s"),
        ("vibrato", 0, "depth up to 40 cents at 5.5 Hz"),
        ("tremolo", 0, "depth up to 70 percent at 4.5 Hz"),
        ("warmth", 0, "second and third harmonic"),
        ("sub", 0, "a sine an octave below"),
        ("beat", 0, "a second sine 0.3 to 4 Hz above - slow beating"),
        ("level", 0.8, "output level"),
    ]
    v = Voice("Sine", "a pure sine voice: the default. Vibrato - tremolo and the "
              "added partials each run in a subpatch that is switched off while "
              "its macro is 0 so the plain sine costs an oscillator and an envelope.",
              macros)
    c = v.c
    attack = v.macro_value(1, 240, 240, "2 + 2998*$f1*$f1")
    release = v.macro_value(2, 330, 240, "10 + 4990*$f1*$f1")

    # vibrato: hz * depth * sin(5.5 Hz) added to the pitch; depth from cents
    switched_macro(v, 3, "vib", 420, 330, "expr pow(2, 0.4*$f1/12) - 1", 480, 450)
    vib = switched_part("vib", "vibrato: the frequency times depth times a "
                        "5.5 Hz sine - added to the frequency")
    vin = vib.obj(120, 60, "inlet~")
    vr = vib.obj(250, 120, "r $0-vibdepth")
    vl = vib.obj(250, 150, "line~")
    vib.connect(vr, 0, vl, 0)
    vo = vib.obj(120, 120, "osc~ 5.5")
    vm = vib.obj(120, 180, "*~")
    vib.connect(vo, 0, vm, 0)
    vib.connect(vl, 0, vm, 1)
    vm2 = vib.obj(120, 210, "*~")
    vib.connect(vm, 0, vm2, 0)
    vib.connect(vin, 0, vm2, 1)
    vout = vib.obj(120, 260, "outlet~")
    vib.connect(vm2, 0, vout, 0)
    vbox = c.sub(300, 380, vib)
    c.connect(v.hz, 0, vbox, 0)
    hz = c.obj(130, 420, "+~")
    c.connect(v.hz, 0, hz, 0)
    c.connect(vbox, 0, hz, 1)

    # the partials: warmth (2nd and 3rd harmonic), sub (octave below) and
    # beat (a sine 0.3 to 4 Hz above), normalised with the level
    c.text(600, 210, "partials - their sum is normalised through the level", width=30)
    mix = c.obj(600, 400, "expr $f1/(1 + 0.75*$f2 + 0.6*$f3 + 0.6*$f4); "
                "$f2 > 0 || $f3 > 0 || $f4 > 0")
    lpk = c.obj(600, 430, "pack f f")
    c.connect(mix, 0, lpk, 0)
    lvl = c.obj(600, 460, "line~")
    c.connect(lpk, 0, lvl, 0)
    psel, pdl = switch_control(c, 760, 430, "partials")
    c.connect(mix, 1, psel, 0)
    # level (macro 8): hot inlet of the mix
    lu = c.obj(1100, 240, "unpack f f")
    c.connect(v.mroute, 7, lu, 0)
    lg = c.obj(1160, 270, "t f f")
    c.connect(lu, 1, lg, 0)
    c.connect(lg, 1, lpk, 1)
    pm = c.obj(1200, 300, "+ 10")
    c.connect(lg, 0, pm, 0)
    c.connect(pm, 0, pdl, 1)
    c.connect(lu, 0, mix, 0)

    part = switched_part("partials", "partials: on while warmth - sub or beat is "
                         "above 0; each part has its own switch too", 700, 500)
    pin = part.obj(120, 60, "inlet~")
    pout = part.obj(120, 460, "outlet~")
    gains = {}

    def part_gain(name, scale):
        return "%s*$f1" % scale

    inner = []
    for i, (name, title) in enumerate([("warm", "warmth: 2nd and 3rd harmonic"),
                                       ("subo", "sub: an octave below"),
                                       ("beat", "beat: 0.3 to 4 Hz above")]):
        s = switched_part(name, title, 600, 360)
        sin_ = s.obj(120, 60, "inlet~")
        sout = s.obj(120, 320, "outlet~")
        if name == "warm":
            for k, x in ((2, 120), (3, 300)):
                m = s.obj(x, 120, "*~ %d" % k)
                s.connect(sin_, 0, m, 0)
                o = s.obj(x, 150, "osc~")
                s.connect(m, 0, o, 0)
                r = s.obj(x + 80, 120, "r $0-h%d" % k)
                ln = s.obj(x + 80, 150, "line~")
                s.connect(r, 0, ln, 0)
                g = s.obj(x, 200, "*~")
                s.connect(o, 0, g, 0)
                s.connect(ln, 0, g, 1)
                s.connect(g, 0, sout, 0)
        elif name == "subo":
            m = s.obj(120, 120, "*~ 0.5")
            s.connect(sin_, 0, m, 0)
            o = s.obj(120, 150, "osc~")
            s.connect(m, 0, o, 0)
            r = s.obj(200, 120, "r $0-hsub")
            ln = s.obj(200, 150, "line~")
            s.connect(r, 0, ln, 0)
            g = s.obj(120, 200, "*~")
            s.connect(o, 0, g, 0)
            s.connect(ln, 0, g, 1)
            s.connect(g, 0, sout, 0)
        else:
            r = s.obj(250, 90, "r $0-beathz")
            ln = s.obj(250, 120, "line~")
            s.connect(r, 0, ln, 0)
            a = s.obj(120, 150, "+~")
            s.connect(sin_, 0, a, 0)
            s.connect(ln, 0, a, 1)
            o = s.obj(120, 180, "osc~")
            s.connect(a, 0, o, 0)
            r2 = s.obj(350, 150, "r $0-hbeat")
            ln2 = s.obj(350, 180, "line~")
            s.connect(r2, 0, ln2, 0)
            g = s.obj(120, 220, "*~")
            s.connect(o, 0, g, 0)
            s.connect(ln2, 0, g, 1)
            s.connect(g, 0, sout, 0)
        box = part.sub(120 + 150 * i, 300, s)
        part.connect(pin, 0, box, 0)
        part.connect(box, 0, pout, 0)
        inner.append(box)
    pbox = c.sub(200, 500, part)
    c.connect(hz, 0, pbox, 0)

    # warmth (5), sub (6), beat (7): gains, their switches, the mix; each in
    # a subpatch whose outlets give the glide (for the level), the delay
    # before the partials switch off, the value and a bang for the mix
    for n, x, sends in ((5, 600, [("h2", "0.5*$f1"), ("h3", "0.25*$f1")]),
                        (6, 760, [("hsub", "0.6*$f1")]),
                        (7, 920, [("hbeat", "0.6*$f1"), ("beathz", "0.3 + 3.7*$f1")])):
        name = {5: "warm", 6: "subo", 7: "beat"}[n]
        g = Canvas(700, 700, "%s-control" % name)
        inl = g.obj(x, 210, "inlet")
        un = g.obj(x, 240, "unpack f f")
        g.connect(inl, 0, un, 0)
        out_glide = g.obj(x, 640, "outlet")
        out_delay = g.obj(x + 40, 640, "outlet")
        out_value = g.obj(x + 80, 640, "outlet")
        out_bang = g.obj(x + 120, 640, "outlet")
        ssel, sdl = switch_control(g, x + 60, 560, name)
        # glide first: to the gain packs, the level pack and both delays
        gt = g.obj(x + 60, 270, "t f f f")
        g.connect(un, 1, gt, 0)
        g.connect(gt, 2, out_glide, 0)
        gm = g.obj(x + 100, 300, "+ 10")
        g.connect(gt, 1, gm, 0)
        g.connect(gm, 0, sdl, 1)
        g.connect(gm, 0, out_delay, 0)
        vt = g.obj(x, 300, "t b f f f")
        g.connect(un, 0, vt, 0)
        gz = g.obj(x + 30, 530, "> 0")
        g.connect(vt, 3, gz, 0)
        g.connect(gz, 0, ssel, 0)
        for k, (sname, mapping) in enumerate(sends):
            ex = mapped(g, x, 330 + 60 * k, mapping, vt, 2)
            pk = g.obj(x, 360 + 60 * k, "pack f f")
            g.connect(gt, 0, pk, 1)
            g.connect(ex, 0, pk, 0)
            sd = g.obj(x + 60, 360 + 60 * k, "s $0-%s" % sname)
            g.connect(pk, 0, sd, 0)
        g.connect(vt, 1, out_value, 0)
        g.connect(vt, 0, out_bang, 0)  # bang: the mix with the stored level
        box = c.sub(x, 240, g)
        c.connect(v.mroute, n - 1, box, 0)
        c.connect(box, 0, lpk, 1)
        c.connect(box, 1, pdl, 1)
        c.connect(box, 2, mix, n - 4)
        c.connect(box, 3, mix, 0)
    # a bang reaches expr's left inlet: it recomputes with the values it holds

    osc = c.obj(130, 460, "osc~")
    c.connect(hz, 0, osc, 0)

    # amplitude: envelope * (1 + tremolo) * level
    vline, env = attack_release_env(v, 20, 620, attack, release)
    a1 = c.obj(130, 760, "*~")
    c.connect(osc, 0, a1, 0)
    c.connect(pbox, 0, a1, 0)
    c.connect(env, 0, a1, 1)

    switched_macro(v, 4, "trem", 510, 600, "* -0.35", 560, 330)
    trem = switched_part("trem", "tremolo: the signal times -0.35 * depth * "
                         "(1 + cos 4.5 Hz) - added to the signal")
    tin = trem.obj(120, 60, "inlet~")
    to = trem.obj(200, 120, "osc~ 4.5")
    tp = trem.obj(200, 150, "+~ 1")
    trem.connect(to, 0, tp, 0)
    tr = trem.obj(320, 150, "r $0-tremdepth")
    tl = trem.obj(320, 180, "line~")
    trem.connect(tr, 0, tl, 0)
    tm = trem.obj(200, 210, "*~")
    trem.connect(tp, 0, tm, 0)
    trem.connect(tl, 0, tm, 1)
    tm2 = trem.obj(120, 240, "*~")
    trem.connect(tin, 0, tm2, 0)
    trem.connect(tm, 0, tm2, 1)
    tout = trem.obj(120, 290, "outlet~")
    trem.connect(tm2, 0, tout, 0)
    tbox = c.sub(300, 800, trem)
    c.connect(a1, 0, tbox, 0)

    a3 = c.obj(130, 900, "*~")
    c.connect(a1, 0, a3, 0)
    c.connect(tbox, 0, a3, 0)
    c.connect(lvl, 0, a3, 1)
    v.outlets(a3, a3)
    return c


def two_stage(c, x, y, gate, first_src, first_default, second_src, second_default, peak):
    """At each gate 1 a line~ ramps from where it is to peak over the first
    time, then to 0 over the second time; a [del] starts the second ramp
    (what vline~ would do with two segments, without its allocation per
    segment). gate: the voice's [sel 1 0]. Returns the line~."""
    fa = c.obj(x, y, "f %g" % first_default)
    c.connect(gate, 0, fa, 0)
    c.connect(first_src, 0, fa, 1)
    ta = c.obj(x, y + 30, "t f f")
    c.connect(fa, 0, ta, 0)
    m1 = c.msg(x + 60, y + 60, "%g $1" % peak)
    c.connect(ta, 1, m1, 0)
    dl = c.obj(x, y + 60, "del")
    c.connect(ta, 0, dl, 0)
    fb = c.obj(x, y + 90, "f %g" % second_default)
    c.connect(dl, 0, fb, 0)
    c.connect(second_src, 0, fb, 1)
    m2 = c.msg(x, y + 120, "0 $1")
    c.connect(fb, 0, m2, 0)
    ln = c.obj(x, y + 150, "line~")
    c.connect(m1, 0, ln, 0)
    c.connect(m2, 0, ln, 0)
    return ln


def bell_voice():
    macros = [
        ("brightness", 0.5, "FM index of the strike"),
        ("ratio", 0.4, "modulator ratio 1 to 4 - from tuned to clangorous"),
        ("decay", 0.5, "ring time 0.5 to 20 s"),
        ("strike", 0.5, "how long the bright strike lasts - 30 ms to 3 s"),
        ("attack", 0.05, "1 ms to 1 s"),
        ("release", 0.3, "20 ms to 5 s"),
        ("shimmer", 0, "a second carrier 0.5 to 3 Hz above"),
        ("level", 0.8, "output level"),
    ]
    v = Voice("Bell", "a soft FM bell: phase modulation with a decaying index over "
              "a ringing amplitude.", macros)
    c = v.c
    bright = v.macro_line(1, 240, 240, "(0.3 + 4.7*$f1)/6.28318")
    ratio = v.macro_line(2, 330, 240, "1 + 3*$f1")
    decay = v.macro_value(3, 420, 240, "500*pow(40, $f1)")
    strike = v.macro_value(4, 510, 240, "30*pow(100, $f1)")
    attack = v.macro_value(5, 600, 240, "1 + 999*$f1*$f1")
    release = v.macro_value(6, 690, 240, "20 + 4980*$f1*$f1")
    shim = v.macro_line(7, 780, 240, "0.6*$f1")
    shimhz = v.macro_line(7, 870, 240, "0.5 + 2.5*$f1")
    lvl = v.macro_line(8, 1100, 240, "$f1")

    hz = v.hz

    # envelopes, all started by the gate
    vl, env = attack_release_env(v, 20, 500, attack, release)
    c.text(330, 400, "ring: up to 100 dB over the attack - then down to 0 dB over the "
           "decay time (an exponential fade that ends in silence)", width=40)
    dv = two_stage(c, 330, 430, v.gate, attack, 10, decay, 3000, 100)
    ring = c.obj(330, 580, "dbtorms~")
    c.connect(dv, 0, ring, 0)

    # strike: index envelope 1 -> 0, squared, over a floor of 0.25
    sv = two_stage(c, 560, 430, v.gate, attack, 10, strike, 300, 1)
    s2 = c.obj(560, 580, "*~")
    c.connect(sv, 0, s2, 0)
    c.connect(sv, 0, s2, 1)
    s3 = c.obj(560, 610, "*~ 0.75")
    c.connect(s2, 0, s3, 0)
    s4 = c.obj(560, 640, "+~ 0.25")
    c.connect(s3, 0, s4, 0)
    idx = c.obj(560, 670, "*~")
    c.connect(s4, 0, idx, 0)
    c.connect(bright, 0, idx, 1)

    # operators
    mf = c.obj(800, 460, "*~")
    c.connect(hz, 0, mf, 0)
    c.connect(ratio, 0, mf, 1)
    mph = c.obj(800, 490, "osc~")
    c.connect(mf, 0, mph, 0)
    mod = c.obj(800, 700, "*~")
    c.connect(mph, 0, mod, 0)
    c.connect(idx, 0, mod, 1)
    cph = c.obj(130, 700, "phasor~")
    c.connect(hz, 0, cph, 0)
    cadd = c.obj(130, 730, "+~")
    c.connect(cph, 0, cadd, 0)
    c.connect(mod, 0, cadd, 1)
    car = c.obj(130, 760, "cos~")
    c.connect(cadd, 0, car, 0)
    shf = c.obj(250, 670, "+~")
    c.connect(hz, 0, shf, 0)
    c.connect(shimhz, 0, shf, 1)
    sph = c.obj(250, 700, "phasor~")
    c.connect(shf, 0, sph, 0)
    sadd = c.obj(250, 730, "+~")
    c.connect(sph, 0, sadd, 0)
    c.connect(mod, 0, sadd, 1)
    scar = c.obj(250, 760, "cos~")
    c.connect(sadd, 0, scar, 0)
    sg = c.obj(250, 790, "*~")
    c.connect(scar, 0, sg, 0)
    c.connect(shim, 0, sg, 1)
    mixl = c.obj(130, 820, "+~")
    c.connect(car, 0, mixl, 0)
    c.connect(sg, 0, mixl, 1)
    norm = c.obj(130, 845, "*~ 0.7")
    c.connect(mixl, 0, norm, 0)

    a1 = c.obj(130, 870, "*~")
    c.connect(norm, 0, a1, 0)
    c.connect(env, 0, a1, 1)
    a2 = c.obj(130, 900, "*~")
    c.connect(a1, 0, a2, 0)
    c.connect(ring, 0, a2, 1)
    a3 = c.obj(130, 930, "*~")
    c.connect(a2, 0, a3, 0)
    c.connect(lvl, 0, a3, 1)
    v.outlets(a3, a3)
    return c


def pad_voice():
    macros = [
        ("cutoff", 0.4, "low-pass cutoff from half the note to 64 times it"),
        ("resonance", 0.2, "filter resonance"),
        ("detune", 0, "two oscillators up to 25 cents apart - spread left and right"),
        ("pulse", 0, "from sawtooth to square"),
        ("attack", 0.6, "5 ms to 4 s"),
        ("release", 0.6, "20 ms to 6 s"),
        ("swell", 0.3, "the envelope opens the filter by up to three octaves"),
        ("level", 0.8, "output level"),
    ]
    v = Voice("Pad", "a filtered saw and pulse pad: two band-limited oscillators "
              "(their harmonics fade below -60 dB before the Nyquist frequency) "
              "through resonant low-pass filters (biquad~ - coefficients "
              "recomputed whenever the note - a macro or the swell envelope moves).",
              macros)
    c = v.c
    det_up = v.macro_line(3, 500, 240, "pow(2, 25*$f1/1200)")
    det_dn = v.macro_line(3, 590, 240, "pow(2, -25*$f1/1200)")
    attack = v.macro_value(5, 770, 240, "5*pow(800, $f1)")
    release = v.macro_value(6, 860, 240, "20*pow(300, $f1)")
    lvl = v.macro_line(8, 1100, 240, "$f1")
    cut = v.macro_value(1, 240, 240, "0.5*pow(2, 7*$f1)")
    res = v.macro_value(2, 330, 240, "0.7 + 7.3*$f1*$f1")
    swell = v.macro_value(7, 950, 240, "3*$f1")

    hz = v.hz

    # sawtooth with harmonic k at a^k/k: s(x) = atan2(a sin x, 1 - a cos x);
    # a is chosen so that a^(Nyquist/f) = 0.001. Pd has no atan2~ (and expr~
    # allocates memory in every block), so the saw is the running sum of its
    # derivative, the band-limited pulse train sum of a^k cos(kx), times
    # 2 pi f / sr. With s = sin(x/2) the train is
    # (a(1-a) - 2a s^2)/((1-a)^2 + 4a s^2): near its peak (x near 0) s is
    # small and exact, where a cos x from the cosine table would be off by
    # enough to bias the sum. The pulse macro subtracts the saw half a cycle
    # later (s becomes cos(x/2) there), which leaves the odd harmonics: a
    # square.
    c.text(20, 420, "band-limited saw: the sum of a^k sin(kx)/k with a = "
           "0.001^(f/Nyquist) (at most 0.995) - its harmonics are below -60 dB at "
           "the Nyquist frequency. Computed as the running sum (rpole~ - leaking "
           "below 5 Hz) of its derivative (a(1-a) - 2a s^2)/((1-a)^2 + 4a s^2) with "
           "s = sin(x/2) - times 2 pi f/sr - normalised by asin(a) - with what float "
           "rounding leaves of a constant taken out (hip~). pulse: minus the saw half "
           "a cycle later (a square) - in a subpatch that is off while pulse is 0. A "
           "note that starts without a glide starts the oscillators and sums from "
           "zero.", width=36)
    asr = c.obj(20, 540, "samplerate~")
    al = c.obj(20, 510, "t f b")
    c.connect(v.hz_ctl, 0, al, 0)
    c.connect(al, 1, asr, 0)
    A = "min(0.995, exp(-6.9078*$f1/max(1000, $f2*0.5)))"
    aex = c.obj(20, 570, "expr %s; 6.283185*$f1/max(1, $f2)/(asin(max(0.01, %s))*"
                "(1 + 0.5*$f3))" % (A, A))
    c.connect(asr, 0, aex, 1)
    c.connect(al, 0, aex, 0)
    apk = c.obj(20, 600, "pack f f")
    c.connect(aex, 0, apk, 0)
    aln = c.obj(20, 630, "line~")
    c.connect(apk, 0, aln, 0)
    gpk = c.obj(120, 600, "pack f f")
    c.connect(aex, 1, gpk, 0)
    gln = c.obj(120, 630, "line~")
    c.connect(gpk, 0, gln, 0)
    fgl = c.obj(120, 480, "t f f f")
    c.connect(v.hz_ctl, 1, fgl, 0)
    c.connect(fgl, 2, apk, 1)
    c.connect(fgl, 1, gpk, 1)
    # pulse (macro 4): the gain and the pulse subpatch's switch and amount,
    # in a subpatch whose outlets give the glide, the value and a bang for
    # the gain's expr
    pc = Canvas(700, 500, "pulse-control")
    pin = pc.obj(680, 210, "inlet")
    out_glide = pc.obj(680, 450, "outlet")
    out_value = pc.obj(720, 450, "outlet")
    out_bang = pc.obj(760, 450, "outlet")
    pu = pc.obj(680, 240, "unpack f f")
    pc.connect(pin, 0, pu, 0)
    pgl = pc.obj(740, 270, "t f f")
    pc.connect(pu, 1, pgl, 0)
    pc.connect(pgl, 1, out_glide, 0)
    psel, pdl = switch_control(pc, 680, 330, "pulse")
    pgm = pc.obj(740, 300, "+ 10")
    pc.connect(pgl, 0, pgm, 0)
    pc.connect(pgm, 0, pdl, 1)
    pv = pc.obj(680, 270, "t b f f")
    pc.connect(pu, 0, pv, 0)
    pc.connect(pv, 2, out_value, 0)
    pgz = pc.obj(680, 300, "> 0")
    pc.connect(pv, 1, pgz, 0)
    pc.connect(pgz, 0, psel, 0)
    pc.connect(pv, 0, out_bang, 0)  # bang: the gain again with the stored note
    ppk = pc.obj(800, 330, "pack f f")
    pc.connect(pu, 1, ppk, 1)
    pneg = pc.obj(860, 300, "* -1")
    pc.connect(pv, 1, pneg, 0)
    pc.connect(pneg, 0, ppk, 0)
    pps = pc.obj(800, 360, "s $0-pulse-amount")
    pc.connect(ppk, 0, pps, 0)
    pcbox = c.sub(680, 240, pc)
    c.connect(v.mroute, 3, pcbox, 0)
    c.connect(pcbox, 0, gpk, 1)
    c.connect(pcbox, 1, aex, 2)
    c.connect(pcbox, 2, aex, 0)
    # a note without a glide: oscillators and sums start from zero
    jsel = c.obj(200, 480, "sel 0")
    c.connect(fgl, 0, jsel, 0)
    jt = c.obj(200, 510, "t b b")
    c.connect(jsel, 0, jt, 0)
    jclear = c.msg(200, 540, "clear")
    c.connect(jt, 1, jclear, 0)
    jzero = c.obj(260, 540, "f 0")
    c.connect(jt, 0, jzero, 0)

    # shared: 2a - 4a - a(1-a) - (1-a)^2
    a2 = c.obj(20, 660, "*~")
    c.connect(aln, 0, a2, 0)
    c.connect(aln, 0, a2, 1)
    twoa = c.obj(80, 660, "*~ 2")
    c.connect(aln, 0, twoa, 0)
    foura = c.obj(140, 660, "*~ 4")
    c.connect(aln, 0, foura, 0)
    ka = c.obj(20, 690, "-~")
    c.connect(aln, 0, ka, 0)
    c.connect(a2, 0, ka, 1)
    a2p1 = c.obj(80, 690, "+~ 1")
    c.connect(a2, 0, a2p1, 0)
    kb = c.obj(80, 720, "-~")
    c.connect(a2p1, 0, kb, 0)
    c.connect(twoa, 0, kb, 1)

    pulse_part = switched_part("pulse", "pulse: -p times the pulse train half a cycle "
                               "later - (a(1-a) - 2a c^2)/((1-a)^2 + 4a c^2) with c = "
                               "cos(x/2) - for each oscillator", 800, 420)
    # inlets: half phase 1 - half phase 2 - 2a - 4a - a(1-a) - (1-a)^2
    pins = [pulse_part.obj(120 + 90 * k, 60, "inlet~") for k in range(6)]
    pr = pulse_part.obj(700, 60, "r $0-pulse-amount")
    pl = pulse_part.obj(700, 90, "line~")
    pulse_part.connect(pr, 0, pl, 0)
    for i in range(2):
        x = 120 + 300 * i
        hc = pulse_part.obj(x, 130, "cos~")
        pulse_part.connect(pins[i], 0, hc, 0)
        c2 = pulse_part.obj(x, 160, "*~")
        pulse_part.connect(hc, 0, c2, 0)
        pulse_part.connect(hc, 0, c2, 1)
        t = pulse_part.obj(x, 190, "*~")
        pulse_part.connect(c2, 0, t, 0)
        pulse_part.connect(pins[2], 0, t, 1)
        num = pulse_part.obj(x, 220, "-~")
        pulse_part.connect(pins[4], 0, num, 0)
        pulse_part.connect(t, 0, num, 1)
        u = pulse_part.obj(x + 80, 190, "*~")
        pulse_part.connect(c2, 0, u, 0)
        pulse_part.connect(pins[3], 0, u, 1)
        den = pulse_part.obj(x + 80, 220, "+~")
        pulse_part.connect(pins[5], 0, den, 0)
        pulse_part.connect(u, 0, den, 1)
        dv = pulse_part.obj(x, 250, "/~")
        pulse_part.connect(num, 0, dv, 0)
        pulse_part.connect(den, 0, dv, 1)
        pm = pulse_part.obj(x, 280, "*~")
        pulse_part.connect(dv, 0, pm, 0)
        pulse_part.connect(pl, 0, pm, 1)
        po = pulse_part.obj(x, 340, "outlet~")
        pulse_part.connect(pm, 0, po, 0)
    pbox = c.sub(200, 900, pulse_part)
    c.connect(twoa, 0, pbox, 2)
    c.connect(foura, 0, pbox, 3)
    c.connect(ka, 0, pbox, 4)
    c.connect(kb, 0, pbox, 5)

    outs = []
    for i, det in enumerate((det_up, det_dn)):
        x = 240 + i * 330
        f = c.obj(x, 580, "*~")
        c.connect(hz, 0, f, 0)
        c.connect(det, 0, f, 1)
        ph = c.obj(x, 610, "phasor~")
        c.connect(f, 0, ph, 0)
        c.connect(jzero, 0, ph, 1)
        hp = c.obj(x, 640, "*~ 0.5")
        c.connect(ph, 0, hp, 0)
        c.connect(hp, 0, pbox, i)
        # the saw of this oscillator (after the pulse subpatch, which reads
        # the half phase: a subpatch computes as one, so the two stay apart)
        w = Canvas(700, 500, "saw%d" % (i + 1))
        w.text(20, 10, "inlets: half phase~ - 2a~ - 4a~ - a(1-a)~ - (1-a)^2~ - "
               "pulse~ - clear - gain~", width=80)
        w_hp = w.obj(20, 60, "inlet~")
        w_twoa = w.obj(100, 60, "inlet~")
        w_foura = w.obj(180, 60, "inlet~")
        w_ka = w.obj(260, 60, "inlet~")
        w_kb = w.obj(340, 60, "inlet~")
        w_pulse = w.obj(420, 60, "inlet~")
        w_clear = w.obj(500, 60, "inlet")
        w_gain = w.obj(580, 60, "inlet~")
        hq = w.obj(20, 100, "-~ 0.25")
        w.connect(w_hp, 0, hq, 0)
        sn = w.obj(20, 130, "cos~")
        w.connect(hq, 0, sn, 0)
        s2 = w.obj(20, 160, "*~")
        w.connect(sn, 0, s2, 0)
        w.connect(sn, 0, s2, 1)
        t = w.obj(20, 190, "*~")
        w.connect(s2, 0, t, 0)
        w.connect(w_twoa, 0, t, 1)
        num = w.obj(20, 220, "-~")
        w.connect(w_ka, 0, num, 0)
        w.connect(t, 0, num, 1)
        u = w.obj(100, 190, "*~")
        w.connect(s2, 0, u, 0)
        w.connect(w_foura, 0, u, 1)
        den = w.obj(100, 220, "+~")
        w.connect(w_kb, 0, den, 0)
        w.connect(u, 0, den, 1)
        bl = w.obj(20, 250, "/~")
        w.connect(num, 0, bl, 0)
        w.connect(den, 0, bl, 1)
        ig = w.obj(20, 280, "rpole~ %.6f" % (1 - 2 * math.pi * 5 / 44100))
        w.connect(bl, 0, ig, 0)
        w.connect(w_pulse, 0, ig, 0)
        w.connect(w_clear, 0, ig, 0)
        dcb = w.obj(120, 280, "hip~ 5")
        w.connect(ig, 0, dcb, 0)
        sc = w.obj(20, 310, "*~")
        w.connect(dcb, 0, sc, 0)
        w.connect(w_gain, 0, sc, 1)
        w_out = w.obj(20, 360, "outlet~")
        w.connect(sc, 0, w_out, 0)
        saw = c.sub(x, 670, w)
        c.connect(hp, 0, saw, 0)
        c.connect(twoa, 0, saw, 1)
        c.connect(foura, 0, saw, 2)
        c.connect(ka, 0, saw, 3)
        c.connect(kb, 0, saw, 4)
        c.connect(pbox, i, saw, 5)
        c.connect(jclear, 0, saw, 6)
        c.connect(gln, 0, saw, 7)
        outs.append(saw)

    vl, env = attack_release_env(v, 20, 700, attack, release)

    # the swell envelope again as control values (5 ms steps) for the filter
    fc = Canvas(700, 500, "filter")
    fc.text(900, 420, "filter: cutoff = note * cutoff * 2^(swell * envelope) - "
            "RBJ low-pass coefficients for biquad~. Inlets: gate 1 - gate 0 - "
            "attack - release - note Hz - glide - cutoff - swell - resonance. "
            "Outlets: the coefficients - the pass-band gain~", width=40)
    f_on = fc.obj(900, 440, "inlet")
    f_off = fc.obj(940, 440, "inlet")
    f_att = fc.obj(980, 440, "inlet")
    f_rel = fc.obj(1020, 440, "inlet")
    f_hz = fc.obj(1060, 440, "inlet")
    f_glide = fc.obj(1100, 440, "inlet")
    f_cut = fc.obj(1140, 440, "inlet")
    f_swell = fc.obj(1180, 440, "inlet")
    f_res = fc.obj(1220, 440, "inlet")
    sa = fc.obj(900, 470, "f 10")
    sr_ = fc.obj(970, 470, "f 300")
    fc.connect(f_on, 0, sa, 0)
    fc.connect(f_off, 0, sr_, 0)
    fc.connect(f_att, 0, sa, 1)
    fc.connect(f_rel, 0, sr_, 1)
    sma = fc.msg(900, 500, "1 $1")
    smr = fc.msg(970, 500, "0 $1")
    fc.connect(sa, 0, sma, 0)
    fc.connect(sr_, 0, smr, 0)
    sl = fc.obj(900, 530, "line 0 5")
    fc.connect(sma, 0, sl, 0)
    fc.connect(smr, 0, sl, 0)
    # the note glides into the filter as the oscillators glide (5 ms steps):
    # a cutoff that jumped at once would ring against the sound still at the
    # old pitch
    fhp = fc.obj(1100, 470, "pack f f")
    fc.connect(f_glide, 0, fhp, 1)
    fc.connect(f_hz, 0, fhp, 0)
    fhl = fc.obj(1100, 500, "line 0 5")
    fc.connect(fhp, 0, fhl, 0)
    # [note cutoff swell env Q sr]: any change recomputes
    fp = fc.obj(900, 600, "pack 440 1 0 0 1 44100")
    inputs = [(fhl, 0), (f_cut, 0), (f_swell, 0), (sl, 0), (f_res, 0)]
    for n, (src, outlet) in enumerate(inputs):
        t = fc.obj(900 + n * 60, 565, "t b f")
        fc.connect(src, outlet, t, 0)
        fc.connect(t, 1, fp, n)
        fc.connect(t, 0, fp, 0)
    fsr = fc.obj(1200, 530, "samplerate~")
    lb = fc.obj(1200, 500, "loadbang")
    fc.connect(lb, 0, fsr, 0)
    fc.connect(fsr, 0, fp, 5)
    wexp = fc.obj(900, 630, "expr 6.28318*min(0.45*$f6, max(20, $f1*$f2*pow(2, $f3*$f4)))/$f6; $f5")
    fc.connect(fp, 0, wexp, 0)
    alpha = "sin($f1)/(2*$f2)"
    bq = fc.obj(900, 660, "expr 2*cos($f1)/(1 + A); -(1 - A)/(1 + A); (1 - cos($f1))/2/(1 + A); "
                "(1 - cos($f1))/(1 + A); (1 - cos($f1))/2/(1 + A)".replace("A", alpha))
    fc.connect(wexp, 1, bq, 1)
    fc.connect(wexp, 0, bq, 0)
    coef = fc.obj(900, 690, "pack f f f f f")
    for k in range(5):
        fc.connect(bq, k, coef, k)
    # pass-band level kept as the resonance rises
    rn = fc.obj(1100, 630, "expr 1/sqrt(max(1, $f1))")
    fc.connect(f_res, 0, rn, 0)
    rnp = fc.obj(1100, 660, "pack f 20")
    fc.connect(rn, 0, rnp, 0)
    rnl = fc.obj(1100, 690, "line~")
    fc.connect(rnp, 0, rnl, 0)
    f_coef = fc.obj(900, 720, "outlet")
    fc.connect(coef, 0, f_coef, 0)
    f_gain = fc.obj(1100, 720, "outlet~")
    fc.connect(rnl, 0, f_gain, 0)
    filt_box = c.sub(900, 470, fc)
    c.connect(v.gate, 0, filt_box, 0)
    c.connect(v.gate, 1, filt_box, 1)
    c.connect(attack, 0, filt_box, 2)
    c.connect(release, 0, filt_box, 3)
    c.connect(v.hz_ctl, 1, filt_box, 5)
    c.connect(v.hz_ctl, 0, filt_box, 4)
    c.connect(cut, 0, filt_box, 6)
    c.connect(swell, 0, filt_box, 7)
    c.connect(res, 0, filt_box, 8)

    # the two filtered oscillators mixed into the two channels
    mc = Canvas(900, 500, "mix")
    mc.text(200, 820, "left = 0.7 upper + 0.3 lower oscillator - right the other way. "
            "Inlets: upper~ - lower~ - coefficients - pass-band gain~ - "
            "envelope~ - level~", width=40)
    m_osc = [mc.obj(200, 700, "inlet~"), mc.obj(260, 700, "inlet~")]
    m_coef = mc.obj(320, 700, "inlet")
    m_gain = mc.obj(380, 700, "inlet~")
    m_env = mc.obj(440, 700, "inlet~")
    m_lvl = mc.obj(500, 700, "inlet~")
    filt = []
    for i, o in enumerate(m_osc):
        x = 200 + i * 330
        bqf = mc.obj(x, 760, "biquad~")
        mc.connect(o, 0, bqf, 0)
        mc.connect(m_coef, 0, bqf, 0)
        g = mc.obj(x, 790, "*~")
        mc.connect(bqf, 0, g, 0)
        mc.connect(m_gain, 0, g, 1)
        filt.append(g)
    chans = []
    for i in range(2):
        x = 200 + i * 330
        a = mc.obj(x, 850, "*~ 0.7")
        b = mc.obj(x + 80, 850, "*~ 0.3")
        mc.connect(filt[i], 0, a, 0)
        mc.connect(filt[1 - i], 0, b, 0)
        s_ = mc.obj(x, 880, "+~")
        mc.connect(a, 0, s_, 0)
        mc.connect(b, 0, s_, 1)
        e = mc.obj(x, 905, "*~")
        mc.connect(s_, 0, e, 0)
        mc.connect(m_env, 0, e, 1)
        l2 = mc.obj(x, 930, "*~")
        mc.connect(e, 0, l2, 0)
        mc.connect(m_lvl, 0, l2, 1)
        ch_out = mc.obj(x, 960, "outlet~")
        mc.connect(l2, 0, ch_out, 0)
        chans.append(l2)
    mix_box = c.sub(200, 850, mc)
    c.connect(outs[0], 0, mix_box, 0)
    c.connect(outs[1], 0, mix_box, 1)
    c.connect(filt_box, 0, mix_box, 2)
    c.connect(filt_box, 1, mix_box, 3)
    c.connect(env, 0, mix_box, 4)
    c.connect(lvl, 0, mix_box, 5)
    v.outlets(mix_box, mix_box, right_outlet=1)
    return c


PLUCK_PARTIALS = 8
PICK_PARTIALS = 4


def pluck_partial(k, pick):
    """Subpatch for partial k. Signal in: the note frequency. Control in
    (through receives): $0-pluck [p e f T d norm B pick], $0-stretch B."""
    c = Canvas(700, 420, "partial%d" % k)
    c.text(20, 10, ("partial %d: " % k) + ("a short pick partial" if pick else
           "a string partial - amplitude from position and brightness - decay "
           "shorter for higher partials with damping"), width=60)
    inl = c.obj(20, 60, "inlet~")
    rs = c.obj(200, 60, "r $0-stretch")
    st = c.obj(200, 90, "expr %d*sqrt(1 + $f1*%d)" % (k, k * k))
    c.connect(rs, 0, st, 0)
    mul = c.obj(20, 130, "*~ %d" % k)
    c.connect(inl, 0, mul, 0)
    c.connect(st, 0, mul, 1)
    osc = c.obj(20, 160, "osc~")
    c.connect(mul, 0, osc, 0)
    rp = c.obj(300, 130, "r $0-pluck")
    # p e f T d norm B pick
    if pick:
        j = k - PLUCK_PARTIALS
        ex = c.obj(300, 160, "expr pow(($f8*0.35/%d)*($f3*%d < 18000), 0.25); "
                   "12 + 10*%d" % (j, k, j))
    else:
        ex = c.obj(300, 160, "expr pow(($f3*%d*sqrt(1 + $f7*%d) < 18000)*abs(sin(3.14159*%d*$f1))"
                   "/pow(%d, $f2)*$f6, 0.25); $f4/(1 + 3*$f5*%d)" % (k, k * k, k, k, k - 1))
    c.connect(rp, 0, ex, 0)
    # [amplitude^(1/4) decay] (expr sends right to left): rise in 2 ms, then
    # fall to 0 over the decay; the partial's DSP runs from the pluck until
    # its decay is over
    tt = c.obj(420, 190, "t f f")
    c.connect(ex, 1, tt, 0)
    fdec = c.obj(420, 220, "f")
    c.connect(tt, 1, fdec, 1)
    offt = c.obj(520, 190, "+ 12")
    c.connect(tt, 0, offt, 0)
    offd = c.obj(520, 250, "del")
    c.connect(offt, 0, offd, 1)
    ta = c.obj(300, 190, "t f b b b")
    c.connect(ex, 0, ta, 0)
    sw = c.obj(560, 60, "switch~")
    on = c.msg(560, 30, "1")
    c.connect(ta, 3, on, 0)
    c.connect(on, 0, sw, 0)
    c.connect(ta, 2, offd, 0)
    off = c.msg(520, 280, "0")
    c.connect(offd, 0, off, 0)
    c.connect(off, 0, sw, 0)
    d2 = c.obj(400, 220, "del 2")
    c.connect(ta, 1, d2, 0)
    c.connect(d2, 0, fdec, 0)
    m1 = c.msg(300, 220, "$1 2")
    c.connect(ta, 0, m1, 0)
    m2 = c.msg(420, 250, "0 $1")
    c.connect(fdec, 0, m2, 0)
    vl = c.obj(300, 250, "line~")
    c.connect(m1, 0, vl, 0)
    c.connect(m2, 0, vl, 0)
    e2 = c.obj(300, 280, "*~")
    c.connect(vl, 0, e2, 0)
    c.connect(vl, 0, e2, 1)
    e4 = c.obj(300, 310, "*~")
    c.connect(e2, 0, e4, 0)
    c.connect(e2, 0, e4, 1)
    amp = c.obj(20, 340, "*~")
    c.connect(osc, 0, amp, 0)
    c.connect(e4, 0, amp, 1)
    out = c.obj(20, 380, "outlet~")
    c.connect(amp, 0, out, 0)
    c.text(300, 340, "envelope e^4: e rises to amplitude^(1/4) in 2 ms then falls "
           "linearly to 0 - an exponential-like decay that ends in silence. The "
           "partial's DSP is switched off 10 ms after that.", width=40)
    return c


def pluck_voice():
    macros = [
        ("brightness", 0.6, "how strong the upper partials are"),
        ("decay", 0.5, "ring time of the fundamental 0.3 to 18 s"),
        ("damping", 0.5, "how much faster the upper partials die"),
        ("position", 0.3, "where the string is plucked - near the bridge to the middle"),
        ("stiffness", 0, "stretches the upper partials sharp like a stiff string"),
        ("pick", 0.3, "the short bright noise of the pick"),
        ("release", 0.3, "damping after the key is let go 20 ms to 3 s"),
        ("level", 0.8, "output level"),
    ]
    v = Voice("Pluck", "a plucked string: eight harmonic partials that each decay on "
              "their own plus four short pick partials. Each gate 1 plucks again.",
              macros)
    c = v.c
    bright = v.macro_value(1, 240, 240, "1.8 - 1.4*$f1")
    decay = v.macro_value(2, 330, 240, "300*pow(60, $f1)")
    damp = v.macro_value(3, 420, 240, "$f1")
    pos = v.macro_value(4, 510, 240, "0.06 + 0.44*$f1")
    stiff = v.macro_value(5, 600, 240, "0.0015*$f1")
    pick = v.macro_value(6, 690, 240, "$f1")
    release = v.macro_value(7, 780, 240, "20 + 2980*$f1*$f1")
    lvl = v.macro_line(8, 1100, 240, "$f1")
    sst = c.obj(600, 330, "s $0-stretch")
    c.connect(stiff, 0, sst, 0)

    hz = v.hz

    # pluck parameters, gathered at each gate 1
    c.text(240, 380, "at each gate 1: [position brightness freq decay damping norm "
           "stiffness pick] to the partials", width=50)
    gt = c.obj(240, 420, "t b b")
    c.connect(v.gate, 0, gt, 0)
    fz = c.obj(330, 450, "f 440")
    c.connect(v.hz_ctl, 0, fz, 1)
    fp = c.obj(240, 480, "f")
    fe = c.obj(300, 480, "f")
    fd = c.obj(420, 480, "f")
    fdm = c.obj(480, 480, "f")
    fb = c.obj(600, 480, "f")
    fpk = c.obj(660, 480, "f")
    c.connect(pos, 0, fp, 1)
    c.connect(bright, 0, fe, 1)
    c.connect(decay, 0, fd, 1)
    c.connect(damp, 0, fdm, 1)
    c.connect(stiff, 0, fb, 1)
    c.connect(pick, 0, fpk, 1)
    pk = c.obj(240, 560, "pack f f f f f f f f")
    terms = " + ".join(
        "($f3*%d*sqrt(1 + $f7*%d) < 18000)*abs(sin(3.14159*%d*$f1))/pow(%d, $f2)"
        % (k, k * k, k, k) for k in range(1, PLUCK_PARTIALS + 1))
    norm = c.obj(540, 530, "expr 0.9/max(0.05, %s)" % terms)
    # trigger order (right to left): the cold values first, then position,
    # which computes the normalisation and sends the list
    tb = c.obj(240, 450, "t b b b b b b b")
    c.connect(gt, 0, tb, 0)
    for n, (box, inlet) in enumerate([(fpk, 7), (fb, 6), (fdm, 4), (fd, 3),
                                      (fz, 2), (fe, 1)]):
        c.connect(tb, 6 - n, box, 0)
        c.connect(box, 0, pk, inlet)
    c.connect(fe, 0, norm, 1)
    c.connect(fz, 0, norm, 2)
    c.connect(fb, 0, norm, 6)
    c.connect(tb, 0, fp, 0)
    ft = c.obj(240, 510, "t f f")
    c.connect(fp, 0, ft, 0)
    c.connect(ft, 1, norm, 0)
    c.connect(norm, 0, pk, 5)
    c.connect(ft, 0, pk, 0)
    spl = c.obj(240, 600, "s $0-pluck")
    c.connect(pk, 0, spl, 0)

    parts = []
    for k in range(1, PLUCK_PARTIALS + PICK_PARTIALS + 1):
        sub = pluck_partial(k, k > PLUCK_PARTIALS)
        x = 20 + ((k - 1) % 6) * 105
        y = 650 + ((k - 1) // 6) * 40
        box = c.sub(x, y, sub)
        c.connect(hz, 0, box, 0)
        parts.append(box)
    summ = c.obj(20, 760, "+~")
    for p in parts:
        c.connect(p, 0, summ, 0)

    fa = c.obj(700, 650, "t b")
    c.connect(gt, 1, fa, 0)
    ma = c.msg(700, 680, "1 1.5")
    c.connect(fa, 0, ma, 0)
    fr = c.obj(800, 650, "f 90")
    c.connect(v.gate, 1, fr, 0)
    c.connect(release, 0, fr, 1)
    mr = c.msg(800, 680, "0 $1")
    c.connect(fr, 0, mr, 0)
    vl = c.obj(700, 720, "line~")
    c.connect(ma, 0, vl, 0)
    c.connect(mr, 0, vl, 0)
    a1 = c.obj(20, 800, "*~")
    c.connect(summ, 0, a1, 0)
    c.connect(vl, 0, a1, 1)
    a2 = c.obj(20, 830, "*~")
    c.connect(a1, 0, a2, 0)
    c.connect(lvl, 0, a2, 1)
    v.outlets(a2, a2)
    return c


def main():
    global ROOT
    if len(sys.argv) > 1:
        ROOT = sys.argv[1]
    for n in VOICE_COUNTS:
        write("shell/arbor_main_%dvoice.pd" % n, main_patch(n))
    write("shell/arbor_vprep.pd", vprep_patch())
    write("shell/equal-loudness.pd", equal_loudness_patch())
    write("shell/tb_compressor~.pd", compressor_patch())
    write("shell/tb_compressorUI.pd", compressor_ui_patch())
    write("Sine.pd", sine_voice())
    write("Bell.pd", bell_voice())
    write("Pad.pd", pad_voice())
    write("Pluck.pd", pluck_voice())
    return 0


if __name__ == "__main__":
    sys.exit(main())

