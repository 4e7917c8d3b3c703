#!/usr/bin/env bash
# Figure windows on a virtual X screen (run under xvfb-run): an OV file
# given on the command line opens after the command window, with its own
# menu and "&Plots" in the menu bar; with CmdWindowHidden only the figure
# window is shown; its point follows a mouse drag in the next screenshot;
# "figure; plot(1:10)" typed at the prompt opens "Figure 1" with the line;
# commands typed into a shown figure (a second line, clf, subplots) show
# at once without a click, and so do subplots drawn into a new figure.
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

# 4. Commands typed into a figure already shown: each shows at once,
# without a click. The main window is made larger and its windows tiled,
# the figure on the left; then the command window takes the keys again.
start '"AskBeforeClosing"=dword:00000000\n' || exit 1
wait_for "$log" '^active: Command Window$' || fail "the command window is not active"
xdotool windowsize "$window" 1200 800
sleep 1
xdotool type --delay 10 'figure; plot(1:10)'
xdotool key Return
wait_for "$log" '^active: Figure 1$' || fail "figure; plot(1:10) opened no \"Figure 1\""
sleep 0.5
xdotool key alt+w
sleep 0.3
xdotool key t
sleep 0.5
# Types a command into the command window and takes a screenshot of the
# main window's left half, where the figure is, as PGM in $tmp/NAME.pgm.
typed_shot() {
  xdotool key ctrl+k
  wait_for "$log" '^active: Command Window$' || fail "Ctrl+K did not activate the command window"
  xdotool type --delay 10 "$1"
  xdotool key Return
  sleep 1
  shot "$PWD/gui_figures_$2.png"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  convert "$PWD/gui_figures_$2.png" -crop "$((WIDTH / 2))x${HEIGHT}+${X}+${Y}" -colorspace Gray \
    -compress none pgm:"$tmp/$2.pgm"
}
# What the figure shows: "frames N" (the plot frames: groups of rows dark
# over most of the width), "two R" and "one R" (the share of the rows
# inside the first frame with two separate dark runs, or one, the lines),
# "falls R" (the correlation of the row with the place of the run in the
# rows with one: near 1 for one line falling from left to right).
figure_stats() {
  python3 - "$1" <<'PY'
import sys
words = open(sys.argv[1]).read().split()
w, h, top = int(words[1]), int(words[2]), int(words[3])
px = list(map(int, words[4:4 + w * h]))
dark = lambda x, y: px[y * w + x] < top * 0.5
counts = [sum(dark(x, y) for y in range(h)) for x in range(w)]
# (The window borders at the crop's edges are no frame.)
sides = [x for x in range(5, w - 5) if counts[x] > h * 0.3]
if len(sides) < 2:
    print("frames 0 two 0 one 0 falls 0"); sys.exit()
left, right = min(sides), max(sides)
rows = [y for y in range(h) if sum(dark(x, y) for x in range(left, right + 1)) > (right - left) * 0.5]
groups = []
for y in rows:
    if groups and y - groups[-1][-1] <= 3:
        groups[-1].append(y)
    else:
        groups.append([y])
if len(groups) < 2:
    print("frames 0 two 0 one 0 falls 0"); sys.exit()
y0, y1 = groups[0][-1], groups[1][0]
two = one = total = 0
points = []
for y in range(y0 + 8, y1 - 7):
    xs = [x for x in range(left + 8, right - 7) if dark(x, y)]
    runs = []
    for x in xs:
        if runs and x - runs[-1][-1] <= 3:
            runs[-1].append(x)
        else:
            runs.append([x])
    total += 1
    if len(runs) >= 2:
        two += 1
    elif len(runs) == 1:
        one += 1
        points.append((sum(runs[0]) / len(runs[0]), y))
total = max(total, 1)
r = 0
if len(points) > 2:
    n = len(points)
    mx = sum(p[0] for p in points) / n
    my = sum(p[1] for p in points) / n
    sxy = sum((p[0] - mx) * (p[1] - my) for p in points)
    sxx = sum((p[0] - mx) ** 2 for p in points)
    syy = sum((p[1] - my) ** 2 for p in points)
    r = sxy / (sxx * syy) ** 0.5 if sxx > 0 and syy > 0 else 0
print("frames %d two %.2f one %.2f falls %.3f" % (len(groups) // 2, two / total, one / total, r))
PY
}
# A second line: both lines, crossing, in most rows two runs.
typed_shot 'plot([10 1])' second
read -r _ frames _ two _ one _ falls <<< "$(figure_stats "$tmp/second.pgm")"
python3 -c "import sys; sys.exit(0 if $two >= 0.6 else 1)" ||
  fail "after plot([10 1]) the figure does not show both lines (frames $frames, rows with two lines $two)"
# clf and a line: only the new line, falling across the whole frame.
typed_shot 'clf; plot([10 1])' cleared
read -r _ frames _ two _ one _ falls <<< "$(figure_stats "$tmp/cleared.pgm")"
python3 -c "import sys; sys.exit(0 if $two <= 0.1 and $one >= 0.8 and $falls > 0.99 else 1)" ||
  fail "after clf; plot([10 1]) the figure does not show the one new line (two $two, one $one, falls $falls)"
# Two subplots of a Bode diagram: two frames.
typed_shot 'subplot(211); bodemag(1, [1 0.5 1]); subplot(212); bodephase(1, [1 0.5 1])' bode
read -r _ frames _ <<< "$(figure_stats "$tmp/bode.pgm")"
[ "$frames" = 2 ] || fail "the Bode subplots do not show two frames ($frames)"
stop

# 5. A figure made and drawn into with subplots in one command shows them
# at once.
start '"AskBeforeClosing"=dword:00000000\n"MaxOVFileWin"=dword:00000001\n' || exit 1
wait_for "$log" '^active: Command Window$' || fail "the command window is not active"
sleep 1
xdotool type --delay 10 'figure; subplot(211); bodemag(1, [1 0.5 1]); subplot(212); bodephase(1, [1 0.5 1])'
xdotool key Return
wait_for "$log" '^active: Figure 1$' || fail "the Bode command opened no \"Figure 1\""
sleep 1
shot "$PWD/gui_figures_bode_new.png"
eval "$(xdotool getwindowgeometry --shell "$window")"
convert "$PWD/gui_figures_bode_new.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" -colorspace Gray \
  -compress none pgm:"$tmp/bode_new.pgm"
read -r _ frames _ <<< "$(figure_stats "$tmp/bode_new.pgm")"
[ "$frames" = 2 ] || fail "the new figure's Bode subplots do not show two frames ($frames)"
stop

# 6. With CmdWindowHidden only the figure window is shown.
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
