#!/bin/dash
# SPDX-License-Identifier: MIT
# wanprobe_filter on the bridge forward path: two namespaces joined by a
# bridge in the initial namespace (where the hook lives), test frames sent
# with a raw socket on one side and counted on the other.
set -u
bin=/usr/local/libexec/kmod_netfilter
par=/sys/module/wanprobe_filter/parameters
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

for p in wf_frames kmsg_tail; do
    [ -x "$bin/$p" ] || { fail "test program $bin/$p missing"; exit 1; }
done

gw=167772161   # 10.0.0.1, the gateway in the test frames
ip=167772162   # 10.0.0.2, the host

# A bridge-netfilter module loaded by another test would judge (and drop)
# malformed IP frames itself; keep it out of this bridge for the test.
saved=""
for f in /proc/sys/net/bridge/bridge-nf-call-*; do
    [ -e "$f" ] || continue
    saved="$saved $f=$(cat "$f")"
    echo 0 >"$f"
done

cleanup() {
    ip netns del wfa 2>/dev/null
    ip netns del wfb 2>/dev/null
    ip link del wfbr 2>/dev/null
    rmmod wanprobe_filter 2>/dev/null
    for s in $saved; do echo "${s#*=}" >"${s%%=*}"; done
}
trap cleanup EXIT

seq0=$("$bin/kmsg_tail" --last)
modprobe wanprobe_filter || { fail "modprobe wanprobe_filter"; exit 1; }
"$bin/kmsg_tail" "$seq0" | grep -qF '[wanprobe filter] init success!' || fail "no init line"
for p in wf_switch wf_debug wf_gw wf_ip; do
    [ "$(cat $par/$p)" = 0 ] || fail "$p does not default to 0"
    [ "$(stat -c %a $par/$p)" = 644 ] || fail "$p is not mode 0644"
done

ip netns add wfa && ip netns add wfb || exit 1
ip link add wfbr type bridge forward_delay 0
ip link set wfbr up
ip link add pa type veth peer name va netns wfa
ip link add pb type veth peer name vb netns wfb
ip link set pa master wfbr up
ip link set pb master wfbr up
ip -n wfa link set va up
ip -n wfb link set vb up
# Ports forward once the link-watch work item has seen their carrier; wait
# for both, bounded (generously: it ends as soon as they do).
forwarding() {
    [ "$(cat /sys/class/net/pa/brport/state)" = 3 ] && [ "$(cat /sys/class/net/pb/brport/state)" = 3 ]
}
i=0
until forwarding || [ $i -ge $((1200 * ${RIG_SCALE:-1})) ]; do
    sleep 0.1
    i=$((i + 1))
done
forwarding || fail "bridge ports not forwarding"

frames() { "$bin/wf_frames" wfa va wfb vb "$@"; }
all=$("$bin/wf_frames" --list)

# expect LABEL DROPPED-CASES: every case is sent; the named ones must be
# dropped, all others cross unharmed.
expect() {
    label=$1 dropped=$2
    want=$(for c in $all; do
        v=crossed
        for d in $dropped; do [ "$c" = "$d" ] && v=dropped; done
        echo "$c $v"
    done)
    got=$(frames)
    if [ "$got" = "$want" ]; then
        ok "$label"
    else
        fail "$label"
        echo "$want" >/tmp/wf.want
        echo "$got" >/tmp/wf.got
        diff /tmp/wf.want /tmp/wf.got
    fi
}

# log_lines SEQ: the module's lines logged after SEQ, without the level.
log_lines() { "$bin/kmsg_tail" "$1" | sed -n 's/^[0-7] \(\[wanprobe filter\] drop .*\)/\1/p'; }

without_arp="dhcp4-to-server dhcp4-to-client dhcp4-first-fragment dhcp6-to-server dhcp6-to-client ra pppoe-padi pppoe-pado"
filtered="$without_arp arp-reply-gw"

echo $gw >$par/wf_gw
echo $ip >$par/wf_ip
echo 1 >$par/wf_debug

seq=$("$bin/kmsg_tail" --last)
expect "switch off: every frame crosses" ""
[ -z "$(log_lines "$seq")" ] || fail "switch off logged drops"

echo 1 >$par/wf_switch
echo 0 >$par/wf_debug
seq=$("$bin/kmsg_tail" --last)
expect "switch on: filtered frames dropped, others and truncated frames cross" "$filtered"
[ -z "$(log_lines "$seq")" ] || fail "drops logged without wf_debug"

echo 1 >$par/wf_debug
seq=$("$bin/kmsg_tail" --last)
expect "switch on, debug on" "$filtered"
ll6=fe80:0000:0000:0000:0000:0000:0000:0002
want_log="[wanprobe filter] drop one dhcpv4 package: src: 10.0.0.2, dst: 255.255.255.255
[wanprobe filter] drop one dhcpv4 package: src: 10.0.0.2, dst: 255.255.255.255
[wanprobe filter] drop one dhcpv4 package: src: 10.0.0.2, dst: 255.255.255.255
[wanprobe filter] drop one dhcpv6 package: src: $ll6, dst: ff02:0000:0000:0000:0000:0000:0001:0002
[wanprobe filter] drop one dhcpv6 package: src: $ll6, dst: ff02:0000:0000:0000:0000:0000:0001:0002
[wanprobe filter] drop one icmp6 RA package: src: $ll6, dst: ff02:0000:0000:0000:0000:0000:0000:0001
[wanprobe filter] drop one arp reply package: sip = $gw, dip = $ip"
# Frames are forwarded on either CPU, so the lines may come in any order.
want_log=$(echo "$want_log" | sort)
got_log=$(log_lines "$seq" | sort)
if [ "$got_log" = "$want_log" ]; then ok "debug log lines"; else
    fail "debug log lines"; echo "want:"; echo "$want_log"; echo "got:"; echo "$got_log"
fi

echo 0 >$par/wf_ip
expect "host address 0: no ARP reply dropped" "$without_arp"
echo $ip >$par/wf_ip
echo 0 >$par/wf_gw
expect "gateway address 0: no ARP reply dropped" "$without_arp"
echo $gw >$par/wf_gw

# Each switch change holds from the very next frame.
for step in "0 crossed" "1 dropped" "0 crossed" "1 dropped"; do
    echo "${step% *}" >$par/wf_switch
    got=$(frames dhcp4-to-server arp-reply-gw)
    want="dhcp4-to-server ${step#* }
arp-reply-gw ${step#* }"
    [ "$got" = "$want" ] && ok "wf_switch=${step% *} on the next frame" ||
        fail "wf_switch=${step% *}: $got"
done

seq=$("$bin/kmsg_tail" --last)
rmmod wanprobe_filter || fail "rmmod"
"$bin/kmsg_tail" "$seq" | grep -qF '[wanprobe filter] exit success!' || fail "no exit line"

[ $failures = 0 ] && echo "wanprobe_filter: all passed"
exit $failures
