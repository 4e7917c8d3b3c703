#!/usr/bin/env bash
# OV files named on the command line are read only when they are regular
# files the block can hold: a FIFO is neither waited for nor read, a device
# (/dev/zero, /dev/null) and a folder are refused, and so is a file larger
# than --mem-max, each with the usual load error, at once. The rest of the
# command line still runs. Every run has a time limit, so that a program
# that waits or reads forever fails here instead of hanging.
set -u
orvaline="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
fail=0

mkfifo pipe.ov
ln -s pipe.ov link.ov
mkdir folder.ov
: > plain.ov
# Sparse: 200 MB that take no room on the disk.
truncate -s 200M big.ov
# Blanks only, far below the limit: read and loaded.
head -c 200000 /dev/zero | tr '\0' ' ' > spaces.ov

limits="--mem-min 32M --mem-max 64M"
not_found='File not found'
too_large='Not enough memory for decoding OV file'

# name | arguments | status | stdout | stderr
cases=(
  "a FIFO is not waited for|pipe.ov -e disp(7)|1|7|$not_found Load error for file \"pipe.ov\"."
  "a link to a FIFO neither|link.ov -e disp(7)|1|7|$not_found Load error for file \"link.ov\"."
  "/dev/zero is not read|/dev/zero -e disp(7)|1|7|$not_found Load error for file \"zero\"."
  "/dev/null is no OV file|/dev/null -e disp(7)|1|7|$not_found Load error for file \"null\"."
  "a folder is no OV file|folder.ov -e disp(7)|1|7|$not_found Load error for file \"folder.ov\"."
  "larger than the block can grow to|big.ov -e disp(7)|1|7|$too_large Load error for file \"big.ov\"."
  "the next documents still open|pipe.ov plain.ov -e disp(8)|1|8|$not_found Load error for file \"pipe.ov\"."
  "a regular file loads|plain.ov -e disp(9)|0|9|"
  "a file of blanks below the limit loads|spaces.ov -e disp(10)|0|10|"
)
# (A sanitizer build reserves terabytes of shadow address space at start:
# there the limit stays off.)
address_space=4000000
if grep -qa "AddressSanitizer" "$orvaline" || ldd "$orvaline" 2> /dev/null | grep -q "lib[at]san"; then
  address_space=unlimited
fi
for c in "${cases[@]}"; do
  IFS='|' read -r name args want_status want_out want_err <<< "$c"
  # shellcheck disable=SC2086
  # The address space is limited too: a program that reads /dev/zero
  # fails fast instead of taking the machine's memory.
  out=$(ulimit -v "$address_space"; timeout 30 "$orvaline" $limits $args 2> err < /dev/null)
  status=$?
  got_out=$(echo $out)
  got_err=$(echo $(cat err))
  if [ "$status" != "$want_status" ] || [ "$got_out" != "$want_out" ] || [ "$got_err" != "$want_err" ]; then
    echo "FAIL: $name"
    echo "  status $status (want $want_status)"
    echo "  stdout [$got_out] (want [$want_out])"
    echo "  stderr [$got_err] (want [$want_err])"
    fail=1
  fi
done

if [ "$fail" -ne 0 ]; then exit 1; fi
echo "ov special files: all cases passed"
