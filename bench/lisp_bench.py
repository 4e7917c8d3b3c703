#!/usr/bin/env python3
"""Times the Lisp interpreter of orvaline against GNU Guile 3.0 interpreting
the same programs (--no-auto-compile): naive recursive fib(25), and building
a 1e6-element list and reversing it. Both scripts print lines
"BENCH <id> <seconds> <count> <check>" timed inside the process; the median
of several runs is shown with the ratio orvaline time / Guile time (below 3
is the aim). Never fails because of a time or a missing peer."""

import argparse
import os
import shutil
import statistics
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CASES = os.path.join(HERE, "cases")


def run(command, stdin_path=None):
    try:
        with open(stdin_path, "rb") if stdin_path else open(os.devnull, "rb") as stdin:
            out = subprocess.run(command, stdin=stdin, capture_output=True, timeout=600, cwd=CASES).stdout
    except (OSError, subprocess.TimeoutExpired):
        return {}
    result = {}
    for line in out.decode("utf-8", "replace").splitlines():
        parts = line.split()
        if len(parts) >= 5 and parts[0] == "BENCH":
            result[parts[1]] = (float(parts[2]), parts[4])
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    orvaline = os.path.join(ROOT, args.build, "shell", "orvaline")
    guile = shutil.which("guile-3.0") or shutil.which("guile")
    times = {"orvaline": {}, "guile": {}}
    checks = {"orvaline": {}, "guile": {}}
    for _ in range(args.runs):
        for name, command, stdin in (
            ("orvaline", [orvaline], os.path.join(CASES, "lisp.zem")),
            ("guile", [guile, "--no-auto-compile", os.path.join(CASES, "lisp.scm")] if guile else None, None),
        ):
            if command is None:
                continue
            for key, (seconds, check) in run(command, stdin).items():
                times[name].setdefault(key, []).append(seconds)
                checks[name][key] = check
    print(f"{'case':<16}{'orvaline s':>12}{'guile s':>12}{'ratio':>8}  check")
    for key in ("lisp_fib25", "lisp_list_1e6"):
        o = times["orvaline"].get(key)
        g = times["guile"].get(key)
        om = statistics.median(o) if o else None
        gm = statistics.median(g) if g else None
        ratio = f"{om / gm:.1f}" if om and gm else "n/a"
        same = checks["orvaline"].get(key) == checks["guile"].get(key)
        print(f"{key:<16}{om if om else float('nan'):>12.3f}{gm if gm else float('nan'):>12.3f}{ratio:>8}  "
              f"{'same' if same else 'differs'}")


if __name__ == "__main__":
    main()
