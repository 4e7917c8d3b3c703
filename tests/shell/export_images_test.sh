#!/usr/bin/env bash
# The fixture figure (tests/fixtures/render/export_fixture.zem: frame, ticks,
# titles, legend, markers, text, math, image, pseudo-colour grid, surface,
# controls) exported as PDF and EPS, rendered by pdftoppm and Ghostscript
# without anti-aliasing at 72 dpi and compared with the approved images
# beside the fixture, pixel by pixel within a tolerance (ppm_compare.py).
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

errors=$( { cat "$fixtures/export_fixture.zem"; printf '::export f.pdf 600 400\n::export f.eps 600 400\n'; } \
  | "$orvaline" 2>&1 >/dev/null)
status=$?
fail=0
if [ "$status" -ne 0 ] || [ -n "$errors" ]; then
  echo "FAIL: the fixture did not export cleanly (status $status): $errors"; exit 1
fi
pdftoppm -r 72 -aa no -aaVector no -singlefile f.pdf pdf || { echo "FAIL: pdftoppm"; exit 1; }
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ppmraw -r72 -dEPSCrop -dTextAlphaBits=1 \
  -dGraphicsAlphaBits=1 -sOutputFile=eps.ppm f.eps || { echo "FAIL: gs"; exit 1; }

for reader in pdf eps; do
  approved="$fixtures/export_fixture.$reader.ppm.gz"
  if [ "${ORV_APPROVE_RENDER:-}" = 1 ]; then
    gzip -9 -n -c "$reader.ppm" > "$approved"
    echo "approved $approved"
  fi
  report=$(python3 "$here/ppm_compare.py" "$reader.ppm" "$approved" --diff "$reader.diff.ppm")
  result=$?
  echo "$reader: $report"
  if [ "$result" -ne 0 ]; then echo "FAIL: the $reader rendering differs from $approved"; fail=1; fi
done
if [ -n "${ORV_KEEP_RENDER:-}" ]; then
  mkdir -p "$ORV_KEEP_RENDER" && cp ./*.ppm f.pdf f.eps "$ORV_KEEP_RENDER/"
fi
exit $fail
