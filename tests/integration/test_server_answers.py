"""A model or node server's answer never ends the app: bodies are bounded while they arrive,
and an answer too big to decode is an error answer. The host runs under an address-space
cap (prlimit), so an unbounded reader ends it (std::bad_alloc) instead of answering."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fakes"))
import netns  # noqa: E402

netns.enter_private_namespace()

from host import Host  # noqa: E402
from model_server import ModelServer  # noqa: E402

TOO_LARGE = "Risposta del server troppo grande: supera il limite di 256 MiB"
LIST_TOO_LARGE = "Risposta del server troppo grande: supera il limite di 4 MiB"
OUT_OF_MEMORY = "Memoria insufficiente per elaborare la risposta del server"
MiB = 1 << 20
CHAT_REPLY = {"status": 200, "body": {"message": {"role": "assistant", "content": "Ciao"}}}
USER = [{"role": "user", "content": "ciao"}]


def generated(head, item, size, tail):
    """A valid answer of about `size` bytes, made while it is sent."""
    return {"status": 200, "generate": {"head": head, "item": item, "count": size // len(item), "tail": tail}}


def vm_size(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmSize")


class AnswerBoundTest(unittest.TestCase):
    def setUp(self):
        self.server = ModelServer({"/api/tags": {"status": 200, "body": {"models": []}}, "/api/chat": CHAT_REPLY,
                                   "/api/health": {"status": 200, "body": "ok"}}).start()
        self.host = Host()
        self.assertEqual(self.host.call("connect_to_server", {"url": self.server.url}), ("ok", None))

    def cap_memory(self, budget):
        """Bounds the host's address space to what it uses now, room for the threads of a
        few commands, and `budget`: far below what an unbounded reader reaches."""
        limit = vm_size(self.host.proc.pid) + 384 * MiB + budget
        # Only the soft bound: it is the one enforced, and it can be raised again.
        netns.sh(f"prlimit --pid {self.host.proc.pid} --as={limit}:unlimited")

    def tearDown(self):
        self.host.close(kill=True)
        self.server.stop()

    def assert_still_serving(self):
        self.server.set("/api/chat", CHAT_REPLY)
        kind, answer = self.host.call("chat", {"model": "m", "messages": USER}, timeout=60)
        self.assertEqual((kind, answer["content"] if kind == "ok" else answer), ("ok", "Ciao"))
        self.assertIsNone(self.host.proc.poll())

    def test_endless_or_oversized_answers_are_cut_off(self):
        self.cap_memory(1024 * MiB)  # a 256 MiB body and its growing buffer fit, 16 GB do not
        chunk = '{"message":{"role":"assistant","content":"' + "x" * 4096
        cases = [
            ("chat", "/api/chat", {"endless": True, "body": chunk}, TOO_LARGE),
            ("chat", "/api/chat", {"endless": True, "body": chunk, "headers": {"Transfer-Encoding": "chunked"}},
             TOO_LARGE),
            ("list_models", "/api/tags", {"endless": True, "body": '{"models":[' + '{"name":"m"},' * 300},
             LIST_TOO_LARGE),
        ]
        for cmd, path, reply, text in cases:
            with self.subTest(cmd=cmd, headers=reply.get("headers")):
                self.server.set(path, reply)
                args = {"model": "m", "messages": USER} if cmd == "chat" else {}
                self.assertEqual(self.host.call(cmd, args, timeout=120), ("error", text))
                self.assert_still_serving()

    def test_answer_too_big_to_decode_is_an_error_answer(self):
        # Within their bounds, but more than the memory left: the answer's text, the list's entries.
        cases = [
            ("chat", "/api/chat", 0,
             generated('{"message":{"role":"assistant","content":"', "parola ", 224 * MiB, '"}}')),
            ("list_models", "/api/tags", -320 * MiB, generated('{"models":[', '{"name":"m"},', 4 * MiB - 64, "0]}")),
        ]
        for cmd, path, budget, reply in cases:  # each cap below the one before
            with self.subTest(cmd=cmd):
                self.cap_memory(budget)
                self.server.set(path, reply)
                args = {"model": "m", "messages": USER} if cmd == "chat" else {}
                self.assertEqual(self.host.call(cmd, args, timeout=120), ("error", OUT_OF_MEMORY))
                self.server.set(path, {"status": 200, "body": {"models": []}} if cmd == "list_models" else CHAT_REPLY)
                self.assert_still_serving()

    def test_node_list_is_bounded_too(self):
        config = {"kind": "nodara", "endpoint": self.server.url, "auth": "none", "nodara_service": None}
        self.assertEqual(self.host.call("set_backend_config", {"config": config}), ("ok", None))
        cases = [
            (1024 * MiB, {"endless": True, "body": '{"nodes":[' + '{"id":"a","name":"b"},' * 200},
             "Errore recupero nodi Nodara: Failed to parse Nodara nodes response"),
            (-320 * MiB, generated('{"nodes":[', '{"id":"a","name":"b"},', 4 * MiB - 64, '{"id":"z","name":"z"}]}'),
             "Errore recupero nodi Nodara: Not enough memory for the Nodara nodes response"),
        ]
        for budget, reply, text in cases:  # each cap below the one before
            with self.subTest(text=text):
                self.cap_memory(budget)
                self.server.set("/internal/nodes", reply)
                self.assertEqual(self.host.call("get_nodara_nodes", timeout=120), ("error", text))
                self.assertIsNone(self.host.proc.poll())
        # With room again (a command's thread may still be ending under the tight bound on a
        # busy machine), a small list arrives as before.
        self.cap_memory(1024 * MiB)
        self.server.set("/internal/nodes", {"status": 200, "body": {"nodes": [{"id": "a", "name": "b"}]}})
        kind, nodes = self.host.call("get_nodara_nodes")
        self.assertEqual((kind, [n["id"] for n in nodes] if kind == "ok" else nodes), ("ok", ["a"]))

    def test_a_large_ordinary_answer_still_arrives(self):
        self.cap_memory(1024 * MiB)
        content = "parola " * (2 * MiB)
        self.server.set("/api/chat", {"status": 200, "body": {"message": {"role": "assistant", "content": content}}})
        kind, answer = self.host.call("chat", {"model": "m", "messages": USER}, timeout=120)
        self.assertEqual(kind, "ok")
        self.assertEqual(answer["content"], content)


if __name__ == "__main__":
    unittest.main()
