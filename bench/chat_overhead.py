#!/usr/bin/python3
"""chat overhead: a 2,000-message conversation (about 2.25 MB) sent by the chat command to a
fake server that answers at once, three ways in every round:
  - through corvane-host, timed from writing the request line to reading its answer;
  - by a resident libcurl client (bench-chat_client) posting the very body the host sent,
    with the same headers, to the same server, timed the same way (one line in, one out);
  - from the page through the bridge (the shell's window, bench/window.py), timed in the
    page from its invoke to the resolved answer;
  - the floor of the host's path: the same request line through a pipe like the host's to a
    program that only reads it and answers one line (bench-chat_client --lines). What the
    host adds to the libcurl client is that floor plus its own work.
The sides take turns going first; the first round is a warm-up. Prints each side's times,
the per-round ratios, and the target of the host path. Runs itself inside a private
network namespace (loopback only).
    bench/chat_overhead.py [BUILD_DIR] [ROUNDS]"""
import json
import os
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
os.environ["CORVANE_BUILD"] = build
from host import Host  # noqa: E402

build_targets(build, "corvane-host", "bench-chat_client")

text = ("Questa è una frase di prova con qualche accento: perché, città, più. " * 15)[:1000]
messages = [{"role": "user" if i % 2 == 0 else "assistant", "content": f"{i} {text}", "hidden": i < 2}
            for i in range(2000)]
reply = {"status": 200, "body": {"message": {"role": "assistant", "content": "ok"}, "done": True}}
args = {"model": "m", "messages": messages}

with ModelServer({"/api/tags": {"status": 200, "body": {"models": []}}, "/api/chat": reply}) as server:
    host = Host()
    host.ok("connect_to_server", {"url": server.url})
    host.ok("chat", args)
    body = server.requests_to("/api/chat")[-1]["body"]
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

        # The request lines are encoded beforehand, as the page's JSON.stringify writes them
        # (compact, letters past ASCII as they are): only the host's own work is timed.
        lines = [json.dumps({"id": 1000 + k, "cmd": "chat", "args": args}, ensure_ascii=False,
                            separators=(",", ":")).encode() + b"\n"
                 for k in range(rounds + 1)]

        def through_host(k):
            t0 = time.perf_counter()
            host.proc.stdin.write(lines[k])
            host.proc.stdin.flush()
            msg = host.wait(1000 + k)
            elapsed = time.perf_counter() - t0
            assert "ok" in msg, msg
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

        sides = [through_host, libcurl, through_bridge, pipe_floor]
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
print(f"{rounds} rounds after a warm-up, the four sides taking turns:")
print(f"  corvane-host chat:                  {spread(ms(0))} ms")
print(f"  resident libcurl client, same body: {spread(ms(1))} ms")
print(f"  page -> bridge -> chat, in the page: {spread(ms(2))} ms")
print(f"  the request line through a pipe alone: {spread(ms(3))} ms")
print(f"  ratio host/libcurl per round:   {spread(ratio(0, 1), '{:.2f}')} (target: median <= 1.30)")
print(f"  ratio (pipe + libcurl)/libcurl, the host's floor: "
      f"{spread([(r[3] + r[1]) / r[1] for r in results], '{:.2f}')}")
print(f"  ratio (host - pipe)/libcurl, the host's own work: "
      f"{spread([(r[0] - r[3]) / r[1] for r in results], '{:.2f}')}")
print(f"  ratio bridge/libcurl per round: {spread(ratio(2, 1), '{:.2f}')}")
print(f"  ratio bridge/host per round:    {spread(ratio(2, 0), '{:.2f}')}")
