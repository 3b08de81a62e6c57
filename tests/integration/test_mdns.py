"""scan_services and auto_configure with a private dbus and avahi-daemon inside a network
namespace of the test's own; services announced with avahi-publish."""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fakes"))
import netns  # noqa: E402

netns.enter_private_namespace()

from host import Host  # noqa: E402
from model_server import ModelServer  # noqa: E402

LOCAL = "10.77.5.7"
TAGS = {"/api/tags": {"status": 200, "body": {"models": []}}}
DEFAULT = {"kind": "ollama_local", "endpoint": "http://localhost:11434", "auth": "none", "nodara_service": None}


def start_avahi(test):
    """The system bus and avahi-daemon in the test's own /run, stopped by the test's cleanup
    through their pid files, also when it fails."""
    os.makedirs("/run/dbus", exist_ok=True)
    test.addCleanup(netns.stop_pid_file, "/run/dbus/pid")
    test.addCleanup(netns.stop_pid_file, "/run/avahi-daemon/pid")
    netns.sh("dbus-daemon --system --fork")
    netns.sh("avahi-daemon --no-drop-root --no-chroot -D")
    for _ in range(100):
        if os.path.exists("/run/avahi-daemon/socket"):
            return
        time.sleep(0.05)
    raise RuntimeError("avahi-daemon did not start")


class Publisher:
    def __init__(self):
        self.procs = []
        self.services = []  # (type, instance name) announced

    def publish(self, *args):
        p = subprocess.Popen(["avahi-publish", *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.procs.append(p)
        # It reports once the name is established.
        line = p.stdout.readline()
        if "Established" not in line:
            raise RuntimeError(f"avahi-publish {args}: {line}")
        if args[0] == "-s":
            plain = [a for a in args[1:] if not a.startswith("-")]
            if "-H" in args:
                plain = plain[1:]  # the host name given to -H
            self.services.append((plain[1], plain[0]))
        return p

    def stop(self, forgotten=True):
        """Withdraws every announcement; with `forgotten`, returns once the daemon no longer
        resolves any of the services (their goodbye packets have been taken in)."""
        for p in self.procs:
            p.terminate()
            p.wait()
            p.stdout.close()
        self.procs.clear()
        services, self.services = self.services, []
        if forgotten:
            for kind in sorted({t for t, _ in services}):
                names = {n for t, n in services if t == kind}
                netns.wait_resolved(kind, lambda records: not names & {r[2] for r in records if len(r) > 2},
                                    f"the end of {sorted(names)}")


def wait_resolved(service_type, *names):
    """Waits until the daemon resolves each instance on the veth link, over IPv4 and IPv6,
    so a 2-second browse finds them even on a busy machine."""
    want = {(n, proto) for n in names for proto in ("IPv4", "IPv6")}
    netns.wait_resolved(service_type,
                        lambda records: want <= {(r[2], r[1]) for r in records if len(r) > 2 and r[0] == "v-lan"},
                        names)


class MdnsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        netns.add_peer("lan", f"{LOCAL}/24", ["10.77.5.20/24"], local6="fd00:77::7/64")
        cls.host = Host()

    @classmethod
    def tearDownClass(cls):
        cls.host.close(kill=True)

    def link_local_address(self):
        for _ in range(100):
            out = netns.sh("ip -6 -o addr show dev v-lan scope link")
            if out and "tentative" not in out:
                return out.split()[3].split("/")[0]
            time.sleep(0.05)
        raise RuntimeError("no link-local address on v-lan")

    def test_1_without_daemon(self):
        # Nothing answers on the bus: both browses fail and the probe scan still runs.
        with ModelServer(TAGS, host="0.0.0.0", port=11434):
            kind, result = self.host.call("scan_services", timeout=30)
            self.assertEqual(kind, "ok")
            self.assertEqual(result, {"nodara_found": False, "nodara_services": [],
                                      "ollama_servers": ["http://localhost:11434", "http://127.0.0.1:11434",
                                                         f"http://{LOCAL}:11434"],
                                      "recommended_backend": "ollama_local"})
        self.assertEqual(self.host.ok("auto_configure"), DEFAULT)

    def test_2_announced_services(self):
        start_avahi(self)
        pub = Publisher()
        ollama = ModelServer(TAGS, listen=[("0.0.0.0", 11434), ("::", 11501)]).start()
        nodara = ModelServer({"/api/health": {"status": 200, "body": {"status": "ok"}}},
                             listen=[("0.0.0.0", 8080), ("::", 8081)]).start()
        try:
            pub.publish("-s", "Studio", "_ollama._tcp", "11434")
            pub.publish("-s", "Muto", "_ollama._tcp", "11502")  # announced, but nothing answers
            pub.publish("-a", "-R", "v6host.local", "fd00:77::7")
            pub.publish("-s", "-H", "v6host.local", "Sei", "_ollama._tcp", "11501")
            link_local = self.link_local_address()
            pub.publish("-a", "-R", "ll.local", link_local)
            pub.publish("-s", "-H", "ll.local", "Locale", "_ollama._tcp", "11501")
            pub.publish("-s", "Nodo", "_nodara._tcp", "8080", "version=1.2", "gpu", "note=", "k=1", "k=2")
            wait_resolved("_ollama._tcp", "Studio", "Muto", "Sei", "Locale")
            wait_resolved("_nodara._tcp", "Nodo")

            started = time.monotonic()
            scan = self.host.send("scan_services")
            # The browses wait on their own thread: other commands answer meanwhile.
            other = self.host.send("get_backend_config")
            self.host.wait(other)
            msg = self.host.wait(scan, timeout=40)
            self.assertGreaterEqual(time.monotonic() - started, 4.0)  # two full 2-second browses
            self.assertLess(self.host.order.index(other), self.host.order.index(scan))
            self.assertIn("ok", msg, msg)
            result = msg["ok"]
            self.assertEqual(list(result), ["nodara_found", "nodara_services", "ollama_servers",
                                            "recommended_backend"])
            self.assertTrue(result["nodara_found"])
            self.assertEqual(result["recommended_backend"], "nodara")
            # One entry per announced instance (the daemon reports it per interface and
            # protocol), with its IPv4 address; TXT entries without a value are left out and
            # the later of two equal keys wins.
            [node] = result["nodara_services"]
            # Normally the link's address; on a busy machine the browse may end before the daemon
            # has resolved the instance there and only the loopback report has arrived.
            self.assertIn(node["host"], (LOCAL, "127.0.0.1"))
            self.assertEqual(node, {
                "name": "Nodo._nodara._tcp.local.", "host": node["host"], "port": 8080,
                "service_type": "_nodara._tcp.local.", "properties": {"version": "1.2", "k": "2"}})
            servers = result["ollama_servers"]
            # mDNS finds first (in order of resolution), then the probe scan adds what is new;
            # a link-local address keeps its interface, written "%25" inside the URL. The server
            # announced as Studio is also on the scanned addresses and appears once.
            self.assertEqual(len(servers), len(set(servers)), servers)
            self.assertEqual(set(servers), {f"http://{LOCAL}:11434", "http://[fd00:77::7]:11501",
                                            f"http://[{link_local}%25v-lan]:11501", "http://localhost:11434",
                                            "http://127.0.0.1:11434"})
            for mdns_only in ("http://[fd00:77::7]:11501", f"http://[{link_local}%25v-lan]:11501"):
                self.assertLess(servers.index(mdns_only), servers.index("http://localhost:11434"))

            config = self.host.ok("auto_configure", timeout=30)
            self.assertEqual(config["kind"], "nodara")
            self.assertIn(config["endpoint"], (f"http://{LOCAL}:8080", "http://127.0.0.1:8080"))
            self.assertEqual(config["endpoint"], f"http://{config['nodara_service']['host']}:8080")
            self.assertEqual(config["auth"], "none")
            self.assertEqual({k: v for k, v in config["nodara_service"].items() if k != "host"},
                             {k: v for k, v in node.items() if k != "host"})
            self.assertEqual(self.host.ok("get_backend_config"), config)
            health = nodara.requests_to("/api/health")
            self.assertTrue(health)
            self.assertFalse(any(k.lower() == "authorization" for r in health for k, _ in r["headers"]))
            # The model list now goes to the node server.
            self.assertTrue(self.host.error("list_models").startswith("Errore risposta: 404"))

            # A node server that refuses the unauthenticated probe is not taken: back to the default.
            nodara.set("/api/health", {"status": 401, "body": ""})
            self.assertEqual(self.host.ok("auto_configure", timeout=30), DEFAULT)
            self.assertEqual(self.host.ok("get_backend_config"), DEFAULT)
            nodara.set("/api/health", {"status": 200, "body": ""})

            # A node server reachable only over IPv6: its endpoint carries the address in brackets.
            pub.stop()
            pub.publish("-a", "-R", "v6host.local", "fd00:77::7")
            pub.publish("-s", "-H", "v6host.local", "Sei", "_nodara._tcp", "8081")
            wait_resolved("_nodara._tcp", "Sei")
            config = self.host.ok("auto_configure", timeout=30)
            self.assertEqual(config["endpoint"], "http://[fd00:77::7]:8081")
            self.assertEqual(config["nodara_service"]["host"], "fd00:77::7")
        finally:
            pub.stop(forgotten=False)
            ollama.stop()
            nodara.stop()


if __name__ == "__main__":
    unittest.main()
