"""Text documents past the bound (a DOCX of a gigabyte of words, large text files, a
pdftotext that never stops) through read_file and the document tools on a command host
under an address-space cap; a host short of memory for a document answers instead of
ending; the analysis of a large text within a small multiple of it; devices behind
document names, refused as file_read refuses them."""
import os
import shutil
import stat
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "documents"))
import docfixtures  # noqa: E402
from docfixtures import TOO_LARGE, GiB, answer  # noqa: E402


class Texts(docfixtures.CappedHosts):
    def test_docx_holding_a_gigabyte_of_words(self):
        p = self.path("parole.docx")
        paragraph = b"<w:p><w:r><w:t>Una frase che si ripete sempre uguale.</w:t></w:r></w:p>"
        docfixtures.raw_zip(p, [("word/document.xml", docfixtures.Repeated(
            b'<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/'
            b'wordprocessingml/2006/main"><w:body>', paragraph * 1000, (1 << 30) // (len(paragraph) * 1000),
            b"</w:body></w:document>"))])
        self.assert_refused(p, (("document_summarize", TOO_LARGE), ("word_improve", TOO_LARGE)))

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

    def test_short_of_memory_answers_instead_of_ending(self):
        # Within the bound, but more than the host's address space can hold.
        out_of_memory = "Documento troppo grande: memoria insufficiente per elaborarlo"
        p = self.path("quasi.txt")
        with open(p, "wb") as f:
            f.truncate(250 << 20)
        host = self.host(cap=200 << 20)
        for reader, expected in (("read_file", "Errore lettura file: " + out_of_memory),
                                 ("document_summarize", out_of_memory), ("word_improve", out_of_memory)):
            self.assertEqual(answer(host, reader, p), expected, reader)
        self.assertEqual(host.call("get_app_version", {})["ok"], "0.0.16")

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


class Devices(docfixtures.CappedHosts):
    """A device behind a document name is read only until memory runs out: every document
    path takes regular files only, links followed."""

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
        host = self.host()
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
                    self.assertEqual(answer(host, "file_read", p), refusal)
                    self.assertEqual(answer(host, "read_file", p), "Errore lettura file: " + refusal)
                    for tool, outer in tools:
                        self.assertEqual(answer(host, tool, p), outer + p, (tool, p))


if __name__ == "__main__":
    unittest.main()
