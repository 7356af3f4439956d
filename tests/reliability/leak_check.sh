#!/bin/sh
# SPDX-License-Identifier: MIT
# Full tarvo3 tests over loopback, server and client both under
# LeakSanitizer: every run must end with status 0 and no report on either
# side. The server serves all of them, then exits on SIGTERM.
#   leak_check.sh <tarvo3>
set -u
bin=$1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
dir=$(mktemp -d /tmp/tarvo3-leak.XXXXXX)
trap 'kill "$server" 2>/dev/null; rm -rf "$dir"' EXIT

port=$((21000 + $$ % 9000))
start_server() {
    "$bin" -s -p "$port" >"$dir/server.log" 2>&1 &
    server=$!
    tries=0
    until grep -q "Server listening" "$dir/server.log" 2>/dev/null; do
        tries=$((tries + 1))
        if [ "$tries" -gt 100 ] || ! kill -0 "$server" 2>/dev/null; then
            wait "$server" 2>/dev/null
            return 1
        fi
        sleep 0.1
    done
}
attempts=0
until start_server; do
    attempts=$((attempts + 1))
    [ "$attempts" -ge 5 ] && { cat "$dir/server.log"; echo "leak_check: no server" >&2; exit 1; }
    port=$((port + 1))
done

# Waits until the server listens again: it reopens its listener per test.
wait_listener() {
    tries=0
    hex=$(printf ':%04X ' "$port")
    until grep -q "$hex.* 0A " /proc/net/tcp /proc/net/tcp6 2>/dev/null; do
        tries=$((tries + 1))
        [ "$tries" -gt 200 ] && return 1
        sleep 0.05
    done
}

failed=0
n=0
run() {
    n=$((n + 1))
    wait_listener
    if ! timeout 60 "$bin" -c 127.0.0.1 -p "$port" "$@" >"$dir/client$n.log" 2>&1 ||
       grep -q 'Sanitizer' "$dir/client$n.log"; then
        echo "leak_check: client $* failed:" >&2
        cat "$dir/client$n.log" >&2
        failed=1
    fi
    sleep 0.2  # the server finishes its side of the test
}

run -t 1
run -n 8M -R
run -n 8M -P 3
run -u -b 100M -n 2M
run -u -b 100M -n 2M -R -P 2 --udp-counters-64bit
run -n 4M -J --get-server-output
run -i 0.2 -O 1 -t 2
run -k 200 -l 8K -Z

kill -TERM "$server"
wait "$server"
status=$?
# Ended by a stop signal on the normal path: no leak report, no crash.
if grep -q 'Sanitizer\|runtime error' "$dir/server.log"; then
    echo "leak_check: server report:" >&2
    cat "$dir/server.log" >&2
    failed=1
fi
case $status in
0|1|130|143) ;;
*) echo "leak_check: server ended with status $status" >&2; failed=1 ;;
esac
exit $failed
