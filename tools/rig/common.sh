# Shared settings of the kernel test rig (sourced by fetch and run).
# shellcheck shell=bash

rig_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$rig_dir/../.." && pwd)
cache=${RIG_CACHE:-$repo/.cache/rig}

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
