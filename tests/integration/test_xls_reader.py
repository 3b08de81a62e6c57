"""XLS workbooks held cell by cell against python3-xlrd, an independent reader of the
format: the Excel 97 files LibreOffice saved (tests/fixtures/documents/office, remade
by make_fixtures.py there), and Excel 5/95 and Excel 97 files written record by record.
Each is read through read_file as a user attaches it and through the reader itself
(build/tests/sheet_cells), which also shows each cell's kind."""
import decimal
import json
import os
import subprocess
import sys
import tempfile
import unittest

import xlrd

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "fixtures", "documents"))
import docfixtures  # noqa: E402

OFFICE = os.path.normpath(os.path.join(HERE, "..", "fixtures", "documents", "office"))  # read_file refuses ".."
BUILD = os.environ.get("CORVANE_BUILD", os.path.join(HERE, "..", "..", "build"))
LOCALES = ("C.UTF-8", "it_IT.UTF-8")

KINDS = {xlrd.XL_CELL_NUMBER: "number", xlrd.XL_CELL_DATE: "date", xlrd.XL_CELL_TEXT: "text",
         xlrd.XL_CELL_BOOLEAN: "bool", xlrd.XL_CELL_ERROR: "error"}


def xlrd_sheets(path):
    """[(name, rows)] with rows cropped to the cells that hold a value, each cell a
    (kind, value) pair or None."""
    with open(os.devnull, "w") as quiet:  # xlrd's notes on LibreOffice's XF records
        book = xlrd.open_workbook(path, logfile=quiet)
    out = []
    for sheet in book.sheets():
        cells = {}
        for r in range(sheet.nrows):
            for c in range(sheet.ncols):
                cell = sheet.cell(r, c)
                kind = KINDS.get(cell.ctype)
                if kind is None:
                    continue
                value = cell.value
                if kind == "bool":
                    value = bool(value)
                elif kind == "error":
                    value = xlrd.error_text_from_code[value]
                cells[r, c] = (kind, value)
        rows = []
        if cells:
            r0, r1 = min(r for r, _ in cells), max(r for r, _ in cells)
            c0, c1 = min(c for _, c in cells), max(c for _, c in cells)
            rows = [[cells.get((r, c)) for c in range(c0, c1 + 1)] for r in range(r0, r1 + 1)]
        out.append((sheet.name, rows))
    return out


def reader_sheets(path):
    """The same shape from our reader; integers and numbers are both numbers to xlrd."""
    done = subprocess.run([os.path.join(BUILD, "tests", "sheet_cells"), "xls", path], capture_output=True,
                          text=True, check=True)
    out = []
    for sheet in json.loads(done.stdout):
        assert "error" not in sheet, sheet
        rows = []
        for row in sheet["rows"]:
            cells = []
            for cell in row:
                if cell is None:
                    cells.append(None)
                    continue
                kind, value = cell
                if kind in ("integer", "number", "date"):
                    kind, value = ("date" if kind == "date" else "number"), float(value)
                cells.append((kind, value))
            rows.append(cells)
        out.append((sheet["name"], rows))
    return out


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def plain(v):
    """The shortest decimal that reads back to v, without exponent or a whole ".0"."""
    s = format(decimal.Decimal(repr(v)), "f")
    return s.rstrip("0").rstrip(".") if "." in s else s


def attachment_text(sheets):
    """What read_file answers for these sheets."""
    def render(cell):
        if cell is None:
            return ""
        kind, value = cell
        if kind in ("number", "date"):
            return plain(value)
        if kind == "bool":
            return "true" if value else "false"
        return value
    out = ""
    for name, rows in sheets:
        out += "=== Foglio: %s ===\n" % name
        out += "".join("\t".join(render(c) for c in row) + "\n" for row in rows)
        out += "\n"
    return out


class XlsAgainstXlrd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.books = {name: os.path.join(OFFICE, name) for name in ("valori.xls", "testi.xls", "data1904.xls")}
        for version, datemode in ((5, 0), (5, 1), (8, 0)):
            name = "records-biff%d-%d.xls" % (version, datemode)
            cls.books[name] = os.path.join(cls.tmp.name, name)
            docfixtures.biff_xls(cls.books[name], version, datemode)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def read_file(self, path, lang):
        host = docfixtures.Host(dict(os.environ, LANG=lang, LC_ALL=lang))
        try:
            return host.call("read_file", {"path": path})
        finally:
            host.close()

    def test_every_cell_as_xlrd_reads_it(self):
        for name, path in self.books.items():
            with self.subTest(book=name):
                expected = xlrd_sheets(path)
                self.assertEqual(reader_sheets(path), expected)
                for lang in LOCALES:
                    self.assertEqual(self.read_file(path, lang).get("ok"),
                                     [os.path.basename(path), attachment_text(expected)], lang)

    def test_values_as_the_workbook_stores_them(self):
        # Dates and times keep the serial the file holds, whatever their format shows.
        cases = [  # (book, sheet, row, column, kind, text in read_file)
            ("valori.xls", 0, 0, 1, "date", "45366.57326388889"),   # date and time shown as hh:mm:ss
            ("valori.xls", 0, 1, 1, "date", "45366.57326388889"),   # date and time shown as a date
            ("valori.xls", 0, 2, 1, "date", "2.0833333333333335"),  # 50 hours as [h]:mm
            ("valori.xls", 0, 3, 1, "date", "1.5104166666666667"),  # a duration of 36:15
            ("valori.xls", 0, 4, 1, "date", "45366.573266782405"),  # milliseconds
            ("valori.xls", 0, 5, 1, "date", "0.35416666666666663"),  # 8:30
            ("valori.xls", 0, 6, 1, "date", "45368.07326388889"),   # a formula's cached date
            ("valori.xls", 0, 7, 1, "date", "0"),                    # serial 0 with a date format
            ("valori.xls", 0, 8, 8, "number", "12345678901234570000"),
            ("valori.xls", 0, 8, 9, "number", "0.0000001"),
            ("valori.xls", 0, 10, 6, "number", "1180591620717411300000"),  # 2^70, shortest digits
            ("valori.xls", 0, 9, 7, "number", "7"),                 # 0" d hh": the d is quoted text
            ("data1904.xls", 0, 0, 1, "date", "0"),                  # 1 January 1904
            ("data1904.xls", 0, 1, 1, "date", "43904"),              # 15 March 2024 in the 1904 system
            ("data1904.xls", 0, 2, 1, "date", "43904.57326388889"),
            ("data1904.xls", 0, 5, 1, "date", "43905"),
            ("records-biff5-0.xls", 0, 0, 0, "text", "perché €"),   # Windows-1252 bytes
            ("records-biff5-0.xls", 0, 0, 6, "number", "0.015"),    # RK hundredths of a double
            ("records-biff5-0.xls", 0, 3, 0, "bool", "true"),
            ("records-biff5-0.xls", 0, 3, 2, "date", "45367.5"),
            ("records-biff5-0.xls", 0, 4, 0, "text", "condivisa"),  # STRING after a SHRFMLA
        ]
        texts, kinds = {}, {}
        for book, sheet, row, col, kind, text in cases:
            with self.subTest(book=book, row=row, col=col):
                if book not in texts:
                    texts[book] = self.read_file(self.books[book], "C.UTF-8")["ok"][1]
                    kinds[book] = reader_sheets(self.books[book])
                self.assertEqual(kinds[book][sheet][1][row][col][0], kind)
                lines = texts[book].split("=== Foglio: ")[sheet + 1].split("\n")[1:]
                self.assertEqual(lines[row].split("\t")[col], text)

    def test_sheets_the_workbook_lists(self):
        # Chart sheets carry no cells and are left out; an embedded chart's records are
        # not cells of the sheet around it.
        for version in (5, 8):
            path = self.books["records-biff%d-0.xls" % version]
            sheets = reader_sheets(path)
            self.assertEqual([n for n, _ in sheets], ["Città", "Vuoto"])
            self.assertEqual(len(sheets[0][1]), 5)
            self.assertNotIn(("number", 99.0), [c for row in sheets[0][1] for c in row])

    def test_damaged_and_foreign_files(self):
        with tempfile.TemporaryDirectory() as tmp:
            valori, book5 = (read_bytes(self.books[n]) for n in ("valori.xls", "records-biff5-0.xls"))
            encrypted = bytearray(valori)
            # FILEPASS in place of the first record after BOF (same length, so the stream stays walkable).
            stream_at = encrypted.index(b"\x09\x08\x10\x00\x00\x06\x05\x00")
            nxt = stream_at + 4 + 16
            encrypted[nxt:nxt + 2] = b"\x2f\x00"
            no_stream = bytearray(book5)
            at = no_stream.index("Book\x00".encode("utf-16-le"))
            no_stream[at:at + 8] = "Nota".encode("utf-16-le")
            cases = [  # (file name, bytes, read_file error)
                ("testo.xls", b"solo testo, non un foglio di calcolo",
                 "File XLS non valido: non è un file Excel 97-2003 (intestazione CFBF non valida)"),
                ("vecchio.xls", b"\x09\x04\x06\x00\x00\x00\x10\x00" + b"\x00" * 600,
                 "File XLS non valido: formato Excel 2.x-4.x non supportato"),
                ("protetto.xls", bytes(encrypted), "File XLS non valido: il file è protetto da password"),
                ("altro.xls", bytes(no_stream), "File XLS non valido: il file non contiene una cartella di lavoro"),
                ("troncato.xls", valori[:3000], None),
            ]
            for name, data, error in cases:
                with self.subTest(name=name):
                    p = os.path.join(tmp, name)
                    with open(p, "wb") as f:
                        f.write(data)
                    answer = self.read_file(p, "C.UTF-8")
                    self.assertIn("error", answer)
                    self.assertTrue(answer["error"].startswith("Errore lettura file: File XLS non valido: "), answer)
                    if error:
                        self.assertEqual(answer["error"], "Errore lettura file: " + error)


if __name__ == "__main__":
    unittest.main()
