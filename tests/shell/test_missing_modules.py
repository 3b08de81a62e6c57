"""The real app without its library modules: a copy in a folder of its own with none of
corvane-*.so beside it, run where the build folder is hidden (as an app installed without
them). The window opens and the page loads as ever; the page's calls that need a module
answer its Italian error, and the app says once on its output which module is missing."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

from Xlib import display

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "documents"))
import docfixtures  # noqa: E402

from x11_windows import descendants, find_window, wait_for

BUILD = os.path.abspath(os.environ.get("CORVANE_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build")))

CALLS = r"""
const call = async (cmd, args) => {
  try { return {ok: await window.__CORVANE__.core.invoke(cmd, args)}; } catch (e) { return {error: String(e)}; }
};
return JSON.stringify({
  models: await call('list_models', {}),
  sql: await call('sql_connect', {server: '127.0.0.1', database: 'negozio', authMethod: 'sql', username: 'corvane',
                                  password: 'segreto', trustServerCertificate: true}),
  sheet: await call('read_file', {path: WORKBOOK}),
});
"""
HIDE_BUILD = 'mount -t tmpfs tmpfs "$0" && exec "$@"'
HTTP_OFF = "Connessione HTTP non disponibile: modulo corvane-http.so non trovato"
SQL_OFF = "Connessione a SQL Server non disponibile: modulo corvane-sql.so non trovato"
MDNS_OFF = "Ricerca mDNS non disponibile: modulo corvane-mdns.so non trovato"
OFFICE_OFF = "Lettura dei file XLSX, ODS e DOCX non disponibile: modulo corvane-office.so non trovato"


class MissingModulesTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="corvane-no-modules-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        # A session bus of the test's own: without one GLib would launch one that outlives the test.
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                                f"--address=unix:path={self.tmp}/bus"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: (bus.terminate(), bus.wait()))
        self.bus = bus.stdout.readline().strip()
        bus.stdout.close()

    def test_the_app_starts_and_the_page_hears_the_missing_modules(self):
        folder = os.path.join(self.tmp, "installed")
        os.mkdir(folder)
        app_copy = shutil.copy(os.path.join(BUILD, "corvane"), folder)
        script_module = shutil.copy(os.path.join(BUILD, "tests", "corvane-page-script.so"), self.tmp)
        runtime = os.path.join(self.tmp, "runtime")
        os.mkdir(runtime, 0o700)
        result = os.path.join(self.tmp, "result")
        workbook = os.path.join(self.tmp, "b.xlsx")
        docfixtures.xlsx(workbook, [("Dati", '<row r="1"><c r="A1"><v>1</v></c></row>')])
        env = dict(os.environ, HOME=self.tmp, XDG_DATA_HOME=os.path.join(self.tmp, "data"), XDG_RUNTIME_DIR=runtime,
                   DBUS_SESSION_BUS_ADDRESS=self.bus, LANG="C.UTF-8", GTK_MODULES=script_module,
                   CORVANE_TEST_PAGE_SCRIPT=CALLS.replace("WORKBOOK", json.dumps(workbook)),
                   CORVANE_TEST_PAGE_RESULT=result, CORVANE_TEST_PAGE_ASYNC="1")
        output = os.path.join(self.tmp, "output")
        with open(output, "w") as out:
            app = subprocess.Popen(["unshare", "--net", "--mount", "--fork", "--", "sh", "-c", HIDE_BUILD, BUILD,
                                    app_copy], env=env, stdout=out, stderr=out, start_new_session=True)
        d = display.Display()
        try:
            window = find_window(d, "Corvane", timeout=120, pid=lambda: descendants(app.pid))
            self.assertIsNotNone(window, "no window titled Corvane appeared")
            wait_for("the page's calls", lambda: os.path.exists(result) or app.poll() is not None)
            self.assertTrue(os.path.exists(result), f"the app ended with {app.poll()}")
            with open(result) as f:
                answers = json.loads(f.read())
            self.assertEqual(answers, {"models": {"error": "Errore connessione: " + HTTP_OFF},
                                       "sql": {"error": SQL_OFF},
                                       "sheet": {"error": "Errore lettura file: " + OFFICE_OFF}})

            # The page's own scan at start-up needed HTTP and mDNS: each said once.
            def said():
                with open(output, errors="replace") as f:
                    return [line for line in f.read().splitlines() if line.startswith("corvane: ")]
            wait_for("the app's notes", lambda: len(said()) >= 4)
            self.assertEqual(sorted(said()),
                             sorted("corvane: " + text for text in (HTTP_OFF, SQL_OFF, MDNS_OFF, OFFICE_OFF)))
            self.assertIsNone(app.poll())
        finally:
            d.close()
            try:
                os.killpg(app.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            app.wait(timeout=60)


if __name__ == "__main__":
    unittest.main(verbosity=2)
