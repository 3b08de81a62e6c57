"""The outside libraries a feature needs (libcurl for HTTP, db-lib for SQL Server, the
Avahi client for mDNS, libzip for XLSX, ODS and DOCX) are loaded from modules of our own (corvane-*.so) the first time the feature is used, never at
start-up. A module is found beside the running program, else in the build folder; a
missing, unloadable or foreign module fails only its own feature, with an Italian error,
and says so once on standard error. The host is copied into a folder of the test's own and
run where the build folder is hidden (a mount namespace with an empty folder over it), as
an app installed without its modules would be."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fakes"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "documents"))
import docfixtures  # noqa: E402
import netns  # noqa: E402

# Loopback only: nothing listens on SQL Server's port 1433, so a login is refused right
# after the module was loaded.
netns.enter_private_namespace()

from host import BUILD, Host  # noqa: E402
from model_server import ModelServer  # noqa: E402

MODULES = {"http": "corvane-http.so", "sql": "corvane-sql.so", "mdns": "corvane-mdns.so",
           "office": "corvane-office.so"}
# The libraries each module alone links.
LIBRARIES = {"http": "libcurl.so", "sql": "libsybdb.so", "mdns": "libavahi-client.so", "office": "libzip.so"}
SQL_LOGIN = {"server": "127.0.0.1", "database": "negozio", "authMethod": "sql", "username": "corvane",
             "password": "segreto", "trustServerCertificate": True}
REFUSED = "Connection refused (os error 111)"
USER = 65534  # nobody
HTTP_OFF = "Connessione HTTP non disponibile: modulo corvane-http.so "
SQL_OFF = "Connessione a SQL Server non disponibile: modulo corvane-sql.so "
MDNS_OFF = "Ricerca mDNS non disponibile: modulo corvane-mdns.so "
OFFICE_OFF = "Lettura dei file XLSX, ODS e DOCX non disponibile: modulo corvane-office.so "
SHEET = "=== Foglio: Dati ===\n1\n\n"
# What each feature answers when its module works: the model list, a login where nothing
# listens, a service scan where no daemon runs (its browse fails quietly), a workbook.
WORKING = {"http": lambda r: r[0] == "ok" and r[1][0]["name"] == "m", "sql": lambda r: r == ("error", REFUSED),
           "mdns": lambda r: r == ("ok", {"nodara_found": False, "nodara_services": [], "ollama_servers": [],
                                          "recommended_backend": "ollama_local"}),
           "office": lambda r: r == ("ok", ["b.xlsx", SHEET])}
# What each feature's answer puts before its module's error.
PREFIXES = {"http": "Errore connessione: ", "sql": "", "office": "Errore lettura file: "}


def mapped(pid):
    with open(f"/proc/{pid}/maps") as f:
        return {os.path.basename(line.split()[-1]) for line in f if "/" in line}


def loaded(pid, name):
    return any(m.startswith(name) for m in mapped(pid))


class LibraryModulesTest(unittest.TestCase):
    def setUp(self):
        self.server = ModelServer({"/api/tags": {"status": 200, "body": {"models": [{"name": "m", "size": 1}]}}})
        self.server.start()
        self.addCleanup(self.server.stop)
        self.tmp = tempfile.mkdtemp(prefix="corvane-modules-")
        os.chmod(self.tmp, 0o755)  # for the ordinary account too
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.workbook = os.path.join(self.tmp, "b.xlsx")
        docfixtures.xlsx(self.workbook, [("Dati", '<row r="1"><c r="A1"><v>1</v></c></row>')])

    def start(self, program=None, hide_build=False, uid=0):
        """A host with an output file of its own for its standard error, run as `uid`."""
        err = tempfile.NamedTemporaryFile("w+", dir=self.tmp, prefix="stderr-")
        self.addCleanup(err.close)
        prefix = []
        if hide_build:
            # unshare and sh exec in turn (setpriv too): the host keeps the pid Popen gave.
            prefix = ["unshare", "--mount", "--", "sh", "-c", 'mount -t tmpfs tmpfs "$0" && exec "$@"', BUILD]
        if uid:
            prefix += ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", "--"]
        host = Host(program=program, prefix=prefix, stderr=err)
        self.addCleanup(host.close, kill=True)
        return host, err

    def said(self, host, err):
        host.close()
        err.seek(0)
        return [line for line in err.read().splitlines() if line.startswith("corvane: ")]

    def copy_host(self, name, modules):
        """The host in a folder of its own with the module files given ({file: source path})."""
        folder = os.path.join(self.tmp, name)
        os.mkdir(folder)
        program = shutil.copy(os.path.join(BUILD, "corvane-host"), folder)
        for file, source in modules.items():
            shutil.copy(source, os.path.join(folder, file))
        return program

    def uses(self, host):
        return {"http": host.call("list_models"), "sql": host.call("sql_connect", SQL_LOGIN),
                "mdns": host.call("scan_services"), "office": host.call("read_file", {"path": self.workbook})}

    def test_libraries_load_with_their_first_use(self):
        host, _ = self.start()
        pid = host.proc.pid
        self.assertEqual(host.call("get_app_version")[0], "ok")
        for group in MODULES:
            self.assertFalse(loaded(pid, MODULES[group]), group)
            self.assertFalse(loaded(pid, LIBRARIES[group]), group)
        self.assertEqual(host.call("connect_to_server", {"url": self.server.url}), ("ok", None))
        self.assertEqual(host.call("list_models")[0], "ok")
        self.assertTrue(loaded(pid, MODULES["http"]) and loaded(pid, LIBRARIES["http"]))
        self.assertFalse(loaded(pid, LIBRARIES["sql"]))
        self.assertEqual(host.call("sql_connect", SQL_LOGIN), ("error", REFUSED))
        self.assertTrue(loaded(pid, MODULES["sql"]) and loaded(pid, LIBRARIES["sql"]))
        self.assertFalse(loaded(pid, LIBRARIES["mdns"]))
        self.assertEqual(host.call("scan_services")[0], "ok")
        self.assertTrue(loaded(pid, MODULES["mdns"]) and loaded(pid, LIBRARIES["mdns"]))
        self.assertFalse(loaded(pid, LIBRARIES["office"]))
        self.assertEqual(host.call("read_file", {"path": self.workbook}), ("ok", ["b.xlsx", SHEET]))
        self.assertTrue(loaded(pid, MODULES["office"]) and loaded(pid, LIBRARIES["office"]))

    def test_a_module_is_found_beside_the_program_or_in_the_build_folder(self):
        built = {file: os.path.join(BUILD, file) for file in MODULES.values()}
        cases = [
            # name, modules beside the copy, build folder hidden, account
            ("beside", built, True, 0),
            ("build folder", {}, False, 0),
            ("beside, for an ordinary account", built, True, USER),
        ]
        for name, modules, hidden, uid in cases:
            with self.subTest(name):
                host, err = self.start(self.copy_host(name.replace(" ", "-"), modules), hidden, uid)
                self.assertEqual(host.call("connect_to_server", {"url": self.server.url}), ("ok", None))
                got = self.uses(host)
                for group, works in WORKING.items():
                    self.assertTrue(works(got[group]), (group, got[group]))
                self.assertEqual(self.said(host, err), [])

    def test_a_missing_or_foreign_module_fails_only_its_feature(self):
        built = {file: os.path.join(BUILD, file) for file in MODULES.values()}
        garbage = os.path.join(self.tmp, "garbage.so")
        with open(garbage, "w") as f:
            f.write("not a shared object\n")
        cases = [
            # name, modules beside the copy, the feature that fails, the start of its error
            ("no HTTP module", without(built, "corvane-http.so"), "http", HTTP_OFF + "non trovato"),
            ("no SQL module", without(built, "corvane-sql.so"), "sql", SQL_OFF + "non trovato"),
            ("no mDNS module", without(built, "corvane-mdns.so"), "mdns", MDNS_OFF + "non trovato"),
            ("no office module", without(built, "corvane-office.so"), "office", OFFICE_OFF + "non trovato"),
            ("HTTP module not loadable", dict(built, **{"corvane-http.so": garbage}), "http",
             HTTP_OFF + "non caricabile ("),
            # Another module's file under its name: opened, then refused by its entry.
            ("SQL module under the HTTP module's name", dict(built, **{"corvane-http.so": built["corvane-sql.so"]}),
             "http", HTTP_OFF + "non compatibile"),
        ]
        for name, modules, failing, error in cases:
            with self.subTest(name):
                host, err = self.start(self.copy_host(name.replace(" ", "-"), modules), hide_build=True)
                # Starting and the commands that need no module are untouched.
                self.assertEqual(host.call("get_app_version")[0], "ok")
                self.assertEqual(host.call("connect_to_server", {"url": self.server.url}),
                                 ("error", "Impossibile connettersi al server Ollama") if failing == "http"
                                 else ("ok", None))
                first, again = self.uses(host), self.uses(host)
                self.assertEqual(first, again)
                for group, works in WORKING.items():
                    if group != failing:
                        self.assertTrue(works(first[group]), (group, first[group]))
                # Said once on standard error, however often the feature is asked for, and
                # where the feature answers errors, in its answer.
                [line] = self.said(host, err)
                self.assertTrue(line.startswith("corvane: " + error), line)
                said = line[len("corvane: "):]
                if failing == "mdns":
                    # The scan answers what it found without the browse, as without a daemon.
                    self.assertTrue(WORKING["mdns"](first["mdns"]), first["mdns"])
                else:
                    self.assertEqual(first[failing], ("error", PREFIXES[failing] + said))


def without(modules, file):
    return {f: path for f, path in modules.items() if f != file}


if __name__ == "__main__":
    unittest.main()
