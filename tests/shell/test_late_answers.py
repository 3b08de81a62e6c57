"""The real window with the app's page and command table, against a model that answers
later than WebKit's idle spell for script messages (ten seconds with WebKitGTK 2.50 under
Xvfb: the engine lets the messages' JavaScript context go once that long has passed without
one). Each slow answer is followed at once by the next chat and a burst of store commands,
with a dialog left open over some of the waits; the window must answer everything, round
after round, and end normally. glibc's freed-memory poisoning makes a reply written into a
context that has gone fail at once instead of by chance."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fakes"))
from model_server import ModelServer  # noqa: E402

BUILD = os.environ.get("CORVANE_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
ROUNDS = 6  # kLateRounds in shell_test.cpp
# Well past the spell: counted from the request, which leaves the app after the page's message.
SLOW = 12


def answer(content):
    return {"status": 200, "delay": SLOW, "body": {"message": {"role": "assistant", "content": content}, "done": True}}


class LateAnswersTest(unittest.TestCase):
    def test_answers_later_than_the_idle_spell_with_bursts_around_them(self):
        # The first answer is long (2 MiB), the others short; one chat per round and a last one.
        chats = [answer("lunghissima" + "x" * (2097152 - 11))] + [answer(f"risposta {k}") for k in range(1, ROUNDS + 1)]
        script = {"/api/tags": {"status": 200, "body": {"models": [{"name": "lento", "size": 1}]}}, "/api/chat": chats}
        with ModelServer(script) as server, tempfile.TemporaryDirectory(prefix="corvane-late-") as tmp:
            env = dict(os.environ, HOME=tmp, MALLOC_PERTURB_="165")
            r = subprocess.run([os.path.join(BUILD, "tests", "corvane-shell-test"), "--late-answers", server.url],
                               env=env, capture_output=True, text=True, timeout=400)
            sys.stdout.write(r.stdout)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr[-3000:])
            self.assertIn(" 0 failed", r.stdout)
            self.assertEqual(len(server.requests_to("/api/chat")), ROUNDS + 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
