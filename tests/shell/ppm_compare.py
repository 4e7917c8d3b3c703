#!/usr/bin/env python3
"""Compares a rendered PPM image with an approved one, pixel by pixel.
Either may be gzip-compressed (a name ending in ".gz").

    ppm_compare.py RENDERED APPROVED [--tolerance T] [--allowed N] [--diff OUT]

A pixel differs when any of its channels differs by more than T (default
48 of 255). Prints the size, the worst pixel (its position, both colours
and the difference) and the number of pixels over the tolerance. Exits 0
when at most N pixels (default 0.01 % of the image) are over it, 1 when more
are or the sizes differ, 2 when a file cannot be read. With --diff, writes a
PPM that shows the differing pixels in red over a faint copy of the approved
image.
"""

import argparse
import gzip
import sys


def read_ppm(path):
    """(width, height, maxval, channels, bytes) of a binary PPM (P6) or PGM
    (P5) file with samples of one byte, gzip-compressed when its name ends
    in ".gz"."""
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rb") as f:
        data = f.read()
    fields = []
    at = 0
    while len(fields) < 4:
        while at < len(data) and data[at:at + 1].isspace():
            at += 1
        if at < len(data) and data[at:at + 1] == b"#":
            while at < len(data) and data[at:at + 1] not in (b"\n", b"\r"):
                at += 1
            continue
        start = at
        while at < len(data) and not data[at:at + 1].isspace():
            at += 1
        if start == at:
            raise ValueError("%s: the header ends early" % path)
        fields.append(data[start:at])
    magic = fields[0]
    if magic not in (b"P6", b"P5"):
        raise ValueError("%s: not a binary PPM or PGM file" % path)
    width, height, maxval = int(fields[1]), int(fields[2]), int(fields[3])
    if not (0 < maxval < 256):
        raise ValueError("%s: samples of more than one byte" % path)
    channels = 3 if magic == b"P6" else 1
    pixels = data[at + 1:at + 1 + width * height * channels]
    if len(pixels) != width * height * channels:
        raise ValueError("%s: %d of %d sample bytes" % (path, len(pixels), width * height * channels))
    return width, height, maxval, channels, pixels


def as_rgb(channels, pixels):
    if channels == 3:
        return pixels
    return bytes(b for v in pixels for b in (v, v, v))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("rendered")
    ap.add_argument("approved")
    ap.add_argument("--tolerance", type=int, default=48)
    ap.add_argument("--allowed", type=int, default=-1,
                    help="pixels allowed over the tolerance (default 0.01 %% of the image)")
    ap.add_argument("--diff", default="")
    opts = ap.parse_args()
    try:
        w1, h1, _, c1, p1 = read_ppm(opts.rendered)
        w2, h2, _, c2, p2 = read_ppm(opts.approved)
    except (OSError, ValueError) as e:
        print("cannot compare: %s" % e)
        return 2
    if (w1, h1) != (w2, h2):
        print("sizes differ: rendered %d x %d, approved %d x %d" % (w1, h1, w2, h2))
        return 1
    a, b = as_rgb(c1, p1), as_rgb(c2, p2)
    allowed = opts.allowed if opts.allowed >= 0 else (w1 * h1) // 10000
    worst, worst_at, over = -1, 0, 0
    marks = bytearray(w1 * h1)
    for k in range(w1 * h1):
        i = 3 * k
        d = max(abs(a[i] - b[i]), abs(a[i + 1] - b[i + 1]), abs(a[i + 2] - b[i + 2]))
        if d > worst:
            worst, worst_at = d, k
        if d > opts.tolerance:
            over += 1
            marks[k] = 1
    x, y = worst_at % w1, worst_at // w1
    i = 3 * worst_at
    print("%d x %d; worst pixel at (%d, %d): rendered %s, approved %s, difference %d; "
          "%d pixels over %d (%d allowed)" % (
              w1, h1, x, y, tuple(a[i:i + 3]), tuple(b[i:i + 3]), worst, over, opts.tolerance,
              allowed))
    if opts.diff:
        out = bytearray()
        for k in range(w1 * h1):
            if marks[k]:
                out += b"\xff\x00\x00"
            else:
                i = 3 * k
                out += bytes(255 - (255 - v) // 4 for v in b[i:i + 3])
        with open(opts.diff, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (w1, h1))
            f.write(out)
    return 0 if over <= allowed else 1


if __name__ == "__main__":
    sys.exit(main())
