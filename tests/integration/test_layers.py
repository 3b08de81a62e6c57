"""The folders of src/ in layers, kept by the build itself: each folder is a library of its
own (corvane_folder in CMakeLists.txt) that sees only its own headers and those of the
libraries below it. These tests hold the build to that: an include up a layer, across a
layer or around it with "../" does not compile, and the folder graph has no loop. An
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
PROGRAMS = ["corvane", "corvane-host"]
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)
FOLDER_LINE = re.compile(r"^corvane_folder\((\w+)(.*)\)\s*$", re.M)


def folders():
    return sorted(name for name in os.listdir(SRC) if os.path.isdir(os.path.join(SRC, name)))


def cmake_folders():
    """{library name: (folder, [libraries right below])} from the corvane_folder lines."""
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as f:
        text = f.read()
    out = {}
    for folder, rest in FOLDER_LINE.findall(text):
        words = shlex.split(rest)
        name = words[words.index("AS") + 1] if "AS" in words else folder
        below = words[words.index("BELOW") + 1:] if "BELOW" in words else []
        out[name] = (folder, below)
    return out


def compile_in(library, folder, include_line):
    """(compiled?, compiler output) for one file holding include_line, compiled as a file of
    `folder` with the flags of `library`."""
    with open(os.path.join(BUILD, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    own = os.path.join("layers", f"{library}_headers.cpp")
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
        known = {folder for folder, _ in cmake_folders().values()}
        missing = [f"src/{f}/" for f in folders() if f not in known]
        if missing:
            self.fail("folders without a library: " + ", ".join(missing) + "; give each new folder its "
                      "corvane_folder line in CMakeLists.txt (and its line in the Layers of docs/developing.md)")

    def test_folder_graph_has_no_cycle(self):
        graph = {name: set(below) for name, (_, below) in cmake_folders().items()}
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
            # library, folder, include, compiles
            ("support", "support", '#include "support/json.hpp"', True),
            ("support", "support", '#include "chat/chat.hpp"', False),
            ("support", "support", '#include "../chat/chat.hpp"', False),
            ("nodara", "nodara", '#include "backend_shared/message.hpp"', True),
            ("nodara", "nodara", '#include "commands/command_table.hpp"', True),
            ("nodara", "nodara", '#include "agent/agent_system.hpp"', False),
            ("nodara", "nodara", '#include "documents/extraction.hpp"', False),
            ("nodara", "nodara", '#include "../documents/extraction.hpp"', False),
            ("chat", "chat", '#include "agent/agent_system.hpp"', True),
            ("chat", "chat", '#include "main/app_state.hpp"', False),
            ("page", "shell", '#include "commands/command_table.hpp"', True),
            ("page", "shell", '#include "chat/chat.hpp"', False),
            ("page", "shell", '#include "../chat/chat.hpp"', False),
            ("page", "shell", '#include "backend_shared/message.hpp"', False),
        ]
        for library, folder, line, compiles in cases:
            with self.subTest(library=library, include=line):
                ok, output = compile_in(library, folder, line)
                self.assertEqual(ok, compiles, output)


if __name__ == "__main__":
    unittest.main()
