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
from host import Host  # noqa: E402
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


if __name__ == "__main__":
    unittest.main()
