#!/bin/sh
# SPDX-License-Identifier: MIT
# tarvo3's init script as the router's init runs it: start, status, stop and
# restart through the pid file, with the port and options from its
# configuration file; a stale pid file and a port in use.
. /tests/lib.sh

# Installed for the router under /etc, else under the staged /usr/local.
init=/etc/init.d/tarvo3
[ -x "$init" ] || init=/usr/local/etc/init.d/tarvo3
[ -x "$init" ] || fail "no tarvo3 init script in /etc/init.d or /usr/local/etc/init.d"
conf=$(sed -n 's/^CONF=//p' "$init")
[ -f "$conf" ] || fail "the init script's configuration file $conf is not installed"
echo "# $init, $conf"

port=5301
pidfile=/run/tarvo3-init/tarvo3.pid
cp "$conf" /tmp/tarvo3.conf.orig
on_exit "$init stop; cp /tmp/tarvo3.conf.orig $conf"
# The shipped file's own settings, changed in place.
sed -i -e "s|^PORT=.*|PORT=$port|" -e "s|^OPTIONS=.*|OPTIONS=\"-B 127.0.0.1\"|" \
    -e "s|^PIDFILE=.*|PIDFILE=$pidfile|" "$conf"
check "the configuration sets PORT, OPTIONS and PIDFILE" sh -c \
    "grep -qx 'PORT=$port' '$conf' && grep -qx 'OPTIONS=\"-B 127.0.0.1\"' '$conf' && grep -qx 'PIDFILE=$pidfile' '$conf'"

pidnow() { tr -cd 0-9 <"$pidfile" 2>/dev/null; }
is_server() { [ -n "$1" ] && [ "$(cat "/proc/$1/comm" 2>/dev/null)" = tarvo3 ]; }
listens() { ss -ltn | grep -q "127.0.0.1:$port "; }
status_is() { _want=$1; _rc=0; "$init" status >/dev/null 2>&1 || _rc=$?; [ "$_rc" = "$_want" ]; }

check "status before start: not running (3)" status_is 3
check "stop when not running succeeds" "$init" stop

check "start" "$init" start
first=$(pidnow)
check "start leaves a pid file naming the running server" is_server "$first"
check "the server listens on the configured address and port" listens
check_match "status: running, with the pid" "running \(pid $first, port $port\)" "$init" status
check "status exits 0 while it runs" status_is 0
check_match "a client test against the daemon" "^tarvo Done\.$" \
    timeout 60 tarvo3 -c 127.0.0.1 -p "$port" -t 1 -i 1
check "the daemon serves on after a test" sh -c "kill -0 $first && [ \"\$(tr -cd 0-9 <$pidfile)\" = $first ]"
check_match "start again: already running" "already running \(pid $first\)" "$init" start
check "start again keeps the same server" test "$(pidnow)" = "$first"

check "restart" "$init" restart
second=$(pidnow)
check "restart: a new server" sh -c "[ -n '$second' ] && [ '$second' != '$first' ]"
check "restart: the old server is gone" sh -c "! kill -0 $first 2>/dev/null"
check "restart: the new one listens" wait_for 5 listens

check "stop" "$init" stop
check "stop: the server is gone" sh -c "! kill -0 $second 2>/dev/null"
check "stop: the pid file is gone" test ! -e "$pidfile"
check "stop: nothing listens" sh -c "! ss -ltn | grep -q '127.0.0.1:$port '"
check "status after stop: not running (3)" status_is 3

# A pid file left behind whose pid now belongs to another process: that
# process is neither taken for the server nor signalled.
sleep 60 &
other=$!
on_exit "kill $other"
printf '%s\0' "$other" >"$pidfile"
check "status with a stale pid file: 1" status_is 1
check "start over a stale pid file" "$init" start
check "start replaced the stale pid file" is_server "$(pidnow)"
check "stop" "$init" stop
check "the process of the stale pid survived" kill -0 "$other"

# The port in use: start fails and leaves no pid file.
tarvo3 -s -B 127.0.0.1 -p "$port" >/tmp/tarvo3-init.blocker 2>&1 &
blocker=$!
on_exit "kill $blocker"
wait_for 10 listens || fail "the blocking server does not listen"
check_fails "start with the port in use fails" "$init" start
check "no pid file after the failed start" test ! -e "$pidfile"
check "status after the failed start: not running (3)" status_is 3
finish
