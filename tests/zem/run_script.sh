#!/usr/bin/env bash
# Runs one ZEM script through the real orvaline (commands from a pipe) and
# compares what it writes (stdout and stderr together) with NAME.out.
# A script whose first line is "%exit N" must end with exit status N.
set -u
orvaline="$1"
script="$2"
shift 2
# Any further arguments go to orvaline.
expected="${script%.zem}.out"
want_status=0
first=$(head -n 1 "$script")
if [[ "$first" =~ ^%exit\ ([0-9]+) ]]; then want_status="${BASH_REMATCH[1]}"; fi
# A line "%args ..." among the first three gives orvaline further arguments.
extra=$(head -n 3 "$script" | sed -n 's/^%args //p' | head -n 1)
# shellcheck disable=SC2206
if [ -n "$extra" ]; then set -- "$@" $extra; fi
# Scripts run in their own folder, so that fixtures are found by relative
# paths.
actual=$(cd "$(dirname "$script")" && "$orvaline" "$@" < "$script" 2>&1)
status=$?
if [ "$status" -ne "$want_status" ]; then
  echo "exit status $status, expected $want_status"
  echo "$actual"
  exit 1
fi
if ! diff -u "$expected" <(printf '%s\n' "$actual"); then
  exit 1
fi
