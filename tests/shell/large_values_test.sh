#!/usr/bin/env bash
# With the default sizes, large values fit at the first try in a -e run
# (there is no second try there): a 4000-by-4000 matrix and its sum with
# its transpose (128 MB each), a vector of 2e8 values and a sum over it
# plus one (1.6 GB each, two of them on the data stack while the vector
# lives in the heap), and a product of two 5000-by-5000 matrices. Nothing
# on stderr: no overflow, no growth. The results are checked against what
# they must be. An idle start stays under 10 MB resident: the block is
# mapped, and only the pages written become resident.
#
# A sanitizer build keeps shadow memory of its own and runs its kernels
# unoptimised: there only the idle start is run, and its size not checked.
set -u
orvaline="$1"
fail=0
tmp=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2> /dev/null
  exec 3>&- 2> /dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

sanitized=0
if grep -qa "AddressSanitizer" "$orvaline" || ldd "$orvaline" 2> /dev/null | grep -q 'lib[at]san'; then
  sanitized=1
fi

# code|expected standard output
cases=(
  "A = rand(4000); C = A + A'; disp([size(C) isequal(C, C')])|      4000      4000         1"
  "x = rand(1, 2e8); s = sum(x + 1); disp([numel(x) abs(s - 3e8) < 1e6])| 200000000         1"
  "A = rand(5000); B = A*A; disp([size(B) abs(B(17, 4000) - A(17, :)*A(:, 4000)) < 1e-9*B(17, 4000)])|      5000      5000         1"
)
if [ "$sanitized" -eq 0 ]; then
  for c in "${cases[@]}"; do
    code=${c%%|*}
    want=${c#*|}
    got=$("$orvaline" -e "$code" 2> "$tmp/err")
    status=$?
    if [ "$status" -ne 0 ] || [ "$got" != "$want" ] || [ -s "$tmp/err" ]; then
      echo "$code: status $status, output '$got' (expected '$want'), stderr:"
      cat "$tmp/err"
      fail=1
    fi
  done
fi

# An idle start: commands from a pipe, the first one answered, then the
# resident size while the program waits for the next.
mkfifo "$tmp/in"
"$orvaline" < "$tmp/in" > "$tmp/out" 2> "$tmp/err" &
pid=$!
exec 3> "$tmp/in"
echo 'disp(6 * 7)' >&3
for _ in $(seq 1 300); do
  grep -q '42' "$tmp/out" 2> /dev/null && break
  sleep 0.1
done
sleep 0.2
if ! grep -q '42' "$tmp/out"; then
  echo "idle start: no answer to the first command; stderr:"
  cat "$tmp/err"
  fail=1
else
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
  if [ "$sanitized" -eq 0 ] && ! [ "${rss:-99999}" -lt 10240 ]; then
    echo "idle start: ${rss} kB resident, expected under 10240 kB"
    fail=1
  fi
fi
echo 'quit' >&3
exec 3>&-
wait "$pid"
status=$?
pid=
if [ "$status" -ne 0 ] || [ -s "$tmp/err" ]; then
  echo "idle start: status $status, stderr:"
  cat "$tmp/err"
  fail=1
fi
exit $fail
