"""Scripted fake of an Ollama / Nodara model server (standard library only).

Used in-process (ModelServer) or as a program inside a network namespace:
    python3 model_server.py --listen HOST:PORT [--listen ...] --script FILE [--log FILE]
The script maps "METHOD PATH" (or just PATH) to one reply or to a list of replies used in
turn (the last one repeats). A reply is a dict:
    status (200), body (text, or any JSON value which is written as JSON), headers {},
    delay (seconds before the status line; the record's "answering" is the time the answer
    began), stall (never answer),
    hold (never answer; the request's record gets "client_closed", the time the client
    closed the connection), truncate (announce a longer body than sent, then close),
    endless (after the head, send `body` again and again until the client goes away;
    no Content-Length, or the one given in headers; chunks when headers ask for them),
    trickle (seconds between the bytes of the body, sent one at a time),
    generate ({"head", "item", "count", "tail"}: the body head + item * count + tail, made
    while it is sent, so a body of gigabytes never sits in memory; "length": false sends it
    without a Content-Length, ended by closing the connection).
Unscripted paths answer 404. Every request is recorded with its raw header lines and body.
"""
import argparse
import json
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _serve(self):
        length = int(self.headers.get("content-length") or 0)
        body = self.rfile.read(length) if length else b""
        record = {
            "method": self.command,
            # The request line's own target: the handler collapses a leading "//" in self.path.
            "path": self.requestline.split(" ")[1] if " " in self.requestline else self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
            "at": time.monotonic(),
        }
        self.server.owner._record(record)
        reply = self.server.owner._reply_for(self.command, record["path"])
        if reply.get("hold"):
            try:
                while self.connection.recv(4096):
                    pass
            except OSError:
                pass
            with self.server.owner._lock:
                record["client_closed"] = time.monotonic()
            self.close_connection = True
            return
        if reply.get("stall"):
            time.sleep(reply.get("stall_seconds", 3600))
            return
        if reply.get("delay"):
            time.sleep(reply["delay"])
        with self.server.owner._lock:
            record["answering"] = time.monotonic()  # taken before a byte of the answer goes out
        if reply.get("generate"):
            self._send_generated(reply)
            return
        payload = reply.get("body", "")
        if not isinstance(payload, (str, bytes)):
            payload = json.dumps(payload)
        if isinstance(payload, str):
            payload = payload.encode("utf-8")
        self.send_response(reply.get("status", 200))
        headers = {"Content-Type": "application/json"}
        headers.update(reply.get("headers", {}))
        for k, v in headers.items():
            self.send_header(k, v)
        if reply.get("endless"):
            if "Content-Length" not in headers:
                self.send_header("Connection", "close")
            self.end_headers()
            chunk = payload * max(1, (1 << 20) // max(1, len(payload)))
            if headers.get("Transfer-Encoding") == "chunked":
                chunk = b"%x\r\n" % len(chunk) + chunk + b"\r\n"
            try:
                while True:
                    self.wfile.write(chunk)
            except OSError:
                pass
            self.close_connection = True
            return
        if reply.get("truncate"):
            self.send_header("Content-Length", str(len(payload) + 100))
            self.end_headers()
            self.wfile.write(payload)
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if reply.get("trickle"):
            try:
                for k in range(len(payload)):
                    self.wfile.write(payload[k:k + 1])
                    self.wfile.flush()
                    time.sleep(reply["trickle"])
            except OSError:
                pass
            self.close_connection = True
            return
        if reply.get("body_delay"):
            self.wfile.flush()
            time.sleep(reply["body_delay"])
        self.wfile.write(payload)

    def _send_generated(self, reply):
        g = reply["generate"]
        head, item, tail = (g[k].encode("utf-8") for k in ("head", "item", "tail"))
        count = g["count"]
        self.send_response(reply.get("status", 200))
        self.send_header("Content-Type", "application/json")
        if g.get("length", True):
            self.send_header("Content-Length", str(len(head) + len(item) * count + len(tail)))
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        batch = max(1, (1 << 20) // max(1, len(item)))
        try:
            self.wfile.write(head)
            sent = 0
            while sent < count:
                n = min(batch, count - sent)
                self.wfile.write(item * n)
                sent += n
            self.wfile.write(tail)
            self.wfile.flush()
        except OSError:
            pass
        self.close_connection = True

    do_GET = _serve
    do_POST = _serve
    do_PUT = _serve
    do_DELETE = _serve


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # Clients that give up (probe time-outs, aborted transfers) are part of the tests.
        if not isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
            super().handle_error(request, client_address)

    def __init__(self, addr, owner, family):
        self.address_family = family
        self.owner = owner
        super().__init__(addr, _Handler)


class ModelServer:
    """One scripted server listening on one or more addresses."""

    def __init__(self, script=None, host="127.0.0.1", port=0, log_path=None, listen=None):
        self.script = dict(script or {})
        self.requests = []
        self._lock = threading.Lock()
        self._turns = {}
        self._log_path = log_path
        self._servers = []
        for h, p in (listen or [(host, port)]):
            family = socket.AF_INET6 if ":" in h else socket.AF_INET
            self._servers.append(_Server((h, p), self, family))
        self.port = self._servers[0].server_address[1]
        self.host = host
        self.url = f"http://{host}:{self.port}"

    def start(self):
        for s in self._servers:
            threading.Thread(target=s.serve_forever, daemon=True).start()
        return self

    def stop(self):
        for s in self._servers:
            s.shutdown()
            s.server_close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def set(self, key, reply):
        with self._lock:
            self.script[key] = reply
            self._turns.pop(key, None)

    def requests_to(self, path):
        with self._lock:
            return [r for r in self.requests if r["path"] == path]

    def wait_for(self, path, count=1, timeout=10):
        """Waits until `count` requests to `path` have arrived (the sender then holds its locks)."""
        deadline = time.monotonic() + timeout
        while len(self.requests_to(path)) < count:
            if time.monotonic() > deadline:
                raise TimeoutError(f"no request to {path}")
            time.sleep(0.01)

    def clear(self):
        with self._lock:
            self.requests.clear()

    def _record(self, record):
        with self._lock:
            self.requests.append(record)
            if self._log_path:
                with open(self._log_path, "a", encoding="utf-8") as f:
                    f.write(json.dumps(record) + "\n")

    def _reply_for(self, method, path):
        with self._lock:
            key = f"{method} {path}" if f"{method} {path}" in self.script else path
            reply = self.script.get(key)
            if reply is None:
                return {"status": 404, "body": "404 page not found", "headers": {"Content-Type": "text/plain"}}
            if isinstance(reply, list):
                turn = self._turns.get(key, 0)
                self._turns[key] = turn + 1
                return reply[min(turn, len(reply) - 1)]
            return reply


def header(record, name):
    """The values of one request header (case-insensitive), in order."""
    return [v for k, v in record["headers"] if k.lower() == name.lower()]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--listen", action="append", required=True, help="HOST:PORT")
    ap.add_argument("--script", required=True)
    ap.add_argument("--log")
    ap.add_argument("--ready", help="file written once listening")
    a = ap.parse_args()
    listen = []
    for item in a.listen:
        h, _, p = item.rpartition(":")
        listen.append((h.strip("[]"), int(p)))
    with open(a.script, encoding="utf-8") as f:
        script = json.load(f)
    server = ModelServer(script, listen=listen, log_path=a.log).start()
    if a.ready:
        with open(a.ready, "w") as f:
            f.write("ready\n")
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        server.stop()


if __name__ == "__main__":
    sys.exit(main())
