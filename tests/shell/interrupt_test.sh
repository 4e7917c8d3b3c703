#!/usr/bin/env bash
# Ctrl+C stops the running computation, not the program: the next command
# still runs.
set -u
. "$(dirname "$0")/interrupt_common.sh"
interrupt_run "$1" "disp('ready')
k = 0; while true, k = k + 1; end
disp(k > 0)
" "Execution halted" 0.1
if ! grep -q "Execution halted" "$out" || ! grep -qx "true" "$out"; then
  echo "unexpected output (status $status):"; cat "$out"; exit 1
fi
[ "$status" -eq 1 ] || { echo "exit status $status, expected 1"; exit 1; }
# A counting loop whose body is plain arithmetic on scalars stops as well.
rm -f "$out"
interrupt_run "$1" "disp('ready')
s = 0; for i = 1:1e15, s = s + i; end
disp(i > 1)
" "Execution halted" 0.1
if ! grep -q "Execution halted" "$out" || ! grep -qx "true" "$out"; then
  echo "unexpected output of the counting loop (status $status):"; cat "$out"; exit 1
fi
[ "$status" -eq 1 ] || { echo "exit status $status, expected 1"; exit 1; }
