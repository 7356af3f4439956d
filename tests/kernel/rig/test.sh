#!/bin/sh
# SPDX-License-Identifier: MIT
# Self-test of the rig: our modules, device-tree additions, debugfs,
# Debian modules, namespaces with veth, legacy iptables, the staged user space.
. /tests/lib.sh

check "debugfs is mounted" grep -q ' /sys/kernel/debug debugfs ' /proc/mounts
# The guest boots with slub_debug=FZPU: checks, red zones, poison and owner
# tracking on every slab cache.
check_eq "SLUB debugging is on (slub_debug=FZPU)" "1 1 1 1" \
    sh -c 'cd /sys/kernel/slab/kmalloc-128 && echo $(cat sanity_checks red_zone poison store_user)'
check "the device tree holds the rig node" test -e /proc/device-tree/rig-selftest/compatible
check "rig_selftest loads through modprobe" modprobe rig_selftest
check_eq "the driver bound to the node and read its property" 42 \
    cat /sys/kernel/debug/rig_selftest/value
check "rig_selftest unloads" rmmod rig_selftest
check_fails "its debugfs folder went with it" test -e /sys/kernel/debug/rig_selftest

check_match "iproute2's ip comes first in PATH" iproute2 ip -V
check_match "iptables is the legacy build" legacy iptables -V
check_match "programs that env starts find iproute2's ip too" iproute2 env ip -V

netns_pair a b
check "ping across the veth pair" ip netns exec a ping -c 1 -W 60 10.99.0.2
check "iptables adds a rule in a namespace" \
    ip netns exec b iptables -A INPUT -p icmp -j DROP
check_fails "the rule drops the ping" ip netns exec a ping -c 1 -W 1 10.99.0.2

check "the staged user space is on the library path" \
    sh -c 'case ":$LD_LIBRARY_PATH:" in *:/usr/local/lib:*) exit 0;; esac; exit 1'
if [ "$(cat /etc/rig-libc)" = musl ]; then
    for p in /usr/local/bin/tarvo3 /usr/sbin/xtables-legacy-multi; do
        check "$p resolves under musl's loader" /lib/ld-musl-armhf.so.1 --list "$p"
        check_fails "$p needs no glibc" sh -c "/lib/ld-musl-armhf.so.1 --list $p | grep -q libc.so.6"
    done
fi
finish
