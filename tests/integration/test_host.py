"""The headless command host answers every request by id, runs async commands
concurrently with sync ones, and exits once stdin closes and all answers are out."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hostlib import Host  # noqa: E402


class HostTest(unittest.TestCase):
    def test_mixed_stream_is_answered_by_id(self):
        h = Host()
        h.send("check_for_updates", {}, id="a1")
        h.send("get_app_version", None, id=2)
        h.send("download_and_install_update", {"url": "u", "version": "v"}, id="a2")
        h.send("no_such_command", {}, id=4)
        h.send("read_file", {}, id=5)
        h.send_raw("this is not json")
        self.assertEqual(h.close(), 0)
        got = {}
        while not h.answers.empty():
            a = h.answers.get()
            got[a["id"]] = a
        self.assertEqual(got["a1"], {"id": "a1", "ok": {"status": "unsupported"}})
        self.assertEqual(got[2], {"id": 2, "ok": "0.0.16"})
        self.assertEqual(got["a2"]["error"], "Gli aggiornamenti automatici sono disponibili solo su Windows")
        self.assertEqual(got[4]["error"], "Comando sconosciuto: no_such_command")
        self.assertEqual(got[5]["error"],
                         "invalid args `path` for command `read_file`: command read_file missing required key path")
        self.assertIn(None, got)  # the line that is not JSON is answered too
        self.assertEqual(len(got), 6)

    def test_sync_answers_in_order_and_async_ones_all_arrive(self):
        h = Host()
        ids = []
        for i in range(30):
            ids.append(h.send("check_for_updates", {}))
            ids.append(h.send("get_user_profile", {}))
        self.assertEqual(h.close(), 0)
        answered = []
        while not h.answers.empty():
            answered.append(h.answers.get()["id"])
        self.assertEqual(sorted(answered), sorted(ids))
        sync_ids = [i for i in answered if i % 2 == 0]
        self.assertEqual(sync_ids, sorted(sync_ids))


if __name__ == "__main__":
    unittest.main(verbosity=2)
