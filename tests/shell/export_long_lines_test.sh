#!/usr/bin/env bash
# "::export" of long lines: a dashed noisy line of 20000 points goes out in
# pieces, each beginning at the last point of the one before, the dash
# pattern taken up at a phase other than 0; a smooth sine of 1e5 points
# keeps few of them. qpdf, Ghostscript and pdftoppm read the PDF file,
# Ghostscript the EPS file. Skipped (77) when a reader is missing.
set -u
orvaline="$1"
for tool in qpdf gs pdftoppm; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed"; exit 77; }
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
fail=0
check() {  # check DESCRIPTION COMMAND...: fails the test when COMMAND fails
  local what="$1"; shift
  if ! "$@"; then echo "FAIL: $what"; fail=1; fi
}
contains() { [[ "$1" == *"$2"* ]]; }

figure="figure; k = 1:20000; plot(k, mod(k.*k*0.000123456789, 1), '-'); t = linspace(0, 10, 1e5); plot(t, sin(t));"
errors=$(printf '%s\n::export f.pdf\n::export f.eps\n' "$figure" | "$orvaline" 2>&1 >/dev/null)
status=$?
check "orvaline ends with 0 (got $status)" [ "$status" -eq 0 ]
check "no error output: $errors" [ -z "$errors" ]
check "f.pdf is written" [ -s f.pdf ]
check "f.eps is written" [ -s f.eps ]

check "qpdf --check passes" qpdf --check f.pdf >/dev/null
for f in f.pdf f.eps; do
  gsout=$(gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pgmraw -r72 -o /dev/null "$f" 2>&1)
  check "Ghostscript reads $f without error: $gsout" eval '! contains "$gsout" Error'
done
check "pdftoppm reads f.pdf" pdftoppm -r 72 f.pdf p

# The joints: a stroke ("S" / "s"), maybe a dash phase, then a move to the
# point the stroke ended at. Answers "joints matched mismatched phased".
joints() {  # joints STROKE FILE
  awk -v stroke="$1" '
    $NF == "l" { lx = $(NF-2); ly = $(NF-1); next }
    $0 == stroke { after = 1; next }
    after && ($NF == "d" || $NF == "setdash") { if ($(NF-1) + 0 != 0) phased++; next }
    after && $NF == "m" { if ($(NF-2) == lx && $(NF-1) == ly) ok++; else bad++; after = 0; next }
    { after = 0 }
    END { printf "%d %d %d\n", ok + bad, ok + 0, bad + 0 }' "$2"
}
read -r total ok bad phased < <(joints S f.pdf)
check "PDF: the noisy line in pieces (joints: $total)" [ "$total" -ge 3 ]
check "PDF: every piece begins where the one before ended ($bad not)" [ "$bad" -eq 0 ]
phases=$(grep -c '^\[3\] [0-9.]* d$' f.pdf)
nonzero=$(grep '^\[3\] [0-9.]* d$' f.pdf | grep -vc '^\[3\] 0 d$')
check "PDF: the dash pattern goes on at phases other than 0 ($nonzero of $phases)" [ "$nonzero" -ge 2 ]
read -r total ok bad < <(joints s f.eps)
check "EPS: the noisy line in pieces (joints: $total)" [ "$total" -ge 3 ]
check "EPS: every piece begins where the one before ended ($bad not)" [ "$bad" -eq 0 ]
nonzero=$(grep -c '^\[8 5\] [0-9.]*[1-9][0-9.]* setdash$' f.eps)
check "EPS: the dash pattern goes on at phases other than 0 ($nonzero)" [ "$nonzero" -ge 2 ]

# The sine's 1e5 points are mostly left out: far fewer lines than points.
lines=$(grep -c ' l$' f.pdf)
check "PDF: at most 20000 + 5000 lines (got $lines)" [ "$lines" -le 25000 ]
lines=$(grep -c ' l$' f.eps)
check "EPS: at most 20000 + 5000 lines (got $lines)" [ "$lines" -le 25000 ]

exit $fail
