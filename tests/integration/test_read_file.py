"""read_file through the command host: path checks, text, PDF with the pdftotext
fallback (a fake program first on PATH), the time limit of a read, spreadsheets of the
three kinds."""
import os
import stat
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "documents"))
import docfixtures  # noqa: E402

NO_TEXT = "Errore lettura file: Impossibile estrarre testo dal PDF. Il file potrebbe contenere solo immagini o testo protetto."


class ReadFile(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.bin = os.path.join(self.dir, "bin")
        os.mkdir(self.bin)
        self.env = dict(os.environ)
        self.env["PATH"] = self.bin  # only the fakes this test writes
        self.host = docfixtures.Host(self.env)

    def tearDown(self):
        self.host.close()
        self.tmp.cleanup()

    def path(self, name, data=None):
        p = os.path.join(self.dir, name)
        if data is not None:
            with open(p, "wb") as f:
                f.write(data)
        return p

    def fake_pdftotext(self, script):
        p = os.path.join(self.bin, "pdftotext")
        with open(p, "w") as f:
            f.write("#!/bin/sh\n" + script)
        os.chmod(p, stat.S_IRWXU)

    def read(self, path):
        return self.host.call("read_file", {"path": path})

    def test_arguments_and_path_checks(self):
        self.assertEqual(self.host.call("read_file", {})["error"],
                         "invalid args `path` for command `read_file`: command read_file missing required key path")
        self.assertIn("error", self.host.call("read_file", {"path": 5}))
        self.path("a..b.txt", b"x")
        self.assertEqual(self.read(self.path("a..b.txt"))["error"], "Path non valido: directory traversal non permesso")
        self.assertEqual(self.read(self.path("ab.txt"))["error"], "File non trovato: " + self.path("ab.txt"))
        self.path("README", b"x")
        self.assertEqual(self.read(self.path("README"))["error"], "Errore lettura file: Formato file non supportato: ")
        self.assertEqual(self.read("/")["error"], "Errore lettura file: Formato file non supportato: ")

    def test_text_file_byte_for_byte(self):
        p = self.path("nota.txt", "x\r\ny è".encode())
        self.assertEqual(self.read(p), {"id": self.host.next_id, "ok": ["nota.txt", "x\r\ny è"]})

    def test_pdf_text_needs_no_fallback(self):
        self.fake_pdftotext("echo should-not-run; exit 0\n")
        p = self.path("due.PDF", docfixtures.pdf(["A", "B"]))
        self.assertEqual(self.read(p)["ok"], ["due.PDF", "A\nB\n"])

    def test_pdf_without_text_uses_pdftotext(self):
        p = self.path("scan.pdf", docfixtures.pdf([""]))
        args_file = self.path("args")
        self.fake_pdftotext('for a in "$@"; do echo "$a"; done > %s\n'
                            '/usr/bin/head -c 300000 /dev/zero >&2 || exit 9\n'  # more than a pipe holds, never read
                            "printf 'Testo OCR\\n\\377'\n" % args_file)
        self.assertEqual(self.read(p)["ok"], ["scan.pdf", "Testo OCR\n\ufffd"])
        with open(args_file) as f:
            self.assertEqual(f.read().split("\n")[:4], ["-layout", "-nopgbrk", p, "-"])

    def test_pdf_fallback_failures(self):
        p = self.path("scan.pdf", docfixtures.pdf(["", ""]))
        self.assertEqual(self.read(p)["error"], NO_TEXT)  # no pdftotext at all
        for script in ("printf '  \\f\\n\\f'\n", "echo testo; exit 3\n", "kill -9 $$\n"):
            self.fake_pdftotext(script)
            self.assertEqual(self.read(p)["error"], NO_TEXT, script)

    def test_pdf_reads_end_at_the_time_limit(self):
        self.host.close()
        self.host = docfixtures.Host(self.env, args=["--endpoint", "document_limit=2"])
        too_slow = "Errore lettura file: " + docfixtures.too_slow("2 secondi")
        # A few kilobytes of nested forms keep the PDF library busy for ever.
        self.assertEqual(self.read(self.path("forme.pdf", docfixtures.nested_forms_pdf()))["error"], too_slow)
        # Pages without text hand over to a pdftotext that never ends: it ends at the limit.
        pid_file = self.path("pid")
        self.fake_pdftotext("echo $$ > %s\nexec /bin/sleep 3600\n" % pid_file)
        self.assertEqual(self.read(self.path("scan.pdf", docfixtures.pdf([""])))["error"], too_slow)
        with open(pid_file) as f:
            self.assertFalse(os.path.exists("/proc/" + f.read().strip()), "pdftotext still runs")
        # The same host reads the next document as usual.
        self.assertEqual(self.read(self.path("due.pdf", docfixtures.pdf(["A", "B"])))["ok"], ["due.pdf", "A\nB\n"])

    def test_damaged_pdf_is_the_readers_error(self):
        self.fake_pdftotext("echo fallback\n")
        good = docfixtures.pdf(["Testo"])
        locked = docfixtures.pdf(["Testo"], user_password="segreto")
        for name, data in (("trunc.pdf", good[: len(good) // 3]), ("junk.pdf", b"\x00\x01garbage"),
                           ("locked.pdf", locked)):
            err = self.read(self.path(name, data))
            self.assertIn("error", err, name)
            self.assertTrue(err["error"].startswith("Errore lettura file: "), err)
            self.assertNotEqual(err["error"], "Errore lettura file: fallback")
            if name == "locked.pdf":
                self.assertEqual(err["error"], "Errore lettura file: PDF protetto da password")

    def test_spreadsheets(self):
        x = self.path("b.xlsx")
        docfixtures.xlsx(x, [("Dati", '<row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>2.5</v></c>'
                                      '<c r="C1" t="s"><v>0</v></c></row><row r="2"><c r="A2" t="b"><v>1</v></c>'
                                      '<c r="C2"><v>3.0</v></c></row>')], shared=["x"])
        self.assertEqual(self.read(x)["ok"][1], "=== Foglio: Dati ===\n1\t2.5\tx\ntrue\t\t3\n\n")

        xl = self.path("b.XLS")
        docfixtures.xls(xl, "wb = xlwt.Workbook()\nws = wb.add_sheet('Uno')\nws.write(0, 0, 'a'); ws.write(0, 1, 0.1)\n"
                            "ws.write(1, 0, datetime.date(2024, 1, 1), xlwt.easyxf(num_format_str='dd/mm/yyyy'))\n"
                            "wb.add_sheet('Due')\nwb.save(out)\n")
        self.assertEqual(self.read(xl)["ok"], ["b.XLS", "=== Foglio: Uno ===\na\t0.1\n45292\t\n\n=== Foglio: Due ===\n\n"])

        # Sheets that name the records of one sheet: each its own text, the records read once.
        shared = self.path("stessi.xls")
        docfixtures.xls_of_sheets(shared, [("A", 2, 2), ("B", 1, 3)], names=[("A", 0), ("B", 1), ("C", 0)])
        self.assertEqual(self.read(shared)["ok"], ["stessi.xls", "=== Foglio: A ===\n1\t1\n1\t1\n\n"
                                                   "=== Foglio: B ===\n1\t1\t1\n\n=== Foglio: C ===\n1\t1\n1\t1\n\n"])

        bad = self.path("bad.ods", b"PK\x03\x04 truncated")
        self.assertTrue(self.read(bad)["error"].startswith("Errore lettura file: File ODS non valido: "))


if __name__ == "__main__":
    unittest.main()
