#!/bin/sh
# SPDX-License-Identifier: MIT
# An integrator's SDK stand-in in DIR: bin/arm-linux-gnueabihf-* (Debian's
# cross tools; gcc and g++ through wrappers that log each call to
# DIR/calls.log) and sysroot/, the rig's armhf sysroot as a tree of links
# into which tests may install libraries of their own.
# usage: sdk_standin.sh DIR SYSROOT
set -eu
dir=$1 src=$2
[ -d "$src/usr/include" ] || { echo "sdk_standin: no sysroot at $src (tools/rig/fetch)"; exit 1; }
mkdir -p "$dir/bin" "$dir/sysroot"
dir=$(cd "$dir" && pwd) src=$(cd "$src" && pwd)
for tool in /usr/bin/arm-linux-gnueabihf-*; do
    ln -sf "$tool" "$dir/bin/$(basename "$tool")"
done
for c in gcc g++; do
    rm -f "$dir/bin/arm-linux-gnueabihf-$c"
    cat >"$dir/bin/arm-linux-gnueabihf-$c" <<EOW
#!/bin/sh
echo "$c \$*" >>"$dir/calls.log"
exec /usr/bin/arm-linux-gnueabihf-$c "\$@"
EOW
    chmod +x "$dir/bin/arm-linux-gnueabihf-$c"
done
cp -rs "$src/." "$dir/sysroot/"
