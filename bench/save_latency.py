#!/usr/bin/python3
"""Input latency while the page saves a conversation into a memory store of 1,000
conversations x 200 messages (about 65 MB): the shell's real window with the app's page and
command table (bench/window.py); key presses come through the X server (XTest) every 10 ms,
and the page notes when each reaches its keydown listener. A round with a save (the page's
update_conversation_in_memory, as after every answer) and a round without one take turns;
the first pair is a warm-up. Prints the save's time and the keys' latency in both.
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


window = Window(build)
try:
    size = write_memory_store(os.path.join(window.data_home, "Corvane", "memory.json"), count=200, **WORDS)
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
    conversation = json.dumps(messages(5000, 200, **WORDS))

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
        def start():
            # The page does not wait for the save here; the answer to this request comes
            # whenever the window is free to give it.
            window.send("js window.__saved = false; window.__CORVANE__.core.invoke('update_conversation_in_memory', "
                        f"{{id: '{conversation_id(500)}', messages: {conversation}}}).then(() => {{ window.__saved = true; }});"
                        " return true;")
            window.js_answer()
        return keys_during(start, lambda: window.js("return window.__saved;"))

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
print(f"memory.json: 1000 conversations x 200 messages, {size / 1e6:.1f} MB; {rounds} rounds after a warm-up, "
      f"a round with a save and one without taking turns")
print(f"  update_conversation_in_memory as the page waits for it: {spread(saves)} ms")
print(f"  key latency during the save ({len(during)} keys): {spread(during)} ms, "
      f"95th percentile {statistics.quantiles(during, n=20)[-1]:.1f} ms")
print(f"  key latency without a save ({len(quiet)} keys):  {spread(quiet)} ms")
print(f"  worst key latency during a save: {worst:.1f} ms (target <= {TARGET_MS} ms): "
      f"{'met' if worst <= TARGET_MS else 'MISSED'}")
