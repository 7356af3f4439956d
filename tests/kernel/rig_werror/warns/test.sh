#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs only so that the boot happens; its module must not have been built.
! modinfo rig_warns >/dev/null 2>&1
