# SPDX-License-Identifier: MIT
# Kbuild splits its paths on white space, so no kernel module builds
# against a tree, or in a folder, whose path has a space (sourced by
# tools/install, tools/dist and tools/install-modules).
# shellcheck shell=bash

# kbuild_path WHAT PATH: fails with a message saying why when PATH has one.
kbuild_path() {
    case $2 in
    *[[:space:]]*)
        echo "$1 '$2' has a space in its path, and the kernel's build (Kbuild) cannot work there:" \
            "use a kernel tree and a checkout (or RIG_CACHE) at paths without spaces" >&2
        return 1 ;;
    esac
}
