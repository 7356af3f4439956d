# SPDX-License-Identifier: MIT
"""Two network namespaces joined by a veth pair, made and removed by the
test that uses them. Names carry the test's tag (a prefix and its process
id), so runs side by side never meet; every command is bounded in time.

    pair = VethPair("tu%d" % os.getpid(), "10.231.7")
    skip = make_or_skip(pair)        # None, or why the test cannot run
    ...
    pair.remove()

The client side (its namespace and the veth pair) can be made and removed
on its own, so a test can take a client host away while the server's
namespace stays.

Making and removing namespaces disturbs the timing of traffic in others:
a test whose counts depend on that timing asks make_or_skip(pair, alone=True)
and waits until no other test (of any build tree or checkout) holds
namespaces, while those wait for it."""

import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import time

LOCK = os.path.join("/run/lock" if os.path.isdir("/run/lock") else tempfile.gettempdir(),
                    "tarvo3-netns.lock")
_held = None  # this process's hold on LOCK, until it ends


def sh(*cmd, ns=None, check=True, timeout=30):
    """Runs cmd (in namespace ns); its output. A failure raises
    RuntimeError with the command's complaint, unless check is false."""
    if ns:
        cmd = ("ip", "netns", "exec", ns) + cmd
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
    if check and p.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(cmd), p.stderr.strip()))
    return p.stdout


class VethPair:
    """Namespaces TAGc (client, address SUBNET.1 on TAGa) and TAGs (server,
    SUBNET.2 on TAGb), each with its loopback up."""

    def __init__(self, tag, subnet):
        self.tag = tag
        self.ns_client, self.ns_server = tag + "c", tag + "s"
        self.dev_client, self.dev_server = tag + "a", tag + "b"
        self.client_addr, self.server_addr = subnet + ".1", subnet + ".2"

    def add(self):
        sh("ip", "netns", "add", self.ns_server)
        self.add_client_side()

    def add_client_side(self):
        sh("ip", "netns", "add", self.ns_client)
        sh("ip", "link", "add", self.dev_client, "type", "veth", "peer", "name", self.dev_server)
        sh("ip", "link", "set", self.dev_client, "netns", self.ns_client)
        sh("ip", "link", "set", self.dev_server, "netns", self.ns_server)
        for ns, dev, addr in ((self.ns_client, self.dev_client, self.client_addr),
                              (self.ns_server, self.dev_server, self.server_addr)):
            sh("ip", "addr", "add", addr + "/24", "dev", dev, ns=ns)
            sh("ip", "link", "set", dev, "up", ns=ns)
            sh("ip", "link", "set", "lo", "up", ns=ns)
        self.wait_up()

    def wait_up(self, limit=10):
        """Both veth ends report "state UP". Carrier shows at once, but an
        end gets its transmit queue only from the kernel's link-watch work
        a little later, and until then drops what it is given."""
        deadline = time.monotonic() + limit
        ends = ((self.ns_client, self.dev_client), (self.ns_server, self.dev_server))
        while True:
            if all("state UP" in sh("ip", "-o", "link", "show", "dev", dev, ns=ns, check=False)
                   for ns, dev in ends):
                return
            if time.monotonic() > deadline:
                raise RuntimeError("the veth pair %s did not come up" % self.dev_client)
            time.sleep(0.05)

    def cut_link(self):
        """Deletes the pair from the server's side: the client host is gone
        for the server, and nothing tells it so."""
        sh("ip", "link", "del", self.dev_server, ns=self.ns_server)

    def remove_client_side(self):
        sh("ip", "link", "del", self.dev_server, ns=self.ns_server, check=False)
        sh("ip", "netns", "del", self.ns_client, check=False)

    def remove(self):
        self.remove_client_side()
        sh("ip", "netns", "del", self.ns_server, check=False)


def skip_reason(tools=("ip", "nft")):
    """Why a namespace test cannot run here, or None."""
    if os.geteuid() != 0:
        return "network namespaces need root"
    for tool in tools:
        if not shutil.which(tool):
            return "%s is not installed" % tool
    return None


def hold_namespaces(alone=False, limit=240):
    """Takes LOCK for the rest of the process: shared, or with alone
    exclusive. Bounded: past limit seconds the test goes on without it,
    saying so."""
    global _held
    if _held:
        return
    f = open(LOCK, "a")
    mode = fcntl.LOCK_EX if alone else fcntl.LOCK_SH
    deadline = time.monotonic() + limit
    while True:
        try:
            fcntl.flock(f, mode | fcntl.LOCK_NB)
            break
        except BlockingIOError:
            if time.monotonic() > deadline:
                print("netns: %s still held by others after %d s, going on without it" %
                      (LOCK, limit), file=sys.stderr)
                break
            time.sleep(0.1)
    _held = f


def make_or_skip(pair, tools=("ip", "nft"), alone=False):
    """Makes the pair; None when it stands, else why not (nothing is left
    behind then). With alone, no other test holds namespaces meanwhile."""
    reason = skip_reason(tools)
    if reason:
        return reason
    hold_namespaces(alone)
    try:
        pair.add()
    except Exception as e:  # noqa: BLE001 - any refusal means no namespaces here
        pair.remove()
        return "cannot make network namespaces: %s" % e
    return None
