"""The real window under Xvfb (scripts/test starts Xvfb inside the test's own network
namespace): the shell's checks from inside the page, then the real app seen from outside."""
import os
import subprocess
import sys
import unittest

from Xlib import display

from x11_windows import close_window, find_window

BUILD = os.environ.get("CORVANE_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))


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
            w = find_window(d, "Corvane", timeout=120, pid=app.pid)
            self.assertIsNotNone(w, "no window titled Corvane appeared")
            geo = w.get_geometry()
            self.assertEqual((geo.width, geo.height), (1000, 700))
            hints = w.get_wm_normal_hints()
            self.assertEqual((hints.min_width, hints.min_height), (600, 500))
            self.assertEqual(w.get_wm_class()[0], "corvane")
            # Close it as a window manager would; the process must end promptly.
            close_window(d, w)
            app.wait(timeout=20)
            self.assertEqual(app.returncode, 0)
        finally:
            if app.poll() is None:
                app.kill()
                app.wait()


if __name__ == "__main__":
    unittest.main(verbosity=2)
