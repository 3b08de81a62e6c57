"""The real app under LANG=C.UTF-8, the default of many Debian installs and containers
(WebKit then reports the language "C", which no date or time formatting accepts): the
user connects with the keyboard, types a message and sends it with Ctrl+Enter, and the
fake model server receives it. The app and the fake server on 127.0.0.1:11434 run in a
network namespace of their own; keys and clicks come through the X server (XTest)."""
import json
import os
import signal
import subprocess
import tempfile
import unittest

from Xlib import X, XK, display
from Xlib.ext import xtest

from x11_windows import descendants, find_window, wait_for

BUILD = os.environ.get("CORVANE_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
SOURCE = os.environ.get("CORVANE_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))

SCRIPT = {
    "GET /api/tags": {"body": {"models": [{"name": "llama3:8b", "size": 4661224676}]}},
    "POST /api/chat": {"body": {"model": "llama3:8b", "message": {"role": "assistant", "content": "Ciao!"}, "done": True}},
}
TYPED = "ciao dal terminale"
ACCENT = (0, 122, 255)


def requests(log):
    if not os.path.exists(log):
        return []
    with open(log, encoding="utf-8") as f:
        # The fake may be half-way through its last line.
        return [json.loads(line) for line in f if line.endswith("\n") and line.strip()]


class Keyboard:
    def __init__(self, d):
        self.d = d

    def _code(self, name):
        return self.d.keysym_to_keycode(XK.string_to_keysym(name))

    def press(self, *names):
        """Presses the keys in order and releases them in reverse (a chord such as Control_L, Return)."""
        codes = [self._code(n) for n in names]
        for c in codes:
            xtest.fake_input(self.d, X.KeyPress, c)
        for c in reversed(codes):
            xtest.fake_input(self.d, X.KeyRelease, c)
        self.d.sync()

    def type(self, text):
        for ch in text:
            self.press("space" if ch == " " else ch)


class PlainLocaleTest(unittest.TestCase):
    def test_connect_and_send_under_c_utf8(self):
        with tempfile.TemporaryDirectory() as home:
            script = os.path.join(home, "script.json")
            log = os.path.join(home, "requests.log")
            with open(script, "w") as f:
                json.dump(SCRIPT, f)
            env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k != "LANGUAGE"}
            env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), LANG="C.UTF-8")
            fake = os.path.join(SOURCE, "tests", "fakes", "model_server.py")
            inner = ('ip link set lo up; /usr/bin/python3 "$0" --listen 127.0.0.1:11434 --script "$1" --log "$2" & '
                     'for i in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/11434) 2>/dev/null && break; sleep 0.1; done; '
                     '"$3"; rc=$?; kill %1; exit $rc')
            app = subprocess.Popen(["unshare", "--net", "--fork", "bash", "-c", inner, fake, script, log,
                                    os.path.join(BUILD, "corvane")],
                                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   start_new_session=True)
            try:
                self.run_user(log, lambda: descendants(app.pid))
            finally:
                # The whole group: the app runs under unshare and bash, which pass no signal on.
                os.killpg(app.pid, signal.SIGTERM)
                try:
                    app.wait(20)
                except subprocess.TimeoutExpired:
                    os.killpg(app.pid, signal.SIGKILL)
                    app.wait()

    def run_user(self, log, pids):
        d = display.Display()
        w = find_window(d, "Corvane", timeout=120, pid=pids)
        self.assertIsNotNone(w, "no window titled Corvane appeared")
        keys = Keyboard(d)
        geo = w.get_geometry()
        origin = w.translate_coords(d.screen().root, 0, 0)
        left, top = -origin.x, -origin.y
        # The pointer rests on the window and the window has the keyboard, as after a click.
        xtest.fake_input(d, X.MotionNotify, x=left + geo.width // 2, y=top + 10)
        w.set_input_focus(X.RevertToParent, X.CurrentTime)
        d.sync()
        # Start-up ends with the server scan, which probes the fake on the loopback.
        wait_for("the start-up scan", lambda: any(r["path"] == "/api/tags" for r in requests(log)), timeout=90)
        scans = len(requests(log))
        # Tab reaches the address field (the first field of the setup screen), Enter connects.
        keys.press("Tab")
        keys.press("Return")
        # Connecting probes the server, then loads its models.
        wait_for("the model list", lambda: len([r for r in requests(log)[scans:] if r["path"] == "/api/tags"]) >= 2, timeout=90)
        # The chat screen is in view once its input area is drawn at the bottom right.
        input_area = (geo.width - 6, geo.height - 6)
        wait_for("the chat screen", lambda: self.pixel(w, *input_area) == (245, 245, 247), timeout=60)
        # The message box spans the bottom of the main column; once it has the keyboard its
        # frame turns the accent colour.
        column = geo.width // 2 + 100
        xtest.fake_input(d, X.MotionNotify, x=left + column, y=top + geo.height - 70)
        xtest.fake_input(d, X.ButtonPress, 1)
        xtest.fake_input(d, X.ButtonRelease, 1)
        d.sync()
        wait_for("the focused message box", lambda: ACCENT in self.strip(w, column, geo.height - 160, 150), timeout=30)
        keys.type(TYPED)
        keys.press("Control_L", "Return")
        chat = wait_for("the chat request", lambda: [r for r in requests(log) if r["path"] == "/api/chat"], timeout=60)
        messages = json.loads(chat[0]["body"])["messages"]
        self.assertEqual(messages[-1], {"role": "user", "content": TYPED, "hidden": False, "timestamp": None})
        self.assertTrue(messages[0]["hidden"] and messages[0]["content"].startswith("IMPORTANTE:"), messages[0])

    @staticmethod
    def strip(w, x, y, height):
        """The colours of a one-pixel column of the window, top to bottom."""
        data = w.get_image(x, y, 1, height, X.ZPixmap, 0xffffffff).data
        return [(data[k + 2], data[k + 1], data[k]) for k in range(0, len(data), 4)]

    @classmethod
    def pixel(cls, w, x, y):
        return cls.strip(w, x, y, 1)[0]


if __name__ == "__main__":
    unittest.main(verbosity=2)
