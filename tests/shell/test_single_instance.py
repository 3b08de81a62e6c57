"""Two starts of the real app on one display and one data folder (scripts/test starts
Xvfb inside the test's own network namespace): with a session bus the second start raises
the first window and leaves; without one the second refuses to run, with one message.
Either way the second writes nothing and the first goes on."""
import os
import shutil
import subprocess
import tempfile
import unittest

from Xlib import X, display

from x11_windows import close_window, toplevels, wait_for

BUILD = os.environ.get("CORVANE_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
APP = os.path.join(BUILD, "corvane")


def snapshot(root):
    """Every name under a folder with its bytes (None for folders)."""
    out = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs:
            out[os.path.relpath(os.path.join(folder, name), root)] = None
        for name in files:
            with open(os.path.join(folder, name), "rb") as f:
                out[os.path.relpath(os.path.join(folder, name), root)] = f.read()
    return out


class SingleInstanceTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="corvane-instances-")
        self.data = os.path.join(self.tmp, "data")
        self.folder = os.path.join(self.data, "Corvane")  # the web view keeps its own beside it
        self.env = dict(os.environ, HOME=self.tmp, XDG_DATA_HOME=self.data, LANG="C.UTF-8")
        self.env.pop("DESKTOP_STARTUP_ID", None)
        self.procs = []
        self.d = display.Display()

    def tearDown(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.kill()
            p.wait()
            for stream in (p.stdout, p.stderr):
                if stream:
                    stream.close()
        self.d.close()
        shutil.rmtree(self.tmp)

    def start(self, cmd, **kw):
        p = subprocess.Popen(cmd, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
        self.procs.append(p)
        return p

    def first_instance(self):
        first = self.start([APP])
        [window] = wait_for("the first window", lambda: toplevels(self.d, first.pid))
        geo = window.get_geometry()
        self.assertEqual((geo.width, geo.height), (1000, 700))
        # The lock on the data folder is taken before the window opens: the folder exists.
        wait_for("the data folder", lambda: os.path.isdir(self.folder))
        return first, window

    def assert_still_working(self, first, window):
        self.assertIsNone(first.poll())
        self.assertEqual(toplevels(self.d, first.pid), [window])
        close_window(self.d, window)
        self.assertEqual(first.wait(timeout=20), 0)

    def test_with_a_session_bus_the_second_start_raises_the_first(self):
        bus = self.start(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                          f"--address=unix:path={self.tmp}/bus"])
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        first, window = self.first_instance()

        # Something else covers it and has the focus.
        root = self.d.screen().root
        cover = root.create_window(0, 0, 1280, 1024, 0, self.d.screen().root_depth, X.InputOutput, X.CopyFromParent,
                                   background_pixel=self.d.screen().black_pixel)
        cover.map()
        cover.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.d.sync()
        stack = root.query_tree().children
        self.assertLess(stack.index(window), stack.index(cover))
        before = snapshot(self.folder)

        second = self.start([APP])
        self.assertEqual(second.wait(timeout=60), 0, second.stderr.read().decode())
        wait_for("the first window on top", lambda: (lambda s: s.index(window) > s.index(cover))(
            root.query_tree().children))
        self.assertEqual(snapshot(self.folder), before)
        cover.destroy()
        self.d.sync()
        self.assert_still_working(first, window)

    def test_without_a_session_bus_the_second_start_refuses_to_write(self):
        # An unreachable bus: GLib neither finds one nor launches one for the display.
        self.env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={self.tmp}/no-bus"
        first, window = self.first_instance()
        before = snapshot(self.folder)

        second = self.start([APP])
        [dialog] = wait_for("the refusal", lambda: toplevels(self.d, second.pid), timeout=60)
        self.assertEqual(dialog.get_wm_name(), "Corvane")
        self.assertNotEqual((dialog.get_geometry().width, dialog.get_geometry().height), (1000, 700))
        close_window(self.d, dialog)
        self.assertEqual(second.wait(timeout=20), 101)
        message = (f"Corvane è già in esecuzione con la cartella dati {self.data}/Corvane. Chiudi l'altra finestra "
                   "di Corvane prima di avviarlo di nuovo: due istanze aperte insieme perderebbero conversazioni e "
                   "impostazioni.")
        errors = second.stderr.read().decode()
        self.assertEqual(errors.count(message), 1, errors)
        self.assertEqual(snapshot(self.folder), before)
        self.assert_still_working(first, window)

        # Once the first has gone, a new start is the first again.
        again, window = self.first_instance()
        self.assert_still_working(again, window)


if __name__ == "__main__":
    unittest.main(verbosity=2)
