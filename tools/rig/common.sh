# SPDX-License-Identifier: MIT
# Shared settings of the kernel test rig (sourced by fetch and run).
# shellcheck shell=bash

rig_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$rig_dir/../.." && pwd)
# The cache holds only what any checkout can share: downloads, the sysroot
# and kernel trees, and modules filed under a digest of their sources. CMake
# build trees name their source folder, so they stay in the checkout.
cache=${RIG_CACHE:-$repo/.cache/rig}
builds=$repo/build-rig

# The kernels the rig knows: name -> Debian suite.
rig_kernels="6.1 5.10"

rig_suite() {
    case $1 in
        6.1) echo bookworm ;;
        5.10) echo bullseye ;;
        *) echo "rig: unknown kernel '$1' (known: $rig_kernels)" >&2; return 1 ;;
    esac
}

log() { printf 'rig: %s\n' "$*" >&2; }
die() { printf 'rig: error: %s\n' "$*" >&2; exit 1; }

# One qemu machine description, shared by the device-tree dump and the boot:
# a tree dumped with other -smp/-m values describes another machine.
# -nic none: the default NIC wants a ROM this install lacks, and tests
# must not reach the outside anyway.
qemu_machine=(-M virt,highmem=off -cpu cortex-a15 -smp 2 -m 512 -nic none)

# A build tree configured from another source folder (a moved or copied
# checkout) cannot be reused: CMake refuses it. Such a tree is ours to drop.
drop_foreign_tree() {  # DIR
    local home
    home=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$1/CMakeCache.txt" 2>/dev/null) || true
    if [ -n "$home" ] && [ "$home" != "$repo" ]; then
        log "build tree $1 belongs to $home: starting it afresh"
        rm -rf "$1"
    fi
    return 0
}
