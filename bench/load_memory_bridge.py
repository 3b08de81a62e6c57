#!/usr/bin/python3
"""load_memory as the page receives it: a memory store of 1,000 conversations x 50 messages
(about 25 MB) loaded by the page through the bridge of the shell's real window
(bench/window.py), with WebKit's sandbox on as the app runs it, timed in the page from its
invoke to the decoded answer, against the store's plain load (local_storage::load_memory)
in the same process on the same file. The two take turns going first; the first round is a
warm-up. Target: the page's load at most 5 times the plain load (median of the per-round
ratios).

Beside them, each round, the page's own part of the floor: the answer's envelope (the same
JSON, as bytes in the page) decoded with TextDecoder and parsed with JSON.parse; what the
page's load takes beyond the plain load and those two is the command's answer text, its
envelope and the hand-over to the page. It also says whether the page's process ran under
bwrap and had our web-process extension loaded. Runs itself inside a private network
namespace (loopback only) whose root has no container marker (as on a desktop).
    bench/load_memory_bridge.py [BUILD_DIR] [ROUNDS]"""
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "fakes"))
sys.path.insert(0, HERE)
from netns import enter_private_namespace, hide_container_marker  # noqa: E402
from memory_store import write_memory_store  # noqa: E402
from paired import ratios, run_pairs, spread  # noqa: E402
from window import Window  # noqa: E402
from x11_windows import web_processes  # noqa: E402

enter_private_namespace()
hide_container_marker()

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build"))
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 9
TARGET = 5.0
window = Window(build, sandbox=True)
try:
    size = write_memory_store(os.path.join(window.data_home, "Corvane", "memory.json"))
    sandboxed = window.sandboxed()
    extension = False
    for pid, _ in web_processes(window.proc.pid):
        with open(f"/proc/{pid}/maps") as f:
            extension = extension or "corvane-web-extension.so" in f.read()
    floor = []  # (decode ms, parse ms) of the page, one per page round

    def page():
        ms, count, decode, parse = window.js(
            "const t0 = performance.now();"
            "const m = await window.__CORVANE__.core.invoke('load_memory');"
            "const ms = performance.now() - t0;"
            "const bytes = new TextEncoder().encode(JSON.stringify({ok: m}));"
            "const t1 = performance.now(); const text = new TextDecoder().decode(bytes);"
            "const t2 = performance.now(); JSON.parse(text); const t3 = performance.now();"
            "return [ms, m.conversations.length, t2 - t1, t3 - t2];")
        assert count == 1000, count
        floor.append((decode, parse))
        return ms

    def plain():
        ms, count = window.ask("load").split()
        assert count == "1000", count
        return float(ms)

    pairs = run_pairs(rounds, page, plain)
finally:
    window.close()

floor = floor[1:]  # the warm-up's goes with it
r = ratios(pairs)
rest = [a - b - d - p for (a, b), (d, p) in zip(pairs, floor)]
print(f"memory.json: 1000 conversations x 50 messages, {size / 1e6:.1f} MB; {rounds} rounds after a warm-up, "
      f"the two sides taking turns; load average {os.getloadavg()[0]:.2f}")
print(f"  the page's process: WebKit's sandbox {'on' if sandboxed else 'NOT on'}, "
      f"our web-process extension {'loaded' if extension else 'NOT loaded (held answers are fetched)'}")
print(f"  load_memory in the page, through the bridge: {spread([a for a, _ in pairs])} ms")
print(f"  local_storage::load_memory, same process:    {spread([b for _, b in pairs])} ms")
print(f"  in the page, the same envelope's bytes: decode {spread([d for d, _ in floor])} ms, "
      f"JSON.parse {spread([p for _, p in floor])} ms")
print(f"  the rest (the command's answer text, its envelope, the hand-over): {spread(rest)} ms")
print(f"  ratio page/plain per round: {spread(r, '{:.2f}')} (target: median <= {TARGET:.2f}): "
      f"{'met' if statistics.median(r) <= TARGET else 'MISSED'}")
if not sandboxed:
    raise SystemExit("WebKit's sandbox was not on: the figure does not measure the app as it runs")
