#!/usr/bin/python3
"""chat overhead: a 2,000-message conversation (about 2 MB) sent through corvane-host to a
fake server that answers at once, against curl posting the same body. Prints the medians.
Runs itself inside a private network namespace (loopback only).
    bench/chat_overhead.py [BUILD_DIR] [ROUNDS]"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

if os.environ.get("CORVANE_BENCH_NETNS") != "1":
    sys.exit(subprocess.call(["unshare", "--net", "--fork", "--", "env", "CORVANE_BENCH_NETNS=1",
                              "/bin/sh", "-c", 'ip link set lo up && exec "$@"', "sh",
                              "/usr/bin/python3", os.path.abspath(__file__), *sys.argv[1:]]))

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "fakes"))
from model_server import ModelServer  # noqa: E402

build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build")
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 15
os.environ["CORVANE_BUILD"] = build
from host import Host  # noqa: E402

text = ("Questa è una frase di prova con qualche accento: perché, città, più. " * 15)[:1000]
messages = [{"role": "user" if i % 2 == 0 else "assistant", "content": f"{i} {text}", "hidden": i < 2}
            for i in range(2000)]
reply = {"status": 200, "body": {"message": {"role": "assistant", "content": "ok"}, "done": True}}

with ModelServer({"/api/tags": {"status": 200, "body": {"models": []}}, "/api/chat": reply}) as server:
    host = Host()
    host.ok("connect_to_server", {"url": server.url})
    host.ok("chat", {"model": "m", "messages": messages})  # warm-up
    body = server.requests_to("/api/chat")[-1]["body"]
    print(f"request body: {len(body.encode()):,} bytes, {len(messages)} messages")

    # The request lines are encoded beforehand: only the host's own work is timed. The two
    # sides alternate, so a busy machine slows both alike.
    lines = [json.dumps({"id": 1000 + k, "cmd": "chat", "args": {"model": "m", "messages": messages}}).encode() + b"\n"
             for k in range(rounds)]
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        f.write(body)
    ours, theirs = [], []
    for k in range(rounds):
        t0 = time.perf_counter()
        host.proc.stdin.write(lines[k])
        host.proc.stdin.flush()
        msg = host.wait(1000 + k)
        ours.append(time.perf_counter() - t0)
        assert "ok" in msg, msg
        t0 = time.perf_counter()
        # "Expect:" as our client sends it: no 100-continue round trip for the large body.
        subprocess.run(["curl", "-s", "-o", "/dev/null", "-X", "POST", "-H", "content-type: application/json",
                        "-H", "Expect:",
                        "--data-binary", "@" + f.name, server.url + "/api/chat"], check=True)
        theirs.append(time.perf_counter() - t0)
    os.unlink(f.name)
    host.close()

a, b = statistics.median(ours), statistics.median(theirs)
print(f"corvane-host chat: median {a * 1000:.1f} ms")
print(f"curl, same body:   median {b * 1000:.1f} ms")
print(f"ratio {a / b:.2f} (target <= 1.30)")
