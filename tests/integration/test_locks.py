"""Lock order through the command host: a long tool run holds the agent lock; twenty
agent commands queue behind it and are answered after it, while commands
that take no agent lock (the model list, the network scan) answer meanwhile. A document
tool holds it no longer than the time limit of its read."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fakes"))
from host import BUILD, Host  # noqa: E402
from markers import open_fifo, wait_for, wait_for_file  # noqa: E402
from model_server import ModelServer  # noqa: E402
from search_server import SearchServer, rss  # noqa: E402


TAGS = {"models": [{"name": "llama3:8b", "size": 4661224676, "details": {"parameter_size": "8B"}}]}


class LockOrderTest(unittest.TestCase):
    def test_agent_waiters_do_not_hold_back_other_commands(self):
        with ModelServer({"GET /api/tags": {"body": TAGS}}) as server:
            # An empty home: bash -lc then reads no start-up files of the machine's user.
            home = tempfile.mkdtemp()
            h = Host(env=dict(os.environ, HOME=home))
            try:
                self.assertEqual(h.ok("connect_to_server", {"url": server.url}), None)
                h.ok("set_allow_dangerous", {"allow": True})
                folder = tempfile.mkdtemp()
                started, ended = os.path.join(folder, "started"), os.path.join(folder, "ended")
                release = os.path.join(folder, "release")
                os.mkfifo(release)
                self.addCleanup(open_fifo, release, wait=False)
                # The command runs until the test writes to the fifo.
                long_run = h.send("execute_tool", {"toolCall": {
                    "tool_name": "shell_execute",
                    "parameters": {"command": f"touch {started}; read x < {release}; touch {ended}; echo fatto"},
                    "raw_text": "{}"}})
                # Once the command runs, the tool run holds the agent lock.
                wait_for_file(started)
                waiters = [h.send("check_tool_dangerous", {"toolName": "shell_execute"}) for _ in range(20)]
                models = h.send("list_models")
                scan = h.send("scan_network")
                self.assertIn("ok", h.wait(models, timeout=30))
                self.assertIn("ok", h.wait(scan, timeout=30))
                # The model list and the scan answered while the command still ran, and no
                # agent waiter got through meanwhile.
                self.assertFalse(os.path.exists(ended), "the model list or the scan waited for the tool run")
                with h._cv:
                    early = [w for w in waiters if w in h.order]
                self.assertEqual(early, [])
                open_fifo(release)
                result = h.wait(long_run, timeout=60)["ok"]
                self.assertTrue(result["success"], result)
                self.assertIn("fatto", result["output"])
                for w in waiters:
                    self.assertEqual(h.wait(w, timeout=10)["ok"], True)
            finally:
                h.close()

    def test_a_document_tool_holds_the_agent_until_its_time_limit(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        pdf = os.path.join(folder.name, "forme.pdf")
        with open(pdf, "wb") as f:  # nested forms that keep the PDF library busy for ever
            f.write(subprocess.run([os.path.join(BUILD, "tests", "make_pdf"), "--nested-forms", "4", "100"],
                                   check=True, stdout=subprocess.PIPE).stdout)
        reply = {"message": {"role": "assistant", "content": "ciao"}}
        search = SearchServer()
        self.addCleanup(search.close)
        search.answer({})
        search.feed(rss())
        with ModelServer({"POST /api/chat": {"body": reply}, "GET /api/tags": {"body": TAGS}}) as server:
            h = Host(["--endpoint", "document_limit=3", "--endpoint", "instant_answer=" + search.url,
                      "--endpoint", "news=" + search.url])
            try:
                h.ok("connect_to_server", {"url": server.url})
                tool = h.send("execute_tool", {"toolCall": {
                    "tool_name": "document_summarize", "parameters": {"path": pdf}, "raw_text": "{}"}})
                # Once the PDF reader runs, the tool run holds the agent lock.
                wait_for("the PDF reader", lambda: pdf_reader_of(h.proc.pid))
                # The chat's search step (a news question) and the agent commands wait for it.
                news = [{"role": "user", "content": "Ultime notizie su Roma"}]
                waiters = [h.send("chat", {"model": "m", "messages": news}),
                           h.send("check_tool_dangerous", {"toolName": "shell_execute"}),
                           h.send("get_tools_description")]
                result = h.wait(tool, timeout=None)["ok"]
                self.assertEqual(result["error"], "Lettura del documento interrotta: ancora in corso dopo 3 secondi "
                                                  "(limite di tempo superato)")
                chat, dangerous, description = (h.wait(w, timeout=None) for w in waiters)
                self.assertEqual(chat["ok"]["content"], "ciao")
                self.assertIs(dangerous["ok"], True)
                self.assertIn("document_summarize", description["ok"])
                with h._cv:
                    self.assertLess(h.order.index(tool), min(h.order.index(w) for w in waiters))
                self.assertTrue(search.requests_to("/rss/search"), "the chat ran no search step")
            finally:
                h.close()

    def test_model_list_waits_for_a_running_chat(self):
        chat_reply = {"message": {"role": "assistant", "content": "ciao"}}
        with ModelServer({"POST /api/chat": {"body": chat_reply, "delay": 2}, "GET /api/tags": {"body": TAGS}}) as server:
            h = Host()
            try:
                h.ok("connect_to_server", {"url": server.url})
                chat = h.send("chat", {"model": "m", "messages": [{"role": "user", "content": "ciao"}]})
                # Once its request has arrived, the chat holds the server address.
                server.wait_for("/api/chat", timeout=30)
                models = h.send("list_models")
                self.assertIn("ok", h.wait(models, timeout=30))
                self.assertIn("ok", h.wait(chat, timeout=30))
                # The model list asked the server only after the chat's answer had begun (the
                # first request for the tags was the probe of connect_to_server).
                [chat_request] = server.requests_to("/api/chat")
                tags_request = server.requests_to("/api/tags")[-1]
                self.assertGreater(tags_request["at"], chat_request["answering"])
            finally:
                h.close()


def pdf_reader_of(pid):
    """The pid of a PDF reader the process `pid` started, or None."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            if ppid == pid and os.path.basename(os.readlink("/proc/%s/exe" % entry)) == "corvane-pdf-text":
                return int(entry)
        except (OSError, ValueError, IndexError):
            continue
    return None


if __name__ == "__main__":
    unittest.main(verbosity=2)
