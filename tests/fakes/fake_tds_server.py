#!/usr/bin/python3
"""A small SQL Server stand-in speaking TDS 7.4 for tests.

PRELOGIN with the TLS handshake carried inside TDS packets, then the whole session in
TLS (TLS 1.2, as TDS 7.x servers speak it), LOGIN7 with SQL authentication, RPC
sp_executesql and SQL batches, answered from a fixed catalogue of result sets.

Every request is appended to --log as one JSON line (never a password), so tests can
check what reached the server.

Servers that stop answering, for the clients' time limits: --mute answers nothing at all
after the TCP connection; the user "muto" gets no answer to its login; a statement that
reads the table "bloccata" (as if another session held a lock on it) waits until the
client cancels it (attention), and one that also holds "SORDO" ignores the cancel too;
"SELECT n FROM infinito" sends one row every 0.1 s until the client cancels it.

Tables without end, sent as fast as the client reads and never held here: "SELECT n
FROM senza_fine" (small integers) and "SELECT testo FROM senza_fine_larga" (rows of
1,000 characters) until the client cancels; with "SORDO" the cancel is ignored too and
the rows keep coming until the client goes away.

Servers that never stop talking, their messages sent as fast as the client reads:
"SELECT n FROM loquace" answers with ERROR tokens of class 16 (about 1,800 characters
each) until the client cancels it, "SELECT n FROM loquace_info" with INFO tokens of
class 10; with "SORDO" the cancel is ignored and the messages keep coming until the
client goes away. "SELECT n FROM loquace_500" ends after 500 such errors, and
"SELECT n FROM loquace_breve_150" after 150 short ones. The users "loquace" and
"loquace_info" get the same messages without end instead of an answer to their login.
"SELECT n FROM senza_sosta" answers with changes of the current database without end,
tokens that reach none of the client's callbacks, until the client cancels it.
"""
import argparse
import json
import os
import select
import socketserver
import ssl
import struct
import sys
import threading
import time

PKT_SQL_BATCH = 0x01
PKT_RPC = 0x03
PKT_REPLY = 0x04
PKT_ATTENTION = 0x06
PKT_LOGIN7 = 0x10
PKT_PRELOGIN = 0x12

COLLATION = bytes([0x09, 0x04, 0xD0, 0x00, 0x34])  # Latin1_General_CI_AS, code page 1252

log_lock = threading.Lock()


def ucs2(s):
    return s.encode("utf-16-le")


def b_varchar(s):
    return bytes([len(s)]) + ucs2(s)


def us_varchar(s):
    return struct.pack("<H", len(s)) + ucs2(s)


# ---- column types: (TYPE_INFO bytes, value encoder) ------------------------------

def plp(data):
    if data is None:
        return b"\xff" * 8
    out = struct.pack("<Q", len(data))
    if data:
        out += struct.pack("<I", len(data)) + data
    return out + struct.pack("<I", 0)


class Col:
    def __init__(self, name, type_info, encode):
        self.name, self.type_info, self.encode = name, type_info, encode


def fixed(code, fmt):
    # Not nullable: a missing value is sent as zero.
    def enc(v):
        if v is None:
            v = (0,) * (len(fmt) - 1)
        return struct.pack(fmt, *v) if isinstance(v, tuple) else struct.pack(fmt, v)
    return bytes([code]), enc


def intn(size):
    fmt = {1: "<B", 2: "<h", 4: "<i", 8: "<q"}[size]
    return bytes([0x26, size]), lambda v: b"\x00" if v is None else bytes([size]) + struct.pack(fmt, v)


def bitn():
    return bytes([0x68, 1]), lambda v: b"\x00" if v is None else b"\x01" + bytes([1 if v else 0])


def fltn(size):
    fmt = "<f" if size == 4 else "<d"
    return bytes([0x6D, size]), lambda v: b"\x00" if v is None else bytes([size]) + struct.pack(fmt, v)


def moneyn(size):
    def enc(v):  # v: value times 10000, as an integer
        if v is None:
            return b"\x00"
        if size == 4:
            return b"\x04" + struct.pack("<i", v)
        return b"\x08" + struct.pack("<iI", v >> 32, v & 0xFFFFFFFF)
    return bytes([0x6E, size]), enc


def datetimn(size):
    def enc(v):  # (days since 1900, ticks of 1/300 s) or (days, minutes)
        if v is None:
            return b"\x00"
        if size == 4:
            return b"\x04" + struct.pack("<HH", *v)
        return b"\x08" + struct.pack("<iI", *v)
    return bytes([0x6F, size]), enc


def guid():
    return bytes([0x24, 16]), lambda v: b"\x00" if v is None else b"\x10" + v


def decimaln(precision, scale, code=0x6A):
    def enc(v):  # unscaled integer
        if v is None:
            return b"\x00"
        mag = abs(v).to_bytes(16, "little")
        return b"\x11" + bytes([0 if v < 0 else 1]) + mag
    return bytes([code, 17, precision, scale]), enc


def time_bytes(units, scale):
    n = 3 if scale <= 2 else 4 if scale <= 4 else 5
    return units.to_bytes(n, "little"), n


def daten():
    return bytes([0x28]), lambda v: b"\x00" if v is None else b"\x03" + v.to_bytes(3, "little")


def timen(scale):
    def enc(v):
        if v is None:
            return b"\x00"
        tb, n = time_bytes(v, scale)
        return bytes([n]) + tb
    return bytes([0x29, scale]), enc


def datetime2n(scale):
    def enc(v):  # (days since 0001-01-01, time units)
        if v is None:
            return b"\x00"
        tb, n = time_bytes(v[1], scale)
        return bytes([n + 3]) + tb + v[0].to_bytes(3, "little")
    return bytes([0x2A, scale]), enc


def datetimeoffsetn(scale):
    def enc(v):  # (UTC days since 0001-01-01, UTC time units, offset minutes)
        if v is None:
            return b"\x00"
        tb, n = time_bytes(v[1], scale)
        return bytes([n + 5]) + tb + v[0].to_bytes(3, "little") + struct.pack("<h", v[2])
    return bytes([0x2B, scale]), enc


def varbinary(maxlen=8000, code=0xA5):
    return bytes([code]) + struct.pack("<H", maxlen), \
        lambda v: b"\xff\xff" if v is None else struct.pack("<H", len(v)) + v


def varchar(maxlen=8000, code=0xA7):
    def enc(v):
        if v is None:
            return b"\xff\xff"
        b = v.encode("cp1252")
        return struct.pack("<H", len(b)) + b
    return bytes([code]) + struct.pack("<H", maxlen) + COLLATION, enc


def nvarchar(maxlen=8000, code=0xE7):
    def enc(v):
        if maxlen == 0xFFFF:
            return plp(None if v is None else ucs2(v))
        if v is None:
            return b"\xff\xff"
        b = ucs2(v)
        return struct.pack("<H", len(b)) + b
    return bytes([code]) + struct.pack("<H", maxlen) + COLLATION, enc


def xml():
    return bytes([0xF1, 0x00]), lambda v: plp(None if v is None else ucs2(v))


def udt():
    info = bytes([0xF0]) + struct.pack("<H", 0xFFFF) + b_varchar("master") + b_varchar("sys") + \
        b_varchar("hierarchyid") + us_varchar("Microsoft.SqlServer.Types.SqlHierarchyId")
    return info, lambda v: plp(v)


def text_type(code):
    unicode_ = code == 0x63
    info = bytes([code]) + struct.pack("<i", 0x7FFFFFFF)
    if code != 0x22:
        info += COLLATION
    info += b"\x01" + us_varchar("t")  # table name in one part

    def enc(v):
        if v is None:
            return b"\x00"
        data = ucs2(v) if unicode_ else (v if isinstance(v, bytes) else v.encode("cp1252"))
        return b"\x10" + b"\x00" * 16 + b"\x00" * 8 + struct.pack("<i", len(data)) + data
    return info, enc


def variant():
    def enc(v):  # holds an nvarchar
        if v is None:
            return b"\x00\x00\x00\x00"
        data = ucs2(v)
        body = bytes([0xE7, 7]) + COLLATION + struct.pack("<H", 8000) + data
        return struct.pack("<I", len(body)) + body
    return bytes([0x62]) + struct.pack("<I", 8016), enc


def col(name, spec):
    return Col(name, spec[0], spec[1])


# ---- the catalogue -----------------------------------------------------------------

DAYS_1900_FROM_0001 = 693595  # days from 0001-01-01 to 1900-01-01

ALL_TYPES = [
    col("c_bit", bitn()),
    col("c_tinyint", intn(1)),
    col("c_smallint", intn(2)),
    col("c_int", intn(4)),
    col("c_bigint", intn(8)),
    col("c_int4", fixed(0x38, "<i")),
    col("c_real", fltn(4)),
    col("c_float", fltn(8)),
    col("c_money", moneyn(8)),
    col("c_smallmoney", moneyn(4)),
    col("c_decimal", decimaln(10, 2)),
    col("c_numeric", decimaln(38, 0, 0x6C)),
    col("c_datetime", datetimn(8)),
    col("c_smalldatetime", datetimn(4)),
    col("c_datetime_fixed", fixed(0x3D, "<iI")),
    col("c_date", daten()),
    col("c_time", timen(7)),
    col("c_datetime2", datetime2n(7)),
    col("c_dto", datetimeoffsetn(7)),
    col("c_guid", guid()),
    col("c_varbinary", varbinary()),
    col("c_image", text_type(0x22)),
    col("c_varchar", varchar()),
    col("c_nvarchar", nvarchar()),
    col("c_nvarcharmax", nvarchar(0xFFFF)),
    col("c_text", text_type(0x23)),
    col("c_ntext", text_type(0x63)),
    col("c_xml", xml()),
    col("c_udt", udt()),
    col("c_variant", variant()),
]

ALL_TYPES_ROW = [
    True, 255, -32768, -2147483648, 9007199254740993, 7,
    1.5, 2.25,
    -12345678901234,  # -1234567890.1234
    1234567,  # 123.4567
    12345,  # 123.45
    10 ** 37 + 1,
    (45000, 300 * 3661 + 150),  # 2023-03-17 01:01:01.500
    (45000, 61),  # 2023-03-17 01:01
    (45000, 300 * 45296 + 1),  # 12:34:56 and one tick
    DAYS_1900_FROM_0001 + 45000,
    (13 * 3600 + 14 * 60 + 15) * 10 ** 7 + 1234560,  # 13:14:15.123456
    (DAYS_1900_FROM_0001 + 45000, (23 * 3600 + 59 * 60 + 59) * 10 ** 7 + 1),  # 100 ns
    (DAYS_1900_FROM_0001 + 45000, (22 * 3600 + 30 * 60) * 10 ** 7, 120),  # UTC 22:30, +02:00
    bytes.fromhex("33221100554477668899aabbccddeeff"),
    b"\x01\x02\x03",
    b"\xff\x00",
    "caffè",
    "città ✓",
    "lungo " * 3000,
    "testo",
    "testo ñ",
    "<a>1</a>",
    b"\x5a\xc0",
    "variante",
]

TABLES = [("dbo", "Clienti", "BASE TABLE"), ("dbo", "O'Brien", "BASE TABLE"), ("sales", "Ordini", "BASE TABLE"),
          ("dbo", "VistaClienti", "VIEW")]

COLUMNS = {
    ("dbo", "O'Brien"): [("id", "int", None, "NO", None), ("nome", "nvarchar", 50, "YES", "('x')")],
    ("dbo", "Clienti"): [("id", "int", None, "NO", None), ("email", "varchar", 200, "YES", None)],
}


def result_set(cols, rows):
    return ("rows", cols, rows)


def catalogue(statement, params):
    s = statement.strip()
    if "INFORMATION_SCHEMA.TABLES" in s:
        cols = [col("Schema", nvarchar(256)), col("Table", nvarchar(256)), col("Type", varchar(20))]
        return [result_set(cols, [list(t) for t in TABLES])]
    if "INFORMATION_SCHEMA.COLUMNS" in s:
        key = (params.get("@schema"), params.get("@table"))
        cols = [col("Column", nvarchar(256)), col("Type", nvarchar(256)), col("MaxLength", intn(4)),
                col("Nullable", varchar(3)), col("Default", nvarchar(8000))]
        return [result_set(cols, [list(r) for r in COLUMNS.get(key, [])])]
    if s == "SELECT * FROM all_types":
        return [result_set(ALL_TYPES, [ALL_TYPES_ROW, [None] * len(ALL_TYPES)])]
    if s == "SELECT 1 AS a; SELECT 2 AS b":
        return [result_set([col("a", intn(4))], [[1]]), result_set([col("b", intn(4))], [[2]])]
    if s == "DECLARE @x int; SELECT 5 AS n":
        return [("done",), result_set([col("n", intn(4))], [[5]])]
    if s == "DECLARE @x int":
        return [("done",)]
    if s.lower() == "select 1 as n":
        return [result_set([col("n", intn(4))], [[1]])]
    if s == "SELECT 1 AS same, 2 AS same":
        return [result_set([col("same", intn(4)), col("same", intn(4))], [[1, 2]])]
    if s == "SELECT * FROM empty_table":
        return [result_set([col("id", intn(4)), col("name", nvarchar(100))], [])]
    if s == "SELECT * FROM missing":
        return [("error", 208, 1, 16, "Invalid object name 'missing'.")]
    if s == "SELECT 1 AS n; SELECT * FROM missing":
        return [result_set([col("n", intn(4))], [[1]]), ("error", 208, 1, 16, "Invalid object name 'missing'.")]
    if s.startswith("SELECT '") and s.endswith("' AS echo"):
        return [result_set([col("echo", nvarchar(0xFFFF))], [[s[8:-9].replace("''", "'")]])]
    if s == "SELECT n FROM loquace_500":
        return [("errors", [chatter(n, 16, "sp_executesql") for n in range(1, 501)])]
    if s == "SELECT n FROM loquace_breve_150":
        return [("errors", [error_token(50000, 1, 16, "Avviso %d." % n, "sp_executesql")
                            for n in range(1, 151)])]
    if s.lower().startswith("set "):
        return [("done",)]
    return [("error", 102, 1, 15, "Incorrect syntax near '%s'." % s[:20])]


# ---- tokens ------------------------------------------------------------------------

DONE_MORE, DONE_ERROR, DONE_COUNT = 0x1, 0x2, 0x10


def done_token(token, status, count=0):
    return bytes([token]) + struct.pack("<HHQ", status, 0xC1 if count else 0, count)


def error_token(number, state, cls, msg, proc=""):
    body = struct.pack("<iBB", number, state, cls) + us_varchar(msg) + b_varchar("FAKESQL") + b_varchar(proc) + \
        struct.pack("<i", 1)
    return b"\xaa" + struct.pack("<H", len(body)) + body


def info_token(number, state, cls, msg, proc=""):
    return b"\xab" + error_token(number, state, cls, msg, proc)[1:]


def chatter(n, cls, proc=""):
    """One message of a server that never stops talking: 1,800 characters."""
    text = ("Messaggio %d: " % n + "il server continua a parlare senza fermarsi. " * 45)[:1800]
    return (error_token if cls > 10 else info_token)(50000, 1, cls, text, proc)


def database_change(n):
    env = bytes([1]) + b_varchar("negozio_%d" % (n % 2)) + b_varchar("negozio_%d" % ((n + 1) % 2))
    return b"\xe3" + struct.pack("<H", len(env)) + env


def colmetadata(cols):
    out = b"\x81" + struct.pack("<H", len(cols))
    for c in cols:
        out += struct.pack("<IH", 0, 0x0001) + c.type_info + b_varchar(c.name)
    return out


def row_token(cols, values):
    return b"\xd1" + b"".join(c.encode(v) for c, v in zip(cols, values))


def render(parts, in_proc):
    out = b""
    inner = 0xFF if in_proc else 0xFD
    failed = False
    for i, p in enumerate(parts):
        last = i == len(parts) - 1
        more = 0 if (last and not in_proc) else DONE_MORE
        if p[0] == "rows":
            _, cols, rows = p
            out += colmetadata(cols) + b"".join(row_token(cols, r) for r in rows)
            out += done_token(inner, more | DONE_COUNT, len(rows))
        elif p[0] == "done":
            out += done_token(inner, more)
        elif p[0] == "errors":
            out += b"".join(p[1]) + done_token(inner, more | DONE_ERROR)
            failed = True
        elif p[0] == "error":
            _, number, state, cls, msg = p
            out += error_token(number, state, cls, msg, "sp_executesql" if in_proc else "")
            out += done_token(inner, more | DONE_ERROR)
            failed = True
    if in_proc:
        out += b"\x79" + struct.pack("<i", 1 if failed else 0)
        out += done_token(0xFE, DONE_ERROR if failed else 0)
    return out


# ---- the connection ----------------------------------------------------------------

class Handler(socketserver.BaseRequestHandler):
    def setup(self):
        self.last_kind = None  # what this connection did last, for its "closed" entry
        self.tls = None
        self.rbuf = b""
        self.packet_size = 4096

    def log(self, entry):
        if entry["kind"] == "closed":
            entry["after"] = self.last_kind
        self.last_kind = entry["kind"]
        if not self.server.log_path:
            return
        with log_lock, open(self.server.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    # Raw or TLS byte stream.
    def recv_exact(self, n):
        while len(self.rbuf) < n:
            if self.tls is None:
                data = self.request.recv(65536)
            else:
                obj, inc, _ = self.tls
                try:
                    data = obj.read(65536)
                except ssl.SSLWantReadError:
                    raw = self.request.recv(65536)
                    if not raw:
                        raise EOFError()
                    inc.write(raw)
                    continue
                except (ssl.SSLZeroReturnError, ssl.SSLEOFError):
                    raise EOFError()
            if not data:
                raise EOFError()
            self.rbuf += data
        out, self.rbuf = self.rbuf[:n], self.rbuf[n:]
        return out

    def reply_packet(self, payload, last):
        """One reply packet around `payload`, the last of its message when `last`."""
        head = struct.pack(">BBHHBB", PKT_REPLY, 0x01 if last else 0x00, len(payload) + 8, 0, 1, 0)
        self.send_bytes(head + payload)

    def send_bytes(self, data):
        if self.tls is None:
            self.request.sendall(data)
        else:
            obj, _, outb = self.tls
            obj.write(data)
            self.request.sendall(outb.read())

    def read_packet(self):
        hdr = self.recv_exact(8)
        typ, status, length = hdr[0], hdr[1], struct.unpack(">H", hdr[2:4])[0]
        return typ, status, self.recv_exact(length - 8)

    def read_message(self):
        typ, status, payload = self.read_packet()
        while not status & 0x01:
            _, status, more = self.read_packet()
            payload += more
        return typ, payload

    def send_message(self, typ, payload):
        chunk = self.packet_size - 8
        pieces = [payload[i:i + chunk] for i in range(0, len(payload), chunk)] or [b""]
        out = b""
        for i, p in enumerate(pieces):
            status = 0x01 if i == len(pieces) - 1 else 0x00
            out += struct.pack(">BBHHBB", typ, status, len(p) + 8, 0, (i + 1) % 256, 0) + p
        self.send_bytes(out)

    def handle(self):
        try:
            self.serve()
        except (EOFError, ConnectionError, ssl.SSLError) as e:
            self.log({"kind": "closed", "reason": type(e).__name__ + ": " + str(e)})

    def ignore_until_closed(self):
        """Reads and drops whatever the client sends; the client has to give up."""
        while True:
            typ, _ = self.read_message()
            self.log({"kind": "ignored", "type": typ})

    def wait_for_attention(self, deaf):
        """A statement that never ends on its own: only a cancel from the client stops it."""
        while True:
            typ, _ = self.read_message()
            if typ != PKT_ATTENTION:
                self.log({"kind": "ignored", "type": typ})
                continue
            self.log({"kind": "attention", "answered": not deaf})
            if not deaf:
                self.send_message(PKT_REPLY, done_token(0xFD, 0x20))
                return

    def stream_until_attention(self):
        """Rows that never stop coming, each in a packet of its own, until a cancel."""
        cols = [col("n", intn(4))]

        # The first row goes with the metadata, whenever the cancel comes.
        self.reply_packet(colmetadata(cols) + row_token(cols, [1]), False)
        n = 1
        while True:
            readable, _, _ = select.select([self.request], [], [], 0.1)
            if readable or self.rbuf:
                typ, _ = self.read_message()
                if typ == PKT_ATTENTION:
                    self.log({"kind": "attention", "answered": True, "rows": n})
                    self.reply_packet(done_token(0xFD, 0x20), True)
                    return
                self.log({"kind": "ignored", "type": typ})
                continue
            n += 1
            self.reply_packet(row_token(cols, [n]), False)

    def heed_cancel(self, deaf, pending, counted, logged):
        """Reads what the client sent meanwhile, without waiting: the first cancel (`logged`
        false) is logged with `counted` and, unless deaf, answered with what is pending (it
        ends at a token's end) and the DONE that says so; anything else is logged as ignored.
        Gives whether the stream ends, and whether a cancel has been logged."""
        readable, _, _ = select.select([self.request], [], [], 0)
        if not (readable or self.rbuf):
            return False, logged
        typ, _ = self.read_message()
        if typ != PKT_ATTENTION:
            self.log({"kind": "ignored", "type": typ})
            return False, logged
        if logged:
            return False, True
        self.log({"kind": "attention", "answered": not deaf, **counted})
        if deaf:
            return False, True
        if pending:
            self.reply_packet(pending, False)
        self.reply_packet(done_token(0xFD, 0x20), True)
        return True, True

    def stream_endless(self, cols, value, deaf):
        """Rows made one packet at a time until a cancel (or, deaf, until the client goes
        away): whole rows in each packet, as many as fit."""
        room = self.packet_size - 8

        pending = colmetadata(cols)
        n = 0
        logged = False
        while True:
            stop, logged = self.heed_cancel(deaf, pending, {"rows": n}, logged)
            if stop:
                return
            while True:
                n += 1
                row = row_token(cols, [value(n)])
                if len(pending) + len(row) > room:
                    break
                pending += row
            self.reply_packet(pending, False)
            pending = row

    def flood(self, cls, deaf, attention=True, token=None):
        """Messages without end, whole tokens split over packets as the bytes fall, until
        a cancel (or, deaf or at a login, until the client goes away)."""
        room = self.packet_size - 8

        pending = b""
        n = 0
        logged = False
        while True:
            if attention:
                stop, logged = self.heed_cancel(deaf, pending, {"messages": n}, logged)
                if stop:
                    return
            while len(pending) < room:
                n += 1
                pending += token(n) if token else chatter(n, cls)
            self.reply_packet(pending[:room], False)
            pending = pending[room:]

    def serve(self):
        if self.server.mute:
            self.log({"kind": "connected"})
            while self.request.recv(65536):
                pass
            raise EOFError("client closed")
        typ, payload = self.read_message()
        if typ != PKT_PRELOGIN:
            return
        client_enc = self.prelogin_option(payload, 0x01)
        self.log({"kind": "prelogin", "encryption": client_enc[0] if client_enc else None})
        # Version 16.0, encryption on for the whole session.
        opts = [(0x00, bytes([16, 0, 0x10, 0x00, 0, 0])), (0x01, b"\x01"), (0x02, b"\x00"), (0x03, b""),
                (0x04, b"\x00")]
        head_len = 5 * len(opts) + 1
        head, body = b"", b""
        for tok, data in opts:
            head += struct.pack(">BHH", tok, head_len + len(body), len(data))
            body += data
        self.send_message(PKT_REPLY, head + b"\xff" + body)
        if not client_enc or client_enc[0] not in (0x01, 0x03):
            self.log({"kind": "refused", "reason": "client did not ask for encryption"})
            return
        self.handshake()

        typ, payload = self.read_message()
        if typ != PKT_LOGIN7:
            return
        if not self.login(payload):
            return
        while True:
            typ, payload = self.read_message()
            if typ == PKT_RPC:
                self.rpc(payload)
            elif typ == PKT_SQL_BATCH:
                self.batch(payload)
            elif typ == PKT_ATTENTION:
                self.send_message(PKT_REPLY, done_token(0xFD, 0x20))
            else:
                return

    @staticmethod
    def prelogin_option(payload, token):
        i = 0
        while i < len(payload) and payload[i] != 0xFF:
            tok, off, ln = struct.unpack(">BHH", payload[i:i + 5])
            if tok == token:
                return payload[off:off + ln]
            i += 5
        return None

    def handshake(self):
        inc, outb = ssl.MemoryBIO(), ssl.MemoryBIO()
        obj = self.server.ssl_context.wrap_bio(inc, outb, server_side=True)
        while True:
            try:
                obj.do_handshake()
                done = True
            except ssl.SSLWantReadError:
                done = False
            data = outb.read()
            if data:
                self.send_message(PKT_PRELOGIN, data)
            if done:
                break
            _, _, payload = self.read_packet()
            inc.write(payload)
        self.log({"kind": "tls", "version": obj.version()})
        self.tls = (obj, inc, outb)

    def login(self, p):
        fields = {}
        names = ["host", "user", "password", "app", "server", "ext", "library", "language", "database"]
        for i, name in enumerate(names):
            off, ln = struct.unpack("<HH", p[36 + 4 * i:40 + 4 * i])
            raw = p[off:off + 2 * ln]
            if name == "password":
                raw = bytes((((b ^ 0xA5) << 4) & 0xF0) | ((b ^ 0xA5) >> 4) for b in raw)
            fields[name] = raw.decode("utf-16-le", "replace")
        tds_version = struct.unpack("<I", p[4:8])[0]
        self.packet_size = max(512, min(struct.unpack("<I", p[8:12])[0] or 4096, 32767))
        ok = self.server.users.get(fields["user"]) == fields["password"]
        if fields["user"] == "muto":
            self.log({"kind": "login", "user": fields["user"], "database": fields["database"], "answered": False})
            self.ignore_until_closed()
            return False
        if fields["user"] in ("loquace", "loquace_info"):
            self.log({"kind": "login", "user": fields["user"], "database": fields["database"], "flood": True})
            self.flood(10 if fields["user"] == "loquace_info" else 16, deaf=True, attention=False)
            return False
        if fields["user"] == "lento":
            # Lets a test look at the client while it waits for the login, until it is done.
            deadline = time.monotonic() + 120
            while self.server.hold_login and not os.path.exists(self.server.hold_login) and time.monotonic() < deadline:
                time.sleep(0.02)
        self.log({"kind": "login", "user": fields["user"], "database": fields["database"], "app": fields["app"],
                  "tds_version": "%08x" % tds_version, "accepted": ok})
        if not ok:
            msg = "Login failed for user '%s'." % fields["user"]
            self.send_message(PKT_REPLY, error_token(18456, 1, 14, msg) + done_token(0xFD, DONE_ERROR))
            return False
        db = fields["database"] or "master"
        env = bytes([1]) + b_varchar(db) + b_varchar("master")
        env_token = b"\xe3" + struct.pack("<H", len(env)) + env
        size = str(self.packet_size)
        env2 = bytes([4]) + b_varchar(size) + b_varchar(size)
        env2_token = b"\xe3" + struct.pack("<H", len(env2)) + env2
        ack = b"\x01" + bytes([0x74, 0x00, 0x00, 0x04]) + b_varchar("Fake SQL") + bytes([16, 0, 0, 1])
        ack_token = b"\xad" + struct.pack("<H", len(ack)) + ack
        self.send_message(PKT_REPLY, env_token + ack_token + env2_token + done_token(0xFD, 0))
        return True

    @staticmethod
    def skip_headers(p):
        total = struct.unpack("<I", p[:4])[0]
        return p[total:]

    def rpc(self, p):
        p = self.skip_headers(p)
        i = 0
        namelen = struct.unpack("<H", p[0:2])[0]
        if namelen == 0xFFFF:
            proc = {10: "sp_executesql"}.get(struct.unpack("<H", p[2:4])[0], "?")
            i = 4
        else:
            proc = p[2:2 + 2 * namelen].decode("utf-16-le")
            i = 2 + 2 * namelen
        i += 2  # option flags
        params = []
        while i < len(p) and p[i] not in (0x80, 0xFF):
            nlen = p[i]
            name = p[i + 1:i + 1 + 2 * nlen].decode("utf-16-le")
            i += 1 + 2 * nlen
            i += 1  # status
            value, wire, i = self.read_param(p, i)
            params.append((name, wire, value))
        self.log({"kind": "rpc", "proc": proc, "params": [{"name": n, "type": w, "value": v} for n, w, v in params]})
        if proc.lower() != "sp_executesql" or not params:
            self.send_message(PKT_REPLY, render([("error", 2812, 62, 16, "Could not find stored procedure.")], True))
            return
        statement = params[0][2] or ""
        named = {n: v for n, _, v in params[2:]}
        if statement == "SELECT n FROM infinito":
            self.stream_until_attention()
            return
        endless = {"SELECT n FROM senza_fine": ([col("n", intn(4))], lambda n: n),
                   "SELECT testo FROM senza_fine_larga": ([col("testo", nvarchar(8000))],
                                                          lambda n: ("%d " % n + "dato riservato " * 70)[:1000])}
        for start, (cols, value) in endless.items():
            if statement.startswith(start):
                self.stream_endless(cols, value, deaf="SORDO" in statement.upper())
                return
        if statement.startswith("SELECT n FROM senza_sosta"):
            self.flood(0, deaf="SORDO" in statement.upper(), token=database_change)
            return
        for start, cls in (("SELECT n FROM loquace_info", 10), ("SELECT n FROM loquace", 16)):
            if statement.startswith(start) and not statement.startswith(("SELECT n FROM loquace_500",
                                                                          "SELECT n FROM loquace_breve")):
                self.flood(cls, deaf="SORDO" in statement.upper())
                return
        if "FROM BLOCCATA" in statement.upper():
            self.wait_for_attention(deaf="SORDO" in statement.upper())
            return
        self.send_message(PKT_REPLY, render(catalogue(statement, named), True))

    @staticmethod
    def read_param(p, i):
        t = p[i]
        i += 1
        if t in (0xE7, 0xEF, 0xA7, 0xAF):
            maxlen = struct.unpack("<H", p[i:i + 2])[0]
            i += 2 + 5
            if maxlen == 0xFFFF:
                total = struct.unpack("<Q", p[i:i + 8])[0]
                i += 8
                if total == 0xFFFFFFFFFFFFFFFF:
                    return None, "%02x" % t, i
                data = b""
                while True:
                    n = struct.unpack("<I", p[i:i + 4])[0]
                    i += 4
                    if n == 0:
                        break
                    data += p[i:i + n]
                    i += n
            else:
                n = struct.unpack("<H", p[i:i + 2])[0]
                i += 2
                if n == 0xFFFF:
                    return None, "%02x" % t, i
                data = p[i:i + n]
                i += n
            text = data.decode("utf-16-le") if t in (0xE7, 0xEF) else data.decode("cp1252")
            return text, "%02x" % t, i
        if t in (0x63, 0x23):
            i += 4 + 5
            n = struct.unpack("<i", p[i:i + 4])[0]
            i += 4
            if n < 0:
                return None, "%02x" % t, i
            data = p[i:i + n]
            i += n
            return (data.decode("utf-16-le") if t == 0x63 else data.decode("cp1252")), "%02x" % t, i
        if t == 0x26:
            i += 1
            n = p[i]
            i += 1
            return int.from_bytes(p[i:i + n], "little", signed=True) if n else None, "26", i + n
        raise ValueError("parameter type %02x not supported by the fake" % t)

    def batch(self, p):
        text = self.skip_headers(p).decode("utf-16-le")
        self.log({"kind": "batch", "text": text})
        self.send_message(PKT_REPLY, render(catalogue(text, {}), False))


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=1433)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--user", action="append", default=[], help="NAME:PASSWORD")
    ap.add_argument("--log")
    ap.add_argument("--mute", action="store_true", help="accept connections and never answer")
    ap.add_argument("--hold-login", help="the login of the user lento waits until this file exists")
    args = ap.parse_args()
    srv = Server((args.host, args.port), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.maximum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(args.cert, args.key)
    srv.ssl_context = ctx
    srv.users = dict(u.split(":", 1) for u in args.user)
    srv.log_path = args.log
    srv.mute = args.mute
    srv.hold_login = args.hold_login
    sys.stdout.write("ready\n")
    sys.stdout.flush()
    # Nothing more goes to stdout: the starter may stop reading it.
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 1)
    srv.serve_forever()


if __name__ == "__main__":
    main()
