"""Drives build/corvane-host: one JSON request per line, answers matched by id."""
import json
import os
import queue
import subprocess
import threading
import time

BUILD = os.environ.get("CORVANE_BUILD") or os.path.join(os.path.dirname(__file__), "..", "..", "build")
SOURCE = os.environ.get("CORVANE_SOURCE") or os.path.join(os.path.dirname(__file__), "..", "..")


class Host:
    def __init__(self, args=(), prefix=(), env=None, program=None):
        self.proc = subprocess.Popen(
            list(prefix) + [program or os.path.join(BUILD, "corvane-host"), *args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self._next = 0
        self._answers = {}
        self.order = []  # ids in the order their answers arrived
        self._cv = threading.Condition()
        self._ended = False  # the host closed its output (it exited or crashed)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            msg = json.loads(line)
            with self._cv:
                self._answers[msg["id"]] = msg
                self.order.append(msg["id"])
                self._cv.notify_all()
        with self._cv:
            self._ended = True
            self._cv.notify_all()

    def send(self, cmd, args=None):
        self._next += 1
        line = json.dumps({"id": self._next, "cmd": cmd, "args": args or {}}) + "\n"
        self.proc.stdin.write(line.encode("utf-8"))
        self.proc.stdin.flush()
        return self._next

    def wait(self, rid, timeout=30):
        deadline = time.monotonic() + timeout
        with self._cv:
            while rid not in self._answers:
                if self._ended:
                    raise AssertionError(f"the host ended (status {self.proc.wait()}) before answering request {rid}")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"no answer to request {rid}")
                self._cv.wait(left)
            return self._answers[rid]

    def call(self, cmd, args=None, timeout=30):
        """The answer as ("ok", value) or ("error", text)."""
        msg = self.wait(self.send(cmd, args), timeout)
        return ("ok", msg["ok"]) if "ok" in msg else ("error", msg["error"])

    def ok(self, cmd, args=None, timeout=30):
        kind, value = self.call(cmd, args, timeout)
        if kind != "ok":
            raise AssertionError(f"{cmd} failed: {value}")
        return value

    def error(self, cmd, args=None, timeout=30):
        kind, value = self.call(cmd, args, timeout)
        if kind != "error":
            raise AssertionError(f"{cmd} did not fail: {value!r}")
        return value

    def close(self, kill=False):
        if kill:
            self.proc.kill()
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()
