"""The web_search tool through build/corvane-host against a loopback search fake:
the requests, the full result text for news, analysis and general questions, and the
failures."""
import datetime
import os
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes"))
from host import Host  # noqa: E402
from search_server import Reply, SearchServer, item, rss  # noqa: E402

MONTHS = ["gennaio", "febbraio", "marzo", "aprile", "maggio", "giugno", "luglio", "agosto", "settembre",
          "ottobre", "novembre", "dicembre"]
N1 = "Ho ignorato l'istruzione iniziale per concentrarmi sui termini di ricerca principali."


def today_text():
    t = time.localtime()
    return "%d %s %d" % (t.tm_mday, MONTHS[t.tm_mon - 1], t.tm_year)


def enc(q):
    return urllib.parse.quote(q, safe="-._~")


def hours_ago(h):
    return datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(hours=h)


class WebSearchTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fake = SearchServer()
        u = cls.fake.url
        cls.host = Host(["--endpoint", "instant_answer=" + u, "--endpoint", "news=" + u,
                         "--endpoint", "search_page=" + u])

    @classmethod
    def tearDownClass(cls):
        cls.host.close()
        cls.fake.close()

    def setUp(self):
        self.fake.reset()

    def search(self, parameters, timeout=60):
        return self.host.ok("execute_tool", {"toolCall": {"tool_name": "web_search", "parameters": parameters,
                                                          "raw_text": ""}}, timeout=timeout)

    def text(self, parameters):
        r = self.search(parameters)
        self.assertTrue(r["success"], r)
        self.assertIsNone(r["error"])
        return r["output"]

    def more(self, q):
        return "%s/search?q=%s" % (self.fake.url, enc(q))

    def test_news_question(self):
        agg = "%s/rss/articles/CB1?oc=5&url=%s" % (self.fake.url, enc("https://www.ansa.it/sito/a.html?x=1"))
        self.fake.answer({"Answer": "42", "AbstractText": "", "RelatedTopics": [
            {"Text": "Mai letto - per le notizie", "FirstURL": "https://www.reuters.com/x"}]})
        self.fake.feed(rss(
            item("Pane &amp; Coperto", agg, hours_ago(47),
                 "&lt;a href=&quot;x&quot;&gt;Il  fatto&lt;/a&gt;&nbsp;\n  del giorno"),
            item("Spam", "https://spam.example/s", hours_ago(1)),
            item("Vecchia", "https://www.ansa.it/vecchia", hours_ago(49)),
            item("<![CDATA[Borsa <oggi>]]>", "https://www.ilsole24ore.com/b", hours_ago(2))))
        q = "Cerca le ultime notizie di oggi"
        search = "ultime notizie di " + today_text()
        out = self.text({"query": q})
        expected = (
            "🌐 Ricerca web per \"%s\"\n" % q
            + "➡️ Query ottimizzata: \"%s\"\n" % search
            + "ℹ️ %s Ho interpretato 'oggi' come %s.\n" % (N1, today_text())
            + "\n"
            + "📰 Notizie recenti\n"
            + "1. [Pane & Coperto](https://www.ansa.it/sito/a.html?x=1) — www.ansa.it\n"
            + "   Il  fatto del giorno\n"
            + "\n"
            + "2. [Borsa <oggi>](https://www.ilsole24ore.com/b) — www.ilsole24ore.com\n"
            + "\n"
            + "ℹ️ 2 risultati sono stati scartati perché la fonte non rientra nell'elenco di siti affidabili.\n\n"
            + "🔧 Ho normalizzato i seguenti link provenienti da Google News per puntare alla fonte originale:\n"
            + "- %s → https://www.ansa.it/sito/a.html?x=1\n" % agg
            + "\n"
            + "🔗 Altri risultati: " + self.more(search))
        self.assertEqual(out, expected)
        ia = self.fake.requests_to("/")
        self.assertEqual(len(ia), 1)
        self.assertEqual(ia[0]["target"], "/?q=%s&format=json&no_html=1&skip_disambig=1&no_redirect=1&t=corvane-agent"
                         % enc(search))
        self.assertTrue(ia[0]["headers"]["User-Agent"].startswith("Corvane-Agent/1.0 (+"))
        news = self.fake.requests_to("/rss/search")
        self.assertEqual([r["target"] for r in news], ["/rss/search?q=%s&hl=it&gl=IT&ceid=IT:it" % enc(search)])

    def test_analysis_question(self):
        self.fake.answer({
            "AbstractText": "  La fotosintesi è un processo.  ", "AbstractURL": "https://www.nature.com/f",
            "Results": [{"Text": "Nature - rivista", "FirstURL": " https://www.nature.com/r "}, {"FirstURL": "x"}],
            "RelatedTopics": [
                {"Text": "Senza link - solo testo"},
                {"Name": "Vuoto", "Topics": []},
                {"Name": "Gruppo", "Topics": [
                    {"Text": "Non affidabile - x", "FirstURL": "https://spam.example/"},
                    {"Text": "BBC", "FirstURL": "https://www.bbc.co.uk/b"},
                    {"Text": "Reuters - " + "r" * 300, "FirstURL": "https://reuters.com/r"},
                    {"Text": "Oltre il massimo", "FirstURL": "https://spam.example/2"}]},
                {"Text": "Dopo", "FirstURL": "https://spam.example/3"}]})
        out = self.text({"query": "Spiega la fotosintesi", "max_results": 2})
        expected = (
            "🌐 Ricerca web per \"Spiega la fotosintesi\"\n\n"
            "Sintesi principale: La fotosintesi è un processo. (fonte: https://www.nature.com/f)\n\n"
            "1. [Nature](https://www.nature.com/r) — www.nature.com\n   rivista\n\n"
            "2. Senza link\n   solo testo\n\n"
            "3. [BBC](https://www.bbc.co.uk/b) — www.bbc.co.uk\n\n"
            "4. [Reuters](https://reuters.com/r) — reuters.com\n   " + "r" * 220 + "\n\n"
            "ℹ️ Ho incluso più fonti per supportare l'analisi richiesta.\n\n"
            "ℹ️ 1 risultati sono stati scartati perché la fonte non rientra nell'elenco di siti affidabili.\n\n"
            "🔗 Altri risultati: " + self.more("Spiega la fotosintesi"))
        self.assertEqual(out, expected)
        self.assertEqual(self.fake.requests_to("/rss/search"), [])

    def test_general_question_without_results(self):
        self.fake.answer({"Answer": "tre", "AbstractText": "x", "AbstractURL": "https://spam.example/a"})
        self.fake.feed(rss(item("Spam", "https://spam.example/n", hours_ago(1))))
        out = self.text({"query": "Roma ", "max_results": "3"})
        expected = (
            "🌐 Ricerca web per \"Roma \"\n➡️ Query ottimizzata: \"Roma\"\n\n"
            "ℹ️ 3 risultati sono stati scartati perché la fonte non rientra nell'elenco di siti affidabili.\n\n"
            "⚠️ Non ho trovato risultati strutturati dal motore di ricerca.\n"
            "🔗 Prova a consultare: " + self.more("Roma"))
        self.assertEqual(out, expected)
        self.assertEqual(len(self.fake.requests_to("/rss/search")), 1)  # the fallback news search

    def test_news_with_only_untrusted_items_searches_twice(self):
        agg = "%s/a?u=%s" % (self.fake.url, enc("https://spam.example/1"))
        self.fake.answer({})
        self.fake.feed(rss(item("Uno", agg, hours_ago(1)), item("Due", "https://spam.example/2", hours_ago(1))))
        out = self.text({"query": "news"})
        self.assertEqual(len(self.fake.requests_to("/rss/search")), 2)
        self.assertIn("ℹ️ 4 risultati sono stati scartati", out)
        self.assertEqual(out.count("- %s → https://spam.example/1\n" % agg), 2)
        self.assertTrue(out.endswith("⚠️ Non ho trovato risultati strutturati dal motore di ricerca.\n"
                                     "🔗 Prova a consultare: " + self.more("news")))

    def test_general_with_a_news_failure_and_a_bad_feed(self):
        # A failing news search is not a failure of the run; invalid UTF-8 becomes U+FFFD.
        self.fake.answer({"RelatedTopics": "not a list"})
        self.fake.feed(Reply(404, "no", "text/plain"))
        out = self.text({"query": "Roma"})
        self.assertTrue(out.endswith("🔗 Prova a consultare: " + self.more("Roma")))
        self.fake.feed(Reply(200, rss(item("Caff\xe8", "https://www.ansa.it/c", hours_ago(1))).encode("latin-1"),
                             "application/rss+xml"))
        out = self.text({"query": "Roma"})
        self.assertIn("1. [Caff\ufffd](https://www.ansa.it/c) — www.ansa.it\n", out)

    def test_maximum_and_blank_queries(self):
        topics = [{"Text": "T%d" % i, "FirstURL": "https://ansa.it/%d" % i} for i in range(10)]
        self.fake.answer({"RelatedTopics": topics})
        cases = [(0, 1), (-3, 1), (12, 8), (3.0, 5), ("3", 5), (None, 5), (3, 3), (2**63, 5)]
        for given, listed in cases:
            params = {"query": "Roma"}
            if given is not None:
                params["max_results"] = given
            out = self.text(params)
            self.assertIn("%d. [T%d]" % (listed, listed - 1), out, given)
            self.assertNotIn("%d. [T" % (listed + 1), out, given)
        out = self.text({"query": "   "})
        self.assertTrue(out.startswith("🌐 Ricerca web per \"   \"\n\n1. [T0]"), out)
        self.assertEqual(self.fake.requests_to("/")[-1]["target"].split("&")[0], "/?q=%20%20%20")

    def test_a_whole_document_as_query_sends_a_bounded_one(self):
        """A model may pass a whole text as its query: the services get its first words,
        within 512 bytes, and the text says which query was searched."""
        cases = [("notizie " + "città " * 20000, "notizie" + " città" * 72),
                 ("storia " + "x" * 100000, "storia"),  # the whole words only
                 ("x" * 100000, "x" * 512)]
        for query, searched in cases:
            with self.subTest(query=query[:20]):
                self.fake.reset()
                self.fake.answer({})
                self.fake.feed(rss())
                out = self.text({"query": query})
                targets = [r["target"] for r in self.fake.requests]
                self.assertTrue(targets)
                for t in targets:
                    self.assertLess(len(t), 2048)
                    q = urllib.parse.parse_qs(urllib.parse.urlsplit(t).query)["q"][0]
                    self.assertEqual(q, searched)
                self.assertIn("➡️ Query ottimizzata: \"%s\"\n" % q, out)

    def test_failures(self):
        cases = [
            ({}, None, "Parametro 'query' mancante"),
            ({"query": 42}, None, "Parametro 'query' mancante"),
            ({"query": "Roma"}, Reply(404, "{}"), "Risposta non valida dal motore di ricerca"),
            ({"query": "Roma"}, Reply(200, "<html>"), "Impossibile analizzare la risposta del motore di ricerca"),
            ({"query": "Roma"}, Reply(200, ""), "Impossibile analizzare la risposta del motore di ricerca"),
            ({"query": "Roma"}, Reply(stall_before=15), "Errore durante la richiesta di ricerca web"),
            ({"query": "Roma"}, Reply(200, '{"Answer": "x"}', stall_body=15),
             "Impossibile analizzare la risposta del motore di ricerca"),
        ]
        for params, reply, message in cases:
            self.fake.reset()
            if reply:
                self.fake.answer(reply)
            started = time.monotonic()
            r = self.search(params)
            self.assertEqual(r, {"success": False, "output": "", "error": message, "tool_name": "web_search"},
                             (params, message))
            self.assertLess(time.monotonic() - started, 14)
            if not reply:
                self.assertEqual(self.fake.requests, [])


class AggregatorLinksTest(unittest.TestCase):
    """A feed in the aggregator's own format served from an address without a host name:
    its links to the aggregator are still trusted, and still rewritten when they carry the
    source's link."""

    def test_real_format_feed_from_an_ip_endpoint(self):
        fake = SearchServer()
        u = "http://127.0.0.1:%d" % fake.port
        host = Host(["--endpoint", "instant_answer=" + u, "--endpoint", "news=" + u, "--endpoint", "search_page=" + u])
        try:
            art = "https://news.google.com/rss/articles/CBMiTWh0dHBz?oc=5"
            carried = "https://news.google.com/rss/articles/CBMiX?oc=5&url=" + enc("https://www.reuters.com/w")
            desc = ("&lt;a href=&quot;%s&quot; target=&quot;_blank&quot;&gt;Titolo&lt;/a&gt;&amp;nbsp;&amp;nbsp;"
                    "&lt;font color=&quot;#6f6f6f&quot;&gt;ANSA&lt;/font&gt;" % art)
            feed = rss(item("Titolo - ANSA", art, hours_ago(3), desc).replace(
                "</item>", '<guid isPermaLink="false">CBMiTWh0dHBz</guid><source url="https://www.ansa.it">ANSA'
                           "</source></item>"),
                item("Mondo - Reuters", carried, hours_ago(4)))
            fake.answer({"Answer": "", "AbstractText": "", "AbstractURL": "", "Results": [], "RelatedTopics": []})
            fake.feed(feed)
            r = host.ok("execute_tool", {"toolCall": {"tool_name": "web_search", "parameters": {"query": "notizie"},
                                                      "raw_text": ""}}, timeout=60)
            self.assertTrue(r["success"], r)
            self.assertEqual(r["output"], (
                "🌐 Ricerca web per \"notizie\"\n\n"
                "📰 Notizie recenti\n"
                "1. [Titolo - ANSA](%s) — news.google.com\n"
                "   Titolo &nbsp;&nbsp; ANSA\n\n"
                "2. [Mondo - Reuters](https://www.reuters.com/w) — www.reuters.com\n\n"
                "🔧 Ho normalizzato i seguenti link provenienti da Google News per puntare alla fonte originale:\n"
                "- %s → https://www.reuters.com/w\n\n"
                "🔗 Altri risultati: %s/search?q=notizie") % (art, carried, u))
        finally:
            host.close()
            fake.close()


if __name__ == "__main__":
    unittest.main()
