#!/usr/bin/python3
"""load_memory as the page receives it: memory stores of 1,000 and of 10,000 conversations x
50 messages (about 25 and 253 MB) loaded by the page through the bridge of the shell's real
window (bench/window.py), with WebKit's sandbox on as the app runs it, timed in the page
from its invoke to the decoded answer, against the store's plain load
(local_storage::load_memory) in the same process on the same file. The two take turns going
first; every round is counted, the first (each side's first load of the store in a fresh
window, cold) too. Targets: the page's load at most 5 times the plain load at both sizes
(median of the per-round ratios), and linear: the larger store's page load at most 11 times
the smaller's (medians).

Beside them, each round of the smaller store, the page's own part of the floor: the answer's envelope (the same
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
LINEAR = 11.0


def measure(conversations, with_floor):
    window = Window(build, sandbox=True)
    try:
        size = write_memory_store(os.path.join(window.data_home, "Corvane", "memory.json"), conversations=conversations)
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
                + ("const bytes = new TextEncoder().encode(JSON.stringify({ok: m}));"
                   "const t1 = performance.now(); const text = new TextDecoder().decode(bytes);"
                   "const t2 = performance.now(); JSON.parse(text); const t3 = performance.now();"
                   "return [ms, m.conversations.length, t2 - t1, t3 - t2];" if with_floor else
                   "return [ms, m.conversations.length, 0, 0];"))
            assert count == conversations, count
            floor.append((decode, parse))
            return ms

        def plain():
            ms, count = window.ask("load").split()
            assert count == str(conversations), count
            return float(ms)

        pairs = run_pairs(rounds, page, plain, warm_up=False)
    finally:
        window.close()
    r = ratios(pairs)
    print(f"memory.json: {conversations} conversations x 50 messages, {size / 1e6:.1f} MB; {rounds} rounds, the first "
          f"(cold) counted, the two sides taking turns; load average {os.getloadavg()[0]:.2f}")
    print(f"  the page's process: WebKit's sandbox {'on' if sandboxed else 'NOT on'}, "
          f"our web-process extension {'loaded' if extension else 'NOT loaded (held answers are fetched)'}")
    print(f"  load_memory in the page, through the bridge: {spread([a for a, _ in pairs])} ms (the first: {pairs[0][0]:.1f})")
    print(f"  local_storage::load_memory, same process:    {spread([b for _, b in pairs])} ms (the first: {pairs[0][1]:.1f})")
    if with_floor:
        rest = [a - b - d - p for (a, b), (d, p) in zip(pairs, floor)]
        print(f"  in the page, the same envelope's bytes: decode {spread([d for d, _ in floor])} ms, "
              f"JSON.parse {spread([p for _, p in floor])} ms")
        print(f"  the rest (the command's answer text, its envelope, the hand-over): {spread(rest)} ms")
    print(f"  ratio page/plain per round: {spread(r, '{:.2f}')} (target: median <= {TARGET:.2f}): "
          f"{'met' if statistics.median(r) <= TARGET else 'MISSED'}")
    if not sandboxed:
        raise SystemExit("WebKit's sandbox was not on: the figure does not measure the app as it runs")
    return statistics.median([a for a, _ in pairs]), size


small, small_size = measure(1000, True)
large, large_size = measure(10000, False)
growth = large / small
print(f"load_memory in the page from {small_size / 1e6:.0f} to {large_size / 1e6:.0f} MB "
      f"({large_size / small_size:.1f} times the bytes): {growth:.2f} times the time (medians; target <= {LINEAR:.0f}): "
      f"{'met' if growth <= LINEAR else 'MISSED'}")
