#!/usr/bin/env bash
# Ctrl+C during an endless Lisp loop: the evaluation reports "Interrupted",
# the lisp builtin returns and the next command runs.
set -u
. "$(dirname "$0")/interrupt_common.sh"
interrupt_run "$1" "experimentalcommand('lisp'); lisp('t'); disp('ready')
lisp('(loop 1)')
disp(40 + 2)
" "Interrupted" 0.1
if ! grep -qx "Interrupted" "$out" || ! grep -q "42" "$out"; then
  echo "unexpected output (status $status):"; cat "$out"; exit 1
fi
[ "$status" -eq 0 ] || { echo "exit status $status, expected 0"; cat "$out"; exit 1; }
