#!/bin/sh
# SPDX-License-Identifier: MIT
# Without libxtables the configure step fails and says why, instead of
# leaving the iptables extensions out of the build: a pkg-config that knows
# every package but xtables stands in for a machine without libxtables-dev.
# usage: xtables_required.sh REPO
set -eu
repo=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/xtables-required.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
real=$(command -v pkg-config)
cat >"$tmp/pkg-config" <<EOS
#!/bin/sh
for a in "\$@"; do case \$a in xtables*) exit 1 ;; esac; done
exec "$real" "\$@"
EOS
chmod +x "$tmp/pkg-config"
if cmake -S "$repo" -B "$tmp/build" -DPKG_CONFIG_EXECUTABLE="$tmp/pkg-config" >"$tmp/log" 2>&1; then
    tail -n 20 "$tmp/log"
    echo "xtables_required: configured without libxtables"
    exit 1
fi
grep -q 'libxtables not found' "$tmp/log" || { tail -n 30 "$tmp/log"; echo "xtables_required: no reason given"; exit 1; }
echo "xtables_required: configure fails without libxtables"
