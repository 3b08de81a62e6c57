"""The headless command host answers every request by id, runs async commands
concurrently with sync ones, and exits once stdin closes and all answers are out."""
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fakes"))
from host import BUILD, Host  # noqa: E402

NOT_VALID = b'{"id":null,"error":"richiesta non valida: '
NO_CMD = NOT_VALID + b'manca \\"cmd\\""}'
# Request lines the way a hand-written script or another program might send them, each
# with its answer line byte for byte: a request that is no JSON or names no command is
# answered with a null id; the id, the name and the arguments are read as the JSON says.
REQUEST_LINES = [
    (b"this is not json", NOT_VALID + b'expected ident at line 1 column 2"}'),
    (b'{"id":7,"cmd":"get_app_version"', NOT_VALID + b'EOF while parsing an object at line 1 column 31"}'),
    (b'{"id":7,"cmd":"get_app_version"} x', NOT_VALID + b'trailing characters at line 1 column 34"}'),
    (b'{"id":1 "cmd":"x"}', NOT_VALID + b'expected `,` or `}` at line 1 column 9"}'),
    (b'{"id":7,"cmd":"\xff"}', NOT_VALID + b'invalid unicode code point at line 1 column 17"}'),
    (b"{}", NO_CMD),
    (b'{"id":7}', NO_CMD),
    (b'{"id":7,"cmd":5}', NO_CMD),
    (b'{"id":7,"cmd":null}', NO_CMD),
    (b"[1,2]", NO_CMD),
    (b'"get_app_version"', NO_CMD),
    (b'{"id":7,"cmd":"get_app_version","cmd":"nope"}', b'{"id":7,"error":"Comando sconosciuto: nope"}'),
    (b'{"id":1,"cmd":"Get_App_Version"}', b'{"id":1,"error":"Comando sconosciuto: Get_App_Version"}'),
    (b'{"id":1,"cmd":"a\\"b"}', b'{"id":1,"error":"Comando sconosciuto: a\\"b"}'),
    (b'{"id":1,"cmd":"\\u00e8"}', '{"id":1,"error":"Comando sconosciuto: \u00e8"}'.encode()),
    (b'{"id":8,"cmd":"get\\u005fapp_version"}', b'{"id":8,"ok":"0.0.16"}'),
    (b' {"id" : "x" , "cmd" : "get_app_version" }\r', b'{"id":"x","ok":"0.0.16"}'),
    (b'{"id":{"a":[1]},"cmd":"get_app_version"}', b'{"id":{"a":[1]},"ok":"0.0.16"}'),
    (b'{"id":-1.5e3,"cmd":"get_app_version"}', b'{"id":-1500.0,"ok":"0.0.16"}'),
    (b'{"cmd":"get_app_version"}', b'{"id":null,"ok":"0.0.16"}'),
    (b'{"id":7,"cmd":"get_app_version","args":{"a":{"b":{"c":[{"d":1}]}}}}', b'{"id":7,"ok":"0.0.16"}'),
    (b'{"id":7,"cmd":"get_app_version","args":5}', b'{"id":7,"ok":"0.0.16"}'),
    (b'{"id":9,"cmd":"read_file","args":{"path":"a","path":5}}',
     b'{"id":9,"error":"invalid args `path` for command `read_file`: invalid type: integer `5`, expected a string"}'),
    (b'{"id":1,"cmd":"read_file","args":[1]}',
     b'{"id":1,"error":"invalid args `path` for command `read_file`: command read_file missing required key path"}'),
]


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

    def test_request_lines_are_read_as_their_json_says(self):
        # Every answer here is given on the reading thread, so the lines come in order.
        r = subprocess.run([os.path.join(BUILD, "corvane-host")], capture_output=True, timeout=60,
                           input=b"".join(line + b"\n" for line, _ in REQUEST_LINES))
        self.assertEqual(r.returncode, 0, r.stderr)
        got = r.stdout.split(b"\n")
        self.assertEqual(got.pop(), b"")
        self.assertEqual(len(got), len(REQUEST_LINES), r.stdout)
        for (line, expected), answer in zip(REQUEST_LINES, got):
            self.assertEqual(answer, expected, line)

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
