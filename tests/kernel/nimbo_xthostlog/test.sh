#!/bin/dash
# SPDX-License-Identifier: MIT
# nimbo-xthostlog: rules written with iptables and printed back, refused
# rule bounds, and the log lines of HTTP requests routed between two
# namespaces (client hla -> router -> server hlb), read from the kernel log.
set -u
bin=/usr/local/libexec/kmod_netfilter
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

for p in kmsg_tail http_send hostlog_json; do
    [ -x "$bin/$p" ] || { fail "test program $bin/$p missing"; exit 1; }
done

# iptables finds our extension beside Debian's own.
ours=$(ls -d /usr/local/lib/xtables /usr/local/lib/*/xtables 2>/dev/null | head -n1)
debian=$(ls -d /usr/lib/*/xtables /usr/lib/xtables 2>/dev/null | head -n1)
[ -e "$ours/libxt_nimbo-xthostlog.so" ] || { fail "extension not installed"; exit 1; }
export XTABLES_LIBDIR="$ours:$debian"
kchecks="$bin/xtables-kernel-checks:$debian"

cmac=02:00:00:00:71:02   # client, hla:ha
rmac=02:00:00:00:71:01   # router side of the client link, ra

cleanup() {
    iptables -F FORWARD 2>/dev/null
    iptables -F OUTPUT 2>/dev/null
    ip6tables -F FORWARD 2>/dev/null
    ip netns del hla 2>/dev/null
    ip netns del hlb 2>/dev/null
    rmmod nimbo_xthostlog 2>/dev/null
}
trap cleanup EXIT

modprobe nimbo_xthostlog || { fail "modprobe nimbo_xthostlog"; exit 1; }
lsmod | grep -q '^nimbo_xthostset' || fail "nimbo-xthostset not loaded with the match"

ip netns add hla && ip netns add hlb || exit 1
ip link add ra address $rmac type veth peer name ha address $cmac netns hla
ip link add rb type veth peer name hb netns hlb
ip addr add 10.71.1.1/24 dev ra
ip addr add 10.71.2.1/24 dev rb
ip link set ra up
ip link set rb up
ip -n hla addr add 10.71.1.2/24 dev ha
ip -n hlb addr add 10.71.2.2/24 dev hb
for ns in hla hlb; do ip -n $ns link set lo up; done
ip -n hla link set ha up
ip -n hlb link set hb up
ip -n hla route add default via 10.71.1.1
ip -n hlb route add default via 10.71.2.1
echo 1 >/proc/sys/net/ipv4/ip_forward
ip addr add fd71:1::1/64 dev ra nodad
ip addr add fd71:2::1/64 dev rb nodad
ip -n hla addr add fd71:1::2/64 dev ha nodad
ip -n hlb addr add fd71:2::2/64 dev hb nodad
ip -n hla -6 route add default via fd71:1::1
ip -n hlb -6 route add default via fd71:2::1
echo 1 >/proc/sys/net/ipv6/conf/all/forwarding

p63=$(printf '%063d' 0 | tr 0 p)
p64=${p63}p

# ---- rules as users write them, and back ----
rule_back() {  # CHAIN SPEC...: add, compare -S, delete by the printed text
    chain=$1; shift
    iptables -A "$chain" "$@" || { fail "iptables -A $chain $*"; return; }
    printed=$(iptables -S "$chain" | grep nimbo-xthostlog)
    echo "  $printed"
    iptables -F "$chain"
    # The printed rule must be accepted as written and name the same record.
    eval "iptables -A $chain ${printed#-A $chain }" || fail "printed rule not accepted: $printed"
    eval "iptables -D $chain ${printed#-A $chain }" || fail "printed rule does not delete itself: $printed"
    [ -z "$(iptables -S "$chain" | grep nimbo-xthostlog)" ] && ok "round trip: $printed" ||
        { fail "rule left after delete: $printed"; iptables -F "$chain"; }
}
rule_back FORWARD -m nimbo-xthostlog --hostlog-prefix web --hostlog-level 6 --hostlog-url
rule_back OUTPUT -m nimbo-xthostlog --hostlog-level 0
rule_back FORWARD -m nimbo-xthostlog --hostlog-prefix 'say "hi" \ ' --hostlog-level 7
rule_back FORWARD -m nimbo-xthostlog --hostlog-prefix "$p63"

want='-A FORWARD -i ra -m nimbo-xthostlog --hostlog-prefix web --hostlog-level 6 --hostlog-url'
iptables -A FORWARD -i ra -m nimbo-xthostlog --hostlog-prefix web --hostlog-level 6 --hostlog-url
[ "$(iptables -S FORWARD | grep nimbo)" = "$want" ] && ok "iptables -S text" ||
    fail "iptables -S: $(iptables -S FORWARD | grep nimbo)"
iptables -F FORWARD

# iptables -L quotes and escapes the prefix as -S does.
iptables -A FORWARD -m nimbo-xthostlog --hostlog-prefix 'a"b\c' --hostlog-level 5
listed=$(iptables -L FORWARD -n | grep hostlog)
case $listed in
*' hostlog prefix "a\"b\\c" level 5'*) ok "iptables -L: prefix escaped" ;;
*) fail "iptables -L: $listed" ;;
esac
iptables -F FORWARD
iptables -A FORWARD -m nimbo-xthostlog --hostlog-prefix web
listed=$(iptables -L FORWARD -n | grep hostlog)
case $listed in
*' hostlog prefix web level 4'*) ok "iptables -L: plain prefix" ;;
*) fail "iptables -L: $listed" ;;
esac
iptables -F FORWARD

# ---- bounds, checked by the extension and by the kernel itself ----
bounds() {  # LABEL: 63-byte prefix and level 7 in, 64-byte prefix and level 8 out
    iptables -A FORWARD -m nimbo-xthostlog --hostlog-prefix "$p63" --hostlog-level 7 &&
        ok "$1: 63-byte prefix accepted" || fail "$1: 63-byte prefix refused"
    iptables -F FORWARD
    iptables -A FORWARD -m nimbo-xthostlog --hostlog-prefix "$p64" 2>/dev/null &&
        fail "$1: 64-byte prefix accepted" || ok "$1: 64-byte prefix refused"
    iptables -A FORWARD -m nimbo-xthostlog --hostlog-level 8 2>/dev/null &&
        fail "$1: level 8 accepted" || ok "$1: level 8 refused"
    [ -z "$(iptables -S FORWARD | grep nimbo)" ] || fail "$1: refused rule installed"
    iptables -F FORWARD
}
bounds extension
XTABLES_LIBDIR=$kchecks bounds kernel
seq=$("$bin/kmsg_tail" --last)
XTABLES_LIBDIR=$kchecks iptables -A FORWARD -m nimbo-xthostlog --hostlog-level 8 2>&1 |
    grep -q 'Invalid argument' && ok "kernel refuses with EINVAL" || fail "kernel refusal is not EINVAL"
iptables -F FORWARD

# ---- log lines ----
# request TEXT: one HTTP request from the client to the server, through the
# router's FORWARD chain. http_send returns once the connection has closed,
# when the router has seen the client's last segment.
port=8000
request() {
    port=$((port + 1))
    printf "$1" | "$bin/http_send" hlb 10.71.2.2 $port hla || fail "request not carried"
}
# packets CHAIN: the first rule's packet counter.
packets() { iptables -L "$1" -v -x -n | awk 'NR == 3 { print $1 }'; }
logged() { "$bin/kmsg_tail" "$1" | grep '"dstmac"'; }

# Every forwarded packet of the client, URL or not, at level 6.
iptables -A FORWARD -i ra -m nimbo-xthostlog --hostlog-level 6
seq=$("$bin/kmsg_tail" --last)
request 'GET /index.html HTTP/1.1\r\nHost: example.com\r\n\r\n'
n=$(packets FORWARD)
"$bin/kmsg_tail" "$seq" | "$bin/hostlog_json" --mac $cmac --dstmac $rmac --url '' --level 6 --min "$n" --max "$n" >/dev/null &&
    [ "$n" -ge 3 ] && ok "FORWARD without URL: $n packets, $n JSON lines at level 6" ||
    fail "FORWARD without URL ($n packets)"
iptables -F FORWARD

# With the URL flag only the request itself matches, here at level 0.
iptables -A FORWARD -i ra -m nimbo-xthostlog --hostlog-url --hostlog-level 0
seq=$("$bin/kmsg_tail" --last)
request 'GET /index.html?q=1 HTTP/1.1\r\nUser-Agent: t\r\nhost:  example.com \r\n\r\n'
request 'GET / HTTP/1.0\r\n\r\n'
request 'not http at all\r\n\r\n'
"$bin/kmsg_tail" "$seq" | "$bin/hostlog_json" --mac $cmac --dstmac $rmac --url 'example.com/index.html?q=1' \
    --level 0 --min 1 --max 1 >/dev/null && [ "$(packets FORWARD)" = 1 ] &&
    ok "FORWARD with URL: one line at level 0, requests without a host ignored" ||
    fail "FORWARD with URL (matched $(packets FORWARD))"

# A sender's quotes, backslashes and control bytes stay inside the string.
seq=$("$bin/kmsg_tail" --last)
request 'POST /a\\b"c\001d HTTP/1.1\r\nHost: ev"il\\\thost\r\n\r\n'
url=$(printf 'ev"il\\\thost/a\\b"c\001d')
"$bin/kmsg_tail" "$seq" | "$bin/hostlog_json" --mac $cmac --dstmac $rmac --url "$url" --min 1 --max 1 >/dev/null &&
    ok "URL escaped" || { fail "URL escaped"; logged "$seq"; }

# URLs are cut at 255 bytes.
seq=$("$bin/kmsg_tail" --last)
path=$(printf '%0300d' 0)
request "GET /$path HTTP/1.1\\r\\nHost: example.com\\r\\n\\r\\n"
url=$(printf 'example.com/%s' "$path" | cut -c1-255)
"$bin/kmsg_tail" "$seq" | "$bin/hostlog_json" --mac $cmac --dstmac $rmac --url "$url" --min 1 --max 1 >/dev/null &&
    ok "long URL cut at 255 bytes" || { fail "long URL"; logged "$seq"; }
iptables -F FORWARD

# The prefix goes in unchanged, right after the brace: an operator writes it
# as JSON members of its own. Text that is no JSON stays as written too.
prefix_case() {  # PREFIX [hostlog_json options, for a prefix of JSON members]
    iptables -A FORWARD -i ra -p tcp --tcp-flags SYN SYN -m nimbo-xthostlog --hostlog-prefix "$1" --hostlog-level 6
    seq=$("$bin/kmsg_tail" --last)
    request 'GET / HTTP/1.1\r\nHost: h\r\n\r\n'
    want="6 {$1\"mac\": \"$cmac\", \"dstmac\": \"$rmac\",\"url\": \"\"}"
    got=$(logged "$seq")
    [ "$got" = "$want" ] && ok "prefix unchanged: $1" || { fail "prefix unchanged: $1"; echo "want: $want"; echo "got:  $got"; }
    if [ $# -gt 1 ]; then
        p=$1; shift
        "$bin/kmsg_tail" "$seq" | "$bin/hostlog_json" --mac $cmac --dstmac $rmac --url '' --prefix "$p" \
            "$@" --min 1 --max 1 >/dev/null && ok "prefix members: the whole line is JSON" ||
            fail "prefix members: the line is no JSON object with them"
    fi
    iptables -F FORWARD
}
prefix_case '"dev": "r1", ' --member dev=r1
prefix_case '"dev": "r1", "site": "a\"b", ' --member dev=r1 --member 'site=a"b'
prefix_case 'p"q\r'

# A full prefix (one 63-character member) and a Host of 250 control bytes,
# six characters each once escaped: the line must still fit one kernel log
# record (975 characters with level marker and newline on every kernel), cut
# only between escapes and closed. Meanwhile the kmalloc trace event shows the
# match allocates nothing for it, so it cannot stop matching when memory runs
# short.
site51=$(printf '%051d' 0 | tr 0 s)
p63="\"site\": \"$site51\", "
[ ${#p63} = 63 ] || fail "test prefix has ${#p63} characters"
host250=$(printf '%0250d' 0 | tr 0 '\001')
iptables -A FORWARD -i ra -m nimbo-xthostlog --hostlog-url --hostlog-prefix "$p63" --hostlog-level 6
T=/sys/kernel/tracing
[ -e $T/events/kmem/kmalloc/enable ] || mount -t tracefs nodev $T 2>/dev/null
tracing=no
if [ -e $T/events/kmem/kmalloc/enable ]; then
    echo 0 > $T/tracing_on
    echo 8192 > $T/buffer_size_kb
    echo > $T/trace
    echo 1 > $T/events/kmem/kmalloc/enable
    echo 1 > $T/tracing_on
    tracing=yes
else
    fail "no kmalloc trace event in $T"
fi
seq=$("$bin/kmsg_tail" --last)
request "GET / HTTP/1.1\\r\\nHost: $host250\\r\\n\\r\\n"
request 'GET /"q\\ HTTP/1.1\r\nHost: \001\002\r\n\r\n'
if [ $tracing = yes ]; then
    echo 0 > $T/tracing_on
    echo 0 > $T/events/kmem/kmalloc/enable
    allocs=$(grep -c 'kmalloc:' $T/trace)
    ours=$(grep 'kmalloc:' $T/trace | grep -c 'hostlog\|xthostlog')
    [ "$allocs" -gt 0 ] && [ "$ours" = 0 ] &&
        ok "escaped lines allocate nothing ($allocs kmallocs traced, none of the match)" ||
        { fail "match allocates: $ours of $allocs kmallocs"; grep 'hostlog' $T/trace | head -n 3; }
    echo > $T/trace
    echo 1408 > $T/buffer_size_kb
fi
"$bin/kmsg_tail" "$seq" | grep -v 'url": "\\u0001\\u0002/' |
    "$bin/hostlog_json" --mac $cmac --dstmac $rmac --prefix "$p63" --member site=$site51 --url "$host250/" --cut \
    --level 6 --min 1 --max 1 >/dev/null && ok "long escaped line: one closed JSON record" ||
    { fail "long escaped line"; logged "$seq"; }
line=$(logged "$seq" | grep -v 'url": "\\u0001\\u0002/' | cut -d' ' -f2-)
# 975 less the level marker and the newline; and no room left for one more escape.
[ ${#line} -le 972 ] && [ ${#line} -gt 966 ] && ok "long escaped line: ${#line} characters" ||
    fail "long escaped line has ${#line} characters"
"$bin/kmsg_tail" "$seq" | grep 'url": "\\u0001\\u0002/' |
    "$bin/hostlog_json" --mac $cmac --dstmac $rmac --prefix "$p63" --member site=$site51 \
    --url "$(printf '\001\002/"q\\')" \
    --level 6 --min 1 --max 1 >/dev/null && ok "short escaped line whole beside a full prefix" ||
    { fail "short escaped line"; logged "$seq"; }
[ "$(packets FORWARD)" = 2 ] && ok "both escaped requests matched" || fail "escaped requests matched $(packets FORWARD)"
iptables -F FORWARD

# The same match in ip6tables, for a request over IPv6.
iptables -A FORWARD -i ra -m nimbo-xthostlog --hostlog-url --hostlog-level 6
ip6tables -A FORWARD -i ra -m nimbo-xthostlog --hostlog-url --hostlog-level 6 ||
    fail "ip6tables rule refused"
want='-A FORWARD -i ra -m nimbo-xthostlog --hostlog-level 6 --hostlog-url'
[ "$(ip6tables -S FORWARD | grep nimbo)" = "$want" ] || fail "ip6tables -S: $(ip6tables -S FORWARD | grep nimbo)"
seq=$("$bin/kmsg_tail" --last)
printf 'GET /v6 HTTP/1.1\r\nHost: [fd71:2::2]:9100\r\n\r\n' | "$bin/http_send" hlb fd71:2::2 9100 hla ||
    fail "IPv6 request not carried"
"$bin/kmsg_tail" "$seq" | "$bin/hostlog_json" --mac $cmac --dstmac $rmac --url '[fd71:2::2]:9100/v6' \
    --level 6 --min 1 --max 1 >/dev/null && [ "$(packets FORWARD)" = 0 ] &&
    ok "ip6tables: one line for the IPv6 request" || { fail "ip6tables"; logged "$seq"; }
iptables -F FORWARD
ip6tables -F FORWARD

# OUTPUT has no input device: nothing matches, nothing is logged.
iptables -A OUTPUT -m nimbo-xthostlog --hostlog-level 6
iptables -A OUTPUT -m nimbo-xthostlog --hostlog-url --hostlog-level 6
seq=$("$bin/kmsg_tail" --last)
printf 'GET / HTTP/1.1\r\nHost: example.com\r\n\r\n' | "$bin/http_send" hlb 10.71.2.2 9000 - || fail "request from the router"
out=$(iptables -L OUTPUT -v -x -n | awk 'NR > 2 { print $1 }' | tr '\n' ' ')
[ "$out" = "0 0 " ] && [ -z "$(logged "$seq")" ] && ok "OUTPUT never matches" ||
    fail "OUTPUT matched: $out"
iptables -F OUTPUT

[ $failures = 0 ] && echo "nimbo_xthostlog: all passed"
exit $failures
