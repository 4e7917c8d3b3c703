#!/usr/bin/env python3
"""Runs the same work in orvaline and its peers (Octave, Lua 5.4, a C++
baseline) side by side, takes medians over several runs, prints one table and
writes the numbers to bench/results/ (a dated JSON and CSV, plus latest.*).

Every case script prints lines "BENCH <id> <seconds> <count> <check>": the
time of the timed region (measured inside the process, tic/toc or os.clock),
how many iterations or operations it covered, and a checksum of the result
("nan" when there is nothing to compare). The runner divides, takes the
median over the runs and compares the checksums across programs.

A missing peer shows "n/a"; a case that fails in orvaline shows "error".
The runner itself always exits 0: no time is ever asserted.
"""

import argparse
import csv
import datetime
import json
import math
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_proc import run_child  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CASES_DIR = os.path.join(HERE, "cases")

OCTAVE_FLAGS = ["-q", "-f", "-W", "--no-gui", "--no-history"]

# Each row: id (as printed by the scripts), case number, label, unit for the
# table ("ns" per iteration or "ms" per operation), the script stem that
# produces it, which peers run it, and the target as (ratio column, bound).
# Ratios are peer time / orvaline time: above 1 means orvaline is faster.
# Rows whose checksums differ between Orvaline and its peers by design.
UNCOMPARED = {"sprintf_1e6"}

ROWS = [
    ("scalar_loop", 1, "scalar loop s=s+i, 1e7", "ns", "scalar_loop",
     ("octave", "lua", "cpp"), [("octave", 30.0), ("lua", 1.0 / 3.0)]),
    ("indexed_assign", 2, "x(i)=i into zeros(1,1e6)", "ns", "indexed_assign",
     ("octave", "lua"), [("octave", 30.0)]),
    ("user_call", 3, "1e6 calls of y=x+1 function", "ns", "user_call",
     ("octave", "lua"), [("octave", 30.0)]),
    ("struct_field", 4, "s.a(k)=k, 1e6", "ns", "struct_field",
     ("octave", "lua"), [("octave", 30.0)]),
    ("plus_1e7", 5, "y = x + 1, 1e7 elements", "ms", "vector_ops",
     ("octave",), [("octave", 1.0 / 1.5)]),
    ("sum_1e7", 5, "sum(x), 1e7 elements", "ms", "vector_ops",
     ("octave",), [("octave", 1.0 / 1.5)]),
    ("solve_100", 6, "A\\b, n=100", "ms", "dense", ("octave",), [("octave", 1.0 / 3.0)]),
    ("solve_300", 6, "A\\b, n=300", "ms", "dense", ("octave",), [("octave", 1.0 / 3.0)]),
    ("det_100", 6, "det, n=100", "ms", "dense", ("octave",), [("octave", 1.0 / 3.0)]),
    ("det_300", 6, "det, n=300", "ms", "dense", ("octave",), [("octave", 1.0 / 3.0)]),
    ("inv_100", 6, "inv, n=100", "ms", "dense", ("octave",), [("octave", 1.0 / 3.0)]),
    ("inv_300", 6, "inv, n=300", "ms", "dense", ("octave",), [("octave", 1.0 / 3.0)]),
    ("eig_100", 6, "eig (ZEM builtin), n=100", "ms", "dense", ("octave",), [("octave", 1.0 / 3.0)]),
    ("eig_300", 6, "eig (ZEM builtin), n=300", "ms", "dense", ("octave",), [("octave", 1.0 / 3.0)]),
    ("svd_100", 6, "svd values (ZEM builtin), n=100", "ms", "dense", ("octave",), [("octave", 1.0 / 3.0)]),
    ("svd_300", 6, "svd values (ZEM builtin), n=300", "ms", "dense", ("octave",), [("octave", 1.0 / 3.0)]),
    ("kernel_eig_100", 6, "eig(A) builtin, rand(n)*2-1, n=100", "ms", "dense", ("octave",), [("octave", 1.0 / 3.0)]),
    ("kernel_eig_300", 6, "eig(A) builtin, rand(n)*2-1, n=300", "ms", "dense", ("octave",), [("octave", 1.0 / 3.0)]),
    ("kernel_svd_100", 6, "[U,S,V]=svd(A) builtin, rand(n)*2-1, n=100", "ms", "dense", ("octave",), [("octave", 1.0 / 3.0)]),
    ("kernel_svd_300", 6, "[U,S,V]=svd(A) builtin, rand(n)*2-1, n=300", "ms", "dense", ("octave",), [("octave", 1.0 / 3.0)]),
    ("fft_65536", 6, "fft, 2^16 points", "ms", "dense", ("octave",), [("octave", 0.5)]),
    ("fft_100000", 6, "fft, 1e5 points", "ms", "dense", ("octave",), [("octave", 0.5)]),
    ("sort_1e6", 6, "sort, 1e6 values", "ms", "dense", ("octave",), [("octave", 1.0 / 3.0)]),
    ("median_1e6", 6, "median, 1e6 values", "ms", "dense", ("octave",), [("octave", 1.0 / 3.0)]),
    # Dense products and factorisations (bench/cases/linalg.*): the products
    # and factorisations rest on the blocked matrix product.
    ("matmul_100", 6, "A*B, n=100", "ms", "linalg", ("octave",), [("octave", 1.0 / 3.0)]),
    ("ldiv_100", 6, "x=A\\b, n=100", "ms", "linalg", ("octave",), [("octave", 1.0 / 3.0)]),
    ("lu_100", 6, "[L,U,P]=lu(A), n=100", "ms", "linalg", ("octave",), [("octave", 1.0 / 3.0)]),
    ("chol_100", 6, "chol(A*A'+n*I), n=100", "ms", "linalg", ("octave",), [("octave", 1.0 / 3.0)]),
    ("qr_100", 6, "[Q,R]=qr(A), n=100", "ms", "linalg", ("octave",), [("octave", 1.0 / 3.0)]),
    ("matmul_300", 6, "A*B, n=300", "ms", "linalg", ("octave",), [("octave", 1.0 / 3.0)]),
    ("ldiv_300", 6, "x=A\\b, n=300", "ms", "linalg", ("octave",), [("octave", 1.0 / 3.0)]),
    ("lu_300", 6, "[L,U,P]=lu(A), n=300", "ms", "linalg", ("octave",), [("octave", 1.0 / 3.0)]),
    ("chol_300", 6, "chol(A*A'+n*I), n=300", "ms", "linalg", ("octave",), [("octave", 1.0 / 3.0)]),
    ("qr_300", 6, "[Q,R]=qr(A), n=300", "ms", "linalg", ("octave",), [("octave", 1.0 / 3.0)]),
    ("matmul_1000", 6, "A*B, n=1000", "ms", "linalg", ("octave",), [("octave", 0.8)]),
    ("ldiv_1000", 6, "x=A\\b, n=1000", "ms", "linalg", ("octave",), [("octave", 0.8)]),
    ("lu_1000", 6, "[L,U,P]=lu(A), n=1000", "ms", "linalg", ("octave",), [("octave", 0.8)]),
    ("chol_1000", 6, "chol(A*A'+n*I), n=1000", "ms", "linalg", ("octave",), [("octave", 0.8)]),
    ("qr_1000", 6, "[Q,R]=qr(A), n=1000", "ms", "linalg", ("octave",), [("octave", 0.8)]),
    ("ode45_vdp", 9, "ode45 Van der Pol mu=1, [0 20]", "ms", "drivers", ("octave",), [("octave", 10.0)]),
    ("fminsearch_rosen", 9, "fminsearch Rosenbrock from [-1.2 1]", "ms", "drivers", ("octave",), [("octave", 10.0)]),
    ("quad_smooth", 9, "quad exp(-x^2)cos(3x) on [0 2]", "ms", "drivers", ("octave",), [("octave", 10.0)]),
    ("startup", 7, "start-up, whole process", "ms", "startup", ("octave", "lua"), [("octave", 20.0)]),
    ("sprintf_1e6", 8, "sprintf('%g ', 1e6 values)", "ms", "text_output", ("octave",), []),
    ("dump_1e6", 8, "dumpvar 1e6 (Octave: mat2str(x,17))", "ms", "text_output", ("octave",), []),
    # Eigenvalues, eigenvectors and singular values (bench/cases/eigsvd.*):
    # bench_matrix(n), S = A + A' for the symmetric rows; the checks are
    # order-free sums, multiplied by 0 when a factor's residual is not small.
    ("eig_gen_100", 11, "eig(A), n=100", "ms", "eigsvd", ("octave",), [("octave", 1.0 / 3.0)]),
    ("eig_sym_100", 11, "eig(S) symmetric, n=100", "ms", "eigsvd", ("octave",), [("octave", 1.0 / 3.0)]),
    ("eigvec_sym_100", 11, "[V,D]=eig(S) symmetric, n=100", "ms", "eigsvd", ("octave",), [("octave", 1.0 / 3.0)]),
    ("svd_val_100", 11, "svd(A), n=100", "ms", "eigsvd", ("octave",), [("octave", 1.0 / 3.0)]),
    ("svd_usv_100", 11, "[U,S,V]=svd(A), n=100", "ms", "eigsvd", ("octave",), [("octave", 1.0 / 3.0)]),
    ("eig_gen_300", 11, "eig(A), n=300", "ms", "eigsvd", ("octave",), [("octave", 1.0 / 3.0)]),
    ("eig_sym_300", 11, "eig(S) symmetric, n=300", "ms", "eigsvd", ("octave",), [("octave", 1.0 / 3.0)]),
    ("eigvec_sym_300", 11, "[V,D]=eig(S) symmetric, n=300", "ms", "eigsvd", ("octave",), [("octave", 1.0 / 3.0)]),
    ("svd_val_300", 11, "svd(A), n=300", "ms", "eigsvd", ("octave",), [("octave", 1.0 / 3.0)]),
    ("svd_usv_300", 11, "[U,S,V]=svd(A), n=300", "ms", "eigsvd", ("octave",), [("octave", 1.0 / 3.0)]),
    ("eig_gen_1000", 11, "eig(A), n=1000", "ms", "eigsvd", ("octave",), [("octave", 1.0)]),
    ("eig_sym_1000", 11, "eig(S) symmetric, n=1000", "ms", "eigsvd", ("octave",), [("octave", 0.6)]),
    ("eigvec_sym_1000", 11, "[V,D]=eig(S) symmetric, n=1000", "ms", "eigsvd", ("octave",), [("octave", 0.6)]),
    ("svd_val_1000", 11, "svd(A), n=1000", "ms", "eigsvd", ("octave",), [("octave", 0.6)]),
    ("svd_usv_1000", 11, "[U,S,V]=svd(A), n=1000", "ms", "eigsvd", ("octave",), [("octave", 0.6)]),
    ("eigvec_100", 11, "[V,D]=eig(A), n=100", "ms", "eigsvd", ("octave",), [("octave", 1.0 / 3.0)]),
    ("eigvec_200", 11, "[V,D]=eig(A), n=200", "ms", "eigsvd", ("octave",), [("octave", 0.5)]),
    ("eigvec_300", 11, "[V,D]=eig(A), n=300", "ms", "eigsvd", ("octave",), [("octave", 1.0 / 3.0)]),
    ("eigvec_1000", 11, "[V,D]=eig(A), n=1000", "ms", "eigsvd", ("octave",), [("octave", 0.6)]),
    # Hessenberg reduction with its orthogonal factor (bench/cases/eigsvd.*);
    # the check is the sum of the moduli of H's diagonal and subdiagonal
    # (free of the factor's signs), 0 when a residual is not small.
    ("hess_300", 11, "[P,H]=hess(A), n=300", "ms", "eigsvd", ("octave",), [("octave", 1.0 / 3.0)]),
    ("hess_1000", 11, "[P,H]=hess(A), n=1000", "ms", "eigsvd", ("octave",), [("octave", 1.0 / 3.0)]),
    # Method calls on a builtin class (qnorm of a quaternion, found through
    # the object's class) against plain builtin calls of the same library;
    # no peer: the aim is a method call within 2x of a plain call.
    ("method_call", 12, "1e6 method calls qnorm(q) on a builtin class", "ns", "method_call", (), []),
    ("plain_builtin_call", 12, "1e6 plain builtin calls isquaternion(q)", "ns", "method_call", (), []),
    # KVN conversion of one 5 MB line without break points (the word wrap's
    # worst case); no peer, the goal is well under 2 s each.
    ("kvn_word_text", 10, "KVN 5 MB word -> text", "ms", "kvn_convert", (), []),
    ("kvn_word_html", 10, "KVN 5 MB word -> HTML", "ms", "kvn_convert", (), []),
    ("kvn_word_rtf", 10, "KVN 5 MB word -> RTF", "ms", "kvn_convert", (), []),
    ("kvn_word_latex", 10, "KVN 5 MB word -> LaTeX", "ms", "kvn_convert", (), []),
    ("kvn_links_text", 10, "KVN '[[' x 2.6e6 (5 MB) -> text", "ms", "kvn_convert", (), []),
    ("kvn_links_html", 10, "KVN '[[' x 2.6e6 (5 MB) -> HTML", "ms", "kvn_convert", (), []),
    ("kvn_links_rtf", 10, "KVN '[[' x 2.6e6 (5 MB) -> RTF", "ms", "kvn_convert", (), []),
    ("kvn_links_latex", 10, "KVN '[[' x 2.6e6 (5 MB) -> LaTeX", "ms", "kvn_convert", (), []),
    # 5 MB of "|" (a table row of 5e6 cells) through the converter object,
    # whose buffer grows until the output fits (about 200 MB of RTF).
    ("kvn_pipes_text", 10, "KVN '|' x 5.2e6 (5 MB) -> text", "ms", "kvn_convert", (), []),
    ("kvn_pipes_html", 10, "KVN '|' x 5.2e6 (5 MB) -> HTML", "ms", "kvn_convert", (), []),
    ("kvn_pipes_rtf", 10, "KVN '|' x 5.2e6 (5 MB) -> RTF", "ms", "kvn_convert", (), []),
    ("kvn_pipes_latex", 10, "KVN '|' x 5.2e6 (5 MB) -> LaTeX", "ms", "kvn_convert", (), []),
]

SCRIPTS = ["scalar_loop", "indexed_assign", "user_call", "struct_field",
           "vector_ops", "dense", "linalg", "eigsvd", "text_output", "drivers", "kvn_convert",
           "method_call"]

# Cases of the libraries that ZEM cannot reach in full (the KVN formats other
# than the display one): a C++ program built beside orvaline prints the BENCH
# lines and stands in the orvaline column. Script name -> program in the build.
NATIVE = {"kvn_convert": os.path.join("bench", "kvn_convert_bench")}

# Engine block per script (--mem-min, --mem-max), None for orvaline's own
# defaults. The defaults' first block (a quarter of three quarters of the
# physical memory, at least 4 GiB) holds the large temporaries of the
# 1e7-element case and the 1e6-element dump, so nothing grows while a
# region is timed.
ORV_MEM = {}
ORV_MEM_DEFAULT = None

def log(msg):
    print(msg, file=sys.stderr, flush=True)


def run_process(cmd, cwd, env=None, stdin_path=None, timeout=1800):
    """Runs cmd; returns (returncode, stdout, stderr). Never raises."""
    try:
        stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
        try:
            p = subprocess.run(cmd, cwd=cwd, env=env, stdin=stdin, capture_output=True,
                               timeout=timeout)
        finally:
            if stdin_path:
                stdin.close()
        return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return -1, "", "timed out after %d s" % timeout
    except OSError as e:
        return -1, "", str(e)


def parse_bench(text):
    out = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) >= 5 and parts[0] == "BENCH":
            try:
                t, n = float(parts[2]), float(parts[3])
                check = float(parts[4])
            except ValueError:
                continue
            if n > 0:
                out[parts[1]] = (t / n, check)
    return out


def error_lines(stderr, stdout):
    return [l.strip() for l in (stderr + "\n" + stdout).splitlines()
            if l.strip() and not l.startswith("BENCH") and "Memory expanded" not in l]


def first_error(stderr, stdout):
    lines = error_lines(stderr, stdout)
    return lines[0] if lines else ""


def calibrate_processors():
    """The processor on which a short spin loop runs fastest: processors of
    a virtual machine can differ a lot (one shared with a busy neighbour runs
    everything twice as slowly), and programs compared side by side must run
    on the same one."""
    allowed = sorted(os.sched_getaffinity(0))
    best, best_time = allowed[0], float("inf")
    for c in allowed:
        os.sched_setaffinity(0, {c})
        times = []
        for _ in range(3):
            t = time.perf_counter()
            x = 0
            for i in range(200000):
                x += i
            times.append(time.perf_counter() - t)
        if min(times) < best_time:
            best, best_time = c, min(times)
    os.sched_setaffinity(0, set(allowed))
    return best


def pin_processor(choice):
    """Pins this process (and so every program it starts) to one processor;
    answers it, or None when nothing is pinned."""
    if choice == -2 or not hasattr(os, "sched_setaffinity"):
        return None
    cpu = calibrate_processors() if choice < 0 else choice
    os.sched_setaffinity(0, {cpu})
    log("all programs run on processor %d" % cpu)
    return cpu


def run_interleaved(runners):
    """Runs several programs on one case in rounds, one run of each per
    round, so that a slow phase of the machine falls on all of them alike.
    runners: (label, make_cmd, reps, cwd, env, stdin_path). Returns {label:
    ({id: (median seconds per op, check, runs)}, [error messages], peak
    resident kB of the runs or None)}."""
    state = {r[0]: ({}, {}, []) for r in runners}
    peaks = {r[0]: None for r in runners}
    rounds = max([r[2] for r in runners] or [0])
    for i in range(rounds):
        for label, make_cmd, reps, cwd, env, stdin_path in runners:
            if i >= reps:
                continue
            samples, checks, errors = state[label]
            rc, out, err, peak = run_child(make_cmd(), cwd, env=env, stdin_path=stdin_path,
                                           timeout=1800)
            if peak is not None:
                peaks[label] = max(peaks[label] or 0, peak)
            got = parse_bench(out)
            msg = first_error(err, out)
            for line in error_lines(err, out):
                if line not in errors:
                    errors.append(line)
            if rc not in (0, 1) and not got:
                errors.append("exit status %d" % rc)
            for k, (per, check) in got.items():
                samples.setdefault(k, []).append(per)
                checks[k] = check
            log("  %s run %d/%d: %d results%s" % (label, i + 1, reps, len(got),
                                                  (" (" + msg + ")") if msg else ""))
    out = {}
    for label, (samples, checks, errors) in state.items():
        out[label] = ({k: (statistics.median(v), checks[k], len(v)) for k, v in samples.items()},
                      errors, peaks[label])
    return out


def wall_clock_runs(cmd, runs, cwd, env=None):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        rc, out, err = run_process(cmd, cwd, env=env, timeout=120)
        t1 = time.perf_counter()
        if rc != 0:
            return None, first_error(err, out) or ("exit status %d" % rc)
        times.append(t1 - t0)
    return statistics.median(times), None


def startup_reference():
    """The committed start-up of the fully static terminal (a dict), or None."""
    try:
        with open(os.path.join(HERE, "results", "startup_reference.json")) as f:
            ref = json.load(f)
        return ref if isinstance(ref.get("orvaline_s"), (int, float)) else None
    except (OSError, ValueError):
        return None


def checks_agree(a, b):
    if a is None or b is None or math.isnan(a) or math.isnan(b):
        return None
    return abs(a - b) <= 1e-6 * max(abs(a), abs(b)) + 1e-9


def fmt_time(sec, unit):
    if sec is None:
        return "n/a"
    if isinstance(sec, str):
        return sec
    v = sec * (1e9 if unit == "ns" else 1e3)
    if v >= 100:
        return "%.0f" % v
    if v >= 10:
        return "%.1f" % v
    if v >= 1:
        return "%.2f" % v
    return "%.3g" % v


def fmt_ratio(r):
    if r is None:
        return "-"
    if r >= 100:
        return "%.0f" % r
    if r >= 10:
        return "%.1f" % r
    return "%.2f" % r


def git_revision():
    rc, out, _ = run_process(["git", "rev-parse", "--short", "HEAD"], ROOT, timeout=30)
    return out.strip() if rc == 0 else ""


def tool_version(cmd):
    rc, out, err = run_process(cmd, ROOT, timeout=60)
    text = (out or err).strip().splitlines()
    return text[0] if text else ""


def cpu_has_avx512():
    """True where the processor (and the kernel) offer AVX-512 Foundation."""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("flags"):
                    return "avx512f" in line.split()
    except OSError:
        pass
    return False


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"), help="build directory")
    ap.add_argument("--reps", type=int, default=5, help="runs of each orvaline/Lua/C++ script")
    ap.add_argument("--peer-reps", type=int, default=3, help="runs of each Octave script")
    ap.add_argument("--startup-runs", type=int, default=10)
    ap.add_argument("--peer-threads", type=int, default=1,
                    help="BLAS/OpenMP threads for Octave (0: leave the environment alone)")
    ap.add_argument("--octave-default-malloc", action="store_true",
                    help="leave Octave's malloc alone (large arrays then come from mmap each time)")
    ap.add_argument("--octave-coretype", default="auto",
                    help="OPENBLAS_CORETYPE for Octave: auto (SkylakeX where the processor has "
                         "AVX-512, so that Octave's OpenBLAS runs its 512-bit kernels even where "
                         "it does not know the processor or the environment names an older "
                         "core; elsewhere the environment's), inherit (the environment's), or a "
                         "core name")
    ap.add_argument("--only", default="", help="comma-separated script names to run")
    ap.add_argument("--no-octave", action="store_true")
    ap.add_argument("--no-lua", action="store_true")
    ap.add_argument("--out", default=os.path.join(HERE, "results"))
    ap.add_argument("--cpu", type=int, default=-1,
                    help="processor every program runs on (-1: the fastest one found by a "
                         "short calibration; -2: no pinning)")
    args = ap.parse_args()
    cpu = pin_processor(args.cpu)

    build = os.path.abspath(args.build)
    orvaline = os.path.join(build, "shell", "orvaline")
    baseline = os.path.join(build, "bench", "scalar_loop_baseline")
    # Which inner kernels the dense routines take on this processor (the
    # same run-time choice orvaline makes): "gemm=avx512 reflector_chain=...".
    paths_tool = os.path.join(build, "bench", "kernel_paths")
    kernel_paths = tool_version([paths_tool]) if os.path.exists(paths_tool) else "unknown"
    log("dense kernels: %s" % kernel_paths)
    octave = None if args.no_octave else shutil.which("octave")
    lua = None if args.no_lua else (shutil.which("lua5.4") or shutil.which("lua"))
    have_orv = os.path.exists(orvaline)
    if not have_orv:
        log("orvaline not found at %s: every orvaline column will say error" % orvaline)
    work = tempfile.mkdtemp(prefix="orv-bench-")
    if not os.path.exists(baseline) and shutil.which("g++"):
        # Not built by CMake: compile it here, with the same -O2.
        baseline = os.path.join(work, "scalar_loop_baseline")
        run_process(["g++", "-O2", "-o", baseline, os.path.join(CASES_DIR, "scalar_loop.cpp")], ROOT)
    if not os.path.exists(baseline):
        baseline = None

    only = set(s for s in args.only.split(",") if s)
    scripts = [s for s in SCRIPTS if not only or s in only]
    octave_env = dict(os.environ)
    if args.peer_threads > 0:
        for k in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
            octave_env[k] = str(args.peer_threads)
    coretype = args.octave_coretype
    if coretype == "auto":
        coretype = "SkylakeX" if cpu_has_avx512() else "inherit"
    if coretype != "inherit":
        octave_env["OPENBLAS_CORETYPE"] = coretype
    if not args.octave_default_malloc:
        # Large arrays from the heap rather than a fresh mmap each time, so
        # that repeated 80 MB temporaries reuse memory, as they do in the
        # engine's block; otherwise every one pays its page faults again.
        octave_env["MALLOC_MMAP_THRESHOLD_"] = str(1 << 30)
        octave_env["MALLOC_TRIM_THRESHOLD_"] = str(1 << 32)

    # The BLAS Octave runs on, with the kernel family it chose for this
    # processor (its products and factorisations rest on it).
    octave_blas = None
    if octave:
        rc, out, _ = run_process([octave] + OCTAVE_FLAGS + ["--eval", "disp(version('-blas'))"],
                                 ROOT, env=octave_env, timeout=120)
        octave_blas = out.strip().splitlines()[0] if rc == 0 and out.strip() else None
        log("Octave's BLAS: %s" % octave_blas)
    results = {"orvaline": {}, "octave": {}, "lua": {}, "cpp": {}}
    errors = {"orvaline": {}, "octave": {}, "lua": {}, "cpp": {}}
    peaks = {}  # script -> {program: peak resident kB over its runs}
    try:
        for s in scripts:
            rows_here = [r for r in ROWS if r[4] == s]
            peers = set(p for r in rows_here for p in r[5])
            runners = []
            if s in NATIVE:
                program = os.path.join(build, NATIVE[s])
                if os.path.exists(program):
                    runners.append(("orvaline", lambda program=program: [program], args.reps, work,
                                    None, None))
                else:
                    log("%s not found: build the target %s" % (program, os.path.basename(program)))
            elif have_orv:
                mem = ORV_MEM.get(s, ORV_MEM_DEFAULT)
                runners.append(("orvaline", lambda mem=mem: [orvaline] + ([] if mem is None else
                                                             ["--mem-min", mem[0], "--mem-max", mem[1]]),
                                args.reps, work, None, os.path.join(CASES_DIR, s + ".zem")))
            if octave and "octave" in peers and os.path.exists(os.path.join(CASES_DIR, s + ".m")):
                runners.append(("octave", lambda s=s: [octave] + OCTAVE_FLAGS + [s + ".m"],
                                args.peer_reps, CASES_DIR, octave_env, None))
            if lua and "lua" in peers and os.path.exists(os.path.join(CASES_DIR, s + ".lua")):
                runners.append(("lua", lambda s=s: [lua, s + ".lua"], args.reps, CASES_DIR,
                                None, None))
            if baseline and "cpp" in peers:
                runners.append(("cpp", lambda: [baseline], args.reps, CASES_DIR, None, None))
            log("%s: %s, in rounds" % (s, ", ".join(r[0] for r in runners)))
            for label, (res, errs, peak) in run_interleaved(runners).items():
                results[label].update(res)
                if peak is not None:
                    peaks.setdefault(s, {})[label] = peak
                if label in ("orvaline", "octave"):
                    for r in rows_here:
                        errors[label][r[0]] = errs
        if not only or "startup" in only:
            log("start-up, %d runs each" % args.startup_runs)
            if have_orv:
                t, err = wall_clock_runs([orvaline, "-e", "disp(1)"], args.startup_runs, work)
                if t is not None:
                    results["orvaline"]["startup"] = (t, float("nan"), args.startup_runs)
                else:
                    errors["orvaline"]["startup"] = [err]
            if octave:
                t, err = wall_clock_runs([octave] + OCTAVE_FLAGS + ["--eval", "disp(1)"],
                                         args.startup_runs, work, env=octave_env)
                if t is not None:
                    results["octave"]["startup"] = (t, float("nan"), args.startup_runs)
            if lua:
                t, err = wall_clock_runs([lua, "-e", "print(1)"], args.startup_runs, work)
                if t is not None:
                    results["lua"]["startup"] = (t, float("nan"), args.startup_runs)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    # Assemble the table.
    table = []
    for rid, case, label, unit, script, peers, targets in ROWS:
        if only and script not in only \
                and not (script == "startup" and "startup" in only):
            continue
        orv = results["orvaline"].get(rid)
        row = {"id": rid, "case": case, "label": label, "unit": unit + ("/iter" if unit == "ns" else "/op")}
        row["orvaline_s"] = orv[0] if orv else None
        msgs = errors["orvaline"].get(rid, [])
        # Several sub-cases share a script: keep the messages that name this
        # one's function when there are any.
        own = [m for m in msgs if "'" + rid.split("_")[0] in m]
        row["orvaline_error"] = None if orv else "; ".join(own or msgs) or "no result"
        mismatch = []
        for p in ("octave", "lua", "cpp"):
            v = results[p].get(rid) if p in peers else None
            row[p + "_s"] = v[0] if v else None
            row["ratio_" + p] = (v[0] / orv[0]) if (v and orv and orv[0] > 0) else None
            # ZEM's %g writes its own number notation (exponents without
            # "+" or leading zeros, shortest fractions), so the text's
            # length is no common checksum there.
            if rid in UNCOMPARED:
                continue
            if v and orv and checks_agree(orv[1], v[1]) is False:
                mismatch.append("%s %.10g vs %.10g" % (p, orv[1], v[1]))
        for p in ("orvaline", "octave"):
            kb = peaks.get(script, {}).get(p)
            row[p + "_peak_mb"] = round(kb / 1024.0, 1) if kb is not None else None
        row["orvaline_check"] = orv[1] if orv else None
        row["octave_check"] = results["octave"].get(rid, (None, None))[1]
        if not orv:
            row["check"] = "error"
        elif mismatch:
            row["check"] = "MISMATCH (" + "; ".join(mismatch) + ")"
        elif math.isnan(orv[1]) or not any(results[p].get(rid) for p in peers):
            row["check"] = "-"
        else:
            row["check"] = "ok"
        tgt, met = [], []
        for p, bound in targets:
            name = {"octave": "Oct", "lua": "Lua", "cpp": "C++"}[p]
            tgt.append("%s/Orv>=%s" % (name, ("%.3g" % bound)))
            r = row["ratio_" + p]
            met.append(None if r is None else r >= bound)
        row["target"] = ", ".join(tgt) if tgt else "-"
        if not targets:
            row["met"] = "-"
        elif row["orvaline_s"] is None:
            row["met"] = "no"
        elif any(m is None for m in met):
            row["met"] = "n/a"
        else:
            row["met"] = "yes" if all(met) else "no"
        if rid == "startup":
            # Today's idle start-up beside the committed one of the fully
            # static link (bench/results/startup_reference.json).
            ref = startup_reference()
            row["reference_s"] = ref["orvaline_s"] if ref else None
            row["reference_git"] = ref.get("git") if ref else None
            row["ratio_reference"] = (orv[0] / ref["orvaline_s"]) if (ref and orv) else None
            row["reference_bound"] = ref.get("bound", 2.0) if ref else None
        table.append(row)

    headers = ["#", "case", "unit", "Orvaline", "Octave", "Lua", "C++", "Oct/Orv", "Lua/Orv",
               "C++/Orv", "target", "met?", "check"]
    lines = []
    for row in table:
        unit = row["unit"].split("/")[0]
        orv_txt = fmt_time(row["orvaline_s"], unit) if row["orvaline_s"] is not None else "error"
        lines.append([str(row["case"]), row["label"], row["unit"], orv_txt,
                      fmt_time(row["octave_s"], unit) if octave or row["octave_s"] else "n/a",
                      fmt_time(row["lua_s"], unit) if row["lua_s"] is not None else ("n/a" if "lua" in
                          next(r[5] for r in ROWS if r[0] == row["id"]) else "-"),
                      fmt_time(row["cpp_s"], unit) if row["cpp_s"] is not None else ("n/a" if "cpp" in
                          next(r[5] for r in ROWS if r[0] == row["id"]) else "-"),
                      fmt_ratio(row["ratio_octave"]), fmt_ratio(row["ratio_lua"]),
                      fmt_ratio(row["ratio_cpp"]), row["target"], row["met"], row["check"]])
        if row["id"] == "startup" and row.get("reference_s") is not None:
            ratio = row["ratio_reference"]
            bound = row["reference_bound"]
            lines.append([str(row["case"]), "start-up, committed (fully static, %s)" %
                          (row["reference_git"] or "?"), row["unit"],
                          fmt_time(row["reference_s"], unit), "-", "-", "-", "-", "-", "-",
                          "Orv/committed<=%g" % bound,
                          "n/a" if ratio is None else ("yes" if ratio <= bound else "no"),
                          "now/committed %s" % fmt_ratio(ratio)])
    widths = [max(len(h), *(len(l[i]) for l in lines)) if lines else len(h)
              for i, h in enumerate(headers)]
    def show(cells):
        return "  ".join(c.ljust(w) if i in (1, 2, 10, 11, 12) else c.rjust(w)
                         for i, (c, w) in enumerate(zip(cells, widths))).rstrip()
    print()
    print("Orvaline benchmarks, %s, %s (load average %s)" % (
        datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), platform.node(),
        " ".join("%.1f" % x for x in os.getloadavg())))
    print("Dense kernels: %s%s" % (kernel_paths, "; Octave's BLAS: %s" % octave_blas
                                     if octave_blas else ""))
    print("Medians: orvaline/Lua/C++ over %d runs, Octave over %d, start-up over %d, taken in "
          "rounds%s; ratios are peer time / Orvaline time (above 1: Orvaline faster)."
          % (args.reps, args.peer_reps, args.startup_runs,
             "" if cpu is None else ", every program on processor %d" % cpu))
    print(show(headers))
    print(show(["-" * w for w in widths]))
    for l in lines:
        print(show(l))
    problems = [(r["id"], r["orvaline_error"]) for r in table if r["orvaline_s"] is None]
    if problems:
        print("\nErrors in orvaline:")
        for rid, msg in problems:
            print("  %-16s %s" % (rid, msg))
    if peaks:
        # Every row of a script runs in one process: its peak is the
        # script's largest working set (program, data and temporaries).
        labels = [l for l in ("orvaline", "octave", "lua", "cpp") if any(l in v for v in peaks.values())]
        print("\nPeak resident memory per script (MB, the largest of its runs):")
        print("  %-14s %s" % ("script", " ".join("%10s" % l for l in labels)))
        for script in scripts:
            if script in peaks:
                print("  %-14s %s" % (script, " ".join(
                    "%10s" % ("%.1f" % (peaks[script][l] / 1024.0) if l in peaks[script] else "-")
                    for l in labels)))
    if not octave:
        print("\nOctave not found: its columns say n/a.")
    if not lua:
        print("Lua 5.4 not found: its columns say n/a.")
    print("\nNotes: Octave runs with %s%s; its case 8 dump is mat2str(x, 17). Lua tables are "
          "filled with zeros inside the timed region in place of zeros(1,n). The kernel_* rows "
          "time eig(A) and [U,S,V] = svd(A) on rand(n)*2-1 through the builtins of both "
          "programs." % (
              ("OMP/OPENBLAS_NUM_THREADS=%d" % args.peer_threads) if args.peer_threads > 0
              else "its default threads",
              "" if args.octave_default_malloc else
              " and MALLOC_MMAP_THRESHOLD_=1G (large temporaries reuse the heap)"))

    # Results files.
    try:
        os.makedirs(args.out, exist_ok=True)
        stamp = datetime.datetime.now().strftime("%Y-%m-%d-%H%M%S")
        meta = {
            "date": datetime.datetime.now().isoformat(timespec="seconds"),
            "host": platform.node(), "git": git_revision(),
            "load_average": os.getloadavg(), "reps": args.reps, "peer_reps": args.peer_reps,
            "startup_runs": args.startup_runs, "peer_threads": args.peer_threads, "cpu": cpu,
            "octave_default_malloc": args.octave_default_malloc,
            "kernel_paths": kernel_paths, "octave_blas": octave_blas,
            "octave_coretype": octave_env.get("OPENBLAS_CORETYPE"),
            "octave": tool_version([octave, "--version"]) if octave else None,
            "lua": tool_version([lua, "-v"]) if lua else None,
        }
        def clean(v):
            return None if isinstance(v, float) and math.isnan(v) else v
        payload = {"meta": meta, "rows": [{k: clean(v) for k, v in r.items()} for r in table]}
        json_path = os.path.join(args.out, "results-%s.json" % stamp)
        with open(json_path, "w") as f:
            json.dump(payload, f, indent=1)
        csv_path = os.path.join(args.out, "results-%s.csv" % stamp)
        keys = ["id", "case", "label", "unit", "orvaline_s", "octave_s", "lua_s", "cpp_s",
                "ratio_octave", "ratio_lua", "ratio_cpp", "target", "met", "check",
                "orvaline_check", "octave_check", "orvaline_error", "orvaline_peak_mb",
                "octave_peak_mb"]
        with open(csv_path, "w", newline="") as f:
            w = csv.writer(f)
            w.writerow(["date", "git", "kernel_paths"] + keys)
            for r in table:
                w.writerow([meta["date"], meta["git"], kernel_paths] +
                           [clean(r.get(k)) for k in keys])
        shutil.copyfile(json_path, os.path.join(args.out, "latest.json"))
        shutil.copyfile(csv_path, os.path.join(args.out, "latest.csv"))
        print("\nResults: %s, %s (and latest.json, latest.csv)" % (
            os.path.relpath(json_path, ROOT), os.path.relpath(csv_path, ROOT)))
    except OSError as e:
        print("could not write the results: %s" % e)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as e:  # the benchmarks never fail the build
        print("benchmark runner failed: %r" % e, file=sys.stderr)
        sys.exit(0)
