#!/bin/sh
# SPDX-License-Identifier: MIT
# tarvo3's engine on 32-bit ARM, in a rig guest:
#   tools/rig/run --kernel 6.1 --only tests/tester/e2e_guest
# A TCP test on loopback with its documents printed, -F, and the speedtest
# hooks answered by the recording traffic library.
set -u
fail=0
say() { echo "tarvo3_engine: $*"; }
# A one-off server ends after its test; one whose client failed is stopped.
server_done() { kill "$1" 2>/dev/null; wait "$1" 2>/dev/null; }
# An emulated guest on a busy host can be slow to start a server: wait for
# its banner (at most 30 s) rather than a fixed time.
listening() {
    n=0
    while [ $n -lt 300 ]; do
        grep -q 'Server listening on' "$1" && return 0
        sleep 0.1
        n=$((n + 1))
    done
    say "server did not start"; cat "$1"; fail=1
}

ip link set lo up 2>/dev/null

tarvo3 -s -1 -p 5301 >/tmp/s1.out 2>&1 &
server=$!
listening /tmp/s1.out
if ! tarvo3 -c 127.0.0.1 -p 5301 -d -b 20M -n 5M >/tmp/c1.out 2>&1; then
    say "client failed"; cat /tmp/c1.out; fail=1
fi
server_done $server
printf '"num":\t5242880,\n' | grep -qF -f - /tmp/c1.out || { say "no exact num"; fail=1; }
printf '"bandwidth":\t20000000,\n' | grep -qF -f - /tmp/c1.out || { say "no exact bandwidth"; fail=1; }

head -c 300000 /dev/urandom >/tmp/src.bin
tarvo3 -s -1 -p 5302 -F /tmp/dst.bin >/tmp/s2.out 2>&1 &
server=$!
listening /tmp/s2.out
if ! tarvo3 -c 127.0.0.1 -p 5302 -t 3 -F /tmp/src.bin -l 65536 >/tmp/c2.out 2>&1; then
    say "client -F failed"; cat /tmp/c2.out; fail=1
fi
server_done $server
n=$(wc -c </tmp/dst.bin)
say "-F: received $n of 300000 bytes"
if ! { [ "$n" -gt 0 ] && head -c "$n" /tmp/src.bin | cmp - /tmp/dst.bin; }; then
    say "-F: the received file is not a prefix of the sent one"; fail=1
fi

tarvo3 -s -1 -p 5303 >/tmp/s3.out 2>&1 &
server=$!
listening /tmp/s3.out
if ! BLAPI_TRAFFIC_LOG=/tmp/traffic.log \
     LD_LIBRARY_PATH=/usr/local/libexec/tarvo3/traffic_double \
     tarvo3 -c 127.0.0.1 -p 5303 -t 1 -E -g -G 10.0.0.1 >/tmp/c3.out 2>&1; then
    say "client -E failed"; cat /tmp/c3.out; fail=1
fi
server_done $server
head -n 1 /tmp/traffic.log | grep -qx 'reset 127.0.0.1' || { say "no reset record"; fail=1; }
grep -q '^up [0-9]* 5303 0x7f000001 0x7f000001 1 1 10.0.0.1 1$' /tmp/traffic.log ||
    { say "no upload record"; head -n 3 /tmp/traffic.log; fail=1; }
exit $fail
