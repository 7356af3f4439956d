#!/bin/bash
# SPDX-License-Identifier: MIT
# make dist from two clones of the same commit at different paths (and with
# differently named build trees), each building its modules against its own
# copy of the rig's kernel headers, must give byte-identical archives: no
# path of the checkout, the build tree or the kernel tree may reach a file.
# The first clone has a rig cache of its own (.cache/rig: the kernels
# copied, the musl toolchain and the guest's userland linked), the second
# uses the shared one.
# usage: reproducible.sh REPO
set -euo pipefail
repo=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/install-repro.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
shared=${RIG_CACHE:-$repo/.cache/rig}
for k in 6.1 5.10; do RIG_CACHE=$shared "$repo/tools/rig/fetch" "$k" >/dev/null; done
RIG_CACHE=$shared "$repo/tools/rig/musl-sysroot" >/dev/null

a=$tmp/a/router-firmware
b=$tmp/second/checkout/elsewhere
git clone -q "$repo" "$a"
git clone -q "$repo" "$b"
own=$a/.cache/rig
mkdir -p "$own"
for k in 6.1 5.10; do
    mkdir "$own/$k"
    for f in READY kver version headers tree kbuild-armhf; do cp -a "$shared/$k/$f" "$own/$k/"; done
done
# The toolchain and the userland modpost runs on need no copies.
for d in musl guest; do ln -s "$(cd "$shared/$d" && pwd)" "$own/$d"; done
ka=$(cd -P "$own/5.10/headers" && pwd) kb=$(cd -P "$shared/5.10/headers" && pwd)
[ "$ka" != "$kb" ] || { echo "the two clones' kernel trees are one: $ka"; exit 1; }
# Both at once, each on half the cores.
jobs=${REPRO_JOBS:-$(( ($(nproc) + 1) / 2 ))}
env -u RIG_CACHE "$a/tools/dist" JOBS="$jobs" >"$tmp/a.log" 2>&1 & pa=$!
RIG_CACHE=$shared "$b/tools/dist" JOBS="$jobs" BUILD="$b/build-other-name" >"$tmp/b.log" 2>&1 & pb=$!
rc=0
wait $pa || { tail -n 40 "$tmp/a.log"; echo "dist failed in $a"; rc=1; }
wait $pb || { tail -n 40 "$tmp/b.log"; echo "dist failed in $b"; rc=1; }
[ $rc = 0 ] || exit 1

ta=$(ls "$a"/dist/*.tar.gz) tb=$(ls "$b"/dist/*.tar.gz)
sa=$(sha256sum <"$ta" | cut -d' ' -f1) sb=$(sha256sum <"$tb" | cut -d' ' -f1)
echo "$sa  $ta"
echo "$sb  $tb"
if [ "$sa" != "$sb" ]; then
    echo "the archives differ; files that differ:"
    diff "${ta%.tar.gz}.manifest" "${tb%.tar.gz}.manifest" | sed -n 's/^> //p' | cut -d' ' -f1
    exit 1
fi
echo "reproducible: ok"
