#!/usr/bin/env bash
# orvaline-gui on a virtual X screen (run under xvfb-run): the main window
# comes up with its command window; a typed command shows its result; a
# loop is stopped by Ctrl+Break; a loop that prints shows its output while
# it runs (gui_app_loop.png, a screenshot taken then); getfile's dialog
# cancelled gives ''.
# What the command window shows is read from the transcript the program
# writes when ORVALINE_GUI_TRANSCRIPT names a file. A screenshot of the
# screen is left as gui_app_screen.png in the working folder, to look at.
set -u
gui="$1"
# $tmp, $home, $pid, fail.
source "$(dirname "$0")/../screen_common.sh"
transcript="$tmp/transcript.txt"
: > "$transcript"

# Waits (up to 30 s) until a line of the transcript matches the pattern.
wait_for() {
  for _ in $(seq 1 300); do
    grep -qE -- "$1" "$transcript" && return 0
    sleep 0.1
  done
  return 1
}
# The prompts shown so far, and a wait for more than a given count.
prompts() { grep -o '> ' "$transcript" | wc -l; }
wait_for_prompt() {
  for _ in $(seq 1 300); do
    [ "$(prompts)" -gt "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run" \
  ORVALINE_GUI_TRANSCRIPT="$transcript" "$gui" > "$tmp/out" 2> "$tmp/err" &
pid=$!

window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Orvaline' | head -n 1)
if [ -z "$window" ]; then
  fail "no main window"
  cat "$tmp/err"
  exit 1
fi
xdotool windowfocus --sync "$window" 2> /dev/null || xdotool windowfocus "$window"
# The window carries the program's icon (the toolkit's stands in without one).
if command -v xprop > /dev/null; then
  xprop -id "$window" _NET_WM_ICON > "$tmp/icon.txt" 2>&1
  grep -q 'Icon (64 x 64)' "$tmp/icon.txt" || { fail "the main window has no icon of its own"; head -n 3 "$tmp/icon.txt"; }
fi
import -window root "$PWD/gui_app_screen.png" 2> /dev/null || echo "note: no screenshot"

# A typed command and its result.
before=$(prompts)
xdotool type --delay 10 'disp(magic(3))'
xdotool key Return
# The transcript holds the prompts, not the typed lines: the first row
# follows the prompt.
wait_for '^(> )? *8 +1 +6$' || fail "disp(magic(3)) showed nothing"
wait_for '^ *4 +9 +2$' || fail "disp(magic(3)) showed no last row"
wait_for_prompt "$before" || fail "no new prompt after disp(magic(3))"

# A loop stopped by Ctrl+Break.
before=$(prompts)
xdotool type --delay 10 'while true, end'
xdotool key Return
sleep 0.5
xdotool key ctrl+Pause
wait_for 'Execution halted' || fail "Ctrl+Break did not stop the loop"
wait_for_prompt "$before" || fail "no new prompt after the halt"

# Output shown while a command still runs: after clc, a loop that prints
# numbers for 20 s; a screenshot 3 s into it shows many more rows of text
# at the left of the main window, where the command window shows the
# numbers, than one taken before Enter, while no prompt has come yet; then
# Ctrl+Break stops it.
# The rows of the main window's screenshot with dark pixels between 10 and
# 160 pixels from its left.
text_rows() {
  eval "$(xdotool getwindowgeometry --shell "$window")"
  import -window root "$1" 2> /dev/null
  convert "$1" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" -colorspace Gray -compress none pgm:- |
    python3 -c '
import sys
words = sys.stdin.read().split()
w, h, top = int(words[1]), int(words[2]), int(words[3])
px = words[4:4 + w * h]
print(sum(1 for y in range(h) if any(int(p) < top * 0.6 for p in px[y * w + 10:y * w + min(w, 160)])))'
}
before=$(prompts)
xdotool type --delay 10 'clc'
xdotool key Return
wait_for_prompt "$before" || fail "no new prompt after clc"
before=$(prompts)
xdotool type --delay 10 'tic; n = 0; while toc < 20, n = n + 1; if mod(n, 2000) == 0, disp(n), end, end'
sleep 0.5
rows_before=$(text_rows "$tmp/loop_before.png")
xdotool key Return
sleep 3
rows_during=$(text_rows "$PWD/gui_app_loop.png")
[ "$(prompts)" -eq "$before" ] || fail "the loop ended before the screenshot"
[ "$rows_during" -gt $((rows_before + 100)) ] ||
  fail "no output shown while the loop runs ($rows_before rows with text before, $rows_during during)"
xdotool key ctrl+Pause
wait_for 'Execution halted' || fail "Ctrl+Break did not stop the printing loop"
wait_for_prompt "$before" || fail "no new prompt after the printing loop's halt"

# getfile's dialog, cancelled.
xdotool type --delay 10 "disp(['<' getfile() '>'])"
xdotool key Return
dialog=$(timeout 30 xdotool search --sync --onlyvisible --name '^Open$' | head -n 1)
if [ -z "$dialog" ]; then
  fail "getfile showed no dialog"
else
  xdotool windowfocus "$dialog" 2> /dev/null
  xdotool key --window "$dialog" Escape
  xdotool key Escape
  wait_for '<>' || fail "cancelled getfile did not give ''"
fi

# quit ends the program.
xdotool windowfocus "$window" 2> /dev/null
xdotool type --delay 10 'quit'
xdotool key Return
for _ in $(seq 1 300); do
  kill -0 "$pid" 2> /dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2> /dev/null; then
  fail "quit did not end the program"
else
  wait "$pid" || fail "exit status $?"
  pid=
fi

if [ "$failures" -ne 0 ]; then
  echo "transcript:"
  cat "$transcript"
  echo "standard error:"
  cat "$tmp/err"
  echo "$failures failure(s)"
  exit 1
fi
echo "screen: all cases passed"
