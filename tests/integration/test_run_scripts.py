"""scripts/discovery and scripts/isolated, as root and as an ordinary account, in network
and mount namespaces of the test's own: a private /run without D-Bus or avahi-daemon at
first, and a veth link to a namespace with a model server."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fakes"))
import netns  # noqa: E402
from markers import wait_for_file  # noqa: E402

netns.enter_private_namespace()

from host import BUILD, SOURCE, Host  # noqa: E402
from model_server import ModelServer  # noqa: E402

USER = 65534  # nobody: no sudo, no groups
# Debian's PATH for an ordinary account (/etc/login.defs): no /usr/sbin, where the daemon lies.
USER_PATH = "/usr/local/bin:/usr/bin:/bin:/usr/games"
TAGS = {"/api/tags": {"status": 200, "body": {"models": []}}}
LAN_SERVER = "http://10.77.5.10:11434"
OFF = "scripts/run: mDNS discovery is off: "


def daemon_pids():
    pids = {}
    for name, path in (("dbus", "/run/dbus/pid"), ("avahi", "/run/avahi-daemon/pid")):
        if os.path.exists(path):
            with open(path) as f:
                pids[name] = int(f.read().strip())
    return pids


class RunScriptsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Copies every account can run, wherever the checkout lies.
        cls.tmp = tempfile.mkdtemp(prefix="corvane-run-scripts-")
        os.chmod(cls.tmp, 0o755)
        for name in ("isolated", "discovery"):
            shutil.copy(os.path.join(SOURCE, "scripts", name), cls.tmp)
        cls.fake_server = shutil.copy(os.path.join(SOURCE, "tests", "fakes", "model_server.py"), cls.tmp)
        cls.host_program = shutil.copy(os.path.join(BUILD, "corvane-host"), cls.tmp)
        for module in ("corvane-http.so", "corvane-mdns.so"):  # found beside the program
            shutil.copy(os.path.join(BUILD, module), cls.tmp)
        cls.homes = {}
        for uid in (0, USER):
            home = os.path.join(cls.tmp, f"home-{uid}")
            os.mkdir(home, 0o700)
            os.chown(home, uid, uid)
            cls.homes[uid] = home
        cls.addClassCleanup(shutil.rmtree, cls.tmp, ignore_errors=True)
        # The daemons scripts/discovery starts write their pid files into the test's own /run.
        cls.addClassCleanup(netns.stop_pid_file, "/run/dbus/pid")
        cls.addClassCleanup(netns.stop_pid_file, "/run/avahi-daemon/pid")
        netns.add_peer("lan", "10.77.5.7/24", ["10.77.5.10/24"])
        cls.server = netns.RemoteServer("lan", ["10.77.5.10:11434"], TAGS)
        cls.addClassCleanup(cls.server.stop)
        cls.publisher = None

    @classmethod
    def tearDownClass(cls):
        if cls.publisher:
            cls.publisher.terminate()
            cls.publisher.wait()

    def env(self, uid):
        return {"PATH": os.environ["PATH"] if uid == 0 else USER_PATH, "HOME": self.homes[uid], "LANG": "C.UTF-8"}

    def as_account(self, uid, cmd):
        if uid == 0:
            return list(cmd)
        return ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", "--", *cmd]

    def run_as(self, uid, cmd, **kw):
        return subprocess.run(self.as_account(uid, cmd), env=self.env(uid), capture_output=True, text=True,
                              timeout=60, **kw)

    def script(self, name):
        return os.path.join(self.tmp, name)

    def test_1_discovery_needs_root_to_start_the_daemon(self):
        r = self.run_as(USER, [self.script("discovery")])
        self.assertEqual(r.returncode, 1)
        [line] = r.stderr.splitlines()
        self.assertTrue(line.startswith(OFF), line)
        self.assertIn("needs root", line)
        self.assertEqual(daemon_pids(), {})

    def test_2_discovery_starts_the_bus_and_the_daemon(self):
        r = self.run_as(0, [self.script("discovery")])
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        pids = daemon_pids()
        self.assertEqual(set(pids), {"dbus", "avahi"})
        # Running again, or as the ordinary account, finds them answering and starts nothing.
        for uid in (0, USER):
            with self.subTest(uid=uid):
                r = self.run_as(uid, [self.script("discovery")])
                self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(daemon_pids(), pids)

        # The app's own discovery reaches the daemon started this way.
        type(self).publisher = subprocess.Popen(["avahi-publish", "-s", "Nodo", "_nodara._tcp", "8080"],
                                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        netns.wait_resolved("_nodara._tcp", lambda records: any(r[2] == "Nodo" for r in records), "Nodo")
        host = Host(program=self.host_program)
        try:
            # A probe has 1.5 s; on a loaded machine the fake behind the link may answer later,
            # so a scan that misses it is repeated, as a user would press the scan again.
            for _ in range(3):
                result = host.ok("scan_services", timeout=40)
                if LAN_SERVER in result["ollama_servers"]:
                    break
        finally:
            host.close(kill=True)
        self.assertTrue(result["nodara_found"], result)
        self.assertEqual({s["name"] for s in result["nodara_services"]}, {"Nodo._nodara._tcp.local."})
        self.assertIn(LAN_SERVER, result["ollama_servers"])

    def test_3_isolated_reaches_only_loopback(self):
        # Outside: the link, the model server behind it and the announced node server are there.
        with urllib.request.urlopen(LAN_SERVER + "/api/tags", timeout=5) as r:
            self.assertEqual(r.status, 200)
        self.assertIn("avahi", daemon_pids())
        inside = (
            'cut -d: -f1 /proc/net/dev | tail -n +3 | tr -d " "; '
            'ip -o link show lo | grep -q ",UP" && echo up; id -u; id -g; '
            '[ -e /run/dbus/system_bus_socket ] && echo bus; '
            '/usr/bin/python3 -c "import socket; socket.create_connection((\'10.77.5.10\', 11434), 2)" '
            '2>/dev/null && echo lan; true')
        r = self.run_as(0, ["sh", "-c", inside])
        self.assertEqual(r.stdout.split()[-2:], ["bus", "lan"])  # what the probes see outside
        for uid in (0, USER):
            with self.subTest(uid=uid):
                r = self.run_as(uid, [self.script("isolated"), "sh", "-c", inside])
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout.split(), ["lo", "up", str(uid), str(uid)])

                # The app as the user meets it there: the account's own name, its own files,
                # and a start-up discovery that finds nothing of the network outside.
                host = Host(prefix=self.as_account(uid, [self.script("isolated")]), env=self.env(uid),
                            program=self.host_program)
                try:
                    profile = host.ok("get_user_profile")
                    folder = host.ok("get_data_directory")
                    result = host.ok("scan_services", timeout=40)
                finally:
                    host.close(kill=True)
                self.assertEqual(profile["username"], "root" if uid == 0 else "nobody")
                self.assertEqual(folder, os.path.join(self.homes[uid], ".local", "share", "Corvane"))
                self.assertEqual(os.stat(folder).st_uid, uid)
                self.assertEqual(result, {"nodara_found": False, "nodara_services": [], "ollama_servers": [],
                                          "recommended_backend": "ollama_local"})

    def test_4_a_model_server_of_the_users_own_inside_the_isolated_namespace(self):
        # What the README says to do with an Ollama of one's own, since the one outside is
        # not reachable from inside: its command, the app and the server swapped for the
        # command host and the fake.
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        found = re.search(r"`scripts/isolated sh -c '(ollama serve & build/corvane; kill \$!)'`", readme)
        self.assertIsNotNone(found, "the README's command for a model server inside the namespace")
        script = os.path.join(self.tmp, "tags.json")
        with open(script, "w") as f:
            json.dump(TAGS, f)
        os.chmod(script, 0o644)
        with ModelServer(TAGS, port=11434):
            for uid in (0, USER):
                with self.subTest(uid=uid):
                    outside = Host(prefix=self.as_account(uid, [self.script("isolated")]), env=self.env(uid),
                                   program=self.host_program)
                    try:
                        self.assertEqual(outside.error("connect_to_server", {"url": "http://localhost:11434"}),
                                         "Impossibile connettersi al server Ollama")
                    finally:
                        outside.close()

                    ready = os.path.join(self.homes[uid], "ready")
                    pid_file = os.path.join(self.homes[uid], "server.pid")
                    server = (f"/usr/bin/python3 {self.fake_server} --listen 127.0.0.1:11434 --script {script} "
                              f"--ready {ready}")
                    command = found.group(1).replace("ollama serve", server).replace(
                        "build/corvane;", f'echo $! > {pid_file}; "$0";')
                    inside = Host(prefix=self.as_account(uid, [self.script("isolated"), "sh", "-c", command]),
                                  env=self.env(uid), program=self.host_program)
                    try:
                        wait_for_file(ready)
                        self.assertIsNone(inside.ok("connect_to_server", {"url": "http://localhost:11434"}))
                        self.assertEqual(inside.ok("list_models"), [])
                    finally:
                        inside.close()
                    # The README's `kill $!` ends the server with the app.
                    with open(pid_file) as f:
                        pid = int(f.read())
                    ended = netns.wait_ended(pid)
                    netns.stop_pid(pid)
                    self.assertTrue(ended, "the model server outlived the app")


if __name__ == "__main__":
    unittest.main()
