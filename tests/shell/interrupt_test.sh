#!/usr/bin/env bash
# Ctrl+C stops the running computation, not the program: the next command
# still runs.
set -u
orvaline="$1"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
printf "disp('ready')\nk = 0; while true, k = k + 1; end\ndisp(k > 0)\n" | "$orvaline" > "$out" 2>&1 &
pid=$!
# The interrupt handler is in place once the first command has run.
for _ in $(seq 1 300); do
  grep -q "ready" "$out" && break
  sleep 0.1
done
# Interrupt until the loop has been stopped and the program has gone on.
for _ in $(seq 1 100); do
  sleep 0.1
  kill -INT "$pid" 2>/dev/null || break
  grep -q "Execution halted" "$out" && break
done
wait "$pid"
status=$?
if ! grep -q "Execution halted" "$out" || ! grep -qx "true" "$out"; then
  echo "unexpected output (status $status):"; cat "$out"; exit 1
fi
[ "$status" -eq 1 ] || { echo "exit status $status, expected 1"; exit 1; }
