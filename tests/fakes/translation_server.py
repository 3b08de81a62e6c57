"""A loopback stand-in for the translation service: records each request target and
answers from a queue of scripted replies (status, body bytes, whether the body stalls)."""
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
                    status, body, stall = outer.replies.pop(0) if outer.replies else (200, b"{}", False)
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                # A stalled body promises more than it sends and then waits for close().
                self.send_header("Content-Length", str(len(body) + (1000 if stall else 0)))
                self.end_headers()
                self.wfile.write(body)
                if stall:
                    self.wfile.flush()
                    outer._released.wait(60)
                    self.close_connection = True

            def log_message(self, *args):
                pass

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self._server.server_address[1]
        self.url = "http://127.0.0.1:%d" % self.port
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def reply(self, status, body, stall=False):
        """Queues one answer; body is bytes or text. A stalled body never ends."""
        if isinstance(body, str):
            body = body.encode("utf-8")
        with self._lock:
            self.replies.append((status, body, stall))

    def close(self):
        self._released.set()
        self._server.shutdown()
        self._server.server_close()
