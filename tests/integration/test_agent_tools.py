"""The agent commands through the real command table (build/corvane-host): the prompt,
the parser, the one-shot gate, the tool bodies, and the translation tool against a
loopback fake of the service."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("CORVANE_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("CORVANE_BUILD", os.path.join(SOURCE, "build"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "fakes"))

import host  # noqa: E402
from markers import open_fifo, wait_for_file  # noqa: E402
from translation_server import TranslationServer  # noqa: E402


class Host(host.Host):
    """`call` gives the whole answer message; each answer notes whether a watched test's
    "ended" marker existed by the time it arrived."""

    def __init__(self, endpoints=None, home=None):
        args = []
        for name, value in (endpoints or {}).items():
            args += ["--endpoint", "%s=%s" % (name, value)]
        env = dict(os.environ)
        if home:
            env["HOME"] = home  # the login shell's start-up files stay out of the timings
        self.ended_before = {}
        self.watch = []
        super().__init__(args, env=env, stderr=None)

    @property
    def cv(self):
        return self._cv

    @property
    def answers(self):
        return self._answers

    def noted(self, msg):
        # Whether a marker file named "ended" of a running test existed by then.
        self.ended_before[msg["id"]] = any(os.path.exists(os.path.join(d, "ended")) for d in self.watch)

    def wait(self, rid, timeout=60):
        return super().wait(rid, timeout)

    def call(self, cmd, args=None):
        return self.wait(self.send(cmd, args))

    def ok(self, cmd, args=None):
        msg = self.call(cmd, args)
        if "ok" not in msg:
            raise AssertionError("%s failed: %s" % (cmd, msg))
        return msg["ok"]

    def run(self, tool, params):
        return self.ok("execute_tool", {"toolCall": {"tool_name": tool, "parameters": params, "raw_text": "{}"}})

    def close(self):
        super().close(timeout=60)


class AgentCommands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="corvane-home-")
        cls.host = Host(home=cls.home)

    @classmethod
    def tearDownClass(cls):
        cls.host.close()
        shutil.rmtree(cls.home)

    def test_prompt(self):
        text = self.host.ok("get_tools_description")
        self.assertTrue(text.startswith("**TOOLS DISPONIBILI** - Puoi usare questi tool per interagire con il sistema.\n\n"))
        self.assertEqual(text.count("\n### "), 19)
        self.assertIn("### process_list\nLista i processi attivi nel sistema.\n\n", text)
        self.assertEqual(text.count("\u26a0\ufe0f *Tool pericoloso: richiede conferma utente*\n"), 4)
        self.assertIn("### browser_open\nApre un URL nel browser predefinito.\n**Parametri:**\n"
                      "- `url` (string): obbligatorio - URL completo da aprire\n"
                      "\u26a0\ufe0f *Tool pericoloso: richiede conferma utente*\n\n", text)
        self.assertIn("- `trust_server_certificate` (boolean): opzionale - Imposta true per accettare certificati TLS "
                      "non attendibili\n\u26a0\ufe0f *Tool pericoloso: richiede conferma utente*\n\n", text)
        self.assertEqual(text, self.host.ok("get_tools_description"))

    def test_parse_answers_calls_in_reply_order(self):
        reply = ('Prima:\n```json\n{"tool": "file_read", "parameters": {"path": "/etc/hostname"}}\n```\n'
                 'poi\n```json\u00a0{"tool": "system_info"}\u2028```')
        calls = self.host.ok("parse_tool_calls", {"response": reply})
        self.assertEqual(calls, [
            {"tool_name": "file_read", "parameters": {"path": "/etc/hostname"},
             "raw_text": '{"tool": "file_read", "parameters": {"path": "/etc/hostname"}}'},
            {"tool_name": "system_info", "parameters": {}, "raw_text": '{"tool": "system_info"}'},
        ])
        self.assertEqual(self.host.ok("parse_tool_calls", {"response": "nessuna chiamata"}), [])
        # A parsed call goes back to execute_tool unchanged.
        result = self.host.ok("execute_tool", {"toolCall": calls[1]})
        self.assertTrue(result["success"])
        self.assertTrue(result["output"].startswith("Sistema: "))

    def test_argument_errors(self):
        cases = [
            ("parse_tool_calls", {}, "invalid args `response` for command `parse_tool_calls`: "
                                     "command parse_tool_calls missing required key response"),
            ("check_tool_dangerous", {"toolName": 1}, "invalid args `toolName` for command `check_tool_dangerous`: "
                                                      "invalid type: integer `1`, expected a string"),
            ("set_allow_dangerous", {"allow": "true"}, "invalid args `allow` for command `set_allow_dangerous`: "
                                                       "invalid type: string \"true\", expected a boolean"),
            ("execute_tool", {"toolCall": {"tool_name": "file_read", "parameters": {}}},
             "invalid args `toolCall` for command `execute_tool`: missing field `raw_text`"),
            ("execute_tool", {"toolCall": {"parameters": {}}},
             "invalid args `toolCall` for command `execute_tool`: missing field `tool_name`"),
            ("execute_tool", {"toolCall": ["file_read", {}]},
             "invalid args `toolCall` for command `execute_tool`: "
             "invalid length 2, expected struct ToolCall with 3 elements"),
        ]
        for cmd, args, error in cases:
            self.assertEqual(self.host.call(cmd, args), {"id": self.host.next_id, "error": error}, cmd)
        # The duplicate key can only be sent as raw text.
        self.host.next_id += 1
        raw = ('{"id": %d, "cmd": "execute_tool", "args": {"toolCall": {"tool_name": "a", "tool_name": "b", '
               '"parameters": {}, "raw_text": ""}}}' % self.host.next_id)
        self.host.send_line(raw)
        self.assertEqual(self.host.wait(self.host.next_id)["error"],
                         "invalid args `toolCall` for command `execute_tool`: duplicate field `tool_name`")
        # The array form and extra keys are accepted.
        self.assertTrue(self.host.ok("execute_tool", {"toolCall": ["map_open", {"location": "x"}, ""]})["success"])
        self.assertTrue(self.host.ok("execute_tool", {"toolCall": {
            "tool_name": "map_open", "parameters": {"location": "x"}, "raw_text": "", "altro": 1}})["success"])

    def test_gate_through_the_commands(self):
        h = self.host
        self.assertIs(h.ok("check_tool_dangerous", {"toolName": "shell_execute"}), True)
        self.assertIs(h.ok("check_tool_dangerous", {"toolName": "file_write"}), True)
        self.assertIs(h.ok("check_tool_dangerous", {"toolName": "browser_open"}), True)
        self.assertIs(h.ok("check_tool_dangerous", {"toolName": "sql_connect"}), True)
        self.assertIs(h.ok("check_tool_dangerous", {"toolName": "sql_query"}), False)
        self.assertIs(h.ok("check_tool_dangerous", {"toolName": "Shell_execute"}), False)
        self.assertIs(h.ok("check_tool_dangerous", {"toolName": "file_read"}), False)
        self.assertEqual(h.call("execute_tool", {"toolCall": {
            "tool_name": "Shell_execute", "parameters": {}, "raw_text": ""}})["error"], "Tool non trovato")

        refused = {"success": False, "output": "", "error": "Tool pericoloso: conferma richiesta",
                   "tool_name": "shell_execute"}
        self.assertEqual(h.run("shell_execute", {"command": "echo no"}), refused)
        self.assertIsNone(h.ok("set_allow_dangerous", {"allow": True}))
        self.assertEqual(h.run("shell_execute", {"command": "echo a; echo b >&2"}),
                         {"success": True, "output": "a\nb\n", "error": None, "tool_name": "shell_execute"})
        self.assertEqual(h.run("shell_execute", {"command": "echo again"}), refused)
        self.assertIsNone(h.ok("set_allow_dangerous", {"allow": False}))

    def test_tool_run_holds_the_agent_lock(self):
        h = self.host
        h.ok("set_allow_dangerous", {"allow": True})
        d = tempfile.mkdtemp(prefix="corvane-lock-")
        self.addCleanup(shutil.rmtree, d)
        started, release, ended = (os.path.join(d, n) for n in ("started", "release", "ended"))
        os.mkfifo(release)
        self.addCleanup(open_fifo, release, wait=False)
        h.watch = [d]
        self.addCleanup(setattr, h, "watch", [])
        # The command runs until the test writes to the fifo: the run holds the lock till then.
        run = h.send("execute_tool", {"toolCall": {"tool_name": "shell_execute", "parameters": {
            "command": f"touch {started}; read x < {release}; touch {ended}; echo fatto"}, "raw_text": ""}})
        wait_for_file(started)
        waiting = [h.send("check_tool_dangerous", {"toolName": "file_write"}) for _ in range(5)]
        # A command that takes no agent lock answers meanwhile; none of the five has.
        self.assertEqual(h.ok("get_app_version"), "0.0.16")
        with h.cv:
            early = [rid for rid in waiting if rid in h.answers]
        self.assertEqual(early, [])
        open_fifo(release)
        self.assertEqual(h.wait(run)["ok"]["output"], "fatto\n")
        for rid in waiting:
            self.assertIs(h.wait(rid)["ok"], True)
            # Answered only once the run had let the lock go.
            self.assertTrue(h.ended_before[rid], rid)

    def test_file_tools(self):
        d = tempfile.mkdtemp(prefix="corvane-files-")
        try:
            h = self.host
            h.ok("set_allow_dangerous", {"allow": True})
            path = os.path.join(d, "nota.txt")
            self.assertEqual(h.run("file_write", {"path": path, "content": "caffè\n"})["output"],
                             "File scritto: %s (7 bytes)" % path)
            self.assertEqual(h.run("file_read", {"path": path})["output"], "caffè\n")
            self.assertEqual(h.run("file_list", {"path": d, "recursive": True})["output"], d + "\n" + path)
            self.assertEqual(h.run("file_list", {"path": path}),
                             {"success": False, "output": "", "error": "Not a directory (os error 20)",
                              "tool_name": "file_list"})
        finally:
            shutil.rmtree(d)

    def test_file_write_to_a_fifo_answers_and_frees_the_agent(self):
        """A confirmed write to a FIFO without a reader, directly or through a link, is
        refused at once; the agent lock is free for the next command."""
        d = tempfile.mkdtemp(prefix="corvane-files-")
        fifo = os.path.join(d, "coda")
        os.mkfifo(fifo)
        link = os.path.join(d, "collegamento")
        os.symlink(fifo, link)
        h = self.host
        runs = []
        try:
            for path in (fifo, link):
                with self.subTest(path=path):
                    h.ok("set_allow_dangerous", {"allow": True})
                    runs.append(h.send("execute_tool", {"toolCall": {
                        "tool_name": "file_write", "parameters": {"path": path, "content": "x"}, "raw_text": "{}"}}))
                    parse = h.send("parse_tool_calls", {"response": "nessuna chiamata"})
                    self.assertEqual(h.wait(runs[-1])["ok"], {
                        "success": False, "output": "",
                        "error": "Impossibile scrivere file: %s (non è un file regolare)" % path,
                        "tool_name": "file_write"})
                    self.assertEqual(h.wait(parse)["ok"], [])
        finally:
            # A writer still waiting for a reader gets one until it has answered.
            reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
            for rid in runs:
                h.wait(rid)
            os.close(reader)
            shutil.rmtree(d)


class FileReadMemory(unittest.TestCase):
    """What file_read costs follows what it can hand back (1 MiB), never what a file
    claims or yields: each file on a fresh host under an address-space cap, whose peak
    resident memory stays far below a gigabyte."""
    MiB = 1 << 20
    GiB = 1 << 30
    NOTE = "\n[file troncato: superato il limite di 1 MiB]\n"

    def test_files_that_claim_or_yield_gigabytes(self):
        d = tempfile.mkdtemp(prefix="corvane-files-")
        self.addCleanup(shutil.rmtree, d)
        sparse = os.path.join(d, "rado.txt")
        with open(sparse, "wb") as f:
            f.truncate(3 << 30)  # claims 3 GB, holds nothing
        dense = os.path.join(d, "verbale.txt")
        with open(dense, "w", encoding="utf-8") as f:
            for _ in range(48):
                f.write("riga di verbale è\n" * (self.MiB // 19))
        zeros = "\0" * (self.MiB - len(self.NOTE.encode()))
        cases = [
            (sparse, zeros),
            (dense, None),
            # Claims 0 bytes, yields hundreds of gigabytes; the entries of the host's
            # unmapped low pages are zeros.
            ("/proc/self/pagemap", zeros),
        ]
        for path, head in cases:
            with self.subTest(path=path):
                h = Host(home=d)
                self.addCleanup(h.close)
                limit = host.status_bytes(h.proc.pid, "VmSize") + 2 * self.GiB
                subprocess.run(["prlimit", "--pid", str(h.proc.pid), "--as=%d" % limit], check=True)
                r = h.run("file_read", {"path": path})
                self.assertTrue(r["success"], r)
                out = r["output"]
                self.assertTrue(out.endswith(self.NOTE), out[-80:])
                self.assertLessEqual(len(out.encode()), self.MiB)
                if head is not None:
                    self.assertEqual(out, head + self.NOTE)
                else:
                    self.assertTrue(out.startswith("riga di verbale è\n" * 1000))
                self.assertIsNone(h.proc.poll())
                self.assertLess(host.status_bytes(h.proc.pid, "VmHWM"), 256 * self.MiB)
                # The agent is free for the next call.
                self.assertEqual(h.ok("parse_tool_calls", {"response": "niente"}), [])


class Translation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fake = TranslationServer()
        cls.host = Host({"translation": cls.fake.url})

    @classmethod
    def tearDownClass(cls):
        cls.host.close()
        cls.fake.close()

    def translate(self, params):
        return self.host.run("text_translate", params)

    def answer(self, text, **extra):
        body = {"responseData": {"translatedText": text, "match": 1}}
        body.update(extra)
        return json.dumps(body)

    def test_request_and_output(self):
        cases = [
            ({"text": "  Ciao mondo è ", "target_language": " EN "},
             "/get?q=Ciao%20mondo%20%C3%A8&langpair=auto|en", "auto", "en"),
            ({"text": "Buongiorno", "target_language": "de", "source_language": " IT "},
             "/get?q=Buongiorno&langpair=IT|de", "IT", "de"),
            ({"text": "a/b&c=d", "target_language": "ES", "source_language": 5},
             "/get?q=a%2Fb%26c%3Dd&langpair=auto|es", "auto", "es"),
            ({"text": "x", "target_language": "pt-BR", "source_language": "AUTO"},
             "/get?q=x&langpair=AUTO|pt-br", "AUTO", "pt-br"),
            ({"text": "x", "target_language": "\u212ao", "source_language": "zh-TW"},  # the Kelvin sign lowers to k
             "/get?q=x&langpair=zh-TW|ko", "zh-TW", "ko"),
            ({"text": "x", "target_language": "en", "source_language": "   "},
             "/get?q=x&langpair=auto|en", "auto", "en"),
        ]
        for params, target, source, dest in cases:
            self.fake.reply(200, self.answer("  Hello &#39;world&#39;\n", responseStatus=200))
            before = len(self.fake.requests)
            result = self.translate(params)
            self.assertEqual(self.fake.requests[before]["target"], target)
            self.assertEqual(result, {
                "success": True,
                "output": "🌐 Traduzione completata\n- Sorgente: %s\n- Destinazione: %s\n\n**Risultato**\n"
                          "Hello &#39;world&#39;" % (source, dest),
                "error": None, "tool_name": "text_translate"})

    def test_answers_that_are_no_translation(self):
        cases = [
            (403, self.answer("Ciao"), "Risposta traduzione non valida"),
            (500, "", "Risposta traduzione non valida"),
            (404, "not json", "Risposta traduzione non valida"),
            (200, "", "Errore parsing risposta traduzione"),
            (200, "<html>quota</html>", "Errore parsing risposta traduzione"),
            (200, self.answer("ok") + " x", "Errore parsing risposta traduzione"),
            (200, self.answer("   "), "Traduzione non disponibile"),
            (200, json.dumps({"responseData": None}), "Traduzione non disponibile"),
            (200, json.dumps({"responseData": {"translatedText": 5}}), "Traduzione non disponibile"),
            (200, "[]", "Traduzione non disponibile"),
            # The service reports its own refusals inside a 200 answer.
            (200, self.answer("MYMEMORY WARNING: YOU USED ALL AVAILABLE FREE TRANSLATIONS", responseStatus=429),
             "Risposta traduzione non valida"),
            (200, self.answer("INVALID LANGUAGE PAIR", responseStatus="403"), "Risposta traduzione non valida"),
        ]
        for status, body, error in cases:
            self.fake.reply(status, body)
            result = self.translate({"text": "Ciao", "target_language": "en"})
            self.assertEqual(result, {"success": False, "output": "", "error": error,
                                      "tool_name": "text_translate"}, (status, body))
        self.fake.reply(200, self.answer("Hi", responseStatus="200"))
        self.assertTrue(self.translate({"text": "Ciao", "target_language": "en"})["success"])

    def test_error_status_decides_before_the_body(self):
        # An error answer whose body never ends fails at its head, long before any time limit.
        self.fake.reply(503, '{"responseData": {"translatedText": "Hel', stall=True)
        rid = self.host.send("execute_tool", {"toolCall": {"tool_name": "text_translate", "parameters": {
            "text": "Ciao", "target_language": "en"}, "raw_text": ""}})
        self.assertEqual(self.host.wait(rid, timeout=20)["ok"]["error"], "Risposta traduzione non valida")

    def test_time_limits_free_the_agent(self):
        # The agent lock is held while a translation runs: a service that goes silent, or
        # answers a byte at a time, must not keep every other agent command waiting.
        stall = "Errore richiesta traduzione: nessun dato dal servizio per 1 secondo (limite di tempo superato)"
        slow = "Errore richiesta traduzione: risposta ancora incompleta dopo 2 secondi (limite di tempo superato)"
        call = {"toolCall": {"tool_name": "text_translate", "parameters": {"text": "Ciao", "target_language": "en"},
                             "raw_text": ""}}
        cases = [
            ({"stall_limit": 1}, "silent", stall),
            ({"stall_limit": 1}, "stall", stall),
            ({"answer_limit": 2}, "trickle", slow),
        ]
        for settings, how, error in cases:
            with self.subTest(settings=settings, how=how):
                host = Host(dict(settings, translation=self.fake.url))
                try:
                    self.fake.reply(200, self.answer("Hello " * 100), how=how)
                    self.fake.reply(200, self.answer("Hello"))
                    # Whichever takes the agent first meets the slow answer; the other waits for it.
                    calls = [host.send("execute_tool", call) for _ in range(2)]
                    results = sorted((r["success"], r["error"]) for r in (host.wait(c)["ok"] for c in calls))
                    self.assertEqual(results, [(False, error), (True, None)])
                finally:
                    host.close()

    def test_parameter_checks_come_first(self):
        before = len(self.fake.requests)
        cases = [
            ({"target_language": "en"}, "Parametro 'text' mancante o vuoto"),
            ({"text": " \u00a0\n", "target_language": "en"}, "Parametro 'text' mancante o vuoto"),
            ({"text": 5, "target_language": "en"}, "Parametro 'text' mancante o vuoto"),
            ({"text": "è" * 1501, "target_language": "en"}, "Testo troppo lungo: massimo 1500 caratteri"),
            ({"text": "è" * 1501}, "Testo troppo lungo: massimo 1500 caratteri"),
            ({"text": "Ciao"}, "Parametro 'target_language' mancante"),
            ({"text": "Ciao", "target_language": "  "}, "Parametro 'target_language' mancante"),
            ({"text": "Ciao", "target_language": ["en"]}, "Parametro 'target_language' mancante"),
        ]
        for params, error in cases:
            self.assertEqual(self.translate(params)["error"], error)
        self.assertEqual(len(self.fake.requests), before)
        # Exactly 1500 characters (3000 bytes) pass, blanks around them not counted.
        self.fake.reply(200, self.answer("ok"))
        self.assertTrue(self.translate({"text": "  " + "è" * 1500 + "  ", "target_language": "en"})["success"])
        self.assertEqual(self.fake.requests[-1]["target"], "/get?q=" + "%C3%A8" * 1500 + "&langpair=auto|en")

    def test_language_codes_are_checked_before_sending(self):
        """The codes go into the request's address without consent: only the two-letter codes
        the service takes (a region may follow) and auto pass; nothing else leaves."""
        secret = open("/etc/passwd").read() * 200
        target = "Parametro 'target_language' non valido: usa un codice lingua ISO (es: it, en, pt-BR)"
        source = "Parametro 'source_language' non valido: usa un codice lingua ISO (es: it, en, pt-BR) o auto"
        before = len(self.fake.requests)
        cases = [
            ({"text": "Ciao", "target_language": secret}, target),
            ({"text": "Ciao", "target_language": "en", "source_language": secret}, source),
            ({"text": "Ciao", "target_language": "ÉS"}, target),
            ({"text": "Ciao", "target_language": "english"}, target),
            ({"text": "Ciao", "target_language": "en|it"}, target),
            ({"text": "Ciao", "target_language": "en&q=x"}, target),
            ({"text": "Ciao", "target_language": "zz"}, target),
            ({"text": "Ciao", "target_language": "e"}, target),
            ({"text": "Ciao", "target_language": "en-"}, target),
            ({"text": "Ciao", "target_language": "en-GBR"}, target),
            ({"text": "Ciao", "target_language": "en_GB"}, target),
            ({"text": "Ciao", "target_language": "e n"}, target),
            ({"text": "Ciao", "target_language": "auto"}, target),
            ({"text": "Ciao", "target_language": "en", "source_language": "italiano"}, source),
            ({"text": "Ciao", "target_language": "en", "source_language": "autodetect"}, source),
            ({"text": "Ciao", "target_language": "en", "source_language": "\u212ao"}, source),
            ({"text": "Ciao", "target_language": "en", "source_language": "it-I1"}, source),
            # The earlier checks still come first.
            ({"text": "è" * 1501, "target_language": secret}, "Testo troppo lungo: massimo 1500 caratteri"),
            ({"text": "Ciao", "target_language": " ", "source_language": secret}, "Parametro 'target_language' mancante"),
        ]
        for params, error in cases:
            with self.subTest(params={k: v[:20] if isinstance(v, str) else v for k, v in params.items()}):
                self.assertEqual(self.translate(params), {"success": False, "output": "", "error": error,
                                                          "tool_name": "text_translate"})
        self.assertEqual(len(self.fake.requests), before)

    def test_service_unreachable(self):
        closed = TranslationServer()
        url = closed.url
        closed.close()
        host = Host({"translation": url})
        try:
            self.assertEqual(host.run("text_translate", {"text": "Ciao", "target_language": "en"})["error"],
                             "Errore richiesta traduzione")
        finally:
            host.close()
        host = Host({"translation": "non un indirizzo"})
        try:
            self.assertEqual(host.run("text_translate", {"text": "Ciao", "target_language": "en"})["error"],
                             "Errore richiesta traduzione")
        finally:
            host.close()


if __name__ == "__main__":
    unittest.main()
