#!/usr/bin/env bash
# Files a program leaves open are closed, their buffered bytes written, when
# orvaline ends: after -e code, after script files and after commands from a
# pipe; an error that ends the run keeps its exit status.
set -u
orvaline="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0

write="f = fopen('$dir/out.txt', 'w'); fprintf(f, 'kept %d', 7);"
printf '%s\n' "$write" > "$dir/s.m"
printf '%s\nerror(%s);\n' "$write" "'boom'" > "$dir/fails.m"

# name|expected status|how orvaline is started
cases=(
  "code|0|-e"
  "script|0|script"
  "pipe|0|pipe"
  "failing script|1|fails"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name want how <<< "$c"
  rm -f "$dir/out.txt"
  case "$how" in
    -e) "$orvaline" -e "$write" > /dev/null 2>&1 ;;
    script) "$orvaline" "$dir/s.m" > /dev/null 2>&1 ;;
    pipe) printf '%s\n' "$write" | "$orvaline" > /dev/null 2>&1 ;;
    fails) "$orvaline" "$dir/fails.m" > /dev/null 2>&1 ;;
  esac
  status=$?
  got=$(cat "$dir/out.txt" 2>/dev/null)
  if [ "$status" -ne "$want" ] || [ "$got" != "kept 7" ]; then
    echo "$name: status $status (expected $want), file '$got'"
    fail=1
  fi
done
exit $fail
