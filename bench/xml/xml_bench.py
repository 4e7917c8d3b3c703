#!/usr/bin/env python3
"""XML parsing speed: a generated XML file (50 MB by default) read event by
event with saxnext, side by side with xmllint --stream --noout, and a smaller
one (10 MB by default: its nested values must fit the data stack) read as a
whole with xmlimport, side by side with xmllint --noout (Debian
libxml2-utils).
Prints the times (best of the runs) and the ratios orvaline / xmllint. No
time is asserted; a missing xmllint shows n/a.

Usage: python3 bench/xml/xml_bench.py [--build build] [--mb 50] [--import-mb 10] [--runs 3]
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def generate(path, megabytes):
    rng = random.Random(50)
    words = ["alpha", "beta", "gamma", "delta", "x &lt; y", "caf\u00e9", "1.25e3", "long text run"]
    target = megabytes * 1000 * 1000
    size = 0
    elements = 0
    with open(path, "w", encoding="utf-8") as f:
        head = '<?xml version="1.0" encoding="UTF-8"?>\n<catalog>\n'
        f.write(head)
        size += len(head)
        while size < target:
            k = elements
            rec = ('  <item id="i%d" kind="%s" price="%d.%02d">\n'
                   '    <name>%s %d</name>\n'
                   '    <!-- note -->\n'
                   '    <tags><tag>%s</tag><tag>%s</tag><empty/></tags>\n'
                   '    <text>%s</text>\n'
                   '  </item>\n') % (k, rng.choice(words[:4]), rng.randint(1, 999), rng.randint(0, 99),
                                     rng.choice(words), k, rng.choice(words), rng.choice(words),
                                     " ".join(rng.choice(words) for _ in range(rng.randint(3, 12))))
            f.write(rec)
            size += len(rec.encode("utf-8"))
            elements += 1
        f.write("</catalog>\n")
    return elements


# The loop ends with the error that follows the "docEnd" event; it counts
# the events without looking into them.
SAX_SCRIPT = r"""
fd = fopen('%(path)s', 'r');
p = saxnew(fd, Trim=true);
n = 0;
tic;
try
  while true
    e = saxnext(p);
    n = n + 1;
  end
catch err
end
t = toc;
saxrelease(p); fclose(fd);
fprintf('BENCH sax %%.6f %%d\n', t, n);
"""

IMPORT_SCRIPT = r"""
fd = fopen('%(path)s', 'r');
tic;
s = xmlimport(fd);
t = toc;
fclose(fd);
fprintf('BENCH import %%.6f %%d\n', t, numel(s{1}.children));
"""


def run_orvaline(program, script, path, args):
    text = script % {"path": path}
    start = time.perf_counter()
    out = subprocess.run([program] + args, input=text, capture_output=True, text=True)
    wall = time.perf_counter() - start
    for line in out.stdout.splitlines():
        if line.startswith("BENCH"):
            parts = line.split()
            return float(parts[2]), int(parts[3]), wall
    sys.stderr.write(out.stdout + out.stderr)
    return None, None, wall


def run_xmllint(args, path):
    start = time.perf_counter()
    out = subprocess.run(["xmllint"] + args + [path], capture_output=True)
    wall = time.perf_counter() - start
    return wall if out.returncode == 0 else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--mb", type=int, default=50)
    ap.add_argument("--import-mb", type=int, default=10)
    ap.add_argument("--runs", type=int, default=3)
    opts = ap.parse_args()
    program = os.path.join(opts.build, "shell", "orvaline")
    folder = tempfile.mkdtemp(prefix="orv_xml_bench_")
    have_lint = shutil.which("xmllint") is not None
    rows = []
    for label, script, lint_args, megabytes in (
            ("saxnext loop", SAX_SCRIPT, ["--stream", "--noout"], opts.mb),
            ("xmlimport", IMPORT_SCRIPT, ["--noout"], opts.import_mb)):
        path = os.path.join(folder, "data%d.xml" % megabytes)
        if not os.path.exists(path):
            items = generate(path, megabytes)
            print("file: %.1f MB, %d items" % (os.path.getsize(path) / 1e6, items))
        best = None
        count = None
        for _ in range(opts.runs):
            t, n, wall = run_orvaline(program, script, path, [])
            if t is not None and (best is None or t < best):
                best, count = t, n
        lint = None
        if have_lint:
            for _ in range(opts.runs):
                w = run_xmllint(lint_args, path)
                if w is not None and (lint is None or w < lint):
                    lint = w
        rows.append(("%s %dMB" % (label, megabytes), best, count,
                     "xmllint " + " ".join(lint_args), lint))
    print("%-18s %12s %10s   %-28s %10s %8s" % ("case", "orvaline s", "count", "peer", "peer s", "ratio"))
    for label, best, count, peer, lint in rows:
        ratio = "n/a" if best is None or lint is None else "%.2f" % (best / lint)
        print("%-18s %12s %10s   %-28s %10s %8s" % (
            label, "error" if best is None else "%.3f" % best, count,
            peer, "n/a" if lint is None else "%.3f" % lint, ratio))
    shutil.rmtree(folder, ignore_errors=True)


main()
