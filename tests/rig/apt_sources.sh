#!/bin/bash
# SPDX-License-Identifier: MIT
# apt_machine_sources: the rig's private apt entries come from the machine's
# own Debian sources (deb822 and one-line), never from a host named here;
# other distributions' and disabled entries stay out.
# usage: apt_sources.sh REPO
set -euo pipefail
repo=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/apt-sources.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
. "$repo/tools/rig/common.sh"
failed=0
expect() {  # WHAT EXPECTED ARGS...
    local what=$1 want=$2 got; shift 2
    got=$(apt_machine_sources "$@" 2>&1) || got="(failed) $got"
    if [ "$got" = "$want" ]; then echo "ok - $what"; else
        echo "not ok - $what"; diff -u <(echo "$want") <(echo "$got") || true; failed=1
    fi
}

export APT_ETC=$tmp/apt OS_RELEASE=$tmp/os-release
mkdir -p "$APT_ETC/sources.list.d"
echo 'VERSION_CODENAME=bookworm' >"$OS_RELEASE"
cat >"$APT_ETC/sources.list.d/debian.sources" <<'SRC'
Types: deb
# a comment inside the stanza
URIs: http://mirror.example/debian
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://mirror.example/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
cat >"$APT_ETC/sources.list.d/vendor.sources" <<'SRC'
Types: deb
URIs: https://vendor.example/node
Suites: nodistro
Components: main

Types: deb
URIs: http://off.example/debian
Suites: bookworm
Components: main
Enabled: no
SRC
printf '%s\n' '# one-line entries' \
    'deb [arch=amd64 signed-by=/k.gpg] http://other.example/debian bookworm main' \
    'deb http://cloud.example/apt cloud-sdk-bookworm main' >"$APT_ETC/sources.list"

expect "deb-src for every suite of this release, nothing else" "$(cat <<'OUT'
Types: deb-src
URIs: http://mirror.example/debian
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://mirror.example/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://other.example/debian
Suites: bookworm
Components: main
Signed-By: /k.gpg
OUT
)" deb-src

expect "another release from the main suites' mirrors" "$(cat <<'OUT'
Types: deb
URIs: http://mirror.example/debian
Suites: bullseye
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
Architectures: amd64 armhf

Types: deb
URIs: http://other.example/debian
Suites: bullseye
Components: main
Signed-By: /k.gpg
Architectures: amd64 armhf
OUT
)" deb bullseye "amd64 armhf"

: >"$OS_RELEASE"
expect "no release name, no entries" "(failed) rig: no VERSION_CODENAME in /etc/os-release" deb-src

[ $failed = 0 ] && echo "apt_sources: ok"
exit $failed
