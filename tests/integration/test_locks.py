"""Lock order through the command host: a long tool run holds the agent lock; twenty
agent commands queue behind it and are answered after it, while commands
that take no agent lock (the model list, the network scan) answer meanwhile."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fakes"))
from host import Host  # noqa: E402
from markers import open_fifo, wait_for_file  # noqa: E402
from model_server import ModelServer  # noqa: E402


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


if __name__ == "__main__":
    unittest.main(verbosity=2)
