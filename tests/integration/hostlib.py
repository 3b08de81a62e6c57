"""Drives build/corvane-host: one JSON request per line in, one answer per line out."""
import json
import os
import subprocess
import threading
import queue

BUILD = os.environ.get("CORVANE_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))


class Host:
    def __init__(self, endpoints=None, env=None):
        args = [os.path.join(BUILD, "corvane-host")]
        for k, v in (endpoints or {}).items():
            args += ["--endpoint", f"{k}={v}"]
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=dict(os.environ, **(env or {})), text=True, encoding="utf-8")
        self.answers = queue.Queue()
        self.order = []
        self._next = 0
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            a = json.loads(line)
            self.order.append(a["id"])
            self.answers.put(a)

    def send(self, cmd, args=None, id=None):
        if id is None:
            self._next += 1
            id = self._next
        req = {"id": id, "cmd": cmd}
        if args is not None:
            req["args"] = args
        self.proc.stdin.write(json.dumps(req) + "\n")
        self.proc.stdin.flush()
        return id

    def send_raw(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def next_answer(self, timeout=30):
        return self.answers.get(timeout=timeout)

    def call(self, cmd, args=None, timeout=30):
        id = self.send(cmd, args)
        while True:
            a = self.next_answer(timeout)
            if a["id"] == id:
                return a

    def close(self, timeout=30):
        self.proc.stdin.close()
        self.proc.wait(timeout=timeout)
        return self.proc.returncode
