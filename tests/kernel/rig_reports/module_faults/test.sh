#!/bin/sh
# SPDX-License-Identifier: MIT
# Real reports from a module (rig_selftest's debugfs file "fault"): each
# fault whose detector the kernel has, lockdep's first (KASAN's first report
# turns lockdep off). Prints "fault: NAME" for each one made. The test
# passes; the rig must fail it.
modprobe rig_selftest || exit 1
fault=/sys/kernel/debug/rig_selftest/fault
kmemleak=/sys/kernel/debug/kmemleak
for f in lock_order atomic_sleep shift leak warn redzone uaf; do
    # A write past an object needs red zones (slub_debug) or KASAN.
    if [ $f = redzone ] && [ "$(cat /sys/kernel/slab/kmalloc-64/red_zone 2>/dev/null)" != 1 ] &&
        ! dmesg | grep -q 'KernelAddressSanitizer initialized'; then
        continue
    fi
    echo $f 2>/dev/null >$fault || continue
    echo "fault: $f"
    # kmemleak reports an object once it has been unseen for 5 s.
    if [ $f = leak ]; then
        tries=$((60 * ${RIG_SCALE:-1}))
        while [ $tries -gt 0 ]; do
            echo scan >$kmemleak
            grep -q '^unreferenced object' $kmemleak && break
            sleep 1
            tries=$((tries - 1))
        done
    fi
done
rmmod rig_selftest
