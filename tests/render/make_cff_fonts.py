#!/usr/bin/python3
"""Makes small OpenType fonts with compact (CFF) outlines from a TrueType font, for the font tests
and as fuzzing seeds. Run with Debian's /usr/bin/python3 (python3-fonttools).

  make_cff_fonts.py SOURCE.ttf OUT_DIR [--valid-only]

Writes to OUT_DIR:
  cff.otf            the glyphs of TEXT as plain Type 2 charstrings, with the source's kerning
  cff_subrs.otf      the same outlines moved into local and global subroutines
  cff_cid.otf        a CID-keyed font: two font dicts, each with its own local subroutines,
                     chosen per glyph through a range-format FDSelect
and, unless --valid-only, fonts whose structures are all in place but whose charstrings would make
the rasteriser misbehave:
  bad_hintmask.otf   a hint mask whose bytes run past the end of its charstring
  bad_subr_bomb.otf  subroutines that call each other ten levels deep, nine times per level
"""
import logging
import os
import sys

from fontTools import subset
from fontTools.cffLib import FDArrayIndex, FDSelect, FontDict, PrivateDict, SubrsIndex
from fontTools.fontBuilder import FontBuilder
from fontTools.misc.psCharStrings import T2CharString
from fontTools.pens.t2CharStringPen import T2CharStringPen

TEXT = "AVag1 ?"


def load_subset(source):
    options = subset.Options()
    options.layout_features = ["kern"]
    options.hinting = False
    options.notdef_outline = True
    font = subset.load_font(source, options)
    subsetter = subset.Subsetter(options)
    subsetter.populate(text=TEXT)
    subsetter.subset(font)
    return font


def build(source, rename=None):
    """A CFF font over the subset's glyphs; rename maps glyph names (CID fonts need cidNNNNN)."""
    src = load_subset(source)
    order = src.getGlyphOrder()
    names = [rename(i, n) for i, n in enumerate(order)] if rename else list(order)
    glyphs = src.getGlyphSet()
    charstrings = {}
    for old, new in zip(order, names):
        pen = T2CharStringPen(width=src["hmtx"][old][0], glyphSet=glyphs)
        glyphs[old].draw(pen)
        charstrings[new] = pen.getCharString()
    fb = FontBuilder(src["head"].unitsPerEm, isTTF=False)
    fb.setupGlyphOrder(names)
    renamed = dict(zip(order, names))
    fb.setupCharacterMap({cp: renamed[g] for cp, g in src.getBestCmap().items()})
    fb.setupCFF("VelmorTestCFF", {"FullName": "Velmor Test CFF"}, charstrings, {})
    fb.setupHorizontalMetrics({renamed[g]: src["hmtx"][g] for g in order})
    fb.setupHorizontalHeader(ascent=src["hhea"].ascent, descent=src["hhea"].descent)
    fb.setupNameTable({"familyName": "Velmor Test CFF", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    if "GPOS" in src and rename is None:  # its coverage tables name the glyphs
        fb.font["GPOS"] = src["GPOS"]
    return fb.font, names


def top_dict(font):
    return font["CFF "].cff.topDictIndex[0]


def program(font, name):
    cs = top_dict(font).CharStrings[name]
    cs.decompile()
    return list(cs.program)


def make_subrs(font, names):
    """Every outline moves into a local subroutine; the charstring calls it, and a global
    subroutine holding only "return" is called on the way."""
    top = top_dict(font)
    subrs = SubrsIndex()
    gsubrs = font["CFF "].cff.GlobalSubrs
    gsubrs.append(T2CharString(program=["return"]))
    for i, name in enumerate(names):
        body = program(font, name)
        assert body[-1] == "endchar"
        width, body = [body[0]], body[1:-1]  # the pen always writes the advance first
        subrs.append(T2CharString(program=body + ["return"]))
        bias = 107
        top.CharStrings[name] = T2CharString(
            program=width + [i - bias, "callsubr", 0 - bias, "callgsubr", "endchar"],
            private=top.Private, globalSubrs=gsubrs)
    top.Private.Subrs = subrs
    for s in subrs:
        s.private, s.globalSubrs = top.Private, gsubrs


def make_cid(font, names):
    """Top dict becomes CID-keyed: glyphs alternate between two font dicts whose local
    subroutine 0 draws nothing, and each charstring calls it first."""
    top = top_dict(font)
    gsubrs = font["CFF "].cff.GlobalSubrs
    top.ROS = ("Adobe", "Identity", 0)
    top.CIDCount = len(names)
    top.FDArray = FDArrayIndex()
    for _ in range(2):
        fd = FontDict()
        fd.Private = PrivateDict()
        subrs = SubrsIndex()
        subrs.append(T2CharString(program=["return"], private=fd.Private, globalSubrs=gsubrs))
        fd.Private.Subrs = subrs
        top.FDArray.append(fd)
    top.FDSelect = FDSelect(format=3)
    half = len(names) // 2
    for i, name in enumerate(names):
        fd = 0 if i < half else 1
        top.FDSelect.append(fd)
        body = program(font, name)
        top.CharStrings[name] = T2CharString(program=[-107, "callsubr"] + body,
                                             private=top.FDArray[fd].Private, globalSubrs=gsubrs)
    top.CharStrings.fdSelect = top.FDSelect
    top.CharStrings.fdArray = top.FDArray
    del top.Private


def main():
    logging.getLogger("fontTools").setLevel(logging.ERROR)  # tables the subsetter drops
    source, out = sys.argv[1], sys.argv[2]
    valid_only = "--valid-only" in sys.argv[3:]
    os.makedirs(out, exist_ok=True)

    font, _ = build(source)
    font.save(os.path.join(out, "cff.otf"))

    font, names = build(source)
    make_subrs(font, names)
    font.save(os.path.join(out, "cff_subrs.otf"))

    font, names = build(source, rename=lambda i, n: ".notdef" if i == 0 else "cid%05d" % i)
    make_cid(font, names)
    font.save(os.path.join(out, "cff_cid.otf"))

    if valid_only:
        return
    # The last glyph: four stem hints, then a hint mask whose one byte the charstring lacks.
    font, names = build(source)
    font.recalcBBoxes = False  # fontTools would run these charstrings itself
    top_dict(font).CharStrings[names[-1]] = T2CharString(
        bytecode=bytes([139, 149, 139, 149, 0x12, 139, 149, 139, 149, 0x17, 0x13]))
    font.save(os.path.join(out, "bad_hintmask.otf"))

    # Global subroutine k calls subroutine k+1 nine times; the last one draws a line. Glyph "A"
    # calls subroutine 0: nine to the tenth line segments, far beyond any real glyph.
    font, names = build(source)
    font.recalcBBoxes = False
    gsubrs = font["CFF "].cff.GlobalSubrs
    depth = 10
    for k in range(depth):
        if k + 1 < depth:
            gsubrs.append(T2CharString(program=[k + 1 - 107, "callgsubr"] * 9 + ["return"]))
        else:
            gsubrs.append(T2CharString(program=[1, 1, "rlineto", "return"]))
    a = names[[i for i, n in enumerate(names) if n == "A"][0]]
    top_dict(font).CharStrings[a] = T2CharString(program=[0, 0, "rmoveto", -107, "callgsubr", "endchar"])
    font.save(os.path.join(out, "bad_subr_bomb.otf"))


if __name__ == "__main__":
    main()
