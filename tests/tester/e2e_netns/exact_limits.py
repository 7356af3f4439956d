# SPDX-License-Identifier: MIT
"""tarvo3 TCP limits across a veth pair between two network namespaces,
where segments arrive in bursts unlike loopback: a byte limit that is not a
whole number of blocks and a block limit over several streams end at once,
in both directions, and both ends count exactly the limit.

Exit status 0 pass, 1 fail, 77 skip (no root or no namespaces)."""

import os
import sys
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e_udp"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from netns import VethPair, make_or_skip  # noqa: E402
from tarvo_e2e import Server, parse_one_document, run_client  # noqa: E402

SKIP = 77
PAIR = VethPair("tl%d" % os.getpid(), "10.231.9")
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


def run_case(args, expect):
    with Server(["-J"], netns=PAIR.ns_server) as srv:
        rc, out = run_client(PAIR.server_addr, srv.port, args + ["-J"], limit=LIMIT_SECONDS,
                             netns=PAIR.ns_client)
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
    skip = make_or_skip(PAIR, tools=("ip",))
    if skip:
        print("skip: %s" % skip)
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
        PAIR.remove()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
