"""Document answers on a fresh command host each, under an address-space cap: the text
bound holds for the answer as it is written (a control character takes six bytes there, a
quote two), texts within it come back byte for byte, and the host's peak resident memory
(VmHWM) stays under 1 GiB, for a workbook of one shared string named by many cells and
for a text of millions of distinct words. A file of its own: the big answers parsed here
raise this process's own peak, which a host started from it would inherit in its
accounting."""
import itertools
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "documents"))
import docfixtures  # noqa: E402
from docfixtures import TOO_LARGE, GiB, answer  # noqa: E402

RELS = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
        'worksheet" Target="worksheets/s1.xml"/></Relationships>').encode()


class AnswerMemory(docfixtures.CappedHosts):
    def peak(self, host):
        return docfixtures.host.status_bytes(host.proc.pid, "VmHWM")

    def assert_answers(self, path, reader, expected):
        with self.subTest(os.path.basename(path)):
            host = self.host()
            self.assertEqual(answer(host, reader, path), expected, path)
            self.assertLess(self.peak(host), GiB, path)

    def test_text_bound_holds_as_the_answer_is_written(self):
        # One shared string of 1 MiB named by many cells: of U+0001, written in six bytes
        # each, of quotes, in two, or of plain letters.
        ns = docfixtures.NS.encode()
        workbook = b'<workbook %s><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>' % ns

        def book(name, unit, cells):
            p = self.path(name)
            rows = b"".join(b'<row r="%d"><c r="A%d" t="s"><v>0</v></c></row>' % (r, r) for r in range(1, cells + 1))
            docfixtures.raw_zip(p, [
                ("xl/workbook.xml", workbook), ("xl/_rels/workbook.xml.rels", RELS),
                ("xl/sharedStrings.xml", docfixtures.Repeated(b"<sst %s><si><t>" % ns, unit * 1024, 1024,
                                                              b"</t></si></sst>")),
                ("xl/worksheets/s1.xml", b"<worksheet %s><sheetData>%s</sheetData></worksheet>" % (ns, rows))])
            return p

        def text(name, char, cells):
            return [name, "=== Foglio: S ===\n" + (char * (1 << 20) + "\n") * cells + "\n"]

        refused = "Errore lettura file: " + TOO_LARGE
        for name, unit, cells, expected in (
                # 250 MiB of text that would be 1.5 GB once written.
                ("controlli.xlsx", b"&#1;", 250, refused),
                # Written, 42 of them take 252 MiB and 43 take 258.
                ("controlli_42.xlsx", b"&#1;", 42, text("controlli_42.xlsx", "\x01", 42)),
                ("controlli_43.xlsx", b"&#1;", 43, refused),
                ("virgolette.xlsx", b"&quot;", 129, refused),
                ("lettere.xlsx", b"a", 200, text("lettere.xlsx", "a", 200))):
            self.assert_answers(book(name, unit, cells), "read_file", expected)

    def test_millions_of_distinct_words(self):
        # 13 million distinct words, in sentences of 20 after one of a word said six times.
        p = self.path("parole.txt")
        count = 13000000
        triples = [bytes(t) for t in itertools.product(b"abcdefghijklmnopqrstuvwxyz", repeat=3)]
        words = itertools.islice((h + t for h in triples for t in triples), count)
        with open(p, "wb") as f:
            f.write(b"Gatto gatto gatto gatto gatto gatto.")
            while True:
                sentence = list(itertools.islice(words, 20))
                if not sentence:
                    break
                sentence[0] = sentence[0].capitalize()
                f.write(b" " + b" ".join(sentence) + b".")
        total, sentences = count + 6, count // 20 + 1
        self.assert_answers(p, "word_improve", "🖋️ Miglioramento documento Word\n- parole totali: %d\n- frasi: %d\n"
                                               "- lunghezza media frase: %.1f parole\n\n**Suggerimenti**\n"
                                               "- Varietà lessicale: sostituisci parole ripetute frequentemente "
                                               "(gatto)\n" % (total, sentences, total / sentences))


if __name__ == "__main__":
    unittest.main()
