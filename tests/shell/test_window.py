"""The real window under Xvfb (scripts/test starts Xvfb inside the test's own network
namespace): the shell's checks from inside the page, the held answers without our
web-process extension and with WebKit's sandbox on, then the real app seen from outside,
also as installed."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

from Xlib import display

from x11_windows import close_window, descendants, find_window, wait_for, web_processes, window_pid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes"))
import netns  # noqa: E402

BUILD = os.environ.get("CORVANE_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))

# The page's own SQL dialog call; a login reached this way prepares the client's private
# folder in the runtime folder.
SQL_CONNECT = ("window.__CORVANE__.core.invoke('sql_connect', {server: 'localhost', database: 'negozio', "
               "authMethod: 'sql', username: 'corvane', password: 'segreto', trustServerCertificate: true});")
# In a network namespace of its own: a server on port 1433 that takes the connection and
# never answers, so the login is still waiting when the app is asked to end.
SILENT_SERVER = ("import socket, sys\n"
                 "s = socket.socket(); s.bind(('127.0.0.1', 1433)); s.listen(8)\n"
                 "open(sys.argv[1], 'w').close()\n"
                 "held = []\n"
                 "while True: held.append(s.accept()[0])\n")
IN_NAMESPACE = ('ip link set lo up; /usr/bin/python3 -c "$0" "$1" & '
                'for i in $(seq 100); do [ -e "$1" ] && break; sleep 0.1; done; exec "$2"')


class WindowTest(unittest.TestCase):
    def test_shell_checks_inside_the_page(self):
        r = subprocess.run([os.path.join(BUILD, "tests", "corvane-shell-test")], capture_output=True, text=True,
                           timeout=400)
        sys.stdout.write(r.stdout)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn(" 0 failed", r.stdout)

    def run_shell_test(self, program, *args, env=None, prefix=()):
        r = subprocess.run([*prefix, program, *args], capture_output=True, text=True, timeout=400, env=env)
        sys.stdout.write(r.stdout)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr[-3000:])
        self.assertIn(" 0 failed", r.stdout)

    def test_held_answers_by_fetch_where_the_extension_is_missing(self):
        # A copy of the program with no extension beside it, one folder up or where it
        # would be installed: the page fetches every held answer, with the same answers.
        with tempfile.TemporaryDirectory(prefix="corvane-no-extension-") as tmp:
            where = os.path.join(tmp, "a", "b")
            os.makedirs(where)
            program = shutil.copy(os.path.join(BUILD, "tests", "corvane-shell-test"), where)
            self.run_shell_test(program, "--hand-over", "fetch")

    def test_held_answers_through_the_extension_in_the_sandbox(self):
        # As the app runs for the user: WebKit's sandbox on, in a root without a container's
        # marker file, as on a desktop.
        env = dict(os.environ)
        env.pop("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", None)
        self.run_shell_test(os.path.join(BUILD, "tests", "corvane-shell-test"), "--hand-over", "extension",
                            "--sandboxed", env=env,
                            prefix=("unshare", "--mount", "--fork", "--", "bash", "-c",
                                    netns.WITHOUT_CONTAINER_MARKER, "desktop"))

    def test_installed_app_loads_its_extension(self):
        with tempfile.TemporaryDirectory(prefix="corvane-installed-") as tmp:
            prefix = os.path.join(tmp, "prefix")
            subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
            installed = [os.path.join(root, name) for root, _, names in os.walk(prefix) for name in names
                         if name == "corvane-web-extension.so"]
            self.assertEqual(len(installed), 1, installed)
            env = dict(os.environ, HOME=tmp, XDG_DATA_HOME=os.path.join(tmp, "data"))
            app = subprocess.Popen([os.path.join(prefix, "bin", "corvane")], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
            d = display.Display()
            try:
                w = find_window(d, "Corvane", timeout=120, pid=app.pid)
                self.assertIsNotNone(w, "no window titled Corvane appeared")
                web = wait_for("the web process", lambda: web_processes(app.pid))

                def mapped():
                    with open(f"/proc/{web[0][0]}/maps") as f:
                        return installed[0] in f.read()
                wait_for("the installed extension in the page's process", mapped, timeout=60)
                close_window(d, w)
                app.wait(timeout=20)
                self.assertEqual(app.returncode, 0)
            finally:
                d.close()
                if app.poll() is None:
                    app.kill()
                    app.wait()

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

    def test_every_way_out_removes_the_private_sql_folder(self):
        """Closing the window, or a SIGTERM, while a login from the page waits for the
        server: the app ends and the client's private folder is gone."""
        for way in ("close", "SIGTERM"):
            with self.subTest(way=way), tempfile.TemporaryDirectory(prefix="corvane-ways-out-") as tmp:
                runtime = os.path.join(tmp, "runtime")
                os.mkdir(runtime, 0o700)
                # A session bus of the test's own, on a path the app's namespace reaches: without
                # one GLib would launch a bus (and it an accessibility bus) that outlives the test.
                bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                                        f"--address=unix:path={tmp}/bus"], stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL, text=True)
                self.addCleanup(lambda bus=bus: (bus.kill(), bus.wait()))
                bus_address = bus.stdout.readline().strip()
                env = dict(os.environ, HOME=tmp, XDG_DATA_HOME=os.path.join(tmp, "data"), XDG_RUNTIME_DIR=runtime,
                           DBUS_SESSION_BUS_ADDRESS=bus_address,
                           GTK_MODULES=os.path.join(BUILD, "tests", "corvane-page-script.so"),
                           CORVANE_TEST_PAGE_SCRIPT=SQL_CONNECT)
                app = subprocess.Popen(["unshare", "--net", "--fork", "bash", "-c", IN_NAMESPACE, SILENT_SERVER,
                                        os.path.join(tmp, "listening"), os.path.join(BUILD, "corvane")],
                                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       start_new_session=True)
                d = display.Display()
                try:
                    w = find_window(d, "Corvane", timeout=120, pid=lambda: descendants(app.pid))
                    self.assertIsNotNone(w, "no window titled Corvane appeared")
                    folders = lambda: [n for n in os.listdir(runtime) if n.startswith("corvane-tds-")]  # noqa: E731
                    wait_for("the private folder of the SQL client", folders, timeout=60)
                    if way == "close":
                        close_window(d, w)
                    else:
                        os.kill(window_pid(d, w), signal.SIGTERM)
                    # unshare ends as the app did.
                    self.assertEqual(app.wait(timeout=20), 0 if way == "close" else -signal.SIGTERM)
                    self.assertEqual(folders(), [])
                finally:
                    d.close()
                    try:
                        os.killpg(app.pid, signal.SIGKILL)  # the silent server with it
                    except ProcessLookupError:
                        pass
                    app.wait()
                    bus.terminate()
                    bus.wait()


if __name__ == "__main__":
    unittest.main(verbosity=2)
