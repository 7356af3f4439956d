#!/bin/sh
# make install into a temporary root, native build: the tree must match the
# expected one, and the pkg-config files must lead a compiler to the headers.
# usage: install_native.sh REPO BUILD_DIR
set -eu
repo=$1 build=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/install-native.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
root=$tmp/root

"$repo/tools/install" DESTDIR="$root" BUILD="$build" >"$tmp/install.log" 2>&1 ||
    { cat "$tmp/install.log"; exit 1; }
case $(uname -m) in
aarch64) machine=aarch64 ;;
armv7l) machine=arm ;;
*) machine=x86_64 ;;
esac
python3 "$repo/tests/install/check_tree.py" "$root" "$repo/tests/install/expected-tree" --machine "$machine" --libc glibc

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
    cc -Wall -Wextra -Werror -std=c11 -fsyntax-only $(pkg-config --cflags "$pc") "$tmp/use.c" ||
        { echo "$header does not compile from the installed tree"; exit 1; }
done
echo "install_native: ok"
