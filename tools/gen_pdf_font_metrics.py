#!/usr/bin/env python3
"""Generates render/pdf/pdf_font_metrics.cpp, the metric tables of the 14
standard PDF fonts used by the PDF and EPS writers to measure text.

Input: the AFM files of metric-compatible Type 1 fonts, by default those
that Debian's fonts-urw-base35 package installs. The output is committed,
so building needs neither the package nor this script.

    tools/gen_pdf_font_metrics.py [AFM-DIRECTORY [GLYPH-LIST]] > render/pdf/pdf_font_metrics.cpp

Widths are looked up by glyph name: the text fonts by the names of
WinAnsiEncoding (codes 32-180; a code that WinAnsiEncoding leaves unused
measures as the bullet, which viewers show for it), Symbol and ZapfDingbats
by the codes of their own built-in encodings (a code without a glyph
measures 0). x-height and cap height come from the AFM header, the
descender from the lowest point of "p" (of the whole font for the two
symbol fonts); underline position and thickness are the fixed -100 and 50.
Where these differ from the published values of Times-Roman and Helvetica,
the published values are written.

It also writes the characters that the export devices draw with Symbol:
every glyph of Symbol's built-in encoding (codes 32-126 and 161-254) named
in the Adobe Glyph List (Debian's aglfn package installs it), under the
name's code point and, where the list has one, that of the name with
"greek" appended (the Greek Delta, Omega and mu, which the list gives
first as the increment, ohm and micro signs); ASCII (which the text fonts
have) and private-use code points are left out. A few look-alikes that the TeX vocabulary uses are added: the
lunate epsilon as epsilon and the mathematical angle brackets as Symbol's
angle brackets.
"""

import os
import sys

# Codes 32-180 of WinAnsiEncoding; None: unused code.
WIN_ANSI = (
    ["space", "exclam", "quotedbl", "numbersign", "dollar", "percent", "ampersand",
     "quotesingle", "parenleft", "parenright", "asterisk", "plus", "comma", "hyphen",
     "period", "slash", "zero", "one", "two", "three", "four", "five", "six", "seven",
     "eight", "nine", "colon", "semicolon", "less", "equal", "greater", "question", "at"]
    + [chr(c) for c in range(ord("A"), ord("Z") + 1)]
    + ["bracketleft", "backslash", "bracketright", "asciicircum", "underscore", "grave"]
    + [chr(c) for c in range(ord("a"), ord("z") + 1)]
    + ["braceleft", "bar", "braceright", "asciitilde", None,
       "Euro", None, "quotesinglbase", "florin", "quotedblbase", "ellipsis", "dagger",
       "daggerdbl", "circumflex", "perthousand", "Scaron", "guilsinglleft", "OE", None,
       "Zcaron", None, None, "quoteleft", "quoteright", "quotedblleft", "quotedblright",
       "bullet", "endash", "emdash", "tilde", "trademark", "scaron", "guilsinglright", "oe",
       None, "zcaron", "Ydieresis", "space", "exclamdown", "cent", "sterling", "currency",
       "yen", "brokenbar", "section", "dieresis", "copyright", "ordfeminine",
       "guillemotleft", "logicalnot", "hyphen", "registered", "macron", "degree",
       "plusminus", "twosuperior", "threesuperior", "acute"]
)
assert len(WIN_ANSI) == 149

# (table name, AFM file, kind, width count); the four Courier resources share
# one table holding the single width 600.
FONTS = [
    ("kHelvetica", "NimbusSans-Regular.afm", "text", 149),
    ("kHelveticaOblique", "NimbusSans-Italic.afm", "text", 149),
    ("kHelveticaBold", "NimbusSans-Bold.afm", "text", 149),
    ("kHelveticaBoldOblique", "NimbusSans-BoldItalic.afm", "text", 149),
    ("kTimesRoman", "NimbusRoman-Regular.afm", "text", 149),
    ("kTimesItalic", "NimbusRoman-Italic.afm", "text", 149),
    ("kTimesBold", "NimbusRoman-Bold.afm", "text", 149),
    ("kTimesBoldItalic", "NimbusRoman-BoldItalic.afm", "text", 149),
    ("kSymbol", "StandardSymbolsPS.afm", "builtin", 189),
    ("kZapfDingbats", "D050000L.afm", "builtin", 202),
]

# Published values that win over the AFM files: x-height, cap height,
# descender.
OVERRIDES = {
    "kTimesRoman": (450, 683, -217),
    "kHelvetica": (523, 718, -207),
}


def read_afm(path):
    header = {}
    by_name = {}
    by_code = {}
    lowest = 0
    with open(path, encoding="latin-1") as f:
        in_metrics = False
        for line in f:
            line = line.strip()
            if line.startswith("StartCharMetrics"):
                in_metrics = True
                continue
            if line.startswith("EndCharMetrics"):
                in_metrics = False
                continue
            if not in_metrics:
                parts = line.split()
                if len(parts) >= 2:
                    header[parts[0]] = parts[1:]
                continue
            fields = {}
            for item in line.split(";"):
                item = item.split()
                if item:
                    fields[item[0]] = item[1:]
            code = int(fields["C"][0])
            width = int(round(float(fields["WX"][0])))
            name = fields["N"][0]
            box = [int(round(float(v))) for v in fields.get("B", ["0", "0", "0", "0"])]
            by_name[name] = (width, box)
            if code >= 0:
                by_code[code] = width
            lowest = min(lowest, box[1])
    return header, by_name, by_code, lowest


def table_for(directory, name, afm, kind, count):
    header, by_name, by_code, lowest = read_afm(os.path.join(directory, afm))
    x_height = int(header["XHeight"][0])
    cap_height = int(header["CapHeight"][0])
    descender = by_name["p"][1][1] if kind == "text" else lowest
    if name in OVERRIDES:
        x_height, cap_height, descender = OVERRIDES[name]
    widths = []
    for k in range(count):
        if kind == "text":
            glyph = WIN_ANSI[k] or "bullet"
            if glyph not in by_name:
                sys.exit("%s: no glyph %s" % (afm, glyph))
            widths.append(by_name[glyph][0])
        else:
            widths.append(by_code.get(32 + k, 0))
    return x_height, cap_height, descender, widths


# Code points outside the glyph list drawn with a Symbol glyph of like shape.
SYMBOL_ALIASES = {
    0x03F5: "epsilon",
    0x27E8: "angleleft",
    0x27E9: "angleright",
}


def read_glyph_list(path):
    names = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            name, codes = line.split(";")
            codes = codes.split()
            if len(codes) == 1:
                names.setdefault(name, int(codes[0], 16))
    return names


def symbol_glyphs(directory, glyph_list):
    _, by_name, _, _ = read_afm(os.path.join(directory, "StandardSymbolsPS.afm"))
    codes = {}
    with open(os.path.join(directory, "StandardSymbolsPS.afm"), encoding="latin-1") as f:
        for line in f:
            if not line.startswith("C "):
                continue
            fields = {}
            for item in line.split(";"):
                item = item.split()
                if item:
                    fields[item[0]] = item[1:]
            code = int(fields["C"][0])
            if 32 <= code <= 126 or 161 <= code <= 254:
                codes[fields["N"][0]] = code
    names = read_glyph_list(glyph_list)
    glyphs = {}
    for name, code in codes.items():
        for key in (name, name + "greek"):
            cp = names.get(key)
            if cp is None or cp < 0x80 or 0xE000 <= cp <= 0xF8FF:
                continue
            glyphs.setdefault(cp, (code, by_name[name][0]))
    for cp, name in SYMBOL_ALIASES.items():
        glyphs.setdefault(cp, (codes[name], by_name[name][0]))
    return sorted(glyphs.items())


def main():
    directory = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/fonts/type1/urw-base35"
    glyph_list = sys.argv[2] if len(sys.argv) > 2 else "/usr/share/aglfn/glyphlist.txt"
    out = []
    out.append("// Generated by tools/gen_pdf_font_metrics.py from metric-compatible AFM files;")
    out.append("// do not edit. Advance widths in thousandths of the font size, codes 32 on")
    out.append("// (WinAnsiEncoding for the text fonts, the built-in encodings for Symbol and")
    out.append("// ZapfDingbats).")
    out.append("")
    out.append('#include "render/pdf/pdf_fonts.h"')
    out.append("")
    out.append("namespace orv {")
    out.append("")
    out.append("namespace {")
    out.append("")
    out.append("const int16_t kCourierWidths[1] = {600};")
    # Courier's header values come from its AFM file too.
    header, by_name, _, _ = read_afm(os.path.join(directory, "NimbusMonoPS-Regular.afm"))
    rows = [("kCourier", -100, 50, int(header["XHeight"][0]), int(header["CapHeight"][0]),
             by_name["p"][1][1], 1, "kCourierWidths")]
    for name, afm, kind, count in FONTS:
        x_height, cap_height, descender, widths = table_for(directory, name, afm, kind, count)
        out.append("")
        out.append("const int16_t %sWidths[%d] = {" % (name, count))
        for start in range(0, count, 12):
            chunk = widths[start:start + 12]
            out.append("    " + ", ".join(str(w) for w in chunk) + ",")
        out.append("};")
        rows.append((name, -100, 50, x_height, cap_height, descender, count, name + "Widths"))
    out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append("// Courier, Helvetica (four), Times (four), Symbol, ZapfDingbats.")
    out.append("const PDFFontMetrics kPDFFontMetrics[kPDFMetricTables] = {")
    for name, up, ut, xh, ch, de, n, widths in rows:
        out.append("    {%d, %d, %d, %d, %d, 32, %d, %s}," % (up, ut, xh, ch, de, n, widths))
    out.append("};")
    out.append("")
    glyphs = symbol_glyphs(directory, glyph_list)
    out.append("// Characters drawn with Symbol, by code point: code point, code, width.")
    out.append("const PDFSymbolGlyph kPDFSymbolGlyphs[] = {")
    for cp, (code, width) in glyphs:
        out.append("    {0x%04X, %d, %d}," % (cp, code, width))
    out.append("};")
    out.append("const int kPDFSymbolGlyphCount = int(sizeof kPDFSymbolGlyphs / sizeof kPDFSymbolGlyphs[0]);")
    out.append("")
    out.append("}  // namespace orv")
    print("\n".join(out))


if __name__ == "__main__":
    main()
