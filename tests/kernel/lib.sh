# SPDX-License-Identifier: MIT
# Helpers for in-guest tests (dash). Use from a test.sh with:
#   . /tests/lib.sh
#   check "module loads" modprobe foo
#   check_eq "reads back" 42 cat /sys/kernel/debug/foo/value
#   netns_pair a b                     # a:10.99.0.1 <-veth-> b:10.99.0.2
#   check "ping" ip netns exec a ping -c1 -W2 10.99.0.2
# The script's exit status is 1 if any check failed: end it with `finish`
# (an exit trap does the same for scripts that just run off the end).
# Each check prints "ok - ..." or "not ok - ..." with the command's output.
# Checks wait for the command's output to close: start servers and other
# background programs outside them, with their output sent to a file.

rig_failed=0
rig_count=0
rig_cleanups=""

# Runs a command; passes when it exits 0.
check() {
    _desc=$1; shift
    rig_count=$((rig_count + 1))
    if _out=$("$@" 2>&1); then
        echo "ok - $_desc"
    else
        _rc=$?
        echo "not ok - $_desc (rc=$_rc: $*)"
        [ -n "$_out" ] && printf '%s\n' "$_out" | sed 's/^/    /'
        rig_failed=$((rig_failed + 1))
    fi
    return 0
}

# Runs a command; passes when it exits non-zero.
check_fails() {
    _desc=$1; shift
    rig_count=$((rig_count + 1))
    if _out=$("$@" 2>&1); then
        echo "not ok - $_desc (succeeded: $*)"
        [ -n "$_out" ] && printf '%s\n' "$_out" | sed 's/^/    /'
        rig_failed=$((rig_failed + 1))
    else
        echo "ok - $_desc"
    fi
    return 0
}

# Passes when the command's standard output equals EXPECTED.
check_eq() {
    _desc=$1; _want=$2; shift 2
    rig_count=$((rig_count + 1))
    _out=$("$@" 2>&1)
    if [ "$_out" = "$_want" ]; then
        echo "ok - $_desc"
    else
        echo "not ok - $_desc ($*)"
        echo "    expected: $_want"
        printf '%s\n' "$_out" | sed 's/^/    got:      /'
        rig_failed=$((rig_failed + 1))
    fi
    return 0
}

# Passes when the command's output contains PATTERN (grep -E).
check_match() {
    _desc=$1; _pat=$2; shift 2
    rig_count=$((rig_count + 1))
    _out=$("$@" 2>&1)
    if printf '%s\n' "$_out" | grep -q -E -- "$_pat"; then
        echo "ok - $_desc"
    else
        echo "not ok - $_desc ($*: no match for /$_pat/)"
        printf '%s\n' "$_out" | sed 's/^/    /'
        rig_failed=$((rig_failed + 1))
    fi
    return 0
}

# Ends the test at once as failed.
fail() {
    echo "not ok - $*"
    rig_failed=$((rig_failed + 1))
    exit 1
}

# Ends the test at once as passed, for a feature this kernel lacks.
skip() {
    echo "skip - $*"
    rig_failed=0
    exit 0
}

# Seconds scaled for this kernel: N times RIG_SCALE (the rig sets it, 4 on
# the debugging kernel). For a program's own time-outs: timeout "$(scaled 60)" ...
RIG_SCALE=${RIG_SCALE:-1}
scaled() {
    echo $(($1 * RIG_SCALE))
}

# Polls a command until it succeeds: wait_for SECONDS command...
# Returns 1 on time-out (bounded: ten tries a second; SECONDS is scaled).
wait_for() {
    _tries=$(($1 * 10 * RIG_SCALE)); shift
    while [ "$_tries" -gt 0 ]; do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
        _tries=$((_tries - 1))
    done
    return 1
}

# Registers a command to run when the test exits (last registered first).
on_exit() {
    rig_cleanups="$*; $rig_cleanups"
}

# Two network namespaces joined by a veth pair:
#   netns_pair NS_A NS_B [ADDR_A ADDR_B]   (default 10.99.0.1/24, 10.99.0.2/24)
# The ends are called "veth0" in both namespaces; both are removed at exit.
netns_pair() {
    _a=$1; _b=$2
    _addr_a=${3:-10.99.0.1/24}; _addr_b=${4:-10.99.0.2/24}
    ip netns add "$_a" || fail "ip netns add $_a"
    ip netns add "$_b" || fail "ip netns add $_b"
    on_exit "ip netns del $_a 2>/dev/null; ip netns del $_b 2>/dev/null"
    ip link add "rig-$_a" netns "$_a" type veth peer name "rig-$_b" netns "$_b" ||
        fail "veth pair $_a-$_b (does the test's modules file list veth?)"
    ip -n "$_a" link set "rig-$_a" name veth0 || fail "rename veth in $_a"
    ip -n "$_b" link set "rig-$_b" name veth0 || fail "rename veth in $_b"
    ip -n "$_a" addr add "$_addr_a" dev veth0
    ip -n "$_b" addr add "$_addr_b" dev veth0
    for _ns in "$_a" "$_b"; do
        ip -n "$_ns" link set lo up
        ip -n "$_ns" link set veth0 up
    done
    # Both ends have carrier once the second is up, but the end that came up
    # first gets its transmit queue only from the link-watch work item; a
    # packet it sends before then is dropped. That work item also sets the
    # operational state, so "state UP" on both ends means both can send.
    for _ns in "$_a" "$_b"; do
        wait_for 20 sh -c "ip -n $_ns link show veth0 | grep -q 'state UP'" ||
            fail "veth0 in $_ns is not up"
    done
}

# Prints the summary and exits with the result.
finish() {
    echo "# $rig_count checks, $rig_failed failed"
    [ "$rig_failed" = 0 ] && exit 0
    exit 1
}

rig_on_exit() {
    _rc=$?
    eval "$rig_cleanups" >/dev/null 2>&1
    [ "$_rc" = 0 ] && [ "$rig_failed" != 0 ] && exit 1
    exit "$_rc"
}
trap rig_on_exit EXIT
