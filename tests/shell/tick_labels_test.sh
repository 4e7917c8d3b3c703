#!/usr/bin/env bash
# Tick labels as an exported figure shows them (the texts of the EPS file:
# "shr" right-aligned at the left axis, "shl" left-aligned at the right):
# neighbouring labels of an axis differ and read the tick values, ticks of
# one y axis leave the other's automatic labels, and a surface seen from
# straight above keeps its y labels and y label.
set -u
orvaline="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
fail=0
check() {  # check DESCRIPTION COMMAND...: fails the test when COMMAND fails
  local what="$1"; shift
  if ! "$@"; then echo "FAIL: $what"; fail=1; fi
}

# export NAME COMMANDS: the figure of COMMANDS in NAME.eps, 640 x 480.
export_figure() {
  local errors
  errors=$(printf '%s\n::export %s.eps 640 480\n' "$2" "$1" | "$orvaline" 2>&1 >/dev/null)
  check "$1: no error output: $errors" [ -z "$errors" ]
  check "$1: written" [ -s "$1.eps" ]
}
# texts NAME SHOW: the texts drawn with one of shl, shr, shc, one a line.
texts() { sed -n "s/^(\(.*\))[-0-9.]* [-0-9.]* $2\$/\1/p" "$1.eps"; }
# numbers_differ LINES: every line a number, no two neighbours alike.
numbers_differ() {
  awk 'BEGIN { ok = 1 }
       { if ($0 !~ /^-?[0-9.]+(e-?[0-9]+)?$/) ok = 0; if (NR > 1 && $0 == last) ok = 0; last = $0 }
       END { exit !(ok && NR >= 3) }' <<< "$1"
}
has_line() { grep -qxF -- "$2" <<< "$1"; }

# 1 + (1:10)/100 once read 1 1 1 1 1 1.1 ...; GNU Octave labels 1.02,
# 1.04, 1.06, 1.08.
export_figure small 'figure; plot(1:10, 1 + (1:10)/100)'
left=$(texts small shr)
check "small: distinct numbers: $left" numbers_differ "$left"
for v in 1.02 1.04 1.06 1.08; do check "small: $v among: $left" has_line "$left" "$v"; done

# 123456 + 1000 sqrt(1:10) once read 12e4 12e4 12e4 13e4 ...; Octave
# labels 124500, 125000, ..., 126500.
export_figure large 'figure; plot(1:10, 123456 + 1000*sqrt(1:10))'
left=$(texts large shr)
check "large: distinct numbers: $left" numbers_differ "$left"
for v in 125000 126000; do check "large: $v among: $left" has_line "$left" "$v"; done

# The same on the y2 axis.
export_figure right 'figure; plot(1:10, 1:10); altscale(true); plot(1:10, 1 + (1:10)/100)'
right=$(texts right shl)
check "y2: distinct numbers: $right" numbers_differ "$right"
for v in 1.02 1.04 1.06 1.08; do check "y2: $v among: $right" has_line "$right" "$v"; done

# Ticks of the y2 axis: the left axis keeps its labels, on a linear and on
# a logarithmic y axis; ticks of y leave those of y2.
for type in linlin linlog; do
  export_figure "y2ticks_$type" "figure; plot(1:10, 10:10:100); scale('$type'); altscale(true); plot(1:10, 1:10); ticks('y', [2 5 8], sprintf('lo\\nmid\\nhi'))"
  left=$(texts "y2ticks_$type" shr)
  right=$(texts "y2ticks_$type" shl)
  check "y2 ticks ($type): automatic labels on the left: $left" numbers_differ "$left"
  check "y2 ticks ($type): the given labels on the right: $right" [ "$right" == $'lo\nmid\nhi' ]
done
export_figure yticks "figure; plot(1:10, 10:10:100); ticks('y', [20 50], sprintf('a\\nb')); altscale(true); plot(1:10, 1:10)"
left=$(texts yticks shr)
right=$(texts yticks shl)
check "y ticks: the given labels on the left: $left" [ "$left" == $'a\nb' ]
check "y ticks: automatic labels on the right: $right" numbers_differ "$right"

# A surface from straight above: the y label and y tick labels are there.
export_figure above "figure; surf(rand(10)); label('X', 'Y', 'Z'); campos([0 0 10]); camup([0 1 0])"
all=$(texts above 'sh[lrc]')
check "above: the y label: $all" has_line "$all" Y
check "above: the x label: $all" has_line "$all" X
check "above: tick labels of x and y: $all" [ "$(grep -cx '[0-9]*' <<< "$all")" -ge 6 ]
exit $fail
