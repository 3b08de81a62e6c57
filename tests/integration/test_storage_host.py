"""The storage commands through build/corvane-host, in the order the page uses them,
with a private data folder: the answers and the exact bytes of every file."""
import json
import os
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes"))
import host  # noqa: E402

BUILD = os.environ.get("CORVANE_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
HOST = os.path.join(BUILD, "corvane-host")
UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
STAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?Z$")


def instant(text):
    """An RFC 3339 "Z" text as a sortable (date and time, nanoseconds) pair."""
    m = re.match(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(?:\.(\d+))?Z$", text)
    return m.group(1), int((m.group(2) or "").ljust(9, "0"))


def pretty(value):
    # Python's indented form is the store's own: two spaces, ": ", raw non-ASCII.
    return json.dumps(value, indent=2, ensure_ascii=False)


class Host(host.Host):
    """Arguments as keywords; `call` gives the whole answer message."""

    def __init__(self, data_home):
        prefix = []
        if os.environ.get("CORVANE_IN_TEST_NAMESPACE") != "1":
            prefix = ["unshare", "--net", "--"]  # never let the host see a real network
        super().__init__(prefix=prefix, program=HOST, env=dict(os.environ, XDG_DATA_HOME=data_home), stderr=None)

    @property
    def n(self):
        return self.next_id

    def call(self, cmd, **args):
        return self.answer(cmd, args, timeout=None)

    def ok(self, cmd, **args):
        a = self.call(cmd, **args)
        assert "ok" in a, (cmd, a)
        return a["ok"]


class PageSequence(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="corvane-host-storage-")
        self.dir = os.path.join(self.tmp, "Corvane")
        self.host = Host(self.tmp)

    def tearDown(self):
        self.host.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def file(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read().decode("utf-8")

    def test_page_sequence(self):
        h = self.host
        # Start-up: the page loads the prompt, the conversations and the calendar.
        prompt = h.ok("load_custom_system_prompt")
        self.assertEqual((prompt["enabled"], prompt["content"]), (False, ""))
        self.assertRegex(prompt["updated_at"], STAMP)
        self.assertEqual(h.ok("load_memory"), {"version": 1, "conversations": []})
        self.assertEqual(h.ok("load_calendar_events"), [])
        self.assertEqual(h.ok("get_data_directory"), self.dir)
        self.assertEqual(os.listdir(self.dir), [])

        # First message: add, then the appointment found in it.
        messages = [
            {"role": "user", "content": "Regole…", "hidden": True, "timestamp": None},
            {"role": "assistant", "content": "Capito.", "hidden": True, "timestamp": None},
            {"role": "user", "content": "Domani alle 15 dentista, poi caffè", "hidden": False, "timestamp": None},
        ]
        conv = h.ok("add_conversation_to_memory", title="Domani alle 15 dentista, poi caffè", messages=messages,
                    model="llama3")
        self.assertRegex(conv, UUID4)
        event = h.ok("add_calendar_event", event={
            "title": "Dentista", "description": "Domani alle 15 dentista, poi caffè",
            "source_text": "Domani alle 15 dentista, poi caffè",
            "start": "2026-03-02T14:00:00.000Z", "end": "2026-03-02T15:00:00.000Z"})
        self.assertRegex(event, UUID4)
        events = h.ok("load_calendar_events")
        self.assertEqual(len(events), 1)
        self.assertEqual(events[0]["start"], "2026-03-02T14:00:00Z")
        self.assertEqual(events[0]["created_at"], events[0]["updated_at"])
        self.assertEqual(self.file("calendar.json"), pretty({"version": 1, "events": events}))

        # The answer ends the turn: update with the whole list (entries without hidden/timestamp too).
        added = h.ok("load_memory")["conversations"][0]
        h.ok("update_conversation_in_memory", id=conv,
             messages=messages + [{"role": "assistant", "content": "Segnato: 15:00 \"dentista\"."}])
        memory = h.ok("load_memory")
        c = memory["conversations"][0]
        self.assertEqual((c["id"], c["title"], c["model"], c["created_at"]),
                         (conv, added["title"], "llama3", added["created_at"]))
        self.assertGreater(instant(c["updated_at"]), instant(added["updated_at"]))
        self.assertEqual(c["messages"][-1], {"role": "assistant", "content": "Segnato: 15:00 \"dentista\".",
                                             "hidden": False, "timestamp": None})
        self.assertEqual(self.file("memory.json"), pretty(memory))

        # A second conversation without a model, then the first is deleted.
        other = h.ok("add_conversation_to_memory", title="Seconda", messages=[], model=None)
        h.ok("delete_conversation_from_memory", id=conv)
        memory = h.ok("load_memory")
        self.assertEqual([x["id"] for x in memory["conversations"]], [other])
        self.assertIsNone(memory["conversations"][0]["model"])
        self.assertEqual(self.file("memory.json"), pretty(memory))
        self.assertEqual(h.call("update_conversation_in_memory", id=conv, messages=[]),
                         {"id": h.n, "error": f"Conversazione non trovata: {conv}"})
        self.assertEqual(h.call("delete_conversation_from_memory", id=conv)["error"],
                         f"Conversazione non trovata: {conv}")

        # Export: the path is answered and the file has its exact lines.
        path = h.ok("export_calendar_to_ics")
        self.assertEqual(path, os.path.join(self.dir, "calendar.ics"))
        with open(path, "rb") as f:
            ics = f.read()
        stamp = re.search(rb"DTSTAMP:(\d{8}T\d{6}Z)\r\n", ics)
        self.assertIsNotNone(stamp)
        self.assertEqual(ics, (
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Corvane//Calendar//EN\r\n"
            "BEGIN:VEVENT\r\n"
            f"UID:{event}@corvane\r\n"
            f"DTSTAMP:{stamp.group(1).decode()}\r\n"
            "DTSTART:20260302T140000Z\r\nDTEND:20260302T150000Z\r\n"
            "SUMMARY:Dentista\r\n"
            "DESCRIPTION:Domani alle 15 dentista\\, poi caffè\r\n"
            "X-CORVANE-SOURCE:Domani alle 15 dentista\\, poi caffè\r\n"
            "END:VEVENT\r\nEND:VCALENDAR\r\n").encode("utf-8"))

        # Settings: the custom prompt, written as sent but in UTC.
        self.assertIsNone(h.ok("save_custom_system_prompt", prompt={
            "enabled": True, "content": " Sii breve.\n", "updated_at": "2026-03-01T10:00:00.500+01:00"}))
        self.assertEqual(self.file("system_prompt.json"),
                         '{\n  "enabled": true,\n  "content": " Sii breve.\\n",\n'
                         '  "updated_at": "2026-03-01T09:00:00.500Z"\n}')
        self.assertEqual(h.ok("load_custom_system_prompt")["updated_at"], "2026-03-01T09:00:00.500Z")

        # Clearing both stores.
        self.assertIsNone(h.ok("clear_all_conversations"))
        self.assertEqual(self.file("memory.json"), '{\n  "version": 1,\n  "conversations": []\n}')
        self.assertIsNone(h.ok("clear_calendar_events"))
        self.assertEqual(self.file("calendar.json"), '{\n  "version": 1,\n  "events": []\n}')
        self.assertEqual(sorted(os.listdir(self.dir)),
                         ["calendar.ics", "calendar.json", "memory.json", "system_prompt.json"])

    def test_one_conversation_read_back(self):
        h = self.host
        entry = lambda i, title: {"id": i, "title": title, "messages": [
            {"role": "user", "content": "Caffè \"domani\"", "hidden": False, "timestamp": None}],
            "created_at": "2026-03-01T08:00:00Z", "updated_at": "2026-03-01T09:00:00.250Z", "model": None}
        h.ok("save_memory", memory={"version": 3, "conversations": [entry("a", "primo"), entry("b", "altro"),
                                                                     entry("a", "secondo")]})
        path = os.path.join(self.dir, "memory.json")
        with open(path, "rb") as f:
            saved = f.read()
        self.assertEqual(h.ok("get_conversation_from_memory", id="a"), entry("a", "primo"))
        self.assertEqual(h.call("get_conversation_from_memory", id="A")["error"], "Conversazione non trovata: A")
        conv = h.ok("add_conversation_to_memory", title="nuova", messages=[], model="m")
        h.ok("update_conversation_in_memory", id=conv, messages=[{"role": "user", "content": "x"}])
        self.assertEqual(h.ok("get_conversation_from_memory", id=conv), h.ok("load_memory")["conversations"][3])
        # Written by another program meanwhile, in a form of its own: read as it is now.
        with open(path, "w") as f:
            f.write('{"conversations": [{"id": "a", "title": "altrui", "messages": [], "x": 1, '
                    '"created_at": "2026-03-01T10:00:00+01:00", "updated_at": "2026-03-01T10:00:00+01:00"}], '
                    '"version": 1}')
        self.assertEqual(h.ok("get_conversation_from_memory", id="a"), {
            "id": "a", "title": "altrui", "messages": [], "created_at": "2026-03-01T09:00:00Z",
            "updated_at": "2026-03-01T09:00:00Z", "model": None})
        self.assertEqual(h.call("get_conversation_from_memory", id=conv)["error"], f"Conversazione non trovata: {conv}")
        with open(path, "wb") as f:
            f.write(saved[:-1])
        self.assertEqual(h.call("get_conversation_from_memory", id="a")["error"],
                         "Impossibile analizzare il file di memoria")
        with open(path, "rb") as f:
            self.assertEqual(f.read(), saved[:-1])

    def test_the_history_listing(self):
        h = self.host
        self.assertEqual(h.ok("list_conversations_in_memory"), [])
        self.assertFalse(os.path.exists(os.path.join(self.dir, "memory.json")))
        msg = lambda content, hidden: {"role": "user", "content": content, "hidden": hidden, "timestamp": None}
        entry = lambda i, title, messages, model: {"id": i, "title": title, "messages": messages,
                                                   "created_at": "2026-03-01T08:00:00Z",
                                                   "updated_at": "2026-03-01T10:00:00+01:00", "model": model}
        h.ok("save_memory", memory={"version": 1, "conversations": [
            entry("b", "<b>Caffè</b>", [msg("p", True), msg("uno", False), msg("due", False)], "llama3:8b"),
            entry("a", "vuota", [], None), entry("b", "stesso id", [msg("x", True)], "")]})
        # Store order, what the list shows of each, the times as the store answers them.
        listing = h.ok("list_conversations_in_memory")
        self.assertEqual(listing, [
            {"id": "b", "title": "<b>Caffè</b>", "updated_at": "2026-03-01T09:00:00Z", "model": "llama3:8b",
             "visible_messages": 2},
            {"id": "a", "title": "vuota", "updated_at": "2026-03-01T09:00:00Z", "model": None, "visible_messages": 0},
            {"id": "b", "title": "stesso id", "updated_at": "2026-03-01T09:00:00Z", "model": "", "visible_messages": 0}])
        self.assertEqual([list(x) for x in listing][0], ["id", "title", "updated_at", "model", "visible_messages"])
        stored = h.ok("load_memory")["conversations"]
        self.assertEqual([(x["id"], x["title"], x["updated_at"], x["model"]) for x in stored],
                         [(x["id"], x["title"], x["updated_at"], x["model"]) for x in listing])
        # Another program's rewrite is what the next listing shows; a broken file is named, left.
        path = os.path.join(self.dir, "memory.json")
        with open(path, "w") as f:
            f.write('{"version": 1, "conversations": []}')
        self.assertEqual(h.ok("list_conversations_in_memory"), [])
        with open(path, "w") as f:
            f.write('{"version": 1, "conversations": [')
        self.assertEqual(h.call("list_conversations_in_memory")["error"], "Impossibile analizzare il file di memoria")
        with open(path) as f:
            self.assertEqual(f.read(), '{"version": 1, "conversations": [')

    def test_what_another_program_writes_is_never_lost(self):
        h = self.host
        path = os.path.join(self.dir, "memory.json")
        conv = h.ok("add_conversation_to_memory", title="mia", messages=[], model=None)
        h.ok("update_conversation_in_memory", id=conv, messages=[{"role": "user", "content": "uno"}])
        with open(path, "rb") as f:
            ours = f.read()
        # Rewritten in place, same size: the title and the message changed by another program.
        theirs = ours.replace(b'"mia"', b'"sua"').replace(b'"uno"', b'"due"')
        self.assertEqual(len(theirs), len(ours))
        with open(path, "r+b") as f:
            f.write(theirs)
        self.assertEqual(h.ok("load_memory")["conversations"][0]["messages"][0]["content"], "due")
        self.assertEqual(h.ok("get_conversation_from_memory", id=conv)["title"], "sua")
        h.ok("update_conversation_in_memory", id=conv, messages=[{"role": "user", "content": "tre"}])
        c = h.ok("load_memory")["conversations"]
        self.assertEqual([(x["title"], x["messages"][0]["content"]) for x in c], [("sua", "tre")])
        # Made unreadable in place, same size: refused, and left as it is.
        with open(path, "rb") as f:
            now = f.read()
        broken = now[:-1] + b" "
        with open(path, "r+b") as f:
            f.write(broken)
        for cmd, args in [("load_memory", {}), ("get_conversation_from_memory", {"id": conv}),
                          ("update_conversation_in_memory", {"id": conv, "messages": []}),
                          ("add_conversation_to_memory", {"title": "t", "messages": []}),
                          ("delete_conversation_from_memory", {"id": conv})]:
            with self.subTest(cmd):
                self.assertEqual(h.call(cmd, **args)["error"], "Impossibile analizzare il file di memoria")
        with open(path, "rb") as f:
            self.assertEqual(f.read(), broken)
        # Removed: the next add starts a new store.
        os.remove(path)
        other = h.ok("add_conversation_to_memory", title="nuova", messages=[], model=None)
        self.assertEqual([x["id"] for x in h.ok("load_memory")["conversations"]], [other])

    def test_broken_store_is_kept_until_cleared(self):
        h = self.host
        os.makedirs(self.dir)
        path = os.path.join(self.dir, "memory.json")
        record = ('{"version": 1, "conversations": [{"id": "a", "title": "Caff\u00e8", "messages": [], '
                  '"created_at": "2026-01-01T00:00:00Z", "updated_at": "2026-01-01T00:00:00Z"}]}')
        cases = [
            # (what is in the file, what every loading command answers)
            (b'{"version": 1, "conversations": [{"id": "a"}', "Impossibile analizzare il file di memoria"),
            # Saved by another program in Latin-1: one byte 0xE8 for the "è".
            (record.encode("latin-1"), "Impossibile leggere il file di memoria"),
        ]
        for broken, error in cases:
            with self.subTest(error):
                with open(path, "wb") as f:
                    f.write(broken)
                self.assertEqual(h.call("load_memory")["error"], error)
                self.assertEqual(h.call("add_conversation_to_memory", title="t", messages=[])["error"], error)
                self.assertEqual(h.call("update_conversation_in_memory", id="a", messages=[])["error"], error)
                self.assertEqual(h.call("delete_conversation_from_memory", id="a")["error"], error)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), broken)
                self.assertEqual(os.listdir(self.dir), ["memory.json"])
        self.assertIsNone(h.ok("clear_all_conversations"))
        self.assertEqual(h.ok("load_memory"), {"version": 1, "conversations": []})

    def test_file_in_place_of_the_data_folder(self):
        h = self.host
        with open(self.dir, "w") as f:
            f.write("non una cartella")
        event = {"title": "t", "start": "2026-03-02T14:00:00Z"}
        prompt = {"enabled": False, "content": "", "updated_at": "2026-03-01T09:00:00Z"}
        calls = [
            ("get_data_directory", {}), ("load_memory", {}),
            ("save_memory", {"memory": {"version": 1, "conversations": []}}),
            ("add_conversation_to_memory", {"title": "t", "messages": []}),
            ("update_conversation_in_memory", {"id": "a", "messages": []}),
            ("delete_conversation_from_memory", {"id": "a"}), ("clear_all_conversations", {}),
            ("load_calendar_events", {}), ("add_calendar_event", {"event": event}),
            ("update_calendar_event", {"event": dict(event, id="e")}), ("delete_calendar_event", {"id": "e"}),
            ("clear_calendar_events", {}), ("export_calendar_to_ics", {}),
            ("load_custom_system_prompt", {}), ("save_custom_system_prompt", {"prompt": prompt}),
        ]
        for cmd, args in calls:
            with self.subTest(cmd):
                self.assertEqual(h.call(cmd, **args).get("error"), "Impossibile creare la directory dati di Corvane")
        with open(self.dir) as f:
            self.assertEqual(f.read(), "non una cartella")
        self.assertEqual(os.listdir(self.tmp), ["Corvane"])



# Strings as they stand in a file (JSON text): faults a reader that checked only the file's
# UTF-8 could pass over by their quotes, and sound ones of every kind.
FAULTS = [
    '"a\tb"', '"a\nb"', '"\r"', '"a\x01b"', '"\x1f"', r'"it\'s"', r'"\q"', r'"\u12"', r'"\u12g4"',
    r'"\ud800\u12"', r'"\U0041"',
]
STRINGS = FAULTS + [
    r'"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"', r'"\ud800"', r'"x\udc00"', r'"\ud800\u0041"', '"\x7f perché €"', '""',
    '"' + "x" * 70000 + r"\n\u00e8" + "y" * 70000 + '"',
]
# Other values, for the members the stores do not know.
VALUES = ['{"": [1, -0.5e-3, 1E+2, -0, true, false, null, {}, [], ""]}', "[[[[]]], {\"a\": {}}]", "-12.5e+7", "null"]

DATES = '"created_at": "2026-03-01T09:00:00Z", "updated_at": "2026-03-01T09:00:00Z"'
MESSAGE = '{"role": "user", "content": "x"'
CONV = '{"id": "a", "title": "t", "messages": [' + MESSAGE + '}], ' + DATES
EVENT = '{"id": "e", "title": "t", "start": "2026-03-01T09:00:00Z", ' + DATES
PROMPT = '"enabled": true, "content": "c", "updated_at": "2026-03-01T09:00:00Z"'
EVENT_ARG = {"id": "e", "title": "t", "start": "2026-03-01T09:00:00Z"}

# Per store: its parse text, the places of a string ('@'; a member the store does not know
# takes the other values too) and the commands that read the file first.
STORES = {
    "memory.json": ("Impossibile analizzare il file di memoria", {
        "known field": '{"version": 1, "conversations": [{"id": "a", "title": @, "messages": [], ' + DATES + '}]}',
        "root member": '{"version": 1, "x": @, "conversations": [' + CONV + '}]}',
        "root key": '{"version": 1, @: 1, "conversations": [' + CONV + '}]}',
        "conversation member": '{"version": 1, "conversations": [' + CONV + ', "x": @}]}',
        "message member": '{"version": 1, "conversations": [{"id": "a", "title": "t", "messages": [' + MESSAGE +
                          ', "x": @}], ' + DATES + '}]}',
        "deep in a message member": '{"version": 1, "conversations": [{"id": "a", "title": "t", "messages": [' +
                                    MESSAGE + ', "x": [1, {"y": [true, @]}]}], ' + DATES + '}]}',
        "key deep in a conversation member": '{"version": 1, "conversations": [' + CONV + ', "x": {"y": {@: null}}}]}',
    }, [("load_memory", {}), ("add_conversation_to_memory", {"title": "n", "messages": []}),
        ("update_conversation_in_memory", {"id": "a", "messages": []}),
        ("delete_conversation_from_memory", {"id": "a"})]),
    "calendar.json": ("Impossibile analizzare il file del calendario", {
        "known field": '{"version": 1, "events": [{"id": "e", "title": @, "start": "2026-03-01T09:00:00Z", ' +
                       DATES + '}]}',
        "event member": '{"version": 1, "events": [' + EVENT + ', "x": @}]}',
        "deep in an event member": '{"version": 1, "events": [' + EVENT + ', "x": [[{"y": @}]]}]}',
        "key deep in an event member": '{"version": 1, "events": [' + EVENT + ', "x": {@: 1}}]}',
    }, [("load_calendar_events", {}), ("add_calendar_event", {"event": EVENT_ARG}),
        ("update_calendar_event", {"event": EVENT_ARG}), ("delete_calendar_event", {"id": "e"}),
        ("export_calendar_to_ics", {})]),
    "system_prompt.json": ("Impossibile analizzare il file del system prompt", {
        "known field": '{"enabled": true, "content": @, "updated_at": "2026-03-01T09:00:00Z"}',
        "root member": '{' + PROMPT + ', "x": @}',
        "deep in a root member": '{"x": {"y": [@]}, ' + PROMPT + '}',
    }, [("load_custom_system_prompt", {})]),
}


class FilesAsPythonReadsThem(unittest.TestCase):
    """Every store takes a file exactly when Python's json module does, whatever field
    the fault lies in; a file it refuses stays byte for byte as it was."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="corvane-host-storage-")
        self.dir = os.path.join(self.tmp, "Corvane")
        os.makedirs(self.dir)
        self.host = Host(self.tmp)

    def tearDown(self):
        self.host.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_store_files_are_taken_as_python_takes_them(self):
        h = self.host
        for name, (parse, places, commands) in STORES.items():
            path = os.path.join(self.dir, name)
            for place, template in places.items():
                for value in STRINGS + (VALUES if "member" in place and "key" not in place else []):
                    text = template.replace("@", value).encode("utf-8")
                    try:
                        json.loads(text)
                        python_takes = True
                    except ValueError:
                        python_takes = False
                    with self.subTest(name, place=place, value=value[:40]):
                        self.assertEqual(python_takes, value not in FAULTS)
                        with open(path, "wb") as f:
                            f.write(text)
                        if not python_takes:
                            for cmd, args in commands:
                                self.assertEqual(h.call(cmd, **args), {"id": h.n, "error": parse}, cmd)
                                with open(path, "rb") as f:
                                    self.assertEqual(f.read(), text, cmd)
                            self.assertEqual(os.listdir(self.dir), [name])
                            continue
                        cmd, args = commands[0]
                        loaded = h.ok(cmd, **args)
                        if name == "memory.json":
                            self.assertEqual(loaded["conversations"][0]["id"], "a")
                            h.ok("add_conversation_to_memory", title="n", messages=[])
                            self.assertEqual(self.file(name), pretty(h.ok("load_memory")))  # the field is gone
                        elif name == "calendar.json":
                            self.assertEqual([e["id"] for e in loaded], ["e"])
                            h.ok("delete_calendar_event", id="e")
                            self.assertEqual(self.file(name), '{\n  "version": 1,\n  "events": []\n}')
                        elif place != "known field":
                            self.assertEqual(loaded["content"], "c")
            os.remove(path)

    def file(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read().decode("utf-8")


if __name__ == "__main__":
    unittest.main()
