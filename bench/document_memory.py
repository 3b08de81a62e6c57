#!/usr/bin/python3
"""Peak resident memory and time of the document tools and read_file on large text files
(prose with a small vocabulary, and text of all-different words), against the file's size:
the growth of the command host's peak resident size over its size just before the command
(its start-up and libraries are no part of it), divided by the file's size. Target: growth
under 4x the file for prose. Runs itself inside a private network namespace (loopback only).

  /usr/bin/python3 bench/document_memory.py [BUILD_DIR] [MiB ...]
"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fakes"))
from host import Host  # noqa: E402
from netns import enter_private_namespace  # noqa: E402

enter_private_namespace()

build = sys.argv[1] if len(sys.argv) > 1 else "build"
sizes = [int(a) for a in sys.argv[2:]] or [16, 64, 200]
TARGET = 4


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


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1])
    raise RuntimeError(f"no {key} for {pid}")


def peak_of(cmd, args):
    """Seconds, success and the growth of the host's peak resident size (KiB) over its size
    just before the command: the program's own start-up and libraries are not the file's."""
    h = Host(program=os.path.join(build, "corvane-host"), stderr=None)
    try:
        h.answer("get_app_version", timeout=None)  # started and idle
        with open(f"/proc/{h.proc.pid}/clear_refs", "w") as f:
            f.write("5")  # the peak starts again from the present size
        before = status_kib(h.proc.pid, "VmRSS:")
        t0 = time.monotonic()
        reply = h.answer(cmd, args, timeout=None)
        elapsed = time.monotonic() - t0
        growth = status_kib(h.proc.pid, "VmHWM:") - before
    finally:
        h.close(timeout=None)
    ok = "ok" in reply and (cmd == "read_file" or reply["ok"]["success"])
    return elapsed, ok, growth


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
                elapsed, ok, growth_kib = peak_of(cmd, args)
                ratio = growth_kib * 1024 / size
                target = f"  (target < {TARGET:.0f}x: {'met' if ratio < TARGET else 'MISSED'})" if kind == "prose" else ""
                print(f"{kind:14} {size / 2**20:7.1f} MiB  {name:18} {elapsed:6.1f} s  peak growth "
                      f"{growth_kib / 1024:7.1f} MiB ({ratio:4.1f}x the file){target}{'' if ok else '  FAILED'}")
