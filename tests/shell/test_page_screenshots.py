"""Screenshots of the real page in the shell's WebKitGTK window under Xvfb: the setup
screen, a chat with a code block, a list and a reasoning block, the SQL dialog, and the chat
at the window's minimum size (where the message box and the send button must stay whole);
on the way the program checks the sidebar headings, the form controls' colours and a link's
tooltip. It runs in the desktop's default theme and in a dark one (GTK_THEME=Adwaita:dark,
built into GTK). The window and a fake model server on 127.0.0.1:11434 run in a network
namespace of their own, on a clock that starts at one fixed minute (faketime), so two runs
draw the same times; the pictures are kept under build/test-artifacts/page-screenshots (the
dark ones in its folder "dark"). The same pages, in the light and the dark theme, are drawn
byte for byte alike whether the web process reads the app's fontconfig configuration or
only the one fontconfig reads without it."""
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

BUILD = os.environ.get("CORVANE_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
SOURCE = os.environ.get("CORVANE_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))

ANSWER = ("<think>L'utente vuole un esempio breve: codice e un elenco.</think>\n"
          "Ecco un esempio in **Python**:\n\n```python\ndef saluta(nome):\n    return f\"Ciao {nome}!\"\n```\n\n"
          "Punti chiave:\n\n- una funzione\n- una *f-string*\n- un [link](https://example.com)\n\n> Nota: è solo un esempio.")

SCRIPT = {
    "GET /api/tags": {"body": {"models": [{"name": "llama3:8b", "size": 4661224676},
                                          {"name": "phi3:mini", "size": 591396864}]}},
    "POST /api/chat": {"body": {"model": "llama3:8b", "message": {"role": "assistant", "content": ANSWER}, "done": True}},
}


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    return struct.unpack(">II", head[16:24])


def png_rows(path):
    """Decodes an 8-bit RGB/RGBA PNG (what cairo writes) into rows of pixel tuples."""
    with open(path, "rb") as f:
        data = f.read()
    pos, idat, width, height, channels = 8, b"", 0, 0, 4
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", chunk[:10])
            assert depth == 8
            channels = {2: 3, 6: 4}[colour]
        elif kind == b"IDAT":
            idat += chunk
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, channels, rows


NAMES = ("setup.png", "chat.png", "sql.png", "chat-600x500.png")


def shoot(out, *args, theme=None):
    """Runs the screenshot program into `out`; its output, or a failure with its end."""
    os.makedirs(out, exist_ok=True)
    for name in NAMES:
        if os.path.exists(os.path.join(out, name)):
            os.remove(os.path.join(out, name))
    with tempfile.TemporaryDirectory() as home:
        script = os.path.join(home, "script.json")
        with open(script, "w") as f:
            json.dump(SCRIPT, f)
        fake = os.path.join(SOURCE, "tests", "fakes", "model_server.py")
        program = os.path.join(BUILD, "tests", "corvane-page-screenshot")
        inner = ('ip link set lo up; /usr/bin/python3 "$0" --listen 127.0.0.1:11434 --script "$1" & '
                 'for i in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/11434) 2>/dev/null && break; sleep 0.1; done; '
                 '"$2" "${@:3}"; rc=$?; kill %1; exit $rc')
        os.mkdir(os.path.join(home, "runtime"), 0o700)
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_RUNTIME_DIR=os.path.join(home, "runtime"), WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS="1",
                   NO_AT_BRIDGE="1", GDK_BACKEND="x11", LANG="it_IT.UTF-8")
        env.pop("GTK_THEME", None)
        if theme:
            env["GTK_THEME"] = theme
        r = subprocess.run(["faketime", "-f", "@2026-05-04 10:20:00", "unshare", "--net", "--fork", "bash", "-c",
                            inner, fake, script, program, out, *args], env=env, capture_output=True, text=True,
                           timeout=240)
    return r


class PageScreenshotTest(unittest.TestCase):
    def shoot_checked(self, out, theme):
        r = shoot(out, theme=theme)
        sys.stdout.write(r.stdout)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr[-3000:])
        for name in NAMES:
            path = os.path.join(out, name)
            self.assertTrue(os.path.exists(path), path)
            width, height = png_size(path)
            self.assertGreaterEqual((width, height), (600, 500))
            w, h, ch, rows = png_rows(path)
            colours = set()
            for row in rows[::7]:
                for x in range(0, w * ch, ch * 7):
                    colours.add(row[x:x + 3])
            self.assertGreater(len(colours), 20, name + " looks blank")
        return r.stdout

    def test_screenshots_in_the_default_theme_and_a_dark_one(self):
        out = os.path.join(BUILD, "test-artifacts", "page-screenshots")
        for theme, folder, scheme in ((None, out, "light"), ("Adwaita:dark", os.path.join(out, "dark"), "dark")):
            with self.subTest(theme=theme or "default"):
                printed = self.shoot_checked(folder, theme)
                # The theme reached the page: otherwise the dark run would test the light one.
                self.assertIn('page colour scheme: "%s"' % scheme, printed)

    def test_the_app_fontconfig_configuration_draws_the_same_pixels(self):
        base = os.path.join(BUILD, "test-artifacts", "page-screenshots", "page-fonts")
        for label, theme in (("light", None), ("dark", "Adwaita:dark")):
            with self.subTest(theme=label):
                shots = {}
                for variant, args in (("with", ()), ("without", ("--without-page-fonts",))):
                    out = os.path.join(base, f"{label}-{variant}")
                    r = shoot(out, *args, theme=theme)
                    self.assertEqual(r.returncode, 0, r.stdout + r.stderr[-3000:])
                    shots[variant] = {}
                    for name in NAMES:
                        with open(os.path.join(out, name), "rb") as f:
                            shots[variant][name] = f.read()
                for name in NAMES:
                    self.assertTrue(shots["with"][name] == shots["without"][name], f"{name} differs")


if __name__ == "__main__":
    unittest.main(verbosity=2)
