# SPDX-License-Identifier: MIT
"""tarvo3 end to end on loopback: UDP tests in both directions and with
their options, every -J document checked by Python's json module, and a
relay of the test's own that reorders datagrams."""

import math
import re
import selectors
import signal
import socket
import subprocess
import threading
import time
import unittest

from tarvo_e2e import (TARVO3, Server, check_document, free_port, pair,
                       parse_one_document, run_client)

HOST = "127.0.0.1"


def sender_packets(doc):
    """Datagrams the sender of doc sent, per stream, from its intervals."""
    counts = [0] * len(doc["intervals"][0]["streams"])
    for iv in doc["intervals"]:
        for i, s in enumerate(iv["streams"]):
            counts[i] += s["packets"]
    return counts


def interval_bytes(doc):
    counts = [0] * len(doc["intervals"][0]["streams"])
    for iv in doc["intervals"]:
        for i, s in enumerate(iv["streams"]):
            counts[i] += s["bytes"]
    return counts


def wait_for_data_connection(port, limit=30):
    """Waits until the server holds its control and one data connection,
    so a test is under way however slowly a loaded machine got there."""
    deadline = time.monotonic() + limit
    hexport = ":%04X" % port
    while time.monotonic() < deadline:
        established = 0
        for name in ("/proc/net/tcp", "/proc/net/tcp6"):
            with open(name) as f:
                for line in f.readlines()[1:]:
                    fields = line.split()
                    if fields[1].endswith(hexport) and fields[3] == "01":
                        established += 1
        if established >= 2:
            # The peer's side of the handshake is a moment behind.
            time.sleep(0.5)
            return
        time.sleep(0.05)
    raise AssertionError("no data connection within %d s" % limit)


class UdpTests(unittest.TestCase):
    """Both directions and the UDP options; the client's summary must carry
    what the receiver measured."""

    CASES = [
        ("forward", [], 1, False),
        ("reverse", ["-R"], 1, True),
        ("two streams", ["-P", "2"], 2, False),
        ("two streams reverse", ["-P", "2", "-R"], 2, True),
        ("64-bit counters", ["--udp-counters-64bit"], 1, False),
        ("64-bit counters reverse", ["--udp-counters-64bit", "-R"], 1, True),
        ("rate", ["-b", "4M"], 1, False),
        ("largest datagram", ["-l", "65507"], 1, False),
        ("largest datagram reverse", ["-l", "65507", "-R"], 1, True),
    ]

    def test_cases(self):
        for name, args, streams, reverse in self.CASES:
            with self.subTest(name):
                # A 64 KiB datagram is half a second of the default rate, so
                # the test must be long enough for one to be within 10 %.
                seconds = "6" if "65507" in args else "2"
                rc, out, src, sout = pair(["-u", "-t", seconds, "-J"] + args, ["-J"])
                self.assertEqual(rc, 0, out)
                self.assertEqual(src, 0, sout)
                client = parse_one_document(out)
                server = parse_one_document(sout)
                check_document(client, "c", "UDP", reverse, streams, "client")
                check_document(server, "s", "UDP", reverse, streams, "server")
                self.assertEqual(client.errors(), [])
                self.assertEqual(server.errors(), [])

                sender, receiver = (server, client) if reverse else (client, server)
                sent = sender_packets(sender)
                blksize = client["start"]["test_start"]["blksize"]
                for i in range(streams):
                    got = receiver["end"]["streams"][i]["udp"]
                    self.assertGreater(got["packets"], 0)
                    # Only the last datagrams may still be on their way.
                    self.assertLessEqual(sent[i] - got["packets"], 2, name)
                    self.assertGreaterEqual(sent[i], got["packets"])
                    self.assertEqual(got["lost_packets"], 0)
                    self.assertEqual(got["out_of_order"], 0)
                    if not reverse:
                        # After the exchange the client shows the receiver's figures.
                        mine = client["end"]["streams"][i]["udp"]
                        for key in ("packets", "lost_packets"):
                            self.assertEqual(mine[key], got[key], key)
                        # cJSON prints a double with 15 digits when they read
                        # back within an epsilon, so the jitter may lose its
                        # last bit on the way.
                        self.assertTrue(math.isclose(mine["jitter_ms"], got["jitter_ms"], rel_tol=1e-13),
                                        "jitter_ms %r != %r" % (mine["jitter_ms"], got["jitter_ms"]))
                    self.assertEqual(interval_bytes(receiver)[i] % blksize, 0)

                if "-l" in args:
                    self.assertEqual(blksize, 65507)
                else:
                    self.assertEqual(blksize, 8192)
                rate = 4e6 if "-b" in args else 1024 * 1024
                # Whatever the datagram size, the sender keeps to the rate.
                sent_bytes = sender["end"]["streams"][0]["udp"]["bytes"]
                expect = rate / 8 * sender["end"]["streams"][0]["udp"]["seconds"]
                self.assertLessEqual(abs(sent_bytes - expect), 0.10 * expect,
                                     "%s: sent %d bytes, expected about %d" % (name, sent_bytes, expect))

    def test_text_summary_shows_the_receivers_figures(self):
        rc, out, src, sout = pair(["-u", "-t", "2"], [])
        self.assertEqual(rc, 0, out)
        line = r"\[\s*\d+\]\s+0\.00-\S+\s+sec\s+.*?([\d.]+) ms\s+(\d+)/(\d+) \("
        client = re.findall(line, out.split("- - -")[-1])
        server = re.findall(line, sout.split("- - -")[-1])
        self.assertEqual(len(client), 1, out)
        self.assertEqual(client, server, "client:\n%s\nserver:\n%s" % (out, sout))
        self.assertGreater(int(client[0][2]), 0)
        self.assertRegex(out, r"\[\s*\d+\] Sent %s datagrams\n" % client[0][2])
        self.assertTrue(out.endswith("tarvo Done.\n"), out)


class JsonDocuments(unittest.TestCase):
    """Every -J document, client and server, TCP and UDP, both directions."""

    def test_documents(self):
        cases = [
            ("TCP", [], False),
            ("TCP", ["-R"], False),
            ("TCP", ["-P", "2", "-T", "lab"], False),
            ("TCP", [], True),
            ("TCP", ["-R"], True),
            ("UDP", ["-u"], True),
            ("UDP", ["-u", "-R", "-T", "lab"], True),
        ]
        for proto, args, server_output in cases:
            name = "%s %s%s" % (proto, " ".join(args), " --get-server-output" if server_output else "")
            with self.subTest(name):
                extra = ["--get-server-output"] if server_output else []
                rc, out, src, sout = pair(["-t", "1", "-J"] + args + extra, ["-J"])
                self.assertEqual(rc, 0, out)
                self.assertEqual(src, 0, sout)
                reverse = "-R" in args
                streams = 2 if "-P" in args else 1
                client = parse_one_document(out)
                check_document(client, "c", proto, reverse, streams, "client")
                check_document(parse_one_document(sout), "s", proto, reverse, streams, "server")
                self.assertEqual("server_output_json" in client, server_output)
                if "-T" in args:
                    self.assertEqual(client["title"], "lab")

    def test_server_text_inside_the_clients_document(self):
        rc, out, src, sout = pair(["-u", "-t", "1", "-J", "--get-server-output"], [])
        self.assertEqual(rc, 0, out)
        doc = parse_one_document(out)
        check_document(doc, "c", "UDP", False, 1)
        self.assertIn("Accepted connection from", doc["server_output_text"])

    def test_unreachable_server_gives_one_document_with_an_error(self):
        rc, out = run_client(HOST, free_port(), ["-J", "-u"])
        self.assertEqual(rc, 1)
        doc = parse_one_document(out)
        self.assertEqual([k for k, _ in doc.pairs][:3], ["start", "intervals", "end"])
        errors = doc.errors()
        self.assertEqual(len(errors), 1, out)
        self.assertTrue(errors[0].startswith("error - unable to connect to server"), errors[0])

    def test_64_bit_counts_print_as_exact_integers(self):
        # Odd counts above 2^53, which no double holds: from the command
        # line through the parameters to the server, and in both documents.
        for option, key, big in (("-n", "bytes", (1 << 60) + 1),
                                 ("-k", "blocks", (1 << 53) + 1)):
            with self.subTest(option):
                with Server(["-J"]) as srv:
                    client = subprocess.Popen([TARVO3, "-c", HOST, "-p", str(srv.port), "-J", option, str(big)],
                                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                    wait_for_data_connection(srv.port)
                    client.send_signal(signal.SIGINT)
                    out, _ = client.communicate(timeout=30)
                    self.assertEqual(srv.wait(), 0)
                    sout = srv.output()
                out = out.decode()
                self.assertEqual(client.returncode, 1)
                for text in (out, sout):
                    self.assertIn('"%s":\t%d,' % (key, big), text)
                    self.assertEqual(parse_one_document(text)["start"]["test_start"][key], big)
                doc = parse_one_document(out)
                self.assertEqual(doc.errors(), ["interrupt - the client has terminated"])
                check_document(doc, "c", "TCP", False, 1)


class ReorderingRelay:
    """Sits between client and server on loopback: passes the control
    connection through and relays datagrams, holding back one data datagram
    in every `every` of one direction until the next has gone past it.
    Reorders only during the first `window` seconds of data, so that no
    held datagram is still on its way when the test ends."""

    def __init__(self, server_port, to_server, every=10, window=2.0, pass_ends=True,
                 drop_after=None, hold=1):
        self.server_port = server_port
        # How many datagrams go past a held one before it follows them.
        self.hold = hold
        self._passed = 0
        # A number: data datagrams after that many are dropped, as when the
        # end of a test is lost on the way.
        self.drop_after = drop_after
        self.dropped = 0
        # False: the end of a data connection's data is not passed on, as
        # with a sender that never ends its data.
        self.pass_ends = pass_ends
        self.to_server = to_server
        self.every = every
        self.window = window
        self.swaps = 0
        self.port = free_port()
        self._stop = threading.Event()
        self._sel = selectors.DefaultSelector()
        self._tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._tcp.bind((HOST, self.port))
        self._tcp.listen(4)
        self._udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._udp.bind((HOST, self.port))
        self._sel.register(self._tcp, selectors.EVENT_READ, ("accept", None))
        self._sel.register(self._udp, selectors.EVENT_READ, ("datagrams", None))
        self._upstream = {}  # client address -> socket connected to the server
        self._held = None
        # Bytes through each TCP connection, in the order they came:
        # [towards the server, towards the client].
        self.tcp_bytes = []
        self._tcp_socks = []
        self.datagrams = self.datagram_bytes = 0  # data datagrams relayed
        self.all_datagrams = 0                      # and the markers with them
        self._seen = 0
        self._first = None
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _reorder(self, data, send):
        self.all_datagrams += 1
        if len(data) <= 4:  # connect markers pass untouched
            send(data)
            return
        if self.drop_after is not None and self.datagrams >= self.drop_after:
            self.dropped += 1
            return
        self.datagrams += 1
        self.datagram_bytes += len(data)
        now = time.monotonic()
        if self._first is None:
            self._first = now
        self._seen += 1
        if self._held is not None:
            send(data)
            self._passed += 1
            if self._passed >= self.hold:
                send(self._held)
                self._held = None
                self._passed = 0
                self.swaps += 1
        elif self._seen % self.every == 0 and now - self._first < self.window:
            self._held = data
        else:
            send(data)

    def _pass(self, data, reordered, send):
        def guarded(d):
            try:
                send(d)
            except OSError:
                # An earlier datagram found that end's port closed (its
                # test is over): this one is lost, as it would be on a network.
                pass
        if reordered:
            self._reorder(data, guarded)
        else:
            guarded(data)

    def _relay_datagrams(self):
        """Passes on every datagram waiting, from both ends. Called after
        control data is read and before it is passed on: a sender's last
        datagrams reach the relay before the control message it sends after
        them, and passing that message on first would end the test with
        those datagrams still here."""
        for _ in range(100000):
            try:
                data, addr = self._udp.recvfrom(65536, socket.MSG_DONTWAIT)
            except OSError:  # nothing waiting
                break
            up = self._upstream.get(addr)
            if up is None:
                up = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                up.connect((HOST, self.server_port))
                self._upstream[addr] = up
                self._sel.register(up, selectors.EVENT_READ, ("datagrams", None))
            self._pass(data, self.to_server, up.send)
        for addr, up in list(self._upstream.items()):
            for _ in range(100000):
                try:
                    data = up.recv(65536, socket.MSG_DONTWAIT)
                except OSError:  # nothing waiting, or an error from an earlier send
                    break
                self._pass(data, not self.to_server, lambda d, a=addr: self._udp.sendto(d, a))

    def _run(self):
        deadline = time.monotonic() + 120
        while not self._stop.is_set() and time.monotonic() < deadline:
            events = self._sel.select(0.1)
            self._relay_datagrams()
            for key, _ in events:
                kind, peer = key.data
                sock = key.fileobj
                if kind == "accept":
                    conn, _ = sock.accept()
                    up = socket.create_connection((HOST, self.server_port))
                    counts = [0, 0]
                    self.tcp_bytes.append(counts)
                    self._tcp_socks += [conn, up]
                    self._sel.register(conn, selectors.EVENT_READ, ("pipe", (up, counts, 0)))
                    self._sel.register(up, selectors.EVENT_READ, ("pipe", (conn, counts, 1)))
                elif kind == "pipe":
                    peer, counts, way = peer
                    try:
                        data = sock.recv(65536)
                    except OSError:
                        data = b""
                    # What came in before this data goes on before it.
                    self._relay_datagrams()
                    if not data:
                        # Half-closes, as the ends do: the other way may
                        # still carry data.
                        try:
                            self._sel.unregister(sock)
                        except (KeyError, ValueError):
                            pass
                        if not self.pass_ends and counts is not self.tcp_bytes[0]:
                            continue
                        try:
                            peer.shutdown(socket.SHUT_WR)
                        except OSError:
                            pass
                        continue
                    counts[way] += len(data)
                    try:
                        peer.sendall(data)
                    except OSError:  # the other end reset: its data is lost
                        self._sel.unregister(sock)

    def close(self):
        self._stop.set()
        self._thread.join(5)
        for key in list(self._sel.get_map().values()):
            key.fileobj.close()
        for s in self._tcp_socks:
            s.close()


class Reordering(unittest.TestCase):
    """Out-of-order datagrams counted against the relay's own tally, and
    each reported as an "error" entry of the receiver's document."""

    def test_reordered_datagrams(self):
        for reverse in (False, True):
            with self.subTest("reverse" if reverse else "forward"):
                with Server(["-J"]) as srv:
                    relay = ReorderingRelay(srv.port, to_server=not reverse)
                    try:
                        rc, out = run_client(HOST, relay.port,
                                             ["-u", "-t", "3", "-J"] + (["-R"] if reverse else []))
                        self.assertEqual(srv.wait(), 0)
                    finally:
                        relay.close()
                    sout = srv.output()
                self.assertEqual(rc, 0, out)
                client, server = parse_one_document(out), parse_one_document(sout)
                check_document(client, "c", "UDP", reverse, 1, "client")
                check_document(server, "s", "UDP", reverse, 1, "server")
                receiver = client if reverse else server
                self.assertGreater(relay.swaps, 1)
                udp = receiver["end"]["streams"][0]["udp"]
                self.assertEqual(udp["out_of_order"], relay.swaps)
                # The relay drops nothing: a late datagram is not lost.
                self.assertEqual(udp["lost_packets"], 0)
                errors = receiver.errors()
                self.assertEqual(len(errors), relay.swaps, errors)
                for e in errors:
                    self.assertRegex(e, r"^OUT OF ORDER - incoming packet = \d+ and "
                                        r"received packet = \d+ AND SP = \d+$")
                # The client's summary shows what the receiver counted.
                mine = client["end"]["streams"][0]["udp"]
                self.assertEqual((mine["lost_packets"], mine["out_of_order"]), (0, relay.swaps))
                self.assertEqual(mine["packets"], udp["packets"])

    def test_late_datagram_across_an_interval_gives_no_negative_loss(self):
        # 40 datagrams a second, intervals of 0.1 s, each tenth datagram
        # held for the next six: it arrives in a later interval than the
        # gap it fills.
        for reverse in (False, True):
            with self.subTest("reverse" if reverse else "forward"):
                with Server(["-J", "-i", "0.1"]) as srv:
                    relay = ReorderingRelay(srv.port, to_server=not reverse, hold=6)
                    try:
                        rc, out = run_client(HOST, relay.port,
                                             ["-u", "-b", "160K", "-l", "500", "-i", "0.1",
                                              "-t", "3", "-J"] + (["-R"] if reverse else []))
                        self.assertEqual(srv.wait(), 0)
                    finally:
                        relay.close()
                    sout = srv.output()
                self.assertEqual(rc, 0, out)
                receiver = parse_one_document(out if reverse else sout)
                self.assertGreater(relay.swaps, 1)
                for iv in receiver["intervals"]:
                    for row in iv["streams"] + [iv["sum"]]:
                        self.assertGreaterEqual(row["lost_packets"], 0, iv)
                        self.assertGreaterEqual(row["lost_percent"], 0, iv)
                end = receiver["end"]["streams"][0]["udp"]
                self.assertEqual((end["lost_packets"], end["out_of_order"]), (0, relay.swaps))


class StreamSetup(unittest.TestCase):
    """A client that knocks while a UDP test's streams are being set up is
    answered busy at once, and the waiting server does not spin."""

    def test_second_client_during_udp_setup(self):
        import json
        import os
        import struct
        with Server() as srv:
            ctrl = socket.create_connection((HOST, srv.port), timeout=10)
            try:
                ctrl.sendall(b"c" * 36 + b"\0")
                self.assertEqual(ctrl.recv(1), b"\x09")  # send the parameters
                doc = json.dumps({"udp": True, "omit": 0, "time": 5, "parallel": 1, "len": 1000,
                                  "bandwidth": 1000000, "client_version": "3.1"}).encode()
                ctrl.sendall(struct.pack("!I", len(doc)) + doc)
                self.assertEqual(ctrl.recv(1), b"\x0a")  # open the streams: never done
                with open("/proc/%d/stat" % srv.proc.pid) as f:
                    ticks = sum(int(x) for x in f.read().rsplit(")", 1)[1].split()[11:13])
                other = socket.create_connection((HOST, srv.port), timeout=10)
                try:
                    self.assertEqual(other.recv(1), b"\xff")  # busy
                finally:
                    other.close()
                time.sleep(2)
                with open("/proc/%d/stat" % srv.proc.pid) as f:
                    used = sum(int(x) for x in f.read().rsplit(")", 1)[1].split()[11:13]) - ticks
                self.assertLess(used / os.sysconf("SC_CLK_TCK"), 0.5)
            finally:
                ctrl.close()


if __name__ == "__main__":
    unittest.main()
