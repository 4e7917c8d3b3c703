#!/usr/bin/env bash
# orvaline-gui starts on the offscreen platform with a store whose start-up
# command is quit: it ends by itself with status 0, writes nothing to
# standard error, and writes nothing outside its (temporary) home folder.
set -u
gui="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

home="$tmp/home"
mkdir -p "$home/.config/Halvorn" "$home/run" "$tmp/outside"
chmod 700 "$home/run"
store="$home/.config/Halvorn/registry.txt"
printf '[HKEY_CURRENT_USER\\Software\\Halvorn\\orvaline-gui\\1.0]\n"StartupCmd"="quit"\n' > "$store"
guidir=$(dirname "$gui")
ls -A "$guidir" > "$tmp/beside.before"

cd "$tmp/outside" || exit 1
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/run" \
  XDG_CACHE_HOME="$home/.cache" XDG_DATA_HOME="$home/.local/share" XDG_STATE_HOME="$home/.local/state" \
  QT_QPA_PLATFORM=offscreen timeout 30 "$gui" > "$tmp/out" 2> "$tmp/err"
status=$?
cd / || exit 1

[ "$status" -eq 0 ] || fail "exit status $status (124: still running after 30 s)"
[ -s "$tmp/err" ] && { fail "standard error is not empty:"; cat "$tmp/err"; }
[ -z "$(ls -A "$tmp/outside")" ] || fail "files written in the working folder: $(ls -A "$tmp/outside")"
ls -A "$guidir" > "$tmp/beside.after"
cmp -s "$tmp/beside.before" "$tmp/beside.after" || fail "files written beside the program"
[ "$(ls -A "$tmp")" = "$(printf 'beside.after\nbeside.before\nerr\nhome\nout\noutside')" ] ||
  fail "files written beside the home folder: $(ls -A "$tmp" | tr '\n' ' ')"
# The close saved the bars and the placement in the store.
grep -q '^"BarSettings"="[0-9a-f]*"$' "$store" || fail "no BarSettings in the store"
grep -q '^"WindowShowCmd"=dword:0000000[123]$' "$store" || fail "no WindowShowCmd in the store"
grep -qx '"StartupCmd"="quit"' "$store" || fail "the start-up command went"
# Ending the program is no hiding of the command window.
grep -q '^"CmdWindowHidden"' "$store" && fail "the close hid the command window"

# -Register does its work (the file associations) and ends before the
# window shows: no window settings are saved.
printf '[HKEY_CURRENT_USER\\Software\\Halvorn\\orvaline-gui\\1.0]\n"StartupCmd"="quit"\n' > "$store"
(cd "$home" && HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run" \
  XDG_CACHE_HOME="$home/.cache" QT_QPA_PLATFORM=offscreen timeout 30 "$gui" -Register > /dev/null 2> "$tmp/err")
status=$?
[ "$status" -eq 0 ] || fail "-Register: exit status $status"
[ -s "$tmp/err" ] && { fail "-Register: standard error is not empty:"; cat "$tmp/err"; }
grep -q 'BarSettings' "$store" && fail "-Register saved window settings"

# Files on the command line open as OV documents: an empty OV file loads
# without a word; a file that does not compile gives the runtime's message
# and the load error (the test prompter writes message boxes to stderr).
fixtures="$here/../../fixtures/gui"
for doc in empty.ov bad.ov; do
  printf '[HKEY_CURRENT_USER\\Software\\Halvorn\\orvaline-gui\\1.0]\n"StartupCmd"="quit"\n' > "$store"
  (cd "$home" && HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run" \
    XDG_CACHE_HOME="$home/.cache" ORVALINE_GUI_TEST_PROMPTER=1 QT_QPA_PLATFORM=offscreen \
    timeout 30 "$gui" "$fixtures/$doc" > /dev/null 2> "$tmp/err")
  status=$?
  [ "$status" -eq 0 ] || fail "$doc: exit status $status"
  # A file opened is the first of the recent files, in the store.
  recent=$(sed -n '/^\[HKEY_CURRENT_USER\\Software\\Halvorn\\orvaline-gui\\1.0\\Recent File List\]$/,/^\[/p' "$store" |
    grep '^"File1"=')
  want="\"File1\"=\"$(cd "$fixtures" && pwd)/$doc\""
  [ "$recent" = "$want" ] || fail "$doc: recent-file list: '$recent', expected '$want'"
  case "$doc" in
    empty.ov)
      grep -q 'Load error' "$tmp/err" && { fail "empty.ov: a load error"; cat "$tmp/err"; } ;;
    bad.ov)
      grep -qF 'Load error for file "bad.ov".' "$tmp/err" || { fail "bad.ov: no load error"; cat "$tmp/err"; }
      grep -q 'Syntax error' "$tmp/err" || fail "bad.ov: no message of the runtime" ;;
  esac
done

# Files that are no regular files, or larger than the block can grow to
# (2 GB by default: the MemMax setting), are refused at once with the usual messages: a FIFO
# is not waited for, /dev/zero not read until the memory runs out. The file
# after them still opens (its initialisation quits). The address space is
# limited, so that a program that reads /dev/zero fails fast.
# (A sanitizer build reserves terabytes of shadow address space at start:
# there the limit stays off.)
address_space=8000000
if grep -qa "AddressSanitizer" "$gui" || ldd "$gui" 2> /dev/null | grep -q "lib[at]san"; then
  address_space=unlimited
fi
special="$tmp/special"
mkdir -p "$special"
mkfifo "$special/pipe.ov"
truncate -s 3G "$special/big.ov"
cp "$here/../../fixtures/ov_quit_init.ov" "$special/quit.ov"
printf '[HKEY_CURRENT_USER\\Software\\Halvorn\\orvaline-gui\\1.0]\n"StartupCmd"=""\n' > "$store"
(cd "$home" && ulimit -v "$address_space" && HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_RUNTIME_DIR="$home/run" XDG_CACHE_HOME="$home/.cache" ORVALINE_GUI_TEST_PROMPTER=1 QT_QPA_PLATFORM=offscreen \
  timeout 60 "$gui" "$special/pipe.ov" /dev/zero "$special" "$special/big.ov" "$special/quit.ov" > /dev/null 2> "$tmp/err")
status=$?
[ "$status" -eq 0 ] || { fail "special files: exit status $status (124: still running after 60 s)"; cat "$tmp/err"; }
for want in "Cannot open file \"$special/pipe.ov\"." "Cannot open file \"/dev/zero\"." \
            "Cannot open file \"$special\"." "Not enough memory for decoding OV file" \
            'Load error for file "big.ov".'; do
  grep -qF -- "$want" "$tmp/err" || { fail "special files: no \"$want\""; cat "$tmp/err"; }
done
grep -q 'bad_alloc' "$tmp/err" && fail "special files: std::bad_alloc"

# A settings store that is a FIFO is not waited for either: the program
# starts with its defaults (the document quits it) and leaves the FIFO be.
rm -f "$store"
mkfifo "$store"
(cd "$home" && HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_RUNTIME_DIR="$home/run" XDG_CACHE_HOME="$home/.cache" ORVALINE_GUI_TEST_PROMPTER=1 QT_QPA_PLATFORM=offscreen \
  timeout 60 "$gui" "$special/quit.ov" > /dev/null 2> "$tmp/err")
status=$?
[ "$status" -eq 0 ] || { fail "FIFO store: exit status $status (124: still running after 60 s)"; cat "$tmp/err"; }
[ -p "$store" ] || fail "FIFO store: the FIFO was replaced"
rm -f "$store"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "offscreen start: all cases passed"
