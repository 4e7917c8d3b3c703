#!/usr/bin/env bash
# Libraries and function files on an http:// entry of the library search
# path: a python3 server (tests/support/http_fixture.py) serves
# tests/fixtures/url. What comes from a URL runs sandboxed: writing a file
# fails with the security error there, while the same library read from a
# folder may write.
set -u
orvaline="$1"
gui="${2:-}"   # orvaline-gui, when built: the same libraries from its command window
command -v python3 > /dev/null || { echo "python3 missing"; exit 77; }
here=$(cd "$(dirname "$0")" && pwd)
fixtures="$here/../fixtures"
dir=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2> /dev/null && wait "$server" 2> /dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
fail=0

python3 "$here/../support/http_fixture.py" "$fixtures/url" --parent $$ > "$dir/port" 2> "$dir/server.err" &
server=$!
for _ in $(seq 100); do
  [ -s "$dir/port" ] && break
  sleep 0.1
done
port=$(head -n 1 "$dir/port")
[ -n "$port" ] || { echo "the HTTP fixture did not start"; cat "$dir/server.err"; exit 1; }
base="http://127.0.0.1:$port/"

# Runs the lines given on stdin in one session; stdout and stderr apart.
run() {
  "$orvaline" > "$dir/out" 2> "$dir/err"
}
expect_out() {
  if ! grep -qF -- "$1" "$dir/out"; then
    echo "FAIL ($2): stdout lacks '$1'"; echo "stdout:"; cat "$dir/out"; echo "stderr:"; cat "$dir/err"
    fail=1
  fi
}
expect_err() {
  if ! grep -qF -- "$1" "$dir/err"; then
    echo "FAIL ($2): stderr lacks '$1'"; echo "stdout:"; cat "$dir/out"; echo "stderr:"; cat "$dir/err"
    fail=1
  fi
}

# use loads the library from the URL and its function answers; a function
# file on the URL answers too.
run <<ZEM
path('$base');
use urltwice
fprintf('twice=%d\n', urltwice(21));
fprintf('step=%d\n', urlstep(41));
ZEM
expect_out "twice=42" "library from a URL"
expect_out "step=42" "function file from a URL"

# Writing a file from URL code: the security error, no file.
run <<ZEM
path('$base');
use urlunsafe
urlunsafe('$dir/from_library');
urlopenfn('$dir/from_function_file');
fprintf('after=%d\n', 1);
ZEM
expect_err "Security violation (urlunsafe/urlunsafe" "library from a URL writes a file"
expect_err "Security violation (urlopenfn" "function file from a URL writes a file"
expect_out "after=1" "the session goes on"
for f in from_library from_function_file; do
  if [ -e "$dir/$f" ]; then echo "FAIL: URL code created $f"; fail=1; fi
done

# The same library from a folder may write.
run <<ZEM
path('$fixtures/url_local');
use urlunsafe
urlunsafe('$dir/from_folder');
ZEM
if [ ! -e "$dir/from_folder" ]; then
  echo "FAIL: the library from a folder could not write"; cat "$dir/err"; fail=1
fi

# Function values made by a library from a URL run sandboxed when the
# session calls them (directly, through cellfun and arrayfun, nested in
# cells and structures, as a task of the local cluster), while the same
# library calling fopen directly is refused too.
run <<ZEM
path('$base');
use urlevlib
s = urlevlib('$dir/from_value');
a = s.anon; r = s.ref; n = s.named; q = s.inl; f = s.nested{1}.f;
calls = {@(u) a(), @(u) r('$dir/from_ref', 'w'), @(u) n('$dir/from_named', 'w'), ...
         @(u) q('$dir/from_inline'), @(u) s.nested{1}.f('_nested'), ...
         @(u) cellfun(a, {}), @(u) cellfun(f, {'_cellfun'}), ...
         @(u) arrayfun(@(k) a(), 1), @(u) feval(r, '$dir/from_feval', 'w')};
for k = 1:numel(calls)
  try, calls{k}(0); fprintf('call %d ran\n', k); catch e, fprintf('call %d: %s\n', k, e.message); end
end
j = createJob(parcluster('local')); j.AutoUseLib = false;
t = createTask(j, a, 1, {}); submit(j); wait(j, 'failed');
fprintf('task: %s\n', t.ErrorMessage);
ZEM
for k in 1 2 3 4 5 6 7 8 9; do
  want="call $k: Security violation"
  [ "$k" = 6 ] && want="call 6 ran"  # nothing to call: no element
  expect_out "$want" "function value from a URL library, call $k"
done
expect_out "task: Security violation" "function value from a URL library as a task"
for f in from_value from_ref from_named from_inline from_value_nested from_value_cellfun from_feval; do
  if [ -e "$dir/$f" ]; then echo "FAIL: a function value from URL code created $f"; fail=1; fi
done

# The same values made by a library from a folder may write.
run <<ZEM
path('$fixtures/url_local');
use urlevlib
s = urlevlib('$dir/local_value');
s.anon(); s.ref('$dir/local_ref', 'w'); s.nested{1}.f('_nested');
ZEM
for f in local_value local_ref local_value_nested; do
  if [ ! -e "$dir/$f" ]; then echo "FAIL: the folder library's function value did not create $f"; cat "$dir/err"; fail=1; fi
done

# A library the server does not have.
run <<ZEM
path('$base');
use urlnowhere
ZEM
expect_err "Library not found 'urlnowhere'" "missing library"

# The graphical program reads the same URLs: its start-up commands load the
# library, call it and try the sandboxed write; what its command window
# shows is kept in a transcript.
if [ -n "$gui" ]; then
  home="$dir/home"
  mkdir -p "$home/.config/Halvorn" "$home/run"
  chmod 700 "$home/run"
  # The URL is the user's search folder (OVPath) and the start-up commands
  # use it.
  startup="use urltwice; fprintf('twice=%d ', urltwice(21)); use urlunsafe; try, urlunsafe('$dir/from_gui'); catch err, disp(err.message); end; quit"
  printf '[HKEY_CURRENT_USER\\Software\\Halvorn\\orvaline-gui\\1.0]\n"OVPath"="%s"\n"StartupCmd"="%s"\n' "$base" "$startup" \
    > "$home/.config/Halvorn/registry.txt"
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run" QT_QPA_PLATFORM=offscreen \
    ORVALINE_GUI_TRANSCRIPT="$dir/out" timeout 60 "$gui" > /dev/null 2> "$dir/err"
  status=$?
  [ "$status" = 0 ] || { echo "FAIL: orvaline-gui ended with $status"; cat "$dir/err"; fail=1; }
  expect_out "twice=42" "library from a URL in the graphical program"
  expect_out "Security violation" "library from a URL writes a file in the graphical program"
  if [ -e "$dir/from_gui" ]; then echo "FAIL: URL code created a file from orvaline-gui"; fail=1; fi
fi

# A server that accepts and never answers, first on the path: one wait (the
# stall limit, shortened here), one message naming the entry, and every
# other name of that command and of the next ones within the minute is
# looked up without asking it again.
python3 - "$dir/silent_port" "$dir/silent_count" <<'PY' &
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(16)
s.settimeout(0.5)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write("%d\n" % s.getsockname()[1])
import os
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
held, count, end = [], 0, time.time() + 240
while time.time() < end:
    try:
        c, _ = s.accept()
    except socket.timeout:
        continue
    count += 1
    held.append(c)
    with open(sys.argv[2], "w") as f:
        f.write("%d\n" % count)
PY
silent_server=$!
for _ in $(seq 100); do [ -s "$dir/silent_port" ] && break; sleep 0.1; done
silent="http://127.0.0.1:$(head -n 1 "$dir/silent_port")/lib/"
connections() { if [ -s "$dir/silent_count" ]; then head -n 1 "$dir/silent_count"; else echo 0; fi; }
ORVALINE_URL_STALL_SECONDS=2 "$orvaline" > "$dir/out" 2> "$dir/err" <<ZEM
p = path; path(['$silent;' p]);
try, x = nosuchaaa(1) + nosuchbbb(2) + nosuchccc(3); catch e, disp(e.message); end
use stdlib
fprintf('after=%d\n', 1);
ZEM
expect_err "Library path entry \"$silent\" gave no answer for 2 s: it is skipped for the rest of this command and for a minute." "unanswered entry"
expect_out "after=1" "the session goes on past the unanswered entry"
[ "$(grep -c 'gave no answer' "$dir/err")" = 1 ] || { echo "FAIL: not one message:"; cat "$dir/err"; fail=1; }
[ "$(connections)" = 1 ] || { echo "FAIL: the silent server was asked $(connections) times"; fail=1; }

# The graphical program: the silent entry is the user's search folder, first
# on its path, and the start-up command waits for it. The window serves its
# events meanwhile: its log is written while the command has not finished.
if [ -n "$gui" ]; then
  home="$dir/home2"
  mkdir -p "$home/.config/Halvorn" "$home/run"
  chmod 700 "$home/run"
  startup="use stdlib; disp('loaded-now'); try, x = nosuchaaa(1) + nosuchbbb(2) + nosuchccc(3); catch e, disp(e.message); end; quit"
  printf '[HKEY_CURRENT_USER\\Software\\Halvorn\\orvaline-gui\\1.0]\n"OVPath"="%s"\n"StartupCmd"="%s"\n' "$silent" "$startup" \
    > "$home/.config/Halvorn/registry.txt"
  : > "$dir/out"
  : > "$dir/window.log"
  before=$(connections)
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run" QT_QPA_PLATFORM=offscreen \
    ORVALINE_URL_STALL_SECONDS=6 ORVALINE_GUI_TRANSCRIPT="$dir/out" ORVALINE_GUI_WINDOW_LOG="$dir/window.log" \
    timeout 60 "$gui" > /dev/null 2> "$dir/err" &
  gui_pid=$!
  for _ in $(seq 100); do [ -s "$dir/window.log" ] && break; sleep 0.05; done
  if [ ! -s "$dir/window.log" ] || grep -q loaded-now "$dir/out"; then
    echo "FAIL: the window served no events while the download waited"; cat "$dir/window.log"; fail=1
  fi
  wait "$gui_pid"
  status=$?
  [ "$status" = 0 ] || { echo "FAIL: orvaline-gui ended with $status"; cat "$dir/err"; fail=1; }
  expect_out "Library path entry \"$silent\" gave no answer for 6 s" "unanswered entry in the graphical program"
  expect_out "loaded-now" "the standard library after the unanswered entry"
  [ "$(grep -c 'gave no answer' "$dir/out")" = 1 ] || { echo "FAIL: not one message:"; cat "$dir/out"; fail=1; }
  [ "$(( $(connections) - before ))" = 1 ] || { echo "FAIL: orvaline-gui asked the silent server $(( $(connections) - before )) times"; fail=1; }
fi
kill "$silent_server" 2> /dev/null
wait "$silent_server" 2> /dev/null

[ "$fail" = 0 ] && echo "url library test passed"
exit "$fail"
