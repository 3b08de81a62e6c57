"""Documents crafted to ask for more memory than the host has, through read_file and the
document tools on a command host under an address-space cap: each is refused with the
bound's Italian error and the host keeps answering. Devices behind document names are
refused as file_read refuses them."""
import os
import shutil
import stat
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "documents"))
import docfixtures  # noqa: E402

TOO_LARGE = "Documento troppo grande: il testo estratto supera il limite di 256 MiB"
GiB = 1 << 30
# Every document below expands to more than this; a reader that holds what it yields
# runs out of address space and the process ends.
CAP = 2 * GiB

# All three readers of a spreadsheet, and the answer each gives for one over the bound.
SHEET_READERS = (("read_file", "Errore lettura file: " + TOO_LARGE), ("document_summarize", TOO_LARGE),
                 ("excel_improve", TOO_LARGE))


def answer(host, reader, path):
    """The text of the answer: read_file's error, or the tool's output or error."""
    if reader == "read_file":
        reply = host.call("read_file", {"path": path})
        return reply.get("error", reply.get("ok"))
    reply = host.call("execute_tool", {"toolCall": {"tool_name": reader, "parameters": {"path": path},
                                                    "raw_text": "{}"}})
    result = reply["ok"]
    return result["output"] if result["success"] else result["error"]


class Documents(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.bin = os.path.join(self.tmp.name, "bin")
        os.mkdir(self.bin)
        self.hosts = []

    def tearDown(self):
        for h in self.hosts:
            h.proc.kill()
            h.close()
        self.tmp.cleanup()

    def host(self, cap=CAP):
        env = dict(os.environ, PATH=self.bin + ":" + os.environ.get("PATH", "/usr/bin:/bin"))
        h = docfixtures.Host(env, prefix=("prlimit", "--as=%d" % cap))
        self.hosts.append(h)
        return h

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def assert_refused(self, path, readers):
        host = self.host()
        for reader, expected in readers:
            self.assertEqual(answer(host, reader, path), expected, (reader, path))
        # Still the same process, answering.
        self.assertEqual(host.call("get_app_version", {})["ok"], "0.0.16")

    def test_ods_repeats_expand_past_the_bound(self):
        # 4,000 rows of 4,000 cells of 1,000 characters: 16 GB of text from 500 bytes.
        p = self.path("ripetute.ods")
        docfixtures.ods(p, '<table:table table:name="S"><table:table-row table:number-rows-repeated="4000">'
                           '<table:table-cell table:number-columns-repeated="4000" office:value-type="string">'
                           '<text:p>%s</text:p></table:table-cell></table:table-row></table:table>' % ("x" * 1000))
        self.assert_refused(p, SHEET_READERS)

    def test_ods_spaces_inside_one_cell(self):
        # One cell of <text:s text:c="1024"/> elements (44 times their markup in text),
        # past the bound on its own, repeated down ten rows.
        p = self.path("spazi.ods")
        cell = '<table:table-cell office:value-type="string"><text:p>%s</text:p></table:table-cell>' % (
            '<text:s text:c="1024"/>' * 300000)
        docfixtures.ods(p, '<table:table table:name="S"><table:table-row table:number-rows-repeated="10">%s'
                           '</table:table-row></table:table>' % cell)
        self.assert_refused(p, SHEET_READERS[:1])

    def test_xlsx_one_shared_string_referenced_everywhere(self):
        # 20,000 references to one 100 KB string: 2 GB of cells from 52 KB.
        p = self.path("condivise.xlsx")
        rows = "".join('<row r="%d"><c r="A%d" t="s"><v>0</v></c></row>' % (r, r) for r in range(1, 20001))
        docfixtures.xlsx(p, [("S", rows)], shared=["y" * 100000], compression=zipfile.ZIP_DEFLATED)
        self.assert_refused(p, SHEET_READERS)

    def test_zip_bombs(self):
        ns = docfixtures.NS
        sheet_bomb = docfixtures.Repeated(b"<worksheet %s><sheetData>" % ns.encode(), b" " * (1 << 20), 6 << 10,
                                          b"</sheetData></worksheet>")  # 6 GiB of white space
        rels = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
                'worksheet" Target="worksheets/s1.xml"/></Relationships>').encode()
        workbook = ('<workbook %s><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>' % ns).encode()
        xlsx = self.path("bomba.xlsx")
        docfixtures.raw_zip(xlsx, [("xl/workbook.xml", workbook), ("xl/_rels/workbook.xml.rels", rels),
                                   ("xl/worksheets/s1.xml", sheet_bomb)])
        self.assert_refused(xlsx, SHEET_READERS)

        strings_bomb = docfixtures.Repeated(b"<sst %s><si><t>" % ns.encode(), b"z" * (1 << 20), 3 << 10,
                                            b"</t></si></sst>")  # read when the workbook opens
        xlsx = self.path("stringhe.xlsx")
        docfixtures.raw_zip(xlsx, [("xl/workbook.xml", workbook), ("xl/_rels/workbook.xml.rels", rels),
                                   ("xl/sharedStrings.xml", strings_bomb)])
        self.assert_refused(xlsx, SHEET_READERS[:1])

        ods = self.path("bomba.ods")
        content = docfixtures.ods_content("@").encode().split(b"@")
        docfixtures.raw_zip(ods, [("content.xml", docfixtures.Repeated(
            content[0] + b'<table:table table:name="S"><table:table-row><table:table-cell><text:p>',
            b"w" * (1 << 20), 3 << 10, b"</text:p></table:table-cell></table:table-row></table:table>" + content[1]))])
        self.assert_refused(ods, SHEET_READERS[2:])

    def test_docx_holding_a_gigabyte_of_words(self):
        p = self.path("parole.docx")
        paragraph = b"<w:p><w:r><w:t>Una frase che si ripete sempre uguale.</w:t></w:r></w:p>"
        docfixtures.raw_zip(p, [("word/document.xml", docfixtures.Repeated(
            b'<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/'
            b'wordprocessingml/2006/main"><w:body>', paragraph * 1000, (1 << 30) // (len(paragraph) * 1000),
            b"</w:body></w:document>"))])
        self.assert_refused(p, (("document_summarize", TOO_LARGE), ("word_improve", TOO_LARGE)))

    def test_xls_one_shared_string_referenced_everywhere(self):
        # 130,000 cells sharing one 8,000-character string: 1 GB of text from 3 MB.
        p = self.path("condivise.xls")
        docfixtures.xls(p, "wb = xlwt.Workbook()\nws = wb.add_sheet('S')\nt = 'q' * 8000\n"
                           "for r in range(65000):\n    row = ws.row(r); row.write(0, t); row.write(1, t)\nwb.save(out)\n")
        self.assert_refused(p, (SHEET_READERS[0], SHEET_READERS[2]))

    def test_large_text_file(self):
        for name in ("grande.txt", "grande.md"):
            with open(self.path(name), "wb") as f:
                f.truncate(500 << 20)  # sparse: nothing is written
            self.assert_refused(self.path(name), (("read_file", "Errore lettura file: " + TOO_LARGE),
                                                  ("document_summarize", TOO_LARGE), ("word_improve", TOO_LARGE)))

    def test_pdftotext_that_never_stops(self):
        # A PDF without text goes to pdftotext; this one writes for ever.
        fake = os.path.join(self.bin, "pdftotext")
        with open(fake, "w") as f:
            f.write("#!/bin/sh\nexec %s 'testo senza fine'\n" % shutil.which("yes"))
        os.chmod(fake, stat.S_IRWXU)
        p = self.path("scansione.pdf")
        with open(p, "wb") as f:
            f.write(docfixtures.pdf([""]))
        self.assert_refused(p, (("read_file", "Errore lettura file: " + TOO_LARGE),))

    def test_analysis_within_a_small_multiple_of_the_text(self):
        # 64 MB of prose under a 1 GiB cap: the analysis must not copy it many times over.
        p = self.path("prosa.txt")
        line = "Il gatto dorme sul divano mentre fuori piove. Domani il tempo sarà migliore!\n".encode()
        lines = (64 << 20) // len(line)
        with open(p, "wb") as f:
            for _ in range(lines // 1000):
                f.write(line * 1000)
        lines -= lines % 1000
        host = self.host(cap=GiB)
        self.assertEqual(answer(host, "document_summarize", p).split("**Riassunto**")[0],
                         "📝 Riassunto documento\n- parole totali: %d\n- frasi stimate: %d\n"
                         "- lunghezza media frase: 6.5 parole\n\n" % (13 * lines, 2 * lines))
        self.assertEqual(answer(host, "word_improve", p),
                         "🖋️ Miglioramento documento Word\n- parole totali: %d\n- frasi: %d\n"
                         "- lunghezza media frase: 6.5 parole\n\n**Suggerimenti**\n"
                         "- Varietà lessicale: sostituisci parole ripetute frequentemente "
                         "(gatto, dorme, divano, mentre, fuori)\n" % (13 * lines, 2 * lines))


class Devices(unittest.TestCase):
    """A device behind a document name is read only until memory runs out: every document
    path takes regular files only, links followed."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.host = docfixtures.Host(prefix=("prlimit", "--as=%d" % CAP))

    def tearDown(self):
        self.host.proc.kill()
        self.host.close()
        self.tmp.cleanup()

    def places(self, device, name):
        """The device behind `name`: through a link, a link to that link, and (as root) a
        device node of its own."""
        base = os.path.join(self.tmp.name, os.path.basename(device))
        os.makedirs(base, exist_ok=True)
        link, chain = os.path.join(base, "link-" + name), os.path.join(base, "chain-" + name)
        os.symlink(device, link)
        os.symlink(link, chain)
        out = [link, chain]
        node = os.path.join(base, "node-" + name)
        try:
            os.mknod(node, stat.S_IFCHR | 0o600, os.stat(device).st_rdev)
            os.close(os.open(node, os.O_RDONLY))  # fails on a file system mounted nodev
            out.append(node)
        except PermissionError:
            pass
        return out

    def test_devices_behind_document_names(self):
        for device in ("/dev/zero", "/dev/urandom"):
            for name, tools in (("a.txt", (("document_summarize", "Impossibile leggere il documento: "),
                                           ("word_improve", "Impossibile analizzare il file Word: "))),
                                ("a.md", (("document_summarize", "Impossibile leggere il documento: "),
                                          ("word_improve", "Impossibile analizzare il file Word: "))),
                                ("a.csv", (("document_summarize", "Impossibile leggere il documento: "),)),
                                ("a.pdf", (("document_summarize", "Impossibile leggere il documento: "),)),
                                ("a.docx", (("word_improve", "Impossibile analizzare il file Word: "),
                                            ("document_summarize", "Impossibile leggere il documento: "))),
                                ("a.xlsx", (("excel_improve", "Impossibile analizzare il file Excel: "),)),
                                ("a.ods", (("excel_improve", "Impossibile analizzare il file Excel: "),))):
                for p in self.places(device, name):
                    refusal = "Impossibile leggere file: %s (non è un file regolare)" % p
                    self.assertEqual(answer(self.host, "file_read", p), refusal)
                    self.assertEqual(answer(self.host, "read_file", p), "Errore lettura file: " + refusal)
                    for tool, outer in tools:
                        self.assertEqual(answer(self.host, tool, p), outer + p, (tool, p))


if __name__ == "__main__":
    unittest.main()
