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
# Values of gigabytes: a vector of 4e8 values (3.2 GB) and its sum at the
# default size, and at a fifth of a block that cannot grow (6 GiB) a
# vector, its double kept beside it and the sum of it plus one, all at the
# first try. These need 6 to 8 GB of memory: they are skipped where less
# than that and 2 GB more is available (and the first where the default
# block is below 16 GB).
#
# In a block that cannot grow, a command whose values do not fit its areas
# gets the free room of the other areas, on the data stack and then in the
# heap, and fits at its third run; one that the whole block cannot hold
# stays refused without moving anything.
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

# Gigabytes. MemAvailable and MemTotal in kB.
available=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
total=$(awk '/^MemTotal:/ { print $2 }' /proc/meminfo)
# memory|the least MemTotal (kB; 0: any)|code|expected standard output|options
gigabytes=(
  "9500000|21000000|x = rand(1, 4e8); disp([numel(x) sum(x) > 1.99e8 && sum(x) < 2.01e8])| 400000000         1|"
  "8500000|0|x = rand(1, 1.5e8); y = x * 2; s = sum(x + 1); disp([numel(y) isequal(y(1:7:end), 2 * x(1:7:end)) abs(s - 2.25e8) < 1e5])| 150000000         1         1|--mem-min 6G --mem-max 6G"
)
if [ "$sanitized" -eq 0 ]; then
  for c in "${gigabytes[@]}"; do
    IFS='|' read -r needed least code want options <<<"$c"
    if [ "${available:-0}" -lt "$needed" ] || [ "${total:-0}" -lt "$least" ]; then
      echo "skipped ($((available / 1024)) MB available, $((total / 1024)) MB in all): $code"
      continue
    fi
    # shellcheck disable=SC2086
    got=$("$orvaline" $options -e "$code" 2> "$tmp/err")
    status=$?
    if [ "$status" -ne 0 ] || [ "$got" != "$want" ] || [ -s "$tmp/err" ]; then
      echo "$code ($options): status $status, output '$got' (expected '$want'), stderr:"
      cat "$tmp/err"
      fail=1
    fi
  done

  # Rearranged, not grown: a 2 GiB block at its largest. x of 496 MB and
  # its double need two values of x's size on the data stack (the first
  # run lacks room there) and two in the heap (the second run lacks it
  # there); the third run fits. A vector of 2.4 GB does not fit the whole
  # block: each run is refused, and nothing moves.
  number='[0-9]+(\.[0-9])? [KM]B'
  run=$(printf '%s\n' 'x = rand(1, 6.2e7); y = x * 2; disp(numel(y))' \
                      'x = rand(1, 6.2e7); y = x * 2; disp(numel(y))' \
                      'x = rand(1, 6.2e7); y = x * 2; disp(numel(y))' \
                      'disp(isequal(y(1:1000:end), 2 * x(1:1000:end)))' \
                      'clear' \
                      'x = rand(1, 3e8); y = x * 2;' \
                      'x = rand(1, 3e8); y = x * 2;' \
                      'x = rand(1, 3e8); y = x * 2;' |
        "$orvaline" --mem-min 2G --mem-max 2G 2>&1)
  pattern="^Data stack overflow '\*'
OV memory repartitioned: data stack $number
Variable overflow
OV memory repartitioned: variable heap $number
  62000000
true
Data stack overflow 'rand'
Data stack overflow 'rand'
Data stack overflow 'rand'\$"
  if ! [[ "$run" =~ $pattern ]]; then
    echo "rearranged areas of a block at its largest: got"
    echo "$run"
    fail=1
  fi
fi

# A small XML file read from its descriptor: the file goes into a buffer
# of all the data stack's free room, of which only the text may be moved
# or written (else gigabytes become resident).
if [ "$sanitized" -eq 0 ] && [ -x /usr/bin/time ]; then
  printf '<a>x</a>' > "$tmp/small.xml"
  got=$(/usr/bin/time -f '%M' -o "$tmp/rss" "$orvaline" \
          -e "fd = fopen('$tmp/small.xml', 'r'); d = xmlread(fd); fclose(fd); disp(d.documentElement.textContent)" 2>&1)
  rss=$(tail -n 1 "$tmp/rss")
  if [ "$got" != "x" ] || ! [[ "$rss" =~ ^[0-9]+$ ]] || [ "$rss" -gt 100000 ]; then
    echo "xmlread of a small file: output '$got', $rss kB resident"
    fail=1
  fi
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
