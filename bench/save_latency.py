#!/usr/bin/python3
"""Input latency while the page saves after an answer, as it does after every answer: the
page's own saveCurrentConversation (the update, then what the history needs of the store,
then the list drawn) into memory stores of 1,000 conversations x 50 messages (about 25 MB)
and x 200 shorter messages (about 68 MB), in the shell's real window with the app's page and
command table (bench/window.py). Key presses come through the X server (XTest) every 10 ms,
and the page notes when each reaches its keydown listener. A round with a save and a round
without one take turns; the first pair is a warm-up. Prints, per store, the save's time as
the page waits for it and the keys' latency in both.
Target: no key waits more than 50 ms during a save. Runs itself inside a private network
namespace (loopback only).
    bench/save_latency.py [BUILD_DIR] [ROUNDS]"""
import json
import os
import statistics
import sys
import threading
import time

from Xlib import X, XK, display
from Xlib.ext import xtest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "fakes"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "shell"))
sys.path.insert(0, HERE)
from netns import enter_private_namespace  # noqa: E402
from memory_store import conversation_id, messages, write_memory_store  # noqa: E402
from paired import run_pairs, spread  # noqa: E402
from window import Window  # noqa: E402
from x11_windows import find_window  # noqa: E402

enter_private_namespace()

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build"))
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
TARGET_MS = 50
WORDS = {"words": 14, "spread": 30, "quoted": False}  # shorter messages than the load benchmarks'


class Keys(threading.Thread):
    """Presses Shift every 10 ms on its own X connection until stopped; notes each press."""

    def __init__(self, name):
        super().__init__(daemon=True)
        self.d = display.Display(name)
        self.code = self.d.keysym_to_keycode(XK.string_to_keysym("Shift_L"))
        self.sent = []
        self.stop = threading.Event()

    def run(self):
        while not self.stop.is_set():
            self.sent.append(time.time() * 1000)
            xtest.fake_input(self.d, X.KeyPress, self.code)
            xtest.fake_input(self.d, X.KeyRelease, self.code)
            self.d.sync()
            self.stop.wait(0.01)


STORES = [  # (label, messages per conversation, sentence shape)
    ("1000 conversations x 50 messages", 50, {}),
    ("1000 conversations x 200 messages", 200, WORDS),
]


def measure(label, count, words):
    window = Window(build)
    try:
        size = write_memory_store(os.path.join(window.data_home, "Corvane", "memory.json"), count=count, **words)
        # The page loaded the store at its start; the list is drawn once the chat is in view.
        window.js("await loadMemory(); showScreen('chat-screen'); renderHistoryList(); return true;")
        d = display.Display(window.display)
        w = find_window(d, "Corvane", timeout=60, pid=window.proc.pid)
        if w is None:
            raise SystemExit("no window titled Corvane")
        geo = w.get_geometry()
        origin = w.translate_coords(d.screen().root, 0, 0)
        xtest.fake_input(d, X.MotionNotify, x=-origin.x + geo.width // 2, y=-origin.y + 10)
        w.set_input_focus(X.RevertToParent, X.CurrentTime)
        d.sync()
        window.js("window.__keys = []; window.addEventListener('keydown', () => "
                  "window.__keys.push(performance.timeOrigin + performance.now()), true); return true;")
        rounds_done = [0]

        def keys_during(start, done):
            """Key latencies (ms) of the keys sent from `start()` until `done()` holds; and that span."""
            window.js("window.__keys.length = 0; return true;")
            keys = Keys(window.display)
            keys.start()
            t0 = time.time() * 1000
            start()
            while not done():
                time.sleep(0.02)
            t1 = time.time() * 1000
            keys.stop.set()
            keys.join()
            deadline = time.monotonic() + 30
            while (seen := window.js("return window.__keys;")) and len(seen) < len(keys.sent) and \
                    time.monotonic() < deadline:
                time.sleep(0.05)
            if len(seen) != len(keys.sent):
                raise SystemExit(f"{len(keys.sent)} keys sent, {len(seen)} reached the page")
            return [b - a for a, b in zip(keys.sent, seen) if t0 <= a <= t1], t1 - t0

        def with_save():
            # The conversation in view is a stored one that has just had an answer: its whole
            # list of messages, changed, as the page holds it.
            rounds_done[0] += 1
            conversation = json.dumps(messages(5000 + rounds_done[0], count, **words))

            def start():
                window.send("js window.__saved = null; "
                            f"Turn.enter(makeHome({conversation}, '{conversation_id(500)}', [])); "
                            "const t0 = performance.now(); saveCurrentConversation().then(() => { "
                            "window.__saved = performance.now() - t0; }); return true;")
                window.js_answer()
            lat, span = keys_during(start, lambda: window.js("return window.__saved !== null;"))
            waited = window.js("return window.__saved;")
            shown = window.js(f"const e = document.querySelector('#history-list .history-item'); "
                              f"return e ? [e.dataset.id, e.querySelector('.history-item-meta').textContent] : null;")
            if not shown or shown[0] != conversation_id(500) or f"{count - 2} messaggi" not in shown[1]:
                raise SystemExit(f"the list does not show the saved conversation first: {shown}")
            return lat, waited

        def idle():
            end = time.monotonic() + 1.0
            return keys_during(lambda: None, lambda: time.monotonic() > end)

        pairs = run_pairs(rounds, with_save, idle)
    finally:
        window.close()

    during = [x for (lat, _), _ in pairs for x in lat]
    quiet = [x for _, (lat, _) in pairs for x in lat]
    saves = [span for (_, span), _ in pairs]
    worst = max(during)
    print(f"memory.json: {label}, {size / 1e6:.1f} MB; {rounds} rounds after a warm-up, "
          f"a round with a save and one without taking turns; load average {os.getloadavg()[0]:.2f}")
    print(f"  the save after an answer as the page waits for it: {spread(saves)} ms")
    print(f"  key latency during the save ({len(during)} keys): {spread(during)} ms, "
          f"95th percentile {statistics.quantiles(during, n=20)[-1]:.1f} ms")
    print(f"  key latency without a save ({len(quiet)} keys):  {spread(quiet)} ms")
    print(f"  worst key latency during a save: {worst:.1f} ms (target <= {TARGET_MS} ms): "
          f"{'met' if worst <= TARGET_MS else 'MISSED'}")


for label, count, words in STORES:
    measure(label, count, words)
