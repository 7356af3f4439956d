#!/bin/sh
# SPDX-License-Identifier: MIT
# make install into a temporary root, native build: the tree must match the
# expected one, and the pkg-config files must lead a compiler to the headers.
# usage: install_native.sh REPO BUILD_DIR
set -eu
repo=$1 build=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/install-native.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
root=$tmp/root

"$repo/tools/install" DESTDIR="$root" TOOLCHAIN=host BUILD="$build" >"$tmp/install.log" 2>&1 ||
    { cat "$tmp/install.log"; exit 1; }
case $(uname -m) in
aarch64) machine=aarch64 ;;
armv7l) machine=arm ;;
*) machine=x86_64 ;;
esac
python3 "$repo/tests/install/check_tree.py" "$root" "$repo/tests/install/expected-tree" --machine "$machine" --libc glibc
triple=$(cc -dumpmachine)
python3 "$repo/tests/install/runtime_libs.py" "$root" "$repo/README.md" --libc glibc \
    --lib-path "$build/platform" --lib-path "/lib/$triple" --lib-path "/usr/lib/$triple" \
    --c-library "/lib/$triple/libc.so.6" --c-library "/lib/$triple/libm.so.6"
# Without KDIR: said plainly, with the way to build the modules.
grep -q '^install: no KDIR given: no kernel modules were built or installed$' "$tmp/install.log" &&
    grep -q 'make install DESTDIR=.* KDIR=<kernel build tree>' "$tmp/install.log" ||
    { cat "$tmp/install.log"; echo "install without KDIR does not say that no modules were built"; exit 1; }

# Each public header compiles on its own, as C, with the flags its
# pkg-config file gives when the tree is used as a sysroot.
system_pc=$(pkg-config --variable pc_path pkg-config)
export PKG_CONFIG_SYSROOT_DIR="$root" PKG_CONFIG_LIBDIR="$root/usr/lib/pkgconfig:$system_pc"
for pair in libpcie_ctl:pcie_ctl.h libflow_ctl:flow_ctl.h libnimbo:wlanif_nl.h; do
    pc=${pair%%:*} header=${pair#*:}
    flags=$(pkg-config --cflags --libs "$pc")
    case " $flags " in
    *" -I$root/usr/include "*) ;;
    *) echo "pkg-config $pc: no -I$root/usr/include in '$flags'"; exit 1 ;;
    esac
    case " $flags " in
    *" -L$root/usr/lib "*) ;;
    *) echo "pkg-config $pc: no -L$root/usr/lib in '$flags'"; exit 1 ;;
    esac
    printf '#include <%s>\nint main(void) { return 0; }\n' "$header" >"$tmp/use.c"
    # shellcheck disable=SC2046
    for std in c11 c99 gnu99; do
        # shellcheck disable=SC2046
        cc -Wall -Wextra -Werror -pedantic -std=$std -fsyntax-only $(pkg-config --cflags "$pc") "$tmp/use.c" ||
            { echo "$header does not compile as $std from the installed tree"; exit 1; }
    done
done

# A sysroot with libnl-tiny has no libnl-3 .pc files: libnimbo.pc must not
# need them, and a static link can name libnl-tiny.
export PKG_CONFIG_LIBDIR="$root/usr/lib/pkgconfig"
pkg-config --cflags --libs libnimbo >/dev/null ||
    { echo "libnimbo.pc needs packages a libnl-tiny sysroot lacks"; exit 1; }
static=$(pkg-config --define-variable=nl_libs=-lnl-tiny --static --libs libnimbo)
case " $static " in
*" -lnl-tiny "*) ;;
*) echo "libnimbo.pc: no -lnl-tiny in a static link with nl_libs=-lnl-tiny: '$static'"; exit 1 ;;
esac
case " $static " in
*" -lnl-3 "*) echo "libnimbo.pc: libnl-3 in a libnl-tiny link: '$static'"; exit 1 ;;
esac
echo "install_native: ok"
