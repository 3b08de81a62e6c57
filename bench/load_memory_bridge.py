#!/usr/bin/python3
"""load_memory as the page receives it: a memory store of 1,000 conversations x 50
messages (about 25 MB) loaded by the page through the bridge of the shell's real window
(bench/window.py), timed in the page from its invoke to the decoded answer, against the
store's plain load (local_storage::load_memory) in the same process on the same file. The
two take turns going first; the first round is a warm-up. Target: the page's load at most
1.5 times the plain load (median of the per-round ratios). Runs itself inside a private
network namespace (loopback only).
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

enter_private_namespace()
hide_container_marker()

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build"))
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 9
TARGET = 1.5
window = Window(build, sandbox=True)
try:
    size = write_memory_store(os.path.join(window.data_home, "Corvane", "memory.json"))

    def page():
        ms, count = window.js("const t0 = performance.now();"
                              "const m = await window.__CORVANE__.core.invoke('load_memory');"
                              "return [performance.now() - t0, m.conversations.length];")
        assert count == 1000, count
        return ms

    def plain():
        ms, count = window.ask("load").split()
        assert count == "1000", count
        return float(ms)

    pairs = run_pairs(rounds, page, plain)
finally:
    window.close()

r = ratios(pairs)
print(f"memory.json: 1000 conversations x 50 messages, {size / 1e6:.1f} MB; {rounds} rounds after a warm-up, "
      f"the two sides taking turns")
print(f"  load_memory in the page, through the bridge: {spread([a for a, _ in pairs])} ms")
print(f"  local_storage::load_memory, same process:    {spread([b for _, b in pairs])} ms")
print(f"  ratio page/plain per round: {spread(r, '{:.2f}')} (target: median <= {TARGET:.2f}): "
      f"{'met' if statistics.median(r) <= TARGET else 'MISSED'}")
