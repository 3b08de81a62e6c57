"""Drives build/corvane-host: one JSON request per line, answers matched by id."""
import json
import os
import queue
import subprocess
import threading
import time

BUILD = os.environ.get("CORVANE_BUILD") or os.path.join(os.path.dirname(__file__), "..", "..", "build")
SOURCE = os.environ.get("CORVANE_SOURCE") or os.path.join(os.path.dirname(__file__), "..", "..")



def status_bytes(pid, key):
    """A size from /proc/PID/status ("VmHWM", "VmSize"), in bytes."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no " + key)


class Host:
    """`stderr` as for subprocess.Popen (None: the test's own)."""

    def __init__(self, args=(), prefix=(), env=None, program=None, stderr=subprocess.PIPE):
        self.proc = subprocess.Popen(
            list(prefix) + [program or os.path.join(BUILD, "corvane-host"), *args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr, env=env)
        self.next_id = 0  # the id of the last request sent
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
                self.noted(msg)
                self._cv.notify_all()
        with self._cv:
            self._ended = True
            self._cv.notify_all()

    def noted(self, msg):
        """Called with each answer as it arrives (the lock held), before waiters wake."""

    def send(self, cmd, args=None):
        self.next_id += 1
        return self.send_line(json.dumps({"id": self.next_id, "cmd": cmd, "args": args or {}}))

    def send_line(self, line):
        """A request written as given (a text json.dumps cannot make); its id must be next_id."""
        self.proc.stdin.write((line + "\n").encode("utf-8"))
        self.proc.stdin.flush()
        return self.next_id

    def wait(self, rid, timeout=30):
        """The answer message of request `rid`; `timeout` None waits as long as the host runs."""
        deadline = None if timeout is None else time.monotonic() + timeout
        with self._cv:
            while rid not in self._answers:
                if self._ended:
                    raise AssertionError(f"the host ended (status {self.proc.wait()}) before answering request {rid}")
                left = None if deadline is None else deadline - time.monotonic()
                if left is not None and left <= 0:
                    raise TimeoutError(f"no answer to request {rid}")
                self._cv.wait(left)
            return self._answers[rid]

    def answer(self, cmd, args=None, timeout=30):
        """The whole answer message: {"id": N, "ok": VALUE} or {"id": N, "error": TEXT}."""
        return self.wait(self.send(cmd, args), timeout)

    def result(self, cmd, args=None, timeout=30):
        """The answer as ("ok", value) or ("error", text)."""
        msg = self.answer(cmd, args, timeout)
        return ("ok", msg["ok"]) if "ok" in msg else ("error", msg["error"])

    def call(self, cmd, args=None, timeout=30):
        return self.result(cmd, args, timeout)

    def ok(self, cmd, args=None, timeout=30):
        kind, value = self.result(cmd, args, timeout)
        if kind != "ok":
            raise AssertionError(f"{cmd} failed: {value}")
        return value

    def error(self, cmd, args=None, timeout=30):
        kind, value = self.result(cmd, args, timeout)
        if kind != "error":
            raise AssertionError(f"{cmd} did not fail: {value!r}")
        return value

    def close(self, kill=False, timeout=10):
        if kill:
            self.proc.kill()
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        if self.proc.stderr:
            self.proc.stderr.close()
