#!/usr/bin/env bash
# After a command that ran out of memory the block grows for its next run:
# a plot that overflowed plot memory makes it grow by what the plot list
# wanted (more than the usual half when it needs it), so that the next run
# fits; the figures the failed command made go (that run makes them
# again), whether empty or drawn. They stay when the block could not grow,
# after an error that is no overflow, after an overflow a catch handled,
# and so do figures made by earlier commands. Commands come from a pipe, as
# typed lines; standard output and standard error are compared together.
set -u
orvaline="$1"
fail=0

# name|options|commands (\n between lines)|expected output
cases=(
  "a surface larger than plot memory|--mem-min 512M --mem-max 2G|Z = rand(2500);\nfigure; surf(Z)\nfigure; surf(Z)\ndisp(currentfigure)|Plot memory overflow 'surf'\nOV memory expanded to 845.7 MB\n         1"
  "lines beyond plot memory, half of the block more is enough|--mem-min 32M --mem-max 256M|x = 1:5e4; y = sin(x);\nfigure; for k = 1:20, plot(x, y); end\nfigure; for k = 1:20, plot(x, y); end\ndisp(currentfigure)|Plot memory overflow 'plot'\nOV memory expanded to 48.0 MB\n         1"
  "two empty figures go|--mem-min 64M --mem-max 512M|figure; figure; x = zeros(1, 1e9);\ndisp(currentfigure)\nfigure; disp(currentfigure)|Data stack overflow 'zeros'\nOV memory expanded to 96.0 MB\n        -1\n         2"
  "a drawn figure goes|--mem-min 64M --mem-max 512M|figure; plot(1:10); x = zeros(1, 1e9);\ndisp(currentfigure)|Data stack overflow 'zeros'\nOV memory expanded to 96.0 MB\n        -1"
  "no growth: the figures stay|--mem-min 64M --mem-max 64M|figure; figure; x = zeros(1, 1e9);\ndisp(currentfigure)|Data stack overflow 'zeros'\n         1"
  "an error that is no overflow|--mem-min 64M --mem-max 512M|figure; error('no')\ndisp(currentfigure)|no\n         0"
  "an overflow a catch handled|--mem-min 64M --mem-max 512M|figure; try, x = zeros(1, 1e9); catch, end\ndisp(currentfigure)|         0"
  "a figure of an earlier command stays|--mem-min 64M --mem-max 512M|figure;\nplot(1:10); x = zeros(1, 1e9);\ndisp(currentfigure)|Data stack overflow 'zeros'\nOV memory expanded to 96.0 MB\n         0"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name options commands want <<<"$c"
  # shellcheck disable=SC2086
  got=$(printf '%b\n' "$commands" | "$orvaline" $options 2>&1)
  want=$(printf '%b' "$want")
  if [ "$got" != "$want" ]; then
    echo "$name: got"
    echo "$got"
    echo "expected"
    echo "$want"
    fail=1
  fi
done
exit $fail
