"""The shell's real window for the Python benchmarks (bench-window_bridge): the app's page
and command table, on its own Xvfb when DISPLAY is not set, with home and data folders of
its own and WebKit's sandbox off (as in the test run) unless the caller set it or asks for
it as the app runs (`sandbox=True`: the variable that turns it off is dropped, and the
caller's namespace has no container marker, `netns.hide_container_marker`). The caller
enters its private network namespace first (the page scans the network at start-up)."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "shell"))
from netns import stop_pid, wait_ended  # noqa: E402
from x11_windows import descendants, web_processes  # noqa: E402


def build_targets(build, *targets):
    """Brings the programs up to date when `build` is a build folder (not a copy of one)."""
    if os.path.exists(os.path.join(build, "build.ninja")):
        subprocess.run(["cmake", "--build", build, "--target", *targets], check=True, stdout=subprocess.DEVNULL)


class Window:
    def __init__(self, build, data_home=None, sandbox=False):
        self.tmp = tempfile.mkdtemp(prefix="corvane-bench-window-")
        self.started = []
        self.log = open(os.path.join(self.tmp, "stderr.log"), "w")
        env = dict(os.environ)
        if sandbox:
            env.pop("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", None)
        else:
            env.setdefault("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1")
        home = os.path.join(self.tmp, "home")
        self.data_home = data_home or os.path.join(home, "data")
        env.update(NO_AT_BRIDGE="1", GDK_BACKEND="x11", HOME=home, XDG_DATA_HOME=self.data_home,
                   XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"),
                   XDG_RUNTIME_DIR=os.path.join(self.tmp, "run"))
        for key in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
            os.makedirs(env[key], exist_ok=True)
        os.mkdir(env["XDG_RUNTIME_DIR"], 0o700)
        if not env.get("DISPLAY"):
            rd, wd = os.pipe()
            self.started.append(subprocess.Popen(["Xvfb", "-displayfd", str(wd), "-screen", "0", "1280x1024x24",
                                                  "-nolisten", "tcp"], pass_fds=(wd,), stdout=self.log,
                                                 stderr=self.log))
            os.close(wd)
            with os.fdopen(rd) as f:
                env["DISPLAY"] = ":" + f.readline().strip()
        self.display = env["DISPLAY"]
        # A session bus of its own: without one GLib launches a bus (and that bus an
        # accessibility bus) that outlives the window.
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                                f"--address=unix:path={self.tmp}/bus"], stdout=subprocess.PIPE, stderr=self.log,
                               text=True)
        self.started.append(bus)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        build_targets(build, "bench-window_bridge")
        self.proc = subprocess.Popen([os.path.join(build, "bench", "bench-window_bridge")], env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log)
        self.started.append(self.proc)
        if self._line() != "ready":
            raise RuntimeError("the window did not load its page: " + self.stderr())

    def sandboxed(self):
        """Whether the page's web process runs under bwrap (it is up once the page loaded)."""
        found = web_processes(self.proc.pid)
        return bool(found) and all(under for _, under in found)

    def _line(self):
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("the window ended: " + self.stderr())
        return line.decode().rstrip("\n")

    def send(self, request):
        self.proc.stdin.write(request.encode() + b"\n")
        self.proc.stdin.flush()

    def ask(self, request):
        self.send(request)
        return self._line()

    def js(self, body):
        """Runs `body` as an async function in the page; its result, decoded."""
        self.send("js " + body)
        return self.js_answer()

    def js_answer(self):
        """The result of a `js` request sent before."""
        answer = self._line()
        if answer.startswith("thrown: ") or answer.startswith("JS error: "):
            raise RuntimeError(answer)
        return json.loads(answer)

    def stderr(self):
        self.log.flush()
        with open(self.log.name) as f:
            return f.read()[-4000:]

    def close(self):
        helpers = descendants(self.proc.pid)  # the web and network processes WebKit started
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        for p in reversed(self.started):
            if p.poll() is None:
                p.terminate()
            p.wait()
        # They end once their connection to the window is gone.
        for pid in helpers:
            if not wait_ended(pid, 10):
                stop_pid(pid, 5)
        self.log.close()
        shutil.rmtree(self.tmp, ignore_errors=True)
