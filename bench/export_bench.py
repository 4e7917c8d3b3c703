#!/usr/bin/env python3
"""Figure export: EPS and PDF files of a line of 1e6 points and of a
depth-sorted 200 x 200 surface, written by "::export", side by side with
gnuplot's cairo terminals (pdfcairo, epscairo) where gnuplot is installed
("n/a" otherwise). Also the plot commands themselves at the terminal: the
time from the command to the end of the redraw that follows it (through the
empty device table), optionally against another build (--compare, e.g. an
older one).

Per case and format: the export's time (median over the runs, measured in
the process: tic before the "::export" line, toc after it; gnuplot: its
time() around the plot of the same data read from a binary file, minus the
same plot on the null terminal "unknown"),
the process's peak resident memory, and the file's size.

Then the readers: the time Ghostscript and pdftoppm take to render our PDF
of each line (a smooth sine and a noisy one, 1e6 points each) at 150 dpi,
beside the same for gnuplot's PDF of the same data, in the same run
(median wall time over --read-runs runs, a run stopped at 900 s counted as
900 s; the goal: ours no more than 1.5 times gnuplot's). No time is asserted; the script always exits 0.

Usage: python3 bench/export_bench.py [--build build] [--runs 5] [--read-runs 3]
           [--compare DIR] [--no-gnuplot] [--no-readers]
"""

import argparse
import datetime
import json
import platform
import array
import math
import os
import shutil
import random
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_proc import run_child  # noqa: E402,F401

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# The figures: ZEM that builds the data, then the plot command (timed with
# the redraw that follows it); for gnuplot the same data, written once to a
# binary file, and the plot line that reads it.
CASES = [
    ("line 1e6", "x = linspace(0, 100, 1e6); y = sin(x);", "plot(x, y);",
     "line.bin", "plot 'line.bin' binary format='%float64%float64' with lines notitle"),
    # The noisy line comes from the file that gnuplot reads as well.
    ("noisy line 1e6",
     "fd = fopen('noisy.bin', 'rb'); v = fread(fd, Inf, 'double'); fclose(fd); "
     "x = v(1:2:end)'; y = v(2:2:end)'; clear v;",
     "plot(x, y);", "noisy.bin",
     "plot 'noisy.bin' binary format='%float64%float64' with lines notitle"),
    ("surface 200x200",
     "[X, Y] = meshgrid(linspace(-2, 2, 200)); Z = exp(-X.^2 - Y.^2);",
     "surf(X, Y, Z);", "surface.bin",
     "set pm3d depthorder\n"
     "splot 'surface.bin' binary array=(200,200) dx=4.0/199 dy=4.0/199 origin=(-2,-2,0) "
     "format='%float64' with pm3d notitle"),
]


def write_data(folder):
    """The binary files gnuplot reads: (x, y) pairs of the line and of the
    noisy line (the sine plus uniform noise of width 0.5, seeded), and the
    200 x 200 heights of the surface row after row."""
    n = 1000000
    with open(os.path.join(folder, "line.bin"), "wb") as f:
        values = array.array("d")
        for k in range(n):
            x = 100.0 * k / (n - 1)
            values.append(x)
            values.append(math.sin(x))
        f.write(values.tobytes())
    noise = random.Random(1)
    with open(os.path.join(folder, "noisy.bin"), "wb") as f:
        values = array.array("d")
        for k in range(n):
            x = 100.0 * k / (n - 1)
            values.append(x)
            values.append(math.sin(x) + 0.5 * (noise.random() - 0.5))
        f.write(values.tobytes())
    with open(os.path.join(folder, "surface.bin"), "wb") as f:
        values = array.array("d")
        for i in range(200):
            y = -2 + 4.0 * i / 199
            for j in range(200):
                x = -2 + 4.0 * j / 199
                values.append(math.exp(-x * x - y * y))
        f.write(values.tobytes())


FORMATS = [("pdf", "pdfcairo"), ("eps", "epscairo")]


def bench_lines(text):
    values = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[0] == "BENCH":
            try:
                values[parts[1]] = float(parts[2])
            except ValueError:
                pass
    return values


def orvaline_script(setup, plot, export_line):
    """ZEM lines: the data, the plot (timed up to the end of the redraw that
    follows the command), then, when given, the export host line between a
    tic and a toc."""
    lines = ["figure; %s" % setup, "tic; %s" % plot,
             "fprintf('BENCH plot %.6f\\n', toc);"]
    if export_line:
        lines += ["tic;", export_line, "fprintf('BENCH export %.6f\\n', toc);"]
    return "\n".join(lines) + "\n"


def run_orvaline(program, folder, setup, plot, fmt, runs):
    """Median export and plot times, the largest peak memory and the size of
    the file. Answers a dict; "error" holds the first problem."""
    name = "out." + fmt if fmt else None
    script = orvaline_script(setup, plot, "::export %s" % name if name else None)
    exports, plots, peaks = [], [], []
    size = None
    for _ in range(runs):
        if name and os.path.exists(os.path.join(folder, name)):
            os.remove(os.path.join(folder, name))
        code, out, err, peak = run_child([program], folder, script)
        values = bench_lines(out)
        if code != 0 or err.strip() or "plot" not in values or (name and "export" not in values):
            return {"error": (err.strip().splitlines() or ["exit status %d" % code])[0]}
        plots.append(values["plot"])
        if name:
            exports.append(values["export"])
            size = os.path.getsize(os.path.join(folder, name))
        if peak is not None:
            peaks.append(peak)
    return {"export": statistics.median(exports) if exports else None,
            "plot": statistics.median(plots), "peak_kb": max(peaks) if peaks else None,
            "size": size}


def gnuplot_script(terminal, output, plot):
    # 400 x 300 points, in inches.
    return ("set terminal %s size 5.5556in,4.1667in font ',9'\nset output '%s'\n"
            "t0 = time(0.0)\n%s\nunset output\nprint sprintf('BENCH export %%.6f', time(0.0) - t0)\n"
            % (terminal, output, plot))


def run_gnuplot(gnuplot, folder, plot, fmt, terminal, runs):
    name = "gnuplot." + fmt
    with_output, without, peaks = [], [], []
    for _ in range(runs):
        code, out, err, peak = run_child([gnuplot], folder, gnuplot_script(terminal, name, plot))
        values = bench_lines(out + "\n" + err)
        if code != 0 or "export" not in values:
            return {"error": (err.strip().splitlines() or ["exit status %d" % code])[0]}
        with_output.append(values["export"])
        if peak is not None:
            peaks.append(peak)
        # The same plot on the null terminal: sampling and set-up alone.
        code, out, err, _ = run_child([gnuplot], folder,
                                      "set terminal unknown\nt0 = time(0.0)\n%s\n"
                                      "print sprintf('BENCH export %%.6f', time(0.0) - t0)\n" % plot)
        values = bench_lines(out + "\n" + err)
        if code == 0 and "export" in values:
            without.append(values["export"])
    export = statistics.median(with_output) - (statistics.median(without) if without else 0)
    return {"export": max(export, 0.0), "peak_kb": max(peaks) if peaks else None,
            "size": os.path.getsize(os.path.join(folder, name))}


# The readers: each renders every page at 150 dpi and throws the image away.
READERS = [
    ("gs", ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ppmraw", "-r150",
            "-o", os.devnull]),
    ("pdftoppm", ["pdftoppm", "-r", "150"]),
]


READ_LIMIT = 900  # seconds: a reader that takes longer is stopped


def time_reader(command, path, runs):
    """Median wall time of the reader on the file, or an error text; a run
    stopped at the limit counts as the limit (and no more runs follow)."""
    times = []
    for _ in range(runs):
        start = time.monotonic()
        try:
            done = subprocess.run(command + [path], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, timeout=READ_LIMIT)
        except subprocess.TimeoutExpired:
            times.append(float(READ_LIMIT))
            break
        elapsed = time.monotonic() - start
        if done.returncode != 0:
            return None, (done.stderr.decode("latin-1").strip().splitlines() or
                          ["exit status %d" % done.returncode])[0]
        times.append(elapsed)
    return statistics.median(times), None


def bench_readers(kept, runs, records):
    """Reading times of the PDF files kept: {case: (ours, gnuplot's)}."""
    print()
    print("Reading the PDF files of the lines, 150 dpi, %d runs each (medians, s)" % runs)
    head = "%-16s %-9s %10s %11s %9s" % ("case", "reader", "Orv s", "gnuplot s", "Orv/gp")
    print(head)
    print("-" * len(head))
    for label, (ours, theirs) in kept.items():
        for name, command in READERS:
            if shutil.which(command[0]) is None:
                print("%-16s %-9s %10s" % (label, name, "not installed"))
                continue
            orv, orv_error = time_reader(command, ours, runs) if ours else (None, "no file")
            gp, gp_error = time_reader(command, theirs, runs) if theirs else (None, "no file")
            ratio = "%.2f" % (orv / gp) if orv is not None and gp else "n/a"
            print("%-16s %-9s %10s %11s %9s" % (
                label, name, "%.2f" % orv if orv is not None else "error",
                "%.2f" % gp if gp is not None else "n/a", ratio))
            for who, error in (("orvaline", orv_error), ("gnuplot", gp_error)):
                if error and error != "no file":
                    print("    %s: %s" % (who, error))
            records.append({"case": label, "reader": name, "orvaline_s": orv,
                            "gnuplot_s": gp})


def fmt_ms(seconds):
    if seconds is None:
        return "n/a"
    ms = seconds * 1e3
    return "%.0f" % ms if ms >= 100 else ("%.1f" % ms if ms >= 10 else "%.2f" % ms)


def fmt_mb(kb):
    return "n/a" if kb is None else "%.1f" % (kb / 1024.0)


def fmt_size(n):
    if n is None:
        return "n/a"
    return "%.2f MB" % (n / 1e6) if n >= 1e6 else "%.1f kB" % (n / 1e3)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"), help="build directory")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--compare", default="",
                    help="another build directory whose plot times are shown beside")
    ap.add_argument("--no-gnuplot", action="store_true")
    ap.add_argument("--read-runs", type=int, default=3,
                    help="runs of each reader on each file")
    ap.add_argument("--no-readers", action="store_true",
                    help="leave out the reading times of Ghostscript and pdftoppm")
    ap.add_argument("--out", default=os.path.join(HERE, "results"),
                    help="folder of export-latest.json (empty: none written)")
    opts = ap.parse_args()
    program = os.path.join(os.path.abspath(opts.build), "shell", "orvaline")
    if not os.path.exists(program):
        print("orvaline not found at %s" % program)
        return 0
    other = os.path.join(os.path.abspath(opts.compare), "shell", "orvaline") if opts.compare else ""
    gnuplot = None if opts.no_gnuplot else shutil.which("gnuplot")
    folder = tempfile.mkdtemp(prefix="orv_export_bench_")
    try:
        print("Export of figures, %d runs each (medians; peak: the whole process)" % opts.runs)
        head = "%-16s %-4s %10s %10s %10s %9s %9s %11s %11s" % (
            "case", "fmt", "Orv ms", "gnuplot ms", "gp/Orv", "Orv MB", "gp MB", "Orv size",
            "gp size")
        print(head)
        print("-" * len(head))
        plot_rows = []
        records = []
        kept = {}  # line case: (our PDF, gnuplot's PDF), for the readers
        write_data(folder)
        for label, setup, plot, _, gp_plot in CASES:
            for fmt, terminal in FORMATS:
                orv = run_orvaline(program, folder, setup, plot, fmt, opts.runs)
                gp = run_gnuplot(gnuplot, folder, gp_plot, fmt, terminal, opts.runs) if gnuplot \
                    else {"error": "not installed"}
                ratio = "n/a"
                if orv.get("export") and gp.get("export") is not None:
                    ratio = "%.2f" % (gp["export"] / orv["export"])
                print("%-16s %-4s %10s %10s %10s %9s %9s %11s %11s" % (
                    label, fmt, "error" if "error" in orv else fmt_ms(orv["export"]),
                    fmt_ms(gp.get("export")), ratio,
                    fmt_mb(orv.get("peak_kb")), fmt_mb(gp.get("peak_kb")),
                    fmt_size(orv.get("size")), fmt_size(gp.get("size"))))
                records.append({"case": label, "format": fmt, "orvaline": orv, "gnuplot": gp})
                if fmt == "pdf" and "line" in label:
                    ours = theirs = None
                    if "error" not in orv:
                        ours = os.path.join(folder, "orv_%d.pdf" % len(kept))
                        shutil.copyfile(os.path.join(folder, "out.pdf"), ours)
                    if gnuplot and "error" not in gp:
                        theirs = os.path.join(folder, "gnuplot_%d.pdf" % len(kept))
                        shutil.copyfile(os.path.join(folder, "gnuplot.pdf"), theirs)
                    kept[label] = (ours, theirs)
                if "error" in orv:
                    print("    orvaline: %s" % orv["error"])
                if gnuplot and "error" in gp:
                    print("    gnuplot: %s" % gp["error"])
            # The plot command with the terminal's redraw (no export).
            now = run_orvaline(program, folder, setup, plot, None, opts.runs)
            before = run_orvaline(other, folder, setup, plot, None, opts.runs) if other else None
            plot_rows.append((label, plot, now, before))
        if not gnuplot:
            print("gnuplot not found: its columns say n/a.")
        if not opts.no_readers:
            bench_readers(kept, max(opts.read_runs, 1), records)
        print()
        print("Plot command and the redraw after it (empty device table), ms")
        print("%-16s %-16s %10s %10s %9s" % ("case", "command", "this", "compared", "peak MB"))
        for label, plot, now, before in plot_rows:
            print("%-16s %-16s %10s %10s %9s" % (
                label, plot, "error" if "error" in now else fmt_ms(now["plot"]),
                "-" if before is None else ("error" if "error" in before else fmt_ms(before["plot"])),
                fmt_mb(now.get("peak_kb"))))
            records.append({"case": label, "plot": plot, "orvaline": now, "compared": before})
        if opts.out:
            os.makedirs(opts.out, exist_ok=True)
            path = os.path.join(opts.out, "export-latest.json")
            with open(path, "w") as f:
                json.dump({"date": datetime.datetime.now().isoformat(timespec="seconds"),
                           "host": platform.node(), "runs": opts.runs,
                           "gnuplot": bool(gnuplot), "rows": records}, f, indent=1)
            print("\nResults: %s" % os.path.relpath(path, ROOT))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as e:  # the benchmarks never fail the build
        print("export benchmark failed: %r" % e, file=sys.stderr)
        sys.exit(0)
