#!/usr/bin/env bash
# A 100 MB file digested through a file descriptor gives the digest that
# coreutils' sha256sum gives.
set -u
orvaline="$1"
command -v sha256sum >/dev/null || { echo "sha256sum missing: skipped"; exit 0; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
head -c 100000000 /dev/urandom > "$dir/big.bin"
want=$(sha256sum "$dir/big.bin" | cut -c1-64)
got=$("$orvaline" -e "fd = fopen('$dir/big.bin', 'r'); h = sha2(fd); fclose(fd); disp(h)" 2>&1)
if [ "$got" != "$want" ]; then
  echo "sha2 through a file descriptor: got '$got', expected '$want'"
  exit 1
fi
