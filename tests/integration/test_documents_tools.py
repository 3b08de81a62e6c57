"""The document tools through execute_tool on the command host: each report or wrapped
error arrives as a ToolResult."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "documents"))
import docfixtures  # noqa: E402


class DocumentTools(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.host = docfixtures.Host()

    def tearDown(self):
        self.host.close()
        self.tmp.cleanup()

    def path(self, name, data=None):
        p = os.path.join(self.tmp.name, name)
        if data is not None:
            with open(p, "wb") as f:
                f.write(data)
        return p

    def tool(self, name, params):
        reply = self.host.call("execute_tool", {"toolCall": {"tool_name": name, "parameters": params, "raw_text": "{}"}})
        self.assertIn("ok", reply, reply)
        self.assertEqual(list(reply["ok"]), ["success", "output", "error", "tool_name"])
        return reply["ok"]

    def test_document_summarize(self):
        p = self.path("gatti.txt", "Il gatto dorme. Il cane abbaia. Il gatto mangia e il gatto dorme.".encode())
        r = self.tool("document_summarize", {"path": p, "max_sentences": 2})
        self.assertEqual(r, {"success": True, "error": None, "tool_name": "document_summarize",
                             "output": "📝 Riassunto documento\n- parole totali: 13\n- frasi stimate: 3\n"
                                       "- lunghezza media frase: 4.3 parole\n\n**Riassunto**\n"
                                       "Il gatto dorme. \nIl gatto mangia e il gatto dorme."})
        missing = self.tool("document_summarize", {"path": self.path("no.txt")})
        self.assertEqual((missing["success"], missing["output"], missing["error"]),
                         (False, "", "Impossibile leggere il documento: " + self.path("no.txt")))

    def test_excel_improve_on_each_format(self):
        x = self.path("v.xlsx")
        docfixtures.xlsx(x, [("Vendite", '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>5</v></c></row>')],
                         shared=["Mese"])
        xl = self.path("v.xls")
        docfixtures.xls(xl, "wb = xlwt.Workbook()\nws = wb.add_sheet('Vendite')\nws.write(0, 0, 'Mese'); ws.write(0, 1, 5)\nwb.save(out)\n")
        expected = ("📊 Miglioramento Excel\n\n**Foglio: Vendite**\n- righe: 1\n- colonne utilizzate: 2\n"
                    "- riempimento celle: 100%\n- Suggerimenti:\n"
                    "  • Numeri nelle colonne B: puoi aggiungere grafici, subtotali o KPI\n"
                    "  • Aggiungi filtri e regole di formattazione per le colonne testuali rilevanti\n")
        for p in (x, xl):
            r = self.tool("excel_improve", {"path": p})
            self.assertEqual((r["success"], r["output"]), (True, expected), p)
        bad = self.tool("excel_improve", {"path": self.path("dati.csv", b"a,b")})
        self.assertEqual(bad["error"], "Impossibile analizzare il file Excel: " + self.path("dati.csv"))
        self.assertEqual(self.tool("excel_improve", {})["error"], "Parametro 'path' mancante")

    def test_word_improve(self):
        d = self.path("g.docx")
        docfixtures.docx(d, "<w:p><w:r><w:t>Il gatto dorme.</w:t></w:r></w:p><w:p><w:r><w:t>Il cane abbaia.</w:t></w:r></w:p>")
        r = self.tool("word_improve", {"path": d})
        self.assertEqual(r["output"], "🖋️ Miglioramento documento Word\n- parole totali: 6\n- frasi: 2\n"
                                      "- lunghezza media frase: 3.0 parole\n\nIl documento ha già una buona struttura e stile.\n")
        nodoc = self.path("vuoto.docx")
        docfixtures.docx(nodoc, "", with_document=False)
        self.assertEqual(self.tool("word_improve", {"path": nodoc})["error"], "Impossibile analizzare il file Word: " + nodoc)


if __name__ == "__main__":
    unittest.main()
