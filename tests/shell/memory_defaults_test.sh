#!/usr/bin/env bash
# The block of a plain start holds a vector of 1e7 values and its median
# without growing (nothing on stderr); --mem-min and --mem-max are held to
# the engine's ceiling of 2,146,435,072 bytes, which is also both defaults
# (the engine has 3/8 of the application's block); a 1 GiB block is smaller;
# a system that refuses so large a block gets a smaller one.
set -u
orvaline="$1"
fail=0
err=$(mktemp)
trap 'rm -f "$err"' EXIT

got=$("$orvaline" -e 'x = rand(1, 1e7); m = median(x); disp(m > 0.49 && m < 0.51)' 2>"$err")
status=$?
if [ "$status" -ne 0 ] || [ "$got" != "true" ] || [ -s "$err" ]; then
  echo "median of 1e7 values: status $status, output '$got', stderr:"
  cat "$err"
  fail=1
fi

# The largest variable the block can take tells its size.
largest() { "$orvaline" "$@" -e 's = memory; disp(s.max)' 2>&1; }
ceiling=$(largest --mem-min 2146435072 --mem-max 2146435072)
gib=$(largest --mem-min 1G --mem-max 2146435072)
cases=(
  "default|$ceiling|"
  "above the ceiling|$ceiling|--mem-min 3G --mem-max 4G"
  "minimum above the ceiling|$ceiling|--mem-min 2147483648"
)
for c in "${cases[@]}"; do
  IFS='|' read -r what want args <<<"$c"
  # shellcheck disable=SC2086
  got=$(largest $args)
  if [ "$got" != "$want" ]; then
    echo "$what: memory max '$got', expected '$want'"
    fail=1
  fi
done
# Where the system refuses a 1 GiB mapping, a smaller first block serves.
# (A sanitizer build cannot start under such a limit: its shadow memory
# alone needs more, so the case tells nothing there.)
got=$(ulimit -v 700000 && "$orvaline" -e 'x = zeros(1, 1e6); disp(numel(x))' 2>&1)
if [[ "$got" == *Sanitizer* ]]; then
  echo "address-space limit: not measurable in a sanitizer build"
elif [ "$(echo $got)" != "1000000" ]; then
  echo "with the address space limited to 700 MB: '$got'"
  fail=1
fi
if [ "$gib" = "$ceiling" ]; then
  echo "a 1 GiB block and the ceiling report the same size '$gib'"
  fail=1
fi
exit $fail
