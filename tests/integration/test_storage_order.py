"""The store commands run one at a time, in the order they were sent, on a worker of their
own: while a long one runs the other commands go on answering, and saves sent one after
the other without waiting land in the file in that order."""
import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fakes"))
from host import Host  # noqa: E402

IN_NAMESPACE = os.environ.get("CORVANE_IN_TEST_NAMESPACE") == "1"


def message(role, content):
    return {"role": role, "content": content, "hidden": False, "timestamp": None}


class StorageOrderTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="corvane-storage-order-")
        self.addCleanup(shutil.rmtree, self.tmp)

    def test_commands_sent_behind_a_long_load_answer_first(self):
        # A store of some megabytes takes the worker a while to load; the commands written in
        # the same breath behind it are answered at once by the reading thread.
        data = os.path.join(self.tmp, "data")
        os.makedirs(os.path.join(data, "Corvane"))
        text = "Una risposta lunga, con città, perché e più. " * 12
        memory = {"version": 1, "conversations": [
            {"id": f"c{i}", "title": f"Conversazione {i}", "messages": [message("user", f"{j} {text}") for j in range(40)],
             "created_at": "2026-03-01T09:00:00Z", "updated_at": "2026-03-01T09:00:00Z", "model": None}
            for i in range(500)]}
        with open(os.path.join(data, "Corvane", "memory.json"), "w", encoding="utf-8") as f:
            json.dump(memory, f, indent=2, ensure_ascii=False)
        h = Host(prefix=[] if IN_NAMESPACE else ["unshare", "--net", "--"], env=dict(os.environ, XDG_DATA_HOME=data))
        self.addCleanup(h.close, kill=True)
        lines = [{"id": "carica", "cmd": "load_memory", "args": {}}]
        lines += [{"id": f"ora{k}", "cmd": "get_timestamp_cmd", "args": {}} for k in range(3)]
        lines += [{"id": "versione", "cmd": "get_app_version", "args": {}}]
        h.proc.stdin.write("".join(json.dumps(line) + "\n" for line in lines).encode())
        h.proc.stdin.flush()
        answers = {line["id"]: h.wait(line["id"], 120) for line in lines}
        self.assertEqual(h.order, ["ora0", "ora1", "ora2", "versione", "carica"])
        self.assertEqual(answers["versione"]["ok"], "0.0.16")
        self.assertEqual(answers["carica"]["ok"], memory)

    def test_saves_sent_without_waiting_land_in_send_order(self):
        data = os.path.join(self.tmp, "data")
        h = Host(prefix=[] if IN_NAMESPACE else ["unshare", "--net", "--"], env=dict(os.environ, XDG_DATA_HOME=data))
        self.addCleanup(h.close, kill=True)
        first = {"version": 4, "conversations": [
            {"id": "zero", "title": "Zero", "messages": [message("user", "prima")],
             "created_at": "2026-03-01T09:00:00Z", "updated_at": "2026-03-01T09:00:00Z", "model": None}]}
        titles = ["uno", "due", "tre", "quattro", "cinque", "sei", "sette", "otto"]
        store_ids = [h.send("save_memory", {"memory": first})]
        clock_ids = []
        for k, title in enumerate(titles):
            store_ids.append(h.send("add_conversation_to_memory",
                                    {"title": title, "messages": [message("user", f"messaggio {k}")], "model": "m"}))
            clock_ids.append(h.send("get_timestamp_cmd"))
        store_ids.append(h.send("update_conversation_in_memory",
                                {"id": "zero", "messages": [message("user", "prima"), message("assistant", "dopo")]}))
        store_ids.append(h.send("delete_conversation_from_memory", {"id": "zero"}))
        store_ids.append(h.send("delete_conversation_from_memory", {"id": "zero"}))
        loaded = h.send("load_memory")
        store_ids.append(loaded)

        answers = [h.wait(i, 120) for i in store_ids]
        for i in clock_ids:
            self.assertIn("ok", h.wait(i, 120))
        self.assertEqual(answers[0], {"id": store_ids[0], "ok": None})
        ids = [a["ok"] for a in answers[1:9]]
        self.assertEqual(len(set(ids)), 8, answers)
        self.assertEqual(answers[9]["ok"], None)
        self.assertEqual(answers[10]["ok"], None)
        # Deleted by the call before: every store command saw the file its predecessor left.
        self.assertEqual(answers[11]["error"], "Conversazione non trovata: zero")
        memory = answers[12]["ok"]
        self.assertEqual(memory["version"], 4)
        self.assertEqual([c["title"] for c in memory["conversations"]], titles)
        self.assertEqual([c["id"] for c in memory["conversations"]], ids)
        # The store's answers arrive in the order the commands were sent.
        self.assertEqual([i for i in h.order if i in store_ids], store_ids)
        with open(os.path.join(data, "Corvane", "memory.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f), memory)


if __name__ == "__main__":
    unittest.main(verbosity=2)
