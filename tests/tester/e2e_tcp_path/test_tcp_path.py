# SPDX-License-Identifier: MIT
"""tarvo3's TCP client against a control peer of the test's own: what the
client does while the server has not yet started the test."""

import json
import os
import socket
import struct
import subprocess
import time
import unittest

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


if __name__ == "__main__":
    unittest.main()
