"""A loopback stand-in for the instant-answer search and the news RSS search.

Both live on one server: "/" answers as the instant-answer service, "/rss/search" as
the news feed. Each route answers from its own queue of scripted replies (the last one
is repeated once the queue runs dry) and every request is recorded."""
import http.server
import socketserver
import threading
import time


class Reply:
    def __init__(self, status=200, body=b"", content_type="application/json", stall_before=0.0,
                 stall_body=0.0, declared_length=None, endless=False):
        self.status = status
        self.body = body.encode("utf-8") if isinstance(body, str) else body
        self.content_type = content_type
        self.stall_before = stall_before  # seconds of silence before the status line
        self.stall_body = stall_body  # seconds of silence after half of the body
        self.declared_length = declared_length
        self.endless = endless  # the body again and again, until the client goes away


class SearchServer:
    ROUTES = ("/", "/rss/search")

    def __init__(self):
        self.requests = []  # {"path", "target", "headers"}
        self.queues = {r: [] for r in self.ROUTES}
        self._lock = threading.Lock()
        self._stop = threading.Event()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                path = self.path.split("?", 1)[0]
                with outer._lock:
                    outer.requests.append({"path": path, "target": self.path, "headers": dict(self.headers)})
                    q = outer.queues.get(path)
                    reply = (q.pop(0) if len(q) > 1 else q[0]) if q else Reply(404, b"not found", "text/plain")
                if reply.stall_before:
                    outer._stop.wait(reply.stall_before)
                    return
                self.send_response(reply.status)
                self.send_header("Content-Type", reply.content_type)
                if reply.endless:
                    self.send_header("Connection", "close")
                    self.end_headers()
                    chunk = reply.body * max(1, (1 << 20) // max(1, len(reply.body)))
                    try:
                        while not outer._stop.is_set():
                            self.wfile.write(chunk)
                    except OSError:
                        pass
                    self.close_connection = True
                    return
                length = reply.declared_length if reply.declared_length is not None else len(reply.body)
                self.send_header("Content-Length", str(length))
                self.end_headers()
                if reply.stall_body:
                    half = len(reply.body) // 2
                    self.wfile.write(reply.body[:half])
                    self.wfile.flush()
                    outer._stop.wait(reply.stall_body)
                    return
                self.wfile.write(reply.body)

            def log_message(self, *args):
                pass

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True

        self._server = Server(("127.0.0.1", 0), Handler)
        self.port = self._server.server_address[1]
        # The host name "localhost", so the feed-host test of the link rewriting matches.
        self.url = "http://localhost:%d" % self.port
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def answer(self, *replies):
        """Scripts the instant-answer replies (Reply objects, or dicts/texts as JSON bodies)."""
        self._script("/", replies)

    def feed(self, *replies):
        """Scripts the news-feed replies (Reply objects or RSS texts)."""
        self._script("/rss/search", replies)

    def _script(self, route, replies):
        import json
        out = []
        for r in replies:
            if isinstance(r, Reply):
                out.append(r)
            elif isinstance(r, (dict, list)):
                out.append(Reply(200, json.dumps(r, ensure_ascii=False)))
            else:
                out.append(Reply(200, r, "application/rss+xml"))
        with self._lock:
            self.queues[route] = out

    def requests_to(self, path):
        with self._lock:
            return [r for r in self.requests if r["path"] == path]

    def reset(self):
        with self._lock:
            self.requests.clear()
            for r in self.ROUTES:
                self.queues[r] = []

    def close(self):
        self._stop.set()
        self._server.shutdown()
        self._server.server_close()


def rss(*items):
    """An RSS document holding the given item texts."""
    return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Feed</title>" + "".join(items) + \
        "</channel></rss>"


def item(title, link, published, description=None):
    """One item; published is an aware datetime."""
    import email.utils
    parts = ["<item>", "<title>%s</title>" % title, "<link>%s</link>" % link,
             "<pubDate>%s</pubDate>" % email.utils.format_datetime(published, usegmt=True)]
    if description is not None:
        parts.append("<description>%s</description>" % description)
    parts.append("</item>")
    return "".join(parts)
