#!/bin/sh
# SPDX-License-Identifier: MIT
# tools/plot on real tarvo3 -J reports (TCP with two streams and UDP, both
# with --get-server-output and a JSON server, so both sides) and on a
# bench/run results file: SVG and PNG come out, every panel is there, both
# sides are drawn, the same input gives the same file, and a document of
# another kind is refused.
# usage: plot_test.sh REPO TARVO3
set -eu
repo=$1 tarvo3=$2
plot=$repo/tools/plot
tmp=$(mktemp -d "${TMPDIR:-/tmp}/plot-test.XXXXXX")
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$tmp"' EXIT
fail() { echo "plot_test: $*"; exit 1; }

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
report() {  # NAME CLIENT-OPTIONS...
    name=$1; shift
    port=$(free_port)
    "$tarvo3" -s -1 -J -p "$port" >"$tmp/$name.server.json" 2>&1 &
    server=$!
    i=0
    until "$tarvo3" -c 127.0.0.1 -p "$port" -t 2 -i 0.5 -J --get-server-output "$@" \
        >"$tmp/$name.json" 2>"$tmp/$name.err"; do
        i=$((i + 1))
        [ $i -lt 20 ] || fail "client $name failed: $(cat "$tmp/$name.err" "$tmp/$name.json")"
        sleep 0.2
    done
    wait "$server" || true
    server=
}
has() {  # FILE TEXT...
    f=$1; shift
    for t in "$@"; do grep -qF ">$t<" "$f" || fail "$f has no '$t'"; done
}

report tcp -P 2
report udp -u -b 20M
"$plot" "$tmp/tcp.json" -o "$tmp/tcp.svg" >/dev/null
has "$tmp/tcp.svg" "throughput per interval" "retransmits per interval (sender)" \
    "congestion window (sender)" "client, sum" "server, sum"
"$plot" "$tmp/udp.json" -o "$tmp/udp.png" >/dev/null
head -c 8 "$tmp/udp.png" | od -An -c | grep -q 'P   N   G' || fail "udp.png is not a PNG"
"$plot" "$tmp/udp.json" -o "$tmp/udp.svg" >/dev/null
has "$tmp/udp.svg" "datagrams lost (receiver)" "jitter (receiver)" "server"
# The server's own report draws too (one side).
"$plot" "$tmp/tcp.server.json" -o "$tmp/server.svg" >/dev/null
has "$tmp/server.svg" "throughput per interval"

"$plot" "$repo/tests/plot/bench-results.json" -o "$tmp/bench.svg" >/dev/null
has "$tmp/bench.svg" "TCP, 1 stream, loopback" "UDP -b 0, 1470-byte datagrams, loopback" \
    tarvo3 nuttcp "raw write"
"$plot" "$repo/tests/plot/bench-results.json" -o "$tmp/bench2.svg" >/dev/null
cmp -s "$tmp/bench.svg" "$tmp/bench2.svg" || fail "the same results gave two different charts"
python3 -c 'import sys, xml.dom.minidom as m; [m.parse(f) for f in sys.argv[1:]]' "$tmp"/*.svg ||
    fail "a chart is not well-formed SVG"

echo '{"hello": 1}' >"$tmp/other.json"
if "$plot" "$tmp/other.json" -o "$tmp/other.svg" 2>"$tmp/other.err"; then fail "plotted an unknown document"; fi
grep -q "neither a tarvo3 -J report nor a bench/run results file" "$tmp/other.err" ||
    fail "unclear refusal: $(cat "$tmp/other.err")"
if "$plot" "$tmp/tcp.json" -o "$tmp/tcp.pdf" 2>/dev/null; then fail "accepted a .pdf output"; fi
echo "plot_test: ok"
