#!/usr/bin/python3
"""chat overhead: a 2,000-message conversation (about 2 MB) sent through corvane-host to a
fake server that answers at once, against curl posting the same body. The two sides
alternate after a warm-up round; prints each side's times and the per-round ratios.
Runs itself inside a private network namespace (loopback only).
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
from paired import ratios, run_pairs, spread  # noqa: E402

enter_private_namespace()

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
    host.ok("chat", {"model": "m", "messages": messages})
    body = server.requests_to("/api/chat")[-1]["body"]
    print(f"request body: {len(body.encode()):,} bytes, {len(messages)} messages")

    # The request lines are encoded beforehand: only the host's own work is timed.
    lines = [json.dumps({"id": 1000 + k, "cmd": "chat", "args": {"model": "m", "messages": messages}}).encode() + b"\n"
             for k in range(rounds + 1)]
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        f.write(body)
    sent = iter(range(rounds + 1))

    def ours():
        k = next(sent)
        t0 = time.perf_counter()
        host.proc.stdin.write(lines[k])
        host.proc.stdin.flush()
        msg = host.wait(1000 + k)
        elapsed = time.perf_counter() - t0
        assert "ok" in msg, msg
        return elapsed

    def theirs():
        t0 = time.perf_counter()
        # "Expect:" as our client sends it: no 100-continue round trip for the large body.
        subprocess.run(["curl", "-s", "-o", "/dev/null", "-X", "POST", "-H", "content-type: application/json",
                        "-H", "Expect:", "--data-binary", "@" + f.name, server.url + "/api/chat"], check=True)
        return time.perf_counter() - t0

    pairs = run_pairs(rounds, ours, theirs)
    os.unlink(f.name)
    host.close()

print(f"{rounds} rounds after a warm-up, the two sides alternating:")
print(f"  corvane-host chat: {spread([a * 1000 for a, _ in pairs])} ms")
print(f"  curl, same body:   {spread([b * 1000 for _, b in pairs])} ms")
print(f"  ratio host/curl per round: {spread(ratios(pairs), '{:.2f}')} (target <= 1.30)")
