#!/usr/bin/env bash
# Ctrl+C during an endless Lisp loop: the evaluation reports "Interrupted",
# the lisp builtin returns and the next command runs.
set -u
orvaline="$1"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
printf "experimentalcommand('lisp'); lisp('t'); disp('ready')\nlisp('(loop 1)')\ndisp(40 + 2)\n" | "$orvaline" > "$out" 2>&1 &
pid=$!
for _ in $(seq 1 300); do
  grep -q "ready" "$out" && break
  sleep 0.1
done
for _ in $(seq 1 100); do
  sleep 0.1
  kill -INT "$pid" 2>/dev/null || break
  grep -q "Interrupted" "$out" && break
done
wait "$pid"
status=$?
if ! grep -qx "Interrupted" "$out" || ! grep -q "42" "$out"; then
  echo "unexpected output (status $status):"; cat "$out"; exit 1
fi
[ "$status" -eq 0 ] || { echo "exit status $status, expected 0"; cat "$out"; exit 1; }
