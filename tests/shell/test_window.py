"""The real window under Xvfb (scripts/test starts Xvfb inside the test's own network
namespace): the shell's checks from inside the page, then the real app seen from outside."""
import os
import subprocess
import sys
import time
import unittest

from Xlib import X, display, protocol

BUILD = os.environ.get("CORVANE_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))


def find_window(d, title, timeout=30.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        stack = [d.screen().root]
        while stack:
            w = stack.pop()
            try:
                name = w.get_wm_name()
                children = w.query_tree().children
            except Exception:
                continue
            if name == title and w.get_attributes().map_state == X.IsViewable:
                return w
            stack.extend(children)
        time.sleep(0.2)
    return None


class WindowTest(unittest.TestCase):
    def test_shell_checks_inside_the_page(self):
        r = subprocess.run([os.path.join(BUILD, "tests", "corvane-shell-test")], capture_output=True, text=True,
                           timeout=400)
        sys.stdout.write(r.stdout)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn(" 0 failed", r.stdout)

    def test_real_app_window_and_prompt_close(self):
        env = dict(os.environ, HOME=os.environ.get("XDG_RUNTIME_DIR", "/tmp"))
        app = subprocess.Popen([os.path.join(BUILD, "corvane")], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
        try:
            d = display.Display()
            w = find_window(d, "Corvane", timeout=120)
            self.assertIsNotNone(w, "no window titled Corvane appeared")
            geo = w.get_geometry()
            self.assertEqual((geo.width, geo.height), (1000, 700))
            hints = w.get_wm_normal_hints()
            self.assertEqual((hints.min_width, hints.min_height), (600, 500))
            self.assertEqual(w.get_wm_class()[0], "corvane")
            # Close it as a window manager would; the process must end promptly.
            wm_protocols = d.intern_atom("WM_PROTOCOLS")
            wm_delete = d.intern_atom("WM_DELETE_WINDOW")
            ev = protocol.event.ClientMessage(window=w, client_type=wm_protocols, data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
            w.send_event(ev, event_mask=X.NoEventMask)
            d.flush()
            app.wait(timeout=20)
            self.assertEqual(app.returncode, 0)
        finally:
            if app.poll() is None:
                app.kill()
                app.wait()


if __name__ == "__main__":
    unittest.main(verbosity=2)
