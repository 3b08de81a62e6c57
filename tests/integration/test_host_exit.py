"""Every way out of the command host clears what it left on the machine: end of input and
SIGTERM, SIGINT and SIGHUP, the signals also while a SQL login waits for its server and a
shell command runs. A login prepares the SQL client's private folder in the runtime
folder; afterwards that folder is gone and no child is left.

Runs itself in a network namespace of its own, with loopback servers on port 1433."""
import os
import shutil
import signal
import socket
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes"))
import netns  # noqa: E402

netns.enter_private_namespace()

from host import Host  # noqa: E402

# A run started with these ignored would pass that on to the host, which keeps them so.
for _sig in (signal.SIGINT, signal.SIGHUP):
    if signal.getsignal(_sig) == signal.SIG_IGN:
        signal.signal(_sig, signal.SIG_DFL)


def serve(address, hold):
    """A server on port 1433 that keeps every connection open without a word (`hold`),
    or closes it at once."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((address, 1433))
    s.listen(16)
    held = []

    def run():
        while True:
            c, _ = s.accept()
            if hold:
                held.append(c)
            else:
                c.close()

    threading.Thread(target=run, daemon=True).start()


def connect_args(server):
    return {"server": server, "database": "negozio", "authMethod": "sql", "username": "corvane",
            "password": "segreto", "trustServerCertificate": True}


def wait_until(what, predicate, limit=60):
    deadline = time.monotonic() + limit
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("no " + what)
        time.sleep(0.05)


def gone(pid):
    """Ended: no such process, or only a zombie waiting for its new parent."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


class WaysOut(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        serve("127.0.0.1", hold=True)
        serve("127.0.0.2", hold=False)

    def start(self):
        """A host with a runtime folder of its own; both go when the test ends."""
        tmp = tempfile.mkdtemp(prefix="corvane-host-exit-")
        runtime = os.path.join(tmp, "runtime")
        os.mkdir(runtime, 0o700)
        h = Host(env=dict(os.environ, XDG_RUNTIME_DIR=runtime, HOME=tmp))
        self.addCleanup(shutil.rmtree, tmp)
        self.addCleanup(lambda: h.close(kill=h.proc.poll() is None))
        folders = lambda: [n for n in os.listdir(runtime) if n.startswith("corvane-tds-")]  # noqa: E731
        return h, tmp, runtime, folders

    def test_end_of_input(self):
        h, _, runtime, folders = self.start()
        self.assertIn("SQL Server non riuscita", h.error("sql_connect", connect_args("127.0.0.2")))
        self.assertEqual(len(folders()), 1)
        h.proc.stdin.close()
        self.assertEqual(h.proc.wait(30), 0)
        self.assertEqual(os.listdir(runtime), [])

    def test_signals_while_a_login_and_a_command_run(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                h, tmp, runtime, folders = self.start()
                marker = os.path.join(tmp, "pid")
                h.ok("set_allow_dangerous", {"allow": True})
                h.send("execute_tool", {"toolCall": {"tool_name": "shell_execute", "parameters": {
                    "command": "echo $$ > '%s'.tmp; mv '%s'.tmp '%s'; exec sleep 600" % (marker, marker, marker)},
                    "raw_text": "{}"}})
                h.send("sql_connect", connect_args("localhost"))
                wait_until("shell command", lambda: os.path.exists(marker))
                wait_until("private folder", folders)
                with open(marker) as f:
                    child = int(f.read())
                h.proc.send_signal(sig)
                self.assertEqual(h.proc.wait(30), -sig)
                self.assertEqual(os.listdir(runtime), [])
                wait_until("end of the shell command", lambda: gone(child), limit=30)


if __name__ == "__main__":
    unittest.main(verbosity=2)
