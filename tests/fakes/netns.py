"""Network namespaces for tests that must never touch a real network.

enter_private_namespace() re-runs the calling test inside a fresh network and mount
namespace (only loopback, a private /run), so scans, probes and mDNS stay inside.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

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
        for _ in range(100):
            if os.path.exists(ready):
                break
            time.sleep(0.05)
        else:
            raise RuntimeError("fake server did not start")

    def requests(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(line) for line in f if line.strip()]

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
