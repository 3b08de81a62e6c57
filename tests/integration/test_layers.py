"""The folders of src/ in layers, kept by the build itself: each folder is a library of its
own (corvane_folder in CMakeLists.txt) that sees only its own headers and those of the
libraries below it. These tests hold the build to that: an include up a layer, across a
layer or around it with "../" does not compile, and the folder graph has no loop. The graph
CMake declares is the one the files make: a folder links exactly the folders its files
include, and each outside package is given to the folders whose files include its headers
(PUBLIC where a header does, else PRIVATE), unless it already comes PUBLIC from below. An
outside library a feature needs now and then is linked by its folder's module alone
(corvane_module), never by the programs, and only that folder's files see its headers."""
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fakes"))
from host import BUILD, SOURCE  # noqa: E402

SRC = os.path.join(SOURCE, "src")
# Each module: its folder, the library files it alone links, the headers only its folder includes.
MODULES = {
    "corvane-http.so": ("support", ["libcurl.so"], ["curl/"]),
    "corvane-sql.so": ("mcp_sql", ["libsybdb.so"], ["sybdb.h", "sybfront.h"]),
    "corvane-mdns.so": ("nodara", ["libavahi-client.so", "libavahi-common.so"], ["avahi-"]),
    "corvane-office.so": ("documents", ["libzip.so"], ["zip.h", "zipconf.h"]),
}
# Only tests and benchmarks link these (as references of their own); no file of src/ includes them.
REFERENCES_ONLY = {"libpugixml.so": ["pugixml.hpp", "pugiconfig.hpp"]}
# The outside packages the folders' lines may name, as CMake names them, with the headers
# that are theirs (a name ending in "/" is a folder of headers).
PACKAGES = {
    "nlohmann_json::nlohmann_json": ["nlohmann/"],
    "PkgConfig::GLIB": ["glib.h", "glib/", "glib-object.h", "gobject/", "gio/"],
    "PkgConfig::ICU": ["unicode/"],
    "PkgConfig::BROTLIDEC": ["brotli/decode.h"],
    "fmt::fmt": ["fmt/"],
    "date::date": ["date/date.h"],
    "date::date-tz": ["date/tz.h"],
    "Threads::Threads": ["pthread.h", "thread"],
    "${CMAKE_DL_LIBS}": ["dlfcn.h"],
    "PkgConfig::GTKWEB": ["gtk/", "gdk/", "webkit2/", "JavaScriptCore/", "jsc/"],
    "PkgConfig::FONTCONFIG": ["fontconfig/"],
}
PROGRAMS = ["corvane", "corvane-host"]
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)
OWN_INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
OUTSIDE_INCLUDE = re.compile(r"^\s*#\s*include\s*<([^>]+)>", re.M)
FOLDER_CALL = re.compile(r"^corvane_folder\(([^)]*)\)", re.M)
KEYWORDS = ("BELOW", "PUBLIC", "PRIVATE", "APART")


def folders():
    return sorted(name for name in os.listdir(SRC) if os.path.isdir(os.path.join(SRC, name)))


def cmake_folders():
    """{folder: {"BELOW": [...], "PUBLIC": [...], "PRIVATE": [...], "APART": [...]}} from the
    corvane_folder lines, in their order."""
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as f:
        text = f.read()
    out = {}
    for call in FOLDER_CALL.findall(text):
        folder, *words = shlex.split(call)
        line = {k: [] for k in KEYWORDS}
        into = None
        for word in words:
            if word in KEYWORDS:
                into = word
            elif word != "NOT_CORE":
                line[into].append(word)
        out[folder] = line
    return out


def package_of(header):
    for package, headers in PACKAGES.items():
        if any(header == h or (h.endswith("/") and header.startswith(h)) for h in headers):
            return package
    return None


def library_files(folder, apart):
    """{file name: text} of the files of src/FOLDER that make its library: not its module
    (*_module.cpp) nor the files built apart (programs, modules of their own)."""
    out = {}
    for name in sorted(os.listdir(os.path.join(SRC, folder))):
        if name in apart or name.endswith("_module.cpp"):
            continue
        with open(os.path.join(SRC, folder, name), encoding="utf-8", errors="replace") as f:
            out[name] = f.read()
    return out


def is_header(name):
    return name.endswith((".hpp", ".h"))


def public_below(graph, folder):
    """The packages given PUBLIC to the folders below `folder`, any number of layers down."""
    seen, todo, out = set(), list(graph[folder]["BELOW"]), set()
    while todo:
        below = todo.pop()
        if below in seen or below not in graph:
            continue
        seen.add(below)
        out.update(graph[below]["PUBLIC"])
        todo.extend(graph[below]["BELOW"])
    return out


def compile_in(folder, include_line):
    """(compiled?, compiler output) for one file holding include_line, compiled as a file of
    `folder` with the flags of its library."""
    with open(os.path.join(BUILD, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    own = os.path.join("layers", f"{folder}_headers.cpp")
    entry = next(e for e in entries if e["file"].endswith(own))
    words = shlex.split(entry["command"])
    out_at = words.index("-o")
    del words[out_at:out_at + 2]
    del words[words.index("-c"):]
    where = os.path.join(BUILD, "layers", folder, folder)
    with tempfile.NamedTemporaryFile("w", suffix=".cpp", dir=where, delete=False) as probe:
        probe.write(include_line + "\n")
    try:
        r = subprocess.run(words + ["-fsyntax-only", probe.name], cwd=entry["directory"],
                           capture_output=True, text=True)
        return r.returncode == 0, r.stderr
    finally:
        os.unlink(probe.name)


def needed(path):
    """The shared libraries an ELF file names (its NEEDED entries)."""
    # readelf words its listing in the user's language.
    out = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True,
                         env=dict(os.environ, LC_ALL="C")).stdout
    names = re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", out)
    if not names:  # every one of ours names the C library at least
        raise AssertionError(f"no NEEDED entries read from {path}:\n{out}")
    return names


class LayersTest(unittest.TestCase):
    def test_every_folder_has_a_library(self):
        known = set(cmake_folders())
        missing = [f"src/{f}/" for f in folders() if f not in known]
        if missing:
            self.fail("folders without a library: " + ", ".join(missing) + "; give each new folder its "
                      "corvane_folder line in CMakeLists.txt (and its row in the Folders of docs/developing.md)")

    def test_folder_graph_has_no_cycle(self):
        graph = {name: set(line["BELOW"]) for name, line in cmake_folders().items()}
        state = {}

        def visit(node, path):
            state[node] = "open"
            for nxt in sorted(graph.get(node, ())):
                if state.get(nxt) == "open":
                    return path[path.index(nxt):] + [nxt]
                if nxt not in state:
                    cycle = visit(nxt, path + [nxt])
                    if cycle:
                        return cycle
            state[node] = "done"
            return None

        for node in sorted(graph):
            if node not in state:
                cycle = visit(node, [node])
                self.assertIsNone(cycle, "folders link each other in a loop: " + " -> ".join(cycle or []))

    def test_folders_link_exactly_the_folders_they_include(self):
        ours = set(folders())
        for folder, line in cmake_folders().items():
            included = {}  # folder included -> the first file that does
            for name, text in library_files(folder, line["APART"]).items():
                for header in OWN_INCLUDE.findall(text):
                    other = header.split("/")[0]
                    if other in ours and other != folder:
                        included.setdefault(other, name)
            with self.subTest(folder=folder):
                unnamed = [f"{other} (src/{folder}/{name})" for other, name in sorted(included.items())
                           if other not in line["BELOW"]]
                self.assertFalse(unnamed, f"src/{folder}/ includes folders its line does not name in BELOW")
                unused = [other for other in line["BELOW"] if other not in included]
                self.assertFalse(unused, f"the line of src/{folder}/ names in BELOW folders none of its files "
                                 "include: link it to what it includes, the rest comes with them")

    def test_folders_include_only_the_outside_packages_they_are_given(self):
        graph = cmake_folders()
        for folder, line in graph.items():
            below = public_below(graph, folder)
            for name, text in library_files(folder, line["APART"]).items():
                for header in OUTSIDE_INCLUDE.findall(text):
                    package = package_of(header)
                    if package is None:
                        continue
                    with self.subTest(file=f"{folder}/{name}", header=header):
                        if is_header(name):
                            self.assertIn(package, set(line["PUBLIC"]) | below,
                                          f"src/{folder}/{name}, a header, includes <{header}>: give {package} "
                                          f"PUBLIC to {folder}, or PUBLIC to a folder below it")
                        else:
                            self.assertIn(package, set(line["PUBLIC"] + line["PRIVATE"]) | below,
                                          f"src/{folder}/{name} includes <{header}>: give {package} to {folder}")

    def test_folders_are_given_only_the_outside_packages_they_include(self):
        graph = cmake_folders()
        for folder, line in graph.items():
            in_headers, in_sources = set(), set()
            for name, text in library_files(folder, line["APART"]).items():
                found = {package_of(h) for h in OUTSIDE_INCLUDE.findall(text)} - {None}
                (in_headers if is_header(name) else in_sources).update(found)
            below = public_below(graph, folder)
            for scope in ("PUBLIC", "PRIVATE"):
                for package in line[scope]:
                    with self.subTest(folder=folder, package=package):
                        self.assertIn(package, PACKAGES, f"{package}, given to {folder}, is unknown here: "
                                      "add its headers to PACKAGES")
                        self.assertIn(package, in_headers | in_sources,
                                      f"{folder} is given {package}, but none of its files include its headers")
                        self.assertNotIn(package, below, f"{package} comes to {folder} PUBLIC from a folder "
                                         "below it: give it once, to the lowest folder whose headers include it")
                        if scope == "PUBLIC":
                            self.assertIn(package, in_headers, f"only .cpp files of {folder} include {package}'s "
                                          "headers: give it PRIVATE")

    def test_outside_libraries_are_linked_by_their_modules_alone(self):
        for program in PROGRAMS:
            names = needed(os.path.join(BUILD, program))
            for module, (_, libraries, _) in MODULES.items():
                for library in libraries:
                    with self.subTest(program=program, library=library):
                        self.assertFalse([n for n in names if n.startswith(library)],
                                         f"{program} links {library}: only {module} may")
            for library in REFERENCES_ONLY:
                with self.subTest(program=program, library=library):
                    self.assertFalse([n for n in names if n.startswith(library)], f"{program} links {library}")
        for module, (_, libraries, _) in MODULES.items():
            names = needed(os.path.join(BUILD, module))
            for library in libraries:
                with self.subTest(module=module, library=library):
                    self.assertTrue([n for n in names if n.startswith(library)], names)

    def test_outside_headers_are_seen_only_in_their_modules_folder(self):
        for root, _, files in os.walk(SRC):
            folder = os.path.relpath(root, SRC).split(os.sep)[0]
            for name in files:
                with open(os.path.join(root, name), encoding="utf-8", errors="replace") as f:
                    included = INCLUDE.findall(f.read())
                for module, (owner, _, headers) in MODULES.items():
                    for header in included:
                        if folder != owner and any(header.startswith(h) for h in headers):
                            self.fail(f"src/{folder}/{name} includes <{header}>: only src/{owner}/, "
                                      f"whose module {module} links that library, may")
                for library, headers in REFERENCES_ONLY.items():
                    for header in included:
                        self.assertNotIn(header, headers, f"src/{folder}/{name}: {library} is for tests only")

    def test_the_build_refuses_includes_outside_the_layers_below(self):
        cases = [
            # folder, include, compiles
            ("support", '#include "support/json.hpp"', True),
            ("support", '#include "chat/chat.hpp"', False),
            ("support", '#include "../chat/chat.hpp"', False),
            ("text", '#include "support/unicode.hpp"', True),
            ("text", '#include "commands/command_table.hpp"', False),
            ("mcp_sql", '#include "tools/tool_types.hpp"', True),
            ("mcp_sql", '#include "model_api/message.hpp"', False),
            ("nodara", '#include "model_api/message.hpp"', True),
            ("nodara", '#include "commands/command_table.hpp"', True),
            ("nodara", '#include "agent/agent_system.hpp"', False),
            ("nodara", '#include "documents/extraction.hpp"', False),
            ("nodara", '#include "../documents/extraction.hpp"', False),
            ("chat", '#include "agent/agent_system.hpp"', True),
            ("chat", '#include "main/app_state.hpp"', False),
            ("page", '#include "support/ids.hpp"', True),
            ("page", '#include "commands/command_table.hpp"', False),
            ("page", '#include "shell/window.hpp"', False),
            ("page", '#include "../shell/window.hpp"', False),
            ("page", '#include "chat/chat.hpp"', False),
            ("shell", '#include "commands/command_table.hpp"', True),
            ("shell", '#include "page/held_replies.hpp"', True),
            ("shell", '#include "chat/chat.hpp"', False),
            ("shell", '#include "../chat/chat.hpp"', False),
            ("shell", '#include "model_api/message.hpp"', False),
            # An outside package's headers are seen where it is given, and from the folders
            # above where it is given PUBLIC, nowhere else.
            ("support", "#include <glib.h>", True),
            ("commands", "#include <glib.h>", False),
            ("main", "#include <glib.h>", False),
            ("shell", "#include <gtk/gtk.h>", True),
            ("page", "#include <gtk/gtk.h>", False),
            ("main", "#include <gtk/gtk.h>", False),
        ]
        for folder, line, compiles in cases:
            with self.subTest(folder=folder, include=line):
                ok, output = compile_in(folder, line)
                self.assertEqual(ok, compiles, output)

if __name__ == "__main__":
    unittest.main()
