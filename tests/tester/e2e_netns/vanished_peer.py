# SPDX-License-Identifier: MIT
"""A client host that vanishes in the middle of a test: its traffic dropped
(the server receiving), or its link and namespace gone (the server sending).
Nothing tells the server, which must notice by itself, free itself and give
the next client a full test whose receiver counted what the sender sent.

Exit status 0 pass, 1 fail, 77 skip (no root, no nft, no namespaces)."""

import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e_udp"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from netns import VethPair, make_or_skip, sh  # noqa: E402
from tarvo_e2e import TARVO3, free_port  # noqa: E402

SKIP = 77
TAG = "tv%d" % os.getpid()
PAIR = VethPair(TAG, "10.231.9")
NS_CLIENT, NS_SERVER = PAIR.ns_client, PAIR.ns_server
SERVER_ADDR = PAIR.server_addr
# The server notices a silent peer within about 20 s (keepalive and user
# time-out on the control connection); far more on a busy machine.
FREED_WITHIN = 90
# A report line of an interval (not of a summary): "[  5]   1.00-2.00   sec ...".
INTERVAL_LINE = re.compile(r"^\[ *\d+\] +\d+\.\d+-\d+\.\d+ +sec(?!.*(?:sender|receiver)$)", re.M)
# A test's first interval ends a second after its start; far later on a
# busy machine.
RUNNING_WITHIN = 30


def drop_everything(ns):
    sh("nft", "add", "table", "inet", TAG, ns=ns)
    for hook in ("input", "output"):
        sh("nft", "add", "chain", "inet", TAG, hook,
           "{ type filter hook %s priority 0; policy drop; }" % hook, ns=ns)


class Server:
    """A server that serves test after test in its namespace."""

    def __init__(self):
        self.port = free_port()
        self.out = tempfile.NamedTemporaryFile(prefix="tarvo3-vanish-")
        # Every line as it is printed: the test follows the server's report.
        cmd = ["ip", "netns", "exec", NS_SERVER, TARVO3, "-s", "-p", str(self.port), "--forceflush"]
        self.proc = subprocess.Popen(cmd, stdout=self.out, stderr=subprocess.STDOUT)
        self.wait_listening(1, 10)

    def output(self):
        with open(self.out.name, errors="replace") as f:
            return f.read()

    def wait_for(self, done, limit):
        """Whether done(output) holds within limit seconds."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if done(self.output()):
                return True
            if self.proc.poll() is not None:
                raise RuntimeError("server exited: " + self.output())
            time.sleep(0.05)
        return done(self.output())

    def wait_listening(self, count, limit):
        return self.wait_for(lambda out: out.count("Server listening on") >= count, limit)

    def interval_lines(self):
        return len(INTERVAL_LINE.findall(self.output()))

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.close()


def start_client(args):
    cmd = ["ip", "netns", "exec", NS_CLIENT, TARVO3, "-c", SERVER_ADDR] + args
    return subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def honest_test(srv, reverse):
    """A full test, its byte counts read back from the client's document."""
    args = ["-p", str(srv.port), "-t", "1", "-J"] + (["-R"] if reverse else [])
    p = subprocess.run(["ip", "netns", "exec", NS_CLIENT, TARVO3, "-c", SERVER_ADDR] + args,
                       capture_output=True, text=True, timeout=60)
    assert p.returncode == 0, p.stdout + p.stderr + srv.output()
    end = json.loads(p.stdout)["end"]
    sent, received = end["sum_sent"]["bytes"], end["sum_received"]["bytes"]
    assert 0 < received <= sent, (sent, received)
    # What was in flight when the server closed: the socket buffers at most.
    assert sent - received <= 2 * (4 << 20) + 2 * (32 << 20), (sent, received)


def vanish_case(srv, tests, reverse, vanish):
    name = "reverse" if reverse else "forward"
    intervals = srv.interval_lines()
    client = start_client(["-p", str(srv.port), "-t", "120"] + (["-R"] if reverse else []))
    try:
        # Data moves: the server has reported an interval of this test.
        assert srv.wait_for(lambda _: srv.interval_lines() > intervals, RUNNING_WITHIN), (
            "%s: the test did not run\n%s" % (name, srv.output()))
        assert client.poll() is None, "%s client ended early" % name
        vanish()
        client.send_signal(signal.SIGKILL)
        client.wait()
    finally:
        if client.poll() is None:
            client.kill()
            client.wait()
    assert srv.wait_listening(tests + 1, FREED_WITHIN), "%s: still busy\n%s" % (name, srv.output())
    print("%s: the server freed itself" % name)


def main():
    skip = make_or_skip(PAIR)
    if skip:
        print("SKIP: " + skip)
        return SKIP
    srv = None
    try:
        srv = Server()
        # The receiving server: the client's traffic is dropped from now on.
        vanish_case(srv, 1, False, lambda: drop_everything(NS_CLIENT))
        sh("nft", "delete", "table", "inet", TAG, ns=NS_CLIENT)
        honest_test(srv, False)
        # The sending server: the client's link and namespace are gone.
        vanish_case(srv, 3, True, PAIR.cut_link)
        PAIR.remove_client_side()
        PAIR.add_client_side()
        honest_test(srv, True)
    except AssertionError:
        traceback.print_exc()
        return 1
    finally:
        if srv:
            srv.close()
        PAIR.remove()
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
