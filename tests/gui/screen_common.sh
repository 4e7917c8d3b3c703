# Sourced by the on-screen tests of the graphical program: a temporary
# folder $tmp with a home folder $home for the program (its settings folder
# and a private runtime folder), removed at the end after the program whose
# process id is in $pid is stopped; fail reports and counts a failure.
tmp=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2> /dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

home="$tmp/home"
mkdir -p "$home/.config/Halvorn" "$home/run"
chmod 700 "$home/run"
