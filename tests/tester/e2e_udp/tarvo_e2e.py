# SPDX-License-Identifier: MIT
"""Helpers of the tarvo3 end-to-end tests: free ports, a server and a client
run to their end with bounded waits, and a checker of the -J documents
that knows every key, its place and its type."""

import json
import os
import random
import signal
import socket
import subprocess
import tempfile
import time

TARVO3 = os.environ.get("TARVO3", "tarvo3")


def free_port():
    """A port free for TCP and UDP on every address now, outside the
    ephemeral range."""
    rng = random.Random()
    for _ in range(200):
        port = rng.randrange(20000, 32000)
        socks = []
        try:
            for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
                s = socket.socket(socket.AF_INET6, kind)
                socks.append(s)
                s.bind(("::", port))
            return port
        except OSError:
            continue
        finally:
            for s in socks:
                s.close()
    raise RuntimeError("no free port")


class Server:
    """A server, one-off unless asked otherwise, with its output in a file;
    killed if it outlives the test."""

    def __init__(self, args=(), port=None, netns=None, one_off=True):
        self.port = port or free_port()
        self.out = tempfile.TemporaryFile()
        cmd = [TARVO3, "-s"] + (["-1"] if one_off else []) + ["-p", str(self.port)] + list(args)
        if netns:
            cmd = ["ip", "netns", "exec", netns] + cmd
        self.proc = subprocess.Popen(cmd, stdout=self.out, stderr=subprocess.STDOUT)
        self._wait_listening(netns)

    def _wait_listening(self, netns):
        # The control listener is up once a TCP connect would succeed; a
        # probe connection would be taken for a client, so ask the kernel.
        deadline = time.monotonic() + 10
        hexport = ":%04X" % self.port
        while time.monotonic() < deadline:
            cmd = ["cat", "/proc/net/tcp6", "/proc/net/tcp"]
            if netns:
                cmd = ["ip", "netns", "exec", netns] + cmd
            listing = subprocess.run(cmd, capture_output=True, text=True).stdout
            for line in listing.splitlines()[1:]:
                fields = line.split()
                if len(fields) > 3 and fields[1].endswith(hexport) and fields[3] == "0A":
                    return
            if self.proc.poll() is not None:
                raise RuntimeError("server exited: " + self.output())
            time.sleep(0.05)
        raise RuntimeError("server did not listen")

    def wait(self, limit=30):
        try:
            return self.proc.wait(limit)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise

    def output(self):
        self.out.seek(0)
        return self.out.read().decode(errors="replace")

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()
        self.out.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def run_client(host, port, args=(), limit=60, netns=None):
    """Runs a client to its end; (exit status, output)."""
    cmd = [TARVO3, "-c", host, "-p", str(port)] + list(args)
    if netns:
        cmd = ["ip", "netns", "exec", netns] + cmd
    p = subprocess.run(cmd, capture_output=True, timeout=limit)
    return p.returncode, p.stdout.decode(errors="replace") + p.stderr.decode(errors="replace")


def pair(client_args=(), server_args=(), limit=60):
    """Server and client run against each other on loopback:
    (client status, client output, server status, server output)."""
    with Server(server_args) as srv:
        rc, out = run_client("127.0.0.1", srv.port, client_args, limit)
        src = srv.wait()
        return rc, out, src, srv.output()


# ---- Document checker ----------------------------------------------------

NUM = "number"
INT = "integer"
STR = "string"
BOOL = "boolean"


def _type_ok(value, kind):
    if kind == BOOL:
        return isinstance(value, bool)
    if isinstance(value, bool):
        return False
    if kind == INT:
        return isinstance(value, int)
    if kind == NUM:
        return isinstance(value, (int, float))
    if kind == STR:
        return isinstance(value, str)
    raise AssertionError(kind)


def _check_object(obj, fields, where):
    """obj must be an object with exactly the (key, type) fields in order."""
    assert isinstance(obj, dict), "%s: not an object: %r" % (where, obj)
    assert list(obj) == [k for k, _ in fields], "%s: keys %s, want %s" % (
        where, list(obj), [k for k, _ in fields])
    for key, kind in fields:
        assert _type_ok(obj[key], kind), "%s.%s: %r is not a %s" % (where, key, obj[key], kind)


def _fields(spec):
    return [tuple(item.split(":")) if ":" in item else (item, NUM) for item in spec.split()]


TIMES = "start end seconds bytes:integer bits_per_second"
INTERVAL_TCP_RETR = _fields("socket:integer " + TIMES +
                            " retransmits:integer snd_cwnd:integer rtt:integer omitted:boolean")
INTERVAL_TCP = _fields("socket:integer " + TIMES + " omitted:boolean")
INTERVAL_UDP_SEND = _fields("socket:integer " + TIMES + " packets:integer omitted:boolean")
INTERVAL_UDP_RECV = _fields("socket:integer " + TIMES +
                            " jitter_ms lost_packets:integer packets:integer lost_percent omitted:boolean")
SUM_TCP_RETR = _fields(TIMES + " retransmits:integer omitted:boolean")
SUM_TCP = _fields(TIMES + " omitted:boolean")
SUM_UDP_SEND = _fields(TIMES + " packets:integer omitted:boolean")
SUM_UDP_RECV = _fields(TIMES + " jitter_ms lost_packets:integer packets:integer lost_percent omitted:boolean")
END_SENDER = _fields("socket:integer " + TIMES)
END_SENDER_RETR = _fields("socket:integer " + TIMES +
                          " retransmits:integer max_snd_cwnd:integer max_rtt:integer min_rtt:integer mean_rtt:integer")
END_RECEIVER = _fields("socket:integer " + TIMES)
END_UDP = _fields("socket:integer " + TIMES +
                  " jitter_ms lost_packets:integer packets:integer lost_percent out_of_order:integer")
END_SUM_SENT = _fields(TIMES)
END_SUM_SENT_RETR = _fields(TIMES + " retransmits:integer")
END_SUM_UDP = _fields(TIMES + " jitter_ms lost_packets:integer packets:integer lost_percent")
CPU = _fields("host_total host_user host_system remote_total remote_user remote_system")
CONNECTED = _fields("socket:integer local_host:string local_port:integer remote_host:string remote_port:integer")
TEST_START = _fields("protocol:string num_streams:integer blksize:integer omit:integer duration:integer "
                     "bytes:integer blocks:integer reverse:integer")


def check_document(doc, role, protocol, reverse, streams, where="doc"):
    """Asserts that doc is a complete report of one side of a test.
    role 'c' or 's'; protocol 'TCP' or 'UDP'."""
    sender = (role == "c") != bool(reverse)
    top = [k for k, _ in doc.pairs] if isinstance(doc, Obj) else list(doc)
    assert top[:3] == ["start", "intervals", "end"], "%s: top keys %s" % (where, top)
    rest = top[3:]
    while rest and rest[0] == "error":
        rest.pop(0)
    if rest and rest[0] == "title":
        assert isinstance(doc["title"], str)
        rest.pop(0)
    if rest and rest[0] in ("server_output_json", "server_output_text"):
        key = rest.pop(0)
        assert role == "c", "%s: a server document holds %s" % (where, key)
        if key == "server_output_json":
            check_document(doc[key], "s", protocol, reverse, streams, where + ".server_output_json")
        else:
            assert isinstance(doc[key], str)
    assert not rest, "%s: unexpected top keys %s" % (where, rest)

    start = doc["start"]
    start_keys = [("connected", None), ("version", STR), ("system_info", STR), ("timestamp", None),
                  ("connecting_to" if role == "c" else "accepted_connection", None), ("cookie", STR)]
    if protocol == "TCP":
        mss_key = "tcp_mss" if "tcp_mss" in start else "tcp_mss_default"
        start_keys.append((mss_key, INT))
    start_keys.append(("test_start", None))
    assert list(start) == [k for k, _ in start_keys], "%s.start keys %s" % (where, list(start))
    for k, kind in start_keys:
        if kind:
            assert _type_ok(start[k], kind), "%s.start.%s" % (where, k)
    assert start["version"] == "tarvo 3.1"
    assert isinstance(start["connected"], list) and len(start["connected"]) == streams, where
    for i, c in enumerate(start["connected"]):
        _check_object(c, CONNECTED, "%s.start.connected[%d]" % (where, i))
    _check_object(start["timestamp"], _fields("time:string timesecs:integer"), where + ".start.timestamp")
    _check_object(start[start_keys[4][0]], _fields("host:string port:integer"), where + ".start.peer")
    _check_object(start["test_start"], TEST_START, where + ".start.test_start")
    ts = start["test_start"]
    assert ts["protocol"] == protocol and ts["num_streams"] == streams
    assert ts["reverse"] == (1 if reverse else 0)

    if protocol == "TCP":
        iv_stream, iv_sum = (INTERVAL_TCP_RETR, SUM_TCP_RETR) if sender else (INTERVAL_TCP, SUM_TCP)
    else:
        iv_stream, iv_sum = (INTERVAL_UDP_SEND, SUM_UDP_SEND) if sender else (INTERVAL_UDP_RECV, SUM_UDP_RECV)
    intervals = doc["intervals"]
    assert isinstance(intervals, list) and intervals, where + ": no intervals"
    for i, iv in enumerate(intervals):
        w = "%s.intervals[%d]" % (where, i)
        assert list(iv) == ["streams", "sum"], "%s keys %s" % (w, list(iv))
        assert len(iv["streams"]) == streams, w
        for j, s in enumerate(iv["streams"]):
            _check_object(s, iv_stream, "%s.streams[%d]" % (w, j))
        _check_object(iv["sum"], iv_sum, w + ".sum")

    end = doc["end"]
    if protocol == "TCP":
        assert list(end) == ["streams", "sum_sent", "sum_received", "cpu_utilization_percent"], \
            "%s.end keys %s" % (where, list(end))
        retr = "retransmits" in end["sum_sent"]
        for j, s in enumerate(end["streams"]):
            w = "%s.end.streams[%d]" % (where, j)
            assert list(s) in (["sender", "receiver"], ["sender", "diskfile", "receiver"]), w
            _check_object(s["sender"], END_SENDER_RETR if retr else END_SENDER, w + ".sender")
            _check_object(s["receiver"], END_RECEIVER, w + ".receiver")
        _check_object(end["sum_sent"], END_SUM_SENT_RETR if retr else END_SUM_SENT, where + ".end.sum_sent")
        _check_object(end["sum_received"], END_SUM_SENT, where + ".end.sum_received")
    else:
        assert list(end) == ["streams", "sum", "cpu_utilization_percent"], "%s.end keys %s" % (where, list(end))
        for j, s in enumerate(end["streams"]):
            w = "%s.end.streams[%d]" % (where, j)
            assert list(s) in (["udp"], ["udp", "diskfile"]), w
            _check_object(s["udp"], END_UDP, w + ".udp")
        _check_object(end["sum"], END_SUM_UDP, where + ".end.sum")
    assert len(end["streams"]) == streams, where
    _check_object(end["cpu_utilization_percent"], CPU, where + ".end.cpu_utilization_percent")


class Obj(dict):
    """A JSON object that also keeps its members in order with repeats
    (a document may hold several "error" members)."""

    def __init__(self, pairs):
        super().__init__(pairs)
        self.pairs = pairs

    def errors(self):
        return [v for k, v in self.pairs if k == "error"]


def parse_one_document(text):
    """The output must be exactly one JSON document (and white space)."""
    decoder = json.JSONDecoder(object_pairs_hook=Obj)
    doc, end = decoder.raw_decode(text.lstrip())
    assert not text.lstrip()[end:].strip(), "text after the document: %r" % text.lstrip()[end:][:200]
    return doc
