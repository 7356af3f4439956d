#!/bin/dash
# SPDX-License-Identifier: MIT
# ct_dpi_verdict: rules written with iptables and printed back, the kernel's
# rule checks, the whole TRACK / QUERY / queue / VERDICT flow over HTTP
# between two namespaces with the DPI engine stand-in answering, malformed
# answers, untracked packets, ip6tables rules, and a stress run of short
# connections after which every attribute must be gone.
. /tests/lib.sh
set -u

bin=/usr/local/libexec/ct_dpi_verdict
engine=$bin/dpi_engine
peer=$bin/http_peer
nodes=/sys/kernel/debug/nimbo_ct_attr/nodes
warning="connantiy: invalid user response!"
tmp=$(mktemp -d /tmp/ct_dpi_verdict.XXXXXX)
on_exit "rm -rf $tmp"

# iptables finds our extension beside Debian's own.
ours=$(ls -d /usr/local/lib/xtables /usr/local/lib/*/xtables 2>/dev/null | head -n1)
debian=$(ls -d /usr/lib/*/xtables /usr/lib/xtables 2>/dev/null | head -n1)
[ -e "$ours/libxt_nimbo-connantiy.so" ] || fail "extension libxt_nimbo-connantiy.so not installed"
[ -x "$engine" ] && [ -x "$peer" ] || fail "dpi_engine / http_peer not installed"
export XTABLES_LIBDIR="$ours:$debian"
kchecks="$bin/xtables-kernel-checks:$debian"
ipt=iptables
command -v iptables-legacy >/dev/null 2>&1 && ipt=iptables-legacy

srv() { ip netns exec srv "$@"; }
cli() { ip netns exec cli "$@"; }
mangle() { ip netns exec srv $ipt -t mangle "$@"; }
# The same with the extension build that leaves every check to the kernel.
kmangle() { ip netns exec srv env XTABLES_LIBDIR="$kchecks" $ipt -t mangle "$@"; }
# Packet counter of rule N of a mangle chain in srv.
pkts() { mangle -L "$1" -v -x -n | awk -v n="$2" 'NR == n + 2 { print $1 }'; }
warnings() { dmesg | grep -c -F "$warning"; }
node_count() { cat "$nodes"; }
# Starts a background program with its output in a file: bg NAME cmd...
# (a program, not a shell function: $! must be the program itself)
bg() {
    _name=$1; shift
    "$@" >"$tmp/$_name.out" 2>&1 &
    echo $! >"$tmp/$_name.pid"
    on_exit "kill $! 2>/dev/null"
}
has_line() { grep -q -x -F -- "$2" "$tmp/$1.out"; }
in_log() { grep -q -F -- "$2" "$tmp/$1.out"; }

check "modprobe ct_dpi_verdict (with its dependencies)" modprobe ct_dpi_verdict
for m in conntrack_attr nfnlq_extension nimbo_xthostset; do
    check_match "$m loaded" "^$m " cat /proc/modules
done
check_eq "no attribute yet" 0 node_count
# The kernel keeps one queue backend: the kernel's own cannot replace the
# stand-in (the full flow below needs the stand-in's handler).
check_fails "nfnetlink_queue refused beside nfnlq-extension" modprobe nfnetlink_queue
check_match "the refusal says why" "refusing to load nfnetlink_queue: nfnlq-extension is the netfilter queue backend" dmesg
check_fails "nfnetlink_queue not loaded" grep -q '^nfnetlink_queue ' /proc/modules
netns_pair cli srv
# A request waits in the queue until the engine answers; a loaded guest can
# hold it there past the client's loss probe (about 200 ms) and a resent
# request would be counted again. The client sends no probe and resends
# after 10 s at the earliest, well within the waits for an answer.
check "client sends no loss probes" cli sysctl -q -w net.ipv4.tcp_early_retrans=0
check "client resends late" cli ip route add 10.99.0.2/32 dev veth0 rto_min 10s

# --- rules as users write them, and the kernel's checks ----------------------
mangle -N ck
check "inverted track rule (flags 9) accepted" mangle -A ck -m nimbo-connantiy ! --mode track
check "verdict rule accepted" mangle -A ck -m nimbo-connantiy --mode verdict --verdict-mask 4
check "query rule accepted" mangle -A ck -m nimbo-connantiy --mode query
check "verdict rule with the default mask accepted" mangle -A ck -m nimbo-connantiy --mode verdict
check_eq "iptables -S prints the rules back" "-N ck
-A ck -m nimbo-connantiy ! --mode track
-A ck -m nimbo-connantiy --mode verdict --verdict-mask 0x4
-A ck -m nimbo-connantiy --mode query
-A ck -m nimbo-connantiy --mode verdict --verdict-mask 0xffffffff" mangle -S ck
check_fails "unknown mode refused" mangle -A ck -m nimbo-connantiy --mode bogus
check_fails "mask outside verdict mode refused" mangle -A ck -m nimbo-connantiy --mode track --verdict-mask 1
check_fails "missing mode refused" mangle -A ck -m nimbo-connantiy
for f in 0 3 5 6 7; do
    check_fails "kernel refuses mode bits $f" kmangle -A ck -m nimbo-connantiy --mode $f
done
for f in 1 2 4; do
    check "kernel accepts mode bits $f" kmangle -A ck -m nimbo-connantiy --mode $f
done
check "kernel accepts inverted mode 1 (flags 9)" kmangle -A ck -m nimbo-connantiy ! --mode 1
mangle -F ck
ip6t=ip6tables
command -v ip6tables-legacy >/dev/null 2>&1 && ip6t=ip6tables-legacy
check "ip6tables takes the match too" ip netns exec srv $ip6t -t mangle -A PREROUTING \
    -m nimbo-connantiy --mode verdict --verdict-mask 0x10
check_match "ip6tables -S prints it back" "^-A PREROUTING -m nimbo-connantiy --mode verdict --verdict-mask 0x10$" \
    ip netns exec srv $ip6t -t mangle -S PREROUTING
ip netns exec srv $ip6t -t mangle -F PREROUTING

# --- the full flow ----------------------------------------------------------
# Requests to port 80 of srv. Rule 7 sends data of connections whose verdict
# has bit 2 set back to the engine, so that a later answer can reach them.
mangle -N flow
mangle -A PREROUTING -p tcp --dport 80 -j flow
mangle -A flow -m nimbo-connantiy --mode track
mangle -A flow -m nimbo-connantiy --mode verdict --verdict-mask 4
mangle -A flow -m nimbo-connantiy --mode verdict --verdict-mask 1
mangle -A flow -m nimbo-connantiy --mode verdict --verdict-mask 2
mangle -A flow -m nimbo-connantiy --mode query
mangle -A flow -m nimbo-connantiy --mode query -j NFQUEUE --queue-num 0
mangle -A flow -p tcp --tcp-flags PSH PSH -m nimbo-connantiy --mode verdict --verdict-mask 4 \
    -j NFQUEUE --queue-num 0

# The programs' own lifetimes only end them should the test not: it stops
# them itself, however long a loaded guest takes to get there.
life=$(scaled 3600)
bg engine ip netns exec srv "$engine" --queue 0 --seconds "$life" \
    --rule srv.test/abcd=5 --rule /reset=0 --rule /again=2 \
    --rule /flat=flat:7 --rule /short=short --rule /empty=empty --default 0
bg server ip netns exec srv "$peer" serve 10.99.0.2 80 "$life"
wait_for 60 has_line engine "ready queue=0" || fail "engine did not start: $(cat $tmp/engine.out)"
wait_for 60 has_line server listening || fail "server did not start: $(cat $tmp/server.out)"

# A keep-alive client fed paths through a fifo: session NAME
session() {
    mkfifo "$tmp/$1.in"
    ip netns exec cli "$peer" session 10.99.0.2 80 srv.test <"$tmp/$1.in" >"$tmp/$1.out" 2>&1 &
    echo $! >"$tmp/$1.pid"
    on_exit "kill $! 2>/dev/null"
}
# get FD NAME PATH: one request on the session, waits for its answer (or
# for the client to give up: it waits as long as the answer may take)
gave_up() { has_line "$1" "fail $2" || ! kill -0 "$(cat "$tmp/$1.pid")" 2>/dev/null; }
answered() { has_line "$1" "ok $2" || gave_up "$1" "$2"; }
get() {
    echo "$3" >&"$1"
    wait_for 300 answered "$2" "$3"
    has_line "$2" "ok $3" || fail "no answer to $3: $(cat $tmp/$2.out)"
}

session s1
exec 3>"$tmp/s1.in"
get 3 s1 /abcd
check "first URL reached the engine with a 20-byte attribute, 16 bytes zero-padded" \
    in_log engine "url=srv.test/abcd attr=20 payload=16 zeros=yes answer=5"
check_eq "one connection, one attribute" 1 node_count
check_eq "query matched the URL-bearing packet once" 1 pkts flow 5
check_eq "mask 2 does not match verdict 5" 0 pkts flow 4
check "track matched every packet" test "$(pkts flow 1)" -ge 3

r2=$(pkts flow 2); r3=$(pkts flow 3)
get 3 s1 /reset
check "mask 4 matches verdict 5" test "$(pkts flow 2)" -gt "$r2"
check "mask 1 matches verdict 5" test "$(pkts flow 3)" -gt "$r3"
check_eq "mask 2 still does not match" 0 pkts flow 4
check_eq "query no longer matches with a verdict set" 1 pkts flow 5
check "the engine answered 0 to the re-queued request" in_log engine "url=srv.test/reset attr=20 payload=16 zeros=yes answer=0"

r2=$(pkts flow 2); r3=$(pkts flow 3)
# A client quiet for a while (a loaded guest between two requests) keeps its
# connection: the server waits for it.
sleep 15
get 3 s1 /again
check_eq "answer 0 put the connection back to waiting: query matches" 2 pkts flow 5
check "the engine saw the request again" in_log engine "url=srv.test/again"
get 3 s1 /last
check "mask 2 matches verdict 2" test "$(pkts flow 4)" -gt 0
check_eq "mask 4 does not match verdict 2" "$r2" pkts flow 2
check_eq "mask 1 does not match verdict 2" "$r3" pkts flow 3
check_eq "query does not match verdict 2" 2 pkts flow 5
check_fails "nothing queued once the verdict needs no more inspection" in_log engine "url=srv.test/last"
exec 3>&-

# --- malformed answers change nothing --------------------------------------
w0=$(warnings)
session s2
exec 4>"$tmp/s2.in"
get 4 s2 /flat
get 4 s2 /after-flat
get 4 s2 /short
get 4 s2 /after-short
get 4 s2 /empty
get 4 s2 /after-empty
exec 4>&-
check_eq "a non-nested and a too short verdict were each logged" $((w0 + 2)) warnings
check "after the non-nested answer the connection still waits" in_log engine "url=srv.test/after-flat "
check "after the too short answer the connection still waits" in_log engine "url=srv.test/after-short "
check "after an answer without verdict the connection still waits" in_log engine "url=srv.test/after-empty "

# --- untracked packets -----------------------------------------------------
srv $ipt -t raw -A PREROUTING -p tcp --dport 8081 -j CT --notrack
srv $ipt -t raw -A OUTPUT -p tcp --sport 8081 -j CT --notrack
mangle -N unt
mangle -A PREROUTING -p tcp --dport 8081 -j unt
mangle -A unt -m nimbo-connantiy --mode track
mangle -A unt -m nimbo-connantiy ! --mode track
mangle -A unt -m nimbo-connantiy --mode verdict --verdict-mask 0xffffffff
mangle -A unt -m nimbo-connantiy ! --mode verdict --verdict-mask 0xffffffff
mangle -A unt -m nimbo-connantiy ! --mode query
mangle -A unt
# Queued, an untracked request carries no URL attribute: it has no verdict
# attribute to wait for one.
mangle -A unt -p tcp --tcp-flags PSH PSH -j NFQUEUE --queue-num 0
n0=$(node_count)
bg server2 ip netns exec srv "$peer" serve 10.99.0.2 8081 "$life"
wait_for 60 has_line server2 listening || fail "server on 8081 did not start"
echo /untracked | cli "$peer" session 10.99.0.2 8081 srv.test >"$tmp/s3.out" 2>&1
check "untracked request answered" has_line s3 "ok /untracked"
# The client's FIN and its last ACK are still on the way when it exits; the
# counters below must agree with each other, so they are read once the
# server end is gone, when the last ACK has passed the rules.
closed() { [ -z "$(srv ss -Htan sport = :"$1" | grep -v LISTEN)" ]; }
check "untracked connection closed" wait_for 30 closed 8081
all=$(pkts unt 6)
check "untracked packets went through the rules" test "$all" -gt 0
check_eq "plain track never matches an untracked packet" 0 pkts unt 1
check_eq "inverted track always matches" "$all" pkts unt 2
check_eq "plain verdict never matches" 0 pkts unt 3
check_eq "inverted verdict always matches" "$all" pkts unt 4
check_eq "inverted query always matches" "$all" pkts unt 5
check_eq "no attribute for untracked connections" "$n0" node_count
check "an untracked request is queued without a URL attribute" in_log engine "url=- answer=-"

# --- stress: short connections in parallel --------------------------------
# Connections die fast here, so nf_conn memory is reused during the run: a
# SYN whose connection already has a verdict would be a stale one.
netns_pair scli ssrv 10.98.0.1/24 10.98.0.2/24
for t in time_wait close_wait fin_wait last_ack close; do
    ip netns exec ssrv sysctl -q -w net.netfilter.nf_conntrack_tcp_timeout_$t=1 2>/dev/null
done
smangle() { ip netns exec ssrv $ipt -t mangle "$@"; }
smangle -N st
smangle -A PREROUTING -p tcp --dport 80 -j st
smangle -A st -m nimbo-connantiy --mode track
smangle -A st -p tcp --syn -m nimbo-connantiy --mode verdict --verdict-mask 0xffffffff
smangle -A st -m nimbo-connantiy --mode verdict --verdict-mask 4
smangle -A st -m nimbo-connantiy --mode verdict --verdict-mask 0
smangle -A st -m nimbo-connantiy --mode query -j NFQUEUE --queue-num 3
bg sengine ip netns exec ssrv "$engine" --queue 3 --seconds "$life" --default 5
bg sserver ip netns exec ssrv "$peer" serve 10.98.0.2 80 "$life"
wait_for 60 has_line sengine "ready queue=3" || fail "stress engine did not start"
wait_for 60 has_line sserver listening || fail "stress server did not start"
# 8 at a time for 25 s, and 400 connections however slow the guest.
ip netns exec scli "$peer" storm 10.98.0.2 80 srv.test /stress 8 400 25 >"$tmp/storm.out" 2>&1
cat "$tmp/storm.out"
done_n=$(sed -n 's/^connections=\([0-9]*\) .*/\1/p' "$tmp/storm.out")
check "many connections completed" test "${done_n:-0}" -ge 400
check_match "no connection failed" "failures=0$" cat "$tmp/storm.out"
spkts() { ip netns exec ssrv $ipt -t mangle -L st -v -x -n | awk -v n="$1" 'NR == n + 2 { print $1 }'; }
check "verdicts landed on the connections" test "$(spkts 3)" -gt 0
check_eq "no SYN ever saw a verdict (no stale attribute)" 0 spkts 2
check_eq "mask 0 never matches" 0 spkts 4
check "the engine answered the connections" test "$(grep -c 'answer=5' $tmp/sengine.out)" -ge "${done_n:-1}"

# Once every connection is gone, so is every attribute.
kill "$(cat $tmp/sengine.pid)" "$(cat $tmp/sserver.pid)" "$(cat $tmp/engine.pid)" \
    "$(cat $tmp/server.pid)" "$(cat $tmp/server2.pid)" 2>/dev/null
wait
for ns in scli ssrv cli srv; do ip netns del $ns; done
attrs_gone() { [ "$(node_count)" = 0 ]; }
wait_for 60 attrs_gone
check_eq "attribute count back to zero" 0 node_count
# The namespaces' tables, and with them the rules, go in the background.
unused() { [ "$(cat /sys/module/ct_dpi_verdict/refcnt)" = 0 ]; }
wait_for 60 unused
check "ct_dpi_verdict unloads" rmmod ct_dpi_verdict
check "nfnlq-extension unloads" rmmod nfnlq_extension
# Nor can the stand-in replace the kernel's backend.
check "nfnetlink_queue loads once the stand-in is gone" modprobe nfnetlink_queue
check_fails "nfnlq-extension refused beside nfnetlink_queue" modprobe nfnlq_extension
check_match "the refusal says why" "nfnetlink_queue is the netfilter queue backend, unload it first" dmesg
check_fails "nfnlq-extension not loaded" grep -q '^nfnlq_extension ' /proc/modules
check "nfnetlink_queue unloads" modprobe -r nfnetlink_queue
check "nfnlq-extension loads once nfnetlink_queue is gone" modprobe nfnlq_extension
check "nfnlq-extension unloads again" rmmod nfnlq_extension
check "conntrack-attr unloads (its node cache is empty)" rmmod conntrack_attr
check_fails "no slab leak reported" sh -c "dmesg | grep -q 'nimbo_ct_attr_64'"
finish
