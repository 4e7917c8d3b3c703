#!/usr/bin/env bash
# Names of 255 bytes, the most a name may have here (ASCII, CJK, characters
# of 2 and 4 bytes, a leading dot): "::save" writes the OV file (the same
# bytes as under a short name) and the data file (which opens again with
# its values) under them and "::export" the PDF and the EPS file; saving
# over them works the same, and no temporary stays. A name of 256 bytes is
# refused with "Cannot open file" and writes nothing.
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
# repeat TEXT COUNT
repeat() { local s="" i; for ((i = 0; i < $2; i++)); do s+="$1"; done; printf '%s' "$s"; }

printf 'title "Doc"\nvariables x\ninit x = (1:5) / 7\nfigure "F"\ndraw plot(x)\n' > d.ov
# Stems of 251 bytes: with ".ovd", ".pdf" or ".eps" the name has 255, with
# ".ov" 254; the OV file gets a last byte more.
stems=(
  "$(repeat a 251)"
  "$(repeat 世 83)xy"
  "$(repeat 😀 62)abc"
  "$(repeat é 125)z"
  ".$(repeat x 250)"
)
for stem in "${stems[@]}"; do
  check "stem of 251 bytes" [ "$(printf '%s' "$stem" | wc -c)" -eq 251 ]
  ov="${stem}q.ov"
  errors=$(printf '::save %s\n::save %s\n::export %s\n::export %s\n::save short.ov\n' \
    "$ov" "$stem.ovd" "$stem.pdf" "$stem.eps" | "$orvaline" d.ov 2>&1 >/dev/null)
  check "${stem:0:12}: no error: $errors" [ -z "$errors" ]
  for f in "$ov" "$stem.ovd" "$stem.pdf" "$stem.eps"; do
    check "${f:0:12}...${f: -4}: 255 bytes, written" [ "$(printf '%s' "$f" | wc -c)" -eq 255 -a -s "$f" ]
  done
  check "${stem:0:12}: PDF" [ "$(head -c 5 "$stem.pdf")" == "%PDF-" ]
  check "${stem:0:12}: EPS" [ "$(head -c 4 "$stem.eps")" == "%!PS" ]
  check "${stem:0:12}: the OV file as under a short name" cmp -s "$ov" short.ov
  shown=$(printf '%s\n' "disp(isequal(ovvariables(0).x, (1:5) / 7))" | "$orvaline" "$stem.ovd" 2>&1)
  check "${stem:0:12}: the data file opens with its value: $shown" [ "$shown" == "true" ]
  # Saving over the existing files goes through a temporary again.
  errors=$(printf '::save %s\n::save %s\n' "$ov" "$stem.ovd" | "$orvaline" d.ov 2>&1 >/dev/null)
  check "${stem:0:12}: replaced without error: $errors" [ -z "$errors" ]
  left=$(ls -A | grep -v -x -F -e d.ov -e short.ov -e "$ov" -e "$stem.ovd" -e "$stem.pdf" -e "$stem.eps")
  check "${stem:0:12}: nothing else: $left" [ -z "$left" ]
  rm -f -- "$ov" "$stem.ovd" "$stem.pdf" "$stem.eps" short.ov
done

# One byte more than a name may have.
long="$(repeat b 252).ovd"
errors=$(printf '::save %s\n::export %s.pdf\n' "$long" "$(repeat b 252)" | "$orvaline" d.ov 2>&1 >/dev/null)
check "256 bytes refused: $errors" [ "$errors" == $'Cannot open file\nCannot write EPS file' ]
check "nothing written: $(ls -A)" [ "$(ls -A)" == "d.ov" ]
exit $fail
