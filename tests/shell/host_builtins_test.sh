#!/usr/bin/env bash
# The host builtins at the terminal: posixtime against python3's clock,
# clock against python3's local time (also in another time zone), quit
# ending a piped session, -e code, script files and an OV file's
# initialisation with the usual status,
# the failing textoutputopen, and help for quit.
set -u
orvaline="$1"
command -v python3 > /dev/null || { echo "python3 missing"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0

# posixtime and clock in one command; python3 reads its clock before and
# after the run and checks both.
check_clocks() {
  local zone="$1"
  TZ_RUN="$zone" ORVALINE="$orvaline" python3 - <<'PY'
import os, subprocess, sys, time
env = dict(os.environ)
if os.environ["TZ_RUN"]:
    env["TZ"] = os.environ["TZ_RUN"]
    os.environ["TZ"] = env["TZ"]
    time.tzset()
code = "p = posixtime; c = clock; fprintf('%.6f %d %d %d %d %d %.6f\\n', p, c)"
t0 = time.time()
out = subprocess.run([os.environ["ORVALINE"], "-e", code], env=env, capture_output=True,
                     text=True, timeout=60)
t1 = time.time()
fields = out.stdout.split()
if out.returncode != 0 or len(fields) != 7:
    print("bad run:", out.returncode, repr(out.stdout), repr(out.stderr))
    sys.exit(1)
p = float(fields[0])
if not (t0 - 0.5 <= p <= t1 + 0.5):
    print("posixtime %.6f not within 0.5 s of [%.6f, %.6f]" % (p, t0, t1))
    sys.exit(1)
clock = [int(x) for x in fields[1:6]]
seconds = float(fields[6])
if not (0 <= seconds - int(seconds) < 1):
    print("seconds", seconds)
    sys.exit(1)
clock.append(int(seconds))
seen = []
for whole in range(int(t0), int(t1) + 2):
    lt = time.localtime(whole)
    fields = [lt.tm_year, lt.tm_mon, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec]
    seen.append(fields)
    if fields == clock:
        sys.exit(0)
print("clock", clock, "matches no local time of the run", seen)
sys.exit(1)
PY
}
check_clocks "" || { echo "clocks (default zone) failed"; fail=1; }
if [ -e /usr/share/zoneinfo/Asia/Kolkata ]; then
  check_clocks "Asia/Kolkata" || { echo "clocks (Asia/Kolkata) failed"; fail=1; }
fi

# quit ends the run after its command; the status is the usual one.
# name|expected status|expected output|how orvaline is started
printf 'disp(1)\nquit\ndisp(2)\n' > "$dir/a.m"
printf 'disp(3)\n' > "$dir/b.m"
cases=(
  "piped quit|0|6|pipe:disp(6)\nquit\ndisp(7)\n"
  "quit inside a block|0|6|pipe:if true, disp(6); quit; end\ndisp(7)\n"
  "quit after an error|1|6|pipe:error('x')\ndisp(6)\nquit\ndisp(7)\n"
  "quit in -e code|0|5|e:disp(5); quit"
  "quit in a script file|0|1 2|scripts"
  "quit in an OV file's init|0||document"
)
fixtures="$(cd "$(dirname "$0")/../fixtures" && pwd)"
for c in "${cases[@]}"; do
  IFS='|' read -r name want expected how <<< "$c"
  case "$how" in
    pipe:*) got=$(printf "${how#pipe:}" | "$orvaline" 2>/dev/null) ;;
    e:*) got=$(printf 'disp(9)\n' | "$orvaline" -e "${how#e:}" 2>/dev/null) ;;
    scripts) got=$("$orvaline" "$dir/a.m" "$dir/b.m" 2>/dev/null) ;;
    document) got=$(printf 'disp(7)\n' | "$orvaline" "$fixtures/ov_quit_init.ov" 2>/dev/null) ;;
  esac
  status=$?
  got=$(echo $got)
  if [ "$status" -ne "$want" ] || [ "$got" != "$expected" ]; then
    echo "$name: status $status (expected $want), output '$got' (expected '$expected')"
    fail=1
  fi
done

# textoutputopen opens no window at the terminal: it fails with its error
# on stderr, stdout stays empty, and a write to the number a window would
# get is a bad descriptor, as before.
out=$("$orvaline" -e "textoutputopen('Out')" 2>"$dir/err")
status=$?
err=$(cat "$dir/err")
if [ "$status" -eq 0 ] || [ -n "$out" ] || ! grep -q 'Not supported' <<< "$err"; then
  echo "textoutputopen at the terminal: status $status, stdout '$out', stderr '$err'"
  fail=1
fi
got=$("$orvaline" -e "try, textoutputopen('Out', true); catch e, disp(e.message); end" 2>&1)
if ! grep -q 'Not supported' <<< "$got"; then
  echo "textoutputopen caught at the terminal: $got"
  fail=1
fi

# help quit shows its entry.
got=$(printf 'help quit\n' | "$orvaline" 2>&1)
if ! grep -q 'End the program' <<< "$got"; then
  echo "help quit: $got"
  fail=1
fi
exit $fail
