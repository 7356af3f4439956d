#!/bin/sh
# SPDX-License-Identifier: MIT
# tools/check-layers on archives and sources of its own: layers that hold,
# a reference up two layers, a cycle inside one library; includes of a
# higher layer's header (from a source and from a header), a header of no
# layer, and a shared header that includes a layered one.
# usage: check_layers_test.sh REPO CXX AR NM
set -eu
repo=$1 cxx=$2 ar=$3 nm=$4
tmp=$(mktemp -d "${TMPDIR:-/tmp}/layers-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "check_layers_test: $*"; exit 1; }
obj() {  # name source
    printf '%s\n' "$2" >"$tmp/$1.cpp"
    "$cxx" -c -I "$tmp" -o "$tmp/$1.o" "$tmp/$1.cpp"
}
header() {  # name text
    printf '%s\n' "$2" >"$tmp/$1.h"
}
lib() {  # archive objects...
    a=$tmp/$1.a; shift
    rm -f "$a"
    for o in "$@"; do "$ar" qc "$a" "$tmp/$o.o"; done
}
check() { "$repo/tools/check-layers" --nm "$nm" "$@" >"$tmp/out" 2>&1; }
# The three layers with their sources, and shared.h shared.
check_sources() {
    check --root "$tmp" --shared shared.h --sources low="$tmp:$1" --sources middle="$tmp:$2" \
        --sources high="$tmp:$3" low="$tmp/low.a" middle="$tmp/middle.a" high="$tmp/high.a"
}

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

# Includes: each layer's header beside its source; shared.h anywhere.
header shared 'enum { shared_value = 1 };'
header base 'int base();'
header mid '#include "base.h"
int mid();'
header top 'int top();'
obj base '#include "base.h"
#include "shared.h"
int base() { return shared_value; }'
obj mid '#include "mid.h"
int mid() { return base() + 1; }'
obj top '#include "top.h"
#include "mid.h"
int top() { return mid(); }'
lib low base; lib middle mid; lib high top
check_sources base.cpp mid.cpp top.cpp || fail "includes that hold failed: $(cat "$tmp/out")"

# A lower source that takes a higher header for a constant: no symbol
# crosses, the include does.
header top 'int top();
enum { top_value = 3 };'
obj base '#include "base.h"
#include "top.h"
int base() { return top_value; }'
lib low base
if check_sources base.cpp mid.cpp top.cpp; then
    fail "passed an include up two layers"
fi
grep -q "^base.cpp (low) includes top.h of high, a layer above it" "$tmp/out" ||
    fail "include up not named: $(cat "$tmp/out")"

# The same through a lower layer's header.
obj base '#include "base.h"
int base() { return 1; }'
lib low base
header base '#include "top.h"
int base();'
if check_sources base.cpp mid.cpp top.cpp; then
    fail "passed an include up from a header"
fi
grep -q "^base.h (low) includes top.h of high" "$tmp/out" || fail "header include not named: $(cat "$tmp/out")"

# A header no layer owns, and a shared header that reaches into a layer.
header base 'int base();'
header stray 'enum { stray_value = 2 };'
header shared '#include "stray.h"
#include "mid.h"'
obj base '#include "base.h"
#include "shared.h"
int base() { return stray_value; }'
lib low base
if check_sources base.cpp mid.cpp top.cpp; then
    fail "passed a stray header and a shared header with a layered include"
fi
grep -q "^stray.h is included by shared.h but belongs to no layer and is not shared" "$tmp/out" ||
    fail "stray header not named: $(cat "$tmp/out")"
grep -q "^shared header shared.h includes mid.h of middle" "$tmp/out" ||
    fail "shared header's include not named: $(cat "$tmp/out")"
