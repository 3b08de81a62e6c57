"""Which interface scan_network scans, in namespaces of the test's own: links without
carrier or down come before the link that leads to a model server."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fakes"))
import netns  # noqa: E402

netns.enter_private_namespace()

from host import Host  # noqa: E402

TAGS = {"/api/tags": {"status": 200, "body": {"models": []}}}


def veth(name, local, peer_up=True, local_up=True):
    """A veth from here to the namespace `name`; the peer end gets no address."""
    sh = netns.sh
    sh(f"ip netns add {name}")
    sh(f"ip link add v-{name} type veth peer name v-peer netns {name}")
    sh(f"ip addr add {local} dev v-{name}")
    sh(f"ip netns exec {name} ip link set lo up")
    if peer_up:
        sh(f"ip netns exec {name} ip link set v-peer up")
    if local_up:
        sh(f"ip link set v-{name} up")
        if peer_up:
            netns.wait_carrier(f"v-{name}")


class ScanInterfaceTest(unittest.TestCase):
    def test_interface_choice(self):
        # Created in this order, so both stray links have lower indexes than the LAN.
        veth("unplugged", "10.88.1.7/24", peer_up=False)  # up, but no carrier
        veth("spare", "10.99.0.7/24", local_up=False)  # down for now
        netns.sh("ip netns exec spare ip addr add 10.99.0.10/24 dev v-peer")
        veth("lan", "10.77.5.7/24")
        netns.sh("ip netns exec lan ip addr add 10.77.5.10/24 dev v-peer")
        flags = netns.sh("ip -o link show v-unplugged")
        self.assertIn("NO-CARRIER", flags)
        self.assertIn(",UP", flags)

        on_lan = netns.RemoteServer("lan", ["10.77.5.10:11434"], TAGS)
        on_spare = netns.RemoteServer("spare", ["10.99.0.10:11434"], TAGS)
        host = Host()
        try:
            with self.subTest("no default route: the first link with carrier and an address"):
                self.assertEqual(host.call("scan_network", timeout=30), ("ok", ["http://10.77.5.10:11434"]))

            netns.sh("ip link set v-spare up")
            netns.wait_carrier("v-spare")
            with self.subTest("no default route, two links with carrier: the first one"):
                self.assertEqual(host.call("scan_network", timeout=30), ("ok", ["http://10.99.0.10:11434"]))
            netns.sh("ip route add default via 10.77.5.1 dev v-lan")
            with self.subTest("the default route's link wins over one with a lower index"):
                self.assertEqual(host.call("scan_network", timeout=30), ("ok", ["http://10.77.5.10:11434"]))
        finally:
            host.close(kill=True)
            on_lan.stop()
            on_spare.stop()


if __name__ == "__main__":
    unittest.main()
