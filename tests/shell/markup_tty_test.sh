#!/usr/bin/env bash
# Markup written to fd 4: piped it prints the converted text plain; on a
# terminal (under tmux) the pane shows "bold" and the heading in bold and the
# markup itself not at all. The terminal part is skipped (77) where tmux is
# not installed.
set -u
orvaline="$1"
# Piped, the converted text is printed plain.
piped=$("$orvaline" -e "fprintf(4, '== Title ==\nSome **bold** text\n')" | od -An -c | tr -s ' \n' ' ')
want=$(printf 'Title\nSome bold text\n' | od -An -c | tr -s ' \n' ' ')
if [ "$piped" != "$want" ]; then
  echo "piped output:$piped"; echo "expected:    $want"; exit 1
fi
command -v tmux >/dev/null 2>&1 || { echo "tmux is not installed"; exit 77; }
dir=$(mktemp -d)
socket="orv_markup_$$"
trap 'tmux -L "$socket" kill-server >/dev/null 2>&1; rm -rf "$dir"' EXIT
cat > "$dir/run.sh" <<SCRIPT
#!/usr/bin/env bash
"$orvaline" -e "fprintf(4, '== Title ==\nSome **bold** text\n')"
echo done-marker
sleep 30
SCRIPT
chmod +x "$dir/run.sh"
tmux -L "$socket" -f /dev/null new-session -d -x 100 -y 10 "$dir/run.sh"
pane=""
for _ in $(seq 1 100); do
  pane=$(tmux -L "$socket" capture-pane -e -p 2>/dev/null)
  if [[ "$pane" == *done-marker* ]]; then break; fi
  sleep 0.1
done
plain=$(tmux -L "$socket" capture-pane -p)
esc=$'\033'
fail=0
if [[ "$plain" != *"Some bold text"* || "$plain" != *Title* ]]; then
  echo "the pane does not show the converted text:"; echo "$plain"; fail=1
fi
if [[ "$plain" == *"**"* || "$plain" == *"=="* ]]; then
  echo "the pane shows markup:"; echo "$plain"; fail=1
fi
# "bold" comes right after an attribute sequence that sets bold (1), and the
# word before it does not.
bold="${esc}\[([0-9]+;)*1(;[0-9]+)*m"
if ! grep -qE "${bold}bold" <<<"$pane"; then
  echo "\"bold\" is not bold:"; printf '%q\n' "$pane"; fail=1
fi
if grep -qE "${bold}Some" <<<"$pane"; then
  echo "\"Some\" is bold:"; printf '%q\n' "$pane"; fail=1
fi
if ! grep -qE "${bold}Title" <<<"$pane"; then
  echo "the heading is not bold:"; printf '%q\n' "$pane"; fail=1
fi
exit $fail
