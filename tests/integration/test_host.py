"""The headless command host answers every request by id, runs async commands
concurrently with sync ones, and exits once stdin closes and all answers are out."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fakes"))
from host import Host  # noqa: E402


def drain(h):
    h.proc.stdin.close()
    h.proc.wait(30)
    with h._cv:
        # The host has exited, but the reader may not have taken its last lines yet.
        h._cv.wait_for(lambda: h._ended, 30)
        return dict(h._answers), list(h.order)


class HostTest(unittest.TestCase):
    def test_mixed_stream_is_answered_by_id(self):
        h = Host()
        h.send("check_for_updates")
        h.send("get_app_version")
        h.send("download_and_install_update", {"url": "u", "version": "v"})
        h.send("no_such_command")
        h.send("read_file")
        h.proc.stdin.write(b"this is not json\n")
        h.proc.stdin.write(json.dumps({"id": "s", "cmd": "get_app_version"}).encode() + b"\n")
        got, _ = drain(h)
        self.assertEqual(h.proc.returncode, 0)
        self.assertEqual(got[1], {"id": 1, "ok": {"status": "unsupported"}})
        self.assertEqual(got[2], {"id": 2, "ok": "0.0.16"})
        self.assertEqual(got[3]["error"], "Gli aggiornamenti automatici sono disponibili solo su Windows")
        self.assertEqual(got[4]["error"], "Comando sconosciuto: no_such_command")
        self.assertEqual(got[5]["error"],
                         "invalid args `path` for command `read_file`: command read_file missing required key path")
        self.assertIn(None, got)  # the line that is not JSON is answered too
        self.assertEqual(got["s"], {"id": "s", "ok": "0.0.16"})
        self.assertEqual(len(got), 7)

    def test_blank_lines_are_skipped_however_they_end(self):
        """Blank lines as a terminal, a file from another system or a hand-written script
        send them; the requests around them, CR LF ones too, are answered as usual."""
        blanks = [b"\n", b"\r\n", b"   \n", b" \t \r\n", b"\t\n", b"\r\r\n"]
        h = Host()
        for k, blank in enumerate(blanks):
            h.proc.stdin.write(blank)
            h.proc.stdin.write(json.dumps({"id": k, "cmd": "get_app_version"}).encode() + b"\r\n")
        h.proc.stdin.write(b"  \t ")  # a last line of blanks without its line break
        got, _ = drain(h)
        self.assertEqual(h.proc.returncode, 0)
        self.assertEqual(got, {k: {"id": k, "ok": "0.0.16"} for k in range(len(blanks))})

    def test_sync_answers_in_order_and_async_ones_all_arrive(self):
        h = Host()
        ids = []
        for _ in range(30):
            ids.append(h.send("check_for_updates"))
            ids.append(h.send("get_user_profile"))
        got, order = drain(h)
        self.assertEqual(sorted(order), sorted(ids))
        sync_ids = [i for i in order if i % 2 == 0]
        self.assertEqual(sync_ids, sorted(sync_ids))


if __name__ == "__main__":
    unittest.main(verbosity=2)
