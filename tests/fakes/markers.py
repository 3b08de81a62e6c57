"""Waiting on what a command leaves behind, never on the clock: a condition it makes true,
a file it creates, a fifo it opens."""
import os
import time


def wait_for(what, predicate, timeout=120.0, interval=0.1):
    """The first true value of `predicate`, polled; an assertion error after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError("timed out waiting for " + what)


def wait_for_file(path, timeout=60):
    wait_for(path, lambda: os.path.exists(path), timeout, interval=0.02)


def open_fifo(path, wait=True):
    """Lets the command that reads the fifo go on: waits for it to open its end, or with
    `wait` false releases only one that already waits (nothing to do otherwise)."""
    try:
        fd = os.open(path, os.O_WRONLY | (0 if wait else os.O_NONBLOCK))
    except OSError:
        return
    os.write(fd, b"via\n")
    os.close(fd)
