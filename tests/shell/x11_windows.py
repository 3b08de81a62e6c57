"""Finding and closing the app's top-level window on an X display, as a window manager would."""
import time

from Xlib import X, protocol


def find_window(d, title, timeout=30.0):
    """The first viewable window with this title, or None after `timeout` seconds."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        stack = [d.screen().root]
        while stack:
            w = stack.pop()
            try:
                name = w.get_wm_name()
                children = w.query_tree().children
            except Exception:
                continue
            if name == title and w.get_attributes().map_state == X.IsViewable:
                return w
            stack.extend(children)
        time.sleep(0.2)
    return None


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
