"""The native dialogs of the real app, answered from the keyboard as a user does: the file
chooser with a path typed into it and Enter, then a question answered with Enter. The page
gets what was chosen, and the app writes nothing to its standard error meanwhile (GTK's
criticals and warnings included). Keys come through the X server (XTest); the app runs in a
network namespace of its own."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from Xlib import X, XK, display
from Xlib.ext import xtest

from x11_windows import descendants, find_window, wait_for

BUILD = os.environ.get("CORVANE_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))

# The page asks for a file, then asks a question; the value written is both answers.
PAGE_SCRIPT = ("const d = window.__CORVANE__.dialog;"
               "const file = await d.open({title: 'Scegli il file', multiple: false});"
               "const yes = await d.ask('Continuare?', {title: 'Domanda'});"
               "return JSON.stringify([file, yes]);")
KEYSYMS = {"/": "slash", ".": "period", "-": "minus"}


def press(d, name):
    code = d.keysym_to_keycode(XK.string_to_keysym(KEYSYMS.get(name, name)))
    xtest.fake_input(d, X.KeyPress, code)
    xtest.fake_input(d, X.KeyRelease, code)
    d.sync()


def focus(d, w):
    """The pointer on the window and the keyboard in it, as after a click."""
    geo = w.get_geometry()
    origin = w.translate_coords(d.screen().root, 0, 0)
    xtest.fake_input(d, X.MotionNotify, x=-origin.x + geo.width // 2, y=-origin.y + geo.height // 2)
    w.set_input_focus(X.RevertToParent, X.CurrentTime)
    d.sync()


class NativeDialogsTest(unittest.TestCase):
    def test_a_typed_path_and_enter_in_the_file_chooser_print_nothing(self):
        with tempfile.TemporaryDirectory() as home:
            # A folder and a file whose names the keyboard types without Shift (a temporary
            # folder's name may hold capitals and "_").
            folder = "/tmp/corvane-scelte-%d" % os.getpid()
            os.mkdir(folder)
            self.addCleanup(shutil.rmtree, folder, True)
            chosen = os.path.join(folder, "documento.txt")
            with open(chosen, "w") as f:
                f.write("testo\n")
            result = os.path.join(home, "result.json")
            # The chooser stores its own settings; the test run has no settings service.
            env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), NO_AT_BRIDGE="1",
                       GSETTINGS_BACKEND="memory",
                       GTK_MODULES=os.path.join(BUILD, "tests", "corvane-page-script.so"),
                       CORVANE_TEST_PAGE_SCRIPT=PAGE_SCRIPT, CORVANE_TEST_PAGE_RESULT=result,
                       CORVANE_TEST_PAGE_ASYNC="1")
            app = subprocess.Popen(["unshare", "--net", "--fork", "bash", "-c", "ip link set lo up; exec \"$0\"",
                                    os.path.join(BUILD, "corvane")], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True, start_new_session=True)
            d = display.Display()
            try:
                pids = lambda: descendants(app.pid)  # noqa: E731
                chooser = find_window(d, "Scegli il file", timeout=120, pid=pids)
                self.assertIsNotNone(chooser, "the file chooser never came up")
                focus(d, chooser)
                # A "/" opens the chooser's location field with it; the rest of the path follows.
                for ch in chosen:
                    press(d, ch)
                press(d, "Return")
                question = find_window(d, "Domanda", timeout=60, pid=pids)
                if question is not None:
                    focus(d, question)
                    press(d, "Return")
                    wait_for("the page's answers", lambda: os.path.exists(result), timeout=60)
            finally:
                d.close()
                os.killpg(app.pid, signal.SIGTERM)
                try:
                    _, err = app.communicate(timeout=20)
                except subprocess.TimeoutExpired:
                    os.killpg(app.pid, signal.SIGKILL)
                    _, err = app.communicate()
            printed = [line for line in err.splitlines() if "CRITICAL" in line or "WARNING" in line]
            self.assertIsNotNone(question, "the file chooser did not take the typed path; printed: " + err[-3000:])
            with open(result) as f:
                self.assertEqual(json.loads(f.read()), [chosen, True])
            self.assertEqual(printed, [], err[-3000:])


if __name__ == "__main__":
    unittest.main(verbosity=2)
