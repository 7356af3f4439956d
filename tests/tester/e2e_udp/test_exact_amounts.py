# SPDX-License-Identifier: MIT
"""tarvo3 moves exactly what it was asked to and says so: byte and block
limits counted by a relay of the test's own, -F files compared by sha256
in both directions, blocks too short for a datagram header, the end of a
-F file ending the test, the first interval after an omit period, and CPU
figures against the kernel's count."""

import hashlib
import os
import re
import tempfile
import time
import unittest

from tarvo_e2e import Server, pair, parse_one_document, run_client
from test_udp_loopback import HOST, ReorderingRelay

COOKIE = 37


def relayed(client_args, reverse_relay=False, pass_ends=True, drop_after=None):
    """Runs one test through a relay that reorders nothing and counts what
    passes; (client document, server document, relay)."""
    with Server(["-J"]) as srv:
        relay = ReorderingRelay(srv.port, to_server=not reverse_relay, every=10 ** 9,
                                pass_ends=pass_ends, drop_after=drop_after)
        try:
            rc, out = run_client(HOST, relay.port, list(client_args) + ["-J"])
            src = srv.wait()
        finally:
            relay.close()
        sout = srv.output()
    assert rc == 0, out
    assert src == 0, sout
    return parse_one_document(out), parse_one_document(sout), relay


def data_bytes(relay, reverse):
    """Bytes the data connections carried from sender to receiver."""
    if reverse:
        return sum(c[1] for c in relay.tcp_bytes[1:])
    return sum(c[0] - COOKIE for c in relay.tcp_bytes[1:])


class Limits(unittest.TestCase):
    """-n and -k: what is sent, received and seen on the wire is the limit."""

    TCP_CASES = [
        (["-n", "3K", "-l", "1K"], 3072),
        (["-k", "3", "-l", "1K"], 3072),
        (["-k", "7", "-P", "3", "-l", "1K"], 7168),
        (["-n", "2500", "-l", "1K"], 2500),
        (["-n", "3K", "-l", "1K", "-R"], 3072),
        (["-k", "5", "-P", "2", "-l", "1K", "-R"], 5120),
        # Several blocks per stream still in flight when the sender ends.
        (["-n", "8M", "-P", "4"], 8 << 20),
        (["-n", "1000001", "-l", "64K", "-P", "2", "-R"], 1000001),
    ]

    def test_tcp(self):
        for args, expect in self.TCP_CASES:
            with self.subTest(" ".join(args)):
                reverse = "-R" in args
                client, server, relay = relayed(args, reverse)
                self.assertEqual(data_bytes(relay, reverse), expect)
                for doc in (client, server):
                    end = doc["end"]
                    self.assertEqual(end["sum_sent"]["bytes"], expect)
                    self.assertEqual(end["sum_received"]["bytes"], expect)
                receiver = client if reverse else server
                self.assertEqual(sum(iv["sum"]["bytes"] for iv in receiver["intervals"]), expect)

    def test_tcp_sender_that_never_ends_its_data(self):
        # What is still queued at the end, less than a block, counts although
        # no end of data follows it (as from a sender that does not end it).
        # Paced, so that the last short block comes on its own.
        for args, expect in ((["-n", "300001", "-b", "1M"], 300001),
                             (["-n", "2500", "-l", "1K", "-P", "2", "-b", "16K"], 2500)):
            with self.subTest(" ".join(args)):
                client, server, relay = relayed(args, pass_ends=False)
                self.assertEqual(data_bytes(relay, False), expect)
                for doc in (client, server):
                    self.assertEqual(doc["end"]["sum_received"]["bytes"], expect)

    UDP_CASES = [
        (["-k", "7", "-P", "3", "-l", "1K"], 7, 7168),
        (["-n", "10000", "-l", "1470"], 7, 10000),
        (["-k", "4", "-l", "1K", "-R"], 4, 4096),
        # Too little left for a header and a byte after the tenth block:
        # the tenth leaves the last one room.
        (["-n", "1005", "-l", "100"], 11, 1005),
        (["-n", "1003", "-l", "100", "-P", "2", "-R", "--udp-counters-64bit"], 11, 1003),
    ]

    def test_udp(self):
        for args, datagrams, expect in self.UDP_CASES:
            with self.subTest(" ".join(args)):
                reverse = "-R" in args
                client, server, relay = relayed(["-u"] + args, reverse)
                self.assertEqual((relay.datagrams, relay.datagram_bytes), (datagrams, expect))
                for doc in (client, server):
                    total = doc["end"]["sum"]
                    self.assertEqual(total["bytes"], expect)
                    self.assertEqual((total["packets"], total["lost_packets"]), (datagrams, 0))


    def test_reverse_udp_whose_last_datagrams_are_lost_still_ends(self):
        # The receiver counts towards the limit and never reaches it; once
        # the sender has gone quiet the test ends, with the tail as loss.
        for args, sent in ((["-k", "30"], 30), (["-n", "40K", "-l", "1K", "-b", "10M"], 40)):
            with self.subTest(" ".join(args)):
                start = time.monotonic()
                doc, sdoc, relay = relayed(["-u", "-R"] + args,
                                           reverse_relay=True, drop_after=sent - 3)
                self.assertLess(time.monotonic() - start, 15)
                self.assertEqual(relay.dropped, 3)
                total = doc["end"]["sum"]
                self.assertEqual(total["packets"], sent)
                self.assertEqual(total["lost_packets"], 3)
                self.assertEqual(sdoc["end"]["sum"]["packets"], sent)

    def test_fast_reverse_udp_ends_at_its_limit_without_loss(self):
        # No relay: the server's first datagrams must not wait for state
        # bytes held back on the control connection, nor overrun a client
        # that has not begun to read.
        # Those faults lose datagrams on every run. A receiver starved of the
        # CPU for longer than its socket buffer lasts (about 15 ms at this
        # rate) loses a few on a busy or virtual machine too, so one clean
        # run of five passes; the count of datagrams must be exact on every
        # run. The group runs alone (CMakeLists.txt).
        for args, datagrams in ((["-k", "200"], 200), (["-n", "2M", "-P", "2"], 256)):
            with self.subTest(" ".join(args)):
                lost = []
                for _ in range(5):
                    with Server(["-J"]) as srv:
                        rc, out = run_client(HOST, srv.port,
                                             ["-u", "-R", "-b", "100M", "-J"] + args)
                        self.assertEqual(srv.wait(), 0, srv.output())
                    self.assertEqual(rc, 0, out)
                    total = parse_one_document(out)["end"]["sum"]
                    self.assertEqual(total["packets"], datagrams)
                    lost.append(total["lost_packets"])
                    if lost[-1] == 0:
                        break
                self.assertIn(0, lost, f"lost in each run: {lost}")


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Files(unittest.TestCase):
    """-F: the file arrives whole, and its end ends the test."""

    SIZES = [0, 1, 1000, 300001, 5000000]

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.dst = os.path.join(self.dir.name, "received")

    def tearDown(self):
        self.dir.cleanup()

    def source(self, size):
        path = os.path.join(self.dir.name, "file%d" % size)
        with open(path, "wb") as f:
            f.write(os.urandom(size))
        return path

    def transfer(self, src, extra, reverse, limit=60):
        if reverse:
            client_args, server_args = ["-R", "-F", self.dst], ["-F", src]
        else:
            client_args, server_args = ["-F", src], ["-F", self.dst]
        rc, out, src_rc, sout = pair(client_args + extra + ["-J"], server_args + ["-J"], limit)
        self.assertEqual(rc, 0, out)
        self.assertEqual(src_rc, 0, sout)
        return parse_one_document(out)

    def test_tcp_files_arrive_whole(self):
        for size in self.SIZES:
            for reverse in (False, True):
                with self.subTest(size=size, reverse=reverse):
                    src = self.source(size)
                    doc = self.transfer(src, [], reverse)
                    self.assertEqual(sha256(self.dst), sha256(src))
                    self.assertEqual(doc["end"]["sum_sent"]["bytes"], size)
                    self.assertEqual(doc["end"]["sum_received"]["bytes"], size)
                    # The end of the file ends the test, long before -t 10.
                    self.assertLess(doc["end"]["sum_sent"]["seconds"], 5)

    def test_udp_files_end_and_arrive_on_a_clean_path(self):
        for size in (1000, 300001):
            for reverse in (False, True):
                with self.subTest(size=size, reverse=reverse):
                    src = self.source(size)
                    # The receiving client cannot tell the end: it runs -t.
                    # The receiver syncs the file after every datagram: a
                    # rate it keeps up with.
                    self.transfer(src, ["-u", "-b", "2M", "-t", "3"], reverse)
                    self.assertEqual(sha256(self.dst), sha256(src))

    def test_udp_file_line_counts_file_bytes(self):
        # The datagram headers in front of the file's bytes are not the
        # file, on the sending and the receiving side, either way round.
        for size, wide, reverse in ((1, False, False), (1471, False, False), (1, False, True),
                                    (1471, False, True), (300001, False, False),
                                    (300001, True, True)):
            with self.subTest(size=size, wide=wide, reverse=reverse):
                src = self.source(size)
                extra = ["-u", "-b", "2M", "-t", "3"] + (["--udp-counters-64bit"] if wide else [])
                mine, theirs = (["-R", "-F", self.dst], ["-F", src]) if reverse else (
                    ["-F", src], ["-F", self.dst])
                rc, out, src_rc, sout = pair(mine + extra + ["-J"], theirs + ["-J"])
                self.assertEqual((rc, src_rc), (0, 0), out + sout)
                self.assertEqual(sha256(self.dst), sha256(src))
                for doc in (parse_one_document(out), parse_one_document(sout)):
                    for stream in doc["end"]["streams"]:
                        self.assertEqual(stream["diskfile"]["sent"], size, stream)
                        self.assertEqual(stream["diskfile"]["percent"], 100, stream)
                rc, out, src_rc, sout = pair(mine + extra, theirs)
                self.assertEqual((rc, src_rc), (0, 0), out + sout)
                for text in (out, sout):
                    self.assertRegex(text, r"Sent [^\n]*\(100%\) of ")

    def test_file_with_a_byte_limit_ends(self):
        src = self.source(300001)
        with open(src, "rb") as f:
            head = f.read(102400)
        doc = self.transfer(src, ["-n", "100K"], False)
        self.assertEqual(doc["end"]["sum_received"]["bytes"], 102400)
        with open(self.dst, "rb") as f:
            self.assertEqual(f.read(), head)
        doc = self.transfer(src, ["-u", "-n", "100K"], False)
        self.assertEqual(doc["end"]["sum"]["bytes"], 102400)
        with open(self.dst, "rb") as f:
            got = f.read()
        self.assertTrue(0 < len(got) < 102400 and head.startswith(got), len(got))

    def test_sending_server_rests_after_the_end_of_its_file(self):
        src = self.source(1000)
        with Server(["-F", src]) as srv:
            rc, out = run_client(HOST, srv.port, ["-u", "-R", "-t", "3", "-F", self.dst])
            _, status, usage = os.wait4(srv.proc.pid, 0)
            srv.proc.returncode = os.waitstatus_to_exitcode(status)
        self.assertEqual(rc, 0, out)
        self.assertEqual(sha256(self.dst), sha256(src))
        # Three seconds of waiting for the client's end, not of spinning.
        self.assertLess(usage.ru_utime + usage.ru_stime, 1.0)


class ShortBlocks(unittest.TestCase):
    """Blocks shorter than the datagram header go without one and are
    counted as they come: no loss that did not happen."""

    def test_short_blocks(self):
        for args in (["-l", "4"], ["-l", "12", "--udp-counters-64bit"], ["-l", "4", "-R"]):
            with self.subTest(" ".join(args)):
                reverse = "-R" in args
                blksize = int(args[1])
                rc, out, src, sout = pair(["-u", "-b", "50K", "-t", "2", "-J"] + args, ["-J"])
                self.assertEqual(rc, 0, out)
                self.assertEqual(src, 0, sout)
                client, server = parse_one_document(out), parse_one_document(sout)
                sender = server if reverse else client
                sent = sum(iv["sum"]["packets"] for iv in sender["intervals"])
                for doc in (client, server):
                    total = doc["end"]["sum"]
                    self.assertEqual(total["packets"], sent)
                    self.assertEqual(total["lost_packets"], 0, doc["end"])
                    self.assertEqual(total["lost_percent"], 0)
                    self.assertEqual(total["bytes"], sent * blksize)


class OmitIntervals(unittest.TestCase):
    """An omit period that is not a whole number of intervals: the first
    measured interval starts where the measured period does, lasts until
    the next report and its rate is its bytes over that time."""

    def test_first_measured_interval(self):
        rc, out, src, sout = pair(["-u", "-b", "1M", "-l", "1000", "-O", "1", "-i", "0.4",
                                   "-t", "2", "-J"], ["-J", "-i", "0.4"])
        self.assertEqual(rc, 0, out)
        for doc in (parse_one_document(out), parse_one_document(sout)):
            measured = [iv["sum"] for iv in doc["intervals"] if not iv["sum"]["omitted"]]
            first = measured[0]
            self.assertLess(abs(first["start"]), 0.02, first)
            self.assertLess(abs(first["seconds"] - 0.4), 0.1, first)
            self.assertAlmostEqual(first["end"] - first["start"], first["seconds"], places=3)
            self.assertAlmostEqual(first["bits_per_second"], first["bytes"] * 8 / first["seconds"],
                                   delta=1)
            # The sender keeps to 1 Mbit/s; a longer period would halve it.
            if "packets" in first and "lost_packets" not in first:
                self.assertLess(abs(first["bits_per_second"] - 1e6), 0.25e6, first)
            for a, b in zip(measured, measured[1:]):
                self.assertAlmostEqual(a["end"], b["start"], places=6)

    def test_udp_sender_summary_counts_its_own_datagrams(self):
        # The sender's end figures are what it sent after its own omit
        # period, which its measured intervals add up to, not the
        # receiver's count over the receiver's omit period. Unpaced, so
        # that the two periods' ends see different counts.
        for reverse in (False, True):
            with self.subTest("reverse" if reverse else "forward"):
                args = ["-u", "-b", "0", "-l", "1000", "-O", "1", "-t", "2", "-J"]
                rc, out, src, sout = pair(args + (["-R"] if reverse else []), ["-J"])
                self.assertEqual((rc, src), (0, 0), out + sout)
                sender = parse_one_document(sout if reverse else out)
                measured = sum(iv["sum"]["packets"] for iv in sender["intervals"]
                               if not iv["sum"]["omitted"])
                self.assertEqual(sender["end"]["sum"]["packets"], measured)
                self.assertEqual(sender["end"]["streams"][0]["udp"]["packets"], measured)


def cpu_seconds(pid):
    """User and system time of a running process, from /proc."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class CpuFigures(unittest.TestCase):
    """The server's CPU figure covers its client's test, not the idle time
    before it, and each side shows the figure the other measured in that
    same test."""

    CPU = r"CPU Utilization: local/(?:sender|receiver) ([\d.]+)% \([\d.]+%u/[\d.]+%s\), " \
          r"remote/(?:sender|receiver) ([\d.]+)%"

    def test_figures(self):
        with Server(["-V"], one_off=False) as srv:
            time.sleep(4)  # idle before the first client
            seen = []
            for _ in range(2):
                srv._wait_listening(None)  # the next test's listener
                before, start = cpu_seconds(srv.proc.pid), time.monotonic()
                rc, out = run_client(HOST, srv.port, ["-t", "2", "-V"])
                used = (cpu_seconds(srv.proc.pid) - before) / (time.monotonic() - start) * 100
                self.assertEqual(rc, 0, out)
                seen.append((used, re.findall(self.CPU, out)))
            srv.proc.terminate()
            srv.wait()
            text = srv.output()
        lines = re.findall(self.CPU, text)
        self.assertEqual(len(lines), 2, text)
        for (used, client), server in zip(seen, lines):
            self.assertEqual(len(client), 1)
            client_local, client_remote = client[0]
            server_local, server_remote = server
            # What one side measured is what the other shows as remote.
            self.assertEqual((client_remote, server_remote), (server_local, client_local))
            # Against the kernel's count: a figure diluted by the idle
            # seconds before the test would be a third of it at most.
            if used > 5:
                self.assertGreater(float(server_local), 0.5 * used, (used, server))


if __name__ == "__main__":
    unittest.main()
