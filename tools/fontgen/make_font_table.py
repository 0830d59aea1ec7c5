#!/usr/bin/python3
"""Renders one of the window system's bitmap faces into a C++ table.

Run once per face; the output is checked in, so a build never needs Pillow
or the font files. The prefix names the face's constants so that several
tables live in one source file. Glyphs cover the printable ASCII range and
Latin-1 160..255 (the read-out's degree sign is 0xB0).

A TrueType source (DejaVu, package fonts-dejavu-core) is rendered by
FreeType's monochrome hinting renderer (Pillow's mode "1" mask). An X11
bitmap source (.pcf.gz, e.g. the public-domain misc-fixed faces of package
xfonts-base) is taken pixel for pixel, as drawn for its size; a glyph
file then replaces the glyphs that are too alike at that size (see
small-face-glyphs.txt). Each glyph of a bitmap face advances at least one
column past its ink, so neighbouring glyphs never touch.

    python3 tools/fontgen/make_font_table.py > platform/ui/VXWinFontTable.inc
    python3 tools/fontgen/make_font_table.py \\
        /usr/share/fonts/X11/misc/5x8-ISO8859-1.pcf.gz 8 kSmallFont \\
        tools/fontgen/small-face-glyphs.txt > platform/ui/VXWinFontTableSmall.inc
"""
import gzip
import io
import os
import sys
from PIL import ImageFont, PcfFontFile

FONT = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
PIXEL_SIZE = int(sys.argv[2]) if len(sys.argv) > 2 else 11
PREFIX = sys.argv[3] if len(sys.argv) > 3 else "kFont"
GLYPH_FILE = sys.argv[4] if len(sys.argv) > 4 else None
CODES = list(range(32, 127)) + list(range(160, 256))


class Glyph:
    def __init__(self, advance, left, top, rows):
        # rows: one int per ink row from `top`, bit x is column `left` + x
        self.advance, self.left, self.top, self.rows = advance, left, top, rows
        self.width = max((r.bit_length() for r in rows), default=0)


def ink_glyph(advance, pixels):
    """A glyph from the set of inked (x, y) cells of its line, y from the line's top."""
    if not pixels:
        return Glyph(advance, 0, 0, [])
    left = min(x for x, _ in pixels)
    right = max(x for x, _ in pixels)
    top = min(y for _, y in pixels)
    bottom = max(y for _, y in pixels)
    rows = [sum(1 << (x - left) for x, y in pixels if y == row) for row in range(top, bottom + 1)]
    return Glyph(max(advance, right + 2), left, top, rows)


def truetype_face():
    font = ImageFont.truetype(FONT, PIXEL_SIZE)
    family = " ".join(font.getname()).replace(" Book", "")
    ascent, descent = font.getmetrics()
    glyphs = {}
    for code in CODES:
        ch = chr(code)
        mask = font.getmask(ch, mode="1")
        w, h = mask.size
        # bbox of the ink relative to the pen origin at the baseline's top line
        left, top, _, _ = font.getbbox(ch, mode="1")
        advance = int(round(font.getlength(ch, mode="1")))
        rows = []
        for y in range(h):
            row = 0
            for x in range(w):
                if mask.getpixel((x, y)):
                    row |= 1 << x
            rows.append(row)
        g = Glyph(advance, left, top, rows)
        g.width = w  # the renderer's box, kept as the table always had it
        glyphs[code] = g
    licence = "platform/ui/DejaVuFont-LICENSE"
    return family, ascent, descent, glyphs, licence


def read_glyph_file(path, height):
    """Glyphs drawn as rows of '.' and '#', one row per line pixel row:
    'char X' (or 'code N') and then exactly `height` rows."""
    drawn = {}
    code, rows = None, []
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith(";"):
                continue
            if line.startswith("char ") or line.startswith("code "):
                if code is not None:
                    sys.exit("%s:%d: glyph %d has %d rows, not %d" % (path, n, code, len(rows), height))
                code = ord(line[5:]) if line.startswith("char ") else int(line[5:])
                rows = []
                continue
            if code is None or set(line) - {".", "#"}:
                sys.exit("%s:%d: not a glyph row" % (path, n))
            rows.append(line)
            if len(rows) == height:
                drawn[code] = rows
                code = None
    if code is not None:
        sys.exit("%s: glyph %d is cut short" % (path, code))
    return drawn


def bitmap_face():
    pcf = PcfFontFile.PcfFontFile(io.BytesIO(gzip.open(FONT).read()), "iso8859-1")
    family = os.path.basename(FONT).split(".")[0].split("-")[0]
    ascent = max(-g[1][1] for g in pcf.glyph if g)
    descent = max(g[1][3] for g in pcf.glyph if g)
    drawn = read_glyph_file(GLYPH_FILE, ascent + descent) if GLYPH_FILE else {}
    glyphs = {}
    for code in CODES:
        g = pcf.glyph[code] or pcf.glyph[ord("?")]
        (advance, _), (x0, y0, _, _), _, image = g
        if code in drawn:
            pixels = {(x, y) for y, row in enumerate(drawn[code]) for x, c in enumerate(row) if c == "#"}
        else:
            pixels = {(x0 + x, ascent + y0 + y) for y in range(image.size[1]) for x in range(image.size[0])
                      if image.getpixel((x, y))}
        glyphs[code] = ink_glyph(advance, pixels)
    family = "misc-fixed %s" % family if family[0].isdigit() else family
    if drawn:
        family += " with %d glyphs redrawn" % len(drawn)
    return family, ascent, descent, glyphs, "platform/ui/MiscFixedFont-LICENSE"


family, ascent, descent, glyphs, licence = bitmap_face() if FONT.endswith(".pcf.gz") else truetype_face()

out = []
out.append("// Generated by tools/fontgen/make_font_table.py from %s at %d px;" % (family, PIXEL_SIZE))
out.append("// the font's licence is in %s. Do not edit." % licence)
out.append("constexpr int %sPixelSize = %d;" % (PREFIX, PIXEL_SIZE))
out.append("constexpr int %sAscent = %d;" % (PREFIX, ascent))
out.append("constexpr int %sDescent = %d;" % (PREFIX, descent))
out.append("constexpr int %sHeight = %d;" % (PREFIX, ascent + descent))
out.append("constexpr FontGlyph %sGlyphs[] = {" % PREFIX)
bits_all = []
for code in CODES:
    g = glyphs[code]
    out.append("    {%d, %d, %d, %d, %d, %d, %d}," % (code, g.advance, g.left, g.top, g.width, len(g.rows),
                                                   len(bits_all)))
    bits_all.extend(g.rows)
out.append("};")
out.append("constexpr uint32_t %sRows[] = {" % PREFIX)
for i in range(0, len(bits_all), 12):
    out.append("    " + ", ".join("0x%x" % b for b in bits_all[i:i + 12]) + ",")
out.append("};")
print("\n".join(out))
