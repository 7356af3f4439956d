#!/bin/sh
# SPDX-License-Identifier: MIT
# libpcie_ctl and libflow_ctl through their real libraries, against the
# stand-in drivers pcie_stub and traffic_classify_stub and the hw_nat
# stand-in, with each device absent and present.
set -u
bin=/usr/local/libexec/devlibs
fails=0
made_nodes=""

fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# devtmpfs makes the misc node; without it, make the node from sysfs.
wait_node() {
    i=0
    while [ ! -c "/dev/$1" ] && [ "$i" -lt $((600 * ${RIG_SCALE:-1})) ]; do sleep 0.1; i=$((i + 1)); done
    if [ ! -c "/dev/$1" ] && [ -r "/sys/class/misc/$1/dev" ]; then
        IFS=: read -r major minor <"/sys/class/misc/$1/dev"
        mknod "/dev/$1" c "$major" "$minor" && made_nodes="$made_nodes /dev/$1"
    fi
    [ -c "/dev/$1" ]
}

unload() {
    for m in pcie_stub traffic_classify_stub; do
        ! grep -q "^$m " /proc/modules || rmmod "$m" || fail "cannot unload $m"
    done
    # shellcheck disable=SC2086
    [ -z "$made_nodes" ] || rm -f $made_nodes
    made_nodes=""
}

absent() {
    for dev in /dev/pcie /dev/traffic_classify; do
        [ ! -e "$dev" ] || fail "$dev exists without its stand-in driver ($1)"
    done
    "$bin/devlibs_pcie_check" absent || fail "libpcie_ctl without /dev/pcie ($1)"
    "$bin/devlibs_flow_check" absent || fail "libflow_ctl without /dev/traffic_classify ($1)"
}

# The library runs the tool by its router path.
mkdir -p /userfs/bin
ln -sf "$bin/hw_nat" /userfs/bin/hw_nat

unload
absent "before loading"

if modprobe pcie_stub && wait_node pcie; then
    "$bin/devlibs_pcie_check" present || fail "libpcie_ctl against pcie_stub"
else
    fail "pcie_stub gives no /dev/pcie"
fi
if modprobe traffic_classify_stub && wait_node traffic_classify; then
    "$bin/devlibs_flow_check" present || fail "libflow_ctl against traffic_classify_stub"
else
    fail "traffic_classify_stub gives no /dev/traffic_classify"
fi

unload
absent "after unloading"

[ "$fails" = 0 ] && echo "devlibs: all passed"
[ "$fails" = 0 ]
