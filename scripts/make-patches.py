#!/usr/bin/env python3
"""Writes Meloria's Pure Data patches (data/patches/ and data/patches/shell/).

The .pd files are committed; run this script again after changing it:

    python3 scripts/make-patches.py

Layout of what it writes:

  shell/arbor_main_<N>voice.pd  the main patch for N voices (the program copies
                                one of them to the runtime folder as arbor_main.pd)
  shell/arbor_vprep.pd          one voice slot: parses the player's messages,
                                hosts one arbor_voice, applies the voice volume,
                                equal-loudness weighting and stereo placement,
                                and reports the slot silent after a release
  shell/equal-loudness.pd       gain for a frequency, flattening perceived loudness
  shell/tb_compressor~.pd       stereo-linked feed-forward compressor / limiter
  shell/tb_compressorUI.pd      parameter panel that feeds a tb_compressor~
  Sine.pd Bell.pd Pad.pd Pluck.pd   the voice patches (arbor_voice at run time)

Protocol with the player (receiver names are fixed by the program):

  arbor-in           list [value, type, voice]: type 1 gate, 2 frequency (Hz),
                     3 voice volume, 4..11 macro 1..8 (0..1); voice 1..N
  master-vol         list [volume], 0..1
  query-macros       bang; answered once, by voice slot 1
  voice-stop         list [voice]: the slot's release has fallen silent
  output-voice-info  list [1, names]: names is one symbol "name(default):..."

Interface between arbor_vprep and a voice patch (arbor_voice $1, $1 = voice):

  inlet      gate 1 | gate 0 | freq <Hz> <glide ms> | macro <n> <0..1> <glide ms> | query
             (glide ms is 0 while the slot is silent, so a new note starts
             clean instead of sliding from the previous one)
  outlet~ 1  left, outlet~ 2 right, peak around 1.0 at level 1
  outlet 3   the macro names symbol, in answer to query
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


def main_patch(voices):
    c = Canvas(1000, 760)
    c.text(20, 10, "Meloria main patch for %d voices. Each voice slot is an arbor_vprep "
           "that hosts the voice patch arbor_voice (the chosen voice patch copied into "
           "this folder by the program). Written by scripts/make-patches.py." % voices,
           width=110)
    c.text(20, 60, "From the player: arbor-in lists [value type voice] with voice 1 to %d - "
           "reordered to [voice value type] so clone hands [value type] to that slot. "
           "Other voice numbers are dropped." % voices, width=60)
    rin = c.obj(20, 130, "r arbor-in")
    split = c.obj(20, 160, "list split 2")
    pre = c.obj(20, 220, "list prepend")
    c.connect(rin, 0, split, 0)
    c.connect(split, 1, pre, 1)
    c.connect(split, 0, pre, 0)
    tee = c.obj(20, 250, "t a a")
    c.connect(pre, 0, tee, 0)
    first = c.obj(150, 280, "list split 1")
    check = c.obj(150, 310, "expr $f1 >= 1 && $f1 <= %d && $f1 == int($f1)" % voices)
    c.connect(tee, 1, first, 0)
    c.connect(first, 0, check, 0)
    gate = c.obj(20, 350, "spigot")
    c.connect(check, 0, gate, 1)
    c.connect(tee, 0, gate, 0)

    c.text(520, 130, "query-macros: only slot 1 answers (once per query).", width=40)
    rq = c.obj(520, 180, "r query-macros")
    qmsg = c.msg(520, 210, "1 query")
    c.connect(rq, 0, qmsg, 0)

    clone = c.obj(20, 400, "clone -s 1 arbor_vprep %d" % voices)
    c.connect(gate, 0, clone, 0)
    c.connect(qmsg, 0, clone, 0)

    c.text(520, 400, "Outlets of clone: left and right (summed over the slots) - a "
           "slot's [voice] when its release has fallen silent - the macro names "
           "answer as [1 names].", width=45)
    stop = c.obj(300, 470, "s voice-stop")
    info = c.obj(420, 500, "s output-voice-info")
    c.connect(clone, 2, stop, 0)
    c.connect(clone, 3, info, 0)

    hipl = c.obj(20, 450, "hip~ 5")
    hipr = c.obj(120, 450, "hip~ 5")
    c.connect(clone, 0, hipl, 0)
    c.connect(clone, 1, hipr, 0)

    c.text(300, 540, "Bus compressor: threshold dB - ratio - attack ms - release ms - "
           "makeup dB - lookahead ms", width=45)
    cui = c.obj(300, 590, "tb_compressorUI -10 3 15 200 2 0")
    comp = c.obj(20, 620, "tb_compressor~")
    c.connect(hipl, 0, comp, 0)
    c.connect(hipr, 0, comp, 1)
    c.connect(cui, 0, comp, 2)

    c.text(650, 540, "master-vol: [volume] 0..1 - squared - ramped over 50 ms so "
           "changes never step. Starts at 0.8 until the player sends one.", width=34)
    rmv = c.obj(650, 610, "r master-vol")
    lb = c.obj(780, 610, "loadbang")
    dflt = c.msg(780, 640, "0.8")
    c.connect(lb, 0, dflt, 0)
    clip = c.obj(650, 670, "clip 0 1")
    c.connect(rmv, 0, clip, 0)
    c.connect(dflt, 0, clip, 0)
    sq = c.obj(650, 700, "expr $f1*$f1")
    c.connect(clip, 0, sq, 0)
    pk = c.obj(650, 730, "pack f 50")
    c.connect(sq, 0, pk, 0)
    ln = c.obj(650, 760, "line~")
    c.connect(pk, 0, ln, 0)

    ml = c.obj(20, 680, "*~")
    mr = c.obj(120, 680, "*~")
    c.connect(comp, 0, ml, 0)
    c.connect(comp, 1, mr, 0)
    c.connect(ln, 0, ml, 1)
    c.connect(ln, 0, mr, 1)

    c.text(300, 800, "Limiter: ceiling -1 dBFS with 2 ms lookahead - then a hard "
           "guard at 0.99 that the limiter keeps idle.", width=45)
    lui = c.obj(300, 850, "tb_compressorUI -1 1000 0.3 80 0 2")
    lim = c.obj(20, 880, "tb_compressor~")
    c.connect(ml, 0, lim, 0)
    c.connect(mr, 0, lim, 1)
    c.connect(lui, 0, lim, 2)
    cl = c.obj(20, 930, "clip~ -0.99 0.99")
    cr = c.obj(150, 930, "clip~ -0.99 0.99")
    c.connect(lim, 0, cl, 0)
    c.connect(lim, 1, cr, 0)
    dac = c.obj(20, 970, "dac~ 1 2")
    c.connect(cl, 0, dac, 0)
    c.connect(cr, 0, dac, 1)
    c.height = 1020
    return c


def vprep_patch():
    c = Canvas(1100, 1000)
    c.text(20, 10, "arbor_vprep: one voice slot of the main patch ($1 = voice number "
           "from clone). It hosts the voice patch arbor_voice and turns the player's "
           "[value type] lists into messages for it: gate - freq <Hz> <glide ms> - "
           "macro <n> <value> <glide ms> - query. Glides are 0 while the slot is "
           "silent. It applies the voice volume and an equal-loudness gain for the "
           "frequency and places the slot in the stereo field. After a gate 0 it "
           "watches the voice's output and bangs its stop outlet once the output has "
           "fallen silent; a gate 1 cancels that.", width=120)

    inl = c.obj(20, 120, "inlet")
    rq = c.obj(20, 150, "route query")
    c.connect(inl, 0, rq, 0)
    qm = c.msg(20, 180, "query")
    c.connect(rq, 0, qm, 0)
    s2 = c.obj(130, 180, "list split 2")
    c.connect(rq, 1, s2, 0)
    s1 = c.obj(130, 210, "list split 1")
    c.connect(s2, 0, s1, 0)
    pre = c.obj(130, 270, "list prepend")
    c.connect(s1, 1, pre, 1)
    c.connect(s1, 0, pre, 0)
    c.text(260, 240, "[value type] -> [type value]", width=30)
    rt = c.obj(130, 300, "route 1 2 3")
    c.connect(pre, 0, rt, 0)

    # The slot state: 0 silent, 1 sounding, 2 released and not yet silent.
    c.text(700, 120, "slot state: 0 silent - 1 gate on - 2 released - not yet silent",
           width=30)
    # Glide time for a message: 0 while silent.
    # gate
    c.text(20, 340, "gate", width=10)
    gnz = c.obj(20, 360, "!= 0")
    c.connect(rt, 0, gnz, 0)
    gsel = c.obj(20, 390, "sel 1 0")
    c.connect(gnz, 0, gsel, 0)
    gon = c.obj(20, 420, "t b b")
    goff = c.obj(100, 420, "t b b")
    c.connect(gsel, 0, gon, 0)
    c.connect(gsel, 1, goff, 0)
    st1 = c.msg(60, 450, "1")
    st2 = c.msg(140, 450, "2")
    c.connect(gon, 1, st1, 0)
    c.connect(goff, 1, st2, 0)
    g1 = c.msg(20, 480, "gate 1")
    g0 = c.msg(100, 480, "gate 0")
    c.connect(gon, 0, g1, 0)
    c.connect(goff, 0, g0, 0)
    state_set = c.obj(700, 200, "v $0-state")
    c.connect(st1, 0, state_set, 0)
    c.connect(st2, 0, state_set, 0)

    # freq
    c.text(220, 340, "frequency", width=10)
    fclip = c.obj(220, 360, "clip 1 20000")
    c.connect(rt, 1, fclip, 0)
    ft = c.obj(220, 390, "t f f b")
    c.connect(fclip, 0, ft, 0)
    fstate = c.obj(330, 420, "v $0-state")
    c.connect(ft, 2, fstate, 0)
    fglide = c.obj(330, 450, "expr if($f1 == 0, 0, 25)")
    c.connect(fstate, 0, fglide, 0)
    fpack = c.obj(220, 480, "pack f f")
    c.connect(fglide, 0, fpack, 1)
    c.connect(ft, 0, fpack, 0)
    fmsg = c.msg(220, 510, "freq $1 $2")
    c.connect(fpack, 0, fmsg, 0)
    el = c.obj(420, 390, "equal-loudness")
    c.connect(ft, 1, el, 0)

    # voice volume
    c.text(560, 340, "voice volume", width=14)
    vclip = c.obj(560, 360, "clip 0 1")
    c.connect(rt, 2, vclip, 0)

    # macros: [type value] left over from route 1 2 3
    c.text(760, 340, "macros: type 4..11 = macro 1..8", width=20)
    mun = c.obj(760, 380, "unpack f f")
    c.connect(rt, 3, mun, 0)
    mval = c.obj(860, 410, "clip 0 1")
    c.connect(mun, 1, mval, 0)
    mtyp = c.obj(760, 410, "- 3")
    c.connect(mun, 0, mtyp, 0)
    mt = c.obj(760, 440, "t f b")
    c.connect(mtyp, 0, mt, 0)
    mstate = c.obj(860, 470, "v $0-state")
    c.connect(mt, 1, mstate, 0)
    mglide = c.obj(860, 500, "expr if($f1 == 0, 0, 20)")
    c.connect(mstate, 0, mglide, 0)
    mlo = c.obj(760, 470, "moses 1")
    c.connect(mt, 0, mlo, 0)
    mhi = c.obj(800, 500, "moses 9")
    c.connect(mlo, 1, mhi, 0)
    mpack = c.obj(760, 540, "pack f f f")
    c.connect(mval, 0, mpack, 1)
    c.connect(mglide, 0, mpack, 2)
    c.connect(mhi, 0, mpack, 0)
    mmsg = c.msg(760, 570, "macro $1 $2 $3")
    c.connect(mpack, 0, mmsg, 0)

    # the voice
    voice = c.obj(20, 620, "arbor_voice $1")
    for m in (qm, g1, g0, fmsg, mmsg):
        c.connect(m, 0, voice, 0)

    # gain = volume * equal loudness * slot headroom
    c.text(420, 560, "slot gain = volume * equal-loudness * 0.45 (ramped like the glides)",
           width=30)
    elt = c.obj(420, 420, "t f f")
    c.connect(el, 0, elt, 0)
    ellast = c.obj(520, 450, "f")
    c.connect(elt, 1, ellast, 1)
    vt = c.obj(560, 390, "t b f")
    c.connect(vclip, 0, vt, 0)
    gexpr = c.obj(420, 480, "expr $f1*$f2*0.45")
    c.connect(vt, 1, gexpr, 1)
    c.connect(vt, 0, ellast, 0)
    c.connect(ellast, 0, gexpr, 0)
    c.connect(elt, 0, gexpr, 0)
    gt = c.obj(420, 510, "t f b")
    c.connect(gexpr, 0, gt, 0)
    gstate = c.obj(500, 540, "v $0-state")
    c.connect(gt, 1, gstate, 0)
    gglide = c.obj(500, 570, "expr if($f1 == 0, 0, 25)")
    c.connect(gstate, 0, gglide, 0)
    gpack = c.obj(420, 600, "pack f f")
    c.connect(gglide, 0, gpack, 1)
    c.connect(gt, 0, gpack, 0)
    gline = c.obj(420, 630, "line~")
    c.connect(gpack, 0, gline, 0)

    # defaults until the player speaks: volume 1, 440 Hz
    lb = c.obj(700, 240, "loadbang")
    lbt = c.obj(700, 270, "t b b")
    c.connect(lb, 0, lbt, 0)
    dvol = c.msg(700, 300, "1")
    dfreq = c.msg(750, 300, "440")
    c.connect(lbt, 1, dvol, 0)
    c.connect(lbt, 0, dfreq, 0)
    c.connect(dvol, 0, vclip, 0)
    c.connect(dfreq, 0, fclip, 0)

    # stereo place of the slot, from its number
    c.text(900, 560, "stereo place from the slot number", width=20)
    pf = c.obj(900, 600, "f $1")
    c.connect(lb, 0, pf, 0)
    pw = c.obj(900, 630, "* 0.618034")
    c.connect(pf, 0, pw, 0)
    pwr = c.obj(900, 660, "wrap")
    c.connect(pw, 0, pwr, 0)
    pan = c.obj(900, 690, "expr cos((0.5 + 0.25*(2*$f1 - 1))*1.570796); "
                "sin((0.5 + 0.25*(2*$f1 - 1))*1.570796)")
    c.connect(pwr, 0, pan, 0)

    gl = c.obj(20, 700, "*~")
    gr = c.obj(220, 700, "*~")
    c.connect(voice, 0, gl, 0)
    c.connect(voice, 1, gr, 0)
    c.connect(gline, 0, gl, 1)
    c.connect(gline, 0, gr, 1)
    pl = c.obj(20, 740, "*~ 0.707")
    pr = c.obj(220, 740, "*~ 0.707")
    c.connect(gl, 0, pl, 0)
    c.connect(gr, 0, pr, 0)
    c.connect(pan, 0, pl, 1)
    c.connect(pan, 1, pr, 1)
    outl = c.obj(20, 900, "outlet~")
    outr = c.obj(220, 900, "outlet~")
    c.connect(pl, 0, outl, 0)
    c.connect(pr, 0, outr, 0)

    # silence watch
    c.text(420, 700, "After a release: the first analysis window (256 samples) of "
           "the voice's own output below -100 dB ends the slot's release.", width=40)
    al = c.obj(420, 760, "abs~")
    ar = c.obj(480, 760, "abs~")
    c.connect(voice, 0, al, 0)
    c.connect(voice, 1, ar, 0)
    asum = c.obj(420, 790, "+~")
    c.connect(al, 0, asum, 0)
    c.connect(ar, 0, asum, 1)
    env = c.obj(420, 820, "env~ 256 128")
    c.connect(asum, 0, env, 0)
    esel = c.obj(420, 850, "sel 0")
    c.connect(env, 0, esel, 0)
    estate = c.obj(420, 880, "v $0-state")
    c.connect(esel, 0, estate, 0)
    ssel = c.obj(420, 910, "sel 2")
    c.connect(estate, 0, ssel, 0)
    stt = c.obj(420, 940, "t b b")
    c.connect(ssel, 0, stt, 0)
    st0 = c.msg(500, 970, "0")
    c.connect(stt, 1, st0, 0)
    c.connect(st0, 0, state_set, 0)
    outs = c.obj(420, 1000, "outlet")
    c.connect(stt, 0, outs, 0)

    # DSP only while the slot sounds: on at any gate, off once silent
    c.text(700, 760, "The slot computes audio only between a gate and its silence "
           "(switch~) - idle slots cost nothing.", width=30)
    swon = c.msg(700, 820, "1")
    c.connect(gnz, 0, swon, 0)
    swoff = c.msg(750, 820, "0")
    c.connect(st0, 0, swoff, 0)
    c.connect(lb, 0, swoff, 0)
    sw = c.obj(700, 860, "switch~")
    c.connect(swon, 0, sw, 0)
    c.connect(swoff, 0, sw, 0)

    outi = c.obj(700, 1000, "outlet")
    c.connect(voice, 2, outi, 0)
    c.height = 1050
    return c


# Equal-loudness weighting in dB over MIDI pitch p: a gentle bass lift (about
# +9 dB at 20 Hz), a small dip where the ear is most sensitive (around 2.8 kHz)
# and a small lift of the top octaves. 0 dB at 1 kHz.
def el_db(p):
    return (10 / (1 + math.exp((p - 32) / 8))
            - 2 * math.exp(-((p - 101) / 7) ** 2)
            + 3 / (1 + math.exp(-(p - 118) / 4)))


def equal_loudness_patch():
    c = Canvas(700, 400)
    ref = el_db(12 * math.log2(1000 / 440) + 69)
    c.text(20, 10, "equal-loudness: gain factor for a frequency so that voices sound "
           "about equally loud across the range: about +9 dB at 20 Hz - 0 dB at "
           "1 kHz - -2 dB near 2.8 kHz - +3 dB at the top. In: Hz. Out: gain.",
           width=70)
    inl = c.obj(20, 80, "inlet")
    clip = c.obj(20, 110, "clip 1 20000")
    ftom = c.obj(20, 140, "ftom")
    expr = c.obj(20, 170, "expr 10/(1 + exp(($f1 - 32)/8)) - 2*exp(-pow(($f1 - 101)/7, 2)) "
                 "+ 3/(1 + exp(-($f1 - 118)/4)) - %.6f" % ref)
    db = c.obj(20, 200, "+ 100")
    rms = c.obj(20, 230, "dbtorms")
    out = c.obj(20, 260, "outlet")
    c.chain(inl, clip, ftom, expr, db, rms, out)
    return c


def compressor_patch():
    c = Canvas(900, 700)
    c.text(20, 10, "tb_compressor~: stereo-linked feed-forward compressor. Inlets: "
           "left~ - right~ - parameters (threshold <dBFS> - ratio <n> - attack <ms> - "
           "release <ms> - makeup <dB> - lookahead <ms>). The level follower takes the "
           "louder channel's peak - rises with the attack time and falls with the "
           "release time (0 ms attack follows at once). The audio is delayed by the "
           "lookahead so the gain is down before a peak arrives. With a high ratio "
           "and a lookahead it is a limiter.", width=110)
    inl = c.obj(20, 120, "inlet~")
    inr = c.obj(250, 120, "inlet~")
    par = c.obj(560, 120, "inlet")
    route = c.obj(560, 150, "route threshold ratio attack release makeup lookahead")

    # audio delay (lookahead)
    dwl = c.obj(20, 200, "delwrite~ $0-left 100")
    dwr = c.obj(250, 200, "delwrite~ $0-right 100")
    c.connect(inl, 0, dwl, 0)
    c.connect(inr, 0, dwr, 0)
    drl = c.obj(20, 480, "delread~ $0-left 0")
    drr = c.obj(250, 480, "delread~ $0-right 0")
    la = c.obj(800, 190, "clip 0 50")
    c.connect(route, 5, la, 0)
    c.connect(la, 0, drl, 0)
    c.connect(la, 0, drr, 0)

    # detector: the louder channel's peak, held with the release time
    al = c.obj(100, 240, "abs~")
    ar = c.obj(330, 240, "abs~")
    c.connect(inl, 0, al, 0)
    c.connect(inr, 0, ar, 0)
    mx = c.obj(100, 270, "max~")
    c.connect(al, 0, mx, 0)
    c.connect(ar, 0, mx, 1)
    c.text(420, 250, "peak follower (slop~): follows a rising peak at once - "
           "falls at the release rate - so it never reads below the signal", width=36)
    slop = c.obj(100, 300, "slop~ 0 0 1 0 100000")
    c.connect(mx, 0, slop, 0)
    rate = "expr if($f1 <= 0, 100000, 1000/(6.28318*$f1))"
    att = c.obj(560, 330, rate)
    rel = c.obj(560, 360, rate)
    c.connect(route, 2, att, 0)
    c.connect(route, 3, rel, 0)
    c.connect(rel, 0, slop, 3)
    todb = c.obj(100, 330, "rmstodb~")
    c.connect(slop, 0, todb, 0)
    over = c.obj(100, 360, "-~ 90")
    c.connect(todb, 0, over, 0)
    thr = c.obj(560, 190, "+ 100")
    c.connect(route, 0, thr, 0)
    c.connect(thr, 0, over, 1)
    pos = c.obj(100, 390, "max~ 0")
    c.connect(over, 0, pos, 0)
    slope = c.obj(100, 420, "*~ -0.666667")
    c.connect(pos, 0, slope, 0)
    ratio = c.obj(680, 220, "max 1")
    c.connect(route, 1, ratio, 0)
    rexp = c.obj(680, 250, "expr 1/$f1 - 1")
    c.connect(ratio, 0, rexp, 0)
    c.connect(rexp, 0, slope, 1)
    mk = c.obj(100, 450, "+~ 100")
    c.connect(slope, 0, mk, 0)
    mku = c.obj(560, 400, "+ 100")
    c.connect(route, 4, mku, 0)
    c.connect(mku, 0, mk, 1)
    c.text(420, 430, "gain in dB (100 = unity) = 100 + makeup - (level - threshold) "
           "* (1 - 1/ratio) above the threshold", width=40)
    c.text(420, 480, "the gain falls at the attack rate and rises at once (the "
           "follower already falls at the release rate). With a lookahead of about "
           "five attack times the gain is down before the peak arrives.", width=40)
    gsm = c.obj(100, 480, "slop~ 0 0 1000 0 100000")
    c.connect(mk, 0, gsm, 0)
    c.connect(att, 0, gsm, 3)
    gain = c.obj(100, 510, "dbtorms~")
    c.connect(gsm, 0, gain, 0)

    ml = c.obj(20, 540, "*~")
    mr = c.obj(250, 540, "*~")
    c.connect(drl, 0, ml, 0)
    c.connect(drr, 0, mr, 0)
    c.connect(gain, 0, ml, 1)
    c.connect(gain, 0, mr, 1)
    ol = c.obj(20, 600, "outlet~")
    orr = c.obj(250, 600, "outlet~")
    c.connect(ml, 0, ol, 0)
    c.connect(mr, 0, orr, 0)
    c.connect(par, 0, route, 0)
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
    the names answer and the pitch path."""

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
        # pitch: Hz -> MIDI, glide in pitch, back to Hz
        fu = c.obj(130, 230, "unpack f f")
        c.connect(self.route, 1, fu, 0)
        ftom = c.obj(130, 260, "ftom")
        c.connect(fu, 0, ftom, 0)
        fp = c.obj(130, 290, "pack f f")
        c.connect(fu, 1, fp, 1)
        c.connect(ftom, 0, fp, 0)
        self.pitch = c.obj(130, 320, "line~")
        c.connect(fp, 0, self.pitch, 0)
        self.hz = None  # set by the voice after optional pitch modulation
        self.freq_ctl = ftom  # MIDI pitch as control value (target)
        self.hz_ctl = fu      # Hz as control value (outlet 0)

    def macro_line(self, n, x, y, mapping):
        """Macro n (1..8) mapped by an expr on $f1 (the 0..1 value), ramped
        with the glide time of the message; returns the line~."""
        c = self.c
        un = c.obj(x, y, "unpack f f")
        c.connect(self.mroute, n - 1, un, 0)
        ex = c.obj(x, y + 30, "expr " + mapping)
        c.connect(un, 0, ex, 0)
        pk = c.obj(x, y + 60, "pack f f")
        c.connect(un, 1, pk, 1)
        c.connect(ex, 0, pk, 0)
        ln = c.obj(x, y + 90, "line~")
        c.connect(pk, 0, ln, 0)
        return ln

    def macro_value(self, n, x, y, mapping):
        """Macro n mapped by an expr, as a control value (for times that take
        effect at the next gate); returns the expr box."""
        c = self.c
        un = c.obj(x, y, "unpack f f")
        c.connect(self.mroute, n - 1, un, 0)
        ex = c.obj(x, y + 30, "expr " + mapping)
        c.connect(un, 0, ex, 0)
        return ex

    def outlets(self, left, right, x=20, y=960):
        c = self.c
        ol = c.obj(x, y, "outlet~")
        orr = c.obj(x + 150, y, "outlet~")
        c.connect(left, 0, ol, 0)
        c.connect(right, 0, orr, 0)


def attack_release_env(v, x, y, attack, release):
    """vline~ envelope: gate 1 ramps from where it is to 1 over the attack
    time, gate 0 to 0 over the release time. Returns the squared envelope
    box (a softer start and a natural-sounding fade)."""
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
    vl = c.obj(x, y + 60, "vline~")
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
    v = Voice("Sine", "a pure sine voice: the default.", macros)
    c = v.c
    attack = v.macro_value(1, 240, 240, "2 + 2998*$f1*$f1")
    release = v.macro_value(2, 330, 240, "10 + 4990*$f1*$f1")
    vib = v.macro_line(3, 420, 240, "0.4*$f1")
    trem = v.macro_line(4, 510, 240, "0.7*$f1")
    lvl = v.macro_line(8, 1100, 240, "$f1")

    # warmth, sub and beat share one normalisation
    c.text(600, 210, "mix of the partials - normalised", width=30)
    wu = c.obj(600, 240, "unpack f f")
    su = c.obj(700, 240, "unpack f f")
    bu = c.obj(800, 240, "unpack f f")
    c.connect(v.mroute, 4, wu, 0)
    c.connect(v.mroute, 5, su, 0)
    c.connect(v.mroute, 6, bu, 0)
    mix = c.obj(600, 330, "pack f f f f")
    for u in (wu, su, bu):
        c.connect(u, 1, mix, 3)
    st = c.obj(700, 270, "t b f")
    bt = c.obj(800, 270, "t b f")
    c.connect(su, 0, st, 0)
    c.connect(bu, 0, bt, 0)
    c.connect(st, 1, mix, 1)
    c.connect(bt, 1, mix, 2)
    c.connect(st, 0, mix, 0)
    c.connect(bt, 0, mix, 0)
    c.connect(wu, 0, mix, 0)
    ex = c.obj(600, 360, "expr 1/(1 + 0.75*$f1 + 0.6*$f2 + 0.6*$f3); "
               "0.5*$f1/(1 + 0.75*$f1 + 0.6*$f2 + 0.6*$f3); "
               "0.25*$f1/(1 + 0.75*$f1 + 0.6*$f2 + 0.6*$f3); "
               "0.6*$f2/(1 + 0.75*$f1 + 0.6*$f2 + 0.6*$f3); "
               "0.6*$f3/(1 + 0.75*$f1 + 0.6*$f2 + 0.6*$f3); "
               "0.3 + 3.7*$f3; $f4")
    c.connect(mix, 0, ex, 0)
    gains = []
    for i in range(6):
        pk = c.obj(600 + i * 80, 420 + (i % 2) * 30, "pack f f")
        c.connect(ex, i, pk, 0)
        c.connect(ex, 6, pk, 1)
        ln = c.obj(600 + i * 80, 480, "line~")
        c.connect(pk, 0, ln, 0)
        gains.append(ln)
    g_fund, g_h2, g_h3, g_sub, g_beat, beat_hz = gains

    # pitch with vibrato
    vosc = c.obj(420, 360, "osc~ 5.5")
    vdep = c.obj(420, 390, "*~")
    c.connect(vosc, 0, vdep, 0)
    c.connect(vib, 0, vdep, 1)
    padd = c.obj(130, 420, "+~")
    c.connect(v.pitch, 0, padd, 0)
    c.connect(vdep, 0, padd, 1)
    hz = c.obj(130, 450, "mtof~")
    c.connect(padd, 0, hz, 0)

    ph = c.obj(130, 520, "phasor~")
    c.connect(hz, 0, ph, 0)
    c1 = c.obj(130, 580, "cos~")
    c.connect(ph, 0, c1, 0)
    m2 = c.obj(200, 550, "*~ 2")
    m3 = c.obj(260, 550, "*~ 3")
    c.connect(ph, 0, m2, 0)
    c.connect(ph, 0, m3, 0)
    c2 = c.obj(200, 580, "cos~")
    c3 = c.obj(260, 580, "cos~")
    c.connect(m2, 0, c2, 0)
    c.connect(m3, 0, c3, 0)
    subf = c.obj(320, 520, "*~ 0.5")
    c.connect(hz, 0, subf, 0)
    subo = c.obj(320, 580, "osc~")
    c.connect(subf, 0, subo, 0)
    bf = c.obj(400, 520, "+~")
    c.connect(hz, 0, bf, 0)
    c.connect(beat_hz, 0, bf, 1)
    bo = c.obj(400, 580, "osc~")
    c.connect(bf, 0, bo, 0)
    parts = []
    for src, g, x in ((c1, g_fund, 130), (c2, g_h2, 200), (c3, g_h3, 260),
                      (subo, g_sub, 320), (bo, g_beat, 400)):
        m = c.obj(x, 620, "*~")
        c.connect(src, 0, m, 0)
        c.connect(g, 0, m, 1)
        parts.append(m)
    summ = c.obj(130, 660, "+~")
    for p in parts:
        c.connect(p, 0, summ, 0)

    # amplitude: envelope * tremolo * level
    vl, env = attack_release_env(v, 20, 700, attack, release)
    tosc = c.obj(300, 700, "osc~ 4.5")
    t1 = c.obj(300, 730, "*~ 0.5")
    t2 = c.obj(300, 760, "+~ 0.5")
    t3 = c.obj(300, 790, "*~")
    t4 = c.obj(300, 820, "*~ -1")
    t5 = c.obj(300, 850, "+~ 1")
    c.chain(tosc, t1, t2, t3, t4, t5)
    c.connect(trem, 0, t3, 1)
    a1 = c.obj(130, 880, "*~")
    c.connect(summ, 0, a1, 0)
    c.connect(env, 0, a1, 1)
    a2 = c.obj(130, 910, "*~")
    c.connect(a1, 0, a2, 0)
    c.connect(t5, 0, a2, 1)
    a3 = c.obj(130, 935, "*~")
    c.connect(a2, 0, a3, 0)
    c.connect(lvl, 0, a3, 1)
    v.outlets(a3, a3)
    return c


def bell_voice():
    macros = [
        ("brightness", 0.5, "FM index of the strike"),
        ("ratio", 0.4, "modulator ratio 1 to 4 - from tuned to clangorous"),
        ("decay", 0.5, "ring time 0.5 to 20 s"),
        ("strike", 0.5, "how long the bright strike lasts - 30 ms to 3 s"),
        ("attack", 0.05, "1 ms to 1 s"),
        ("release", 0.3, "20 ms to 5 s"),
        ("shimmer", 0.3, "a second carrier 0.5 to 3 Hz above"),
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

    hz = c.obj(130, 450, "mtof~")
    c.connect(v.pitch, 0, hz, 0)

    # envelopes, all started by the gate
    vl, env = attack_release_env(v, 20, 500, attack, release)
    c.text(330, 400, "ring: up to 100 dB over the attack - then down to 0 dB over the "
           "decay time (an exponential fade that ends in silence)", width=40)
    da = c.obj(330, 460, "f 10")
    dd = c.obj(400, 460, "f 3000")
    c.connect(attack, 0, da, 1)
    c.connect(decay, 0, dd, 1)
    gt = c.obj(330, 430, "t b b")
    c.connect(v.gate, 0, gt, 0)
    c.connect(gt, 1, dd, 0)
    c.connect(gt, 0, da, 0)
    dp = c.obj(330, 490, "pack f f")
    c.connect(dd, 0, dp, 1)
    c.connect(da, 0, dp, 0)
    dm = c.msg(330, 520, "100 $1, 0 $2 $1")
    c.connect(dp, 0, dm, 0)
    dv = c.obj(330, 550, "vline~")
    c.connect(dm, 0, dv, 0)
    ring = c.obj(330, 580, "dbtorms~")
    c.connect(dv, 0, ring, 0)

    # strike: index envelope 1 -> 0, squared, over a floor of 0.25
    sa = c.obj(560, 460, "f 10")
    ss = c.obj(630, 460, "f 300")
    c.connect(attack, 0, sa, 1)
    c.connect(strike, 0, ss, 1)
    gt2 = c.obj(560, 430, "t b b")
    c.connect(v.gate, 0, gt2, 0)
    c.connect(gt2, 1, ss, 0)
    c.connect(gt2, 0, sa, 0)
    sp = c.obj(560, 490, "pack f f")
    c.connect(ss, 0, sp, 1)
    c.connect(sa, 0, sp, 0)
    sm = c.msg(560, 520, "1 $1, 0 $2 $1")
    c.connect(sp, 0, sm, 0)
    sv = c.obj(560, 550, "vline~")
    c.connect(sm, 0, sv, 0)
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
        ("detune", 0.3, "two oscillators up to 25 cents apart - spread left and right"),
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
    pulse = v.macro_line(4, 680, 240, "$f1")
    attack = v.macro_value(5, 770, 240, "5*pow(800, $f1)")
    release = v.macro_value(6, 860, 240, "20*pow(300, $f1)")
    lvl = v.macro_line(8, 1100, 240, "$f1")
    cut = v.macro_value(1, 240, 240, "0.5*pow(2, 7*$f1)")
    res = v.macro_value(2, 330, 240, "0.7 + 7.3*$f1*$f1")
    swell = v.macro_value(7, 950, 240, "3*$f1")

    hz = c.obj(130, 450, "mtof~")
    c.connect(v.pitch, 0, hz, 0)

    # sawtooth with harmonic k at a^k/k: atan2(a sin x, 1 - a cos x); a is
    # chosen so that a^(Nyquist/f) = 0.001. The pulse macro subtracts the saw
    # half a cycle later, which leaves the odd harmonics: a square.
    c.text(20, 450, "band-limited saw: sum of a^k sin(kx)/k = atan2(a sin x - 1 - a cos x) "
           "with a = 0.001^(f/Nyquist) (at most 0.995) so the harmonics are below "
           "-60 dB at the Nyquist frequency. pulse: minus the saw half a cycle later "
           "(a square).", width=30)
    asr = c.obj(20, 540, "samplerate~")
    al = c.obj(20, 510, "t f b")
    c.connect(v.hz_ctl, 0, al, 0)
    c.connect(al, 1, asr, 0)
    aex = c.obj(20, 570, "expr min(0.995, exp(-6.9078*$f1/max(1000, $f2*0.5)))")
    c.connect(asr, 0, aex, 1)
    c.connect(al, 0, aex, 0)
    apk = c.obj(20, 600, "pack f f")
    c.connect(v.hz_ctl, 1, apk, 1)
    c.connect(aex, 0, apk, 0)
    aln = c.obj(20, 630, "line~")
    c.connect(apk, 0, aln, 0)

    outs = []
    for i, det in enumerate((det_up, det_dn)):
        x = 200 + i * 330
        f = c.obj(x, 520, "*~")
        c.connect(hz, 0, f, 0)
        c.connect(det, 0, f, 1)
        ph = c.obj(x, 550, "phasor~")
        c.connect(f, 0, ph, 0)
        co = c.obj(x, 580, "cos~")
        c.connect(ph, 0, co, 0)
        sh = c.obj(x + 60, 580, "-~ 0.25")
        c.connect(ph, 0, sh, 0)
        si = c.obj(x + 60, 610, "cos~")
        c.connect(sh, 0, si, 0)
        dsf = c.obj(x, 650, "expr~ (atan2($v3*$v2, 1 - $v3*$v1) - $v4*atan2(-$v3*$v2, "
                    "1 + $v3*$v1))/(asin(max(0.01, $v3))*(1 + 0.5*$v4))")
        c.connect(co, 0, dsf, 0)
        c.connect(si, 0, dsf, 1)
        c.connect(aln, 0, dsf, 2)
        c.connect(pulse, 0, dsf, 3)
        outs.append(dsf)

    vl, env = attack_release_env(v, 20, 700, attack, release)

    # the swell envelope again as control values (5 ms steps) for the filter
    c.text(900, 420, "filter: cutoff = note * cutoff * 2^(swell * envelope) - "
           "RBJ low-pass coefficients for biquad~", width=40)
    sa = c.obj(900, 470, "f 10")
    sr_ = c.obj(970, 470, "f 300")
    c.connect(v.gate, 0, sa, 0)
    c.connect(v.gate, 1, sr_, 0)
    c.connect(attack, 0, sa, 1)
    c.connect(release, 0, sr_, 1)
    sma = c.msg(900, 500, "1 $1")
    smr = c.msg(970, 500, "0 $1")
    c.connect(sa, 0, sma, 0)
    c.connect(sr_, 0, smr, 0)
    sl = c.obj(900, 530, "line 0 5")
    c.connect(sma, 0, sl, 0)
    c.connect(smr, 0, sl, 0)
    # [note cutoff swell env Q sr]: any change recomputes
    fp = c.obj(900, 600, "pack 440 1 0 0 1 44100")
    inputs = [(v.hz_ctl, 0), (cut, 0), (swell, 0), (sl, 0), (res, 0)]
    for n, (src, outlet) in enumerate(inputs):
        t = c.obj(900 + n * 60, 565, "t b f")
        c.connect(src, outlet, t, 0)
        c.connect(t, 1, fp, n)
        c.connect(t, 0, fp, 0)
    fsr = c.obj(1200, 530, "samplerate~")
    lb = c.obj(1200, 500, "loadbang")
    c.connect(lb, 0, fsr, 0)
    c.connect(fsr, 0, fp, 5)
    wexp = c.obj(900, 630, "expr 6.28318*min(0.45*$f6, max(20, $f1*$f2*pow(2, $f3*$f4)))/$f6; $f5")
    c.connect(fp, 0, wexp, 0)
    alpha = "sin($f1)/(2*$f2)"
    bq = c.obj(900, 660, "expr 2*cos($f1)/(1 + A); -(1 - A)/(1 + A); (1 - cos($f1))/2/(1 + A); "
               "(1 - cos($f1))/(1 + A); (1 - cos($f1))/2/(1 + A)".replace("A", alpha))
    c.connect(wexp, 1, bq, 1)
    c.connect(wexp, 0, bq, 0)
    coef = c.obj(900, 690, "pack f f f f f")
    for k in range(5):
        c.connect(bq, k, coef, k)
    # pass-band level kept as the resonance rises
    rn = c.obj(1100, 630, "expr 1/sqrt(max(1, $f1))")
    c.connect(res, 0, rn, 0)
    rnp = c.obj(1100, 660, "pack f 20")
    c.connect(rn, 0, rnp, 0)
    rnl = c.obj(1100, 690, "line~")
    c.connect(rnp, 0, rnl, 0)

    filt = []
    for i, o in enumerate(outs):
        x = 200 + i * 330
        bqf = c.obj(x, 760, "biquad~")
        c.connect(o, 0, bqf, 0)
        c.connect(coef, 0, bqf, 0)
        g = c.obj(x, 790, "*~")
        c.connect(bqf, 0, g, 0)
        c.connect(rnl, 0, g, 1)
        filt.append(g)
    c.text(200, 820, "left = 0.7 upper + 0.3 lower oscillator - right the other way",
           width=40)
    chans = []
    for i in range(2):
        x = 200 + i * 330
        a = c.obj(x, 850, "*~ 0.7")
        b = c.obj(x + 80, 850, "*~ 0.3")
        c.connect(filt[i], 0, a, 0)
        c.connect(filt[1 - i], 0, b, 0)
        s = c.obj(x, 880, "+~")
        c.connect(a, 0, s, 0)
        c.connect(b, 0, s, 1)
        e = c.obj(x, 905, "*~")
        c.connect(s, 0, e, 0)
        c.connect(env, 0, e, 1)
        l2 = c.obj(x, 930, "*~")
        c.connect(e, 0, l2, 0)
        c.connect(lvl, 0, l2, 1)
        chans.append(l2)
    v.outlets(chans[0], chans[1])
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
    m = c.msg(300, 190, "$1 2, 0 $2 2")
    pk = c.obj(300, 220, "pack f f")
    c.connect(ex, 1, pk, 1)
    c.connect(ex, 0, pk, 0)
    c.connect(pk, 0, m, 0)
    vl = c.obj(300, 250, "vline~")
    c.connect(m, 0, vl, 0)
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
           "linearly to 0 - an exponential-like decay that ends in silence", width=40)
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

    hz = c.obj(130, 450, "mtof~")
    c.connect(v.pitch, 0, hz, 0)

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
    vl = c.obj(700, 720, "vline~")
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
