"""Documents whose structure claims far more than they hold, on a fresh command host
each: the answer of every reader, and the host's peak resident memory (VmHWM) under
1 GiB once it has answered them all, and that of the PDF reader it started. Compound
files whose sector chains loop or repeat, XLSX parts of millions of empty strings or
cells, thousands of sheets that name one part, parts and sheets that together pass the
one budget of their document, ODS content of millions of elements or sheets, sparse
files of gigabytes, sheets of two far-apart cells, whose text follows the cells and not
the empty area between them, and PDFs that make the PDF library run or grow without
end."""
import os
import struct
import sys
import unittest
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "documents"))
import docfixtures  # noqa: E402
from docfixtures import OUT_OF_MEMORY, TOO_LARGE, GiB, answer  # noqa: E402

FILE_TOO_LARGE = "Documento troppo grande: il file supera il limite di 2048 MiB"
END, FREE = 0xFFFFFFFE, 0xFFFFFFFF


def dir_entry(name, kind, start, size):
    encoded = (name + "\0").encode("utf-16-le") if name else b""
    return (encoded.ljust(64, b"\0") + struct.pack("<HBB", len(encoded), kind, 1)
            + struct.pack("<III", FREE, FREE, FREE) + b"\0" * 36 + struct.pack("<III", start, size, 0))


def compound_file(path, fat, sectors, entries, dir_start=1, fat_names=1):
    """A compound file of 512-byte sectors: sector 0 the FAT (`fat`, sector by sector),
    sector 1 the directory (`entries`), then `sectors`. The header names sector 0 as
    the FAT `fat_names` times, through a chain of DIFAT sectors past the 109 it holds
    itself (each DIFAT sector naming it 127 times more)."""
    difat_count = -(-max(0, fat_names - 109) // 127)
    first_difat = 2 + len(sectors)
    header = b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 16 + struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6)
    header += b"\0" * 6 + struct.pack("<IIIIIIII", 0, fat_names, dir_start, 0, 4096, END, 0,
                                      first_difat if difat_count else END)
    header += struct.pack("<I", difat_count) + struct.pack("<I", 0) * 109
    assert len(header) == 512
    body = struct.pack("<128I", *(list(fat) + [FREE] * (128 - len(fat))))
    body += b"".join(e for e in entries).ljust(512, b"\0")
    body += b"".join(s.ljust(512, b"\0") for s in sectors)
    for k in range(difat_count):
        nxt = first_difat + k + 1 if k + 1 < difat_count else END
        body += struct.pack("<127II", *([0] * 127), nxt)
    with open(path, "wb") as f:
        f.write(header + body)


def sparse(path, size, head=b""):
    """`head`, then nothing but a hole up to `size` bytes: no block of it is written."""
    with open(path, "wb") as f:
        f.write(head)
        f.truncate(size)


class Memory(docfixtures.CappedHosts):
    LIMIT = GiB
    RELS = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
            'worksheet" Target="worksheets/s1.xml"/></Relationships>').encode()

    def peak(self, host):
        return docfixtures.host.status_bytes(host.proc.pid, "VmHWM")

    def tree_peak(self, host):
        """Once the host has ended: the largest peak of the host and of the children it
        waited for (the PDF reader), as its own wait reports them."""
        host.proc.stdin.close()
        _, status, usage = os.wait4(host.proc.pid, 0)
        host.proc.returncode = os.waitstatus_to_exitcode(status)
        return usage.ru_maxrss * 1024

    def assert_answers(self, path, expected, args=()):
        """Each (reader, answer) on one fresh host, whose peak stays within the limit, as
        does that of every reader it started."""
        with self.subTest(os.path.basename(path)):
            host = self.host(args=args)
            for reader, text in expected:
                self.assertEqual(answer(host, reader, path), text, (reader, path))
            self.assertEqual(host.call("get_app_version", {})["ok"], "0.0.16")
            self.assertLess(self.peak(host), self.LIMIT, path)
            self.assertLess(self.tree_peak(host), self.LIMIT, path)

    def damaged(self, path, why):
        return (("read_file", "Errore lettura file: File XLS non valido: file danneggiato (%s)" % why),
                ("excel_improve", "Impossibile analizzare il file Excel: " + path),
                ("document_summarize", "Impossibile leggere il documento: " + path))

    def test_sector_chains_name_each_sector_once(self):
        wb = lambda start, size: dir_entry("Workbook", 2, start, size)
        cases = (
            # The mini stream's chain names its one sector again and again, and claims
            # 4 GiB; the header names the FAT's one sector 16,600 times.
            ("mini.xls", dict(fat=[0xFFFFFFFD, END, 2], sectors=[b""],
                              entries=[dir_entry("Root Entry", 5, 2, 0xFFFFFFFF), wb(0, 100)], fat_names=16600)),
            # The workbook stream's chain goes back to its first sector.
            ("ritorno.xls", dict(fat=[0xFFFFFFFD, END, 3, 2], sectors=[b""] * 18,
                                 entries=[dir_entry("Root Entry", 5, END, 0), wb(2, 8192)])),
            # The directory's chain is a loop of one; the stream's own is sound.
            ("cartella.xls", dict(fat=[0xFFFFFFFD, 1] + list(range(3, 18)) + [END], sectors=[b""] * 16,
                                  entries=[dir_entry("Root Entry", 5, END, 0), wb(2, 8192)])),
        )
        for name, layout in cases:
            p = self.path(name)
            compound_file(p, **layout)
            self.assert_answers(p, self.damaged(p, "catena di settori non valida"))

    def test_xlsx_parts_count_what_they_hold(self):
        ns = docfixtures.NS.encode()
        rels = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
                'worksheet" Target="worksheets/s1.xml"/></Relationships>').encode()
        workbook = b'<workbook %s><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>' % ns

        def book(name, part, data):
            p = self.path(name)
            docfixtures.raw_zip(p, [("xl/workbook.xml", workbook), ("xl/_rels/workbook.xml.rels", rels), (part, data)])
            return p

        # 50 million empty shared strings in 250 MB of markup.
        strings = book("stringhe.xlsx", "xl/sharedStrings.xml",
                       docfixtures.Repeated(b"<sst %s>" % ns, b"<si/>" * 100000, 500, b"</sst>"))
        self.assert_answers(strings, (("read_file", "Errore lettura file: " + TOO_LARGE), ("excel_improve", TOO_LARGE)))
        # 11 million cells, all at A1.
        same = book("stessa.xlsx", "xl/worksheets/s1.xml", docfixtures.Repeated(
            b'<worksheet %s><sheetData><row r="1">' % ns, b'<c r="A1"><v>1</v></c>' * 100000, 110,
            b"</row></sheetData></worksheet>"))
        self.assert_answers(same, (("read_file", "Errore lettura file: " + TOO_LARGE),
                                   ("document_summarize", TOO_LARGE)))
        # 30 million sheets, and 12 million number formats, named in a few hundred KB.
        sheets = self.path("fogli.xlsx")
        docfixtures.raw_zip(sheets, [("xl/workbook.xml", docfixtures.Repeated(
            b"<workbook %s><sheets>" % ns, b"<sheet/>" * 100000, 300, b"</sheets></workbook>"))])
        formats = book("formati.xlsx", "xl/styles.xml", docfixtures.Repeated(
            b"<styleSheet %s><numFmts>" % ns, b'<numFmt numFmtId="7"/>' * 100000, 120, b"</numFmts></styleSheet>"))
        for p in (sheets, formats):
            self.assert_answers(p, (("read_file", "Errore lettura file: " + TOO_LARGE), ("excel_improve", TOO_LARGE)))
        # 15 million cells in one row, each at the next column: past column XFD the
        # sheet is damaged.
        row = book("riga.xlsx", "xl/worksheets/s1.xml", docfixtures.Repeated(
            b'<worksheet %s><sheetData><row r="1">' % ns, b"<c><v>1</v></c>" * 100000, 150,
            b"</row></sheetData></worksheet>"))
        self.assert_answers(row, (("read_file", "Errore lettura file: Il file è vuoto"),
                                  ("excel_improve", "Impossibile analizzare il file Excel: " + row),
                                  ("document_summarize", "Il documento non contiene testo analizzabile")))

    def test_sheets_that_name_one_part(self):
        # 5,000 sheets in 70 KB, each naming one part of one cell and 20 MB of empty
        # elements: the part is read once, and every sheet has its text.
        ns = docfixtures.NS.encode()
        sheets = 5000
        workbook = b"<workbook %s><sheets>%s</sheets></workbook>" % (ns, b"".join(
            b'<sheet name="S%d" sheetId="%d" r:id="rId1"/>' % (i, i + 1) for i in range(sheets)))
        part = docfixtures.Repeated(b'<worksheet %s><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>ciao</t>'
                                    b"</is></c></row>" % ns, b"<x/>" * 100000, 50, b"</sheetData></worksheet>")
        p = self.path("una_parte.xlsx")
        docfixtures.raw_zip(p, [("xl/workbook.xml", workbook), ("xl/_rels/workbook.xml.rels", self.RELS),
                                ("xl/worksheets/s1.xml", part)])
        self.assert_answers(p, (
            ("read_file", ["una_parte.xlsx", "".join("=== Foglio: S%d ===\nciao\n\n" % i for i in range(sheets))]),
            ("excel_improve", "📊 Miglioramento Excel\n" + "".join(
                "\n**Foglio: S%d**\n- righe: 1\n- colonne utilizzate: 1\n- riempimento celle: 100%%\n- Suggerimenti:\n"
                "  • Aggiungi filtri e regole di formattazione per le colonne testuali rilevanti\n" % i
                for i in range(sheets)))))

    def test_one_budget_over_a_whole_document(self):
        # Three parts of 100 MB each, each within the bound alone; and two XLS sheets of
        # 2.5 million cells each, each within it alone.
        ns = docfixtures.NS.encode()
        rels = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">%s'
                "</Relationships>" % "".join(
                    '<Relationship Id="rId%d" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
                    'relationships/worksheet" Target="worksheets/s%d.xml"/>' % (i, i) for i in (1, 2, 3))).encode()
        workbook = b"<workbook %s><sheets>%s</sheets></workbook>" % (ns, b"".join(
            b'<sheet name="S%d" sheetId="%d" r:id="rId%d"/>' % (i, i, i) for i in (1, 2, 3)))
        part = docfixtures.Repeated(b'<worksheet %s><sheetData><row r="1"><c r="A1"><v>1</v></c></row>' % ns,
                                    b"<x/>" * 100000, 250, b"</sheetData></worksheet>")
        p = self.path("tre_parti.xlsx")
        docfixtures.raw_zip(p, [("xl/workbook.xml", workbook), ("xl/_rels/workbook.xml.rels", rels)]
                            + [("xl/worksheets/s%d.xml" % i, part) for i in (1, 2, 3)])
        self.assert_answers(p, (("read_file", "Errore lettura file: " + TOO_LARGE), ("excel_improve", TOO_LARGE)))

        xls = self.path("due_fogli.xls")
        docfixtures.xls_of_sheets(xls, [("A", 10000, 250), ("B", 10000, 250)])
        self.assert_answers(xls, (("read_file", "Errore lettura file: " + TOO_LARGE), ("excel_improve", TOO_LARGE)))

    def test_ods_content_read_as_it_inflates(self):
        content = docfixtures.ods_content("@").encode().split(b"@")
        row = b'<table:table-row><table:table-cell office:value-type="string"><text:p>ciao</text:p></table:table-cell></table:table-row>'
        # 250 MiB of empty elements between two rows of a sheet, in 250 KB.
        p = self.path("elementi.ods")
        docfixtures.raw_zip(p, [("content.xml", docfixtures.Repeated(
            content[0] + b'<table:table table:name="S">' + row, b"<a/>" * 65536, 1000,
            row + b"</table:table>" + content[1]))])
        self.assert_answers(p, (
            ("read_file", ["elementi.ods", "=== Foglio: S ===\nciao\nciao\n\n"]),
            ("excel_improve", "📊 Miglioramento Excel\n\n**Foglio: S**\n- righe: 2\n- colonne utilizzate: 1\n"
                              "- riempimento celle: 100%\n- Suggerimenti:\n"
                              "  • Aggiungi filtri e regole di formattazione per le colonne testuali rilevanti\n")))
        # 15 million sheets in 200 KB: what the reader keeps of each counts.
        p = self.path("fogli.ods")
        docfixtures.raw_zip(p, [("content.xml", docfixtures.Repeated(
            content[0], b"<table:table/>" * 100000, 150, content[1]))])
        self.assert_answers(p, (("read_file", "Errore lettura file: " + TOO_LARGE), ("excel_improve", TOO_LARGE)))

    def test_sparse_files_of_gigabytes(self):
        # Past the bound: refused before a byte is read.
        for name, readers in (("vuoto.pdf", ("read_file", "document_summarize")),
                              ("vuoto.xls", ("read_file", "excel_improve", "document_summarize"))):
            p = self.path(name)
            sparse(p, 3 * GiB)
            self.assert_answers(p, [(r, ("Errore lettura file: " if r == "read_file" else "") + FILE_TOO_LARGE)
                                    for r in readers])

        # Within it, only what the document needs is read: the sectors of a workbook
        # followed by 1.5 GiB of nothing, and a PDF whose unused object is that hole.
        xls = self.path("piccolo.xls")
        docfixtures.xls(xls, "wb = xlwt.Workbook()\nws = wb.add_sheet('S')\nws.write(0, 0, 'ciao')\nwb.save(out)\n")
        with open(xls, "rb") as f:
            sparse(xls, 3 * GiB // 2, f.read())
        self.assert_answers(xls, (("read_file", ["piccolo.xls", "=== Foglio: S ===\nciao\n\n"]),
                                  ("excel_improve", "📊 Miglioramento Excel\n\n**Foglio: S**\n- righe: 1\n"
                                                    "- colonne utilizzate: 1\n- riempimento celle: 100%\n"
                                                    "- Suggerimenti:\n  • Aggiungi filtri e regole di formattazione "
                                                    "per le colonne testuali rilevanti\n")))

        pdf = self.path("buco.pdf")
        content = b"BT /F1 12 Tf 20 100 Td (Ciao) Tj ET"
        objects = [b"<</Type/Catalog/Pages 2 0 R>>", b"<</Type/Pages/Kids[3 0 R]/Count 1>>",
                   b"<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Contents 4 0 R"
                   b"/Resources<</Font<</F1 5 0 R>>>>>>",
                   b"<</Length %d>>stream\n%s\nendstream" % (len(content), content),
                   b"<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>"]
        hole = 3 * GiB // 2
        with open(pdf, "wb") as f:
            f.write(b"%PDF-1.4\n")
            offsets = []
            for i, body in enumerate(objects):
                offsets.append(f.tell())
                f.write(b"%d 0 obj\n%s\nendobj\n" % (i + 1, body))
            offsets.append(f.tell())
            f.write(b"6 0 obj\n<</Length %d>>stream\n" % hole)
            f.seek(hole, os.SEEK_CUR)
            f.write(b"\nendstream\nendobj\n")
            xref = f.tell()
            f.write(b"xref\n0 7\n0000000000 65535 f \n" + b"".join(b"%010d 00000 n \n" % o for o in offsets))
            f.write(b"trailer\n<</Size 7/Root 1 0 R>>\nstartxref\n%d\n%%%%EOF\n" % xref)
        self.assert_answers(pdf, (("read_file", ["buco.pdf", "Ciao\n"]),))

    def test_pdfs_that_make_the_library_run_or_grow(self):
        # Forms nested four deep, each drawing the one below a hundred times: refused at
        # the time limit, the library's memory gone with its process.
        nested = self.path("forme.pdf")
        with open(nested, "wb") as f:
            f.write(docfixtures.nested_forms_pdf())
        slow = docfixtures.too_slow("3 secondi")
        self.assert_answers(nested, (("read_file", "Errore lettura file: " + slow), ("document_summarize", slow)),
                            args=("--endpoint", "document_limit=3"))

        # An embedded font of 2 MB that inflates to 2 GiB, which the library reads whole.
        pdf = self.path("carattere.pdf")
        c = zlib.compressobj(9)
        head = c.compress(b"") + c.flush(zlib.Z_FULL_FLUSH)  # the zlib header
        mib = c.compress(b"\0" * (1 << 20)) + c.flush(zlib.Z_FULL_FLUSH)  # one MiB, after no other
        font = head + mib * 2048 + c.flush(zlib.Z_FINISH)
        content = b"BT /F1 12 Tf 20 100 Td (Ciao) Tj ET"
        objects = [b"<</Type/Catalog/Pages 2 0 R>>", b"<</Type/Pages/Kids[3 0 R]/Count 1>>",
                   b"<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Contents 4 0 R"
                   b"/Resources<</Font<</F1 5 0 R>>>>>>",
                   b"<</Length %d>>stream\n%s\nendstream" % (len(content), content),
                   b"<</Type/Font/Subtype/Type1/BaseFont/Bomba/FirstChar 32/LastChar 126/Widths[%s]"
                   b"/FontDescriptor 6 0 R>>" % (b"500 " * 95),
                   b"<</Type/FontDescriptor/FontName/Bomba/Flags 32/FontBBox[0 0 1000 1000]/ItalicAngle 0"
                   b"/Ascent 800/Descent -200/CapHeight 700/StemV 80/FontFile 7 0 R>>",
                   b"<</Length %d/Filter/FlateDecode/Length1 100/Length2 100/Length3 0>>stream\n%s\nendstream"
                   % (len(font), font)]
        with open(pdf, "wb") as f:
            f.write(b"%PDF-1.4\n")
            offsets = []
            for i, body in enumerate(objects):
                offsets.append(f.tell())
                f.write(b"%d 0 obj\n%s\nendobj\n" % (i + 1, body))
            xref = f.tell()
            f.write(b"xref\n0 8\n0000000000 65535 f \n" + b"".join(b"%010d 00000 n \n" % o for o in offsets))
            f.write(b"trailer\n<</Size 8/Root 1 0 R>>\nstartxref\n%d\n%%%%EOF\n" % xref)
        self.assert_answers(pdf, (("read_file", "Errore lettura file: " + OUT_OF_MEMORY),
                                  ("document_summarize", OUT_OF_MEMORY)))

    def test_two_far_apart_cells(self):
        xls = self.path("lontane.xls")
        docfixtures.xls(xls, "wb = xlwt.Workbook()\nws = wb.add_sheet('S')\nws.write(0, 0, 1)\n"
                             "ws.write(59999, 255, 2)\nwb.save(out)\n")
        xlsx = self.path("lontane.xlsx")
        docfixtures.xlsx(xlsx, [("S", '<row r="1"><c r="A1"><v>1</v></c></row>'
                                      '<row r="1000000"><c r="P1000000"><v>2</v></c></row>')],
                         compression=zipfile.ZIP_DEFLATED)
        for p, text, summary, rows, columns, letters in (
                (xls, "1\t[255 celle vuote]\n[59998 righe vuote]\n[255 celle vuote]\t2\n",
                 "1\t[255 celle vuote] [59998 righe vuote] [255 celle vuote]\t2", 60000, 256, "A, IV"),
                (xlsx, "1" + "\t" * 15 + "\n[999998 righe vuote]\n" + "\t" * 15 + "2\n",
                 "1.0000 [999998 righe vuote] 2.0000", 1000000, 16, "A, P")):
            self.assert_answers(p, (
                ("read_file", [os.path.basename(p), "=== Foglio: S ===\n" + text + "\n"]),
                ("document_summarize", "📝 Riassunto documento\n- parole totali: %d\n- frasi stimate: 1\n"
                                       "- lunghezza media frase: %d.0 parole\n\n**Riassunto**\n=== Foglio: S === %s"
                 % ((15, 15, summary) if p == xls else (9, 9, summary))),
                ("excel_improve", "📊 Miglioramento Excel\n\n**Foglio: S**\n- righe: %d\n- colonne utilizzate: %d\n"
                                  "- riempimento celle: 0%%\n- Suggerimenti:\n"
                                  "  • Valuta la suddivisione del foglio o l'uso di una tabella pivot\n"
                                  "  • Numeri nelle colonne %s: puoi aggiungere grafici, subtotali o KPI\n"
                                  "  • Molte celle vuote: valuta la pulizia o la convalida dei dati\n"
                 % (rows, columns, letters))))


if __name__ == "__main__":
    unittest.main()
