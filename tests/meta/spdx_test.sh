#!/bin/sh
# SPDX-License-Identifier: MIT
# tools/check-spdx on a small repository of its own (a missing, a wrong and
# a right tag; --fix mends only the tag lines), then on this one.
# usage: spdx_test.sh REPO
set -eu
repo=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/spdx-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "spdx_test: $*"; exit 1; }
r=$tmp/r
mkdir -p "$r/kmod/m" "$r/tools"
printf 'int a;\n' >"$r/kmod/m/m.c"
printf '/* SPDX-License-Identifier: MIT */\nint b;\n' >"$r/kmod/m/m.h"
printf '/* SPDX-License-Identifier: GPL-2.0 WITH Linux-syscall-note */\nint c;\n' >"$r/kmod/m/uapi.h"
printf '#!/bin/sh\n# SPDX-License-Identifier: MIT\necho\n' >"$r/tools/t"
chmod +x "$r/tools/t"
printf 'seed\n' >"$r/data"
git -C "$r" init -q && git -C "$r" add -A
if "$repo/tools/check-spdx" "$r" >"$tmp/out"; then fail "passed a tree with a missing and a wrong tag"; fi
grep -q '^kmod/m/m.c: line 1' "$tmp/out" && grep -q '^kmod/m/m.h: line 1' "$tmp/out" ||
    { cat "$tmp/out"; fail "did not name both files"; }
if grep -q 'tools/t\|data\|uapi' "$tmp/out"; then fail "complained about a right tag or a data file"; fi
"$repo/tools/check-spdx" --fix "$r" >/dev/null
"$repo/tools/check-spdx" "$r" >/dev/null || fail "--fix did not mend the tree"
[ "$(cat "$r/kmod/m/m.c")" = "$(printf '// SPDX-License-Identifier: GPL-2.0\nint a;')" ] ||
    fail "m.c after --fix: $(cat "$r/kmod/m/m.c")"
[ "$(cat "$r/kmod/m/m.h")" = "$(printf '/* SPDX-License-Identifier: GPL-2.0 */\nint b;')" ] ||
    fail "m.h after --fix: $(cat "$r/kmod/m/m.h")"
[ "$(cat "$r/data")" = seed ] || fail "--fix changed a data file"

"$repo/tools/check-spdx" "$repo"
