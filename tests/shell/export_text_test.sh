#!/usr/bin/env bash
# "::export" of text: the PDF and the EPS file of one figure look alike
# (both rendered by Ghostscript at 72 dpi without anti-aliasing and compared
# within the image tolerance of ppm_compare.py): math with a fraction and a
# root, text aligned to its bottom, dimmed figure controls. Greek letters
# come out of the PDF file as text (pdftotext), a CJK title as question
# marks in both files; line breaks and control bytes in a title forge no
# structure comment of the EPS file, whose string reads back the same.
# Skipped (77) when gs, pdftotext or python3 is missing.
set -u
orvaline="$1"
here=$(cd "$(dirname "$0")" && pwd)
for tool in gs pdftotext python3; do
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

# export NAME FIGURE: NAME.pdf and NAME.eps of 560 by 420 points.
export_both() {
  local errors status
  errors=$(printf '%s\n::export %s.pdf 560 420\n::export %s.eps 560 420\n' "$2" "$1" "$1" \
    | "$orvaline" 2>&1 >/dev/null)
  status=$?
  check "$1 exports cleanly (status $status): $errors" eval '[ "$status" -eq 0 ] && [ -z "$errors" ]'

}

# alike NAME: the two files rendered alike.
alike() {
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ppmraw -r72 -dTextAlphaBits=1 -dGraphicsAlphaBits=1 \
    -sOutputFile="$1.pdf.ppm" "$1.pdf" || { echo "FAIL: gs $1.pdf"; fail=1; return; }
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ppmraw -r72 -dEPSCrop -dTextAlphaBits=1 \
    -dGraphicsAlphaBits=1 -sOutputFile="$1.eps.ppm" "$1.eps" || { echo "FAIL: gs $1.eps"; fail=1; return; }
  local report
  report=$(python3 "$here/ppm_compare.py" "$1.pdf.ppm" "$1.eps.ppm")
  check "$1: the PDF and the EPS file render alike: $report" [ $? -eq 0 ]
}

export_both math "figure; plot(0:10, (0:10).^2); plotoption('math'); math(5, 30, '\$\\\\frac{a}{b}+\\\\sqrt{x}\$'); label('\$x\$', '\$y=x^2\$');"
alike math

export_both bottom "figure; plot([0 10], [0 10]); text(2, 8, 'align b', 'b'); text(5, 6, 'align lb', 'lb'); text(8, 4, 'align rb', 'rb'); text(5, 2, 'align cb', 'cb'); text(2, 2, 'align t', 't'); text(8, 8, 'centred');"
alike bottom

export_both controls "figure; plot(1:10); slider('gain', 0.3, [0 1]); button(sprintf('run\nstop'), [0; 0]); button(sprintf('on\noff'), [1; 0], 'c'); button(sprintf('fast\nslow'), [1; 0], 'r'); popupmenu('size', {'small', 'large'}, 1); textfield('name', '%g', 3);"
alike controls
# Dimmed controls are opaque: no transparency state in the PDF file.
check "the PDF file of the controls uses no transparency" eval '! grep -aq "/ExtGState" controls.pdf'

# Greek letters through Symbol, characters that no font has as "?".
export_both greek "figure; plot(1:3); plotoption('math'); math(2, 2, '\$\\\\alpha^2+\\\\beta_1\$'); title(['T ', char([26085 26412]), ' ', char(233)]); legend(char([26085 26412]), 'k');"
text=$(pdftotext greek.pdf - 2>&1)
check "pdftotext shows alpha and beta: $text" eval '[[ "$text" == *"α"* && "$text" == *"β"* ]]'
check "pdftotext shows the CJK title as question marks: $text" eval '[[ "$text" == *"T ?? é"* ]]'
check "the legend entry of only CJK is two question marks: $text" eval 'grep -qx "??" <<< "$text"'
check "the EPS title is question marks too" eval 'grep -aq "^(T ?? \\\\351)" greek.eps'
check "the EPS draws alpha with Symbol" eval 'grep -aq "\\[Fsy(a)\\]" greek.eps'
gsout=$(gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage greek.eps 2>&1)
check "Ghostscript runs the EPS file with Symbol runs: $gsout" [ -z "$gsout" ]

# A title with line breaks, a forged structure comment, a tab, parentheses,
# backslashes and control bytes.
title="['a', char(10), '%%EOF', char(13), '%%BoundingBox: 0 0 1 1', char(9), '(p)\\\\q)', char([1 2 27 31]), 'z']"
export_both forged "figure; plot(1:3); title($title);"
comments=$(grep -a '^%[%!]' forged.eps)
want=$(printf '%%!PS-Adobe-3.0 EPSF-3.0\n%%%%Creator: Orvaline 6.5\n%%%%BoundingBox: 0 0 560 420 \n%%%%EndComments\n%%%%EOF')
check "the EPS file's structure comments are its own: $comments" [ "$comments" == "$want" ]
check "the PDF file ends once" [ "$(grep -ac '^%%EOF' forged.pdf)" -eq 1 ]
gsout=$(gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage forged.eps 2>&1)
check "Ghostscript runs the EPS file: $gsout" [ -z "$gsout" ]
bbox=$(gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=bbox forged.eps 2>&1 | grep '^%%BoundingBox:')
check "something is drawn: $bbox" [ -n "$bbox" ]
# The title's string, given to Ghostscript alone, prints the title's bytes.
literal=$(grep -a '^(a' forged.eps | sed 's/)[0-9. ]* shl$/)/')
printf '%s print\n' "$literal" > literal.ps
gs -q -dNODISPLAY -dNOPAUSE -dBATCH -dSAFER literal.ps > printed 2>&1
printf 'a\n%%%%EOF\r%%%%BoundingBox: 0 0 1 1\t(p)\\q)\001\002\033\037z' > expected
check "the EPS string reads back as the title: $(od -c printed | head -3)" cmp -s printed expected
if command -v qpdf >/dev/null 2>&1; then
  check "qpdf accepts the PDF file" eval 'qpdf --check forged.pdf >/dev/null 2>&1'
fi
exit $fail
