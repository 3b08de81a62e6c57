"""list_models and connect_to_server through corvane-host against a fake Ollama server."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fakes"))
import netns  # noqa: E402

# A namespace of its own: nothing else may listen on the default port 11434 meanwhile.
netns.enter_private_namespace()

from host import Host  # noqa: E402
from model_server import ModelServer, header  # noqa: E402

GIB = 1 << 30


class ModelsTest(unittest.TestCase):
    def setUp(self):
        self.server = ModelServer({"/api/tags": {"status": 200, "body": {"models": []}}}).start()
        self.host = Host()
        self.assertEqual(self.host.call("connect_to_server", {"url": self.server.url}), ("ok", None))

    def tearDown(self):
        self.host.close(kill=True)
        self.server.stop()

    def models(self, body, status=200):
        self.server.set("/api/tags", {"status": status, "body": body})
        return self.host.call("list_models")

    def test_sizes_and_classes(self):
        body = ('{"models":['
                '{"name":"a","size":4294967295,"digest":"x","details":{}},'
                '{"name":"b","size":4294967296},'
                '{"name":"c","size":8589934591},'
                '{"name":"d","size":8589934592},'
                '{"name":"e"},'
                '{"name":"f","size":-1},{"name":"g","size":1.5},{"name":"h","size":4.2e9},'
                '{"name":"i","size":"12"},{"name":"j","size":null},'
                '{"name":5,"size":1},{"size":1},7,'
                '{"name":"a","size":18446744073709551615}'
                '],"other":1}')
        kind, models = self.models(body)
        self.assertEqual(kind, "ok", models)
        got = [(m["name"], m["size"], m["category"]) for m in models]
        self.assertEqual(got, [
            ("a", 4294967295, "light"), ("b", 4294967296, "medium"), ("c", 8589934591, "medium"),
            ("d", 8589934592, "heavy"), ("e", 0, "light"), ("f", 0, "light"), ("g", 0, "light"),
            ("h", 0, "light"), ("i", 0, "light"), ("j", 0, "light"), ("a", 18446744073709551615, "heavy"),
        ])
        self.assertEqual(list(models[0]), ["name", "size", "size_gb", "category"])
        self.assertEqual(models[1]["size_gb"], 4.0)
        self.assertEqual(models[4]["size_gb"], 0.0)
        self.assertAlmostEqual(models[0]["size_gb"], 4294967295 / GIB)
        [req] = self.server.requests_to("/api/tags")[-1:]
        self.assertEqual((req["method"], req["body"]), ("GET", ""))
        self.assertEqual(header(req, "authorization"), [])

    def test_replies_without_a_models_array_are_empty(self):
        for body in ['{"models":[]}', "{}", '{"models":null}', '{"models":{}}', "[1,2]", '"x"', "5"]:
            with self.subTest(body=body):
                self.assertEqual(self.models(body), ("ok", []))

    def test_errors(self):
        self.assertEqual(self.models("x", status=500), ("error", "Errore risposta: 500 Internal Server Error"))
        kind, text = self.models("<html></html>")
        self.assertEqual(kind, "error")
        self.assertTrue(text.startswith("Errore parsing JSON: "), text)
        self.assertEqual(self.models(""), ("error", "Errore parsing JSON: error decoding response body"))
        self.server.stop()
        kind, text = self.host.call("list_models")
        self.assertEqual(text, f"Errore connessione: error sending request for url ({self.server.url}/api/tags)")
        self.server = ModelServer({}).start()

    def test_connect_to_server(self):
        # A 204 answer counts as reachable, 404 does not; a failed probe keeps the old address.
        self.server.set("/api/tags", {"status": 204, "body": ""})
        self.assertEqual(self.host.call("connect_to_server", {"url": self.server.url}), ("ok", None))
        with ModelServer({"/api/tags": {"status": 404, "body": ""}}) as other:
            self.assertEqual(self.host.call("connect_to_server", {"url": other.url}),
                             ("error", "Impossibile connettersi al server Ollama"))
        self.assertEqual(self.host.call("connect_to_server", {"url": "http://127.0.0.1:1"}),
                         ("error", "Impossibile connettersi al server Ollama"))
        self.assertEqual(self.host.call("connect_to_server", {"url": "non un indirizzo"}),
                         ("error", "Impossibile connettersi al server Ollama"))
        self.server.set("/api/tags", {"status": 200, "body": {"models": [{"name": "kept", "size": 1}]}})
        self.assertEqual([m["name"] for m in self.host.ok("list_models")], ["kept"])
        # connect_to_server touches only the address, not the backend configuration.
        self.assertEqual(self.host.ok("get_backend_config")["endpoint"], "http://localhost:11434")

    def test_probe_reads_no_body(self):
        # The probe ends with the status line and headers; a body that never comes does not matter.
        with ModelServer({"/api/tags": {"status": 200, "body": "{}", "body_delay": 3600}}) as stalled:
            self.assertEqual(self.host.call("connect_to_server", {"url": stalled.url}), ("ok", None))

    def test_probe_time_out(self):
        # A server that does not answer within 1.5 s is unreachable.
        with ModelServer({"/api/tags": {"status": 200, "body": {}, "delay": 2.5}}) as slow:
            self.assertEqual(self.host.call("connect_to_server", {"url": slow.url}),
                             ("error", "Impossibile connettersi al server Ollama"))

    def test_time_limits_end_a_model_list_and_free_the_address(self):
        # A server that says nothing, or sends its list a byte at a time, keeps the server
        # address locked while the list runs: every chat and change of server would wait.
        stall = "Errore connessione: nessun dato dal server per 1 secondo (limite di tempo superato)"
        slow = "Errore connessione: risposta ancora incompleta dopo 2 secondi (limite di tempo superato)"
        trickled = '{"models":[' + '{"name":"m"},' * 200 + '{"name":"z"}]}'
        cases = [
            (["stall_limit=1"], {"hold": True}, stall),
            (["stall_limit=1"], {"status": 200, "body": {"models": []}, "body_delay": 3600}, stall),
            (["answer_limit=2"], {"status": 200, "body": trickled, "trickle": 0.1}, slow),
        ]
        for settings, reply, text in cases:
            with self.subTest(settings=settings, reply=sorted(reply)):
                host = Host([a for s in settings for a in ("--endpoint", s)])
                self.addCleanup(host.close, kill=True)
                self.server.set("/api/tags", {"status": 200, "body": {"models": []}})
                self.assertEqual(host.call("connect_to_server", {"url": self.server.url}), ("ok", None))
                self.server.set("/api/tags", reply)
                self.server.set("/api/chat", {"status": 200,
                                              "body": {"message": {"role": "assistant", "content": "ok"}}})
                listing = host.send("list_models")
                chat = host.send("chat", {"model": "m", "messages": [{"role": "user", "content": "ciao"}]})
                self.assertEqual(host.wait(listing, timeout=60).get("error"), text)
                self.assertEqual(host.wait(chat, timeout=60)["ok"]["content"], "ok")
                self.server.set("/api/tags", {"status": 200, "body": {"models": [{"name": "dopo"}]}})
                self.assertEqual([m["name"] for m in host.ok("list_models")], ["dopo"])


if __name__ == "__main__":
    unittest.main()
