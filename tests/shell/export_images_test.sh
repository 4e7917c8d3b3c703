#!/usr/bin/env bash
# The fixture figures exported as PDF and EPS, rendered by pdftoppm and
# Ghostscript without anti-aliasing at 72 dpi and compared with the approved
# images beside each fixture, pixel by pixel within a tolerance
# (ppm_compare.py):
#   tests/fixtures/render/export_fixture.zem: frame, ticks, titles, legend,
#     markers, text, math, image, pseudo-colour grid, surface, controls;
#   labels_bode.zem, labels_loglog.zem, labels_math.zem: y and y2 labels and
#     tick labels wider than the margins, which must stand whole inside the
#     page: nothing is drawn in the outermost columns (ppm_edges.py).
# Skipped (77) when pdftoppm, gs or python3 is missing.
#
# To approve new images, after looking at them: ORV_APPROVE_RENDER=1 runs the
# test and copies what it rendered over the approved images; ORV_KEEP_RENDER=DIR
# keeps the rendered images and the difference images in DIR.
set -u
orvaline="$1"
here=$(cd "$(dirname "$0")" && pwd)
fixtures="$here/../fixtures/render"
for tool in pdftoppm gs python3 gzip; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed"; exit 77; }
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1

fail=0
for fixture in export_fixture labels_bode labels_loglog labels_math; do
  errors=$( { cat "$fixtures/$fixture.zem"; printf '::export %s.pdf 600 400\n::export %s.eps 600 400\n' "$fixture" "$fixture"; } \
    | "$orvaline" 2>&1 >/dev/null)
  status=$?
  if [ "$status" -ne 0 ] || [ -n "$errors" ]; then
    echo "FAIL: $fixture did not export cleanly (status $status): $errors"; fail=1; continue
  fi
  pdftoppm -r 72 -aa no -aaVector no -singlefile "$fixture.pdf" "$fixture.pdf" || { echo "FAIL: pdftoppm"; exit 1; }
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ppmraw -r72 -dEPSCrop -dTextAlphaBits=1 \
    -dGraphicsAlphaBits=1 -sOutputFile="$fixture.eps.ppm" "$fixture.eps" || { echo "FAIL: gs"; exit 1; }

  for reader in pdf eps; do
    rendered="$fixture.$reader.ppm"
    approved="$fixtures/$fixture.$reader.ppm.gz"
    if [ "${ORV_APPROVE_RENDER:-}" = 1 ]; then
      gzip -9 -n -c "$rendered" > "$approved"
      echo "approved $approved"
    fi
    report=$(python3 "$here/ppm_compare.py" "$rendered" "$approved" --diff "$fixture.$reader.diff.ppm")
    result=$?
    echo "$fixture $reader: $report"
    if [ "$result" -ne 0 ]; then echo "FAIL: the $reader rendering differs from $approved"; fail=1; fi
    if [ "$fixture" != export_fixture ]; then
      report=$(python3 "$here/ppm_edges.py" "$rendered")
      result=$?
      echo "$fixture $reader: $report"
      if [ "$result" -ne 0 ]; then echo "FAIL: a label of $fixture is cut at the page edge ($reader)"; fail=1; fi
    fi
  done
done
if [ -n "${ORV_KEEP_RENDER:-}" ]; then
  mkdir -p "$ORV_KEEP_RENDER" && cp ./*.ppm ./*.pdf ./*.eps "$ORV_KEEP_RENDER/"
fi
exit $fail
