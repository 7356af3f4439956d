#!/bin/sh
# SPDX-License-Identifier: MIT
# bench/run --arm-guest: tarvo3 against Debian's armhf nuttcp on the
# guest's loopback, TCP, one and two streams (tarvo3 -P N against N separate
# nuttcp pairs), the tools taking turns. bench/run copies this folder with
# the nuttcp binary and a file `params` (RUNS, TIME, STREAMS) and reads the
# lines printed here from the guest's console:
#   BENCH tarvo3 <streams> <run> <bytes received> <seconds>
#   BENCH nuttcp <streams> <run> <megabytes> <real seconds>   (one per pair)
#   BENCH failed <tool> <streams> <run>
. /tests/lib.sh
. ./params

nuttcp=$PWD/nuttcp
[ -x "$nuttcp" ] || fail "no nuttcp in the test folder"
command -v tarvo3 >/dev/null || fail "tarvo3 is not installed"
ip link set lo up
port=26000

listening() {
    ss -Hltn "sport = :$1" | grep -q .
}

# run_tarvo3 STREAMS RUN
run_tarvo3() {
    port=$((port + 1))
    tarvo3 -s -1 -p "$port" >/tmp/srv.out 2>&1 &
    _srv=$!
    wait_for 10 listening "$port" || { kill "$_srv"; echo "BENCH failed tarvo3 $1 $2"; return; }
    if timeout $((TIME + 60)) tarvo3 -c 127.0.0.1 -p "$port" -t "$TIME" -P "$1" -J \
        >/tmp/t3.json 2>&1; then
        # The summed receiver figures: the "sum_received" object's bytes and seconds.
        _sum=$(tr -d ' \t\n' </tmp/t3.json | sed -n 's/.*"sum_received":{\([^}]*\)}.*/\1/p')
        _bytes=$(printf '%s\n' "$_sum" | sed -n 's/.*"bytes":\([0-9]*\).*/\1/p')
        _secs=$(printf '%s\n' "$_sum" | sed -n 's/.*"seconds":\([0-9.e+-]*\).*/\1/p')
        echo "BENCH tarvo3 $1 $2 ${_bytes:-0} ${_secs:-0}"
    else
        echo "BENCH failed tarvo3 $1 $2"
        tail -n 5 /tmp/t3.json
    fi
    wait_for 10 sh -c "! kill -0 $_srv 2>/dev/null" || kill "$_srv" 2>/dev/null
    wait "$_srv" 2>/dev/null || true
}

# run_nuttcp STREAMS RUN: that many separate pairs at once.
run_nuttcp() {
    _srvs=
    _ports=
    _i=0
    while [ "$_i" -lt "$1" ]; do
        port=$((port + 2))
        "$nuttcp" -1 --nofork -P "$port" >/dev/null 2>&1 &
        _srvs="$_srvs $!"
        _ports="$_ports $port"
        _i=$((_i + 1))
    done
    for _p in $_ports; do
        wait_for 10 listening "$_p" || { echo "BENCH failed nuttcp $1 $2"; kill $_srvs; return; }
    done
    _clis=
    for _p in $_ports; do
        timeout $((TIME + 60)) "$nuttcp" -fparse -P "$_p" -p $((_p + 1)) -T "$TIME" -l 128K \
            127.0.0.1 >"/tmp/nut.$_p" 2>&1 &
        _clis="$_clis $!"
    done
    _ok=1
    for _c in $_clis; do wait "$_c" || _ok=0; done
    for _p in $_ports; do
        _mb=$(sed -n 's/.*megabytes=\([0-9.]*\).*/\1/p' "/tmp/nut.$_p")
        _rs=$(sed -n 's/.*real_seconds=\([0-9.]*\).*/\1/p' "/tmp/nut.$_p")
        [ -n "$_mb" ] && [ -n "$_rs" ] || _ok=0
        [ "$_ok" = 1 ] && echo "BENCH nuttcp $1 $2 $_mb $_rs"
    done
    [ "$_ok" = 1 ] || { echo "BENCH failed nuttcp $1 $2"; cat /tmp/nut.*; }
    for _s in $_srvs; do
        wait_for 10 sh -c "! kill -0 $_s 2>/dev/null" || kill "$_s" 2>/dev/null
        wait "$_s" 2>/dev/null || true
    done
    rm -f /tmp/nut.*
}

for streams in $STREAMS; do
    run=1
    while [ "$run" -le "$RUNS" ]; do
        # Each turn starts with the other tool.
        if [ $((run % 2)) = 1 ]; then
            run_tarvo3 "$streams" "$run"
            run_nuttcp "$streams" "$run"
        else
            run_nuttcp "$streams" "$run"
            run_tarvo3 "$streams" "$run"
        fi
        run=$((run + 1))
    done
done
check "the benchmark ran" true
finish
