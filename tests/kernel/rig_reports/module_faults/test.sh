#!/bin/sh
# SPDX-License-Identifier: MIT
# Real reports from a module: a WARN, and a write past a slab object where
# SLUB keeps red zones. The test passes; the rig must fail it.
modprobe rig_selftest || exit 1
echo warn >/sys/kernel/debug/rig_selftest/fault || exit 1
if [ "$(cat /sys/kernel/slab/kmalloc-64/red_zone 2>/dev/null)" = 1 ]; then
    echo redzone >/sys/kernel/debug/rig_selftest/fault || exit 1
    echo "redzone written"
fi
rmmod rig_selftest
