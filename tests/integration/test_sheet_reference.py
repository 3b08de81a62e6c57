"""Spreadsheet cells held against the reference readers of their formats: XLSX numbers
past the double range as openpyxl reads them, "_xHHHH_" escapes as the UTF-16 units
ECMA-376 makes them (openpyxl's own unescape, the units then decoded as UTF-16), ODS
values as the xsd:double Python reads, ODS text as odfpy reads it (files odfpy writes
itself and markup as LibreOffice writes it) under the white-space rules of ODF, names
matched by namespace whatever the prefix, and four decimals of a stored 1e23 in the
agent's summary; under a plain and an Italian locale."""
import json
import os
import random
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "documents"))
import docfixtures  # noqa: E402

import openpyxl  # noqa: E402
from openpyxl.utils.escape import unescape  # noqa: E402
from odf import teletype  # noqa: E402
from odf.namespaces import OFFICENS, TEXTNS  # noqa: E402
from odf.opendocument import OpenDocumentSpreadsheet, load  # noqa: E402
from odf.table import Table, TableCell, TableRow  # noqa: E402
from odf.text import P, Span  # noqa: E402

from test_sheet_text import ODS_MORE_NS, shortest, xlsx  # noqa: E402

BUILD = os.environ.get("CORVANE_BUILD", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build"))
LOCALES = ("C.UTF-8", "it_IT.UTF-8")


def number_text(x):
    """A float as the build writes one: inf, -inf, -0 and 0 as such."""
    if x != x:
        return "NaN"
    if x in (float("inf"), float("-inf")):
        return "inf" if x > 0 else "-inf"
    if x == 0:
        return "-0" if str(x).startswith("-") else "0"
    return shortest(x)


def openpyxl_number(value):
    """openpyxl keeps an integer it reads as a Python int; the reader's cells are
    doubles, which such a number rounds to (float() of its digits)."""
    if isinstance(value, int) and not isinstance(value, bool):
        return number_text(float(str(value)))
    return number_text(value)


def utf16(s):
    """Escapes' code units taken as UTF-16: pairs combine, a lone surrogate is U+FFFD."""
    return s.encode("utf-16-le", "surrogatepass").decode("utf-16-le", "replace")


def sheet_cells(kind, path):
    done = subprocess.run([os.path.join(BUILD, "tests", "sheet_cells"), kind, path], capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError(done.stderr)
    return json.loads(done.stdout)


def odfpy_cells(path):
    """Every cell's text as odfpy reads it: its paragraphs' text (teletype.extractText,
    annotations left out) joined by line breaks, per sheet and row."""
    doc = load(path)
    out = []
    for table in doc.spreadsheet.getElementsByType(Table):
        rows = []
        for row in table.getElementsByType(TableRow):
            cells = []
            for cell in row.getElementsByType(TableCell):
                paragraphs = [teletype.extractText(p) for p in cell.childNodes if p.qname == (TEXTNS, "p")]
                cells.append("\n".join(paragraphs) if paragraphs else None)
            rows.append(cells)
        out.append(rows)
    return out


MANIFEST = ('<?xml version="1.0" encoding="UTF-8"?>\n<manifest:manifest '
            'xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.3">'
            '<manifest:file-entry manifest:full-path="/" manifest:version="1.3" '
            'manifest:media-type="application/vnd.oasis.opendocument.spreadsheet"/>'
            '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>'
            "</manifest:manifest>")


def ods_file(path, content):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet", zipfile.ZIP_STORED)
        z.writestr("content.xml", content)
        z.writestr("META-INF/manifest.xml", MANIFEST)


LO_HEAD = ('<?xml version="1.0" encoding="UTF-8"?>\n<office:document-content %s %s office:version="1.3">'
           "<office:body><office:spreadsheet>" % (docfixtures.ODS_NS, ODS_MORE_NS))
LO_TAIL = "</office:spreadsheet></office:body></office:document-content>"


def lo_text_cell(inner):
    return ('<table:table-cell office:value-type="string" calcext:value-type="string"><text:p>%s</text:p>'
            "</table:table-cell>" % inner)


class SheetReference(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.hosts = [docfixtures.Host(dict(os.environ, LANG=loc, LC_ALL=loc)) for loc in LOCALES]

    @classmethod
    def tearDownClass(cls):
        for h in cls.hosts:
            h.close()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def answer(self, reader, path):
        answers = [docfixtures.answer(h, reader, path) for h in self.hosts]
        self.assertEqual(answers[0], answers[1], path)
        return answers[0]

    def test_xlsx_numbers_past_the_double_range(self):
        texts = ("1e400", "-1e309", "1e-400", "-1e-400", "1" + "0" * 400, "-" + "9" * 400, "0." + "0" * 400 + "1",
                 "1.7976931348623159e308", "1.7976931348623157e308", "2e-324", "3e-324", "1E+99999999999999999999",
                 "-1e-99999999999999999999", " 1e400 ", "+1e400", "12.5", "-0.1")
        cells = "".join('<c r="%s1"><v>%s</v></c>' % (openpyxl.utils.get_column_letter(i + 1), t)
                        for i, t in enumerate(texts))
        p = self.path("grandi.xlsx")
        xlsx(p, [("Grandi", '<row r="1">%s</row><row r="2"><c r="A2" t="s"><v>0</v></c></row>' % cells)],
             "<si><t>accanto</t></si>")
        wb = openpyxl.load_workbook(p)
        values = [c.value for c in wb["Grandi"][1]]
        expected = "\t".join(openpyxl_number(v) for v in values)
        self.assertEqual(expected.split("\t")[:4], ["inf", "-inf", "0", "-0"])
        self.assertEqual(self.answer("read_file", p),
                         ["grandi.xlsx", "=== Foglio: Grandi ===\n%s\naccanto%s\n\n" % (expected, "\t" * (len(texts) - 1))])
        # The only sheet, one such cell: read, not "Il file è vuoto".
        for text in texts[:7]:
            with self.subTest(text=text[:20]):
                xlsx(p, [("Solo", '<row r="1"><c r="A1"><v>%s</v></c></row>' % text)])
                v = openpyxl.load_workbook(p)["Solo"]["A1"].value
                self.assertEqual(self.answer("read_file", p), ["grandi.xlsx", "=== Foglio: Solo ===\n%s\n\n" % openpyxl_number(v)])

    def test_ods_values_as_xsd_double(self):
        values = ("1e400", "-1e309", "1e-400", "-1e-400", "1" + "0" * 400, "0." + "0" * 400 + "1", "+5", " 5 ",
                  "&#9;+2.5&#10;", "+1e400", "+.5", "5.", "-0.25")
        cells = "".join('<table:table-cell office:value-type="float" office:value="%s" calcext:value-type="float">'
                        "<text:p>x</text:p></table:table-cell>" % v for v in values)
        p = self.path("valori.ods")
        ods_file(p, LO_HEAD + '<table:table table:name="Valori"><table:table-row>%s</table:table-row>'
                 "<table:table-row>%s</table:table-row></table:table>" % (cells, lo_text_cell("accanto")) + LO_TAIL)
        doc = load(p)
        attrs = [c.getAttrNS(OFFICENS, "value") for c in doc.spreadsheet.getElementsByType(TableCell)][:len(values)]
        expected = "\t".join(number_text(float(a)) for a in attrs)
        self.assertIn("\t5\t5\t2.5\tinf\t0.5\t5\t-0.25", expected)
        self.assertEqual(self.answer("read_file", p),
                         ["valori.ods", "=== Foglio: Valori ===\n%s\naccanto%s\n\n" % (expected, "\t" * (len(values) - 1))])
        for bad in ("++5", "+-5", "5 5", "0x10", ""):
            with self.subTest(bad=bad):
                ods_file(p, LO_HEAD + '<table:table table:name="Valori"><table:table-row>'
                         '<table:table-cell office:value-type="float" office:value="%s"/></table:table-row></table:table>'
                         % bad + LO_TAIL)
                with self.assertRaises(ValueError):
                    float(bad)
                self.assertEqual(self.answer("read_file", p), "Errore lettura file: Il file è vuoto")

    def test_ods_text_as_odfpy_reads_it(self):
        # Files odfpy writes: texts with runs of spaces, tabs and line breaks, some in spans.
        rng = random.Random(20240611)
        alphabet = ["a", "b", "é", "😀", " ", " ", " ", "\t", "\n", "&", "<"]
        for round_ in range(40):
            doc = OpenDocumentSpreadsheet()
            table = Table(name="Testo")
            for _ in range(5):
                row = TableRow()
                for _ in range(6):
                    cell = TableCell(valuetype="string")
                    for _ in range(rng.randint(1, 2)):
                        p = P()
                        last = ""
                        for _ in range(rng.randint(1, 3)):
                            piece = "".join(rng.choice(alphabet) for _ in range(rng.randint(1, 8)))
                            # Two pieces with a raw space on each side of their border
                            # collapse under ODF (odfpy keeps both; see below).
                            if last.endswith(" ") and piece.startswith(" "):
                                piece = "z" + piece
                            last = piece
                            if rng.random() < 0.5:
                                span = Span()
                                teletype.addTextToElement(span, piece)
                                p.addElement(span)
                            else:
                                teletype.addTextToElement(p, piece)
                        cell.addElement(p)
                    row.addElement(cell)
                table.addElement(row)
            doc.spreadsheet.addElement(table)
            path = self.path("odfpy.ods")
            doc.save(path)
            want = odfpy_cells(path)
            got = sheet_cells("ods", path)
            for r, row in enumerate(want[0]):
                for c, text in enumerate(row):
                    self.assertEqual(got[0]["rows"][r][c], ["text", text], (round_, r, c))

        # Markup as LibreOffice writes it; names by namespace, whatever their prefix.
        cases = (
            ('<text:span text:style-name="T1">bold</text:span> <text:span text:style-name="T2">italic</text:span>',
             "bold italic"),
            ("<text:tab/> <text:s/>'", "\t  '"),
            ('a<text:s text:c="2"/><text:span>b</text:span><text:line-break/> c', "a  b\n c"),
            ('<text:a xlink:href="https://example.org/" xlink:type="simple">un</text:a> <text:span>link</text:span>',
             "un link"),
        )
        tables = "".join('<table:table-row>%s</table:table-row>' % lo_text_cell(inner) for inner, _ in cases)
        p = self.path("lo.ods")
        ods_file(p, LO_HEAD + '<table:table table:name="T">%s</table:table>' % tables + LO_TAIL)
        want = odfpy_cells(p)
        self.assertEqual([r[0] for r in want[0]], [text for _, text in cases])
        self.assertEqual([r[0] for r in sheet_cells("ods", p)[0]["rows"]], [["text", text] for _, text in cases])

        prefixed = ('<?xml version="1.0" encoding="UTF-8"?>'
                    '<o:document-content xmlns:o="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
                    'xmlns:t="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
                    'xmlns:x="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
                    'xmlns:office="urn:example:not-office"><o:body><o:spreadsheet><t:table t:name="Prefissi">'
                    '<t:table-row><t:table-cell o:value-type="float" o:value="7"><x:p>sette</x:p></t:table-cell>'
                    '<t:table-cell t:number-columns-repeated="2" o:value-type="string"><x:p>a<x:s x:c="2"/>b</x:p>'
                    '</t:table-cell><t:table-cell office:value-type="float" office:value="9"><x:p>nove</x:p>'
                    "</t:table-cell></t:table-row></t:table></o:spreadsheet></o:body></o:document-content>")
        ods_file(p, prefixed)
        self.assertEqual(odfpy_cells(p)[0], [["sette", "a  b", "nove"]])
        self.assertEqual(load(p).spreadsheet.getElementsByType(TableCell)[0].getAttrNS(OFFICENS, "value"), "7")
        self.assertEqual(self.answer("read_file", p), ["lo.ods", "=== Foglio: Prefissi ===\n7\ta  b\ta  b\tnove\n\n"])

        # Raw white space: collapsed to one space across element ends, as ODF reads it
        # (odfpy keeps such character data as written).
        collapsed = (("a  b", "a b"), ("a <text:span> b</text:span>", "a b"), ("<text:span>a\n</text:span>\t b", "a b"),
                     (" x ", " x "), ('a <text:s/> b', "a   b"), ("a<text:tab/> \n b", "a\t b"),
                     ("x <office:annotation><text:p>nota</text:p></office:annotation> y", "x y"))
        tables = "".join('<table:table-row>%s</table:table-row>' % lo_text_cell(inner) for inner, _ in collapsed)
        ods_file(p, LO_HEAD + '<table:table table:name="T">%s</table:table>' % tables + LO_TAIL)
        self.assertEqual([r[0] for r in sheet_cells("ods", p)[0]["rows"]], [["text", text] for _, text in collapsed])

    def test_xlsx_escapes_are_utf16_units(self):
        raw = ("_xD83D__xDE00_", "_xd83d__xde00_ ok", "_xD83D_", "_xDE00_", "_xDE00__xD83D_", "_xD83D_x", "_xD83D__x0041_",
               "_x005F_xD83D_", "a_x00E8__xD834__xDD1E_b", "_xD83D_ _xDE00_")
        shared = "".join("<si><t>%s</t></si>" % s for s in raw)
        cells = "".join('<c r="%s1" t="s"><v>%d</v></c>' % (openpyxl.utils.get_column_letter(i + 1), i)
                        for i in range(len(raw)))
        inline = '<c r="A2" t="inlineStr"><is><r><t>_xD83D_</t></r><r><t>_xDE00_</t></r></is></c>'
        p = self.path("escape.xlsx")
        xlsx(p, [("Escape", '<row r="1">%s</row><row r="2">%s</row>' % (cells, inline))], shared)
        want = [utf16(unescape(s)) for s in raw]
        self.assertEqual(want[:4], ["😀", "😀 ok", "\ufffd", "\ufffd"])
        self.assertEqual(self.answer("read_file", p),
                         ["escape.xlsx", "=== Foglio: Escape ===\n%s\n😀%s\n\n" % ("\t".join(want), "\t" * (len(raw) - 1))])

        # A generated run of code units, each written as an escape or (when it may be) as
        # itself.
        rng = random.Random(7)
        units = [0x41, 0x5F, 0xE8, 0x20AC, 0xD83D, 0xDE00, 0xD834, 0xDD1E, 0xDBFF, 0xDC00, 0xFFFD, 0x7A]
        texts = []
        for _ in range(400):
            s = ""
            for u in (rng.choice(units) for _ in range(rng.randint(1, 8))):
                s += "_x%04X_" % u if (0xD800 <= u <= 0xDFFF or rng.random() < 0.5) else chr(u)
            texts.append(s)
        shared = "".join("<si><t>%s</t></si>" % s for s in texts)
        rows = "".join('<row r="%d"><c r="A%d" t="s"><v>%d</v></c></row>' % (i + 1, i + 1, i) for i in range(len(texts)))
        xlsx(p, [("Escape", rows)], shared)
        got = sheet_cells("xlsx", p)[0]["rows"]
        self.assertEqual([r[0] for r in got], [["text", utf16(unescape(s))] for s in texts])

    def test_four_decimals_of_the_stored_value(self):
        values = ("1e23", "1e300", "-1.234567890123457E+19", "9007199254740993", "2.5")
        cells = "".join('<c r="%s1"><v>%s</v></c>' % ("ABCDE"[i], v) for i, v in enumerate(values))
        p = self.path("quattro.xlsx")
        xlsx(p, [("Q", '<row r="1">%s</row>' % cells)])
        report = self.answer("document_summarize", p)
        line = "\t".join("%.4f" % float(v) for v in values)
        self.assertIn("99999999999999991611392.0000", line)
        self.assertIn("=== Foglio: Q === " + line, report)


if __name__ == "__main__":
    unittest.main()
