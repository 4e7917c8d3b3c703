#!/usr/bin/env python3
"""Checks that nothing is drawn in the outermost columns of a rendered PPM
image: a text cut at the left or right edge of the page leaves ink there.

    ppm_edges.py IMAGE [--columns N] [--level L]

A pixel counts as ink when any of its channels is below L (default 160 of
255). Prints the first inked pixel of the N (default 2) columns at either
edge and exits 1 when there is one, 0 when the edges are clear, 2 when the
file cannot be read.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ppm_compare import as_rgb, read_ppm  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("image")
    ap.add_argument("--columns", type=int, default=2)
    ap.add_argument("--level", type=int, default=160)
    opts = ap.parse_args()
    try:
        w, h, _, c, p = read_ppm(opts.image)
    except (OSError, ValueError) as e:
        print("cannot read: %s" % e)
        return 2
    rgb = as_rgb(c, p)
    columns = list(range(min(opts.columns, w))) + list(range(max(w - opts.columns, 0), w))
    for x in columns:
        for y in range(h):
            i = 3 * (y * w + x)
            if min(rgb[i], rgb[i + 1], rgb[i + 2]) < opts.level:
                print("ink at the edge: pixel (%d, %d) is %s" % (x, y, tuple(rgb[i:i + 3])))
                return 1
    print("edges clear: %d columns at either side of %d x %d" % (opts.columns, w, h))
    return 0


if __name__ == "__main__":
    sys.exit(main())
