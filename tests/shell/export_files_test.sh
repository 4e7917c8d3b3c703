#!/usr/bin/env bash
# What "::export" leaves in the folder: refused sizes write nothing; a file
# in a missing folder, or an export whose writes fail (a file size limit of
# 1 KiB with SIGXFSZ ignored), prints "Cannot write EPS file", makes the exit
# status 1 and leaves an existing file byte for byte, with no other file
# beside it; zgrid(NaN) is exported in bounded time. Skipped (77) without
# qpdf.
set -u
orvaline="$1"
command -v qpdf >/dev/null 2>&1 || { echo "qpdf is not installed"; exit 77; }
command -v timeout >/dev/null 2>&1 || { echo "timeout is not installed"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
fail=0
check() {  # check DESCRIPTION COMMAND...: fails the test when COMMAND fails
  local what="$1"; shift
  if ! "$@"; then echo "FAIL: $what"; fail=1; fi
}
listing() { ls -A "$1" | tr '\n' ' '; }

# Refused sizes: "Bad size" each, no file.
mkdir sizes
errors=$(cd sizes && printf '%s\n' "figure; plot(1:10);" "::export f.pdf 18001 300" \
  "::export f.pdf 0 300" "::export f.pdf 400 300 1001" | "$orvaline" 2>&1 >/dev/null)
check "three refusals: $errors" [ "$errors" == $'Bad size\nBad size\nBad size' ]
check "no file written: $(listing sizes)" [ -z "$(listing sizes)" ]

# A folder that does not exist.
errors=$(printf '%s\n' "figure; plot(1:10);" "::export missing/f.pdf" "::export missing/f.eps" \
  | "$orvaline" 2>&1 >/dev/null)
status=$?
check "both refused: $errors" [ "$errors" == $'Cannot write EPS file\nCannot write EPS file' ]
check "exit status 1 (got $status)" [ "$status" -eq 1 ]

# Writes that fail: the existing file is kept byte for byte and no temporary
# is left. The figure's file is far larger than the 1 KiB limit.
mkdir limited
old=$(printf 'old contents %s\n' $(seq 1 20))
for name in f.pdf f.eps; do
  printf '%s' "$old" > "limited/$name"
  errors=$(cd limited && ulimit -f 1 && trap '' XFSZ && \
    printf '%s\n' "figure; plot(sin(1:2000)); title('Large');" "::export $name" | "$orvaline" 2>&1 >/dev/null)
  status=$?
  check "$name: refused: $errors" [ "$errors" == "Cannot write EPS file" ]
  check "$name: exit status 1 (got $status)" [ "$status" -eq 1 ]
  check "$name: the old file is unchanged" [ "$(cat "limited/$name")" == "$old" ]
done
check "no other file: $(listing limited)" [ "$(listing limited)" == "f.eps f.pdf " ]
# Without the limit the same export replaces the file.
errors=$(cd limited && printf '%s\n' "figure; plot(sin(1:2000)); title('Large');" "::export f.pdf" \
  | "$orvaline" 2>&1 >/dev/null)
check "unlimited: no error: $errors" [ -z "$errors" ]
check "unlimited: the file is replaced" qpdf --check limited/f.pdf >/dev/null
check "unlimited: no other file: $(listing limited)" [ "$(listing limited)" == "f.eps f.pdf " ]

# zgrid(NaN) draws no spiral and finishes (124 would be the time-out).
errors=$(printf '%s\n' "figure; zgrid(NaN);" "::export z.pdf" | timeout 30 "$orvaline" 2>&1 >/dev/null)
status=$?
check "zgrid(NaN) exported within 30 s (status $status)" [ "$status" -eq 0 ]
check "zgrid(NaN): no error: $errors" [ -z "$errors" ]
check "zgrid(NaN): qpdf --check passes" qpdf --check z.pdf >/dev/null
exit $fail
