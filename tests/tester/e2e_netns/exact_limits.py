# SPDX-License-Identifier: MIT
"""tarvo3 TCP limits across a veth pair between two network namespaces,
where segments arrive in bursts unlike loopback: a byte limit that is not a
whole number of blocks and a block limit over several streams end at once,
in both directions, and both ends count exactly the limit.

Exit status 0 pass, 1 fail, 77 skip (no root or no namespaces)."""

import os
import subprocess
import sys
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_udp"))
from tarvo_e2e import Server, parse_one_document, run_client  # noqa: E402

SKIP = 77
TAG = "tl%d" % os.getpid()
NS_CLIENT, NS_SERVER = TAG + "c", TAG + "s"
CLIENT_ADDR, SERVER_ADDR = "10.231.9.1", "10.231.9.2"
# Below the server's own 20-s deadline for a silent client: a stalled end
# shows as a failure, not as a slow pass.
LIMIT_SECONDS = 15

# (arguments, bytes the limit moves)
CASES = [
    (["-n", "1000001"], 1000001),
    (["-n", "1000001", "-R"], 1000001),
    (["-n", "1000001", "-R"], 1000001),
    (["-n", "1000001", "-R"], 1000001),
    (["-n", "300M", "-l", "100000", "-R"], 300 << 20),
    (["-n", "300M", "-l", "100000"], 300 << 20),
    (["-k", "20480", "-P", "4", "-l", "1000", "-R"], 20480 * 1000),
    (["-k", "20480", "-P", "4", "-l", "1000"], 20480 * 1000),
    (["-k", "300", "-P", "3", "-R"], 300 * 128 * 1024),
    # Small blocks below the receiver's mark, one stream and several.
    (["-n", "1000001", "-l", "16K", "-R"], 1000001),
    (["-n", "3000001", "-l", "1000", "-P", "3", "-R"], 3000001),
    (["-k", "777", "-l", "10000", "-P", "2"], 7770000),
]


def sh(*cmd, ns=None):
    if ns:
        cmd = ("ip", "netns", "exec", ns) + cmd
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=30)
    if p.returncode != 0:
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
    # Both ends up, not only the carrier: the first end gets its queue from
    # the link-watch work item.
    for _ in range(100):
        states = [sh("ip", "-o", "link", "show", dev, ns=ns)
                  for ns, dev in ((NS_CLIENT, TAG + "a"), (NS_SERVER, TAG + "b"))]
        if all("state UP" in s for s in states):
            return
        subprocess.run(["sleep", "0.05"])
    raise RuntimeError("veth pair did not come up")


def remove_namespaces():
    for ns in (NS_CLIENT, NS_SERVER):
        subprocess.run(["ip", "netns", "del", ns], capture_output=True, timeout=30)


def run_case(args, expect):
    with Server(["-J"], netns=NS_SERVER) as srv:
        rc, out = run_client(SERVER_ADDR, srv.port, args + ["-J"], limit=LIMIT_SECONDS,
                             netns=NS_CLIENT)
        src = srv.wait(LIMIT_SECONDS)
        sout = srv.output()
    if rc != 0 or src != 0:
        raise AssertionError("%s: client %d, server %d\n%s\n%s" % (args, rc, src, out, sout))
    for name, text in (("client", out), ("server", sout)):
        end = parse_one_document(text)["end"]
        got = (end["sum_sent"]["bytes"], end["sum_received"]["bytes"])
        if got != (expect, expect):
            raise AssertionError("%s: %s counts %s, not %d" % (args, name, got, expect))


def main():
    if os.geteuid() != 0:
        print("skip: needs root for network namespaces")
        return SKIP
    try:
        make_namespaces()
    except (OSError, RuntimeError) as e:
        remove_namespaces()
        print("skip: %s" % e)
        return SKIP
    failed = 0
    try:
        for args, expect in CASES:
            try:
                run_case(args, expect)
                print("ok   %s" % " ".join(args))
            except Exception:
                failed += 1
                print("FAIL %s" % " ".join(args))
                traceback.print_exc()
    finally:
        remove_namespaces()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
