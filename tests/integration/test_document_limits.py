"""Spreadsheets crafted to expand past the memory of a command host under an
address-space cap (repeated cells, shared strings, ZIP bombs), through read_file and the
document tools: each is refused with the bound's Italian error and the host keeps
answering."""
import os
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "documents"))
import docfixtures  # noqa: E402
from docfixtures import TOO_LARGE  # noqa: E402

# All three readers of a spreadsheet, and the answer each gives for one over the bound.
SHEET_READERS = (("read_file", "Errore lettura file: " + TOO_LARGE), ("document_summarize", TOO_LARGE),
                 ("excel_improve", TOO_LARGE))


class Spreadsheets(docfixtures.CappedHosts):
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

    def test_xls_one_shared_string_referenced_everywhere(self):
        # 130,000 cells sharing one 8,000-character string: 1 GB of text from 3 MB.
        p = self.path("condivise.xls")
        docfixtures.xls(p, "wb = xlwt.Workbook()\nws = wb.add_sheet('S')\nt = 'q' * 8000\n"
                           "for r in range(65000):\n    row = ws.row(r); row.write(0, t); row.write(1, t)\nwb.save(out)\n")
        self.assert_refused(p, (SHEET_READERS[0], SHEET_READERS[2]))


if __name__ == "__main__":
    unittest.main()
