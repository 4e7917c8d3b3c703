#!/usr/bin/env bash
# "::export f.eps": the EPS header, a file Ghostscript runs without error
# whose drawing stays inside the bounding box; only the extension "eps"
# exactly gives EPS ("g.EPS" is a PDF file). Skipped (77) without gs.
set -u
orvaline="$1"
command -v gs >/dev/null 2>&1 || { echo "gs is not installed"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
fail=0
check() {  # check DESCRIPTION COMMAND...: fails the test when COMMAND fails
  local what="$1"; shift
  if ! "$@"; then echo "FAIL: $what"; fail=1; fi
}
contains() { [[ "$1" == *"$2"* ]]; }

figure="figure; plot(1:10,'h(f008)'); plot((1:10).^0.5,'h(00f8)'); text(2,2,char(233)); title('T');"
errors=$(printf '%s\n::export f.eps 400 300 10\n::export@0 g.EPS\n' "$figure" | "$orvaline" 2>&1 >/dev/null)
status=$?
check "orvaline ends with 0 (got $status)" [ "$status" -eq 0 ]
check "no error output: $errors" [ -z "$errors" ]

header=$(head -n 5 f.eps)
want=$(printf '%%!PS-Adobe-3.0 EPSF-3.0\n%%%%Creator: Orvaline 6.5\n%%%%BoundingBox: 0 0 400 300 \n%%%%EndComments\n50 dict begin')
check "the header: $header" [ "$header" == "$want" ]
check "the file ends with the trailer" eval '[ "$(tail -c 11 f.eps | od -An -c | tr -d " \n")" == "\\nend\\n%%EOF\\n" ]'

gsout=$(gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage f.eps 2>&1)
check "Ghostscript runs it without error: $gsout" eval '! contains "$gsout" Error'
bbox=$(gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=bbox f.eps 2>&1 | grep '^%%BoundingBox:')
read -r _ x0 y0 x1 y1 <<< "$bbox"
check "a bounding box is found: $bbox" [ -n "${y1:-}" ]
check "the drawing lies within 0 0 400 300: $bbox" \
  eval '[ "${x0:-0}" -ge 0 ] && [ "${y0:-0}" -ge 0 ] && [ "${x1:-1000}" -le 400 ] && [ "${y1:-1000}" -le 300 ]'

check "something is drawn: $bbox" eval '[ "${x1:-0}" -gt "${x0:-0}" ] && [ "${y1:-0}" -gt "${y0:-0}" ]'

check "g.EPS is a PDF file" eval '[ "$(head -c 8 g.EPS)" == "%PDF-1.5" ]'
exit $fail
