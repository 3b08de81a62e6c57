"""The page's fonts in the real app with WebKit's sandbox on, as the app runs for the user
(scripts/test starts Xvfb inside the test's own network namespace; the app runs in one of
its own, on a root without the container's marker file): the web process reads the app's
fontconfig configuration inside bwrap, where the families of the page's stacks that give no
font here match only their own name, and the user's own settings still decide the page's
fonts: their fonts.conf (an alias, another default sans-serif), and a FONTCONFIG_FILE or a
FONTCONFIG_PATH of their own outside what the sandbox shows by itself."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

from x11_windows import wait_for, web_processes

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes"))
import netns  # noqa: E402

BUILD = os.environ.get("CORVANE_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
APP = os.path.join(BUILD, "corvane")

# The width of one sample in the body's font, in the font of a code block in a message, and in
# three fonts this machine has; each of the first two named after the font it matches.
MEASURE = r"""(() => {
  const width = (el, host) => {
    el.textContent = 'Wg Mmwwiill 0123 àé';
    el.style.cssText += ';position:absolute;white-space:nowrap;font-size:40px';
    (host || document.body).appendChild(el);
    return el.getBoundingClientRect().width;
  };
  const font = (family) => { const s = document.createElement('span'); s.style.fontFamily = family; return width(s); };
  const known = {'DejaVu Sans': font('"DejaVu Sans"'), 'DejaVu Serif': font('"DejaVu Serif"'),
                 'DejaVu Sans Mono': font('"DejaVu Sans Mono"')};
  const named = (w) => Object.keys(known).filter((k) => Math.abs(known[k] - w) < 0.01).join(' or ') || String(w);
  const bubble = document.createElement('div');
  bubble.className = 'message-bubble';
  document.body.appendChild(bubble);
  return JSON.stringify({body: named(width(document.createElement('span'))),
                         code: named(width(document.createElement('code'), bubble))});
})()"""

CONF = '<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">\n<fontconfig>\n{}\n</fontconfig>\n'
ALIAS = '<alias binding="same"><family>{}</family><prefer><family>{}</family></prefer></alias>'
# Families of the stacks no machine has a font of.
NEVER_THERE = {"-apple-system", "BlinkMacSystemFont"}


class PageFontsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="corvane-fonts-")
        self.procs = []
        bus = self.start(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                          f"--address=unix:path={self.tmp}/bus"], stdout=subprocess.PIPE)
        self.bus = bus.stdout.readline().decode().strip()
        bus.stdout.close()

    def tearDown(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGKILL)
            p.wait()
        shutil.rmtree(self.tmp)

    def start(self, cmd, **kw):
        p = subprocess.Popen(cmd, start_new_session=True, **kw)
        self.procs.append(p)
        return p

    def run_page(self, name, user_conf=None, fontconfig_file=None, fontconfig_path=None, debug=0):
        """Starts the app with a home of its own, measures the page's fonts, ends it; gives the
        measurement, what fontconfig said on the app's output, and the runtime folder."""
        home = os.path.join(self.tmp, name)
        runtime = os.path.join(home, "runtime")
        os.makedirs(runtime, 0o700)
        if user_conf:
            os.makedirs(os.path.join(home, ".config", "fontconfig"))
            with open(os.path.join(home, ".config", "fontconfig", "fonts.conf"), "w") as f:
                f.write(CONF.format(user_conf))
        result = os.path.join(home, "result")
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=runtime,
                   DBUS_SESSION_BUS_ADDRESS=self.bus, LANG="C.UTF-8", FC_DEBUG=str(debug),
                   GTK_MODULES=os.path.join(BUILD, "tests", "corvane-page-script.so"),
                   CORVANE_TEST_PAGE_SCRIPT=MEASURE, CORVANE_TEST_PAGE_RESULT=result)
        for key in ("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                    "FONTCONFIG_FILE", "FONTCONFIG_PATH"):
            env.pop(key, None)
        if fontconfig_file:
            env["FONTCONFIG_FILE"] = fontconfig_file
        if fontconfig_path:
            env["FONTCONFIG_PATH"] = fontconfig_path
        out_path = os.path.join(home, "output")
        with open(out_path, "w") as out:
            app = self.start(["unshare", "--net", "--mount", "--fork", "--", "bash", "-c",
                              netns.WITHOUT_CONTAINER_MARKER, "desktop", APP], env=env, stdout=out, stderr=out)
        try:
            wait_for("the page's measurement", lambda: os.path.exists(result) or app.poll() is not None)
            web = wait_for("the web process", lambda: web_processes(app.pid))
            self.assertEqual({under_bwrap for _, under_bwrap in web}, {True}, "the page ran outside the sandbox")
        finally:
            os.killpg(app.pid, signal.SIGTERM)
            app.wait(timeout=60)
        with open(out_path, errors="replace") as f:
            output = f.read()
        self.assertTrue(os.path.exists(result), output[-3000:])
        with open(result) as f:
            fonts = json.loads(f.read())
        return fonts, output, runtime

    def our_configuration(self, runtime):
        folder = os.path.join(runtime, "corvane-fonts")
        [name] = [n for n in os.listdir(folder) if n.endswith(".conf")]
        with open(os.path.join(folder, name)) as f:
            return os.path.join(folder, name), f.read()

    def test_the_web_process_reads_the_configuration_in_the_sandbox(self):
        fonts, output, runtime = self.run_page("plain", debug=1024 + 4)
        self.assertEqual(fonts, {"body": "DejaVu Sans", "code": "DejaVu Sans Mono"})
        path, text = self.our_configuration(runtime)
        self.assertIn("<include>/etc/fonts/fonts.conf</include>", text)
        pinned = set(re.findall(r'<edit name="family" mode="assign_replace" binding="strong"><string>(.*?)</string>',
                                text))
        self.assertLessEqual(NEVER_THERE, pinned)
        self.assertNotIn("Fontconfig error", output)
        self.assertIn(f"Loading config file from {path}", output)
        # In the web process (the program name fontconfig sees there) a pinned family is
        # looked up alone; the app's own look-ups, with the system's configuration, carry
        # fontconfig's whole list.
        patterns = [block for block in output.split("FcConfigSubstitute donePattern")[1:]
                    if '\tprgname: "WebKitWebProcess"' in block.split("FcConfigSubstitute")[0]]
        alone = [block for block in patterns if re.search(r'^\tfamily: "-apple-system"\(s\)\n', block, re.M)]
        self.assertTrue(alone, "the web process never looked -apple-system up alone")

    def test_the_users_own_settings_still_decide_the_fonts(self):
        # Outside what the sandbox shows by itself: a FONTCONFIG_FILE of the user's, and a
        # FONTCONFIG_PATH folder whose fonts.conf fontconfig takes before the system's.
        own = os.path.join(self.tmp, "elsewhere")
        os.makedirs(os.path.join(own, "path"))
        for path, alias in ((os.path.join(own, "user-fonts.conf"), ALIAS.format("monospace", "DejaVu Serif")),
                            (os.path.join(own, "path", "fonts.conf"), ALIAS.format("Oxygen", "DejaVu Serif"))):
            with open(path, "w") as f:
                f.write(CONF.format("<include>/etc/fonts/fonts.conf</include>\n" + alias))
        cases = [
            # name, the user's fonts.conf, FONTCONFIG_FILE, FONTCONFIG_PATH, the fonts, the configuration we include
            ("alias", ALIAS.format("Cantarell", "DejaVu Serif"), None, None,
             {"body": "DejaVu Serif", "code": "DejaVu Sans Mono"}, "/etc/fonts/fonts.conf"),
            ("sans-serif", ALIAS.format("sans-serif", "DejaVu Serif"), None, None,
             {"body": "DejaVu Serif", "code": "DejaVu Sans Mono"}, "/etc/fonts/fonts.conf"),
            ("code", ALIAS.format("SF Mono", "DejaVu Sans"), None, None,
             {"body": "DejaVu Sans", "code": "DejaVu Sans"}, "/etc/fonts/fonts.conf"),
            ("own-file", None, os.path.join(own, "user-fonts.conf"), None,
             {"body": "DejaVu Sans", "code": "DejaVu Serif"}, os.path.join(own, "user-fonts.conf")),
            ("own-path", None, None, os.path.join(own, "path"),
             {"body": "DejaVu Serif", "code": "DejaVu Sans Mono"}, os.path.join(own, "path", "fonts.conf")),
        ]
        for name, user_conf, fontconfig_file, fontconfig_path, expected, included in cases:
            with self.subTest(name):
                fonts, output, runtime = self.run_page(name, user_conf, fontconfig_file, fontconfig_path)
                self.assertEqual(fonts, expected, output[-3000:])
                self.assertNotIn("Fontconfig error", output)
                _, text = self.our_configuration(runtime)
                self.assertIn(f"<include>{included}</include>", text)
                # A family the user binds to a font of theirs is no family without a font.
                for family in ("Cantarell", "SF Mono", "Oxygen"):
                    if family in (user_conf or "") or (fontconfig_path and family == "Oxygen"):
                        self.assertNotIn(f"<string>{family}</string>", text)

if __name__ == "__main__":
    unittest.main(verbosity=2)
