#!/usr/bin/env bash
# Figure windows on a virtual X screen (run under xvfb-run): an OV file
# given on the command line opens after the command window, with its own
# menu and "&Plots" in the menu bar; with CmdWindowHidden only the figure
# window is shown; its point follows a mouse drag in the next screenshot;
# "figure; plot(1:10)" typed at the prompt opens "Figure 1" with the line.
# What the main window holds is read from the log the program writes when
# ORVALINE_GUI_WINDOW_LOG names a file; screenshots (gui_figures_*.png in
# the working folder) are left to look at.
set -u
gui="$1"
fixtures="$(cd "$(dirname "$0")/../../fixtures/gui" && pwd)"
# $tmp, $home, $pid, fail.
source "$(dirname "$0")/../screen_common.sh"
store="$home/.config/Halvorn/registry.txt"
log="$tmp/windows.log"
transcript="$tmp/transcript.txt"

# Waits (up to 30 s) until a line of the file matches the pattern.
wait_for() {
  for _ in $(seq 1 300); do
    grep -qE -- "$2" "$1" 2> /dev/null && return 0
    sleep 0.1
  done
  return 1
}

# Starts the program with the settings given as registry lines.
start() {
  printf '[HKEY_CURRENT_USER\\Software\\Halvorn\\orvaline-gui\\1.0]\n%b' "$1" > "$store"
  shift
  : > "$log"
  : > "$transcript"
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/run" \
    XDG_DATA_HOME="$home/.local/share" ORVALINE_GUI_TEST_PROMPTER=1 \
    ORVALINE_GUI_WINDOW_LOG="$log" ORVALINE_GUI_TRANSCRIPT="$transcript" \
    "$gui" "$@" > "$tmp/out" 2> "$tmp/err" &
  pid=$!
  window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Orvaline' | head -n 1)
  if [ -z "$window" ]; then
    fail "no main window"
    cat "$tmp/err"
    return 1
  fi
  xdotool windowfocus --sync "$window" 2> /dev/null || xdotool windowfocus "$window"
}

stop() {
  [ -z "$pid" ] && return
  kill "$pid" 2> /dev/null
  wait "$pid" 2> /dev/null
  pid=
}

shot() { import -window root "$1" 2> /dev/null; }

# The box of the pure blue pixels of a screenshot: "W H X Y", or nothing.
blue_box() {
  convert "$1" -fuzz 8% -fill black +opaque '#0000ff' -fill white -opaque '#0000ff' -trim \
    -format '%w %h %X %Y' info:- 2> /dev/null | tr -d '+'
}

# 1. The OV file after the command window, with its menus.
start '"AskBeforeClosing"=dword:00000000\n' "$fixtures/screen_drag.ov" || exit 1
wait_for "$log" '^windows: .*Command Window.*Screen Drag|^windows: .*Screen Drag.*Command Window' ||
  fail "the command window and the figure window are not both shown"
first=$(grep -m1 '^windows: ' "$log")
case "$first" in
  "windows: Command Window"*) ;;
  *) fail "the command window did not come first: $first" ;;
esac
wait_for "$log" '^active: Screen Drag$' || fail "the figure window is not the active one"
wait_for "$log" '^menus: .*&Edit \| Point \| &Plots \| F&igure' ||
  fail "the file's menu and &Plots are not between &Edit and F&igure: $(grep '^menus:' "$log" | tail -n 1)"

# 2. A drag of the point moves it.
sleep 0.5
shot "$PWD/gui_figures_before.png"
read -r w h x y <<< "$(blue_box "$PWD/gui_figures_before.png")"
if [ -z "${y:-}" ] || [ "$x" -lt 0 ] || [ "$w" -gt 40 ] || [ "$h" -gt 40 ]; then
  fail "the point is not on the screen (box: ${w:-} ${h:-} ${x:-} ${y:-})"
else
  cx=$((x + w / 2)); cy=$((y + h / 2))
  xdotool mousemove --sync "$cx" "$cy"
  sleep 0.2
  xdotool mousedown 1
  for step in 1 2 3 4 5 6; do
    xdotool mousemove --sync $((cx + step * 10)) $((cy + step * 7))
    sleep 0.1
  done
  xdotool mouseup 1
  sleep 0.5
  shot "$PWD/gui_figures_after.png"
  read -r w2 h2 x2 y2 <<< "$(blue_box "$PWD/gui_figures_after.png")"
  if [ -z "${y2:-}" ] || [ "$x2" -lt 0 ]; then
    fail "the point went from the screen after the drag"
  else
    dx=$((x2 + w2 / 2 - cx)); dy=$((y2 + h2 / 2 - cy))
    if [ "$dx" -lt 50 ] || [ "$dx" -gt 70 ] || [ "$dy" -lt 32 ] || [ "$dy" -gt 52 ]; then
      fail "the point moved by ($dx, $dy) instead of about (60, 42)"
    fi
  fi
fi

# 3. A figure typed at the prompt of a fresh start.
stop
start '"AskBeforeClosing"=dword:00000000\n"MaxOVFileWin"=dword:00000001\n' || exit 1
wait_for "$log" '^active: Command Window$' || fail "the command window is not active"
sleep 1
shot "$tmp/typed_before.png"
xdotool type --delay 10 'figure; plot(1:10)'
xdotool key Return
wait_for "$log" '^active: Figure 1$' || fail "figure; plot(1:10) opened no \"Figure 1\""
sleep 0.5
shot "$PWD/gui_figures_plot.png"
# Inside the main window the maximised figure shows a rising straight line:
# in each row inside the frame one dark pixel (or a few, antialiased),
# further right the higher the row.
geometry=$(xdotool getwindowgeometry --shell "$window")
eval "$geometry"
convert "$PWD/gui_figures_plot.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" -colorspace Gray \
  -compress none pgm:"$tmp/plot.pgm"
line=$(python3 - "$tmp/plot.pgm" <<'PY'
import sys
words = open(sys.argv[1]).read().split()
w, h, top = int(words[1]), int(words[2]), int(words[3])
px = list(map(int, words[4:4 + w * h]))
dark = lambda x, y: px[y * w + x] < top * 0.5
# The frame's sides: the columns dark in most rows.
counts = [sum(dark(x, y) for y in range(h)) for x in range(w)]
sides = [x for x in range(w) if counts[x] > h * 0.5]
if len(sides) < 2:
    print("no frame"); sys.exit()
left, right = min(sides), max(sides)
# Its top and bottom: the rows dark over most of that width.
rows = [y for y in range(h) if sum(dark(x, y) for x in range(left, right + 1)) > (right - left) * 0.5]
if len(rows) < 2:
    print("no frame top and bottom"); sys.exit()
points = []
for y in range(min(rows) + 10, max(rows) - 9):
    xs = [x for x in range(left + 10, right - 9) if dark(x, y)]
    if 1 <= len(xs) <= 4:
        points.append((sum(xs) / len(xs), y))
if len(points) < 100:
    print("only %d rows with a line point" % len(points)); sys.exit()
n = len(points)
mx = sum(p[0] for p in points) / n
my = sum(p[1] for p in points) / n
sxy = sum((p[0] - mx) * (p[1] - my) for p in points)
sxx = sum((p[0] - mx) ** 2 for p in points)
syy = sum((p[1] - my) ** 2 for p in points)
r = sxy / (sxx * syy) ** 0.5 if sxx > 0 and syy > 0 else 0
print("ok" if r < -0.99 else "rows %d, correlation %.3f" % (n, r))
PY
)
[ "$line" = ok ] || fail "Figure 1 shows no line: $line"
stop

# 4. With CmdWindowHidden only the figure window is shown.
start '"CmdWindowHidden"=dword:00000001\n' "$fixtures/screen_drag.ov" || exit 1
wait_for "$log" '^active: Screen Drag$' || fail "the figure window did not open with CmdWindowHidden"
sleep 0.5
last=$(grep '^windows: ' "$log" | tail -n 1)
[ "$last" = "windows: Screen Drag" ] || fail "with CmdWindowHidden the windows are: $last"
stop

if [ "$failures" -ne 0 ]; then
  echo "window log:"
  cat "$log"
  echo "standard error:"
  cat "$tmp/err"
  echo "$failures failure(s)"
  exit 1
fi
echo "screen: all cases passed"
