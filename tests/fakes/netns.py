"""Network namespaces for tests that must never touch a real network.

enter_private_namespace() re-runs the calling test inside a fresh network and mount
namespace (only loopback, a private /run), so scans, probes and mDNS stay inside. A test
that ends with a process of its own still running in its namespaces (daemons that forked
away, servers in the peer namespaces) fails: the process is named and ended.
"""
import atexit
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

from markers import wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
_MARK = "CORVANE_PRIVATE_NETNS"


def enter_private_namespace():
    if os.environ.get(_MARK) != str(os.getpid()):
        env = dict(os.environ)
        # The child's pid is unknown before it starts; "exec" keeps the shell's pid.
        cmd = ["unshare", "--net", "--mount", "--fork", "--", "/bin/sh", "-c",
               f'{_MARK}=$$ exec "$0" "$@"', sys.executable, os.path.abspath(sys.argv[0]), *sys.argv[1:]]
        sys.exit(subprocess.call(cmd, env=env))
    sh("mount --make-rprivate /")
    sh("mount -t tmpfs tmpfs /run")
    sh("ip link set lo up")
    atexit.register(_end_with_nothing_left)


def _alive(pid):
    """Whether `pid` still runs (a zombie has ended: only its parent has yet to reap it)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False


def wait_ended(pid, timeout=30):
    """Whether `pid` ends within `timeout` (a bound for a process that should end by itself)."""
    deadline = time.monotonic() + timeout
    while _alive(pid) and time.monotonic() < deadline:
        time.sleep(0.02)
    return not _alive(pid)


def stop_pid(pid, timeout=30):
    """Ends a process the test started but is not the parent of (a daemon that forked away):
    SIGTERM, and SIGKILL if it is still there after `timeout`; returns once it has ended."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            return
        if wait_ended(pid, timeout):
            return
    raise RuntimeError(f"process {pid} did not end")


def stop_pid_file(path):
    """Stops the process named in a pid file of the test's own /run, if there is one."""
    try:
        with open(path) as f:
            pid = int(f.read().strip())
    except (FileNotFoundError, ValueError):
        return
    stop_pid(pid)


def _our_namespaces():
    inodes = {os.stat("/proc/self/ns/net").st_ino}
    if os.path.isdir("/run/netns"):
        for name in os.listdir("/run/netns"):
            inodes.add(os.stat(os.path.join("/run/netns", name)).st_ino)
    return inodes


def _ancestors():
    pids, pid = set(), os.getpid()
    while pid > 1:
        pids.add(pid)
        try:
            with open(f"/proc/{pid}/stat") as f:
                pid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (FileNotFoundError, ValueError, IndexError):
            break
    return pids


def leftover_processes():
    """Processes that run in the test's network namespaces, other than the test and the
    unshare that started it."""
    ours = _our_namespaces()
    skip = _ancestors()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in skip:
            continue
        try:
            if os.stat(f"/proc/{entry}/ns/net").st_ino not in ours or not _alive(int(entry)):
                continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                found.append((int(entry), f.read().replace(b"\0", b" ").decode(errors="replace").strip()))
        except (FileNotFoundError, ProcessLookupError, PermissionError):
            continue
    return found


def _end_with_nothing_left():
    left = leftover_processes()
    if not left:
        return
    for pid, cmd in left:
        print(f"netns: left running by the test: {pid} {cmd}", file=sys.stderr)
    for pid, _ in left:
        try:
            stop_pid(pid, timeout=5)
        except RuntimeError:
            pass
    sys.stderr.flush()
    sys.stdout.flush()
    os._exit(1)


# WebKit may leave its sandbox out where it sees a container's marker file. A desktop has
# none, so a run that must meet the sandbox as a desktop user does gets a root without it:
# the same folders, mounted anew in a private mount namespace. Runs its arguments.
WITHOUT_CONTAINER_MARKER = r'''
set -e
shopt -s dotglob nullglob
mount --make-rprivate /
if [ -e /.dockerenv ]; then
  mount -t tmpfs tmpfs /mnt
  mkdir /mnt/root
  mount -t tmpfs tmpfs /mnt/root
  for e in /*; do
    n=${e#/}
    case "$n" in .dockerenv|mnt) continue ;; esac
    if [ -L "$e" ]; then cp -P "$e" "/mnt/root/$n"
    elif [ -d "$e" ]; then mkdir "/mnt/root/$n"; mount --rbind "$e" "/mnt/root/$n"
    else touch "/mnt/root/$n"; mount --bind "$e" "/mnt/root/$n"; fi
  done
  mkdir /mnt/root/mnt /mnt/root/.old
  here=$PWD
  cd /mnt/root
  pivot_root . .old
  cd /
  umount -l /.old
  rmdir /.old
  cd "$here"
fi
exec "$@"
'''


def hide_container_marker():
    """Gives the calling process's private mount namespace (enter_private_namespace) the
    root of WITHOUT_CONTAINER_MARKER: pivot_root moves every process of the namespace."""
    here = os.getcwd()
    subprocess.run(["bash", "-c", WITHOUT_CONTAINER_MARKER, "hide", "true"], check=True)
    os.chdir(here)


def sh(cmd, check=True):
    return subprocess.run(cmd, shell=True, check=check, capture_output=True, text=True).stdout


def wait_resolved(service_type, done, what):
    """Polls avahi-browse until `done(records)` holds, each record the fields of one
    resolved line (interface, protocol, name, type, ...)."""
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        out = subprocess.run(["avahi-browse", "-rtp", service_type], capture_output=True, text=True).stdout
        records = [line.split(";")[1:] for line in out.splitlines() if line.startswith("=;")]
        if done(records):
            return
        time.sleep(0.2)
    raise RuntimeError(f"{what} not resolved: {out}")


def add_peer(name, local, peers, local6=None, peers6=()):
    """A namespace `name` joined to ours by a veth pair: our end gets `local` (CIDR),
    the peer end every address of `peers` (CIDR)."""
    sh(f"ip netns add {name}")
    sh(f"ip link add v-{name} type veth peer name v-peer netns {name}")
    sh(f"ip addr add {local} dev v-{name}")
    if local6:
        sh(f"ip -6 addr add {local6} dev v-{name} nodad")
    sh(f"ip link set v-{name} up")
    sh(f"ip netns exec {name} ip link set lo up")
    for a in peers:
        sh(f"ip netns exec {name} ip addr add {a} dev v-peer")
    for a in peers6:
        sh(f"ip netns exec {name} ip -6 addr add {a} dev v-peer nodad")
    sh(f"ip netns exec {name} ip link set v-peer up")
    wait_carrier(f"v-{name}")


def wait_carrier(dev):
    """The kernel marks a link that came up with its peer as running (carrier) a little
    later, on a worker of its own: a scan must not look before."""
    wait_for(f"the carrier of {dev}", lambda: "state UP" in sh(f"ip -o link show {dev}"), timeout=10, interval=0.01)


class RemoteServer:
    """model_server.py started inside another namespace; requests are read from its log."""

    def __init__(self, netns, listen, script):
        self.dir = tempfile.mkdtemp(prefix="corvane-fake-")
        with open(os.path.join(self.dir, "script.json"), "w") as f:
            json.dump(script, f)
        self.log = os.path.join(self.dir, "log.jsonl")
        ready = os.path.join(self.dir, "ready")
        args = ["/usr/bin/python3", os.path.join(HERE, "model_server.py"), "--script",
                os.path.join(self.dir, "script.json"), "--log", self.log, "--ready", ready]
        for item in listen:
            args += ["--listen", item]
        prefix = ["ip", "netns", "exec", netns] if netns else []
        self.proc = subprocess.Popen(prefix + args)
        # A bound for a busy machine, where a Python start alone may take seconds.
        deadline = time.monotonic() + 120
        while not os.path.exists(ready):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("fake server did not start")
            time.sleep(0.05)

    def requests(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(line) for line in f if line.strip()]

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
