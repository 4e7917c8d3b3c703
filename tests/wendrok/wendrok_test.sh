#!/usr/bin/env bash
# Runs a copy of the built wendrok in text mode, each case in a fresh folder
# with its own wendrok.cfg, store and state folder, answers on standard input.
set -u
wendrok="$1"
here="$(cd "$(dirname "$0")" && pwd)"
fixture="$here/registry_fixture.txt"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
passes=0

fail() { echo "FAIL [$name]: $*"; failures=$((failures + 1)); }

# new_case NAME CFG-TEXT: a folder with the program, its configuration (printf
# format), the fixture store and an empty state folder.
new_case() {
  name="$1"
  dir="$tmp/$name"
  mkdir -p "$dir/bin" "$dir/config/Halvorn" "$dir/state"
  cp "$wendrok" "$dir/bin/wendrok"
  printf "$2" > "$dir/bin/wendrok.cfg"
  cp "$fixture" "$dir/config/Halvorn/registry.txt"
  store="$dir/config/Halvorn/registry.txt"
}

# run_case ANSWERS [OPTIONS...]: runs it; standard error to $dir/err, output to $dir/out.
run_case() {
  local answers="$1"
  shift
  printf "$answers" | (cd "$dir" && XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state" \
    "$dir/bin/wendrok" --text "$@" > "$dir/out" 2> "$dir/err")
  local status=$?
  [ "$status" -eq 0 ] || fail "exit status $status"
}

# expect_err TEXT: the messages, exactly (printf format).
expect_err() {
  printf "$1" > "$dir/err.expected"
  cmp -s "$dir/err" "$dir/err.expected" || { fail "messages differ:"; diff "$dir/err.expected" "$dir/err"; }
}

# The fixture without the listed keys and everything below them (names
# compared without regard to case).
without() {
  local text
  text=$(cat "$fixture")
  awk -v keys="$(printf '%s\n' "$@")" '
    BEGIN { n = split(tolower(keys), k, "\n") }
    /^\[/ {
      line = tolower($0); drop = 0
      for (i = 1; i <= n; i++)
        if (k[i] != "" && (index(line, "[" k[i] "]") == 1 || index(line, "[" k[i] "\\") == 1)) drop = 1
    }
    !drop' "$fixture"
}

expect_store_unchanged() {
  cmp -s "$store" "$fixture" || { fail "store changed:"; diff "$fixture" "$store"; }
}

# expect_store_without KEY...: the store is the fixture less those keys.
expect_store_without() {
  without "$@" > "$dir/store.expected"
  cmp -s "$store" "$dir/store.expected" || { fail "store differs:"; diff "$dir/store.expected" "$store"; }
  cmp -s "$store" "$fixture" && fail "store unchanged"
}

expect_no_backup() {
  [ -z "$(ls -A "$dir/state")" ] || fail "state folder not empty: $(find "$dir/state")"
}

backup_message() {
  echo "Wendrok: The registry store before these deletions is saved as $1."
}

gui='HKEY_CURRENT_USER\\Software\\Halvorn\\orvaline-gui'
q() { printf 'Wendrok Entry: Delete "%s" and its children?\\n' "$1"; }

# --- Reading wendrok.cfg ----------------------------------------------------
# name | configuration | answers | messages; the store stays as it was.
while IFS='|' read -r case_name cfg answers messages; do
  new_case "$case_name" "$cfg"
  run_case "$answers"
  expect_err "$messages"
  expect_store_unchanged
  expect_no_backup
done <<TABLE
empty||y\\n|
comments|# a comment\\n\\n   \\n\\t# another\\n|y\\n|
question|HKEY_CURRENT_USER Software\\\\Some Vendor\\\\Some Key\\n|n\\n|$(q 'Software\\Some Vendor\\Some Key')
unsupported|HKLM\\\\Software\\nhkey_users x\\n|y\\n|Warning: Key "HKLM\\\\Software" not supported.\\nWarning: Key "hkey_users" not supported.\\n
comment_after_blanks|  # HKEY_USERS x\\n||
root_alone|HKEY_CURRENT_USER\\n||
long_comment|#$(printf 'x%.0s' $(seq 1018))HKEY_CURRENT_USER Software\\n|y\\ny\\n|
missing_key|HKEY_CURRENT_USER Software\\\\Nobody\\n|y\\n|$(q 'Software\\Nobody')
unsafe_paths|HKEY_CURRENT_USER Software\\\\..\\\\..\\nHKEY_CURRENT_USER \\\\\\nHKEY_CURRENT_USER Software\\\\\\\\x\\nHKEY_CURRENT_USER ..\\n|y\\ny\\ny\\ny\\n|$(q 'Software\\..\\..')$(q '\\')$(q 'Software\\\\x')$(q '..')
cancel_first|HKEY_CURRENT_USER Software\\\\Some Vendor\\\\Some Key\\nHKEY_CURRENT_USER Software\\\\Some Vendor\\\\Other Key\\n|c\\ny\\n|$(q 'Software\\Some Vendor\\Some Key')
end_of_input|HKEY_CURRENT_USER Software\\\\Some Vendor\\\\Some Key\\nHKEY_USERS x\\n|maybe\\n|$(q 'Software\\Some Vendor\\Some Key')$(q 'Software\\Some Vendor\\Some Key')
TABLE

# --- Deleting ---------------------------------------------------------------
# name | configuration | answers | keys that go (";"-separated)
while IFS='|' read -r case_name cfg answers keys; do
  new_case "$case_name" "$cfg"
  run_case "$answers"
  IFS=';' read -r -a gone <<< "$keys"
  expect_store_without "${gone[@]}"
  backups=("$dir"/state/Halvorn/wendrok/registry-*.txt)
  [ "${#backups[@]}" -eq 1 ] && [ -f "${backups[0]}" ] || { fail "not one backup: ${backups[*]}"; continue; }
  cmp -s "${backups[0]}" "$fixture" || fail "backup differs from the store before"
  [ "$(stat -c %a "${backups[0]}")" = 600 ] || fail "backup mode $(stat -c %a "${backups[0]}")"
  [ "$(tail -n 1 "$dir/err")" = "$(backup_message "${backups[0]}")" ] || fail "last message: $(tail -n 1 "$dir/err")"
  # Copying the backup back restores every key.
  cp "${backups[0]}" "$store"
  expect_store_unchanged
done <<TABLE
three_levels|HKEY_CURRENT_USER Software\\\\Halvorn\\\\orvaline-gui\\n|y\\n|$gui
other_case|HKEY_CURRENT_USER sOFTWARE\\\\halvorn\\\\ORVALINE-gui\\n|Y\\n|$gui
tab_separator|HKEY_CURRENT_USER\\tSoftware\\\\Some Vendor\\\\Some Key\\n|y\\n|HKEY_CURRENT_USER\\\\Software\\\\Some Vendor\\\\Some Key
tab_remark|HKEY_CURRENT_USER Software\\\\Some Vendor\\\\Some Key\\tthe vendor's key\\n|y\\n|HKEY_CURRENT_USER\\\\Software\\\\Some Vendor\\\\Some Key
crlf|# comment\\r\\nHKEY_CURRENT_USER Software\\\\Some Vendor\\\\Some Key\\r\\nHKEY_USERS x\\r\\n|y\\nn\\n|HKEY_CURRENT_USER\\\\Software\\\\Some Vendor\\\\Some Key
no_then_yes|HKEY_CURRENT_USER Software\\\\Some Vendor\\\\Some Key\\nHKEY_USERS x\\n|n\\ny\\n|HKEY_USERS\\\\x
slash_in_name|HKEY_CLASSES_ROOT MIME\\\\Database\\\\Content Type\\\\application/x-orvaline\\n|y\\n|HKEY_CLASSES_ROOT\\\\MIME\\\\Database\\\\Content Type\\\\application/x-orvaline
two_keys|HKEY_USERS x\\nHKEY_CURRENT_USER Software\\\\Some Vendor\\nHKEY_USERS x\\n|y\\nx\\ny\\ny\\n|HKEY_USERS\\\\x;HKEY_CURRENT_USER\\\\Software\\\\Some Vendor
TABLE

# The messages of a deletion: the question, with the path alone.
new_case tab_messages 'HKEY_CURRENT_USER\tSoftware\\Some Vendor\\Some Key\tremark\r\n'
run_case 'n\n'
expect_err "$(q 'Software\\Some Vendor\\Some Key')"

# --- Errors -----------------------------------------------------------------
new_case no_config ''
rm "$dir/bin/wendrok.cfg"
run_case 'y\n'
expect_err 'Error: Cannot open file "wendrok.cfg"\n'
expect_store_unchanged

new_case store_is_folder 'HKEY_CURRENT_USER Software\\Halvorn\\orvaline-gui\n'
rm "$store" && mkdir "$store"
run_case 'y\n'
[ -d "$store" ] && [ -z "$(ls -A "$store")" ] || fail "store folder changed"
[ "$(ls -A "$dir/config/Halvorn")" = registry.txt ] || fail "files written: $(ls -A "$dir/config/Halvorn")"
expect_no_backup

new_case backup_fails 'HKEY_CURRENT_USER Software\\Halvorn\\orvaline-gui\nHKEY_USERS x\n'
rmdir "$dir/state" && echo "a file" > "$dir/state"
run_case 'y\ny\n'
expect_err "$(q 'Software\\Halvorn\\orvaline-gui')Error: Cannot back up the registry store; nothing was deleted.\n"
expect_store_unchanged

# A write past the file-size limit fails (SIGXFSZ does not end the program):
# the backup of a store larger than the limit of 1 KiB cannot be written,
# nothing is deleted and no partial backup stays.
new_case file_size_limit 'HKEY_CURRENT_USER Software\\Halvorn\\orvaline-gui\n'
for i in $(seq 1 40); do printf '[HKEY_CURRENT_USER\\Software\\Padding\\Key%d]\n"Value"="padding %d"\n' "$i" "$i"; done >> "$store"
cp "$store" "$dir/store.before"
printf 'y\n' | (cd "$dir" && ulimit -f 1 && XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state" \
  "$dir/bin/wendrok" --text > "$dir/out" 2> "$dir/err")
status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
expect_err "$(q 'Software\\Halvorn\\orvaline-gui')Error: Cannot back up the registry store; nothing was deleted.\n"
cmp -s "$store" "$dir/store.before" || fail "store changed"
[ -z "$(find "$dir/state" -type f)" ] || fail "files left: $(find "$dir/state" -type f)"
# (the writers' lock file is the one file beside the store)
[ "$(ls -A "$dir/config/Halvorn" | tr '\n' ' ')" = "registry.txt registry.txt.lock " ] || fail "files beside the store: $(ls -A "$dir/config/Halvorn")"

# --- Safety -----------------------------------------------------------------
new_case dry_run 'HKEY_CURRENT_USER Software\\Halvorn\\orvaline-gui\n'
run_case 'y\n' --dry-run
printf '%s\n' \
  'HKEY_CURRENT_USER\Software\Halvorn\orvaline-gui\1.0\Recent File List' \
  'HKEY_CURRENT_USER\Software\Halvorn\orvaline-gui\1.0\Settings\Window' \
  'HKEY_CURRENT_USER\Software\Halvorn\orvaline-gui\1.0\Settings' \
  'HKEY_CURRENT_USER\Software\Halvorn\orvaline-gui\1.0' \
  'HKEY_CURRENT_USER\Software\Halvorn\orvaline-gui' > "$dir/out.expected"
cmp -s "$dir/out" "$dir/out.expected" || { fail "dry-run listing:"; diff "$dir/out.expected" "$dir/out"; }
expect_err "$(q 'Software\\Halvorn\\orvaline-gui')"
expect_store_unchanged
expect_no_backup

# Nothing outside the store: the case folder holds the same files afterwards,
# apart from the backup.
new_case nothing_outside 'HKEY_CURRENT_USER ..\\..\\..\nHKEY_CURRENT_USER Software\\..\\..\nHKEY_USERS x\n'
(cd "$dir" && find . | sort) > "$tmp/before"
run_case 'y\ny\ny\n'
# The writers' lock file beside the store is the one file a deletion adds.
(cd "$dir" && find . | sort | grep -Ev '^./(state/|err$|out$|config/Halvorn/registry.txt.lock$)') > "$tmp/after"
diff <(grep -v '^./state/' "$tmp/before") "$tmp/after" > /dev/null || fail "files appeared: $(diff "$tmp/before" "$tmp/after")"
expect_store_without 'HKEY_USERS\x'

# A value line added by another program while the question is open survives.
new_case concurrent 'HKEY_CURRENT_USER Software\\Halvorn\\orvaline-gui\n'
mkfifo "$dir/answers"
(cd "$dir" && XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state" \
  "$dir/bin/wendrok" --text < "$dir/answers" > "$dir/out" 2> "$dir/err") &
pid=$!
exec 3> "$dir/answers"
for _ in $(seq 1 100); do grep -q 'Wendrok Entry' "$dir/err" && break; sleep 0.05; done
printf '"late"="added meanwhile"\n' >> "$store"
echo y >&3
exec 3>&-
wait "$pid" || fail "exit status $?"
{ without "$gui"; printf '"late"="added meanwhile"\n'; } > "$dir/store.expected"
cmp -s "$store" "$dir/store.expected" || { fail "store:"; diff "$dir/store.expected" "$store"; }

# --- Build ------------------------------------------------------------------
name=link
needed=$(readelf -d "$wendrok" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for lib in $needed; do
  case "$lib" in
    # Qt, the OpenGL libraries Qt's GUI module brings, the C++ runtime.
    libQt6*|libGLX.so*|libOpenGL.so*|libGL.so*|libEGL.so*) ;;
    libstdc++.so*|libm.so*|libgcc_s.so*|libc.so*|libasan.so*|libubsan.so*|libtsan.so*|ld-linux*) ;;
    *) fail "links $lib" ;;
  esac
done
# The link line (Makefile generators): only wendrok's own objects and Qt.
link="$(dirname "$wendrok")/CMakeFiles/wendrok.dir/link.txt"
if [ -f "$link" ]; then
  for word in $(cat "$link"); do
    case "$word" in
      *.o) case "$word" in CMakeFiles/wendrok.dir/*|CMakeFiles/wendrok_objects.dir/*) ;; *) fail "links $word" ;; esac ;;
      *.a|*.so|*.so.*)
        case "$(basename "$word")" in libQt6*|libGLX.so*|libOpenGL.so*|libGL.so*|libEGL.so*) ;; *) fail "links $word" ;; esac ;;
      -l*) fail "links $word" ;;
    esac
  done
fi
nm -C "$wendrok" | grep -q ' zem::' && fail "holds the engine's code"

# The shipped configuration against a store of the settings layer's layout.
shipped="$(dirname "$wendrok")/wendrok.cfg"
new_case shipped ''
cp "$shipped" "$dir/bin/wendrok.cfg"
without 'HKEY_CURRENT_USER\Software\Halvorn\other-tool' > "$store"
run_case 'y\ny\ny\ny\ny\n'
grep -qi '^\[HKEY_CURRENT_USER\\Software\\Halvorn\\' "$store" && fail "application keys remain: $(grep -i Halvorn "$store")"
grep -q '^\[HKEY_CURRENT_USER\\Software\\Some Vendor\]' "$store" || fail "other keys went"
grep -q '^[^#]' "$shipped" || fail "shipped configuration lists nothing"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all wendrok script cases passed"
