#!/usr/bin/env python3
"""Screen redraw of a figure beside its PDF export: a line of 1e6 points
painted into the 640 x 480 off-screen image of a figure view, and the same
line exported as a 400 x 300 point PDF page, by the driver
bench/cases/screen_redraw.cpp (target screen_redraw_bench, built with the
graphical program) on the offscreen Qt platform.

Per case: the median time (paint: layout, redraw and drawing as after a
resize; repaint: the drawing alone; export: the whole PDF export), the
process's peak resident memory and its growth over the peak after the
figure was made. No time is asserted; the script always exits 0.

Usage: python3 bench/screen_bench.py [--build build] [--runs 5]
"""

import argparse
import datetime
import json
import os
import platform
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from export_bench import fmt_mb, fmt_ms, run_child  # noqa: E402


def bench_values(text):
    """Every "BENCH name value" line, the values of one name in a list."""
    values = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[0] == "BENCH":
            try:
                values.setdefault(parts[1], []).append(float(parts[2]))
            except ValueError:
                pass
    return values


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"), help="build directory")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--out", default=os.path.join(HERE, "results"),
                    help="folder of screen-latest.json (empty: none written)")
    opts = ap.parse_args()
    driver = os.path.join(os.path.abspath(opts.build), "bench", "screen_redraw_bench")
    if not os.path.exists(driver):
        print("screen_redraw_bench not found at %s (it is built with the graphical program)" % driver)
        return 0
    os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
    os.environ.setdefault("QT_SCALE_FACTOR", "1")
    os.environ.setdefault("QT_FONT_DPI", "96")
    print("Line of 1e6 points: screen redraw (640 x 480 image) and PDF export (400 x 300 pt),")
    print("%d runs each (medians; peak: the whole process, growth: over the figure's set-up)" % opts.runs)
    head = "%-10s %-28s %10s %9s %10s" % ("case", "what", "ms", "peak MB", "growth MB")
    print(head)
    print("-" * len(head))
    rows = []
    folder = tempfile.mkdtemp(prefix="orv_screen_bench_")
    try:
        for mode, timings in (("screen", (("paint", "paint after a resize"),
                                          ("repaint", "repaint, same size"))),
                              ("pdf", (("export", "PDF export"),))):
            code, out, err, peak = run_child([driver, mode, str(opts.runs)], folder, "")
            values = bench_values(out)
            if code != 0:
                message = (err.strip().splitlines() or ["exit status %d" % code])[-1]
                print("%-10s error: %s" % (mode, message))
                rows.append({"case": mode, "error": message})
                continue
            setup = values.get("setup_kb", [None])[0]
            growth = peak - setup if peak is not None and setup is not None else None
            for name, label in timings:
                times = values.get(name, [])
                median = statistics.median(times) if times else None
                print("%-10s %-28s %10s %9s %10s" % (mode, label, fmt_ms(median), fmt_mb(peak),
                                                     fmt_mb(growth)))
                rows.append({"case": mode, "what": name, "seconds": median, "peak_kb": peak,
                             "growth_kb": growth})
    finally:
        try:
            os.rmdir(folder)
        except OSError:
            pass
    if opts.out:
        os.makedirs(opts.out, exist_ok=True)
        path = os.path.join(opts.out, "screen-latest.json")
        with open(path, "w") as f:
            json.dump({"date": datetime.datetime.now().isoformat(timespec="seconds"),
                       "host": platform.node(), "runs": opts.runs, "rows": rows}, f, indent=1)
        print("\nResults: %s" % os.path.relpath(path, ROOT))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as e:  # the benchmarks never fail the build
        print("screen benchmark failed: %r" % e, file=sys.stderr)
        sys.exit(0)
