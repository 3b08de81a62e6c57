#!/usr/bin/python3
"""Peak resident memory and time of the document tools and read_file on large text files
(prose with a small vocabulary, and text of all-different words), against the file's size.
Target: peak under 4x the file for prose. Runs itself inside a private network namespace
(loopback only).

  /usr/bin/python3 bench/document_memory.py [BUILD_DIR] [MiB ...]
"""
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fakes"))
from netns import enter_private_namespace  # noqa: E402

enter_private_namespace()

build = sys.argv[1] if len(sys.argv) > 1 else "build"
sizes = [int(a) for a in sys.argv[2:]] or [16, 64, 200]


def prose(path, mib):
    line = "Il gatto dorme sul divano mentre fuori piove. Domani il tempo sarà migliore!\n".encode()
    with open(path, "wb") as f:
        for _ in range((mib << 20) // (len(line) * 1000)):
            f.write(line * 1000)


def distinct(path, mib):
    """Words that never repeat: the word counts hold one entry per word."""
    with open(path, "wb") as f:
        n, written = 0, 0
        while written < mib << 20:
            chunk = " ".join("parola%x" % (n + k) for k in range(10000)).encode() + b". Poi\n"
            n += 10000
            written += f.write(chunk)


def run(cmd, args):
    request = json.dumps({"id": 1, "cmd": cmd, "args": args}) + "\n"
    t0 = time.monotonic()
    p = subprocess.Popen([os.path.join(build, "corvane-host")], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    out, _ = p.communicate(request.encode())
    elapsed = time.monotonic() - t0
    reply = json.loads(out)
    ok = "ok" in reply and (cmd == "read_file" or reply["ok"]["success"])
    return elapsed, ok


def peak_of(cmd, args):
    # ru_maxrss of the children reaped so far only grows: measure each run in a child of its own.
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        import resource
        elapsed, ok = run(cmd, args)
        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        os.write(w, json.dumps([elapsed, ok, peak]).encode())
        os._exit(0)
    os.close(w)
    data = b""
    while chunk := os.read(r, 4096):
        data += chunk
    os.waitpid(pid, 0)
    return json.loads(data)


with tempfile.TemporaryDirectory() as tmp:
    for kind, make in (("prose", prose), ("distinct words", distinct)):
        for mib in sizes:
            path = os.path.join(tmp, "testo.txt")
            make(path, mib)
            size = os.path.getsize(path)
            for cmd, args in (("read_file", {"path": path}),
                              ("execute_tool", {"toolCall": {"tool_name": "document_summarize",
                                                             "parameters": {"path": path}, "raw_text": "{}"}}),
                              ("execute_tool", {"toolCall": {"tool_name": "word_improve",
                                                             "parameters": {"path": path}, "raw_text": "{}"}})):
                name = args.get("toolCall", {}).get("tool_name", cmd)
                elapsed, ok, peak_kib = peak_of(cmd, args)
                print(f"{kind:14} {size / 2**20:7.1f} MiB  {name:18} {elapsed:6.1f} s  peak {peak_kib / 1024:7.1f} MiB"
                      f"  ({peak_kib * 1024 / size:4.1f}x the file){'' if ok else '  FAILED'}")
