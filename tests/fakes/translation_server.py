"""A loopback stand-in for the translation service: records each request target and
answers from a queue of scripted replies (status, body bytes, and how the body comes)."""
import http.server
import threading


class TranslationServer:
    def __init__(self):
        self.requests = []  # raw request targets, e.g. "/get?q=...&langpair=auto|en"
        self.replies = []
        self._lock = threading.Lock()
        self._released = threading.Event()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                with outer._lock:
                    outer.requests.append({"target": self.path, "headers": dict(self.headers)})
                    status, body, how = outer.replies.pop(0) if outer.replies else (200, b"{}", None)
                if how == "silent":
                    outer._released.wait(60)
                    self.close_connection = True
                    return
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                if how == "endless":
                    self.send_header("Connection", "close")
                    self.end_headers()
                    chunk = body * max(1, (1 << 20) // max(1, len(body)))
                    try:
                        while not outer._released.is_set():
                            self.wfile.write(chunk)
                    except OSError:
                        pass
                    self.close_connection = True
                    return
                # A stalled body promises more than it sends and then waits for close().
                self.send_header("Content-Length", str(len(body) + (1000 if how == "stall" else 0)))
                self.end_headers()
                if how == "trickle":
                    try:
                        for k in range(len(body)):
                            self.wfile.write(body[k:k + 1])
                            self.wfile.flush()
                            if outer._released.wait(0.2):
                                break
                    except OSError:
                        pass
                    self.close_connection = True
                    return
                self.wfile.write(body)
                if how == "stall":
                    self.wfile.flush()
                    outer._released.wait(60)
                    self.close_connection = True

            def log_message(self, *args):
                pass

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self._server.server_address[1]
        self.url = "http://127.0.0.1:%d" % self.port
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def reply(self, status, body, stall=False, how=None):
        """Queues one answer; body is bytes or text. `how` is how it comes: "stall" (part of
        the body, then nothing), "silent" (not even a status line), "trickle" (one byte every
        0.2 s), "endless" (the body again and again, until the client goes away); stall=True
        is "stall"."""
        if isinstance(body, str):
            body = body.encode("utf-8")
        with self._lock:
            self.replies.append((status, body, "stall" if stall else how))

    def close(self):
        self._released.set()
        self._server.shutdown()
        self._server.server_close()
