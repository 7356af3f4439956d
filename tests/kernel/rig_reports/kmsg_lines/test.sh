#!/bin/sh
# SPDX-License-Identifier: MIT
# Writes the first line of each kind of kernel report into the kernel log,
# one write each (a writer of /dev/kmsg is rate-limited after ten lines).
# The test passes; the rig must fail it for what the log holds.
while IFS= read -r line; do
    printf '%s\n' "$line" >/dev/kmsg
done <lines
