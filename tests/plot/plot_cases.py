#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""tools/plot's figures, read back from matplotlib: a colour of its own
for every bench tool (eight and more) and for every stream of a side, no
drop to 0 at a server's closing interval of length 0, and the CPU cost of
TCP and of UDP scenarios on scales of their own.

usage: plot_cases.py REPO
"""
import copy
import importlib.machinery
import importlib.util
import json
import sys

repo = sys.argv[1]
loader = importlib.machinery.SourceFileLoader("plot", f"{repo}/tools/plot")
spec = importlib.util.spec_from_loader("plot", loader)
plot = importlib.util.module_from_spec(spec)
loader.exec_module(plot)
import matplotlib.colors  # noqa: E402  (plot chose the backend)

failures = []


def check(what, ok, detail=""):
    print(("ok - " if ok else "not ok - ") + what + ("" if ok else ": " + detail))
    if not ok:
        failures.append(what)


def hexes(colours):
    return [matplotlib.colors.to_hex(c) for c in colours]


# --- bench: tools and scales ---------------------------------------------------
bench = json.load(open(f"{repo}/tests/plot/bench-results.json", encoding="utf-8"))
# "raw sendfile" the eighth, where a palette of seven came round to tarvo3's.
extra = ["iperf-like", "netperf-like", "raw sendfile", "socat", "tool 10", "tool 11", "tool 12"]


def with_tools(n):
    """The example with N tools: the first scenario's and more, in all."""
    doc = copy.deepcopy(bench)
    first = list(next(iter(doc["summary"].values()))["tools"])
    for key, s in doc["summary"].items():
        base = s["tools"]["tarvo3"]
        for t in extra[:n - len(first)]:
            s["tools"][t] = dict(base)
            doc["scenarios"][key][t] = doc["scenarios"][key]["tarvo3"]
    return doc


for n in (8, 12):
    doc = with_tools(n)
    fig = plot.plot_bench(doc, None)
    legend = [ax.get_legend() for ax in fig.axes if ax.get_legend()][0]
    names = [t.get_text() for t in legend.get_texts()]
    colours = hexes(h.get_facecolor() for h in getattr(legend, "legend_handles", None) or legend.legendHandles)
    check(f"{n} tools: every tool in the legend", len(names) == n, str(names))
    check(f"{n} tools: a colour of its own for each", len(set(colours)) == len(colours),
          str(dict(zip(names, colours))))
    check(f"{n} tools: tarvo3 keeps its colour",
          dict(zip(names, colours)).get("tarvo3") == plot.TARVO3_COLOUR, str(colours))
    # Every bar of a tool has the tool's colour (the CPU bars too).
    bars = {hexes([p.get_facecolor()])[0] for ax in fig.axes for p in ax.patches}
    check(f"{n} tools: the bars use only the tools' colours", bars <= set(colours),
          str(bars - set(colours)))

# UDP costs far more CPU per GB than TCP: each gets its own scale.
doc = copy.deepcopy(bench)
for key, s in doc["summary"].items():
    if key.startswith("udp"):
        for t in s["tools"].values():
            t["sender_cpu_s_per_gb"] = 40.0
            t["receiver_cpu_s_per_gb"] = 45.0
fig = plot.plot_bench(doc, None)
cpu = {ax.get_title().split(":")[0]: ax.get_xlim()[1] for ax in fig.axes if "CPU" in ax.get_title()}
check("CPU panels for TCP and for UDP", sorted(cpu) == ["TCP", "UDP"], str(cpu))
check("the TCP panel's scale fits TCP's bars", cpu.get("TCP", 99) < 2, str(cpu))
check("the UDP panel's scale fits UDP's bars", cpu.get("UDP", 0) >= 45, str(cpu))


# --- tarvo3 reports: streams and the closing interval ------------------------
def interval(a, b, socks, bps):
    streams = [{"socket": s, "start": a, "end": b, "seconds": b - a, "bytes": 1,
                "bits_per_second": bps * (1 + i / 10), "retransmits": 0, "snd_cwnd": 65536}
               for i, s in enumerate(socks)]
    return {"streams": streams, "sum": {"start": a, "end": b, "seconds": b - a, "bytes": 1,
                                        "bits_per_second": bps * len(socks), "retransmits": 0}}


def report(side_key, socks, closing):
    ivs = [interval(0, 1, socks, 1e9), interval(1, 2, socks, 1e9)]
    if closing:
        ivs.append(interval(2, 2, socks, 0))
    return {"start": {side_key: [{"socket": s} for s in socks],
                      "test_start": {"protocol": "TCP", "num_streams": len(socks),
                                     "duration": 2}},
            "intervals": ivs, "end": {}}


client = report("connecting_to", [5, 7, 9], False)
client["start"]["connecting_to"] = {"host": "127.0.0.1", "port": 5201}
server = report("accepted_connection", [4, 6, 8], True)
server["start"]["accepted_connection"] = {"host": "127.0.0.1", "port": 40000}
client["server_output_json"] = server
fig = plot.plot_tarvo3(client, None)
tp = fig.axes[0]
lines = {l.get_label(): l for l in tp.get_lines()}
streams = {k: hexes([l.get_color()])[0] for k, l in lines.items() if "stream" in k}
check("six streams drawn", len(streams) == 6, str(sorted(lines)))
check("each stream has a colour of its own", len(set(streams.values())) == 6, str(streams))
for name in ("server, sum", "server, stream 4"):
    line = lines.get(name)
    ys = list(line.get_ydata()) if line else []
    xs = list(line.get_xdata()) if line else []
    check(f"{name}: no drop to 0 at the closing interval of length 0",
          bool(ys) and min(ys) > 0 and max(xs) == 2, str(list(zip(xs, ys))))

if failures:
    sys.exit(f"plot_cases: {len(failures)} failed")
print("plot_cases: ok")
