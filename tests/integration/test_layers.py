"""The folders of src/ in layers: a folder includes headers of its own folder or of a
lower layer only, so two folders never include each other."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fakes"))
from host import SOURCE  # noqa: E402

# Lowest first. Folders on one line are side by side and may not include each other.
LAYERS = [
    ["support"],
    ["commands", "tools"],
    ["text", "backend_shared"],
    ["documents", "web_search", "mcp_sql", "local_storage", "nodara"],
    ["agent"],
    ["chat"],
    ["shell"],
    ["main"],
]
LAYER = {folder: n for n, folders in enumerate(LAYERS) for folder in folders}

SRC = os.path.join(SOURCE, "src")
EXTENSIONS = (".cpp", ".hpp", ".inc", ".in", ".h")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')


def folders():
    return sorted(name for name in os.listdir(SRC) if os.path.isdir(os.path.join(SRC, name)))


def includes():
    """(file, line, included path, from folder, to folder) for every project include."""
    known = set(folders())
    found = []
    for root, _, names in os.walk(SRC):
        for name in sorted(names):
            if not name.endswith(EXTENSIONS):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, SRC)
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if m and "/" in m.group(1) and m.group(1).split("/")[0] in known:
                        found.append((f"src/{rel}", number, m.group(1), rel.split(os.sep)[0], m.group(1).split("/")[0]))
    return sorted(found)


def find_cycle(graph):
    """One cycle as a list of folders (first repeated at the end), or None."""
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
            if cycle:
                return cycle
    return None


class LayersTest(unittest.TestCase):
    def test_every_folder_has_a_layer(self):
        missing = [f"src/{f}/" for f in folders() if f not in LAYER]
        if missing:
            self.fail("folders without a layer: " + ", ".join(missing) + "; place each new folder in LAYERS "
                      "in tests/integration/test_layers.py (and in the Layers of docs/developing.md)")

    def test_includes_go_only_to_lower_layers(self):
        wrong = [f"{file}:{line} -> {target} ({src} is layer {LAYER[src]}, {dst} is layer {LAYER[dst]})"
                 for file, line, target, src, dst in includes()
                 if src != dst and src in LAYER and dst in LAYER and LAYER[dst] >= LAYER[src]]
        if wrong:
            self.fail("includes of another folder in the same or a higher layer:\n" + "\n".join(wrong))

    def test_folder_graph_has_no_cycle(self):
        graph, where = {}, {}
        for file, line, target, src, dst in includes():
            if src != dst:
                graph.setdefault(src, set()).add(dst)
                where.setdefault((src, dst), f"{file}:{line} -> {target}")
        cycle = find_cycle(graph)
        if cycle:
            steps = "\n".join(where[(a, b)] for a, b in zip(cycle, cycle[1:]))
            self.fail("folders include each other in a loop: " + " -> ".join(cycle) + "\n" + steps)


if __name__ == "__main__":
    unittest.main()
