#!/usr/bin/env python3
"""Generates builtins/io/unicode_tables.cpp, the run table of the UTF-16 code
units 0x0000-0xFFFF (general category and simple case mapping) used by
unicodeclass, upper and lower.

Input: UnicodeData.txt of the Unicode Character Database, by default the one
that Debian's unicode-data package installs (/usr/share/unicode). The output
is committed, so building needs nothing of this script.

    tools/gen_unicode_tables.py [UnicodeData.txt] > builtins/io/unicode_tables.cpp

Table layout: one record per run {category, length, 0, 0, case delta}.
Categories 0-29 are the general categories in the order of CATEGORIES;
30 marks an alternating run (upper case at even offsets, its lower-case
partner one above at odd offsets, delta 1); 31 a long run of length * 256
units whose category and delta come from the next record, which also counts
as a run of its own length.
"""

import sys

CATEGORIES = ["Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl", "No", "Pc", "Pd",
              "Ps", "Pe", "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So", "Zs", "Zl", "Zp", "Cc",
              "Cf", "Cs", "Co", "Cn"]
LU, LL = 0, 1
ALTERNATING, LONG = 30, 31

# Blocks that are kept as one run each whatever their contents: the CJK
# ideographs, the Hangul syllables, the surrogates and the private use area.
FORCED = [
    (0x3400, 0x4D00, "Lo"),
    (0x4E00, 0xA000, "Lo"),
    (0xAC00, 0xD800, "Lo"),
    (0xD800, 0xE000, "Cs"),
    (0xE000, 0xF900, "Co"),
]


def read_units(path):
    category = [None] * 0x10000  # None: unassigned
    delta = [0] * 0x10000
    pending_first = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            if len(fields) < 15:
                continue
            cp = int(fields[0], 16)
            if cp > 0xFFFF:
                continue
            name, cat = fields[1], CATEGORIES.index(fields[2])
            upper = int(fields[12], 16) if fields[12] else None
            lower = int(fields[13], 16) if fields[13] else None
            if name.endswith(", First>"):
                pending_first = cp
                continue
            first = cp
            if name.endswith(", Last>"):
                first = pending_first
                pending_first = None
            for u in range(first, cp + 1):
                category[u] = cat
                d = 0
                if cat == LU and lower is not None and lower <= 0xFFFF:
                    d = lower - u
                elif cat == LL and upper is not None and upper <= 0xFFFF:
                    d = upper - u
                delta[u] = d
    hard_start = set()
    for start, end, cat in FORCED:
        for u in range(start, end):
            category[u] = CATEGORIES.index(cat)
            delta[u] = 0
        hard_start.add(start)
        hard_start.add(end)
    return category, delta, hard_start


def alternating_fits(category, delta, u, offset):
    """True when unit u can sit at this offset of an alternating run."""
    if category[u] is None:
        return True
    if offset % 2 == 0:
        return category[u] == LU and delta[u] == 1
    return category[u] == LL and delta[u] == -1


def build_runs(category, delta, hard_start):
    """Greedy runs: (kind, length, delta) with kind a category or ALTERNATING.
    Unassigned units join the run they follow."""
    runs = []
    u = 0
    while u < 0x10000:
        end = u + 1
        while end < 0x10000 and end not in hard_start:
            end += 1
        # end: the next hard boundary; runs never cross it.
        if (u + 1 < end and category[u] == LU and delta[u] == 1 and category[u + 1] == LL
                and delta[u + 1] == -1):
            n = 0
            while u + n < end and alternating_fits(category, delta, u + n, n):
                n += 1
            if n % 2:
                # An odd run would leave a lone upper-case letter at its end;
                # it starts the next run instead, unless it is unassigned.
                if category[u + n - 1] is not None:
                    n -= 1
            runs.append((ALTERNATING, n, 1))
            u += n
            continue
        cat, d = category[u], delta[u]
        if cat is None:
            cat, d = CATEGORIES.index("Cn"), 0
        n = 1
        while u + n < end and (category[u + n] is None or
                                (category[u + n] == cat and delta[u + n] == d)):
            n += 1
        runs.append((cat, n, d))
        u += n
    return runs


def encode(runs):
    records = []
    for kind, n, d in runs:
        if kind == ALTERNATING:
            while n > 0:
                part = min(n, 254)  # even, so the pairs stay in step
                records.append((ALTERNATING, part, d))
                n -= part
        elif n > 255:
            records.append((LONG, n // 256, 0))
            records.append((kind, n % 256, d))
        else:
            records.append((kind, n, d))
    return records


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode/UnicodeData.txt"
    category, delta, hard_start = read_units(path)
    records = encode(build_runs(category, delta, hard_start))
    total = 0
    ends = []
    for i, (kind, n, d) in enumerate(records):
        total += n * 256 if kind == LONG else n
        ends.append(total)
    assert total == 0x10000, total

    out = sys.stdout
    out.write("// Generated by tools/gen_unicode_tables.py from UnicodeData.txt of the\n")
    out.write("// Unicode Character Database 15.0.0; do not edit.\n")
    out.write('#include "builtins/io/unicode.h"\n\nnamespace zem {\n\n')
    out.write("const UnicodeCategoryRun kUnicodeCategoryRuns[] = {\n")
    for kind, n, d in records:
        out.write("    {%d, %d, {0, 0}, %d},\n" % (kind, n, d))
    out.write("};\n\n")
    out.write("const int64_t kUnicodeCategoryRunCount = %d;\n\n" % len(records))
    out.write("// End of each run counted from U+0000: the unit after its last.\n")
    out.write("const uint32_t kUnicodeCategoryRunEnds[] = {\n")
    for k in range(0, len(ends), 10):
        out.write("    " + ", ".join(str(e) for e in ends[k:k + 10]) + ",\n")
    out.write("};\n\n")
    out.write("static_assert(sizeof kUnicodeCategoryRuns / sizeof kUnicodeCategoryRuns[0] == %d);\n"
              % len(records))
    out.write("static_assert(sizeof kUnicodeCategoryRunEnds / sizeof kUnicodeCategoryRunEnds[0] == %d);\n"
              % len(records))
    out.write("\n}  // namespace zem\n")


if __name__ == "__main__":
    main()
