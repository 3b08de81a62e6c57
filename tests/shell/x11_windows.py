"""Finding and closing the app's top-level window on an X display, as a window manager would,
and the processes behind it."""
import os
import sys
import time

from Xlib import X, protocol

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes"))
from markers import wait_for  # noqa: E402,F401  (the window tests take it from here)


def find_window(d, title, timeout=30.0, pid=None):
    """The first viewable window with this title, or None after `timeout` seconds. With
    `pid`, only a window of that process, or of one of the processes a callable `pid`
    names: one of an earlier app may still be on the display while that app is ending."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        stack = [d.screen().root]
        while stack:
            w = stack.pop()
            try:
                name = w.get_wm_name()
                children = w.query_tree().children
                if (name == title and w.get_attributes().map_state == X.IsViewable
                        and (pid is None or window_pid(d, w) in (pid() if callable(pid) else (pid,)))):
                    return w
            except Exception:
                continue
            stack.extend(children)
        time.sleep(0.2)
    return None


def toplevels(d, pid):
    """The viewable top-level windows a process has mapped, bottom to top."""
    out = []
    for w in d.screen().root.query_tree().children:
        try:
            if window_pid(d, w) == pid and w.get_attributes().map_state == X.IsViewable:
                out.append(w)
        except Exception:
            continue
    return out


def window_pid(d, w):
    """The process id the toolkit wrote into _NET_WM_PID, or None."""
    prop = w.get_full_property(d.intern_atom("_NET_WM_PID"), X.AnyPropertyType)
    return int(prop.value[0]) if prop and len(prop.value) else None


def close_window(d, w):
    """WM_DELETE_WINDOW, the window manager's way of asking a window to close."""
    wm_protocols = d.intern_atom("WM_PROTOCOLS")
    wm_delete = d.intern_atom("WM_DELETE_WINDOW")
    ev = protocol.event.ClientMessage(window=w, client_type=wm_protocols, data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
    w.send_event(ev, event_mask=X.NoEventMask)
    d.flush()


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        for c in children.get(todo.pop(), []):
            out.append(c)
            todo.append(c)
    return out


def comm(pid):
    with open(f"/proc/{pid}/comm") as f:
        return f.read().strip()


def web_processes(pid):
    """(pid, whether its parent is bwrap) of each WebKit web process below `pid`; WebKit
    starts it once the window is up, so callers wait for it."""
    out = []
    for p in descendants(pid):
        try:
            if comm(p).startswith("WebKitWebProces"):
                out.append((p, comm(parent(p)) == "bwrap"))
        except OSError:
            continue
    return out


def parent(pid):
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])
