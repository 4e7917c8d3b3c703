#!/usr/bin/env bash
# A store written by the settings store is one that Wendrok reads: the
# writer stores the graphical program's settings next to another program's
# key, and `wendrok --dry-run --text`, told to delete the program's key,
# lists exactly the program's keys and leaves the store as it was. Then a
# writer that read the store saves its change after Wendrok deleted a key
# and another program added one: both survive the save.
set -u
writer="$1"
wendrok="$2"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir -p "$tmp/bin" "$tmp/config/Halvorn" "$tmp/state"
store="$tmp/config/Halvorn/registry.txt"
printf '[HKEY_CURRENT_USER\\Software\\Halvorn\\other-tool]\n"keep"="1"\n' > "$store"
XDG_CONFIG_HOME="$tmp/config" "$writer" || fail "writer exit status $?"
cp "$store" "$tmp/written.txt"

cp "$wendrok" "$tmp/bin/wendrok"
printf 'HKEY_CURRENT_USER Software\\Halvorn\\orvaline-gui\n' > "$tmp/bin/wendrok.cfg"
printf 'y\n' | XDG_CONFIG_HOME="$tmp/config" XDG_STATE_HOME="$tmp/state" \
  "$tmp/bin/wendrok" --dry-run --text > "$tmp/out" 2> "$tmp/err" || fail "wendrok exit status $?"

printf '%s\n' \
  'HKEY_CURRENT_USER\Software\Halvorn\orvaline-gui\1.0\Recent File List' \
  'HKEY_CURRENT_USER\Software\Halvorn\orvaline-gui\1.0' \
  'HKEY_CURRENT_USER\Software\Halvorn\orvaline-gui' > "$tmp/out.expected"
cmp -s "$tmp/out" "$tmp/out.expected" || { fail "dry-run listing:"; diff "$tmp/out.expected" "$tmp/out"; }
printf 'Wendrok Entry: Delete "%s" and its children?\n' 'Software\Halvorn\orvaline-gui' > "$tmp/err.expected"
cmp -s "$tmp/err" "$tmp/err.expected" || { fail "messages:"; diff "$tmp/err.expected" "$tmp/err"; }
cmp -s "$store" "$tmp/written.txt" || fail "the dry run changed the store"
grep -qx '"keep"="1"' "$store" || fail "the other program's value went"
grep -qx '"CmdHistory"="x = \\"a\\\\b\\"\\ndisp(x)"' "$store" || fail "CmdHistory line: $(grep CmdHistory "$store")"
[ -z "$(ls -A "$tmp/state")" ] || fail "the dry run made a backup"

# Wendrok deletes the recent-file list and another program adds a key while
# the writer holds the store it read; the writer then saves its one change.
mkfifo "$tmp/go"
XDG_CONFIG_HOME="$tmp/config" "$writer" --later < "$tmp/go" > "$tmp/later.out" &
pid=$!
exec 3> "$tmp/go"
for _ in $(seq 1 200); do grep -q loaded "$tmp/later.out" && break; sleep 0.05; done
grep -q loaded "$tmp/later.out" || fail "the writer did not read the store"
printf 'HKEY_CURRENT_USER Software\\Halvorn\\orvaline-gui\\1.0\\Recent File List\n' > "$tmp/bin/wendrok.cfg"
printf 'y\n' | XDG_CONFIG_HOME="$tmp/config" XDG_STATE_HOME="$tmp/state" \
  "$tmp/bin/wendrok" --text > /dev/null 2> "$tmp/err" || fail "wendrok exit status $?"
printf '[HKEY_CURRENT_USER\\Software\\Late]\n"added"="meanwhile"\n' >> "$store"
echo go >&3
exec 3>&-
wait "$pid" || fail "later writer exit status $?"
grep -q 'Recent File List' "$store" && fail "a key Wendrok deleted came back"
grep -qx '"File1"="/home/user/a.ov"' "$store" && fail "a value of a deleted key came back"
grep -qx '"added"="meanwhile"' "$store" || fail "the key added meanwhile went"
grep -qx '"keep"="1"' "$store" || fail "the other program's value went"
grep -qx '"CmdHistory"="later"' "$store" || fail "the writer's change is missing"
grep -qx '"MemMin"=dword:02000000' "$store" || fail "a value the writer did not change went"

# Both at once: the writer saves 3000 times while Wendrok deletes 60 keys,
# each program reading the store, changing its text and renaming a new file
# over it. The writers' lock makes them take turns: every value saved stays
# and no deleted key comes back.
{
  printf '[HKEY_CURRENT_USER\\Software\\Halvorn\\other-tool]\n"keep"="1"\n'
  for k in $(seq 1 60); do printf '[HKEY_CURRENT_USER\\Software\\Doomed\\Key%02d]\n"v"="%d"\n' "$k" "$k"; done
} > "$store"
: > "$tmp/bin/wendrok.cfg"
for k in $(seq 1 60); do printf 'HKEY_CURRENT_USER Software\\Doomed\\Key%02d\n' "$k" >> "$tmp/bin/wendrok.cfg"; done
rm -rf "$tmp/state"; mkdir -p "$tmp/state"
XDG_CONFIG_HOME="$tmp/config" "$writer" --saves 3000 2> "$tmp/saves.err" &
pid=$!
for _ in $(seq 1 600); do grep -q '^"Save20"=' "$store" && break; sleep 0.01; done
yes y | head -n 60 | XDG_CONFIG_HOME="$tmp/config" XDG_STATE_HOME="$tmp/state" \
  "$tmp/bin/wendrok" --text > /dev/null 2> "$tmp/err" || fail "wendrok exit status $?"
kill -0 "$pid" 2> /dev/null || echo "note: the writer ended before Wendrok did"
wait "$pid" || fail "concurrent writer exit status $? ($(cat "$tmp/saves.err"))"
saved=$(grep -c '^"Save[0-9]*"=dword:' "$store")
[ "$saved" -eq 3000 ] || fail "$((3000 - saved)) of the writer's 3000 values went"
for i in 1 1500 3000; do
  grep -qx "\"Save$i\"=dword:$(printf '%08x' "$i")" "$store" || fail "Save$i is not $i"
done
back=$(grep -c '^\[HKEY_CURRENT_USER\\Software\\Doomed\\Key' "$store")
[ "$back" -eq 0 ] || fail "$back keys that Wendrok deleted came back"
grep -q 'Cannot' "$tmp/err" && fail "wendrok: $(grep Cannot "$tmp/err")"
grep -qx '"keep"="1"' "$store" || fail "the other program's value went"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "settings store and wendrok: all cases passed"
