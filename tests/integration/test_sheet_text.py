"""Spreadsheet text through read_file on the command host, as the file holds it: XLSX
cells held against python3-openpyxl's reading of the same file (its values written as
the attachment text writes them), the pieces of a split text joined, white space around
a shared-string index, parts in the 8-bit charsets they declare (and one iconv does not
know), and ODS text as LibreOffice's markup gives it; under a plain and an Italian
locale."""
import decimal
import os
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "documents"))
import docfixtures  # noqa: E402

import openpyxl  # noqa: E402

NS = docfixtures.NS
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
CONTENT_TYPES = (
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
    '%s<Override PartName="/xl/sharedStrings.xml" '
    'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>')
LOCALES = ("C.UTF-8", "it_IT.UTF-8")


def xlsx(path, sheets, shared="", encoding=None):
    """sheets: [(name, inside of <sheetData>)]; shared: inside of <sst>. With an encoding
    every part but the relationships is written in it and declares it."""
    def part(body):
        if encoding is None:
            return '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n' + body
        return ('<?xml version="1.0" encoding="%s" standalone="yes"?>\n' % encoding + body).encode(encoding)

    overrides = "".join(
        '<Override PartName="/xl/worksheets/s%d.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>' % (i + 1)
        for i in range(len(sheets)))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", CONTENT_TYPES % overrides)
        z.writestr("_rels/.rels", '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="rId1" Type="%sofficeDocument" Target="xl/workbook.xml"/></Relationships>' % REL)
        z.writestr("xl/workbook.xml", part("<workbook %s><sheets>%s</sheets></workbook>" % (NS, "".join(
            '<sheet name="%s" sheetId="%d" r:id="rId%d"/>' % (n, i + 1, i + 10) for i, (n, _) in enumerate(sheets)))))
        z.writestr("xl/_rels/workbook.xml.rels",
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">%s'
                   '<Relationship Id="rId2" Type="%ssharedStrings" Target="sharedStrings.xml"/></Relationships>' % (
                       "".join('<Relationship Id="rId%d" Type="%sworksheet" Target="worksheets/s%d.xml"/>'
                               % (i + 10, REL, i + 1) for i in range(len(sheets))), REL))
        z.writestr("xl/sharedStrings.xml", part("<sst %s>%s</sst>" % (NS, shared)))
        for i, (_, data) in enumerate(sheets):
            z.writestr("xl/worksheets/s%d.xml" % (i + 1), part("<worksheet %s><sheetData>%s</sheetData></worksheet>"
                                                               % (NS, data)))


def shortest(x):
    """A float as the attachment text writes it: shortest round trip, no exponent, no
    fraction when whole."""
    s = format(decimal.Decimal(repr(x)), "f")
    if "." in s:
        s = s.rstrip("0").rstrip(".")
    return "0" if s == "-0" else s


def rendered(value):
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, float):
        return shortest(value)
    return str(value)


def openpyxl_text(path):
    """The attachment text of what openpyxl reads: each sheet's used range (the cells
    with a value), row by row."""
    wb = openpyxl.load_workbook(path, data_only=True)
    out = ""
    for ws in wb.worksheets:
        cells = {k: c.value for k, c in ws._cells.items() if c.value is not None}
        out += "=== Foglio: %s ===\n" % ws.title
        if cells:
            rows = [r for r, _ in cells]
            cols = [c for _, c in cells]
            for r in range(min(rows), max(rows) + 1):
                out += "\t".join(rendered(cells.get((r, c))) for c in range(min(cols), max(cols) + 1)) + "\n"
        out += "\n"
    return out


class SheetText(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.hosts = {}
        for loc in LOCALES:
            env = dict(os.environ, LANG=loc, LC_ALL=loc)
            self.hosts[loc] = docfixtures.Host(env)

    def tearDown(self):
        for h in self.hosts.values():
            h.close()
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def read(self, path):
        """read_file's answer, the same under every locale."""
        answers = []
        for h in self.hosts.values():
            reply = h.call("read_file", {"path": path})
            answers.append(reply.get("error", reply.get("ok")))
        self.assertEqual(answers[0], answers[1], path)
        return answers[0]

    def test_xlsx_text_is_what_openpyxl_reads(self):
        shared = ("<si><t>Mese</t></si><si><r><rPr><b/></rPr><t>Ric</t></r><r><t xml:space=\"preserve\">co </t></r>"
                  "<rPh sb=\"0\" eb=\"1\"><t>x</t></rPh></si><si><t xml:space=\"preserve\">  spazi  </t></si>"
                  "<si><t>a &amp; b &lt;c&gt; città €</t></si><si><t><![CDATA[a]]]]><![CDATA[>b]]></t></si>"
                  "<si><t>riga\nnuova</t></si><si><t>x<!-- nota -->y</t></si>")
        cases = (
            ("ordinary cells", '<row r="1" spans="1:6"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c>'
             '<c r="C1" t="s"><v>2</v></c><c r="D1" t="s"><v>3</v></c><c r="E1" t="s"><v>5</v></c></row>'
             '<row r="2"><c r="A2"><v>42</v></c><c r="B2"><v>2.5</v></c><c r="C2"><v>-0.1</v></c>'
             '<c r="D2"><v>1.234567890123457E+19</v></c><c r="E2"><v>3.0000000000000004</v></c><c r="F2"><v>1E-3</v></c></row>'
             '<row r="3"><c r="A3" t="b"><v>1</v></c><c r="B3" t="b"><v>0</v></c><c r="C3" t="e"><v>#DIV/0!</v></c>'
             '<c r="D3" t="e"><v>#N/A</v></c><c r="E3" t="str"><f>A1&amp;"x"</f><v>Mesex</v></c>'
             '<c r="F3"><f>SUM(A2:B2)</f><v>44.5</v></c></row>'
             '<row r="5"><c r="B5" t="inlineStr"><is><t>in linea</t></is></c><c r="C5" s="0"/><c r="D5"><f>1/0</f></c></row>'),
            ("implied positions", '<row><c><v>1</v></c><c><v>2</v></c><c r="E1"><v>3</v></c><c><v>4</v></c></row>'
             '<row><c t="s"><v>4</v></c></row>'),
            ("split texts", '<row r="1"><c r="A1" t="s"><v>4</v></c><c r="B1" t="s"><v>6</v></c><c r="C1"><v>1<!--x-->2</v></c>'
             '<c r="D1"><v>3<?pi?>4</v></c><c r="E1" t="str"><v><![CDATA[&]]>&amp;<![CDATA[<]]></v></c>'
             '<c r="F1" t="inlineStr"><is><t>a<!--c--> </t></is></c><c r="G1" t="inlineStr"><is><t> <![CDATA[y]]></t></is></c></row>'),
            ("white space around an index", '<row r="1"><c r="A1" t="s"><v> 0 </v></c><c r="B1" t="s"><v>\n1\n</v></c>'
             '<c r="C1" t="b"><v> 0 </v></c><c r="D1" t="b"><v> 1 </v></c><c r="E1"><v> 7 </v></c></row>'),
        )
        for what, data in cases:
            with self.subTest(what):
                p = self.path("t.xlsx")
                xlsx(p, [("Dati", data), ("Copia", data)], shared)
                expected = openpyxl_text(p)
                self.assertEqual(self.read(p), ["t.xlsx", expected])
        # What openpyxl reads there, in so many words.
        xlsx(p, [("S", cases[2][1]), ("T", cases[3][1])], shared)
        self.assertEqual(self.read(p)[1], "=== Foglio: S ===\na]]>b\txy\t12\t34\t&&<\ta \t y\n\n"
                                          "=== Foglio: T ===\nMese\tRicco \tfalse\ttrue\t7\n\n")

    def test_parts_in_the_charset_they_declare(self):
        for charset, text in (("windows-1252", "perché € “sì” – œ"), ("ISO-8859-15", "perché € œ Ÿ"),
                              ("ISO-8859-1", "perché ½ ©")):
            with self.subTest(charset):
                p = self.path("c.xlsx")
                data = ('<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="inlineStr"><is><t>%s</t></is></c>'
                        '<c r="C1" t="str"><v>%s</v></c></row>' % (text, text))
                xlsx(p, [("Città", data)], "<si><t>%s</t></si>" % text, encoding=charset)
                self.assertEqual(openpyxl_text(p), "=== Foglio: Città ===\n%s\t%s\t%s\n\n" % (text, text, text))
                self.assertEqual(self.read(p), ["c.xlsx", openpyxl_text(p)])
        # A charset openpyxl cannot read at all, through iconv, over more than one piece of
        # the reader's input (so characters are cut between pieces).
        row = "".join('<c r="%s1" t="inlineStr"><is><t>日本語%d テスト</t></is></c>' % ("ABCDEFGHIJ"[k], k) for k in range(10))
        p = self.path("sjis.xlsx")
        xlsx(p, [("表", '<row r="1">%s</row>' % row)], "", encoding="Shift_JIS")
        lines = "\t".join("日本語%d テスト" % k for k in range(10))
        self.assertEqual(self.read(p), ["sjis.xlsx", "=== Foglio: 表 ===\n%s\n\n" % lines])
        big = "".join('<row r="%d">%s</row>' % (r + 1, row.replace("1\"", "%d\"" % (r + 1))) for r in range(2000))
        xlsx(p, [("表", big)], "", encoding="Shift_JIS")
        text = self.read(p)[1]
        self.assertEqual(text, "=== Foglio: 表 ===\n" + (lines + "\n") * 2000 + "\n")

        # One iconv does not know: a clear refusal, naming the part and the charset.
        p = self.path("ignota.xlsx")
        with zipfile.ZipFile(p, "w") as z:
            z.writestr("xl/workbook.xml", '<?xml version="1.0" encoding="x-sconosciuta"?><workbook %s><sheets>'
                                          '<sheet name="S" sheetId="1"/></sheets></workbook>' % NS)
        self.assertEqual(self.read(p), "Errore lettura file: File XLSX non valido: "
                                       "xl/workbook.xml: codifica dei caratteri non supportata (x-sconosciuta)")

    def test_ods_text_as_libreoffice_writes_it(self):
        head = ('<?xml version="1.0" encoding="UTF-8"?>\n<office:document-content %s %s office:version="1.3">'
                '<office:automatic-styles><style:style style:name="co1" style:family="table-column"/></office:automatic-styles>'
                '<office:body><office:spreadsheet><table:calculation-settings table:automatic-find-labels="false"/>'
                % (docfixtures.ODS_NS, ODS_MORE_NS))
        tail = ('<table:named-expressions><table:named-range table:name="r" table:base-cell-address="$Valori.$A$1"/>'
                "</table:named-expressions></office:spreadsheet></office:body></office:document-content>")
        for name, tables, text in ODS_CASES:
            with self.subTest(name):
                p = self.path(name + ".ods")
                with zipfile.ZipFile(p, "w", zipfile.ZIP_DEFLATED) as z:
                    z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet", zipfile.ZIP_STORED)
                    z.writestr("content.xml", head + tables + tail)
                self.assertEqual(self.read(p), [name + ".ods", text])


ODS_MORE_NS = ('xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
               'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
               'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
               'xmlns:xlink="http://www.w3.org/1999/xlink" xmlns:dc="http://purl.org/dc/elements/1.1/" '
               'xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" '
               'xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0"')


def _cell(kind, value=None, shown=None, extra=""):
    """A cell as LibreOffice writes it: the value's type twice, and the shown text."""
    attr = {"float": "office:value", "percentage": "office:value", "currency": "office:value",
            "date": "office:date-value", "time": "office:time-value", "boolean": "office:boolean-value"}.get(kind)
    value_attr = ' %s="%s"' % (attr, value) if attr else ""
    return ('<table:table-cell%s office:value-type="%s"%s calcext:value-type="%s"><text:p>%s</text:p></table:table-cell>'
            % (extra, kind, value_attr, kind, shown if shown is not None else value))


def _row(*cells, repeat=None):
    return "<table:table-row%s>%s</table:table-row>" % (
        ' table:number-rows-repeated="%d"' % repeat if repeat else "", "".join(cells))


_EMPTY_TAIL = ('<table:table-row table:number-rows-repeated="1048570"><table:table-cell table:number-columns-repeated="1024"/>'
               '</table:table-row>')

# Each (name, the tables of content.xml, the text read_file gives).
ODS_CASES = (
    ("valori", '<table:table table:name="Valori"><table:table-column table:number-columns-repeated="8"/>' + _row(
        _cell("float", "3"), _cell("float", "2.5", "2,5"), _cell("percentage", "0.125", "12,50%"),
        _cell("currency", "1234.5", "1.234,50 €", ' office:currency="EUR"'),
        _cell("date", "2024-03-01", "01/03/2024"), _cell("date", "2024-03-01T12:30:00", "01/03/2024 12:30"),
        _cell("time", "PT36H15M00S", "36:15:00"), _cell("boolean", "true", "VERO")) + _row(
        _cell("float", "6", extra=' table:formula="of:=[.A1]*2"'),
        '<table:table-cell table:formula="of:=&quot;a&quot;&amp;&quot;b&quot;" office:value-type="string" '
        'office:string-value="ab" calcext:value-type="string"><text:p>ab</text:p></table:table-cell>',
        '<table:table-cell table:formula="of:=1/0" office:value-type="float" office:value="0" calcext:value-type="error">'
        "<text:p>#DIV/0!</text:p></table:table-cell>",
        '<table:table-cell table:formula="of:=NA()" office:value-type="float" office:value="0" calcext:value-type="error">'
        "<text:p>#N/A</text:p></table:table-cell>",
        '<table:table-cell table:formula="of:=[.Z99999]" office:value-type="string" office:string-value="" '
        'calcext:value-type="error"><text:p>Err:502</text:p></table:table-cell>',
        _cell("boolean", "false", "FALSO"), _cell("float", "-0.1", "-0,1"),
        _cell("float", "1.234567890123457E+19", "1,23456789012346E+019")) + _EMPTY_TAIL + "</table:table>",
     "=== Foglio: Valori ===\n3\t2.5\t0.125\t1234.5\t2024-03-01\t2024-03-01T12:30:00\tPT36H15M00S\ttrue\n"
     "6\tab\t#DIV/0!\t#N/A\t#VALUE!\tfalse\t-0.1\t12345678901234570000\n\n"),
    ("ripetizioni", '<table:table table:name="Ripetute"><table:table-column table:number-columns-repeated="1024"/>'
     + _row(_cell("float", "1").replace("<table:table-cell", '<table:table-cell table:number-columns-repeated="3"', 1),
            '<table:table-cell table:number-columns-repeated="2"/>', _cell("string", shown="x"),
            '<table:table-cell table:number-columns-repeated="1018"/>', repeat=2)
     + _row('<table:table-cell table:number-columns-repeated="1024"/>', repeat=3)
     + _row("<table:table-cell/>", _cell("string", shown="dopo"), '<table:table-cell table:number-columns-repeated="1022"/>')
     + _EMPTY_TAIL + "</table:table>",
     "=== Foglio: Ripetute ===\n1\t1\t1\t\t\tx\n1\t1\t1\t\t\tx\n\t\t\t\t\t\n\t\t\t\t\t\n\t\t\t\t\t\n\tdopo\t\t\t\t\n\n"),
    ("testo", '<table:table table:name="Testo"><table:table-column table:number-columns-repeated="3"/>' + _row(
        _cell("string", shown='due<text:s text:c="2"/>spazi, uno<text:s/>e tab<text:tab/>fine'),
        _cell("string", shown="riga<text:line-break/>a capo</text:p><text:p>secondo paragrafo</text:p><text:p>"),
        _cell("string", shown='<text:span text:style-name="T1">grassetto</text:span> <text:span text:style-name="T2">'
                              'corsivo</text:span> e <text:a xlink:href="https://example.org/" xlink:type="simple">un '
                              '<text:span text:style-name="T1">link</text:span></text:a>')) + _row(
        _cell("string", shown=" "), _cell("string", shown="&lt;tag&gt; &amp; &quot;virgolette&quot; perché € 😀"),
        "<table:table-cell><text:p>senza tipo</text:p></table:table-cell>") + _row(
        _cell("string", shown='<text:s text:c="3"/>rientro'),
        '<table:table-cell office:value-type="string" office:string-value="dal valore" calcext:value-type="string">'
        "<text:p>mostrato</text:p></table:table-cell>", "<table:table-cell><text:p/></table:table-cell>") + "</table:table>",
     # A lone space between two spans is the cell's text like any other.
     "=== Foglio: Testo ===\ndue  spazi, uno e tab\tfine\triga\na capo\nsecondo paragrafo\n\tgrassetto corsivo e un link\n"
     " \t<tag> & \"virgolette\" perché € 😀\tsenza tipo\n   rientro\tdal valore\t\n\n"),
    ("note", '<table:table table:name="Note"><table:table-column table:number-columns-repeated="4"/>' + _row(
        '<table:table-cell table:number-columns-spanned="2" table:number-rows-spanned="1" office:value-type="string" '
        'calcext:value-type="string"><office:annotation draw:style-name="gr1" svg:width="1in" svg:height="0.5in">'
        "<dc:creator>Mario</dc:creator><dc:date>2024-03-01T10:00:00</dc:date><text:p>una nota</text:p>"
        "<text:p>di due righe</text:p></office:annotation><text:p>unite</text:p></table:table-cell>",
        "<table:covered-table-cell/>",
        '<table:table-cell office:value-type="float" office:value="7" calcext:value-type="float">'
        '<office:annotation office:display="true"><text:p>sette</text:p></office:annotation><text:p>7</text:p>'
        "</table:table-cell>",
        '<table:covered-table-cell office:value-type="string" calcext:value-type="string"><text:p>coperta</text:p>'
        "</table:covered-table-cell>") + _row(
        "<table:table-cell><office:annotation><text:p>solo nota</text:p></office:annotation></table:table-cell>",
        '<table:table-cell table:number-columns-repeated="3"/>') + "</table:table>",
     "=== Foglio: Note ===\nunite\t\t7\tcoperta\n\n"),
    ("gruppi", '<table:table table:name="Gruppi"><table:table-header-columns><table:table-column/>'
     "</table:table-header-columns><table:table-column-group><table:table-columns>"
     '<table:table-column table:number-columns-repeated="2"/></table:table-columns></table:table-column-group>'
     "<table:table-header-rows>" + _row(_cell("string", shown="Intestazione")) + "</table:table-header-rows>"
     '<table:table-row-group table:display="false">' + _row(_cell("float", "1"))
     + "<table:table-row-group>" + _row("<table:table-cell/>", _cell("float", "2"), repeat=2)
     + "</table:table-row-group></table:table-row-group><table:table-rows>"
     + _row('<table:table-cell table:number-columns-repeated="2"/>', _cell("string", shown="in fondo"))
     + "</table:table-rows><table:shapes><draw:frame><draw:text-box><text:p>forma</text:p></draw:text-box></draw:frame>"
     "</table:shapes></table:table>",
     "=== Foglio: Gruppi ===\nIntestazione\t\t\n1\t\t\n\t2\t\n\t2\t\n\t\tin fondo\n\n"),
    ("fogli", '<table:table table:name="Città &amp; dintorni">' + _row(_cell("string", shown="Roma")) + "</table:table>"
     '<table:table table:name="Vuoto"><table:table-column table:number-columns-repeated="1024"/>'
     + _row('<table:table-cell table:number-columns-repeated="1024"/>', repeat=1048576) + "</table:table>"
     '<table:table table:name="Terzo">' + _row('<table:table-cell table:number-columns-repeated="2"/>', _cell("float", "3"))
     + "</table:table>",
     "=== Foglio: Città & dintorni ===\nRoma\n\n=== Foglio: Vuoto ===\n\n=== Foglio: Terzo ===\n3\n\n"),
)


if __name__ == "__main__":
    unittest.main()
