#!/usr/bin/env bash
# Ctrl+C stops the long searches of the response plots: each command below
# runs for a minute or more when left alone (an adaptive Nyquist curve over
# a huge range of a degree-1000 system, the Bode magnitude of a 600-state
# model at 40000 frequencies, a Nichols curve at a million given
# frequencies of a degree-5000 system); after one SIGINT it is halted and
# the next command runs, well before the computation could have ended.
set -u
orvaline="$1"
fail=0
out=$(mktemp)
trap 'rm -f "$out"' EXIT

# run_case NAME SETUP COMMAND
run_case() {
  local name="$1" setup="$2" command="$3" pid stopped=0
  : > "$out"
  printf '%s\n%s\n%s\n' "$setup; disp('ready')" "$command" "disp('after')" |
    "$orvaline" > "$out" 2>&1 &
  pid=$!
  for _ in $(seq 1 600); do
    grep -q "ready" "$out" && break
    sleep 0.1
  done
  # Let the computation get going, then press Ctrl+C once.
  sleep 0.5
  kill -INT "$pid" 2>/dev/null
  # It must be halted and the next command done within 15 seconds.
  for _ in $(seq 1 150); do
    if grep -q "after" "$out"; then
      stopped=1
      break
    fi
    sleep 0.1
  done
  if [ "$stopped" -ne 1 ]; then
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    echo "$name: not stopped by Ctrl+C"; cat "$out"
    fail=1
    return
  fi
  wait "$pid"
  if ! grep -q "Execution halted" "$out"; then
    echo "$name: no halt reported"; cat "$out"
    fail=1
  fi
}

run_case "dnyquist over a huge range" \
  "d = poly(0.5 * ones(1, 1000))" \
  "[x, y, w] = dnyquist(1e6 * d, d, Range=[0 1e12]);"
run_case "bodemag of a large state space" \
  "A = diag(-(1:600)/10) + diag(ones(599, 1), 1); B = ones(600, 1); C = ones(1, 600); f = logspace(-2, 2, 40000)" \
  "m = bodemag(A, B, C, 0, f);"
run_case "nichols at a million frequencies" \
  "d = [1, zeros(1, 4999), 2]; f = linspace(0, 10, 1e6)" \
  "[p, m, w] = nichols(1, d, f);"
exit "$fail"
