"""scan_network in private network namespaces: loopback only, and a /16 link whose other
end holds fake servers on some addresses (one slow, one answering 404, one stalled)."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fakes"))
import netns  # noqa: E402

netns.enter_private_namespace()

from host import Host  # noqa: E402
from model_server import ModelServer  # noqa: E402

TAGS = {"/api/tags": {"status": 200, "body": {"models": []}}}
LOOPBACK = ["http://localhost:11434", "http://127.0.0.1:11434"]


class ScanNetworkTest(unittest.TestCase):
    # Both cases share one namespace: the loopback-only checks run before the link exists.
    def test_scan(self):
        host = Host()
        try:
            with self.subTest("nothing anywhere"):
                self.assertEqual(host.call("scan_network", timeout=20), ("ok", []))
            local = ModelServer(TAGS, host="0.0.0.0", port=11434).start()
            with self.subTest("loopback only: the address lookup finds no network"):
                self.assertEqual(host.call("scan_network", timeout=20), ("ok", LOOPBACK))

            netns.add_peer("lan", "10.77.5.7/16", [
                "10.77.5.10/16", "10.77.5.50/16", "10.77.5.60/16", "10.77.5.200/16", "10.77.6.3/16",
                "10.77.5.255/16"])
            remote = netns.RemoteServer("lan", ["10.77.5.10:11434", "10.77.5.200:11434"], TAGS)
            # Outside the /24, and its broadcast number: never probed.
            outside = netns.RemoteServer("lan", ["10.77.6.3:11434", "10.77.5.255:11434"], TAGS)
            slow = netns.RemoteServer("lan", ["10.77.5.60:11434"],
                                      {"/api/tags": {"status": 200, "body": {}, "delay": 3}})
            missing = netns.RemoteServer("lan", ["10.77.5.50:11434"],
                                         {"/api/tags": {"status": 404, "body": "no"}})
            try:
                with self.subTest("the /24 of the local address, in host order"):
                    kind, found = host.call("scan_network", timeout=30)
                    self.assertEqual(kind, "ok")
                    self.assertEqual(found, LOOPBACK + [
                        "http://10.77.5.7:11434", "http://10.77.5.10:11434", "http://10.77.5.200:11434"])
                probes = [r["path"] for r in remote.requests()]
                self.assertTrue(probes and set(probes) == {"/api/tags"}, probes)
                self.assertEqual(len(slow.requests()), 1)
                self.assertEqual(len(missing.requests()), 1)
                self.assertEqual(outside.requests(), [])
                with self.subTest("scan_services falls back to the scan when mDNS is unavailable"):
                    kind, result = host.call("scan_services", timeout=30)
                    self.assertEqual(kind, "ok")
                    self.assertEqual(result, {"nodara_found": False, "nodara_services": [],
                                              "ollama_servers": found, "recommended_backend": "ollama_local"})
            finally:
                for s in (remote, outside, slow, missing):
                    s.stop()
                local.stop()
        finally:
            host.close(kill=True)


if __name__ == "__main__":
    unittest.main()
