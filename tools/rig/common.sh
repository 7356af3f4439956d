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

# The kernels fetch knows: name -> Debian suite. 6.1-debug is built from
# Debian's source of the 6.1 kernel (build-debug-kernel).
rig_kernels="6.1 5.10"

rig_suite() {
    case $1 in
        6.1|6.1-debug) echo bookworm ;;
        5.10) echo bullseye ;;
        *) echo "rig: unknown kernel '$1' (known: $rig_kernels 6.1-debug)" >&2; return 1 ;;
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

# The machine's own Debian apt sources as deb822 stanzas of TYPE (deb or
# deb-src): same URIs, suites, components and keys, so that no mirror is
# named here. With SUITE, the entries of the release's main suite carry
# SUITE instead (another release from the same mirror); ARCHS adds
# Architectures. Entries of other distributions (other suites) are left out.
# APT_ETC and OS_RELEASE name other files to read (tests).
apt_machine_sources() {  # TYPE [SUITE [ARCHS]]
    local type=$1 suite=${2:-} archs=${3:-} codename
    local etc=${APT_ETC:-/etc/apt}
    codename=$(. "${OS_RELEASE:-/etc/os-release}" && echo "${VERSION_CODENAME:-}")
    [ -n "$codename" ] || { log "no VERSION_CODENAME in /etc/os-release"; return 1; }
    {
        for f in "$etc"/sources.list.d/*.sources; do [ -e "$f" ] && { cat "$f"; echo; }; done
        # One-line entries become stanzas too.
        for f in "$etc"/sources.list "$etc"/sources.list.d/*.list; do
            [ -e "$f" ] || continue
            sed -n 's/^[[:space:]]*deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\{0,1\}\([^[:space:]]\+\)[[:space:]]\+\([^[:space:]]\+\)[[:space:]]\+\(.*\)$/Types: deb\nURIs: \2\nSuites: \3\nComponents: \4\nOptions: \1\n/p' "$f"
        done
    } | awk -v type="$type" -v codename="$codename" -v suite="$suite" -v archs="$archs" '
        function flush(   n, i, s, keep, out) {
            if (types ~ /(^| )deb( |$)/ && enabled != "no" && uris != "") {
                n = split(suites, s, " "); keep = ""
                for (i = 1; i <= n; i++) {
                    if (suite != "") { if (s[i] == codename) keep = suite }
                    else if (s[i] == codename || index(s[i], codename "-") == 1) keep = keep (keep ? " " : "") s[i]
                }
                if (keep != "") {
                    printf "Types: %s\nURIs: %s\nSuites: %s\nComponents: %s\n", type, uris, keep, (comps ? comps : "main")
                    if (signed != "") printf "Signed-By: %s\n", signed
                    else if (opts ~ /signed-by=/) { o = opts; sub(/.*signed-by=/, "", o); sub(/[] ].*/, "", o); printf "Signed-By: %s\n", o }
                    if (archs != "") printf "Architectures: %s\n", archs
                    printf "\n"
                }
            }
            types = uris = suites = comps = signed = opts = enabled = ""
        }
        /^[[:space:]]*#/ { next }
        /^[[:space:]]*$/ { flush(); next }
        { key = $1; sub(/:$/, "", key); val = $0; sub(/^[^:]*:[[:space:]]*/, "", val)
          k = tolower(key)
          if (k == "types") types = val; else if (k == "uris") uris = val
          else if (k == "suites") suites = val; else if (k == "components") comps = val
          else if (k == "signed-by") signed = val; else if (k == "options") opts = val
          else if (k == "enabled") enabled = tolower(val) }
        END { flush() }'
}

# Debian's source package of the rig's 6.1 kernel (linux-source-6.1 of the
# same version: the tarball with Debian's patches applied), downloaded once
# into the cache; prints the .deb's path. fetch must have run for 6.1.
linux_source_deb() {
    local ver dir=$cache/linux-source deb
    ver=$(cat "$cache/6.1/version")
    mkdir -p "$dir"
    (
        flock 8
        ls "$dir"/linux-source-6.1_"${ver//:/%3a}"_all.deb >/dev/null 2>&1 && exit 0
        rm -f "$dir"/*.deb
        log "downloading linux-source-6.1=$ver (140 MB)"
        cd "$dir" && apt-get -o APT::Sandbox::User=root -q download "linux-source-6.1=$ver" >&2
    ) 8>"$dir/.lock" || { log "linux-source-6.1=$ver is not on the mirror"; return 1; }
    deb=$(ls "$dir"/linux-source-6.1_"${ver//:/%3a}"_all.deb) || return 1
    echo "$deb"
}
