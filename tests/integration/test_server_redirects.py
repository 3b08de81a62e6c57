"""Redirects from a model or node server never carry a request to another server: only a
redirect to the same scheme, host and port is followed; any other fails with its own text
and the other server hears nothing (127.0.0.2 is another host on the loopback)."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fakes"))
import netns  # noqa: E402

netns.enter_private_namespace()

from host import Host  # noqa: E402
from model_server import ModelServer, header  # noqa: E402

CHAT = {"status": 200, "body": {"message": {"role": "assistant", "content": "dal server scelto"}}}
ELSEWHERE = {
    "/api/chat": {"status": 200, "body": {"message": {"role": "assistant", "content": "da un altro server"}}},
    "/api/tags": {"status": 200, "body": {"models": [{"name": "altrove", "size": 1}]}},
    "/api/health": {"status": 200, "body": "ok"},
    "/internal/nodes": {"status": 200, "body": {"nodes": [{"id": "altrove", "name": "x"}]}},
}
USER = [{"role": "user", "content": "dati riservati"}]


def moved(status, location):
    return {"status": status, "body": "", "headers": {"Location": location}}


class RedirectTest(unittest.TestCase):
    def setUp(self):
        self.server = ModelServer({"/api/tags": {"status": 200, "body": {"models": []}}, "/api/chat": CHAT,
                                   "/api/health": {"status": 200, "body": "ok"}}).start()
        self.other_port = ModelServer(ELSEWHERE).start()
        self.other_host = ModelServer(ELSEWHERE, host="127.0.0.2").start()
        self.host = Host()
        self.assertEqual(self.host.call("connect_to_server", {"url": self.server.url}), ("ok", None))

    def tearDown(self):
        self.host.close(kill=True)
        for s in (self.server, self.other_port, self.other_host):
            s.stop()

    def foreign_targets(self, path):
        """Redirects that leave the server: another host, another port, another scheme, and
        another name for the same machine; absolute, scheme-relative and with a fragment."""
        port = self.server.port
        return [
            (307, f"{self.other_host.url}{path}"),
            (308, f"//127.0.0.2:{self.other_host.port}{path}"),
            (302, f"{self.other_port.url}{path}"),
            (301, f"http://localhost:{self.other_port.port}{path}#x"),
            (303, f"https://127.0.0.1:{port}{path}"),
            (307, f"http://localhost:{port}{path}"),
        ]

    def assert_nobody_else_heard(self):
        self.assertEqual(self.other_host.requests + self.other_port.requests, [])

    def test_chat_never_follows_to_another_server(self):
        for status, location in self.foreign_targets("/api/chat"):
            with self.subTest(status=status, location=location):
                self.server.set("/api/chat", moved(status, location))
                self.assertEqual(self.host.call("chat", {"model": "m", "messages": USER}), (
                    "error", f"Errore richiesta: redirect to another server refused for url ({self.server.url}/api/chat)"))
                self.assert_nobody_else_heard()

    def test_chat_follows_within_the_server(self):
        self.server.set("/api/chat", moved(307, "/v2/chat"))
        self.server.set("/v2/chat", moved(308, f"{self.server.url}/v3/chat?x=1"))
        self.server.set("/v3/chat?x=1", CHAT)
        kind, answer = self.host.call("chat", {"model": "m", "messages": USER})
        self.assertEqual((kind, answer.get("content") if kind == "ok" else answer), ("ok", "dal server scelto"))
        [first], [last] = self.server.requests_to("/api/chat"), self.server.requests_to("/v3/chat?x=1")
        self.assertEqual((last["method"], last["body"]), ("POST", first["body"]))
        self.assertEqual(header(last, "content-type"), ["application/json"])

    def test_model_list_and_probe_stay_on_the_server(self):
        for status, location in self.foreign_targets("/api/tags"):
            with self.subTest(status=status, location=location):
                self.server.set("/api/tags", moved(status, location))
                self.assertEqual(self.host.call("list_models"), (
                    "error", f"Errore connessione: redirect to another server refused for url ({self.server.url}/api/tags)"))
                self.assertEqual(self.host.call("connect_to_server", {"url": self.server.url}),
                                 ("error", "Impossibile connettersi al server Ollama"))
                self.assert_nobody_else_heard()
        self.server.set("/api/tags", moved(302, "/api/tags2"))
        self.server.set("/api/tags2", {"status": 200, "body": {"models": [{"name": "qui", "size": 2}]}})
        self.assertEqual(self.host.call("connect_to_server", {"url": self.server.url}), ("ok", None))
        self.assertEqual([m["name"] for m in self.host.ok("list_models")], ["qui"])

    def test_node_server_requests_stay_on_the_server(self):
        self.server.set("/internal/nodes", moved(302, f"{self.other_host.url}/internal/nodes"))
        self.server.set("/api/health", moved(307, f"{self.other_port.url}/api/health"))
        self.assertEqual(self.host.call("connect_nodara", {"endpoint": self.server.url, "authMethod": "bearer",
                                                           "token": "segreto"}),
                         ("error", "Impossibile connettersi ad Nodara"))
        config = {"kind": "nodara", "endpoint": self.server.url, "auth": {"bearer": {"token": "segreto"}},
                  "nodara_service": None}
        self.assertEqual(self.host.call("set_backend_config", {"config": config}), ("ok", None))
        self.assertEqual(self.host.call("check_backend_health"), ("ok", False))
        self.assertEqual(self.host.call("get_nodara_nodes"),
                         ("error", "Errore recupero nodi Nodara: Nodara nodes request redirected to another server"))
        self.assert_nobody_else_heard()
        # Within the server the node list is followed, credentials and all.
        self.server.set("/internal/nodes", moved(307, "/internal/nodes2"))
        self.server.set("/internal/nodes2", {"status": 200, "body": {"nodes": [{"id": "qui", "name": "n"}]}})
        self.assertEqual([n["id"] for n in self.host.ok("get_nodara_nodes")], ["qui"])
        self.assertEqual(header(self.server.requests_to("/internal/nodes2")[-1], "authorization"), ["Bearer segreto"])


if __name__ == "__main__":
    unittest.main()
