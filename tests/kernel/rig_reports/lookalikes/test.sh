#!/bin/sh
# SPDX-License-Identifier: MIT
# Kernel log lines that only quote report words, as a logged URL may: the
# rig must not take them for reports, and this test passes.
for line in \
    '{"mac": "02:00:00:00:71:02", "dstmac": "02:00:00:00:71:01","url": "h/BUG: x WARNING: y"}' \
    'rig selftest: no Oops, no UBSAN: and no kmemleak here' \
    'rig selftest: WARNING and BUG without their colons'; do
    printf '%s\n' "$line" >/dev/kmsg
done
