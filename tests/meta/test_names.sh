#!/bin/sh
# SPDX-License-Identifier: MIT
# CTest names must read the same in every build: no raw bytes of a test
# parameter ("N-byte object <..>") and no addresses ("0x... pointing to").
# usage: test_names.sh BUILD_DIR
set -eu
names=$(ctest --test-dir "$1" -N | sed -n 's/^ *Test *#[0-9]*: //p')
[ -n "$names" ] || { echo "no tests listed in $1"; exit 1; }
bad=$(printf '%s\n' "$names" | LC_ALL=C grep -E -e '[0-9]+-byte object' -e '0x[0-9a-f]+ pointing to' \
    -e '[^[:print:]]' || true)
if [ -n "$bad" ]; then
    echo "test names that print raw parameter bytes or addresses (give the parameter a PrintTo):"
    printf '%s\n' "$bad" | cut -c1-200
    exit 1
fi
echo "test_names: $(printf '%s\n' "$names" | wc -l) names, all readable"
