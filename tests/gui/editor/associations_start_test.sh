#!/usr/bin/env bash
# orvaline-gui's first start in an empty home (offscreen, start-up command
# quit) writes the file associations as the desktop's files: the MIME
# package, the desktop entry, the two icons, the defaults in mimeapps.list
# (other lines kept) and the link in ~/.local/bin, and nothing into the
# registry store but its own settings key. The entry passes
# desktop-file-validate and xdg-mime names it as the default (each check
# only where its tool is installed). A second start changes nothing;
# -Unregister removes the entries, -Register writes them again.
set -u
gui="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
exe=$(readlink -f "$gui")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

home="$tmp/home"
data="$home/.local/share"
config="$home/.config"
mkdir -p "$config/Halvorn" "$home/run"
chmod 700 "$home/run"
store="$config/Halvorn/registry.txt"
printf '[HKEY_CURRENT_USER\\Software\\Halvorn\\orvaline-gui\\1.0]\n"StartupCmd"="quit"\n' > "$store"
printf '[Added Associations]\ntext/plain=editor.desktop;\n' > "$config/mimeapps.list"

run_gui() {
  (cd "$home" && env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION HOME="$home" XDG_CONFIG_HOME="$config" \
    XDG_DATA_HOME="$data" XDG_RUNTIME_DIR="$home/run" XDG_CACHE_HOME="$home/.cache" \
    XDG_STATE_HOME="$home/.local/state" QT_QPA_PLATFORM=offscreen timeout 30 "$gui" "$@" \
    > "$tmp/out" 2> "$tmp/err")
}

package="$data/mime/packages/orvaline-gui.xml"
entry="$data/applications/orvaline-gui.desktop"
icon1="$data/icons/hicolor/scalable/mimetypes/application-x-orvaline.svg"
icon2="$data/icons/hicolor/scalable/mimetypes/application-x-orvaline-data.svg"
link="$home/.local/bin/orvaline-gui"

run_gui
status=$?
[ "$status" -eq 0 ] || fail "exit status $status (124: still running after 30 s)"
[ -s "$tmp/err" ] && { fail "standard error is not empty:"; cat "$tmp/err"; }

for f in "$package" "$entry" "$icon1" "$icon2"; do
  [ -f "$f" ] || fail "not written: ${f#$home/}"
done
grep -q '<glob pattern="\*.ov"/>' "$package" || fail "no *.ov in the MIME package"
grep -q '<glob pattern="\*.ovd"/>' "$package" || fail "no *.ovd in the MIME package"
grep -qxF "Exec=\"$exe\" %f" "$entry" || { fail "Exec is not the quoted executable:"; grep Exec "$entry"; }
grep -qxF "Exec=\"$exe\" -p %f" "$entry" || fail "no Print action with -p"
grep -qxF 'MimeType=application/x-orvaline;application/x-orvaline-data;' "$entry" || fail "MimeType"
printf '%s\n' '[Added Associations]' 'text/plain=editor.desktop;' '' '[Default Applications]' \
  'application/x-orvaline=orvaline-gui.desktop' 'application/x-orvaline-data=orvaline-gui.desktop' \
  > "$tmp/mimeapps.expected"
cmp -s "$config/mimeapps.list" "$tmp/mimeapps.expected" ||
  { fail "mimeapps.list:"; diff "$tmp/mimeapps.expected" "$config/mimeapps.list"; }
[ -L "$link" ] && [ "$(readlink "$link")" = "$exe" ] || fail "the link does not lead to $exe"
if command -v update-mime-database > /dev/null; then
  grep -q 'application/x-orvaline' "$data/mime/globs2" 2> /dev/null || fail "the MIME database was not updated"
fi

# The store holds the program's own key and nothing else.
others=$(grep '^\[' "$store" | grep -v '^\[HKEY_CURRENT_USER\\Software\\Halvorn\\orvaline-gui\\')
[ -z "$others" ] || fail "keys in the store besides the program's own: $others"
grep -qi 'orvaline.ovfile\|x-orvaline\|App Paths\|Classes' "$store" && fail "association entries in the store"

if command -v desktop-file-validate > /dev/null; then
  desktop-file-validate "$entry" > "$tmp/validate" 2>&1 || { fail "desktop-file-validate:"; cat "$tmp/validate"; }
else
  echo "desktop-file-validate is not installed: skipped"
fi
if command -v xdg-mime > /dev/null; then
  answer=$(env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION HOME="$home" XDG_CONFIG_HOME="$config" \
    XDG_DATA_HOME="$data" xdg-mime query default application/x-orvaline 2> /dev/null)
  [ "$answer" = "orvaline-gui.desktop" ] || fail "xdg-mime query default answers '$answer'"
else
  echo "xdg-mime is not installed: skipped"
fi

# A second start finds everything registered and writes nothing.
snapshot() { (cd "$home" && find .local/share/applications .local/share/icons .local/share/mime/packages .local/bin \
  .config/mimeapps.list -printf '%p %s %T@ %l\n' | sort); }
snapshot > "$tmp/before"
run_gui
snapshot > "$tmp/after"
cmp -s "$tmp/before" "$tmp/after" || { fail "the second start changed the entries:"; diff "$tmp/before" "$tmp/after"; }

# -Unregister removes what names this executable; other lines stay.
run_gui -Unregister
status=$?
[ "$status" -eq 0 ] || fail "-Unregister: exit status $status"
[ -s "$tmp/err" ] && { fail "-Unregister: standard error is not empty:"; cat "$tmp/err"; }
for f in "$package" "$entry" "$icon1" "$icon2" "$link"; do
  [ -e "$f" ] || [ -L "$f" ] && fail "-Unregister left ${f#$home/}"
done
printf '%s\n' '[Added Associations]' 'text/plain=editor.desktop;' '' '[Default Applications]' \
  > "$tmp/mimeapps.expected"
cmp -s "$config/mimeapps.list" "$tmp/mimeapps.expected" ||
  { fail "mimeapps.list after -Unregister:"; diff "$tmp/mimeapps.expected" "$config/mimeapps.list"; }

# -Register writes them all again and ends.
run_gui -Register
status=$?
[ "$status" -eq 0 ] || fail "-Register: exit status $status"
for f in "$package" "$entry" "$icon1" "$icon2"; do
  [ -f "$f" ] || fail "-Register did not write ${f#$home/}"
done
[ "$(readlink "$link")" = "$exe" ] || fail "-Register made no link"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "file associations at start-up: all cases passed"
