#!/usr/bin/env bash
# orvaline FILE.m ... runs each file as one typed command (functions go to
# "_cli", lines are the file's lines), stops at an uncaught error with
# status 1, names the file and line in error reports, refuses a file it
# cannot read before running anything (status 2, one line) and reads the
# program from standard input for "-". Standard input is the console of
# the scripts and of -e code: a read gets its next line (an empty one and
# feof at its end), the debugger its commands.
set -u
orvaline="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
fail=0

printf 'disp(1+1)\nfunction y = f(x)\ny = 2*x;\nend\ndisp(f(21))\n' > s.m
printf "a = 1;\nb = 2;\nerror('boom');\nc = 3;\ndisp(c)\n" > e.m
printf "disp(1)\nfunction y = f(x)\ny = 2*x;\nerror('inner %%d', x);\nend\nfunction z = g(x)\nz = f(x);\nend\ndisp(g(21))\n" > fe.m
printf 'for i = 1:4\n  if mod(i, 2) == 0\n    disp(i)\n  else\n    x = i;\n  end\nend\nwhile x > 0\n  x = x - 1;\nend\ndisp(x)\n' > blocks.m
printf 'v = 5;\nfunction y = h(x)\n  if x > 0\n    y = x;\n  else\n    y = -x;\n  end\nend\n' > first.m
printf 'disp(h(-v))\ndisp(last(4))\nfunction y = last(x)\ny = x + 1;\nend\n' > second.m
printf "disp('one')\nerror('stop');\n" > stop.m
printf "disp('two')\n" > two.m
printf 'x = 1;\ny = (1 + ;\n' > syntax.m
printf "x = 1;\r\ny = 2;\r\nerror('crlf');\r\n" > crlf.m
printf "s = fgetl(0);\ndisp(s)\nt = fgetl(0);\ndisp(isempty(t))\ndisp(feof(0))\ndisp('after')\n" > read.m
printf "try\n  s = fgetl(0);\ncatch\n  disp('caught');\nend\ndisp(s)\n" > caught.m
printf "s = fgetl(0);\nerror('got %%s', s);\n" > readerr.m
printf 'x = 1;\ndbhalt\ndisp(x)\n' > halt.m
mkdir folder.m

# name | arguments | standard input | status | stdout | stderr
cases=(
  "functions ended by end|s.m||0|2 42|"
  "error at line 3|e.m||1||boom (e.m;3)"
  "error inside a function of the file|fe.m||1|1|inner 21 (fe.m/f;4) -> fe.m/g;7"
  "blocks over several lines|blocks.m||0|2 4 0|"
  "two files in order share variables and functions|first.m second.m||0|5 5|"
  "an error ends the run|stop.m two.m||1|one|stop (stop.m;2)"
  "a syntax error names file and line|syntax.m||1||Unrecognized token ';' (syntax.m;2)"
  "CR LF line ends|crlf.m||1||crlf (crlf.m;3)"
  "standard input|-|disp(7)|0|7|"
  "standard input among files|first.m -|disp(h(-2))|0|2|"
  "missing file|missing.m||2||orvaline: cannot read 'missing.m': No such file or directory"
  "a missing file stops every file|s.m missing.m||2||orvaline: cannot read 'missing.m': No such file or directory"
  "a folder is no file|folder.m||2||orvaline: cannot read 'folder.m': Is a directory"
  "other FILE arguments open as OV documents|notes.txt||1||File not found Load error for file \"notes.txt\"."
  "a failing document makes a -e run exit 1|notes.txt -e disp(7)||1|7|File not found Load error for file \"notes.txt\"."
  "a failing document among good ones|notes.txt|disp(8)|1|8|File not found Load error for file \"notes.txt\"."
  "the console of a script is standard input|read.m|hello|0|hello true true after|"
  "the console of -e code is standard input|-e disp(fgetl(0))|seven|0|seven|"
  "a read inside try goes on without the catch|caught.m|hi|0|hi|"
  "the next file runs after a read|read.m two.m|hello|0|hello true true after two|"
  "an error after a read names the file|readerr.m|x|1||got x (readerr.m;2)"
  "the debugger of a script reads standard input|halt.m|x = 5|0|x = 5 5|"
  "dbcont from standard input|halt.m|dbcont|0|1|"
  "xmlread of the console|-e d=xmlread(0);disp(class(d))|<a/>|0|DOMNode|"
  "-e with files|-e 1 s.m||2||usage: orvaline [--opt LEVEL] [--mem-min BYTES] [--mem-max BYTES] [--size WxH] [--mouse-rate S] [--test-builtins] [FILE.ov ...] [-e CODE | FILE.m ... | -]"
)
for c in "${cases[@]}"; do
  IFS='|' read -r what args input want_status want_out want_err <<<"$c"
  # shellcheck disable=SC2086
  "$orvaline" $args > out.txt 2> err.txt <<<"$input"
  status=$?
  # Values are compared without the padding of their display.
  out=$(tr -s ' \n' '  ' < out.txt | sed 's/^ //; s/ $//')
  err=$(tr '\n' ' ' < err.txt | sed 's/ $//')
  lines=$(wc -l < err.txt)
  if [ "$status" != "$want_status" ] || [ "$out" != "$want_out" ] || [ "$err" != "$want_err" ]; then
    echo "$what: status $status (expected $want_status)"
    echo "  stdout '$out' (expected '$want_out')"
    echo "  stderr '$err' (expected '$want_err')"
    fail=1
  elif [ "$want_status" = 2 ] && [ "$lines" != 1 ]; then
    echo "$what: $lines lines on stderr, expected one"
    fail=1
  fi
done
# Without any input: a read meets the end at once, and a stop of the
# debugger goes on as after dbcont.
"$orvaline" read.m two.m < /dev/null > out.txt 2> err.txt
status=$?
out=$(tr -s ' \n' '  ' < out.txt | sed 's/^ //; s/ $//')
if [ "$status" != 0 ] || [ "$out" != "'' true true after two" ] || [ -s err.txt ]; then
  echo "a read at the end of input: status $status, stdout '$out', stderr '$(cat err.txt)'"
  fail=1
fi
"$orvaline" halt.m < /dev/null > out.txt 2> err.txt
status=$?
out=$(tr -s ' \n' '  ' < out.txt | sed 's/^ //; s/ $//')
if [ "$status" != 0 ] || [ "$out" != "1" ] || [ -s err.txt ]; then
  echo "the debugger at the end of input: status $status, stdout '$out', stderr '$(cat err.txt)'"
  fail=1
fi
exit $fail
