"""What a save may write over, through the command host with a private data folder: a store
file that is (or links to) a device, a FIFO or a folder is refused and left as it is; a
link whose file is missing gets that file and stays a link."""
import os
import shutil
import stat
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fakes"))
import netns  # noqa: E402

netns.enter_private_namespace()

from host import Host  # noqa: E402

PROMPT = {"enabled": True, "content": "Rispondi in breve.", "updated_at": "2026-03-01T09:00:00Z"}
# (file, save command, its arguments, failure text, the saved bytes, the load command and its answer)
SAVES = [
    ("memory.json", "save_memory", {"memory": {"version": 3, "conversations": []}},
     "Impossibile salvare il file di memoria", '{\n  "version": 3,\n  "conversations": []\n}',
     "load_memory", {"version": 3, "conversations": []}),
    ("memory.json", "clear_all_conversations", {}, "Impossibile salvare il file di memoria",
     '{\n  "version": 1,\n  "conversations": []\n}', "load_memory", {"version": 1, "conversations": []}),
    ("calendar.json", "clear_calendar_events", {}, "Impossibile salvare il file del calendario",
     '{\n  "version": 1,\n  "events": []\n}', "load_calendar_events", []),
    ("system_prompt.json", "save_custom_system_prompt", {"prompt": PROMPT},
     "Impossibile salvare il file del system prompt",
     '{\n  "enabled": true,\n  "content": "Rispondi in breve.",\n  "updated_at": "2026-03-01T09:00:00Z"\n}',
     "load_custom_system_prompt", PROMPT),
    ("calendar.ics", "export_calendar_to_ics", {}, "Impossibile scrivere il file ICS", None, None, None),
]


def kind(path):
    """The kind and identity of what stands at a path (links not followed)."""
    st = os.lstat(path)
    return stat.S_IFMT(st.st_mode), st.st_ino, os.readlink(path) if stat.S_ISLNK(st.st_mode) else None


def tree(root):
    """Every name under a folder with what stands there."""
    out = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            p = os.path.join(folder, name)
            out[os.path.relpath(p, root)] = kind(p)
    return out


class SaveTargetTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="corvane-targets-")
        self.data = os.path.join(self.tmp, "data")
        self.dir = os.path.join(self.data, "Corvane")
        self.outside = os.path.join(self.tmp, "outside")
        os.makedirs(self.dir)
        os.makedirs(self.outside)
        self.host = Host(env=dict(os.environ, XDG_DATA_HOME=self.data, LANG="C.UTF-8"))

    def tearDown(self):
        self.host.close()
        shutil.rmtree(self.tmp)

    def reset(self):
        for root in (self.dir, self.outside):
            shutil.rmtree(root)
            os.makedirs(root)

    def refusing_targets(self, name):
        """Ways for a store file to stand on something that is not a regular file."""
        out = self.outside
        store = os.path.join(self.dir, name)
        cases = [
            ("a link to a FIFO", lambda: (os.mkfifo(f"{out}/fifo"), os.symlink(f"{out}/fifo", store))),
            ("a link to a folder", lambda: (os.mkdir(f"{out}/cartella"), os.symlink(f"{out}/cartella", store))),
            ("links to a FIFO", lambda: (os.mkfifo(f"{out}/fifo"), os.symlink("fifo", f"{out}/anello"),
                                         os.symlink(f"{out}/anello", store))),
            ("a FIFO itself", lambda: os.mkfifo(store)),
            ("a folder itself", lambda: os.mkdir(store)),
            ("a link to itself", lambda: os.symlink(name, store)),
        ]
        if os.geteuid() == 0:
            # A null device of the test's own: as root a replaced link target is a device.
            cases.append(("a link to a device", lambda: (os.mknod(f"{out}/null", 0o666 | stat.S_IFCHR, os.makedev(1, 3)),
                                                          os.symlink(f"{out}/null", store))))
        return cases

    def test_a_save_never_replaces_what_is_not_a_regular_file(self):
        for name, cmd, args, failure, _, _, _ in SAVES:
            for what, make in self.refusing_targets(name):
                with self.subTest(store=name, command=cmd, target=what):
                    self.reset()
                    make()
                    before = (tree(self.dir), tree(self.outside))
                    self.assertEqual(self.host.call(cmd, args), ("error", failure))
                    self.assertEqual((tree(self.dir), tree(self.outside)), before)

    def test_a_dangling_link_gets_its_file(self):
        for name, cmd, args, _, text, load, loaded in SAVES:
            store = os.path.join(self.dir, name)
            cases = [
                ("absolute", lambda: os.symlink(f"{self.outside}/nuovo", store), f"{self.outside}/nuovo"),
                ("relative", lambda: os.symlink("../../outside/nuovo", store), f"{self.outside}/nuovo"),
                ("through a second link", lambda: (os.symlink("ultimo", f"{self.outside}/tramite"),
                                                   os.symlink(f"{self.outside}/tramite", store)),
                 f"{self.outside}/ultimo"),
            ]
            for what, make, created in cases:
                with self.subTest(store=name, command=cmd, link=what):
                    self.reset()
                    make()
                    links = {**tree(self.dir), **tree(self.outside)}
                    self.assertEqual(self.host.call(cmd, args)[0], "ok")
                    # The links are untouched; the one new name is the file they lead to.
                    after = {**tree(self.dir), **tree(self.outside)}
                    self.assertEqual({p: k for p, k in after.items() if p in links}, links)
                    self.assertEqual(set(after) - set(links), {os.path.basename(created)})
                    self.assertTrue(stat.S_ISREG(os.lstat(created).st_mode))
                    with open(created, encoding="utf-8", newline="") as f:
                        saved = f.read()
                    if text is None:
                        self.assertTrue(saved.startswith("BEGIN:VCALENDAR\r\n"), saved)
                    else:
                        self.assertEqual(saved, text)
                        self.assertEqual(self.host.call(load), ("ok", loaded))


if __name__ == "__main__":
    unittest.main()
