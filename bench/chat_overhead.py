#!/usr/bin/python3
"""chat overhead: a 2,000-message conversation (about 2.25 MB) sent by the chat command to a
fake server that answers at once, five ways in every round:
  - through corvane-host, timed from writing the request line to reading its answer line
    (read where it is timed, as it comes: no reader thread, no waiting in turns);
  - by a resident libcurl client (bench-chat_client) posting the very body the host sent,
    with the same headers, to the same server, timed the same way (one line in, one out);
  - from the page through the bridge (the shell's window, bench/window.py), timed in the
    page from its invoke to the resolved answer;
  - the floor of the host's path: the same request line through a pipe like the host's to a
    program that only reads it and answers one line (bench-chat_client --lines). What the
    host adds to the libcurl client is that floor plus its own work;
  - the page's request alone to the window's process and back: the same arguments handed to
    a command that reads none (the bridge checks the whole message all the same), the part
    of the bridge's path that moves the string out of the page.
The host's request line is the page's own: the arguments as the page's JSON.stringify wrote
them (compact, letters past ASCII as they are), taken from the page. The sides take turns
going first; the first round is a warm-up. Prints each side's times, the per-round ratios,
and the target of the host path. Runs itself inside a private network namespace (loopback
only).
    bench/chat_overhead.py [BUILD_DIR] [ROUNDS]"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "fakes"))
sys.path.insert(0, HERE)
from model_server import ModelServer  # noqa: E402
from netns import enter_private_namespace  # noqa: E402
from paired import spread  # noqa: E402
from window import Window, build_targets  # noqa: E402

enter_private_namespace()

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build"))
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 15

build_targets(build, "corvane-host", "bench-chat_client")

text = ("Questa è una frase di prova con qualche accento: perché, città, più. " * 15)[:1000]
messages = [{"role": "user" if i % 2 == 0 else "assistant", "content": f"{i} {text}", "hidden": i < 2}
            for i in range(2000)]
reply = {"status": 200, "body": {"message": {"role": "assistant", "content": "ok"}, "done": True}}
args = {"model": "m", "messages": messages}


class LineHost:
    """corvane-host, its answers read line by line where they are awaited."""

    def __init__(self):
        self.proc = subprocess.Popen([os.path.join(build, "corvane-host")], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE)

    def ask(self, line):
        self.proc.stdin.write(line)
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def request_line(rid, args_text):
    return ('{"id":%d,"cmd":"chat","args":' % rid).encode() + args_text.encode() + b"}\n"


with ModelServer({"/api/tags": {"status": 200, "body": {"models": []}}, "/api/chat": reply}) as server:
    host = LineHost()
    assert "ok" in host.ask(json.dumps({"id": 1, "cmd": "connect_to_server", "args": {"url": server.url}}).encode()
                            + b"\n")
    assert "ok" in host.ask(request_line(2, json.dumps(args, ensure_ascii=False, separators=(",", ":"))))
    body = server.requests_to("/api/chat")[-1]["body"]
    body_mb = len(body.encode()) / 1e6
    print(f"request body: {len(body.encode()):,} bytes, {len(messages)} messages")
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False, encoding="utf-8") as f:
        f.write(body)
    client = subprocess.Popen([os.path.join(build, "bench", "bench-chat_client"), server.url + "/api/chat", f.name],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    floor = subprocess.Popen([os.path.join(build, "bench", "bench-chat_client"), "--lines"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    window = Window(build)
    try:
        window.js(f"await window.__CORVANE__.core.invoke('connect_to_server', {{url: {json.dumps(server.url)}}});"
                  f"window.__benchArgs = {json.dumps(args)}; return true;")

        # The request lines are made beforehand from the arguments as the page's
        # JSON.stringify writes them: only the host's own work is timed.
        page_text = window.js("return JSON.stringify(window.__benchArgs);")
        lines = [request_line(1000 + k, page_text) for k in range(rounds + 1)]

        def through_host(k):
            t0 = time.perf_counter()
            msg = host.ask(lines[k])
            elapsed = time.perf_counter() - t0
            assert msg.get("id") == 1000 + k and "ok" in msg, msg
            return elapsed

        def libcurl(_):
            t0 = time.perf_counter()
            client.stdin.write(b"\n")
            client.stdin.flush()
            status = client.stdout.readline().split()[0]
            elapsed = time.perf_counter() - t0
            assert status == b"200", status
            return elapsed

        def pipe_floor(k):
            t0 = time.perf_counter()
            floor.stdin.write(lines[k])
            floor.stdin.flush()
            status = floor.stdout.readline().split()[0]
            elapsed = time.perf_counter() - t0
            assert status == b"200", status
            return elapsed

        def through_bridge(_):
            ms = window.js("const t0 = performance.now();"
                           "const a = await window.__CORVANE__.core.invoke('chat', window.__benchArgs);"
                           "if (a.content !== 'ok') throw 'unexpected answer'; return performance.now() - t0;")
            return ms / 1000

        def request_alone(_):
            ms = window.js("const t0 = performance.now();"
                           "await window.__CORVANE__.core.invoke('get_app_version', window.__benchArgs);"
                           "return performance.now() - t0;")
            return ms / 1000

        sides = [through_host, libcurl, through_bridge, pipe_floor, request_alone]
        results = []
        for k in range(rounds + 1):
            times = [None] * len(sides)
            for s in range(len(sides)):
                side = (k + s) % len(sides)  # each side goes first in turn
                times[side] = sides[side](k)
            server.clear()
            if k:
                results.append(times)
    finally:
        window.close()
        for p in (client, floor):
            p.stdin.close()
            p.wait()
        os.unlink(f.name)
        host.close()

ms = lambda i: [r[i] * 1000 for r in results]  # noqa: E731
ratio = lambda i, j: [r[i] / r[j] for r in results]  # noqa: E731
print(f"{rounds} rounds after a warm-up, the five sides taking turns:")
print(f"  corvane-host chat:                  {spread(ms(0))} ms")
print(f"  resident libcurl client, same body: {spread(ms(1))} ms")
print(f"  page -> bridge -> chat, in the page: {spread(ms(2))} ms")
print(f"  the request line through a pipe alone: {spread(ms(3))} ms")
print(f"  the page's request alone, to the window's process and back: {spread(ms(4))} ms")
print(f"  ratio host/libcurl per round:   {spread(ratio(0, 1), '{:.2f}')} (target: median <= 1.30)")
print(f"  ratio (pipe + libcurl)/libcurl, the host's floor: "
      f"{spread([(r[3] + r[1]) / r[1] for r in results], '{:.2f}')}")
print(f"  ratio (host - pipe)/libcurl, the host's own work: "
      f"{spread([(r[0] - r[3]) / r[1] for r in results], '{:.2f}')}")
print(f"  ratio bridge/libcurl per round: {spread(ratio(2, 1), '{:.2f}')}")
print(f"  ratio bridge/host per round:    {spread(ratio(2, 0), '{:.2f}')} (no target)")
print(f"  share of the bridge's path that moves the request to the window's process: "
      f"{spread(ratio(4, 2), '{:.2f}')} (no target)")
per_mb = lambda i: [r[i] * 1000 / body_mb for r in results]  # noqa: E731
print(f"  per MB of the request body: page -> bridge -> host {spread(per_mb(2))} ms/MB, of it moving the request "
      f"out of the page {spread(per_mb(4))} ms/MB; corvane-host {spread(per_mb(0))} ms/MB, host/libcurl "
      f"{statistics.median(ratio(0, 1)):.2f} (median) (printed, no target)")
print(f"  load average {os.getloadavg()[0]:.2f}")
