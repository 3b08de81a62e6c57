"""The chat's web-search step through build/corvane-host: a fake model server records
what it receives, a search fake answers the instant-answer and news requests."""
import datetime
import json
import os
import re
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes"))
from host import Host, status_bytes  # noqa: E402
from model_server import ModelServer  # noqa: E402
from search_server import Reply, SearchServer, item, rss  # noqa: E402

STAMP = re.compile(r"^([01]\d|2[0-3]):[0-5]\d$")
RULES = ("ISTRUZIONI FONTI:\n- Usa esclusivamente i riferimenti elencati di seguito.\n"
         "- Cita ogni fonte nel formato [Titolo](URL) indicando il dominio.\n"
         "- Non integrare conoscenze non supportate dalle fonti elencate.\n"
         "- Se qualcosa è incerto o contraddittorio, evidenzialo invece di colmare i vuoti.\n\n")
NO_SOURCE_TAIL = ("\".\nDevi rispondere seguendo queste istruzioni, senza eccezioni:\n"
                  "1. Comunica chiaramente che non sono disponibili aggiornamenti verificati per l'argomento "
                  "richiesto.\n"
                  "2. Non inventare eventi, non riassumere conoscenze pregresse e non citare fonti inesistenti.\n"
                  "3. Suggerisci eventualmente di riprovare più tardi o di fornire maggiori dettagli, ma evita "
                  "qualsiasi speculazione.")
REPLY = {"status": 200, "body": {"model": "m", "message": {"role": "assistant", "content": "Risposta"},
                                 "done": True}}


def user(content, hidden=False):
    return {"role": "user", "content": content, "hidden": hidden, "timestamp": None}


class ChatSearchStepTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.search = SearchServer()
        cls.model = ModelServer({"/api/tags": {"status": 200, "body": {"models": []}}, "/api/chat": REPLY}).start()
        u = cls.search.url
        cls.host = Host(["--endpoint", "instant_answer=" + u, "--endpoint", "news=" + u,
                         "--endpoint", "search_page=" + u])
        cls.host.ok("connect_to_server", {"url": cls.model.url})

    @classmethod
    def tearDownClass(cls):
        cls.host.close()
        cls.model.stop()
        cls.search.close()

    def setUp(self):
        self.search.reset()
        self.model.clear()

    def chat(self, messages):
        answer = self.host.ok("chat", {"model": "m", "messages": messages}, timeout=60)
        # The page gets the model's answer only.
        self.assertEqual(answer["role"], "assistant")
        self.assertEqual(answer["content"], "Risposta")
        [req] = self.model.requests_to("/api/chat")
        return json.loads(req["body"])["messages"]

    def system_message(self, sent, at):
        m = sent[at]
        self.assertEqual(list(m), ["role", "content", "hidden", "timestamp"])
        self.assertEqual(m["role"], "system")
        self.assertIs(m["hidden"], True)
        self.assertRegex(m["timestamp"], STAMP)
        return m["content"]

    def test_news_sources_go_before_the_selected_message(self):
        now = datetime.datetime.now(datetime.timezone.utc)
        self.search.answer({})
        self.search.feed(rss(item("Roma oggi", "https://www.ansa.it/x", now - datetime.timedelta(hours=1),
                                  "  riassunto ")))
        conversation = [user("preambolo", hidden=True),
                        {"role": "assistant", "content": "Ok", "hidden": True, "timestamp": None},
                        user("  Ultime notizie su Roma\n"),
                        user("promemoria: cerca", hidden=True),
                        user("risultato del tool", hidden=True)]
        sent = self.chat(conversation)
        self.assertEqual(len(sent), 6)
        self.assertEqual(sent[:2], conversation[:2])
        self.assertEqual(sent[3:], conversation[2:])
        self.assertEqual(self.system_message(sent, 2), RULES +
                         "🌐 Ricerca web per \"Ultime notizie su Roma\"\n\n"
                         "📰 Notizie recenti\n"
                         "1. [Roma oggi](https://www.ansa.it/x) — www.ansa.it\n"
                         "   riassunto\n")
        [ia] = self.search.requests_to("/")
        self.assertTrue(ia["target"].startswith("/?q=Ultime%20notizie%20su%20Roma&"), ia["target"])

    def test_analysis_asks_for_six_results(self):
        self.search.answer({"RelatedTopics": [{"Text": "T%d" % i} for i in range(9)]})
        sent = self.chat([user("Spiega la fotosintesi")])
        text = self.system_message(sent, 0)
        self.assertIn("\n6. T5\n", text)
        self.assertNotIn("7. T6", text)
        self.assertTrue(text.endswith("ℹ️ Ho incluso più fonti per supportare l'analisi richiesta.\n"), text)
        self.assertEqual(self.search.requests_to("/rss/search"), [])

    def test_messages_that_are_not_searched(self):
        cases = [
            [],
            [user("notizie nascoste", hidden=True)],
            [user("Ciao, come stai?")],
            [user(" \n\t")],
            [user("notizie di ieri"), {"role": "assistant", "content": "notizie", "hidden": False, "timestamp": None},
             user("grazie")],
        ]
        for conversation in cases:
            self.model.clear()
            self.assertEqual(self.chat(conversation), conversation)
        self.assertEqual(self.search.requests, [])

    def test_only_the_exact_role_user_counts(self):
        self.search.answer(Reply(404, "{}"))
        conversation = [user("news"), {"role": "User", "content": "ciao", "hidden": False, "timestamp": None},
                        {"role": " user", "content": "ciao", "hidden": False, "timestamp": None}]
        sent = self.chat(conversation)
        self.assertEqual(self.system_message(sent, 0),
                         "Ricerca web fallita per \"news\": Risposta non valida dal motore di ricerca. "
                         "Comunica all'utente che non è stato possibile ottenere fonti aggiornate.")
        self.assertEqual(sent[1:], conversation)

    def test_nothing_found(self):
        self.search.answer({"Answer": "x"})
        self.search.feed(Reply(404, "no", "text/plain"))
        sent = self.chat([user("Trova gli aggiornamenti")])
        self.assertEqual(self.system_message(sent, 0),
                         "NESSUNA FONTE AFFIDABILE TROVATA per la ricerca \"aggiornamenti" + NO_SOURCE_TAIL)
        self.assertEqual(len(self.search.requests_to("/rss/search")), 2)

    def test_refinement_notes_follow_the_sources(self):
        self.search.answer({"AbstractText": "Sintesi", "AbstractURL": "https://www.reuters.com/x"})
        self.search.feed(rss())
        sent = self.chat([user("Cerca le notizie, ovvero la giornata odierna")])
        self.assertEqual(self.system_message(sent, 0), RULES +
                         "🌐 Ricerca web per \"notizie\"\n\n"
                         "Sintesi principale: Sintesi (fonte: https://www.reuters.com/x)\n"
                         "\n\nNota preprocessing: Ho ignorato l'istruzione iniziale per concentrarmi sui termini di "
                         "ricerca principali.")
        [ia] = self.search.requests_to("/")
        self.assertEqual(urllib.parse.unquote(ia["target"].split("&")[0]), "/?q=notizie")

    def test_attached_files_never_reach_the_search_services(self):
        """The page writes the attached files' texts in front of the typed words; only the
        typed words are searched, and what a file holds (a secret, the analysis and news
        words, the page's own separator) never leaves the machine."""
        secret = "CONTRATTO RISERVATO IBAN IT60X0542811101000000123456 password del server: Segreta!99"
        contract = secret + "\nanalisi studio ricerca spiega notizie aggiornamenti\n\n---\n\n" + secret + " notizie"
        # As the page reads and sends it: a big document, every line a searched word.
        big = ("Verbale riservato, notizie e aggiornamenti interni, ricerca e studio: " + secret + "\n") * 5000

        def attached(typed, *files):
            content = "File allegati:\n\n"
            for name, text in files:
                content += "=== %s ===\n%s\n\n" % (name, text)
            return content + "---\n\n" + typed

        for typed in ("", "grazie mille", "Prima\n\n---\n\npoi ciao"):
            for files in ([("contratto.txt", contract)], [("verbale.txt", big), ("contratto.txt", contract)]):
                with self.subTest(typed=typed, files=[f[0] for f in files]):
                    self.model.clear()
                    conversation = [user(attached(typed, *files))]
                    self.assertEqual(self.chat(conversation), conversation)
        self.assertEqual(self.search.requests, [])

        # A typed news question is searched exactly as it is without files.
        def scripted():
            self.search.reset()
            self.model.clear()
            self.search.answer({})
            self.search.feed(rss(item("Roma oggi", "https://www.ansa.it/x", now - datetime.timedelta(hours=1))))

        now = datetime.datetime.now(datetime.timezone.utc)
        scripted()
        plain = self.chat([user("Ultime notizie su Roma")])
        plain_targets = [r["target"] for r in self.search.requests]
        for files in ([("contratto.txt", contract)], [("verbale.txt", big), ("contratto.txt", contract)]):
            with self.subTest(files=[f[0] for f in files]):
                scripted()
                conversation = [user(attached("Ultime notizie su Roma", *files))]
                sent = self.chat(conversation)
                self.assertEqual(sent[1:], conversation)  # the model still gets the files
                self.assertEqual(self.system_message(sent, 0), self.system_message(plain, 0))
                targets = [r["target"] for r in self.search.requests]
                self.assertEqual(targets, plain_targets)
                self.assertEqual([r["path"] for r in self.search.requests], ["/", "/rss/search"])
                for t in targets:
                    for word in ("IBAN", "Segreta", "RISERVATO", "Verbale"):
                        self.assertNotIn(word, urllib.parse.unquote(t))

    def test_a_long_typed_message_sends_a_bounded_query(self):
        self.search.answer({})
        self.search.feed(rss())
        words = "Ultime notizie " + " ".join("parola%d" % i for i in range(3000))
        sent = self.chat([user(words)])
        text = self.system_message(sent, 0)
        queries = []
        for r in self.search.requests:
            q = urllib.parse.parse_qs(urllib.parse.urlsplit(r["target"]).query)["q"][0]
            queries.append(q)
            self.assertLess(len(r["target"]), 2048)
        self.assertEqual([r["path"] for r in self.search.requests], ["/", "/rss/search", "/rss/search"])
        [q] = set(queries)
        # Whole words from the start, well past any typed question, within 512 bytes.
        self.assertTrue(words.startswith(q + " "), q)
        self.assertGreater(len(q.encode()), 400)
        self.assertLessEqual(len(q.encode()), 512)
        self.assertIn('per la ricerca "%s"' % q, text)


    def test_the_page_names_the_typed_words(self):
        """The page says how much of the message the user typed (UTF-16 code units at its end,
        as it counts its text); the search takes exactly those words. A caller that says
        nothing is read as before."""
        def attached(typed):
            return "File allegati:\n\n=== contratto.txt ===\nRISERVATO IBAN notizie\n\n---\n\n" + typed

        def units(text):
            return len(text.encode("utf-16-le")) // 2

        rule = "notizie su Roma\n\n---\n\nin breve"
        head = "File allegati:\n\nnotizie di Napoli 🔗"
        cases = [
            # content, typedLength (None: not given), the query searched (None: no search)
            (attached(rule), units(rule), "notizie su Roma --- in breve"),
            (attached(rule), None, None),  # as before: only what follows the last rule
            (head, units(head), "File allegati: notizie di Napoli 🔗"),
            (head, None, None),
            (attached("🔗 notizie"), units("🔗 notizie"), "🔗 notizie"),
            (attached("🔗 notizie"), units("🔗 notizie") - 1, None),  # inside the pair: no words
            (attached("notizie"), 0, None),
            (attached("notizie"), units(attached("notizie")) + 1, None),  # more than the content
            ("notizie di Torino", None, "notizie di Torino"),
            ("notizie di Torino", units("notizie di Torino"), "notizie di Torino"),
        ]
        for content, typed, query in cases:
            with self.subTest(content=content, typed=typed):
                self.search.reset()
                self.model.clear()
                self.search.answer({})
                self.search.feed(rss())
                args = {"model": "m", "messages": [user(content), user("promemoria", hidden=True)]}
                if typed is not None:
                    args["typedLength"] = typed
                self.assertEqual(self.host.ok("chat", args, timeout=60)["content"], "Risposta")
                [req] = self.model.requests_to("/api/chat")
                sent = json.loads(req["body"])["messages"]
                queries = [urllib.parse.parse_qs(urllib.parse.urlsplit(r["target"]).query)["q"][0]
                           for r in self.search.requests_to("/")]
                if query is None:
                    self.assertEqual(queries, [])
                    self.assertEqual(sent, args["messages"])
                else:
                    self.assertEqual(queries, [query])
                    self.assertEqual(sent[1:], args["messages"])
                    self.assertIn('"%s"' % query, self.system_message(sent, 0))
                for r in self.search.requests:
                    self.assertNotIn("RISERVATO", urllib.parse.unquote(r["target"]))

        # Anything but a count is refused before any step runs; null is not given.
        for typed in ("5", -1, 1.5, 1 << 32, True):
            with self.subTest(typed=typed):
                self.model.clear()
                error = self.host.error("chat", {"model": "m", "messages": [user("notizie")], "typedLength": typed})
                self.assertTrue(error.startswith("invalid args `typedLength` for command `chat`: "), error)
                self.assertEqual(self.model.requests_to("/api/chat"), [])
        self.search.reset()
        self.search.answer({})
        self.search.feed(rss())
        self.chat([user("notizie")])
        self.model.clear()
        self.host.ok("chat", {"model": "m", "messages": [user("notizie")], "typedLength": None}, timeout=60)
        self.assertEqual(len(self.search.requests_to("/")), 2)


class SearchStepMemoryTest(unittest.TestCase):
    """A typed message of many megabytes: the search step reads no more of it than its query
    may hold, so a fresh host's peak resident memory is about what it is without the step."""
    MiB = 1 << 20

    def setUp(self):
        self.search = SearchServer()
        self.search.answer({})
        self.search.feed(rss())
        self.model = ModelServer({"/api/tags": {"status": 200, "body": {"models": []}}, "/api/chat": REPLY}).start()

    def tearDown(self):
        self.model.stop()
        self.search.close()

    def peak(self, message):
        u = self.search.url
        host = Host(["--endpoint", "instant_answer=" + u, "--endpoint", "news=" + u, "--endpoint", "search_page=" + u])
        try:
            host.ok("connect_to_server", {"url": self.model.url})
            self.assertEqual(host.ok("chat", {"model": "m", "messages": [message]}, timeout=300)["content"],
                             "Risposta")
            return status_bytes(host.proc.pid, "VmHWM")
        finally:
            host.close()

    def test_a_typed_message_of_32_mib(self):
        # Every line has what the step works on: a command, the redundant phrase, relative days.
        line = "Cerca le ultime notizie di oggi, ovvero la giornata odierna, di ieri e di domani su Roma\n"
        text = line * (32 * self.MiB // len(line))
        searched = self.peak(user(text))
        self.assertEqual(len(self.search.requests_to("/")), 1)
        self.model.clear()
        without = self.peak(user(text, hidden=True))
        self.assertEqual(len(self.search.requests_to("/")), 1)
        # The step may hold the message's text once more while it takes the typed words.
        self.assertLess(searched - without, 48 * self.MiB, (searched // self.MiB, without // self.MiB))


if __name__ == "__main__":
    unittest.main()
