#!/usr/bin/env bash
# Ctrl+C ends a numerical driver that calls a ZEM function many times (a
# search that never converges: every new point is better than all before): "Execution halted", and the next command
# still runs.
set -u
. "$(dirname "$0")/interrupt_common.sh"
interrupt_run "$1" "$(printf "%s\n" "global k" "k = 0;" "function y = down(x)" "  global k" "  k = k + 1; y = -k;" "end" \
  "disp('ready')" "fminsearch(@down, [1 2], MaxIter=1e12, MaxFunEvals=1e12)" "disp(k > 100)")
" "Execution halted" 0.2
if ! grep -q "Execution halted" "$out" || ! grep -qx "true" "$out"; then
  echo "unexpected output (status $status):"; cat "$out"; exit 1
fi
[ "$status" -eq 1 ] || { echo "exit status $status, expected 1"; exit 1; }
