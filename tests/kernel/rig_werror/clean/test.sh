#!/bin/sh
# SPDX-License-Identifier: MIT
# A module a test brings along is built with -Werror and loads.
set -e
modprobe rig_clean
grep -q '^rig_clean ' /proc/modules
rmmod rig_clean
