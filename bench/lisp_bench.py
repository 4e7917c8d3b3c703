#!/usr/bin/env python3
"""Times the Lisp interpreter of orvaline against GNU Guile 3.0 interpreting
the same programs (--no-auto-compile): naive recursive fib(25), and building
a 1e6-element list and reversing it. Both scripts print lines
"BENCH <id> <seconds> <count> <check>" timed inside the process; the median
of several runs is shown with the ratio orvaline time / Guile time (within
2 is the aim), and each program's peak resident memory over its runs (both
cases run in one process). Never fails because of a time or a missing peer."""

import argparse
import os
import shutil
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CASES = os.path.join(HERE, "cases")

sys.path.insert(0, HERE)
from bench_proc import run_child  # noqa: E402


def run(command, stdin_path=None):
    """The BENCH lines of one run, and its peak resident kB (or None)."""
    code, out, _, peak = run_child(command, CASES, stdin_path=stdin_path, timeout=600)
    if code < 0:
        return {}, None
    result = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 5 and parts[0] == "BENCH":
            result[parts[1]] = (float(parts[2]), parts[4])
    return result, peak


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    orvaline = os.path.join(ROOT, args.build, "shell", "orvaline")
    guile = shutil.which("guile-3.0") or shutil.which("guile")
    times = {"orvaline": {}, "guile": {}}
    checks = {"orvaline": {}, "guile": {}}
    peaks = {"orvaline": None, "guile": None}
    for _ in range(args.runs):
        for name, command, stdin in (
            ("orvaline", [orvaline], os.path.join(CASES, "lisp.zem")),
            ("guile", [guile, "--no-auto-compile", os.path.join(CASES, "lisp.scm")] if guile else None, None),
        ):
            if command is None:
                continue
            found, peak = run(command, stdin)
            if peak is not None:
                peaks[name] = max(peaks[name] or 0, peak)
            for key, (seconds, check) in found.items():
                times[name].setdefault(key, []).append(seconds)
                checks[name][key] = check
    print(f"{'case':<16}{'orvaline s':>12}{'guile s':>12}{'ratio':>8}  check")
    for key in ("lisp_fib25", "lisp_list_1e6"):
        o = times["orvaline"].get(key)
        g = times["guile"].get(key)
        om = statistics.median(o) if o else None
        gm = statistics.median(g) if g else None
        ratio = f"{om / gm:.1f}" if om and gm else "n/a"
        # No check to compare with when a program did not run (no Guile).
        if key not in checks["orvaline"] or key not in checks["guile"]:
            verdict = "n/a"
        else:
            verdict = "same" if checks["orvaline"][key] == checks["guile"][key] else "differs"
        print(f"{key:<16}{om if om else float('nan'):>12.3f}{gm if gm else float('nan'):>12.3f}{ratio:>8}  "
              f"{verdict}")
    print("peak resident memory: " + ", ".join(
        f"{name} {peaks[name] / 1024.0:.1f} MB" if peaks[name] is not None else f"{name} n/a"
        for name in ("orvaline", "guile")))


if __name__ == "__main__":
    main()
