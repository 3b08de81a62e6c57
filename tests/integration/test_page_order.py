"""The page's parts share one scope and are joined in the order legacy-ui/app.files gives,
lowest first, as the folders of src/ are layered: a part uses only names that it or an
earlier part declares. The start-up part, which wires the others together, and the last
line that starts it come at the end and may use any part. A lower part that must reach a
higher one is handed what it calls instead of naming it."""
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fakes"))
from host import SOURCE  # noqa: E402

UI = os.path.join(SOURCE, "legacy-ui")
NAMES = os.path.join(SOURCE, "tests", "page", "lib", "page_names.js")
# The parts that wire the page together, in this order, at the end.
WIRING = ["app/startup.js", "app/ready.js"]


def parts():
    out = subprocess.run(["node", NAMES, UI], check=True, capture_output=True, text=True).stdout
    return json.loads(out)["parts"]


class PageOrder(unittest.TestCase):
    def test_no_part_uses_a_name_only_a_later_part_declares(self):
        found = parts()
        owner = {}
        for i, p in enumerate(found):
            for name in p["declares"]:
                self.assertNotIn(name, owner, f"{name} is declared by {found[owner.get(name, i)]['file']} "
                                              f"and {p['file']}")
                owner[name] = i
        later = []
        for i, p in enumerate(found):
            if p["file"] in WIRING:
                continue
            for use in p["uses"]:
                j = owner.get(use["name"])
                if j is not None and j > i:
                    later.append(f"{p['file']}:{use['line']} uses {use['name']} of {found[j]['file']}")
        self.assertEqual(later, [], "uses of a later part's name:\n" + "\n".join(later))

    def test_the_wiring_parts_come_last(self):
        files = [p["file"] for p in parts()]
        self.assertEqual(files[-len(WIRING):], WIRING)

    def test_the_reader_sees_what_the_page_declares(self):
        # The check is only as good as its reader: a name used before its part must be seen.
        found = {p["file"]: p for p in parts()}
        self.assertIn("init", found["app/startup.js"]["declares"])
        self.assertIn("init", [u["name"] for u in found["app/ready.js"]["uses"]])
        self.assertIn("state", found["app/state.js"]["declares"])


if __name__ == "__main__":
    unittest.main()
