#!/usr/bin/env bash
# "::export f.pdf": a PDF 1.5 page that qpdf, Ghostscript and poppler read
# without complaint, with the Creator, the page size, the Times-Roman font
# in WinAnsi, the accented letter as text and one transparency state shared
# by two half-transparent lines. Skipped (77) when a reader is missing.
set -u
orvaline="$1"
for tool in qpdf gs pdfinfo pdffonts pdftotext; do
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

figure="figure; plot(1:10,'h(f008)'); plot((1:10).^0.5,'h(00f8)'); text(2,2,char(233)); title('T');"
errors=$(printf '%s\n::export f.pdf 400 300 10\n' "$figure" | "$orvaline" 2>&1 >/dev/null)
status=$?
check "orvaline ends with 0 (got $status)" [ "$status" -eq 0 ]
check "no error output: $errors" [ -z "$errors" ]
check "f.pdf is written" [ -s f.pdf ]

check "qpdf --check passes" qpdf --check f.pdf >/dev/null
gsout=$(gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage f.pdf 2>&1)
check "Ghostscript reads it without error: $gsout" eval '! contains "$gsout" Error'

info=$(pdfinfo f.pdf 2>&1)
check "page size 400 x 300" contains "$info" "Page size:       400 x 300 pts"
check "PDF version 1.5" contains "$info" "PDF version:     1.5"
check "Creator Orvaline" contains "$info" "Creator:         Orvaline"
# (pdffonts names no object for a font dictionary written in place, and
# says so on stderr: only its table is read.)
fonts=$(pdffonts f.pdf 2>/dev/null)
check "Times-Roman, Type 1, WinAnsi: $fonts" eval '[[ "$fonts" =~ Times-Roman\ +Type\ 1\ +WinAnsi ]]'
text=$(pdftotext -enc UTF-8 f.pdf - 2>&1)
check "the text holds é: $text" contains "$text" "é"

# Both lines are red or blue at alpha 8/15: one state GS1, named twice.
check "qpdf --qdf" qpdf --qdf --object-streams=disable f.pdf q.pdf
named=$(grep -c '/GS1 gs' q.pdf)
check "/GS1 gs twice (got $named)" [ "$named" -eq 2 ]
states=$(tr -s ' \n' ' ' < q.pdf | grep -o '/GS1 << [^>]*>>' | sort -u)
count=$(printf '%s' "$states" | grep -c '/GS1')
check "one GS1 resource (got $count): $states" [ "$count" -eq 1 ]
check "its fill alpha is 0.5333333: $states" contains "$states" "/ca 0.5333333"
check "its stroke alpha is 0.5333333: $states" contains "$states" "/CA 0.5333333"

# Without sizes the page is 400 x 300.
errors=$(printf '%s\n::export plain.pdf\n' "$figure" | "$orvaline" 2>&1 >/dev/null)
check "no error output: $errors" [ -z "$errors" ]
info=$(pdfinfo plain.pdf 2>&1)
check "default page size 400 x 300" contains "$info" "Page size:       400 x 300 pts"

exit $fail
