# SPDX-License-Identifier: MIT
"""tarvo3's TCP data path: the client against a control peer of the test's
own, holding it before the test starts, and the data workers of a
multi-stream test as the kernel lists them."""

import json
import os
import re
import socket
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_udp"))
from tarvo_e2e import Server  # noqa: E402

TARVO3 = os.environ.get("TARVO3", "tarvo3")
COOKIE_SIZE = 37
SEND_PARAMETERS, OPEN_STREAMS = 9, 10


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise AssertionError("peer closed after %d of %d bytes" % (len(data), n))
        data += chunk
    return data


def cpu_seconds(pid):
    """User plus system time of a running process, from /proc."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class HeldStart(unittest.TestCase):
    """A server that opens the streams and then keeps the client waiting
    for the start of the test."""

    def setUp(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.listener.settimeout(30)
        self.port = self.listener.getsockname()[1]
        self.conns = []

    def tearDown(self):
        for c in self.conns:
            c.close()
        self.listener.close()

    def accept(self):
        conn, _ = self.listener.accept()
        conn.settimeout(30)
        self.conns.append(conn)
        return conn

    def hold_after_open_streams(self, args, seconds):
        """Runs a client up to its open data streams, keeps it there for
        seconds and returns the CPU time it used meanwhile."""
        client = subprocess.Popen([TARVO3, "-c", "127.0.0.1", "-p", str(self.port)] + args,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            control = self.accept()
            cookie = read_exact(control, COOKIE_SIZE)
            control.sendall(bytes([SEND_PARAMETERS]))
            length = struct.unpack(">I", read_exact(control, 4))[0]
            params = json.loads(read_exact(control, length))
            self.assertTrue(params.get("tcp"))
            control.sendall(bytes([OPEN_STREAMS]))
            data = self.accept()
            self.assertEqual(read_exact(data, COOKIE_SIZE), cookie)
            time.sleep(0.2)  # the client is past its stream set-up
            before = cpu_seconds(client.pid)
            time.sleep(seconds)
            return cpu_seconds(client.pid) - before
        finally:
            client.kill()
            client.wait(10)

    def test_sending_client_sleeps_until_the_test_runs(self):
        # A writable data socket must not make the client spin at full CPU
        # while it waits for the server's go.
        used = self.hold_after_open_streams(["-t", "5"], 2.0)
        self.assertLess(used, 0.5, "client used %.2f s of CPU in 2 s of waiting" % used)

    def test_receiving_client_sleeps_until_the_test_runs(self):
        used = self.hold_after_open_streams(["-t", "5", "-R"], 2.0)
        self.assertLess(used, 0.5, "client used %.2f s of CPU in 2 s of waiting" % used)


def threads_of(pid):
    """The thread ids of a process, or [] once it has gone."""
    try:
        return [int(t) for t in os.listdir("/proc/%d/task" % pid)]
    except OSError:
        return []


def workers_of(pid):
    """The data workers among a process's threads (a sanitizer may add
    threads of its own): those named after their stream."""
    found = []
    for tid in threads_of(pid):
        try:
            with open("/proc/%d/task/%d/comm" % (pid, tid)) as f:
                if re.fullmatch(r"tarvo3 s\d+", f.read().strip()):
                    found.append(tid)
        except OSError:
            pass
    return found


class Workers(unittest.TestCase):
    """Each stream of a running test has a thread of its own, on both
    sides, and -A still pins the whole process."""

    def run_pair(self, client_args, watch):
        with Server() as srv:
            client = subprocess.Popen([TARVO3, "-c", "127.0.0.1", "-p", str(srv.port)] + client_args,
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            seen = watch(client.pid, srv.proc.pid)
            out = client.communicate(timeout=30)[0].decode()
            self.assertEqual(client.returncode, 0, out)
            self.assertEqual(srv.wait(), 0, srv.output())
            return seen

    def most_threads(self, client_pid, server_pid):
        most = [0, 0]
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            for i, pid in enumerate((client_pid, server_pid)):
                most[i] = max(most[i], len(workers_of(pid)))
            time.sleep(0.05)
        return most

    def test_a_thread_per_stream_on_both_sides(self):
        for args in (["-P", "4"], ["-P", "4", "-R"], ["-u", "-b", "10M", "-P", "3"]):
            with self.subTest(" ".join(args)):
                streams = int(args[args.index("-P") + 1])
                client, server = self.run_pair(args + ["-t", "4"], self.most_threads)
                self.assertEqual(client, streams)
                self.assertEqual(server, streams)

    def test_affinity_holds_for_every_thread(self):
        cpu = sorted(os.sched_getaffinity(0))[-1]

        def affinities(client_pid, server_pid):
            found = {}
            deadline = time.monotonic() + 3
            while time.monotonic() < deadline:
                for tid in workers_of(client_pid) + [client_pid]:
                    try:
                        found[tid] = os.sched_getaffinity(tid)
                    except OSError:
                        pass
                time.sleep(0.05)
            return found

        found = self.run_pair(["-P", "3", "-t", "4", "-A", str(cpu)], affinities)
        self.assertEqual(len(found), 4, found)
        for tid, cpus in found.items():
            self.assertEqual(cpus, {cpu}, tid)


if __name__ == "__main__":
    unittest.main()
