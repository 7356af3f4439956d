#!/bin/sh
# SPDX-License-Identifier: MIT
# tools/check-layers on archives of its own: layers that hold, a reference
# up two layers, a cycle inside one library.
# usage: check_layers_test.sh REPO CXX AR NM
set -eu
repo=$1 cxx=$2 ar=$3 nm=$4
tmp=$(mktemp -d "${TMPDIR:-/tmp}/layers-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "check_layers_test: $*"; exit 1; }
obj() {  # name source
    printf '%s\n' "$2" >"$tmp/$1.cpp"
    "$cxx" -c -o "$tmp/$1.o" "$tmp/$1.cpp"
}
lib() {  # archive objects...
    a=$tmp/$1.a; shift
    rm -f "$a"
    for o in "$@"; do "$ar" qc "$a" "$tmp/$o.o"; done
}
check() { "$repo/tools/check-layers" --nm "$nm" "$@" >"$tmp/out" 2>&1; }

obj base 'int base() { return 1; }'
obj mid 'int base(); int mid() { return base() + 1; }'
obj top 'int mid(); int top() { return mid(); }'
obj up 'int top(); int up() { return top(); }'
obj ping 'int pong(int); int ping(int n) { return n ? pong(n - 1) : 0; }'
obj pong 'int ping(int); int pong(int n) { return n ? ping(n - 1) : 0; }'

lib low base; lib middle mid; lib high top
check low="$tmp/low.a" middle="$tmp/middle.a" high="$tmp/high.a" ||
    fail "layers that hold failed: $(cat "$tmp/out")"

lib low base up
if check low="$tmp/low.a" middle="$tmp/middle.a" high="$tmp/high.a"; then
    fail "passed a reference up two layers"
fi
grep -q "low/up.o uses top() of high/top.o, a layer above it" "$tmp/out" ||
    fail "reference up not named: $(cat "$tmp/out")"

lib low base; lib middle mid ping pong
if check low="$tmp/low.a" middle="$tmp/middle.a" high="$tmp/high.a"; then
    fail "passed a cycle inside one library"
fi
grep -q "cycle: middle/ping.o -> middle/pong.o" "$tmp/out" || fail "cycle not named: $(cat "$tmp/out")"
