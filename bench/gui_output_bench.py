#!/usr/bin/env python3
"""Output in the graphical program beside the terminal: commands that write
much text, run in a command window (bench/cases/gui_output.cpp, target
gui_output_bench, on the offscreen Qt platform: the time from Enter to the
window painted with the new prompt) and by the terminal program with its
output going into a file (tic/toc around the command, the same work); and
1 MB of KVN markup shown in a markup text-output window (the window's
refresh and its paint).

The goal for the command window: at most three times the terminal's time
plus half a second ("goal" column); for the markup window: under 2 s. No
time is asserted; the script always exits 0.

Usage: python3 bench/gui_output_bench.py [--build build] [--runs 3]
"""

import argparse
import datetime
import json
import os
import platform
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from bench_proc import run_child  # noqa: E402

# name, what, the command.
COMMANDS = [
    ("disp_rand", "disp(rand(1000))", "disp(rand(1000))"),
    ("disp_loop", "for k = 1:1e5, disp(k), end", "for k = 1:1e5, disp(k), end"),
    ("long_line", "one line of 100,000 characters", "disp(repmat('0123456789', 1, 1e4))"),
    ("markup_cmd", "1 MB of markup, 55,000 spans (fd 4)",
     "fprintf(4, '%s', repmat('**bold** and text ', 1, 55000))"),
]
MARKUP_SPANS = 55000


def bench_values(text):
    values = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[0] == "BENCH":
            try:
                values.setdefault(parts[1], []).append(float(parts[2]))
            except ValueError:
                pass
    return values


def median(values):
    return statistics.median(values) if values else None


def fmt_s(value):
    return "n/a" if value is None else "%.3f" % value


def terminal_times(orvaline, command, runs, folder):
    """The terminal's times of a command, its output into a file."""
    text = "".join("tic; %s\nt = toc; fprintf(2, 'BENCH seconds %%.6f\\n', t);\n" % command
                   for _ in range(runs))
    code, out, err, _ = run_child([orvaline], folder, text)
    del out
    return bench_values(err).get("seconds", []), code


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"), help="build directory")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--out", default=os.path.join(HERE, "results"),
                    help="folder of gui-output-latest.json (empty: none written)")
    opts = ap.parse_args()
    build = os.path.abspath(opts.build)
    driver = os.path.join(build, "bench", "gui_output_bench")
    orvaline = os.path.join(build, "shell", "orvaline")
    if not os.path.exists(driver):
        print("gui_output_bench not found at %s (it is built with the graphical program)" % driver)
        return 0
    os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
    os.environ.setdefault("QT_SCALE_FACTOR", "1")
    os.environ.setdefault("QT_FONT_DPI", "96")
    folder = os.path.join(build, "bench")
    print("Output in the command window beside the terminal (into a file), seconds,")
    print("medians of %d runs; goal: the window within 3 x terminal + 0.5 s" % opts.runs)
    head = "%-38s %10s %10s %10s" % ("case", "terminal", "window", "goal")
    print(head)
    print("-" * len(head))
    rows = []
    for name, what, command in COMMANDS:
        term, code = terminal_times(orvaline, command, opts.runs, folder) \
            if os.path.exists(orvaline) else ([], -1)
        t_term = median(term)
        code, out, err, _ = run_child([driver, "command", command, str(opts.runs)], folder, "")
        window = bench_values(out).get("seconds", [])
        t_win = median(window)
        goal = 3 * t_term + 0.5 if t_term is not None else None
        if code != 0:
            print("%-38s error: %s" % (what, (err.strip().splitlines() or ["exit %d" % code])[-1]))
        print("%-38s %10s %10s %10s" % (what, fmt_s(t_term), fmt_s(t_win), fmt_s(goal)))
        rows.append({"case": name, "what": what, "terminal_seconds": t_term,
                     "window_seconds": t_win, "goal_seconds": goal})
    code, out, err, _ = run_child([driver, "outputwindow", str(MARKUP_SPANS), str(opts.runs)], folder, "")
    t_out = median(bench_values(out).get("seconds", []))
    what = "markup window: 1 MB, %d spans" % MARKUP_SPANS
    if code != 0:
        print("%-38s error: %s" % (what, (err.strip().splitlines() or ["exit %d" % code])[-1]))
    print("%-38s %10s %10s %10s" % (what, "", fmt_s(t_out), "2.000"))
    rows.append({"case": "markup_window", "what": what, "window_seconds": t_out, "goal_seconds": 2.0})
    if opts.out:
        os.makedirs(opts.out, exist_ok=True)
        path = os.path.join(opts.out, "gui-output-latest.json")
        with open(path, "w") as f:
            json.dump({"date": datetime.datetime.now().isoformat(timespec="seconds"),
                       "host": platform.node(), "runs": opts.runs, "rows": rows}, f, indent=1)
        print("\nResults: %s" % os.path.relpath(path, ROOT))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as e:  # the benchmarks never fail the build
        print("gui output benchmark failed: %r" % e, file=sys.stderr)
        sys.exit(0)
