#!/usr/bin/python3
"""Start-up benchmark: the real app (build/corvane) against a bare GTK 3 + WebKitGTK
program that loads a small page from a custom scheme with WebKit's sandbox on
(bench-startup_bare_view), each timed from its process start to its page's
DOMContentLoaded, then the proportional memory (PSS) of the process, of its web process, of
its network process and of any other helper once the page has settled. A GTK module loaded
into both (bench-startup_dcl_watch, through GTK_MODULES) reports DOMContentLoaded, and
before it when GTK loaded it and when the page was asked for, so the app runs unchanged.
Prints the figures of each side with its three phases (libraries and GTK's start, then to
the page's request, the page to DOMContentLoaded), the per-round ratios app/bare and their
targets (at most 1.1, the median). A further side, the app with a memory store of 1,000
conversations x 50 messages (about 25 MB), is timed to the moment its history list holds the
stored conversations, against the bare view's DOMContentLoaded (at most 1.35, the median).

On a machine without a GPU render node (/dev/dri/renderD*) the app paints on the CPU
instead of running WebKit's GPU path on the software rasterizer; the bare view keeps
WebKit's default, and a third side, the bare view painting on the CPU too
(--cpu-painting), gives the like-for-like figures, the start's beside its own target (at
most 1.12, the median).

    bench/startup.py [BUILD_DIR] [ROUNDS]

WebKit's sandbox runs as the app runs it: WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is
dropped from the environment, and each side's web process is checked to run under bwrap.
The benchmark runs itself in a private network namespace (loopback only, since the app's
page scans the network at start-up; as root, like the tests) whose root has no container
marker file (as on a desktop), on its own Xvfb when DISPLAY is not set, with a session bus,
home and data folders of its own."""
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "fakes"))
sys.path.insert(0, HERE)
from netns import enter_private_namespace, hide_container_marker  # noqa: E402
import glob  # noqa: E402
from memory_store import write_memory_store  # noqa: E402
from paired import ratios, run_turns, spread  # noqa: E402

enter_private_namespace()
hide_container_marker()

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
SETTLE = 1.5  # seconds after DOMContentLoaded before the memory is read
CPU_PAINTING = not glob.glob("/dev/dri/renderD*")  # the app paints on the CPU here
subprocess.run(["cmake", "--build", build, "--target", "corvane", "bench-startup_bare_view",
                "bench-startup_dcl_watch"], check=True, stdout=subprocess.DEVNULL)
APP = os.path.join(build, "corvane")
BARE = os.path.join(build, "bench", "bench-startup_bare_view")
MODULE = os.path.join(build, "bench", "bench-startup_dcl_watch.so")


def children_of():
    kids = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rfind(")") + 2:].split()[1])
        kids.setdefault(ppid, []).append(int(name))
    return kids


def tree(pid):
    kids, out, todo = children_of(), [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out


def pss_kib(pid):
    """Proportional set size: a page shared by several processes counts once in all."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def parent(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
        return int(stat[stat.rfind(")") + 2:].split()[1])
    except OSError:
        return 0


def exe(pid):
    try:
        return os.path.basename(os.readlink(f"/proc/{pid}/exe"))
    except OSError:
        return ""


KINDS = ("process", "web", "network", "other")


def memory(pid):
    """PSS KiB of the process, of its web processes, of its network process and of its other
    descendants (bwrap, any helper), and whether every web process runs under bwrap."""
    figures = dict.fromkeys(KINDS, 0)
    sandboxed = []
    for p in tree(pid):
        name = exe(p)
        kind = ("process" if p == pid else "web" if name == "WebKitWebProcess" else
                "network" if name == "WebKitNetworkProcess" else "other")
        figures[kind] += pss_kib(p)
        if kind == "web":
            sandboxed.append(exe(parent(p)) == "bwrap")
    return figures, bool(sandboxed) and all(sandboxed)


def gone(pids):
    for p in pids:
        try:
            with open(f"/proc/{p}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] != "Z":
                    return False
        except OSError:
            pass
    return True


PHASES = (("gtk", "libraries and GTK's start"), ("page", "then to the page's request"),
          ("dcl", "the page to DOMContentLoaded"))


def once(cmd, env, last="dcl"):
    """Seconds from the start to DOMContentLoaded, the memory figures, whether the web
    process ran sandboxed, and the seconds each phase took (the marks of the GTK module);
    with `last` "history", also the seconds to the history list's first item."""
    r, w = os.pipe()
    env = dict(env, CORVANE_BENCH_DCL_FD=str(w))
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, env=env, pass_fds=(w,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=log, start_new_session=True)
    os.close(w)
    try:
        text = b""
        deadline = t0 + 120
        while not text.endswith(b"\n") or b"\n" + last.encode() + b" " not in b"\n" + text:
            ready, _, _ = select.select([r], [], [], max(0.0, deadline - time.monotonic()))
            chunk = os.read(r, 256) if ready else b""
            if not chunk:
                raise RuntimeError(f"{cmd[0]}: no DOMContentLoaded (status {p.poll()})")
            text += chunk
        marks = {name.decode(): float(at) - t0 for name, at in (line.split() for line in text.splitlines())}
        dcl = marks["dcl"]
        if last == "history":
            dcl = (dcl, marks["history"])
        at = [marks[name] for name, _ in PHASES]
        phases = [b - a for a, b in zip([0.0] + at, at)]
        time.sleep(SETTLE)
        figures, sandboxed = memory(p.pid)
    finally:
        os.close(r)
        family = tree(p.pid)
        os.killpg(p.pid, signal.SIGTERM)
        p.wait()
        deadline = time.monotonic() + 20
        while not gone(family) and time.monotonic() < deadline:
            time.sleep(0.05)
    return dcl, figures, sandboxed, phases


tmp = tempfile.mkdtemp(prefix="corvane-bench-startup-")
log = open(os.path.join(tmp, "stderr.log"), "w")
started = []
try:
    base = dict(os.environ)
    base.pop("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", None)
    base.update(NO_AT_BRIDGE="1", GDK_BACKEND="x11", GTK_MODULES=MODULE, XDG_RUNTIME_DIR=os.path.join(tmp, "run"))
    os.mkdir(base["XDG_RUNTIME_DIR"], 0o700)
    if not base.get("DISPLAY"):
        # A socket folder of our own: an X server in another namespace must not take ours.
        subprocess.run("mkdir -p /tmp/.X11-unix && mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix", shell=True,
                       check=True)
        rd, wd = os.pipe()
        started.append(subprocess.Popen(["Xvfb", "-displayfd", str(wd), "-screen", "0", "1280x1024x24", "-nolisten",
                                         "tcp"], pass_fds=(wd,), stdout=log, stderr=log))
        os.close(wd)
        with os.fdopen(rd) as f:
            base["DISPLAY"] = ":" + f.readline().strip()
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                            f"--address=unix:path={tmp}/bus"], stdout=subprocess.PIPE, stderr=log)
    started.append(bus)
    base["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()

    def side_env(name):
        home = os.path.join(tmp, name)
        env = dict(base, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"))
        for key in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
            os.makedirs(env[key])
        return env

    app_env, bare_env = side_env("app"), side_env("bare")
    sides = [lambda: once([APP], app_env), lambda: once([BARE], bare_env)]
    if CPU_PAINTING:
        cpu_env = side_env("bare-cpu")
        sides.append(lambda: once([BARE, "--cpu-painting"], cpu_env))
    # The app once more, with a store of 1,000 conversations x 50 messages, until its history
    # list holds the stored conversations.
    store_env = dict(side_env("app-store"), CORVANE_BENCH_HISTORY="1")
    store_size = write_memory_store(os.path.join(store_env["XDG_DATA_HOME"], "Corvane", "memory.json"))
    sides.append(lambda: once([APP], store_env, last="history"))
    turns = run_turns(rounds, sides)
except RuntimeError as e:
    log.flush()
    with open(log.name) as f:
        sys.stderr.write(f.read()[-4000:])
    raise SystemExit(str(e))
finally:
    for p in reversed(started):
        p.terminate()
        p.wait()
    log.close()
    shutil.rmtree(tmp)

# The side with a store is reported on its own, after the others.
stored = [turn[-1] for turn in turns]
turns = [turn[:-1] for turn in turns]
names = ["app (build/corvane)", "bare view"] + (["bare view, CPU"] if CPU_PAINTING else [])
sandbox = [all(turn[i][2] for turn in turns) for i in range(len(names))]
print(f"start-up to DOMContentLoaded, {rounds} rounds after a warm-up, the {len(names)} sides taking turns"
      f"{'; no GPU render node: the app paints on the CPU' if CPU_PAINTING else ''}:")
mib = lambda runs, kind: statistics.median(r[1][kind] for r in runs) / 1024
for i, name in enumerate(names):
    runs = [turn[i] for turn in turns]
    print(f"  {name:20} {spread([r[0] * 1000 for r in runs])} ms; WebKit sandbox "
          f"{'on' if sandbox[i] else 'NOT on in every round'}; PSS (median): process {mib(runs, 'process'):.1f} MiB, "
          f"web process {mib(runs, 'web'):.1f} MiB, network process {mib(runs, 'network'):.1f} MiB, "
          f"other helpers {mib(runs, 'other'):.1f} MiB")
    print("  " + " " * 20 + " phases (median): " + ", ".join(
        f"{label} {statistics.median(r[3][k] for r in runs) * 1000:.1f} ms" for k, (_, label) in enumerate(PHASES)))
total = lambda f: sum(f.values())


def against(j, label, time_target, pss_target):
    time_ratios = ratios([(t[0][0], t[j][0]) for t in turns])
    pss_ratios = ratios([(total(t[0][1]), total(t[j][1])) for t in turns])
    verdict = lambda r, target: (f" (target: median at most {target:.2f}: "
                                 f"{'met' if statistics.median(r) <= target else 'MISSED'})" if target else "")
    print(f"  ratio app/{label} per round: {spread(time_ratios, '{:.2f}')}{verdict(time_ratios, time_target)}")
    print(f"  PSS of all its processes app/{label} per round: {spread(pss_ratios, '{:.2f}')}"
          f"{verdict(pss_ratios, pss_target)}")
    for kind in KINDS:
        print(f"    {kind + ':':9} app/{label} "
              f"{spread(ratios([(t[0][1][kind], max(1, t[j][1][kind])) for t in turns]), '{:.2f}')}")


against(1, "bare", 1.10, 1.10)
if CPU_PAINTING:
    # Like for like: the start against the bare view painting on the CPU as the app does here.
    against(2, "bare CPU", 1.12, None)
HISTORY_TARGET = 1.35
history = [r[0][1] for r in stored]
print(f"  app with memory.json of 1000 conversations x 50 messages ({store_size / 1e6:.1f} MB): "
      f"DOMContentLoaded {spread([r[0][0] * 1000 for r in stored])} ms, the history list drawn "
      f"{spread([h * 1000 for h in history])} ms, {spread([(r[0][1] - r[0][0]) * 1000 for r in stored])} ms after "
      f"DOMContentLoaded; WebKit sandbox {'on' if all(r[2] for r in stored) else 'NOT on in every round'}")
for j, label in [(1, "bare")] + ([(2, "bare CPU")] if CPU_PAINTING else []):
    r = ratios([(h, t[j][0]) for h, t in zip(history, turns)])
    print(f"  ratio app's history list drawn/{label} DOMContentLoaded per round: {spread(r, '{:.2f}')} "
          f"(target: median at most {HISTORY_TARGET:.2f}: {'met' if statistics.median(r) <= HISTORY_TARGET else 'MISSED'})")
print(f"  load average {os.getloadavg()[0]:.2f}")
sandbox.append(all(r[2] for r in stored))
if not all(sandbox):
    raise SystemExit("WebKit's sandbox was not on for every side: the figures do not compare the app as it runs")
