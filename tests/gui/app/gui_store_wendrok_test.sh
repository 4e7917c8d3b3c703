#!/usr/bin/env bash
# A store written by orvaline-gui is one that Wendrok lists: the program
# starts offscreen, quits at once and saves its window settings beside
# another program's key; `wendrok --dry-run --text`, told to delete the
# program's key, lists the program's keys and leaves the store as it was.
set -u
gui="$1"
wendrok="$2"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir -p "$tmp/bin" "$tmp/home/.config/Halvorn" "$tmp/home/run" "$tmp/state"
chmod 700 "$tmp/home/run"
store="$tmp/home/.config/Halvorn/registry.txt"
printf '[HKEY_CURRENT_USER\\Software\\Halvorn\\other-tool]\n"keep"="1"\n' > "$store"
printf '[HKEY_CURRENT_USER\\Software\\Halvorn\\orvaline-gui\\1.0]\n"StartupCmd"="quit"\n' >> "$store"
(cd "$tmp/home" && HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share" XDG_RUNTIME_DIR="$tmp/home/run" \
  QT_QPA_PLATFORM=offscreen timeout 30 "$gui" > /dev/null 2>&1) || fail "orvaline-gui exit status $?"
grep -q '^"BarSettings"=' "$store" || fail "orvaline-gui wrote no settings"
cp "$store" "$tmp/written.txt"

cp "$wendrok" "$tmp/bin/wendrok"
printf 'HKEY_CURRENT_USER Software\\Halvorn\\orvaline-gui\n' > "$tmp/bin/wendrok.cfg"
printf 'y\n' | XDG_CONFIG_HOME="$tmp/home/.config" XDG_STATE_HOME="$tmp/state" QT_QPA_PLATFORM=offscreen \
  "$tmp/bin/wendrok" --dry-run --text > "$tmp/out" 2> "$tmp/err" || fail "wendrok exit status $?"
printf '%s\n' \
  'HKEY_CURRENT_USER\Software\Halvorn\orvaline-gui\1.0' \
  'HKEY_CURRENT_USER\Software\Halvorn\orvaline-gui' > "$tmp/out.expected"
cmp -s "$tmp/out" "$tmp/out.expected" || { fail "dry-run listing:"; diff "$tmp/out.expected" "$tmp/out"; }
cmp -s "$store" "$tmp/written.txt" || fail "the dry run changed the store"
grep -qx '"keep"="1"' "$store" || fail "the other program's value went"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "orvaline-gui store and wendrok: all cases passed"
