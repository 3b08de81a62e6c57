"""What an outside server's answer may cost: a fresh host's peak resident memory (VmHWM)
follows what the host keeps of an answer, never what the server sends. The big bodies are
made while the loopback fakes send them, so this process never holds them; the host runs
under an address-space cap, so a reader that would hold gigabytes fails instead of taking
the machine's memory."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fakes"))
import netns  # noqa: E402

netns.enter_private_namespace()

from host import Host, status_bytes  # noqa: E402
from model_server import ModelServer  # noqa: E402
from search_server import Reply, SearchServer  # noqa: E402
from translation_server import TranslationServer  # noqa: E402

MiB = 1 << 20
GiB = 1 << 30
USER = [{"role": "user", "content": "ciao"}]
NOTHING_FOUND = "⚠️ Non ho trovato risultati strutturati dal motore di ricerca."


def generated(head, item, size, tail, length=True):
    """A reply of about `size` bytes: head, then item again and again, then tail."""
    return {"status": 200, "generate": {"head": head, "item": item, "count": size // len(item), "tail": tail,
                                        "length": length}}


def tool(name, parameters):
    return {"toolCall": {"tool_name": name, "parameters": parameters, "raw_text": ""}}


class PeakMemoryTest(unittest.TestCase):
    def setUp(self):
        self.server = ModelServer({}).start()
        self.search = SearchServer()
        self.translation = TranslationServer()

    def tearDown(self):
        self.server.stop()
        self.search.close()
        self.translation.close()

    def fresh_host(self):
        s = self.search.url
        host = Host(["--endpoint", "instant_answer=" + s, "--endpoint", "news=" + s, "--endpoint", "search_page=" + s,
                     "--endpoint", "translation=" + self.translation.url])
        self.addCleanup(host.close, kill=True)
        host.ok("set_backend_config", {"config": {"kind": "nodara", "endpoint": self.server.url, "auth": "none"}})
        # Far above what the host needs, far below what a reader of the whole tree takes.
        limit = status_bytes(host.proc.pid, "VmSize") + 2 * GiB
        netns.sh(f"prlimit --pid {host.proc.pid} --as={limit}")
        return host

    def peak(self, host):
        self.assertIsNone(host.proc.poll())
        return status_bytes(host.proc.pid, "VmHWM")

    def test_lists_cost_far_less_than_a_gigabyte(self):
        model = '{"name":"m","size":1},'
        node = '{"id":"a","name":"b","models":["m"]},'
        under_cap = 4 * MiB - 4096
        cases = [
            ("list_models", "/api/tags", generated('{"models":[', model, 250 * MiB, '{"name":"z"}]}'),
             ("error", "Risposta del server troppo grande: supera il limite di 4 MiB")),
            ("list_models", "/api/tags", generated('{"models":[', model, 250 * MiB, '{"name":"z"}]}', length=False),
             ("error", "Risposta del server troppo grande: supera il limite di 4 MiB")),
            # Just under the cap, in the shape that costs most per byte: every entry kept.
            ("list_models", "/api/tags", generated('{"models":[', '{"name":"m"},', under_cap, '{"name":"z"}]}'),
             ("ok", under_cap // len('{"name":"m"},') + 1)),
            ("get_nodara_nodes", "/internal/nodes", generated('{"nodes":[', node, 255 * MiB, '{"id":"z","name":"z"}]}'),
             ("error", "Errore recupero nodi Nodara: Failed to parse Nodara nodes response")),
            ("get_nodara_nodes", "/internal/nodes",
             generated('{"nodes":[', '{"id":"a","name":"b"},', under_cap, '{"id":"z","name":"z"}]}'),
             ("ok", under_cap // len('{"id":"a","name":"b"},') + 1)),
        ]
        for cmd, path, reply, expected in cases:
            with self.subTest(cmd=cmd, size=reply["generate"]["count"], length=reply["generate"]["length"]):
                host = self.fresh_host()
                self.server.set(path, reply)
                kind, value = host.call(cmd, timeout=300)
                self.assertEqual((kind, len(value) if kind == "ok" else value), expected)
                self.assertLess(self.peak(host), GiB)

    def test_chat_answer_costs_at_most_four_times_its_size(self):
        head = '{"message":{"role":"assistant","content":'
        cases = [
            # A long reply with line breaks (escapes) all through it.
            (generated(head + '"', "riga di testo\\n", 64 * MiB, '"}}'), "riga di testo\n"),
            # Keys that are read past: a huge list beside the message, a huge one inside it.
            (generated('{"message":{"role":"assistant","content":"Ciao"},"pad":[', "0,", 250 * MiB, "0]}",
                       length=False), None),
            (generated(head + '"Ciao","tool_calls":[', "0,", 128 * MiB, "0]}}"), None),
            (generated(head + '"Ciao","thinking":"', "pensiero ", 128 * MiB, '"}}', length=False), None),
        ]
        for reply, line in cases:
            g = reply["generate"]
            size = len(g["head"]) + len(g["item"]) * g["count"] + len(g["tail"])
            with self.subTest(item=g["item"], size=size, length=g["length"]):
                host = self.fresh_host()
                self.server.set("/api/chat", reply)
                kind, answer = host.call("chat", {"model": "m", "messages": USER}, timeout=300)
                self.assertEqual(kind, "ok", answer)
                if line is None:
                    self.assertEqual(answer["content"], "Ciao")
                else:
                    self.assertEqual(len(answer["content"]), g["count"] * len(line))
                    self.assertTrue(answer["content"].startswith(line * 3))
                del answer
                self.assertLess(self.peak(host), 4 * size)

    def test_search_news_and_translation_answers_are_bounded(self):
        json_chunk = b'{"RelatedTopics":[' + b'{"Text":"a - b","FirstURL":"https://www.ansa.it/x"},' * 64
        feed_chunk = b"<rss><channel>" + b"<item><title>t</title><link>https://www.ansa.it/x</link></item>" * 64
        search = ("web_search", {"query": "storia di Roma"})
        news = ("web_search", {"query": "ultime notizie di oggi"})
        translate = ("text_translate", {"text": "Ciao", "target_language": "en"})
        cases = [
            (search, lambda: self.search.answer(Reply(200, json_chunk, endless=True)),
             (False, "Impossibile analizzare la risposta del motore di ricerca")),
            # A news search that fails is left out of the result: nothing was found.
            (news, lambda: (self.search.answer({}), self.search.feed(Reply(200, feed_chunk, "application/rss+xml",
                                                                           endless=True))),
             (True, NOTHING_FOUND)),
            (translate, lambda: self.translation.reply(200, json_chunk, how="endless"),
             (False, "Errore parsing risposta traduzione")),
        ]
        for (name, parameters), script, (success, text) in cases:
            with self.subTest(tool=name, parameters=parameters):
                self.search.reset()
                script()
                host = self.fresh_host()
                result = host.ok("execute_tool", tool(name, parameters), timeout=300)
                self.assertEqual(result["success"], success, result)
                self.assertIn(text, result["output"] if success else result["error"])
                # Each answer is bounded at a few megabytes; what reading one costs stays far below this.
                self.assertLess(self.peak(host), 256 * MiB)


if __name__ == "__main__":
    unittest.main()
