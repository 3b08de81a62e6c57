"""Waiting on what a command leaves behind, never on the clock: a file it creates, a fifo
it opens."""
import os
import time


def wait_for_file(path, timeout=60):
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise AssertionError("%s never appeared" % path)
        time.sleep(0.02)


def open_fifo(path, wait=True):
    """Lets the command that reads the fifo go on: waits for it to open its end, or with
    `wait` false releases only one that already waits (nothing to do otherwise)."""
    try:
        fd = os.open(path, os.O_WRONLY | (0 if wait else os.O_NONBLOCK))
    except OSError:
        return
    os.write(fd, b"via\n")
    os.close(fd)
