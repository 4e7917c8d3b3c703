#!/usr/bin/env bash
# The editor-side windows on a virtual X screen (run under xvfb-run): an OV
# file opens with its figure; Ctrl+E opens its source in the editor, F1 its
# help in an information window, and the start-up command a markup output
# window; a screenshot (gui_editor_screen.png in the working folder) shows
# them side by side. The windows are read from the log the program writes
# when ORVALINE_GUI_WINDOW_LOG names a file.
set -u
gui="$1"
fixtures="$(cd "$(dirname "$0")/../../fixtures/gui" && pwd)"
# $tmp, $home, $pid, fail.
source "$(dirname "$0")/../screen_common.sh"
log="$tmp/windows.log"
: > "$log"
cp "$fixtures/fixture.ov" "$tmp/fixture.ov"

wait_for() {
  for _ in $(seq 1 300); do
    grep -qE -- "$1" "$log" 2> /dev/null && return 0
    sleep 0.1
  done
  return 1
}

{
  printf '[HKEY_CURRENT_USER\\Software\\Halvorn\\orvaline-gui\\1.0]\n'
  printf '"StartupCmd"="%s"\n' "fd = textoutputopen('Out', true); fprintf(fd, 'Some **bold** text');"
  printf '"AskBeforeClosing"=dword:00000000\n'
} > "$home/.config/Halvorn/registry.txt"
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/run" \
  XDG_DATA_HOME="$home/.local/share" ORVALINE_GUI_TEST_PROMPTER=1 ORVALINE_GUI_WINDOW_LOG="$log" \
  "$gui" "$tmp/fixture.ov" > "$tmp/out" 2> "$tmp/err" &
pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Orvaline' | head -n 1)
[ -n "$window" ] || { fail "no main window"; cat "$tmp/err"; exit 1; }
xdotool windowfocus --sync "$window" 2> /dev/null || xdotool windowfocus "$window"
xdotool windowsize --sync "$window" 1200 900 2> /dev/null

wait_for '^windows: .*Out' || fail "the output window did not open"
wait_for '^active: Document Fixture$' || fail "the OV file is not the active window"
sleep 0.5
xdotool key ctrl+e
wait_for '^active: .*fixture\.ov' || fail "Ctrl+E opened no editor with the source"
# Back to the figure through the Window menu (its windows are numbered in
# the order of the log's list), then its help.
number=$(grep '^windows: ' "$log" | tail -n 1 | sed 's/^windows: //' | tr '|' '\n' |
  sed 's/^ *//; s/ *$//' | grep -nx 'Document Fixture' | cut -d: -f1)
xdotool key alt+w
sleep 0.3
xdotool key "${number:-0}"
wait_for '^active: Document Fixture$' || fail "the Window menu did not bring back the figure"
sleep 0.3
xdotool key F1
wait_for '^active: .*Help' || fail "F1 opened no help window"
# Window > Tile: every window in view for the screenshot.
sleep 0.3
xdotool key alt+w
sleep 0.3
xdotool key t
sleep 0.8
import -window root "$PWD/gui_editor_screen.png" 2> /dev/null || echo "note: no screenshot"
last=$(grep '^windows: ' "$log" | tail -n 1)
for title in "Document Fixture" "fixture.ov" "Out" "Help"; do
  case "$last" in
    *"$title"*) ;;
    *) fail "no window \"$title\" shown: $last" ;;
  esac
done

kill "$pid" 2> /dev/null
wait "$pid" 2> /dev/null
pid=
if [ "$failures" -ne 0 ]; then
  echo "window log:"
  cat "$log"
  echo "standard error:"
  cat "$tmp/err"
  exit 1
fi
echo "screen: all cases passed"
