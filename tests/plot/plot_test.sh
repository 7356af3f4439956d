#!/bin/sh
# SPDX-License-Identifier: MIT
# tools/plot on real tarvo3 -J reports (TCP with two streams and UDP, both
# with --get-server-output and a JSON server, so both sides) and on a
# bench/run results file: SVG and PNG come out, every panel is there, both
# sides are drawn, the same input gives the same file, a server's log of
# several tests is drawn test by test, and a document of another kind is
# refused.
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

# A server's -J log of several tests (then stopped, which adds a document
# holding only an error): each test in a chart of its own, or the one
# --test names; a --test beyond the log is refused in words.
port=$(free_port)
"$tarvo3" -s -J -p "$port" >"$tmp/log.json" 2>&1 &
server=$!
for streams in 1 2; do
    i=0
    until "$tarvo3" -c 127.0.0.1 -p "$port" -t 1 -P "$streams" -J >"$tmp/log-client.json" 2>&1; do
        i=$((i + 1))
        [ $i -lt 20 ] || fail "client of the server log failed: $(cat "$tmp/log-client.json")"
        sleep 0.2
    done
done
kill "$server"
wait "$server" || true
server=
"$plot" "$tmp/log.json" -o "$tmp/log.svg" >"$tmp/log.out" 2>&1 || fail "a server log: $(cat "$tmp/log.out")"
has "$tmp/log-1.svg" "throughput per interval" "tarvo3: TCP, 1 stream, 1 s"
has "$tmp/log-2.svg" "throughput per interval" "tarvo3: TCP, 2 streams, 1 s"
[ ! -e "$tmp/log.svg" ] || fail "a log of several tests drawn into one chart"
"$plot" "$tmp/log.json" --test 2 -o "$tmp/second.svg" >/dev/null || fail "--test 2 failed"
has "$tmp/second.svg" "tarvo3: TCP, 2 streams, 1 s"
if "$plot" "$tmp/log.json" --test 9 -o "$tmp/ninth.svg" 2>"$tmp/ninth.err"; then fail "drew a test beyond the log"; fi
grep -q "holds [0-9]* tests: --test takes 1 to" "$tmp/ninth.err" && ! grep -q Traceback "$tmp/ninth.err" ||
    fail "unclear refusal of --test 9: $(cat "$tmp/ninth.err")"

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
