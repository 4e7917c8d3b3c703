#!/usr/bin/env bash
# A write past the file-size limit (ulimit -f) fails with its error instead
# of ending the program with SIGXFSZ: "::save" (OV file and data file) and
# "::export" (PDF and EPS) report the failure, make the exit status 1 and
# leave the old file byte for byte, with no temporary beside it; writes of
# ZEM code through fopen answer an error that a catch takes, and output lost
# on standard output is reported and makes the status 1. The graphical
# program (when given) ends normally when the store it saves at the close
# is larger than the limit, and keeps the old store.
set -u
orvaline="$1"
gui="${2:-}"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0
check() {  # check DESCRIPTION COMMAND...: fails the test when COMMAND fails
  local what="$1"; shift
  if ! "$@"; then echo "FAIL: $what"; fail=1; fi
}
listing() { ls -A "$1" | tr '\n' ' '; }

# A document whose files are far larger than the limit of 20 KiB.
mkdir "$dir/docs"
cd "$dir/docs" || exit 1
printf 'title "Doc"\nvariables x\ninit x = rand(1, 8000)\nfigure "F"\ndraw plot(x)\n' > d.ov
saves=$'::save keep.ov\n::save keep.ovd\n::export keep.pdf\n::export keep.eps'
printf '%s\n' "$saves" | "$orvaline" d.ov > /dev/null 2>&1
for f in keep.ov keep.ovd keep.pdf keep.eps; do
  check "$f written without a limit" [ "$(stat -c %s "$f")" -gt 40000 ]
  cp "$f" "$dir/$f.old"
done
errors=$(ulimit -f 20 && printf '%s\n' "$saves" | "$orvaline" d.ov 2>&1 >/dev/null)
status=$?
check "exit status 1 (got $status)" [ "$status" -eq 1 ]
check "each write refused: $errors" [ "$errors" == \
  $'Read/write error\nRead/write error\nCannot write EPS file\nCannot write EPS file' ]
for f in keep.ov keep.ovd keep.pdf keep.eps; do
  check "$f is unchanged" cmp -s "$f" "$dir/$f.old"
done
check "no temporary: $(listing .)" [ "$(listing .)" == "d.ov keep.eps keep.ov keep.ovd keep.pdf " ]

# Files written by ZEM code: every write that passes the limit answers the
# error, and the program goes on.
mkdir "$dir/zem"
cd "$dir/zem" || exit 1
cat > w.m <<'ZEM'
f = fopen('a.bin', 'w');
try, fwrite(f, zeros(1, 100000, 'uint8')); disp('no error'), catch e, disp(e.message), end
fclose(f);
f = fopen('b.txt', 'w');
try, fprintf(f, '%s\n', repmat('x', 1, 50000)); disp('no error'), catch e, disp(e.message), end
fclose(f);
f = fopen('c.txt', 'w');
try, for k = 1:5000, fprintf(f, 'line %d\n', k); end, disp('no error'), catch e, disp(e.message), end
fclose(f);
f = fopen('d.txt', 'w');
try, dumpvar(f, 'x', rand(1, 10000)); disp('no error'), catch e, disp(e.message), end
fclose(f);
disp('end')
ZEM
output=$(ulimit -f 20 && "$orvaline" w.m 2>&1)
status=$?
check "ZEM writes: exit status 0 (got $status)" [ "$status" -eq 0 ]
check "ZEM writes: each answers the error: $output" [ "$output" == \
  $'Read/write error\nRead/write error\nRead/write error\nRead/write error\nend' ]

# Standard output into a file that reaches the limit: the lost output is a
# write error, reported on standard error, and the exit status is 1.
for how in -e pipe; do
  if [ "$how" == -e ]; then
    (ulimit -f 1 && "$orvaline" -e 'disp(rand(1, 1000)); disp(7)' > out.txt 2> err.txt)
  else
    (ulimit -f 1 && printf 'x = rand(1, 1000)\ndisp(7)\n' | "$orvaline" > out.txt 2> err.txt)
  fi
  status=$?
  check "standard output ($how): exit status 1 (got $status)" [ "$status" -eq 1 ]
  check "standard output ($how): the error: $(cat err.txt)" grep -qx 'Read/write error' err.txt
done

# The graphical program saves its store at the close.
if [ -n "$gui" ]; then
  home="$dir/home"
  mkdir -p "$home/.config/Halvorn" "$home/run"
  chmod 700 "$home/run"
  store="$home/.config/Halvorn/registry.txt"
  {
    printf '[HKEY_CURRENT_USER\\Software\\Halvorn\\orvaline-gui\\1.0]\n"StartupCmd"="quit"\n'
    for i in $(seq 1 100); do
      printf '[HKEY_CURRENT_USER\\Software\\Padding\\Key%d]\n"Value"="padding padding %d"\n' "$i" "$i"
    done
  } > "$store"
  cp "$store" "$dir/store.old"
  (cd "$home" && ulimit -f 2 && HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/run" \
    XDG_CACHE_HOME="$home/.cache" XDG_DATA_HOME="$home/.local/share" XDG_STATE_HOME="$home/.local/state" \
    QT_QPA_PLATFORM=offscreen ORVALINE_GUI_TEST_PROMPTER=1 timeout 60 "$gui" > /dev/null 2> "$dir/gui.err")
  status=$?
  check "orvaline-gui: exit status 0 (got $status)" [ "$status" -eq 0 ]
  check "orvaline-gui: the store is unchanged" cmp -s "$store" "$dir/store.old"
  check "orvaline-gui: the user is told: $(cat "$dir/gui.err")" \
    grep -q 'The settings cannot be saved in .*registry.txt' "$dir/gui.err"
  # The writers' lock file is the one file beside the store.
  check "orvaline-gui: no temporary: $(listing "$home/.config/Halvorn")" \
    [ "$(listing "$home/.config/Halvorn")" == "registry.txt registry.txt.lock " ]
fi
exit $fail
