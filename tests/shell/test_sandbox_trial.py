"""The trial run of WebKit's sandbox as the real app makes it (scripts/test starts Xvfb inside
the test's own network namespace): it starts with the app and runs while the rest of
start-up goes on, here held up by a session bus that never answers; its answer decides
whether the page runs inside bwrap. A bwrap of the test's own, first on PATH, stands for the
trial and notes its arguments; WebKit itself starts /usr/bin/bwrap."""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

from Xlib import display

from x11_windows import close_window, descendants, find_window, wait_for, web_processes

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes"))
import netns  # noqa: E402

BUILD = os.environ.get("CORVANE_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
APP = os.path.join(BUILD, "corvane")
TRIAL = ["--unshare-all", "--die-with-parent", "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev", "true"]
CANNOT_START = "corvane: WebKit's sandbox (bubblewrap) cannot start for this user here; the page runs without it"


class SandboxTrialTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="corvane-trial-")
        bin_dir = os.path.join(self.tmp, "bin")
        os.mkdir(bin_dir)
        with open(os.path.join(bin_dir, "bwrap"), "w") as f:
            f.write('#!/bin/sh\nprintf "%s\\n" "$*" >>"$TRIAL_LOG"\nexit "$TRIAL_STATUS"\n')
        os.chmod(os.path.join(bin_dir, "bwrap"), 0o755)
        self.log = os.path.join(self.tmp, "trial.log")
        self.env = dict(os.environ, PATH=bin_dir + ":" + os.environ["PATH"], HOME=self.tmp,
                        XDG_DATA_HOME=os.path.join(self.tmp, "data"), LANG="C.UTF-8", TRIAL_LOG=self.log)
        # As the app runs for the user: the sandbox is not turned off from outside.
        self.env.pop("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", None)
        self.procs = []

    def tearDown(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGKILL)
            p.wait()
        shutil.rmtree(self.tmp)

    def start(self, cmd, **kw):
        p = subprocess.Popen(cmd, env=self.env, start_new_session=True, **kw)
        self.procs.append(p)
        return p

    def trials(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return f.read().splitlines()

    def test_the_trial_runs_while_start_up_waits_for_the_session_bus(self):
        # A bus that takes the connection and never answers: start-up stays in its
        # registration on the bus, and the trial has started all the same.
        path = os.path.join(self.tmp, "silent-bus")
        silent = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        silent.bind(path)
        silent.listen(4)
        self.addCleanup(silent.close)
        self.env.update(DBUS_SESSION_BUS_ADDRESS="unix:path=" + path, TRIAL_STATUS="0")
        app = self.start([APP], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertEqual(wait_for("the trial", self.trials, timeout=60), [" ".join(TRIAL)])
        self.assertIsNone(app.poll())

    def test_the_trial_decides_whether_the_page_runs_in_the_sandbox(self):
        d = display.Display()
        self.addCleanup(d.close)
        bus = self.start(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                          f"--address=unix:path={self.tmp}/bus"], stdout=subprocess.PIPE)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        bus.stdout.close()
        for status, sandboxed, said in (("0", True, []), ("1", False, [CANNOT_START])):
            with self.subTest(trial_status=status):
                self.env["TRIAL_STATUS"] = status
                err = os.path.join(self.tmp, f"stderr-{status}")
                # As on a desktop: a root without a container's marker file.
                with open(err, "w") as out:
                    run = self.start(["unshare", "--mount", "--fork", "--", "bash", "-c",
                                      netns.WITHOUT_CONTAINER_MARKER, "desktop", APP], stdout=out, stderr=out)
                window = find_window(d, "Corvane", timeout=120, pid=lambda: descendants(run.pid))
                self.assertIsNotNone(window, "no window")
                web = wait_for("the web process", lambda: web_processes(run.pid))
                self.assertEqual({under_bwrap for _, under_bwrap in web}, {sandboxed})
                close_window(d, window)
                self.assertEqual(run.wait(timeout=60), 0)
                with open(err) as f:
                    self.assertEqual([line for line in f.read().splitlines() if line.startswith("corvane: ")], said)
                self.assertEqual(self.trials()[-1], " ".join(TRIAL))


if __name__ == "__main__":
    unittest.main(verbosity=2)
