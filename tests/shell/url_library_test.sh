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

[ "$fail" = 0 ] && echo "url library test passed"
exit "$fail"
