# SPDX-License-Identifier: MIT
"""tarvo3 UDP loss against an outside count: client and server in two
network namespaces joined by a veth pair, an nftables rule in the
receiver's namespace dropping every tenth data datagram and counting what
it dropped. Both summaries must count every drop, those after the last
datagram the receiver accepted too: the receiver learns the sender's final
count in the results exchange, and the server prints after the client's
results came. With -O both count the same measured period. A second rule drops the whole tail of
a test. The receiving socket must not have dropped anything of its own.
At an unlimited rate, on loopback inside one namespace and across the veth
pair, the loss must be what the kernel's UDP counters dropped. Last, paced tests on loopback and
on the veth pair must keep to their rate and lose next to nothing.

Exit status 0 pass, 1 fail, 77 skip (no root, no nft, no namespaces)."""

import json
import os
import sys
import traceback

from tarvo_e2e import Server, check_document, parse_one_document, run_client

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from netns import VethPair, make_or_skip, sh  # noqa: E402

SKIP = 77
TAG = "tu%d" % os.getpid()
PAIR = VethPair(TAG, "10.231.7")
NS_CLIENT, NS_SERVER = PAIR.ns_client, PAIR.ns_server
CLIENT_ADDR, SERVER_ADDR = PAIR.client_addr, PAIR.server_addr
EVERY, PICK = 10, 3       # numgen inc mod EVERY == PICK drops
BLKSIZE = 1000            # data datagrams: 1008 bytes of UDP; markers are 12
RATE = "2M"               # 250 datagrams a second: far below the socket buffer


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
        # The server prints once the client's results gave it the tail.
        assert lost == count, "%s: server lost %d, nftables dropped %d (%d after the end)" % (
            name, lost, count, tail)
        assert final["lost_packets"] == count, "%s: client lost %d, nftables dropped %d" % (
            name, final["lost_packets"], count)
        assert udp["packets"] == sent, name
    assert final["packets"] == sent, "%s: %d packets in the summary, %d sent" % (
        name, final["packets"], sent)


def ruled_test(name, reverse, add, extra):
    """A test of two seconds across the namespaces with a counting drop rule
    in the receiver's: (client document, server document, datagrams sent,
    datagrams the rule dropped). add(ns, port_match, port) makes the rule."""
    receiver_ns = NS_CLIENT if reverse else NS_SERVER
    with Server(["-J"], netns=NS_SERVER) as srv:
        add(receiver_ns, "sport" if reverse else "dport", srv.port)
        try:
            args = ["-u", "-b", RATE, "-l", str(BLKSIZE), "-t", "2", "-J"] + extra + (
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
    return client, server, sent, count


def run_tail_case(reverse, last=150):
    """The last datagrams of a test never arrive (of about 500, those
    numbered above last; 0: all of them): only the sender's count shows
    them."""
    name = "tail %d %s" % (last, "reverse" if reverse else "forward")
    client, server, sent, count = ruled_test(
        name, reverse, lambda ns, match, port: add_tail_rule(ns, match, port, last), [])
    udp = client["end"]["streams"][0]["udp"]
    print("%s: sent %d, nft dropped %d; client summary %d lost of %d" % (
        name, sent, count, udp["lost_packets"], udp["packets"]))
    assert count == sent - last, "%s: the rule dropped %d of %d" % (name, count, sent)
    assert (udp["packets"], udp["lost_packets"]) == (sent, count), name
    theirs = server["end"]["streams"][0]["udp"]
    # A sending server whose receiver counted nothing cannot tell total
    # loss from a stream the receiver's traffic library took: it shows
    # nothing, and the receiving client the loss.
    if not (reverse and last == 0):
        assert (theirs["packets"], theirs["lost_packets"]) == (sent, count), "%s: server %d/%d" % (
            name, theirs["lost_packets"], theirs["packets"])
    assert abs(udp["lost_percent"] - 100.0 * count / sent) < 1e-9, name


# The two ends' omit periods end apart by the time the control messages
# take; datagrams sent in between count on one side only. At RATE (250
# datagrams a second) a few, however busy the machine.
OMIT_EDGE_SLACK = 25


def run_omit_case(reverse):
    """With -O each summary counts what moved after its own omit period: the
    sender its datagrams since then, the receiver the numbers above its
    count at that time, and every tenth datagram dropped, so the loss (the
    receiver's, in both summaries) is the drops numbered above it."""
    name = "omit " + ("reverse" if reverse else "forward")
    client, server, sent, count = ruled_test(name, reverse, add_drop_rule, ["-O", "1"])
    mine, theirs = client["end"]["streams"][0]["udp"], server["end"]["streams"][0]["udp"]
    sender_doc = server if reverse else client
    sender, receiver = (theirs, mine) if reverse else (mine, theirs)
    omitted = sent - receiver["packets"]
    expect = sum(1 for seq in range(omitted + 1, sent + 1) if is_dropped(seq))
    measured = sum(iv["streams"][0]["packets"] for iv in sender_doc["intervals"]
                   if not iv["streams"][0].get("omitted"))
    print("%s: sent %d (%d measured), nft dropped %d (%d after the receiver's omit period); "
          "client %d/%d, server %d/%d" % (
              name, sent, measured, count, expect, mine["lost_packets"], mine["packets"],
              theirs["lost_packets"], theirs["packets"]))
    assert omitted > 0 and count > expect, name
    for key in ("lost_packets", "out_of_order"):
        assert mine[key] == theirs[key], "%s: %s %d on the client, %d on the server" % (
            name, key, mine[key], theirs[key])
    assert receiver["lost_packets"] == expect, name
    assert sender["packets"] == measured, "%s: the sender counts %d, its intervals %d" % (
        name, sender["packets"], measured)
    assert abs(sender["packets"] - receiver["packets"]) <= OMIT_EDGE_SLACK, name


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


# Unlimited-rate cases: (path, datagram length, reverse, sender's tx
# checksumming off). Batches of datagrams go out as one segmented send
# where the path allows it and as separate ones where it does not (no
# checksum offload at the sending device); either way each datagram is
# numbered, counted and dropped on its own.
OVERFLOW_CASES = [
    ("loopback", 8192, False, False),
    ("loopback", 8192, True, False),
    ("loopback", 1470, False, False),
    ("loopback", 64, False, False),
    ("veth", 1470, False, False),
    ("veth", 1470, True, False),
    ("veth", 1470, False, True),
]


def set_tx_checksum(ns, dev, on):
    sh("ethtool", "-K", dev, "tx", "on" if on else "off", ns=ns)


def run_overflow_case(path, length, reverse, no_tx_checksum):
    """Unlimited rate: the receiving socket overflows, and the loss in the
    client's summary must be what the kernel dropped in both namespaces, no
    more (datagrams queued when the test ends were received); nothing
    arrives out of order and the receiver saw every number the sender
    counted."""
    name = "overflow %s -l %d%s%s" % (path, length, " reverse" if reverse else "",
                                      " no tx checksum" if no_tx_checksum else "")
    veth = path == "veth"
    host, client_ns = (SERVER_ADDR, NS_CLIENT) if veth else ("127.0.0.1", NS_SERVER)
    namespaces = (NS_CLIENT, NS_SERVER) if veth else (NS_SERVER,)
    sender_ns, sender_dev = (NS_SERVER, PAIR.dev_server) if reverse else (NS_CLIENT, PAIR.dev_client)
    if no_tx_checksum:
        set_tx_checksum(sender_ns, sender_dev, False)
    try:
        with Server(["-J"], netns=NS_SERVER) as srv:
            before, backlog0 = sum(map(kernel_udp_drops, namespaces)), backlog_drops()
            args = ["-u", "-b", "0", "-l", str(length), "-t", "2", "-J"] + (["-R"] if reverse else [])
            rc, out = run_client(host, srv.port, args, netns=client_ns)
            src = srv.wait()
            dropped_now = sum(map(kernel_udp_drops, namespaces)) - before
            backlog = backlog_drops() - backlog0
            sout = srv.output()
    finally:
        if no_tx_checksum:
            set_tx_checksum(sender_ns, sender_dev, True)
    assert rc == 0, "%s client: %s" % (name, out)
    assert src == 0, "%s server: %s" % (name, sout)
    client, server = parse_one_document(out), parse_one_document(sout)
    udp = client["end"]["streams"][0]["udp"]
    sender = server if reverse else client
    sent = sum(iv["streams"][0]["packets"] for iv in sender["intervals"])
    print("%s: lost %d of %d, kernel dropped %d (+%d from input backlogs)" % (
        name, udp["lost_packets"], udp["packets"], dropped_now, backlog))
    assert dropped_now <= udp["lost_packets"] <= dropped_now + backlog, name
    assert udp["out_of_order"] == 0, name
    assert udp["packets"] == sent, "%s: %d packets in the summary, %d sent" % (
        name, udp["packets"], sent)


def run_pacing_case(rate_mbit, veth, reverse):
    """A paced test on a clean path (loopback inside one namespace, or the
    veth pair), either way: the sender keeps to -b, counted in bytes over
    the period it reports, and causes no loss of its own. Every datagram
    lost must be one the receiving namespace's kernel dropped. Both ends
    start their test together: a receiving client that starts late finds
    its socket full of what the server sent meanwhile."""
    name = "paced %dM %s%s" % (rate_mbit, "veth" if veth else "loopback", " reverse" if reverse else "")
    host, client_ns = (SERVER_ADDR, NS_CLIENT) if veth else ("127.0.0.1", NS_SERVER)
    receiver_ns = client_ns if reverse else NS_SERVER
    # A busy shared machine can hold the receiver back for longer than its
    # socket buffer lasts now and then, or the sender off the CPU for longer
    # than its pacing makes up: the best of a few runs counts. Every run
    # must count only loss that happened.
    runs = []
    for _ in range(3):
        with Server(["-J"], netns=NS_SERVER) as srv:
            before = kernel_udp_drops(receiver_ns)
            args = ["-u", "-b", "%dM" % rate_mbit, "-l", "1470", "-t", "3", "-J"] + (
                ["-R"] if reverse else [])
            rc, out = run_client(host, srv.port, args, netns=client_ns)
            src = srv.wait()
            dropped_now = kernel_udp_drops(receiver_ns) - before
            sout = srv.output()
        assert rc == 0, "%s client: %s" % (name, out)
        assert src == 0, "%s server: %s" % (name, sout)
        client, server = parse_one_document(out), parse_one_document(sout)
        udp = client["end"]["streams"][0]["udp"]
        rates = []
        for doc in (client, server):
            sent = doc["end"]["streams"][0]["udp"]
            rates.append(sent["bytes"] * 8 / sent["seconds"] / 1e6)
        loss = udp["lost_packets"] / udp["packets"]
        print("%s: %s Mbit/s, lost %d of %d, kernel dropped %d" % (
            name, "/".join("%.2f" % r for r in rates), udp["lost_packets"], udp["packets"],
            dropped_now))
        assert udp["lost_packets"] <= dropped_now, name
        runs.append("%s Mbit/s with %.2f %% lost" % ("/".join("%.2f" % r for r in rates), 100 * loss))
        if loss <= 0.005 and all(abs(r - rate_mbit) <= 0.02 * rate_mbit for r in rates):
            return
    # nuttcp loses 0-0.5 % on these paths; a sender that sends each
    # period's data at once loses a third, a late receiver one per cent.
    raise AssertionError("%s, for -b %dM: %s" % (name, rate_mbit, "; ".join(runs)))


def main():
    # Making and removing namespaces elsewhere upsets the paced cases'
    # timing and the edge of the omit period: the test holds them alone.
    skip = make_or_skip(PAIR, tools=("ip", "nft", "ethtool"), alone=True)
    if skip:
        print("SKIP: " + skip)
        return SKIP
    try:
        for reverse in (False, True):
            run_case(reverse)
            run_tail_case(reverse)
            run_tail_case(reverse, last=0)
            run_omit_case(reverse)
        for case in OVERFLOW_CASES:
            run_overflow_case(*case)
        for rate in (50, 100):
            for veth in (False, True):
                for reverse in (False, True):
                    run_pacing_case(rate, veth, reverse)
    except AssertionError:
        traceback.print_exc()
        return 1
    finally:
        PAIR.remove()
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
