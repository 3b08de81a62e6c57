"""The outside libraries a feature needs (libcurl for HTTP, db-lib for SQL Server, the
Avahi client for mDNS, libzip for XLSX, ODS and DOCX) are loaded from modules of our own (corvane-*.so) the first time the feature is used, never at
start-up. A module is found from where the running program lies (beside it, where the
install step puts it, one folder up in the build tree), never through a path the build
compiled in, and it is opened only when no other account may change it or its folders; a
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

    def test_a_module_is_found_beside_the_program(self):
        built = {file: os.path.join(BUILD, file) for file in MODULES.values()}
        cases = [
            # name, modules beside the copy, build folder hidden, account
            ("beside", built, True, 0),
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


    def install(self):
        """The app installed into a prefix of the test's own, with the host beside it as it
        would be installed; the build folder is hidden whenever it runs."""
        prefix = os.path.join(self.tmp, "prefix")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
        host = shutil.copy(os.path.join(BUILD, "corvane-host"), os.path.join(prefix, "bin"))
        return prefix, host

    def test_the_installed_app_finds_its_modules_and_helper_from_its_own_place(self):
        prefix, program = self.install()
        files = sorted(os.path.relpath(os.path.join(root, name), prefix)
                       for root, _, names in os.walk(prefix) for name in names)
        self.assertEqual(files, ["bin/corvane", "bin/corvane-host", "lib/corvane/corvane-http.so",
                                 "lib/corvane/corvane-mdns.so", "lib/corvane/corvane-office.so",
                                 "lib/corvane/corvane-sql.so", "lib/corvane/web-extensions/corvane-web-extension.so",
                                 "libexec/corvane/corvane-pdf-text"])
        document = os.path.join(self.tmp, "a.pdf")
        with open(document, "wb") as f:
            f.write(docfixtures.pdf(["Pagina installata"]))
        for uid in (0, USER):
            with self.subTest(uid=uid):
                host, err = self.start(program, hide_build=True, uid=uid)
                self.assertEqual(host.call("connect_to_server", {"url": self.server.url}), ("ok", None))
                got = self.uses(host)
                for group, works in WORKING.items():
                    self.assertTrue(works(got[group]), (group, got[group]))
                kind, answer = host.call("read_file", {"path": document})
                self.assertEqual(kind, "ok", answer)
                self.assertIn("Pagina installata", answer[1])
                self.assertEqual(self.said(host, err), [])
        # Found from where the program lies, never from where it was built: a copy with
        # nothing beside it finds no module although the build folder is there.
        host, err = self.start(self.copy_host("alone", {}))
        self.assertEqual(host.call("connect_to_server", {"url": self.server.url}),
                         ("error", "Impossibile connettersi al server Ollama"))
        self.assertEqual(host.call("read_file", {"path": self.workbook})[1], "Errore lettura file: " + OFFICE_OFF + "non trovato")
        self.assertEqual(self.said(host, err), ["corvane: " + HTTP_OFF + "non trovato", "corvane: " + OFFICE_OFF + "non trovato"])

    def test_a_module_or_helper_others_may_change_is_never_opened(self):
        planted = os.path.join(BUILD, "tests", "corvane-marker-module.so")
        marker = os.path.join(self.tmp, "marker")
        env_marker = {"CORVANE_TEST_MARKER": marker}
        nobody = 65534

        def layout(name, folder_mode, file_mode=0o755, owner=0, file_owner=0, program_owner=0):
            """A host copy with the marker module as its HTTP module, in a folder of that mode."""
            program = self.copy_host(name, {"corvane-http.so": planted})
            folder = os.path.dirname(program)
            module = os.path.join(folder, "corvane-http.so")
            os.chown(module, file_owner, file_owner)
            os.chmod(module, file_mode)
            os.chown(program, program_owner, program_owner)
            os.chown(folder, owner, owner)
            os.chmod(folder, folder_mode)
            return program, folder

        def installed(name, lib_mode):
            """The installed layout with the marker module in lib/corvane and lib/ of that mode."""
            root = os.path.join(self.tmp, name)
            for d in ("bin", "lib/corvane", "libexec/corvane"):
                os.makedirs(os.path.join(root, d))
            program = shutil.copy(os.path.join(BUILD, "corvane-host"), os.path.join(root, "bin"))
            shutil.copy(planted, os.path.join(root, "lib", "corvane", "corvane-http.so"))
            os.chmod(os.path.join(root, "lib"), lib_mode)
            return program, os.path.join(root, "lib")

        cases = [
            # name, (program, the place others may change), refused
            ("folder others may write", layout("other-write", 0o777), "la cartella {} "),
            ("folder with the sticky bit", layout("sticky", 0o1777), "la cartella {} "),
            ("folder the group may write", layout("group-write", 0o775), "la cartella {} "),
            ("folder of another account", layout("other-owner", 0o755, owner=nobody), "la cartella {} "),
            ("file others may write", layout("file-write", 0o755, file_mode=0o757), "il file {}/corvane-http.so "),
            ("file the group may write", layout("file-group", 0o755, file_mode=0o775), "il file {}/corvane-http.so "),
            ("file of another account", layout("file-owner", 0o755, file_owner=nobody), "il file {}/corvane-http.so "),
            ("installed, lib/ others may write", installed("installed-open", 0o777), "la cartella {} "),
            ("sound folder and file", layout("sound", 0o755), None),
            # The account that owns the program could change the program itself: its files are trusted.
            ("all of the program's owner", layout("program-owner", 0o755, owner=nobody, file_owner=nobody,
                                                  program_owner=nobody), None),
        ]
        for name, (program, place), refused in cases:
            with self.subTest(name):
                if os.path.exists(marker):
                    os.unlink(marker)
                err = tempfile.NamedTemporaryFile("w+", dir=self.tmp, prefix="stderr-")
                self.addCleanup(err.close)
                host = Host(program=program, stderr=err, env=dict(os.environ, **env_marker),
                            prefix=["unshare", "--mount", "--", "sh", "-c", 'mount -t tmpfs tmpfs "$0" && exec "$@"',
                                    BUILD])
                self.addCleanup(host.close, kill=True)
                kind, answer = host.call("list_models")
                self.assertEqual(kind, "error")
                [line] = self.said(host, err)
                if refused is None:
                    # Opened (its constructor ran), then refused by its entry: the marker works.
                    self.assertEqual(answer, "Errore connessione: " + HTTP_OFF + "non compatibile")
                    self.assertTrue(os.path.exists(marker))
                    continue
                why = refused.format(place) + ("può essere modificato" if "il file" in refused else "può essere modificata")
                self.assertEqual(answer, "Errore connessione: " + HTTP_OFF + f"rifiutato ({why} da altri utenti)")
                self.assertEqual(line, "corvane: " + answer[len("Errore connessione: "):])
                self.assertFalse(os.path.exists(marker), "the refused module was opened")

        # The PDF reader program likewise, before it is run.
        document = os.path.join(self.tmp, "a.pdf")
        with open(document, "wb") as f:
            f.write(docfixtures.pdf(["x"]))
        folder = os.path.join(self.tmp, "pdf-helper")
        os.mkdir(folder)
        program = shutil.copy(os.path.join(BUILD, "corvane-host"), folder)
        helper = os.path.join(folder, "corvane-pdf-text")
        with open(helper, "w") as f:
            f.write(f"#!/bin/sh\necho ran > {marker}\n")
        os.chmod(helper, 0o755)
        os.chmod(folder, 0o777)
        if os.path.exists(marker):
            os.unlink(marker)
        host = Host(program=program, env=dict(os.environ, **env_marker), stderr=subprocess.DEVNULL)
        self.addCleanup(host.close, kill=True)
        self.assertEqual(host.call("read_file", {"path": document}),
                         ("error", "Errore lettura file: Impossibile aprire il PDF: programma corvane-pdf-text rifiutato "
                                   f"(la cartella {folder} può essere modificata da altri utenti)"))
        self.assertFalse(os.path.exists(marker), "the refused helper was run")


def without(modules, file):
    return {f: path for f, path in modules.items() if f != file}


if __name__ == "__main__":
    unittest.main()
