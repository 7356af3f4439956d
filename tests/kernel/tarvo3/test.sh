#!/bin/sh
# SPDX-License-Identifier: MIT
# tarvo3's client and server against each other across a veth pair between
# two namespaces: TCP, reverse TCP, two parallel streams, and UDP.
. /tests/lib.sh

command -v tarvo3 >/dev/null || fail "tarvo3 is not installed"
netns_pair cl sv
server=10.99.0.2

# pair NAME CLIENT-ARGS...: a one-off server in "sv" and one client in "cl";
# checks both exit 0 and leaves their output in $client and $srv.
pair() {
    _name=$1; shift
    ip netns exec sv tarvo3 -s -1 -B "$server" >"/tmp/$_name.server" 2>&1 &
    _spid=$!
    if ! wait_for 60 sh -c "ip netns exec sv ss -ltn | grep -q '$server:5201 '"; then
        sed 's/^/    /' "/tmp/$_name.server"
        fail "$_name: the server does not listen on $server:5201"
    fi
    _rc=0
    ip netns exec cl timeout "$(scaled 300)" tarvo3 -c "$server" -t 2 -i 1 "$@" >"/tmp/$_name.client" 2>&1 ||
        _rc=$?
    check "$_name: client exits 0" test "$_rc" = 0
    # A one-off server ends after its test; give it a bounded while.
    wait_for 60 sh -c "! kill -0 $_spid 2>/dev/null" || kill "$_spid" 2>/dev/null
    _src=0
    wait "$_spid" || _src=$?
    check "$_name: one-off server exits 0 after its test" test "$_src" = 0
    client=$(cat "/tmp/$_name.client")
    srv=$(cat "/tmp/$_name.server")
    echo "--- $_name client:"; printf '%s\n' "$client" | sed 's/^/    /'
    echo "--- $_name server:"; printf '%s\n' "$srv" | sed 's/^/    /'
}

has() { printf '%s\n' "$1" | grep -q -E -- "$2"; }

pair tcp
check "tcp: client reports the connection" has "$client" "^Connecting to host $server, port 5201$"
check "tcp: server names the client" has "$srv" "^Accepted connection from 10\.99\.0\.1, port [0-9]+$"
check "tcp: client summary has a sender line" has "$client" "^\[ *[0-9]+\]  +0\.00-.* sec .*/sec .* sender$"
check "tcp: client summary has a receiver line" has "$client" "^\[ *[0-9]+\]  +0\.00-.* sec .*/sec .* receiver$"
check "tcp: bytes went across" sh -c "! printf '%s\n' \"\$1\" | grep -E 'receiver$' | grep -q ' 0\.00 Bytes'" _ "$client"
check "tcp: client ends with tarvo Done." has "$client" "^tarvo Done\.$"

pair reverse -R
check "reverse: client announces reverse mode" has "$client" "^Reverse mode, remote host $server is sending$"
check "reverse: client ends with tarvo Done." has "$client" "^tarvo Done\.$"

pair parallel -P 2
check "parallel: two streams connect" test "$(printf '%s\n' "$client" | grep -c ' connected to ')" = 2
check "parallel: summary has SUM lines" has "$client" "^\[SUM\]  +0\.00-.* receiver$"

pair udp -u -b 10M
check "udp: client counts its datagrams" has "$client" "^\[ *[0-9]+\] Sent [1-9][0-9]* datagrams$"
check "udp: summary shows jitter and loss" has "$client" " ms  [0-9]+/[1-9][0-9]* \(.*%\)"
check "udp: server counts datagrams as they arrive" has "$srv" " ms  [0-9]+/[1-9][0-9]* \(.*%\)"
check "udp: client ends with tarvo Done." has "$client" "^tarvo Done\.$"
finish
