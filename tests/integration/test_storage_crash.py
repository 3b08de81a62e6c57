"""A process saving large stores is killed at random moments; the store must
always load afterwards, as the content of the last finished save or of the one
being written, never as a cut-short file."""
import os
import random
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

BUILD = os.environ.get("CORVANE_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
WRITER = os.path.join(BUILD, "tests", "storage_crash_writer")
KILLS = 60


class CrashSafety(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="corvane-crash-")
        self.env = dict(os.environ, XDG_DATA_HOME=self.tmp)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def check(self):
        r = subprocess.run([WRITER, "check"], env=self.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        out = r.stdout.strip()
        return None if out == "none" else int(out)

    def test_store_survives_kills(self):
        rng = random.Random(6)
        mid_save = 0
        last_seen = None
        for _ in range(KILLS):
            p = subprocess.Popen([WRITER, "write"], env=self.env, stdout=subprocess.PIPE, text=True)
            time.sleep(rng.uniform(0.005, 0.15))
            p.send_signal(signal.SIGKILL)
            lines = p.stdout.read().split()
            p.wait()
            p.stdout.close()
            # "saving k" / "saved k" pairs: the last word pair tells where the kill landed.
            saved = [int(lines[i + 1]) for i in range(0, len(lines) - 1, 2) if lines[i] == "saved"]
            in_progress = len(lines) >= 2 and lines[-2] == "saving"
            mid_save += in_progress
            version = self.check()
            if saved:
                # The last finished save, or the one that was cut off.
                allowed = {saved[-1], saved[-1] + 1} if in_progress else {saved[-1]}
                self.assertIn(version, allowed)
            elif version is not None:
                # Nothing finished in this run: the previous run's store, or this run's first.
                self.assertIn(version, {last_seen, 1})
            last_seen = version
        self.assertGreater(mid_save, 0, "no kill landed during a save")


if __name__ == "__main__":
    unittest.main()
