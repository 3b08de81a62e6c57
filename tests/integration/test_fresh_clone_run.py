"""The README's run commands exactly as written, from a fresh clone of the committed HEAD, on
an X display of the test's own. `scripts/run --isolated` builds the app from nothing and
opens the 1000 x 700 window titled Corvane for an ordinary account, with the page inside
WebKit's sandbox and a network namespace holding only loopback; then for root; then plain
`scripts/run` for an account that may not create user namespaces, where the page must
start without the sandbox. Each time scripts/run or the app says in one line what is off,
and the page's first scan finds the library modules the build put beside the app."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "fakes"))
sys.path.insert(0, os.path.join(HERE, "..", "shell"))
import netns  # noqa: E402

netns.enter_private_namespace()
# A socket folder of our own: with -displayfd an X server in another network namespace
# would take the suite's display number and replace its socket.
os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
netns.sh("mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix")

from Xlib import display  # noqa: E402

from host import SOURCE  # noqa: E402
from x11_windows import close_window, descendants, find_window, wait_for, web_processes, window_pid  # noqa: E402

USER = 65534  # nobody
BUILD_MINUTES = 45

WITHOUT_CONTAINER_MARKER = netns.WITHOUT_CONTAINER_MARKER


def mapped(pid):
    with open(f"/proc/{pid}/maps") as f:
        return {line.split()[-1] for line in f if "/" in line}


def git(*args, cwd=None):
    return subprocess.run(["git", "-c", "safe.directory=*", *args], cwd=cwd, check=True, capture_output=True,
                          text=True).stdout.strip()


class FreshCloneRunTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="corvane-fresh-clone-")
        os.chmod(self.tmp, 0o755)
        self.clone = os.path.join(self.tmp, "corvane")
        head = git("rev-parse", "HEAD", cwd=SOURCE)
        git("clone", "--quiet", "--no-hardlinks", SOURCE, self.clone)
        git("checkout", "--quiet", "--detach", head, cwd=self.clone)
        subprocess.run(["chown", "-R", f"{USER}:{USER}", self.clone], check=True)

        self.xvfb_log = open(os.path.join(self.tmp, "xvfb.log"), "w")
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                                      "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                                     stdout=self.xvfb_log, stderr=subprocess.STDOUT)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            self.display_name = ":" + f.readline().strip()
        self.display = display.Display(self.display_name)

    def tearDown(self):
        self.display.close()
        self.xvfb.terminate()
        self.xvfb.wait()
        self.xvfb_log.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def home(self, name, uid):
        home = os.path.join(self.tmp, name)
        runtime = os.path.join(home, "runtime")
        os.makedirs(runtime, mode=0o700)
        for path in (home, runtime):
            os.chown(path, uid, uid)
        return home, runtime

    def run_and_close(self, name, uid, command, sandboxed, lines, inside=()):
        """Runs `command` in the clone as `uid` (through `inside`), waits for its window,
        checks what runs behind it and closes it."""
        home, runtime = self.home(name, uid)
        env = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "HOME": home,
               "XDG_RUNTIME_DIR": runtime, "DISPLAY": self.display_name, "LANG": "C.UTF-8"}
        account = [] if uid == 0 else ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", "--"]
        cmd = ["unshare", "--mount", "--fork", "--", "bash", "-c", WITHOUT_CONTAINER_MARKER, "desktop",
               *account, *inside, *command]
        out_path = os.path.join(self.tmp, name + ".log")
        with open(out_path, "w") as out:
            run = subprocess.Popen(cmd, cwd=self.clone, env=env, stdout=out, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        try:
            window = None
            deadline = time.monotonic() + BUILD_MINUTES * 60
            while window is None and run.poll() is None and time.monotonic() < deadline:
                # Only a window of this run: one of an earlier, killed run may still be up.
                window = find_window(self.display, "Corvane", timeout=5, pid=lambda: descendants(run.pid))
            with open(out_path) as f:
                log = f.read()
            self.assertIsNotNone(window, f"no window (status {run.poll()}):\n{log[-4000:]}")
            geometry = window.get_geometry()
            self.assertEqual((geometry.width, geometry.height), (1000, 700))

            # The window belongs to the clone's own app, run by the account; --isolated puts
            # it in a network namespace with nothing but loopback.
            app = window_pid(self.display, window)
            self.assertEqual(os.readlink(f"/proc/{app}/exe"), os.path.join(self.clone, "build", "corvane"))
            self.assertEqual(os.stat(f"/proc/{app}").st_uid, uid)
            if "--isolated" in command:
                self.assertNotEqual(os.readlink(f"/proc/{app}/ns/net"), os.readlink("/proc/self/ns/net"))
                with open(f"/proc/{app}/net/dev") as f:
                    links = [line.split(":")[0].strip() for line in f.readlines()[2:]]
                self.assertEqual(links, ["lo"])

            # The app made its data folder at start, as the account.
            folder = os.path.join(home, ".local", "share", "Corvane")
            self.assertTrue(os.path.isdir(folder), log[-4000:])
            self.assertEqual(os.stat(folder).st_uid, uid)
            try:
                web = wait_for("the web process", lambda: web_processes(app), timeout=60)
            except AssertionError:
                with open(out_path) as f:
                    self.fail(f"no web process:\n{f.read()[-4000:]}")
            self.assertEqual({under_bwrap for _, under_bwrap in web}, {sandboxed})
            # The page's scan at start-up opened the library modules the build put beside the app.
            modules = [os.path.join(self.clone, "build", name) for name in ("corvane-http.so", "corvane-mdns.so")]
            wait_for("the app's library modules", lambda: all(m in mapped(app) for m in modules), timeout=60)
            # What scripts/run and the app told the user, one line each.
            with open(out_path) as f:
                said = [line.split(": ", 1)[1] for line in f.read().splitlines()
                        if line.startswith(("scripts/run: ", "corvane: "))]
            self.assertEqual(len(said), len(lines), said)
            for line, start in zip(said, lines):
                self.assertTrue(line.startswith(start), (line, start))

            close_window(self.display, window)
            self.assertEqual(run.wait(timeout=60), 0, log[-4000:])
        finally:
            if run.poll() is None:
                os.killpg(run.pid, signal.SIGKILL)
                run.wait()

    def test_readme_run_commands_from_a_fresh_clone(self):
        # An account that may not create user namespaces (one left for the account's own
        # ids, none for WebKit's sandbox).
        no_namespaces = ["unshare", "--user", "--map-root-user", "--fork", "--", "sh", "-c",
                         'echo 1 >/proc/sys/user/max_user_namespaces && '
                         f'exec unshare --user --map-user={USER} --map-group={USER} -- "$@"', "limited"]
        isolated = "mDNS discovery is off inside the private namespace"
        runs = [
            # The ordinary account builds the clone from nothing; the others find it built.
            ("isolated-user", USER, ["scripts/run", "--isolated"], True, [isolated], ()),
            ("isolated-root", 0, ["scripts/run", "--isolated"], True, [isolated], ()),
            ("plain-user-without-namespaces", USER, ["scripts/run"], False,
             ["mDNS discovery is off: ", "WebKit's sandbox (bubblewrap) cannot start"], no_namespaces),
        ]
        for name, uid, command, sandboxed, lines, inside in runs:
            with self.subTest(name):
                self.run_and_close(name, uid, command, sandboxed, lines, inside)

if __name__ == "__main__":
    unittest.main()
