# SPDX-License-Identifier: MIT
"""tarvo3 UDP loss against an outside count: client and server in two
network namespaces joined by a veth pair, an nftables rule in the
receiver's namespace dropping every tenth data datagram and counting what
it dropped. The receiver's own summary, made before the results exchange,
must count every drop but those after the last datagram it accepted; the
client's, made after it, must count them all: the receiver learns the
sender's final count in the exchange. A second rule drops the whole tail of
a test. The receiving socket must not have dropped anything of its own.
Last, at an unlimited rate on loopback inside one namespace, the loss must
be what the kernel's UDP counters dropped.

Exit status 0 pass, 1 fail, 77 skip (no root, no nft, no namespaces)."""

import json
import os
import shutil
import subprocess
import sys
import traceback

from tarvo_e2e import Server, check_document, parse_one_document, run_client

SKIP = 77
TAG = "tu%d" % os.getpid()
NS_CLIENT, NS_SERVER = TAG + "c", TAG + "s"
CLIENT_ADDR, SERVER_ADDR = "10.231.7.1", "10.231.7.2"
EVERY, PICK = 10, 3       # numgen inc mod EVERY == PICK drops
BLKSIZE = 1000            # data datagrams: 1008 bytes of UDP; markers are 12
RATE = "2M"               # 250 datagrams a second: far below the socket buffer


def sh(*cmd, ns=None, check=True):
    if ns:
        cmd = ("ip", "netns", "exec", ns) + cmd
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=30)
    if check and p.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(cmd), p.stderr.strip()))
    return p.stdout


def make_namespaces():
    sh("ip", "netns", "add", NS_CLIENT)
    sh("ip", "netns", "add", NS_SERVER)
    sh("ip", "link", "add", TAG + "a", "type", "veth", "peer", "name", TAG + "b")
    sh("ip", "link", "set", TAG + "a", "netns", NS_CLIENT)
    sh("ip", "link", "set", TAG + "b", "netns", NS_SERVER)
    for ns, dev, addr in ((NS_CLIENT, TAG + "a", CLIENT_ADDR), (NS_SERVER, TAG + "b", SERVER_ADDR)):
        sh("ip", "addr", "add", addr + "/24", "dev", dev, ns=ns)
        sh("ip", "link", "set", dev, "up", ns=ns)
        sh("ip", "link", "set", "lo", "up", ns=ns)


def remove_namespaces():
    for ns in (NS_CLIENT, NS_SERVER):
        subprocess.run(["ip", "netns", "del", ns], capture_output=True, timeout=30)


def add_rule(ns, port_match, port, *condition):
    """A counting drop rule for the test's data datagrams (markers are
    shorter) in a table of its own."""
    sh("nft", "add", "table", "inet", TAG, ns=ns)
    sh("nft", "add", "chain", "inet", TAG, "input",
       "{ type filter hook input priority 0; policy accept; }", ns=ns)
    sh("nft", "add", "rule", "inet", TAG, "input", "udp", port_match, str(port),
       "udp", "length", ">", "100", *condition, "counter", "drop", ns=ns)


def add_drop_rule(ns, port_match, port):
    add_rule(ns, port_match, port, "numgen", "inc", "mod", str(EVERY), "==", str(PICK))


def add_tail_rule(ns, port_match, port, last):
    """Drops every data datagram numbered above last (the 32-bit number
    follows the UDP header and the 8-byte send time)."""
    add_rule(ns, port_match, port, "@th,128,32", ">", str(last))


def dropped(ns):
    listing = json.loads(sh("nft", "-j", "list", "chain", "inet", TAG, "input", ns=ns))
    for item in listing["nftables"]:
        for expr in item.get("rule", {}).get("expr", []):
            if "counter" in expr:
                return expr["counter"]["packets"]
    raise RuntimeError("no counter in the rule")


def udp_errors(ns):
    """RcvbufErrors and InErrors of the namespace's UDP statistics."""
    lines = [l.split() for l in sh("cat", "/proc/net/snmp", ns=ns).splitlines() if l.startswith("Udp:")]
    stats = dict(zip(lines[0][1:], map(int, lines[1][1:])))
    return stats["RcvbufErrors"], stats["InErrors"]


def is_dropped(seq):
    """Whether the rule drops the seq-th data datagram: they reach it in
    order, and numgen counts from 0."""
    return (seq - 1) % EVERY == PICK


def run_case(reverse):
    name = "reverse" if reverse else "forward"
    receiver_ns = NS_CLIENT if reverse else NS_SERVER
    with Server(["-J"], netns=NS_SERVER) as srv:
        # Forward: datagrams to the server's port; reverse: from it.
        add_drop_rule(receiver_ns, "sport" if reverse else "dport", srv.port)
        try:
            before = udp_errors(receiver_ns)
            args = ["-u", "-b", RATE, "-l", str(BLKSIZE), "-t", "3", "-J"] + (["-R"] if reverse else [])
            rc, out = run_client(SERVER_ADDR, srv.port, args, netns=NS_CLIENT)
            src = srv.wait()
            after = udp_errors(receiver_ns)
            count = dropped(receiver_ns)
        finally:
            sh("nft", "delete", "table", "inet", TAG, ns=receiver_ns, check=False)
        sout = srv.output()
    assert rc == 0, "%s client: %s" % (name, out)
    assert src == 0, "%s server: %s" % (name, sout)
    client, server = parse_one_document(out), parse_one_document(sout)
    check_document(client, "c", "UDP", reverse, 1, name + " client")
    check_document(server, "s", "UDP", reverse, 1, name + " server")
    sender, receiver = (server, client) if reverse else (client, server)

    sent = sum(iv["streams"][0]["packets"] for iv in sender["intervals"])
    udp = receiver["end"]["streams"][0]["udp"]
    highest, lost = udp["packets"], udp["lost_packets"]
    tail = sum(1 for seq in range(highest + 1, sent + 1) if is_dropped(seq))
    print("%s: sent %d, highest received %d, nft dropped %d, reported lost %d, "
          "drops after the last arrival %d, socket drops %s -> %s"
          % (name, sent, highest, count, lost, tail, before, after))
    assert after == before, "%s: the receiving socket dropped datagrams itself" % name
    assert count >= sent // EVERY - 1, "%s: the rule saw too few datagrams" % name
    assert udp["out_of_order"] == 0, name
    final = client["end"]["streams"][0]["udp"]
    if reverse:
        # The client receives: its summary follows the exchange.
        assert lost == count, "%s: lost %d, nftables dropped %d" % (name, lost, count)
    else:
        assert lost == count - tail, "%s: server lost %d, nftables dropped %d (%d after the end)" % (
            name, lost, count, tail)
        assert final["lost_packets"] == count, "%s: client lost %d, nftables dropped %d" % (
            name, final["lost_packets"], count)
    assert final["packets"] == sent, "%s: %d packets in the summary, %d sent" % (
        name, final["packets"], sent)


def run_tail_case(reverse):
    """The last datagrams of a test never arrive: only the sender's count
    shows them."""
    name = "tail " + ("reverse" if reverse else "forward")
    receiver_ns = NS_CLIENT if reverse else NS_SERVER
    last = 150  # of about 500
    with Server(["-J"], netns=NS_SERVER) as srv:
        add_tail_rule(receiver_ns, "sport" if reverse else "dport", srv.port, last)
        try:
            args = ["-u", "-b", RATE, "-l", str(BLKSIZE), "-t", "2", "-J"] + (
                ["-R"] if reverse else [])
            rc, out = run_client(SERVER_ADDR, srv.port, args, netns=NS_CLIENT)
            src = srv.wait()
            count = dropped(receiver_ns)
        finally:
            sh("nft", "delete", "table", "inet", TAG, ns=receiver_ns, check=False)
        sout = srv.output()
    assert rc == 0, "%s client: %s" % (name, out)
    assert src == 0, "%s server: %s" % (name, sout)
    client, server = parse_one_document(out), parse_one_document(sout)
    sender = server if reverse else client
    sent = sum(iv["streams"][0]["packets"] for iv in sender["intervals"])
    udp = client["end"]["streams"][0]["udp"]
    print("%s: sent %d, nft dropped %d; client summary %d lost of %d" % (
        name, sent, count, udp["lost_packets"], udp["packets"]))
    assert count == sent - last, "%s: the rule dropped %d of %d" % (name, count, sent)
    assert (udp["packets"], udp["lost_packets"]) == (sent, count), name
    assert abs(udp["lost_percent"] - 100.0 * count / sent) < 1e-9, name


def kernel_udp_drops(ns):
    """InErrors (receive: full socket buffers) and SndbufErrors (send: the
    kernel drops the datagram and the send still succeeds)."""
    lines = [l.split() for l in sh("cat", "/proc/net/snmp", ns=ns).splitlines() if l.startswith("Udp:")]
    stats = dict(zip(lines[0][1:], map(int, lines[1][1:])))
    return stats["InErrors"] + stats["SndbufErrors"]


def backlog_drops():
    """Packets dropped from the CPUs' input backlogs (all namespaces)."""
    with open("/proc/net/softnet_stat") as f:
        return sum(int(line.split()[1], 16) for line in f if line.strip())


def run_overflow_case(reverse):
    """Unlimited rate on loopback inside one namespace: the receiving socket
    overflows, and the loss in the client's summary must be what the kernel
    dropped, no more (datagrams queued when the test ends were received)."""
    name = "overflow " + ("reverse" if reverse else "forward")
    with Server(["-J"], netns=NS_SERVER) as srv:
        before, backlog0 = kernel_udp_drops(NS_SERVER), backlog_drops()
        args = ["-u", "-b", "0", "-l", "8192", "-t", "2", "-J"] + (["-R"] if reverse else [])
        rc, out = run_client("127.0.0.1", srv.port, args, netns=NS_SERVER)
        src = srv.wait()
        dropped_now = kernel_udp_drops(NS_SERVER) - before
        backlog = backlog_drops() - backlog0
        sout = srv.output()
    assert rc == 0, "%s client: %s" % (name, out)
    assert src == 0, "%s server: %s" % (name, sout)
    udp = parse_one_document(out)["end"]["streams"][0]["udp"]
    print("%s: lost %d of %d, kernel dropped %d (+%d from input backlogs)" % (
        name, udp["lost_packets"], udp["packets"], dropped_now, backlog))
    assert dropped_now <= udp["lost_packets"] <= dropped_now + backlog, name


def main():
    if os.geteuid() != 0:
        print("SKIP: network namespaces need root")
        return SKIP
    for tool in ("ip", "nft"):
        if not shutil.which(tool):
            print("SKIP: %s is not installed" % tool)
            return SKIP
    try:
        make_namespaces()
    except Exception as e:  # noqa: BLE001 - any refusal means no namespaces here
        remove_namespaces()
        print("SKIP: cannot make network namespaces: %s" % e)
        return SKIP
    try:
        for reverse in (False, True):
            run_case(reverse)
            run_tail_case(reverse)
            run_overflow_case(reverse)
    except AssertionError:
        traceback.print_exc()
        return 1
    finally:
        remove_namespaces()
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
