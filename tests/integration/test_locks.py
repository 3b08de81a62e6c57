"""Lock order through the command host: a long tool run holds the agent lock; twenty
agent commands queue behind it and are answered after it, while commands
that take no agent lock (the model list, the network scan) answer meanwhile."""
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fakes"))
from host import Host  # noqa: E402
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
                marker = os.path.join(tempfile.mkdtemp(), "running")
                long_run = h.send("execute_tool", {"toolCall": {
                    "tool_name": "shell_execute", "parameters": {"command": f"touch {marker}; sleep 8; echo fatto"},
                    "raw_text": "{}"}})
                # Once the command runs, the tool run holds the agent lock.
                deadline = time.monotonic() + 60
                while not os.path.exists(marker) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertTrue(os.path.exists(marker), "the shell command never started")
                waiters = [h.send("check_tool_dangerous", {"toolName": "shell_execute"}) for _ in range(20)]
                models = h.send("list_models")
                scan = h.send("scan_network")
                self.assertIn("ok", h.wait(models, timeout=30))
                self.assertIn("ok", h.wait(scan, timeout=30))
                result = h.wait(long_run, timeout=60)["ok"]
                self.assertTrue(result["success"], result)
                self.assertIn("fatto", result["output"])
                for w in waiters:
                    self.assertEqual(h.wait(w, timeout=10)["ok"], True)
                with h._cv:
                    order = list(h.order)
                # The model list and the scan were answered before the tool run ended...
                self.assertLess(order.index(models), order.index(long_run))
                self.assertLess(order.index(scan), order.index(long_run))
                # ...and every agent waiter after it. (Their own order is the lock's, unit-tested;
                # each answer is written by its own task, so the lines may interleave.)
                positions = [order.index(w) for w in waiters]
                self.assertTrue(all(p > order.index(long_run) for p in positions))
            finally:
                h.close()

    def test_model_list_waits_for_a_running_chat(self):
        chat_reply = {"message": {"role": "assistant", "content": "ciao"}}
        with ModelServer({"POST /api/chat": {"body": chat_reply, "delay": 2}, "GET /api/tags": {"body": TAGS}}) as server:
            h = Host()
            try:
                h.ok("connect_to_server", {"url": server.url})
                chat = h.send("chat", {"model": "m", "messages": [{"role": "user", "content": "ciao"}]})
                time.sleep(0.3)
                models = h.send("list_models")
                self.assertIn("ok", h.wait(models, timeout=15))
                self.assertIn("ok", h.wait(chat, timeout=15))
                with h._cv:
                    order = list(h.order)
                self.assertLess(order.index(chat), order.index(models))
            finally:
                h.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
