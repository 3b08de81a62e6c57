"""Backend configuration, connect_nodara, health checks and the node list, through
corvane-host against a fake node server on 127.0.0.1."""
import base64
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fakes"))
import netns  # noqa: E402

# A namespace of its own: nothing else may listen on the default port 11434 meanwhile.
netns.enter_private_namespace()

from host import Host  # noqa: E402
from model_server import ModelServer, header  # noqa: E402

DEFAULT = {"kind": "ollama_local", "endpoint": "http://localhost:11434", "auth": "none", "nodara_service": None}
NODES = {"nodes": [
    {"id": "n1", "name": "Uno", "status": "online", "models": ["a", "b"], "address": "10.0.0.1", "gpu": "x"},
    {"id": "n2", "name": "Due"},
]}


class NodaraTest(unittest.TestCase):
    def setUp(self):
        self.server = ModelServer({
            "/api/health": {"status": 200, "body": {"status": "ok"}},
            "/api/tags": {"status": 200, "body": {"models": [{"name": "m", "size": 1}]}},
            "/internal/nodes": {"status": 200, "body": NODES},
        }).start()
        self.host = Host()

    def tearDown(self):
        self.host.close(kill=True)
        self.server.stop()

    def connect(self, **args):
        return self.host.call("connect_nodara", {"endpoint": self.server.url, **args})

    def last_auth(self, path):
        return header(self.server.requests_to(path)[-1], "authorization")

    def test_default_configuration(self):
        self.assertEqual(self.host.ok("get_backend_config"), DEFAULT)
        self.assertEqual(list(self.host.ok("get_backend_config")), ["kind", "endpoint", "auth", "nodara_service"])

    def test_connect_with_each_authentication(self):
        basic = "Basic " + base64.b64encode("anna:".encode()).decode()
        cases = [
            ({"authMethod": "bearer", "token": "t0k"}, ["Bearer t0k"], {"bearer": {"token": "t0k"}}),
            ({"authMethod": "bearer", "token": ""}, ["Bearer "], {"bearer": {"token": ""}}),
            ({"authMethod": "basic", "username": "anna", "password": ""}, [basic],
             {"basic": {"username": "anna", "password": ""}}),
            # Base64 carries control characters too.
            ({"authMethod": "basic", "username": "u\r", "password": "p\x00\n\x7f"},
             ["Basic " + base64.b64encode("u\r:p\x00\n\x7f".encode()).decode()],
             {"basic": {"username": "u\r", "password": "p\x00\n\x7f"}}),
            ({"authMethod": "Bearer", "token": "ignored"}, [], "none"),
            ({}, [], "none"),
            ({"authMethod": None, "token": None}, [], "none"),
        ]
        for args, sent, auth in cases:
            with self.subTest(args=args):
                self.assertEqual(self.connect(**args), ("ok", None))
                self.assertEqual(self.last_auth("/api/health"), sent)
                config = self.host.ok("get_backend_config")
                self.assertEqual(config, {"kind": "nodara", "endpoint": self.server.url, "auth": auth,
                                          "nodara_service": None})
                self.host.ok("get_nodara_nodes")
                self.assertEqual(self.last_auth("/internal/nodes"), sent)
        # Chat and model list go to the endpoint without authentication.
        self.host.ok("list_models")
        self.assertEqual(self.last_auth("/api/tags"), [])

    def test_connect_refusals_keep_the_configuration(self):
        cases = [
            ({"authMethod": "bearer"}, "Token richiesto per autenticazione Bearer"),
            ({"authMethod": "basic"}, "Username richiesto per autenticazione Basic"),
            ({"authMethod": "basic", "password": "p"}, "Username richiesto per autenticazione Basic"),
            ({"authMethod": "basic", "username": "u"}, "Password richiesta per autenticazione Basic"),
            ({"authMethod": "bearer", "token": "a\nb"}, "Token non valido: contiene caratteri di controllo"),
            ({"authMethod": "bearer", "token": "a\x7fb"}, "Token non valido: contiene caratteri di controllo"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                self.assertEqual(self.connect(**args), ("error", text))
        self.assertEqual(self.server.requests_to("/api/health"), [])
        # A tab is a legal header character.
        self.assertEqual(self.connect(authMethod="bearer", token="a\tb"), ("ok", None))
        self.assertEqual(self.last_auth("/api/health"), ["Bearer a\tb"])

        for status in (401, 500):
            with self.subTest(status=status):
                self.server.set("/api/health", {"status": status, "body": ""})
                self.assertEqual(self.connect(endpoint="ignored"), ("error", "Impossibile connettersi ad Nodara"))
        self.assertEqual(self.host.call("connect_nodara", {"endpoint": "http://127.0.0.1:1"}),
                         ("error", "Impossibile connettersi ad Nodara"))
        self.assertEqual(self.host.ok("get_backend_config")["auth"], {"bearer": {"token": "a\tb"}})
        self.server.set("/api/health", {"status": 204, "body": ""})
        self.assertEqual(self.connect(), ("ok", None))
        kind, text = self.host.call("connect_nodara", {"endpoint": 5})
        self.assertEqual(kind, "error")
        self.assertIn("endpoint", text)

    def test_node_list(self):
        self.assertEqual(self.host.call("get_nodara_nodes"),
                         ("error", "Questa funzione è disponibile solo con backend Nodara"))
        self.assertEqual(self.server.requests_to("/internal/nodes"), [])
        self.assertEqual(self.connect(), ("ok", None))
        nodes = self.host.ok("get_nodara_nodes")
        self.assertEqual(nodes, [
            {"id": "n1", "name": "Uno", "status": "online", "models": ["a", "b"], "address": "10.0.0.1"},
            {"id": "n2", "name": "Due", "status": "", "models": [], "address": None},
        ])
        self.assertEqual(list(nodes[0]), ["id", "name", "status", "models", "address"])
        prefix = "Errore recupero nodi Nodara: "
        cases = [
            ({"status": 200, "body": {"nodes": []}}, ("ok", [])),
            ({"status": 401, "body": ""}, ("error", prefix + "Nodara nodes request failed with status: 401 Unauthorized")),
            ({"status": 404, "body": ""}, ("error", prefix + "Nodara nodes request failed with status: 404 Not Found")),
            ({"status": 200, "body": {"nodes": [{"name": "x"}]}}, ("error", prefix + "Failed to parse Nodara nodes response")),
            ({"status": 200, "body": {"nodes": [{"id": "x", "name": "y", "status": None}]}},
             ("error", prefix + "Failed to parse Nodara nodes response")),
            ({"status": 200, "body": {"nodes": [{"id": "x", "name": "y", "models": None}]}},
             ("error", prefix + "Failed to parse Nodara nodes response")),
            ({"status": 200, "body": {"nodi": []}}, ("error", prefix + "Failed to parse Nodara nodes response")),
            ({"status": 200, "body": "not json"}, ("error", prefix + "Failed to parse Nodara nodes response")),
            ({"status": 200, "body": {"nodes": []}, "truncate": True},
             ("error", prefix + "Failed to parse Nodara nodes response")),
        ]
        for script, expected in cases:
            with self.subTest(script=script):
                self.server.set("/internal/nodes", script)
                self.assertEqual(self.host.call("get_nodara_nodes"), expected)
        self.server.stop()
        self.assertEqual(self.host.call("get_nodara_nodes"), ("error", prefix + "Failed to fetch Nodara nodes"))
        self.server = ModelServer({}).start()

    def test_node_list_ends_when_the_server_goes_silent(self):
        host = Host(["--endpoint", "stall_limit=1"])
        self.addCleanup(host.close, kill=True)
        host.ok("set_backend_config", {"config": {"kind": "nodara", "endpoint": self.server.url, "auth": "none"}})
        for reply in ({"hold": True}, {"status": 200, "body": NODES, "body_delay": 3600}):
            with self.subTest(reply=sorted(reply)):
                self.server.set("/internal/nodes", reply)
                self.assertEqual(host.call("get_nodara_nodes", timeout=60),
                                 ("error", "Errore recupero nodi Nodara: Failed to fetch Nodara nodes"))
        self.server.set("/internal/nodes", {"status": 200, "body": NODES})
        self.assertEqual([n["id"] for n in host.ok("get_nodara_nodes")], ["n1", "n2"])

    def test_health_check_follows_the_stored_kind(self):
        # Default: the local Ollama address, where nothing listens here.
        self.assertEqual(self.host.call("check_backend_health"), ("ok", False))
        ollama = {"kind": "ollama_local", "endpoint": self.server.url, "auth": "none"}
        self.host.ok("set_backend_config", {"config": ollama})
        self.assertEqual(self.host.call("check_backend_health"), ("ok", True))
        self.assertEqual(len(self.server.requests_to("/api/tags")), 1)
        nodara = {"kind": "nodara", "endpoint": self.server.url, "auth": {"bearer": {"token": "s"}}}
        self.host.ok("set_backend_config", {"config": nodara})
        self.assertEqual(self.host.call("check_backend_health"), ("ok", True))
        self.assertEqual(self.last_auth("/api/health"), ["Bearer s"])
        self.server.set("/api/health", {"status": 503, "body": ""})
        self.assertEqual(self.host.call("check_backend_health"), ("ok", False))
        self.host.ok("set_backend_config", {"config": dict(nodara, endpoint="no url")})
        self.assertEqual(self.host.call("check_backend_health"), ("ok", False))

    def test_health_check_holds_the_configuration(self):
        self.server.set("/api/health", {"status": 200, "body": "", "delay": 1.0})
        self.host.ok("set_backend_config", {"config": {"kind": "nodara", "endpoint": self.server.url, "auth": "none"}})
        health = self.host.send("check_backend_health")
        self.server.wait_for("/api/health")
        arrived = self.server.requests_to("/api/health")[0]["at"]
        read = self.host.send("get_backend_config")
        self.host.wait(read)
        # The read waited for the probe's lock, which the 1-second answer kept.
        self.assertGreater(time.monotonic() - arrived, 0.9)
        self.assertEqual(self.host.wait(health)["ok"], True)
        # A probe that never answers ends after its 5-second time-out with false.
        self.server.set("/api/health", {"stall": True})
        started = time.monotonic()
        self.assertEqual(self.host.call("check_backend_health", timeout=20), ("ok", False))
        self.assertLess(time.monotonic() - started, 15)

    def test_set_backend_config_forms(self):
        svc = {"name": "Nodo._nodara._tcp.local.", "host": "10.0.0.9", "port": 8080,
               "service_type": "_nodara._tcp.local.", "properties": {"version": "1.2"}}
        stored = [
            ({"kind": "nodara", "endpoint": self.server.url, "auth": {"none": None}, "nodara_service": None},
             {"kind": "nodara", "endpoint": self.server.url, "auth": "none", "nodara_service": None}),
            ({"endpoint": "", "auth": "none", "kind": {"ollama_local": None}, "extra": 1},
             {"kind": "ollama_local", "endpoint": "", "auth": "none", "nodara_service": None}),
            ({"kind": "nodara", "endpoint": "e", "auth": {"basic": {"username": "u", "password": "p", "x": 1}},
              "nodara_service": svc},
             {"kind": "nodara", "endpoint": "e", "auth": {"basic": {"username": "u", "password": "p"}},
              "nodara_service": svc}),
        ]
        for given, written in stored:
            with self.subTest(given=given):
                self.assertEqual(self.host.call("set_backend_config", {"config": given}), ("ok", None))
                self.assertEqual(self.host.ok("get_backend_config"), written)
        refused = [
            ({"auth": "none"}, "missing field `kind`"),
            ({"kind": "nodara", "auth": "none"}, "missing field `endpoint`"),
            ({"kind": "nodara", "endpoint": "e"}, "missing field `auth`"),
            ({"kind": "Nodara", "endpoint": "e", "auth": "none"}, "`nodara` or `ollama_local`"),
            ({"kind": "ollama", "endpoint": "e", "auth": "none"}, "`nodara` or `ollama_local`"),
            ({"kind": "nodara", "endpoint": 1, "auth": "none"}, "invalid type"),
            ({"kind": "nodara", "endpoint": "e", "auth": "bearer"}, "invalid type"),
            ({"kind": "nodara", "endpoint": "e", "auth": "secret"}, "`none`, `bearer`, `basic`"),
            ({"kind": "nodara", "endpoint": "e", "auth": {"none": 1}}, "invalid type"),
            ({"kind": "nodara", "endpoint": "e", "auth": {"bearer": {"token": "t"}, "basic": {}}}, "single key"),
            ({"kind": "nodara", "endpoint": "e", "auth": {}}, "single key"),
            ({"kind": "nodara", "endpoint": "e", "auth": {"basic": {}}}, "missing field `username`"),
            ({"kind": "nodara", "endpoint": "e", "auth": {"basic": {"username": "u"}}}, "missing field `password`"),
            ({"kind": "nodara", "endpoint": "e", "auth": {"bearer": {"token": 5}}}, "invalid type"),
            ({"kind": "nodara", "endpoint": "e", "auth": "none", "nodara_service": dict(svc, port=70000)},
             "70000"),
            ({"kind": "nodara", "endpoint": "e", "auth": "none",
              "nodara_service": {k: v for k, v in svc.items() if k != "properties"}}, "missing field `properties`"),
            ({"kind": "nodara", "endpoint": "e", "auth": "none", "nodara_service": "x"}, "struct DiscoveredService"),
            ("nodara", "struct BackendConfig"),
        ]
        for given, part in refused:
            with self.subTest(given=given):
                kind, text = self.host.call("set_backend_config", {"config": given})
                self.assertEqual(kind, "error")
                self.assertIn(part, text)
        self.assertEqual(self.host.ok("get_backend_config")["endpoint"], "e")

    def test_set_backend_config_moves_the_model_server(self):
        self.host.ok("set_backend_config", {"config": {"kind": "nodara", "endpoint": self.server.url, "auth": "none"}})
        self.assertEqual([m["name"] for m in self.host.ok("list_models")], ["m"])
        self.host.ok("set_backend_config", {"config": DEFAULT})
        self.assertTrue(self.host.error("list_models").startswith("Errore connessione: "))


if __name__ == "__main__":
    unittest.main()
