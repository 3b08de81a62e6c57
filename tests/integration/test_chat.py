"""The chat command and the clock stamp, through corvane-host against a fake model server."""
import json
import os
import re
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fakes"))
import netns  # noqa: E402

# A namespace of its own: nothing else may listen on the default port 11434 meanwhile.
netns.enter_private_namespace()

from host import Host  # noqa: E402
from model_server import ModelServer, header  # noqa: E402

STAMP = re.compile(r"^([01]\d|2[0-3]):[0-5]\d$")
TAGS = {"status": 200, "body": {"models": []}}


def reply(content="Ciao!", **message_extra):
    msg = {"role": "assistant", "content": content}
    msg.update(message_extra)
    return {"status": 200, "body": {"model": "m", "created_at": "2024-01-01T00:00:00Z", "message": msg,
                                    "done": True, "total_duration": 123}}


class ChatTest(unittest.TestCase):
    def setUp(self):
        self.server = ModelServer({"/api/tags": TAGS, "/api/chat": reply()}).start()
        self.host = Host()
        self.assertEqual(self.host.call("connect_to_server", {"url": self.server.url}), ("ok", None))

    def tearDown(self):
        self.host.close(kill=True)
        self.server.stop()

    def chat(self, messages, model="llama3"):
        return self.host.call("chat", {"model": model, "messages": messages})

    def test_request_bytes_and_answer(self):
        self.server.set("/api/chat", reply("Risposta", thinking="...", hidden=True, timestamp="99:99"))
        kind, answer = self.chat([
            {"role": "user", "content": "preambolo", "hidden": True},
            {"role": "assistant", "content": "Ok", "extra": 1},
            {"role": "user", "content": "Ciao \"mondo\" è\n", "timestamp": "10:00"},
            ["user", "come array", False, None],
        ], model="")
        self.assertEqual(kind, "ok", answer)
        self.assertEqual(list(answer), ["role", "content", "hidden", "timestamp"])
        self.assertEqual(answer["role"], "assistant")
        self.assertEqual(answer["content"], "Risposta")
        self.assertIs(answer["hidden"], False)
        self.assertRegex(answer["timestamp"], STAMP)
        self.assertNotEqual(answer["timestamp"], "99:99")

        [req] = self.server.requests_to("/api/chat")
        self.assertEqual(req["method"], "POST")
        self.assertEqual(header(req, "content-type"), ["application/json"])
        self.assertEqual(header(req, "authorization"), [])
        expected = ('{"model":"","messages":['
                    '{"role":"user","content":"preambolo","hidden":true,"timestamp":null},'
                    '{"role":"assistant","content":"Ok","hidden":false,"timestamp":null},'
                    '{"role":"user","content":"Ciao \\"mondo\\" è\\n","hidden":false,"timestamp":"10:00"},'
                    '{"role":"user","content":"come array","hidden":false,"timestamp":null}'
                    '],"stream":false}')
        self.assertEqual(req["body"], expected)

    def test_empty_conversation_is_sent_as_empty_list(self):
        self.assertEqual(self.chat([])[0], "ok")
        [req] = self.server.requests_to("/api/chat")
        self.assertEqual(req["body"], '{"model":"llama3","messages":[],"stream":false}')

    def test_reply_errors(self):
        cases = [
            ({"status": 500, "body": "boom"}, "Errore risposta: 500 Internal Server Error"),
            ({"status": 404, "body": "x"}, "Errore risposta: 404 Not Found"),
            ({"status": 599, "body": "x"}, "Errore risposta: 599 <unknown status code>"),
            ({"status": 200, "body": "<html>no</html>"}, "Errore parsing risposta: error decoding response body"),
            ({"status": 200, "body": '{"message":{"role":"a","content":"b"}} x'},
             "Errore parsing risposta: error decoding response body"),
            ({"status": 200, "body": {"done": True}}, "Errore parsing risposta: error decoding response body"),
            ({"status": 200, "body": {"message": {"role": "a"}}},
             "Errore parsing risposta: error decoding response body"),
            ({"status": 200, "body": '{"message":{"role":"a","content":"b"}}', "truncate": True},
             "Errore parsing risposta: error decoding response body"),
        ]
        for script, text in cases:
            with self.subTest(script=script):
                self.server.set("/api/chat", script)
                self.assertEqual(self.chat([{"role": "user", "content": "x"}]), ("error", text))

    def test_error_status_with_stalled_body_is_reported_at_once(self):
        self.server.set("/api/chat", {"status": 503, "body": "x" * 10, "body_delay": 3600})
        self.assertEqual(self.chat([{"role": "user", "content": "x"}]),
                         ("error", "Errore risposta: 503 Service Unavailable"))

    def test_array_reply_is_accepted(self):
        self.server.set("/api/chat", {"status": 200, "body": [{"role": "assistant", "content": "A"}]})
        kind, answer = self.chat([{"role": "user", "content": "x"}])
        self.assertEqual((kind, answer["content"]), ("ok", "A"))

    def test_refused_messages_send_nothing(self):
        bad = [
            [{"role": "user", "content": "x", "hidden": None}],
            [{"role": "user", "content": 5}],
            [{"role": "user"}],
            [["user", "x", False]],
            [["user", "x", False, None, 1]],
            [{"role": "user", "content": "x", "timestamp": 3}],
            ["user"],
        ]
        for messages in bad:
            with self.subTest(messages=messages):
                kind, text = self.chat(messages)
                self.assertEqual(kind, "error")
                self.assertIn("messages", text)
        kind, text = self.host.call("chat", {"model": "m", "messages": {"role": "user"}})
        self.assertEqual(kind, "error")
        self.assertEqual(self.server.requests_to("/api/chat"), [])
        self.assertIn("struct Message with 4 elements", self.chat([["user", "x", False]])[1])
        self.assertIn("fewer elements in array", self.chat([["user", "x", False, None, 1]])[1])
        self.assertIn("missing field `content`", self.chat([{"role": "user"}])[1])

    def test_no_server_listening(self):
        self.server.stop()
        kind, text = self.chat([{"role": "user", "content": "x"}])
        self.assertEqual((kind, text),
                         ("error", f"Errore richiesta: error sending request for url ({self.server.url}/api/chat)"))
        self.server = ModelServer({}).start()  # for tearDown

    def test_trailing_slash_and_unusable_address(self):
        self.server.set("//api/tags", TAGS)
        self.server.set("//api/chat", reply())
        self.assertEqual(self.host.call("connect_to_server", {"url": self.server.url + "/"}), ("ok", None))
        self.assertEqual(self.chat([{"role": "user", "content": "x"}])[0], "ok")
        self.assertEqual([r["path"] for r in self.server.requests if r["method"] == "POST"], ["//api/chat"])
        config = {"kind": "ollama_local", "endpoint": "not a url", "auth": "none", "nodara_service": None}
        self.assertEqual(self.host.call("set_backend_config", {"config": config}), ("ok", None))
        kind, text = self.chat([{"role": "user", "content": "x"}])
        self.assertEqual(kind, "error")
        self.assertTrue(text.startswith("Errore richiesta: builder error"), text)

    def test_model_list_waits_for_running_chat(self):
        self.server.set("/api/chat", dict(reply(), delay=1.0))
        chat_id = self.host.send("chat", {"model": "m", "messages": [{"role": "user", "content": "x"}]})
        self.server.wait_for("/api/chat")  # the chat holds the server address by now
        models_id = self.host.send("list_models")
        self.assertIn("ok", self.host.wait(chat_id))
        self.assertIn("ok", self.host.wait(models_id))
        tags = self.server.requests_to("/api/tags")[-1]
        chat = self.server.requests_to("/api/chat")[-1]
        self.assertGreater(tags["at"], chat["at"] + 0.9)

    def test_cancel_drops_every_chat_made_before_it(self):
        # Without the cancel a server that never answers keeps the server address locked,
        # and every chat after it waits for ever.
        stalls = [
            ("before the status line", {"hold": True}),
            ("while the body is read", {"status": 200, "body": json.dumps(reply()["body"]), "body_delay": 3600}),
        ]
        for name, stall in stalls:
            with self.subTest(stall=name):
                self.server.clear()
                self.server.set("/api/chat", [stall, reply("Subito")])
                held = self.host.send("chat", {"model": "m", "messages": [{"role": "user", "content": "lenta"}]})
                self.server.wait_for("/api/chat")
                queued = self.host.send("chat", {"model": "m", "messages": [{"role": "user", "content": "in coda"}]})
                self.assertEqual(self.host.call("cancel_chat"), ("ok", None))
                after = self.host.send("chat", {"model": "m", "messages": [{"role": "user", "content": "nuova"}]})
                self.assertEqual(self.host.wait(held), {"id": held, "error": "Richiesta annullata"})
                self.assertEqual(self.host.wait(queued), {"id": queued, "error": "Richiesta annullata"})
                self.assertEqual(self.host.wait(after)["ok"]["content"], "Subito")
                # The chat waiting behind the held one never reached the server.
                requests = self.server.requests_to("/api/chat")
                self.assertEqual([json.loads(r["body"])["messages"][-1]["content"] for r in requests], ["lenta", "nuova"])
                if stall.get("hold"):
                    # The server saw the client of the held request go away.
                    deadline = time.monotonic() + 20
                    while "client_closed" not in requests[0] and time.monotonic() < deadline:
                        time.sleep(0.02)
                    self.assertIn("client_closed", requests[0])

    def test_cancel_leaves_later_chats_alone(self):
        self.assertEqual(self.host.call("cancel_chat", {"ignored": 1}), ("ok", None))
        self.server.set("/api/chat", dict(reply("Lunga ma intera"), delay=1.5))
        chat_id = self.host.send("chat", {"model": "m", "messages": [{"role": "user", "content": "x"}]})
        self.assertEqual(self.host.wait(chat_id)["ok"]["content"], "Lunga ma intera")

    def test_stamps_follow_the_local_time_zone(self):
        # The user's own zone, as TZ names it: the Italian one (summer time included), one
        # far from Europe and one with a half-hour offset. Either minute may be read when the
        # clock turns meanwhile.
        for zone in ("Europe/Rome", "America/New_York", "Asia/Kolkata"):
            with self.subTest(zone=zone):
                host = Host(env=dict(os.environ, TZ=zone))
                try:
                    self.assertEqual(host.call("connect_to_server", {"url": self.server.url}), ("ok", None))
                    before = local_stamp(zone, time.time())
                    stamp = host.ok("get_timestamp_cmd")
                    kind, answer = host.call("chat", {"model": "m", "messages": [{"role": "user", "content": "x"}]})
                    after = local_stamp(zone, time.time())
                finally:
                    host.close(kill=True)
                self.assertEqual(kind, "ok", answer)
                for value in (stamp, answer["timestamp"]):
                    self.assertRegex(value, STAMP)
                    self.assertIn(value, {before, after})


def local_stamp(zone, when):
    saved = os.environ.get("TZ")
    os.environ["TZ"] = zone
    time.tzset()
    try:
        return time.strftime("%H:%M", time.localtime(when))
    finally:
        if saved is None:
            del os.environ["TZ"]
        else:
            os.environ["TZ"] = saved
        time.tzset()

if __name__ == "__main__":
    unittest.main()
