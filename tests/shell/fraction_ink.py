#!/usr/bin/env python3
"""Measures a fraction in a rendered image of a formula of the form
"fraction + ...", drawn near the middle of the image and alone there.

    fraction_ink.py IMAGE.ppm POINTS_PER_PIXEL FONT_SIZE

In the middle half of the image (away from the frame and its ticks) the
leftmost thin horizontal line (at least 0.35 font sizes long, the rows
next to it mostly light) is the fraction bar; the next one to its right
whose row lies within a font size is the bar of "+".
Checks that the ink above the bar (the numerator) and below it (the
denominator), in the bar's columns, each keeps a gap to the bar of at least
0.08 and at most 0.45 font sizes, and that the bar of "+" lies on the
fraction bar within 0.1 font sizes. Prints what it measured; exits 0 when
all holds, 1 when not, 2 when the image cannot be read or holds no bar.
"""

import sys

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from ppm_compare import as_rgb, read_ppm  # noqa: E402


def main():
    try:
        width, height, _, channels, pixels = read_ppm(sys.argv[1])
        unit = float(sys.argv[2])
        size = float(sys.argv[3])
    except (IndexError, ValueError, OSError) as e:
        print(e)
        return 2
    rgb = as_rgb(channels, pixels)

    def dark(x, y):
        at = 3 * (y * width + x)
        return min(rgb[at], rgb[at + 1], rgb[at + 2]) < 128

    x_lo, x_hi = width // 4, 3 * width // 4
    y_lo, y_hi = height // 4, 3 * height // 4
    runs = []  # (x0, x1, y): dark runs of at least 6 pixels, rows merged below
    for y in range(y_lo, y_hi):
        x = x_lo
        while x < x_hi:
            if not dark(x, y):
                x += 1
                continue
            start = x
            while x < x_hi and dark(x, y):
                x += 1
            if x - start >= 6:
                runs.append((start, x, y))
    if not runs:
        print("no horizontal run in the middle of the image")
        return 2
    # Rows of one bar: the same columns in consecutive rows.
    bars = []
    for x0, x1, y in sorted(runs, key=lambda r: (r[2], r[0])):
        for bar in bars:
            if abs(bar["x0"] - x0) <= 1 and abs(bar["x1"] - x1) <= 1 and y == bar["y1"] + 1:
                bar["y1"] = y
                break
        else:
            bars.append({"x0": x0, "x1": x1, "y0": y, "y1": y})
    em = size / unit  # the font size in pixels

    def isolated(bar):
        # A thin line: rows above and below it dark in few of its columns.
        if bar["y1"] - bar["y0"] + 1 > max(2, 0.15 * em) or bar["x1"] - bar["x0"] < 0.35 * em:
            return False
        columns = range(bar["x0"], bar["x1"])
        for y in (bar["y0"] - 1, bar["y1"] + 1):
            if sum(dark(x, y) for x in columns) > 0.3 * len(columns):
                return False
        return True

    bars = [b for b in bars if isolated(b)]
    if not bars:
        print("no thin horizontal line in the middle of the image")
        return 2
    fraction = min(bars, key=lambda b: b["x0"])
    plus = [b for b in bars if b["x0"] > fraction["x1"] + 1 and abs(b["y0"] - fraction["y0"]) < em]
    x0, x1 = fraction["x0"], fraction["x1"]
    above = [y for y in range(max(0, fraction["y0"] - int(2 * em)), fraction["y0"])
             if any(dark(x, y) for x in range(x0, x1))]
    below = [y for y in range(fraction["y1"] + 1, min(height, fraction["y1"] + 1 + int(2 * em)))
             if any(dark(x, y) for x in range(x0, x1))]
    if not above or not below:
        print("no numerator or no denominator at the bar %s" % fraction)
        return 1
    gap_above = (fraction["y0"] - max(above) - 1) / em
    gap_below = (min(below) - fraction["y1"] - 1) / em
    ok = 0.08 <= gap_above <= 0.45 and 0.08 <= gap_below <= 0.45
    report = "bar rows %d-%d, gaps %.3f and %.3f font sizes" % (
        fraction["y0"], fraction["y1"], gap_above, gap_below)
    if plus:
        p = min(plus, key=lambda b: b["x0"])
        offset = ((p["y0"] + p["y1"]) - (fraction["y0"] + fraction["y1"])) / 2 / em
        report += ", the bar of + %.3f font sizes below it" % offset
        ok = ok and abs(offset) <= 0.1
    else:
        report += ", no bar of +"
        ok = False
    print(report)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
