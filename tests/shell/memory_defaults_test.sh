#!/usr/bin/env bash
# The block of a plain start holds a vector of 1e7 values and its median
# without growing (nothing on stderr). --mem-min and --mem-max take sizes
# beyond 2 GiB as asked (the block is mapped, not filled, so none of this
# becomes resident), and the block grows past 2 GiB; the default first size
# is the largest size, at least 4 GiB on any machine with 6 GiB of memory;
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

# The room of the engine's stacks and heap tells the block's size.
largest() { "$orvaline" "$@" -e "s = memory; fprintf('%.0f\\n', s.max)" 2>&1 | tr -d ' '; }
former=$(largest --mem-min 2146435072 --mem-max 2146435072)
three=$(largest --mem-min 3G --mem-max 4G)
four=$(largest --mem-min 4G --mem-max 4G)
default=$(largest)
cases=(
  "3 GiB in megabytes|$three|--mem-min 3072M"
  "a largest size of 3 GiB bounds the default first size|$three|--mem-max 3G"
  "a first size above the largest raises it|$three|--mem-min 3G --mem-max 1G"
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
# Sizes in increasing order: the former 2 GiB ceiling, 3 GiB, 4 GiB, and the
# default, at least 4 GiB. The default first size is the largest size.
threeQuarters=$(( $(awk '/^MemTotal:/ { print $2 }' /proc/meminfo) * 1024 / 4 * 3 ))
[ "$threeQuarters" -lt 2146435072 ] && threeQuarters=2146435072
largestDefault=$(largest --mem-min "$threeQuarters" --mem-max "$threeQuarters")
if [ "$default" != "$largestDefault" ]; then
  echo "default first size: memory max '$default', with the largest size as first size '$largestDefault'"
  fail=1
fi
if ! [[ "$former" =~ ^[0-9]+$ && "$three" =~ ^[0-9]+$ && "$four" =~ ^[0-9]+$ &&
        "$default" =~ ^[0-9]+$ ]] ||
   [ "$former" -ge "$three" ] || [ "$three" -ge "$four" ] || [ "$four" -gt "$default" ]; then
  echo "sizes out of order: 2146435072 B '$former', 3 GiB '$three', 4 GiB '$four', default '$default'"
  fail=1
fi

# The block grows past 2 GiB: the overflowing vector is refused before any
# of it is written. (The terminal's 2 GiB block gives the engine 15/16 of
# it and the data stack 15/32 of that, about 900 MiB: 1.3e8 values do not
# fit.)
got=$("$orvaline" --mem-min 2G --mem-max 4G -e 'x = zeros(1, 1.3e8);' 2>&1)
want=$'Data stack overflow \'zeros\'\nOV memory expanded to 3072.0 MB'
if [ "$got" != "$want" ]; then
  echo "growth beyond 2 GiB: '$got'"
  fail=1
fi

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
exit $fail
