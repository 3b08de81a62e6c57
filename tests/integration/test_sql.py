#!/usr/bin/python3
"""The SQL commands (and the SQL tools through execute_tool) against the fake TDS server.

Runs itself in a network namespace of its own, where the fake listens on 127.0.0.1:1433.
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

SRC = os.environ.get("CORVANE_SOURCE", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BUILD = os.environ.get("CORVANE_BUILD", os.path.join(SRC, "build"))
sys.path.insert(0, os.path.join(SRC, "tests", "fakes"))
import tds_fixture  # noqa: E402
import host as async_host  # noqa: E402

PASSWORD = "s3gr3t0!"
USER = "corvane"


HOSTS = "127.0.0.1 localhost\n::1 localhost\n127.0.0.3 selfsigned.test\n"


def reexec_in_namespace():
    """Own network namespace (port 1433 and loopback only) and mount namespace (a hosts
    file that names the second fake)."""
    if os.environ.get("CORVANE_SQL_NETNS") == "1":
        return
    hosts = tempfile.NamedTemporaryFile("w", prefix="corvane-hosts-", delete=False)
    hosts.write(HOSTS)
    hosts.close()
    env = dict(os.environ, CORVANE_SQL_NETNS="1")
    cmd = "ip link set lo up && mount --bind %s /etc/hosts && exec /usr/bin/python3 %s" % (
        repr_arg(hosts.name), " ".join(map(repr_arg, [os.path.abspath(__file__)] + sys.argv[1:])))
    try:
        rc = subprocess.call(["unshare", "--net", "--mount", "--fork", "bash", "-c", cmd], env=env)
    finally:
        os.unlink(hosts.name)
    sys.exit(rc)


def repr_arg(a):
    return "'" + a.replace("'", "'\\''") + "'"


class Host(async_host.Host):
    """One host for the whole class; `call` gives the whole answer message."""

    def __init__(self, ca_file, runtime_dir):
        super().__init__(["--endpoint", "sql_ca_file=" + ca_file], env=dict(os.environ, XDG_RUNTIME_DIR=runtime_dir),
                         stderr=None)

    def call(self, cmd, args=None):
        return self.answer(cmd, args, timeout=None)

    def ok(self, cmd, args=None):
        return super().ok(cmd, args, timeout=None)

    def error(self, cmd, args=None):
        return super().error(cmd, args, timeout=None)

    def close(self):
        super().close(timeout=20)


def refusal(word):
    return "Query non permessa: contiene operazione di scrittura '%s'. Solo SELECT è consentito." % word


START = "Query non permessa: deve iniziare con SELECT, WITH o DECLARE."
LINE_END = "Query non permessa: commento '--' con un fine riga ambiguo (CR senza LF, VT, FF, NEL, U+2028 o U+2029)."
AZZERA = "SELECT 1 AS uno\ndbo.AzzeraSaldi @conferma = 1"

# Texts the guard and the server could read differently, and their verdicts (None: the
# text passes the guard and reaches the server unchanged).
GUARD_CASES = [
    # A "--" comment that a line end other than LF or CRLF may end for one reader only.
    ("-- report\u2028" + AZZERA, LINE_END),
    ("-- report\u2029" + AZZERA, LINE_END),
    ("-- report\u0085" + AZZERA, LINE_END),
    ("-- report\x0b" + AZZERA, LINE_END),
    ("-- report\x0c" + AZZERA, LINE_END),
    ("-- report\r" + AZZERA, LINE_END),
    ("-- x\rDROP TABLE t\nSELECT 1", LINE_END),
    ("-- report\r\nSELECT 1 AS uno\r\nFROM dbo.Clienti", None),
    ("-- report\nSELECT 1 AS uno", None),
    # Comments read as blanks.
    ("SELECT Id/**/INTO dbo.Copia FROM dbo.Clienti", refusal("SELECT INTO")),
    ("SELECT 1/**/SHUTDOWN WITH NOWAIT", refusal("SHUTDOWN")),
    ("SELECT 1/**/GRANT CONTROL TO u", refusal("GRANT")),
    ("SELECT 1/**/KILL 52", refusal("KILL")),
    ("SELECT 1/* a */BACKUP DATABASE d TO DISK = 'x'", refusal("BACKUP")),
    ("/* intestazione */ SELECT 1 AS uno", None),
    # Statements that change state under words of their own.
    ("SELECT 1; RECONFIGURE WITH OVERRIDE", refusal("RECONFIGURE")),
    ("SELECT 1; SETUSER 'dbo'", refusal("SETUSER")),
    ("SELECT 1; RECEIVE TOP (1) * FROM dbo.Coda", refusal("RECEIVE")),
    ("SELECT 1; DISABLE TRIGGER ALL ON DATABASE", refusal("DISABLE TRIGGER")),
    ("SELECT 1; ENABLE  TRIGGER trg ON dbo.Clienti", refusal("ENABLE TRIGGER")),
    ("DECLARE @h uniqueidentifier; SEND ON CONVERSATION @h (N'x')", refusal("SEND ON CONVERSATION")),
    ("DECLARE @h uniqueidentifier; BEGIN DIALOG CONVERSATION @h FROM SERVICE a TO SERVICE 'b'",
     refusal("BEGIN DIALOG")),
    ("DECLARE @h uniqueidentifier; BEGIN CONVERSATION TIMER (@h) TIMEOUT = 60", refusal("BEGIN CONVERSATION")),
    ("DECLARE @h uniqueidentifier; END CONVERSATION @h", refusal("END CONVERSATION")),
    ("SELECT NEXT VALUE FOR dbo.Numeri", refusal("NEXT VALUE FOR")),
    ("SELECT 1; CHECKPOINT", refusal("CHECKPOINT")),
    ("SELECT 1; begin tran", refusal("BEGIN TRAN")),
    ("SELECT 1; BEGIN TRANSACTION", refusal("BEGIN TRANSACTION")),
    ("SELECT * FROM OPENQUERY(remoto, 'SELECT 1')", refusal("OPENQUERY")),
    ("SELECT * FROM OPENDATASOURCE('MSOLEDBSQL', 'Data Source=remoto').d.dbo.t", refusal("OPENDATASOURCE")),
    ("SELECT * FROM OPENROWSET('MSOLEDBSQL', 'Server=remoto;', 'SELECT 1')", refusal("OPENROWSET")),
    # Literals, quoted and bracketed names and comments keep their words.
    ("SELECT * FROM [Backup]", None),
    ("SELECT [Receive], [Checkpoint], \"OpenQuery\" FROM dbo.Clienti", None),
    ("SELECT 'BEGIN TRAN' AS a, N'RECONFIGURE' AS b -- KILL 52", None),
    ("SELECT 1 AS uno /* SETUSER /* annidato */ CHECKPOINT */", None),
    # A procedure whose name only begins like a reading statement.
    ("WithdrawFunds @amount = 1000", START),
    ("Selection_Reset 1", START),
    ("DeclareWinner @id = 5", START),
    ("SELECT*FROM dbo.Clienti", None),
    ("  select Withdrawn, Selection FROM dbo.Clienti", None),
    ("DECLARE @n int = 1; SELECT @n", None),
    ("WITH c AS (SELECT 1 AS a) SELECT * FROM c", None),
    # Statements that change state, or hold a server worker, without any earlier word.
    ("SELECT 1; ADD SENSITIVITY CLASSIFICATION TO dbo.Clienti.email WITH (LABEL = 'x')",
     refusal("ADD SENSITIVITY CLASSIFICATION")),
    ("SELECT 1; ADD SIGNATURE TO dbo.p BY CERTIFICATE c", refusal("ADD SIGNATURE")),
    ("SELECT 1; ADD COUNTER /* c */ SIGNATURE TO dbo.p BY CERTIFICATE c", refusal("ADD COUNTER SIGNATURE")),
    ("DECLARE @h uniqueidentifier, @g uniqueidentifier; MOVE CONVERSATION @h TO @g", refusal("MOVE CONVERSATION")),
    ("SELECT 1; BEGIN DISTRIBUTED TRAN", refusal("BEGIN DISTRIBUTED TRAN")),
    ("SELECT 1; begin distributed\ntransaction", refusal("BEGIN DISTRIBUTED TRANSACTION")),
    ("SELECT 1; RAISERROR('x', 10, 1) WITH NOWAIT, LOG", refusal("RAISERROR WITH LOG")),
    ("SELECT 1; WAITFOR DELAY '24:00'", refusal("WAITFOR")),
    ("SELECT 1;waitfor/**/time '23:59'", refusal("WAITFOR")),
    ("SELECT 'WAITFOR DELAY' AS a", None),
    # Where the server's reader splits what the guard would read as one.
    ("-- report\0" + AZZERA, "Query non permessa: commento '--' con un carattere NUL (U+0000)."),
    ("SELECT * INTO#copia FROM dbo.Clienti", refusal("SELECT INTO")),
    ("SELECT 1KILL 52", refusal("KILL")),
    # Functions that open a path the query names, a share on any host included.
    ("SELECT * FROM sys.fn_xe_file_target_read_file('\\\\' + (SELECT TOP 1 name FROM sys.databases) + "
     "'.host.example\\s\\x.xel', NULL, NULL, NULL)", refusal("FN_XE_FILE_TARGET_READ_FILE")),
    ("SELECT * FROM [sys].[fn_get_audit_file]('\\\\h\\s\\*.sqlaudit', DEFAULT, DEFAULT)",
     refusal("FN_GET_AUDIT_FILE")),
    ("SELECT * FROM fn_trace_gettable('\\\\h\\s\\x.trc', DEFAULT)", refusal("FN_TRACE_GETTABLE")),
    ("SELECT * FROM sys . /* c */ dm_os_file_exists('\\\\h\\s\\x')", refusal("DM_OS_FILE_EXISTS")),
    ("SELECT * FROM sys.dm_os_enumerate_filesystem('\\\\h\\s', '*')", refusal("DM_OS_ENUMERATE_FILESYSTEM")),
    ("SELECT * FROM fn_dump_dblog(NULL, NULL, N'DISK', 1, N'\\\\h\\s\\b.bak', DEFAULT)", refusal("FN_DUMP_DBLOG")),
    ("SELECT name FROM sys.databases WHERE name <> 'fn_get_audit_file'", None),
    ("SELECT * FROM sys.tables", None),
    ("SELECT * FROM INFORMATION_SCHEMA.TABLES", None),
    # The refusals that held before.
    ("DELETE FROM t", refusal("DELETE")),
    ("SELECT '--'; DROP TABLE t", refusal("DROP")),
    ("SELECT * INTO copia FROM t", refusal("SELECT INTO")),
    ("SELECT 1 /* DROP TABLE t */; EXEC dbo.p", refusal("EXEC")),
    ("(SELECT 1)", START),
]


def connect_args(server="localhost", password=PASSWORD, trust=None, database="negozio"):
    a = {"server": server, "database": database, "authMethod": "sql", "username": USER, "password": password}
    if trust is not None:
        a["trustServerCertificate"] = trust
    return a


class SqlAgainstFake(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="corvane-sql-test-")
        cls.runtime = os.path.join(cls.dir, "runtime")
        os.mkdir(cls.runtime, 0o700)
        tds_fixture.make_certs(cls.dir)
        users = ("%s:%s" % (USER, PASSWORD), "lento:%s" % PASSWORD)
        cls.fake = tds_fixture.FakeTds(cls.dir, "server", users=users)
        cls.self_signed = tds_fixture.FakeTds(cls.dir, "self", users=users, host="127.0.0.3")
        cls.host = Host(os.path.join(cls.dir, "ca.pem"), cls.runtime)
        cls.conn = cls.host.ok("sql_connect", connect_args())

    @classmethod
    def tearDownClass(cls):
        # Nothing the host keeps there holds the password.
        for root, _, files in os.walk(cls.runtime):
            for f in files:
                with open(os.path.join(root, f), "rb") as fh:
                    assert PASSWORD.encode() not in fh.read(), f
        cls.host.close()
        cls.fake.stop()
        cls.self_signed.stop()
        # Every host that logged in here has ended and taken its private folder with it.
        left = os.listdir(cls.runtime)
        shutil.rmtree(cls.dir)
        assert left == [], left

    def query(self, text, **extra):
        return self.host.ok("sql_query", dict({"connectionId": self.conn, "query": text}, **extra))

    def test_connect_runs_tls_and_logs_in(self):
        self.assertTrue(self.conn.startswith("sql_") and len(self.conn) == 40)
        self.assertEqual(self.fake.entries("prelogin")[0]["encryption"], 1)
        self.assertEqual(self.fake.entries("tls")[0]["version"], "TLSv1.2")
        login = self.fake.entries("login")[0]
        self.assertEqual((login["user"], login["database"], login["tds_version"], login["app"]),
                         (USER, "negozio", "74000004", ""))

    def test_connect_failures(self):
        active_before = self.host.ok("sql_connect", connect_args())
        cases = [
            (connect_args(password="sbagliata"), "Login failed for user 'corvane'."),
            # The certificate names localhost only.
            (connect_args(server="127.0.0.1"), "Connessione TLS a SQL Server non riuscita: certificato del server "
                                               "non verificato per '127.0.0.1'"),
            (connect_args(server="127.0.0.2"), "Connection refused (os error 111)"),
            (connect_args(server="localhost,1433"), "failed to lookup address information: "),
            (connect_args(server="localhost\\SQLEXPRESS"), "failed to lookup address information: "),
        ]
        for args, expected in cases:
            with self.subTest(server=args["server"], password=args["password"] == PASSWORD):
                err = self.host.error("sql_connect", args)
                self.assertNotIn(PASSWORD, err)
                self.assertNotIn("sbagliata", err)
                self.assertIn(expected, err)
                self.assertNotIn("\n", err)
        # Nothing was registered or made active by the failures.
        self.assertEqual(self.host.ok("sql_query", {"query": "SELECT 1 AS n"})["rows"], [{"n": 1}])
        self.host.ok("sql_disconnect", {"connectionId": active_before})

    def test_client_configuration_never_holds_the_password(self):
        # Look at the client's private files while it waits for a slow login.
        args = dict(connect_args(), username="lento")
        rid = self.host.send("sql_connect", args)
        # The fake holds the login until the client's files have been seen.
        self.addCleanup(self.fake.release_login)
        deadline = time.monotonic() + 60
        seen = ""
        while time.monotonic() < deadline and "host = localhost" not in seen:
            seen = ""
            for root, _, files in os.walk(self.runtime):
                for f in files:
                    with open(os.path.join(root, f), encoding="utf-8", errors="replace") as fh:
                        seen += fh.read()
            time.sleep(0.05)
        self.fake.release_login()
        answer = self.host.wait(rid, timeout=None)
        self.assertIn("ok", answer)
        self.host.ok("sql_disconnect", {"connectionId": answer["ok"]})
        self.assertIn("host = localhost", seen)
        self.assertIn("encryption = require", seen)
        self.assertIn("ca file = " + os.path.join(self.dir, "ca.pem"), seen)
        self.assertNotIn(PASSWORD, seen)

    def test_trust_and_dot(self):
        err = self.host.error("sql_connect", connect_args(server="selfsigned.test"))
        self.assertIn("certificato del server non verificato per 'selfsigned.test'", err)
        self.assertEqual(self.self_signed.entries("login"), [])  # refused before the login
        c = self.host.ok("sql_connect", connect_args(server="selfsigned.test", trust=True))
        self.host.ok("sql_disconnect", {"connectionId": c})
        c = self.host.ok("sql_connect", connect_args(server="127.0.0.1", trust=True))
        self.assertEqual(self.host.ok("sql_query", {"connectionId": c, "query": "select 1 as n"})["rows"], [{"n": 1}])
        self.host.ok("sql_disconnect", {"connectionId": c})
        c = self.host.ok("sql_connect", connect_args(server="."))
        self.host.ok("sql_disconnect", {"connectionId": c})

    def test_list_and_describe(self):
        tables = self.host.ok("sql_list_tables", {"connectionId": self.conn})
        self.assertEqual(tables["columns"], [{"name": "Schema", "data_type": "nvarchar"},
                                             {"name": "Table", "data_type": "nvarchar"},
                                             {"name": "Type", "data_type": "varchar"}])
        self.assertIn({"Schema": "dbo", "Table": "O'Brien", "Type": "BASE TABLE"}, tables["rows"])

        desc = self.host.ok("sql_describe_table", {"connectionId": self.conn, "schema": "dbo", "table": "O'Brien"})
        self.assertEqual([c["name"] for c in desc["columns"]], ["Column", "Type", "MaxLength", "Nullable", "Default"])
        self.assertEqual(desc["rows"], [
            {"Column": "id", "Type": "int", "MaxLength": None, "Nullable": "NO", "Default": None},
            {"Column": "nome", "Type": "nvarchar", "MaxLength": 50, "Nullable": "YES", "Default": "('x')"}])
        rpc = [e for e in self.fake.entries("rpc") if "INFORMATION_SCHEMA.COLUMNS" in (e["params"][0]["value"] or "")][-1]
        # The names travel as nvarchar parameters, never inside the statement.
        self.assertNotIn("O'Brien", rpc["params"][0]["value"])
        self.assertEqual([(p["name"], p["type"], p["value"]) for p in rpc["params"][2:]],
                         [("@schema", "e7", "dbo"), ("@table", "e7", "O'Brien")])
        self.assertEqual(self.host.error("sql_describe_table", {"connectionId": self.conn, "schema": "dbo",
                                                                "table": "drop_me"}),
                         "Query non permessa: contiene operazione di scrittura 'DROP'. Solo SELECT è consentito.")

    def test_every_type(self):
        r = self.query("SELECT * FROM all_types")
        words = {c["name"]: c["data_type"] for c in r["columns"]}
        self.assertEqual(words, {
            "c_bit": "bit", "c_tinyint": "int", "c_smallint": "int", "c_int": "int", "c_bigint": "int", "c_int4": "int",
            "c_real": "float", "c_float": "float", "c_money": "money", "c_smallmoney": "money", "c_decimal": "decimal",
            "c_numeric": "decimal", "c_datetime": "datetimen", "c_smalldatetime": "datetimen",
            "c_datetime_fixed": "datetime", "c_date": "date", "c_time": "time", "c_datetime2": "datetime2",
            "c_dto": "datetimeoffset", "c_guid": "guid", "c_varbinary": "varbinary", "c_image": "image",
            "c_varchar": "varchar", "c_nvarchar": "nvarchar", "c_nvarcharmax": "nvarchar", "c_text": "text",
            "c_ntext": "text", "c_xml": "xml", "c_udt": "udt", "c_variant": "sql_variant"})
        row, nulls = r["rows"]
        self.assertEqual(row, {
            "c_bit": True, "c_tinyint": 255, "c_smallint": -32768, "c_int": -2147483648,
            "c_bigint": 9007199254740993, "c_int4": 7, "c_real": 1.5, "c_float": 2.25,
            "c_money": -1234567890.1234, "c_smallmoney": 123.4567, "c_decimal": 123.45, "c_numeric": 1e37,
            "c_datetime": "2023-03-17 01:01:01.500", "c_smalldatetime": "2023-03-17 01:01:00",
            "c_datetime_fixed": "2023-03-17 12:34:56.003333333", "c_date": "2023-03-17", "c_time": "13:14:15.123456",
            "c_datetime2": "2023-03-17 23:59:59.000000100", "c_dto": "2023-03-18T00:30:00+02:00",
            "c_guid": "00112233-4455-6677-8899-aabbccddeeff", "c_varbinary": "AQID", "c_image": "/wA=",
            "c_varchar": "caffè", "c_nvarchar": "città ✓", "c_nvarcharmax": "lungo " * 3000, "c_text": "testo",
            "c_ntext": "testo ñ", "c_xml": "<a>1</a>", "c_udt": "Z\ufffd", "c_variant": "variante"})
        # Only the non-nullable columns hold values in the row of NULLs.
        self.assertEqual({k: v for k, v in nulls.items() if v is not None},
                         {"c_int4": 0, "c_datetime_fixed": "1900-01-01 00:00:00"})

    def test_result_sets_and_errors(self):
        self.assertEqual(self.query("SELECT 1 AS a; SELECT 2 AS b"),
                         {"columns": [{"name": "a", "data_type": "int"}], "rows": [{"a": 1}]})
        self.assertEqual(self.query("DECLARE @x int"), {"columns": [], "rows": []})
        self.assertEqual(self.query("DECLARE @x int; SELECT 5 AS n")["rows"], [{"n": 5}])
        self.assertEqual(self.query("SELECT * FROM empty_table"),
                         {"columns": [{"name": "id", "data_type": "int"}, {"name": "name", "data_type": "nvarchar"}],
                          "rows": []})
        self.assertEqual(self.query("SELECT 1 AS same, 2 AS same")["rows"], [{"same": 2}])
        for q in ("SELECT * FROM missing", "SELECT 1 AS n; SELECT * FROM missing"):
            with self.subTest(q=q):
                err = self.host.error("sql_query", {"connectionId": self.conn, "query": q})
                self.assertIn("Invalid object name 'missing'.", err)
                self.assertIn("208", err)
        # Longer than 8000 bytes, and not Latin-1: arrives whole.
        long_text = "x'y ✓ " * 4000
        echoed = self.query("SELECT '%s' AS echo" % long_text.replace("'", "''"))
        self.assertEqual(echoed["rows"], [{"echo": long_text}])

    def test_guard_refuses_before_sending(self):
        """Every case through the command and through the tool; the fake's own record
        shows that a refused text never reached it and an allowed one arrived unchanged."""
        def sent(q):
            return sum(1 for e in self.fake.entries("rpc") if e["params"] and e["params"][0]["value"] == q)

        for q, expected in GUARD_CASES:
            with self.subTest(q=q):
                command = self.host.call("sql_query", {"connectionId": self.conn, "query": q})
                tool = self.host.ok("execute_tool", {"toolCall": {
                    "tool_name": "sql_query", "parameters": {"connection_id": self.conn, "query": q},
                    "raw_text": "{}"}})
                if expected is None:
                    self.assertFalse(command.get("error", "").startswith("Query non permessa"), command)
                    self.assertFalse((tool["error"] or "").startswith("Query non permessa"), tool)
                    self.assertEqual(sent(q), 2)
                else:
                    self.assertEqual(command.get("error"), expected, command)
                    self.assertEqual((tool["success"], tool["output"], tool["error"]), (False, "", expected))
                    self.assertEqual(sent(q), 0)
        self.assertEqual(self.query("select 1 as n")["rows"], [{"n": 1}])  # still registered

    def test_time_limits_end_the_session_and_free_the_agent(self):
        """A statement that never ends and a server that stops answering are cut at the
        limits (shortened here); the session is closed and the next command and tool run."""
        query_limit = "Query interrotta: ancora in esecuzione dopo 2 secondi (limite di tempo superato)"
        # Long enough for a real login on a loaded machine.
        login_limit = "Connessione a SQL Server interrotta: nessuna risposta entro 3 secondi (limite di tempo superato)"
        mute = tds_fixture.FakeTds(self.dir, "server", host="127.0.0.5", mute=True)
        # A listener that never accepts, its queue already full: the TCP handshake itself stalls.
        stuck = socket.socket()
        stuck.bind(("127.0.0.6", 1433))
        stuck.listen(0)
        fillers = []
        for _ in range(3):
            f = socket.socket()
            f.setblocking(False)
            f.connect_ex(("127.0.0.6", 1433))
            fillers.append(f)
        h = async_host.Host(["--endpoint", "sql_ca_file=" + os.path.join(self.dir, "ca.pem"),
                             "--endpoint", "sql_query_limit=2", "--endpoint", "sql_login_limit=3"],
                            env=dict(os.environ, XDG_RUNTIME_DIR=self.runtime))

        def tool_call(name, params):
            return {"toolCall": {"tool_name": name, "parameters": params, "raw_text": "{}"}}

        def closed_after_attention():
            return sum(1 for e in self.fake.entries("closed") if e.get("after") == "attention")

        def wait_closed(before):
            # The fake sees the connection end a moment after the answer.
            deadline = time.monotonic() + 60
            while closed_after_attention() == before and time.monotonic() < deadline:
                time.sleep(0.05)
            return closed_after_attention() == before + 1

        def session_established():
            # The kernel's view: a client connection to the fake at 127.0.0.1:1433 still open.
            for table in ("/proc/net/tcp", "/proc/net/tcp6"):
                with open(table) as f:
                    for line in f.readlines()[1:]:
                        fields = line.split()
                        if fields[2] in ("0100007F:0599", "0000000000000000FFFF00000100007F:0599") \
                                and fields[3] == "01":
                            return True
            return False

        try:
            conn = h.ok("sql_connect", connect_args())
            # A table another session holds a lock on: the statement waits without end.
            blocked = "SELECT n FROM bloccata"
            closed = closed_after_attention()
            self.assertEqual(h.error("sql_query", {"connectionId": conn, "query": blocked}, timeout=120), query_limit)
            self.assertEqual(self.fake.entries("attention")[-1], {"kind": "attention", "answered": True})
            self.assertTrue(wait_closed(closed), "the cancelled session stayed open")
            self.assertEqual(h.ok("sql_query", {"connectionId": conn, "query": "select 1 as n"})["rows"], [{"n": 1}])

            # Rows that keep coming, never a pause long enough for the library to notice.
            closed = closed_after_attention()
            self.assertEqual(h.error("sql_query", {"connectionId": conn, "query": "SELECT n FROM infinito"},
                                     timeout=120), query_limit)
            self.assertTrue(self.fake.entries("attention")[-1]["rows"] > 0)
            self.assertTrue(wait_closed(closed), "the cancelled session stayed open")

            # Through the tool, a server that ignores the cancel as well; the agent lock is
            # free again afterwards: the parse queued behind the tool run is answered.
            attentions = len(self.fake.entries("attention"))
            closed = closed_after_attention()
            deaf = blocked + " -- SORDO"
            run = h.send("execute_tool", tool_call("sql_query", {"query": deaf}))
            # Once the statement reached the server, the tool run holds the agent lock.
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and not any(
                    e["params"][0]["value"] == deaf for e in self.fake.entries("rpc") if e["params"]):
                time.sleep(0.05)
            self.assertTrue(session_established(), "the statement never reached the fake")
            parse = h.send("parse_tool_calls", {"response": "nessuna chiamata"})
            self.assertEqual(h.wait(parse, timeout=120)["ok"], [])
            # The tool run closes its session before it lets the agent lock go and answers
            # after that: the two answers may come in either order, the parse's only once
            # the session is closed.
            self.assertFalse(session_established(), "the parse was answered while the tool run held the agent lock")
            r = h.wait(run, timeout=120)["ok"]
            self.assertEqual((r["success"], r["output"], r["error"]), (False, "", query_limit))
            self.assertTrue(wait_closed(closed), "the session of the deaf server stayed open")
            # Logged before the fake saw the connection end (no answer follows it to wait on).
            self.assertEqual(self.fake.entries("attention")[attentions:], [{"kind": "attention", "answered": False}])
            r = h.ok("execute_tool", tool_call("sql_query", {"query": "select 1 as n"}))
            self.assertTrue(r["success"], r)

            # A login that is never answered, a server silent from the first byte, and one
            # that never completes the TCP handshake.
            self.assertEqual(h.error("sql_connect", dict(connect_args(), username="muto"), timeout=120), login_limit)
            self.assertIsNone(h.ok("set_allow_dangerous", {"allow": True}))
            r = h.ok("execute_tool", tool_call("sql_connect", {
                "server": "localhost", "database": "negozio", "auth_method": "sql", "username": "muto",
                "password": PASSWORD}), timeout=120)
            self.assertEqual((r["success"], r["error"]), (False, login_limit))
            self.assertEqual(h.error("sql_connect", connect_args(server="127.0.0.5", trust=True), timeout=120),
                             login_limit)
            self.assertEqual(h.error("sql_connect", connect_args(server="127.0.0.6", trust=True), timeout=120),
                             login_limit)
            # Nothing was registered; the connection made first is still the active one.
            self.assertEqual(h.ok("sql_list_tables")["columns"][0]["name"], "Schema")
            r = h.ok("execute_tool", tool_call("sql_list_tables", {}))
            self.assertTrue(r["success"], r)
        finally:
            h.close()
            mute.stop()
            for f in fillers:
                f.close()
            stuck.close()

    def test_endless_results_are_cut_and_cancelled(self):
        """A table that never ends: the result holds no more than its bounds, the query
        is cancelled on the server, the answer says where it was cut, and a fresh host's
        peak memory stays far below a gigabyte; a server that ignores the cancel loses
        the connection after the grace."""
        GiB = 1 << 30
        cut = ("risultato troncato alla riga %d (superato il limite di %s): le righe successive non sono state lette "
               "e la query è stata annullata")

        def fresh_host():
            h = async_host.Host(["--endpoint", "sql_ca_file=" + os.path.join(self.dir, "ca.pem"),
                                 "--endpoint", "sql_login_limit=5"],
                                env=dict(os.environ, XDG_RUNTIME_DIR=self.runtime))
            self.addCleanup(h.close, timeout=20)
            # A reader that held every row would fail here instead of taking the machine's memory.
            limit = async_host.status_bytes(h.proc.pid, "VmSize") + 2 * GiB
            subprocess.run(["prlimit", "--pid", str(h.proc.pid), "--as=%d" % limit], check=True)
            return h, h.ok("sql_connect", connect_args(), timeout=120)

        def tool(h, query):
            r = h.ok("execute_tool", {"toolCall": {"tool_name": "sql_query", "parameters": {"query": query},
                                                   "raw_text": "{}"}}, timeout=300)
            self.assertTrue(r["success"], r)
            return r["output"]

        def attention():
            # The fake logs the cancel when it arrives, before it answers it.
            return self.fake.entries("attention")[-1]

        h, conn = fresh_host()
        r = h.ok("sql_query", {"connectionId": conn, "query": "SELECT n FROM senza_fine"}, timeout=300)
        self.assertEqual(list(r), ["columns", "rows", "truncated"])
        self.assertEqual(len(r["rows"]), 100000)
        self.assertEqual((r["rows"][0], r["rows"][-1]), ({"n": 1}, {"n": 100000}))
        self.assertEqual(r["truncated"], "R" + (cut % (100000, "100000 righe"))[1:] + ".")
        a = attention()
        self.assertTrue(a["answered"])
        self.assertGreater(a["rows"], 100000)
        del r
        self.assertLess(async_host.status_bytes(h.proc.pid, "VmHWM"), GiB)

        h, conn = fresh_host()
        r = h.ok("sql_query", {"connectionId": conn, "query": "SELECT testo FROM senza_fine_larga"}, timeout=300)
        n = len(r["rows"])
        self.assertGreater(n, 30000)
        self.assertLess(n, 100000)
        self.assertTrue(r["rows"][-1]["testo"].startswith("%d dato riservato" % n))
        self.assertEqual(r["truncated"], "R" + (cut % (n, "32 MiB"))[1:] + ".")
        self.assertTrue(attention()["answered"])
        del r
        self.assertLess(async_host.status_bytes(h.proc.pid, "VmHWM"), GiB)
        # The session is closed and the connection serves the next query whole.
        self.assertEqual(h.ok("sql_query", {"connectionId": conn, "query": "select 1 as n"}),
                         {"columns": [{"name": "n", "data_type": "int"}], "rows": [{"n": 1}]})

        # The tools hold what they can show: their text within its bound, the cut among the
        # figures at the top; the server that ignores the cancel as well.
        for query in ("SELECT n FROM senza_fine", "SELECT n FROM senza_fine -- SORDO"):
            with self.subTest(query=query):
                h, conn = fresh_host()
                out = tool(h, query)
                head = out.split("\n- colonne: ", 1)[0]
                self.assertTrue(head.startswith("📊 Risultato query\n- righe: "), head)
                rows = int(head.rsplit(" ", 1)[1])
                self.assertGreater(rows, 20000)
                self.assertLess(rows, 100000)
                self.assertIn("\n- " + cut % (rows, "2 MiB") + "\n\n\n**Anteprima dati**\n", out)
                self.assertIn("_%d righe aggiuntive non mostrate_" % (rows - 20), out)
                self.assertLess(len(out.encode()), (1 << 20) + 100)
                self.assertEqual(attention()["answered"], "SORDO" not in query)
                self.assertLess(async_host.status_bytes(h.proc.pid, "VmHWM"), GiB)
                # The agent lock is free again.
                self.assertEqual(h.ok("parse_tool_calls", {"response": "niente"}), [])

    def test_servers_that_never_stop_talking(self):
        """A server that answers a statement or a login with messages without end, as fast
        as they are read: each call ends at its time limit (the statement cancelled, the
        socket shut when the cancel is ignored), a fresh host's peak memory stays below a
        gigabyte, and the next query is answered. A flood that ends on its own answers
        with its first message and how many more were not kept."""
        GiB = 1 << 30
        query_limit = "Query interrotta: ancora in esecuzione dopo 2 secondi (limite di tempo superato)"
        login_limit = "Connessione a SQL Server interrotta: nessuna risposta entro 4 secondi (limite di tempo superato)"

        def fresh_host():
            h = async_host.Host(["--endpoint", "sql_ca_file=" + os.path.join(self.dir, "ca.pem"),
                                 "--endpoint", "sql_query_limit=2", "--endpoint", "sql_login_limit=4"],
                                env=dict(os.environ, XDG_RUNTIME_DIR=self.runtime))
            self.addCleanup(h.close, timeout=20)
            # A host that held every message fails here instead of taking the machine's memory.
            limit = async_host.status_bytes(h.proc.pid, "VmSize") + 2 * GiB
            subprocess.run(["prlimit", "--pid", str(h.proc.pid), "--as=%d" % limit], check=True)
            return h

        def tool_call(name, params):
            return {"toolCall": {"tool_name": name, "parameters": params, "raw_text": "{}"}}

        # (how it is asked, what the server sends, the answer, whether the fake answers the cancel)
        cases = [
            ("sql_query", "SELECT n FROM loquace", query_limit, True),
            ("sql_query", "SELECT n FROM loquace_info", query_limit, True),
            ("sql_query", "SELECT n FROM loquace -- SORDO", query_limit, False),
            ("sql_query", "SELECT n FROM loquace_info -- SORDO", query_limit, False),
            ("tool", "SELECT n FROM loquace -- SORDO", query_limit, False),
            # Tokens that reach no callback: only the watchdog sees the limit.
            ("sql_query", "SELECT n FROM senza_sosta", query_limit, None),
            ("login", "loquace", login_limit, None),
            ("login", "loquace_info", login_limit, None),
        ]
        # A safety net only: every answer is waited for, never timed.
        patience = 240
        for how, what, expected, answered in cases:
            with self.subTest(how=how, what=what):
                h = fresh_host()
                conn = h.ok("sql_connect", connect_args(), timeout=patience)
                attentions = len(self.fake.entries("attention"))
                if how == "sql_query":
                    got = h.error("sql_query", {"connectionId": conn, "query": what}, timeout=patience)
                elif how == "tool":
                    r = h.ok("execute_tool", tool_call("sql_query", {"query": what}), timeout=patience)
                    got = r["error"]
                    self.assertFalse(r["success"])
                else:
                    got = h.error("sql_connect", dict(connect_args(), username=what), timeout=patience)
                self.assertEqual(got, expected)
                if answered is not None:
                    self.assertEqual([e["answered"] for e in self.fake.entries("attention")[attentions:]],
                                     [answered])
                self.assertLess(async_host.status_bytes(h.proc.pid, "VmHWM"), GiB)
                # The host goes on: the agent lock is free and the connection serves the next query.
                self.assertEqual(h.ok("parse_tool_calls", {"response": "niente"}), [])
                self.assertEqual(h.ok("sql_query", {"connectionId": conn, "query": "select 1 as n"})["rows"],
                                 [{"n": 1}])

        note = "; altri %s messaggi del server non conservati (superato il limite di 100 messaggi o 64 KiB)"
        short = self.host.error("sql_query", {"connectionId": self.conn, "query": "SELECT n FROM loquace_breve_150"})
        self.assertEqual(short, "Errore del server: 'Avviso 1.' (server FAKESQL, procedura sp_executesql, riga 1, "
                                "codice 50000, stato 1, classe 16)" + note % 50)
        long_ = self.host.error("sql_query", {"connectionId": self.conn, "query": "SELECT n FROM loquace_500"})
        first, rest = long_.split(" (server FAKESQL, procedura sp_executesql, riga 1, codice 50000, stato 1, "
                                  "classe 16)", 1)
        self.assertTrue(first.startswith("Errore del server: 'Messaggio 1: il server continua"), first)
        self.assertEqual(len(first), len("Errore del server: ''") + 1800)
        # About 1,900 bytes each: some thirty fit in 64 KiB.
        dropped = int(rest.split(" ")[2])
        self.assertEqual(rest, note % dropped)
        self.assertTrue(500 - 40 < dropped < 500 - 25, dropped)

    def test_disconnect_and_active_id(self):
        a = self.host.ok("sql_connect", connect_args())
        b = self.host.ok("sql_connect", connect_args())
        self.assertEqual(self.host.ok("sql_list_tables")["columns"][0]["name"], "Schema")  # uses b
        self.assertIsNone(self.host.ok("sql_disconnect", {"connectionId": a}))
        self.assertEqual(self.host.error("sql_query", {"connectionId": a, "query": "SELECT 1 AS n"}),
                         "Connessione non trovata")
        self.assertEqual(self.host.ok("sql_query", {"query": "SELECT 1 AS n"})["rows"], [{"n": 1}])
        self.assertIsNone(self.host.ok("sql_disconnect"))
        self.assertEqual(self.host.error("sql_list_tables"), "Nessuna connessione SQL attiva")

    def test_fake_speaks_to_freetds_tsql(self):
        """The fake itself, checked with an independent client (tsql over TLS, SQL batches)."""
        if not shutil.which("tsql"):
            self.skipTest("tsql is not installed")
        conf = os.path.join(self.dir, "tsql.conf")
        with open(conf, "w") as f:
            f.write("[fake]\n\thost = localhost\n\tport = 1433\n\ttds version = 7.4\n\tencryption = require\n"
                    "\tca file = %s\n" % os.path.join(self.dir, "ca.pem"))
        out = subprocess.run(["tsql", "-S", "fake", "-U", USER, "-P", PASSWORD],
                             input="SELECT 1 AS a; SELECT 2 AS b\ngo\nSELECT * FROM all_types\ngo\nexit\n",
                             env=dict(os.environ, FREETDSCONF=conf), capture_output=True, text=True, timeout=60)
        self.assertIn("a\n1\n", out.stdout)
        self.assertIn("b\n2\n", out.stdout)
        self.assertIn("00112233-4455-6677-8899-AABBCCDDEEFF", out.stdout)
        self.assertIn("(2 rows affected)", out.stdout)
        self.assertIn({"kind": "batch", "text": "SELECT 1 AS a; SELECT 2 AS b\n"}, self.fake.entries("batch"))

    def test_tools_through_execute_tool(self):
        def tool(name, params):
            a = self.host.call("execute_tool", {"toolCall": {"tool_name": name, "parameters": params, "raw_text": "{}"}})
            return a

        probe = tool("sql_disconnect", {"connection_id": "sql_nessuna"})
        if "error" in probe and "non" in probe["error"] and "disponibil" in probe["error"]:
            self.skipTest("execute_tool is not available in this build yet")
        self.assertEqual(probe["ok"]["error"], "Connessione 'sql_nessuna' non trovata")

        # The model names the server, the user name and the database: without the user's
        # consent nothing reaches the server, whatever the call carries.
        seen = len(self.fake.entries())
        leak = {"server": "localhost", "database": "negozio", "auth_method": "sql", "username": "API_KEY=segreto",
                "password": PASSWORD}
        self.assertEqual(tool("sql_connect", leak)["ok"], {"success": False, "output": "", "tool_name": "sql_connect",
                                                           "error": "Tool pericoloso: conferma richiesta"})
        self.assertEqual(self.fake.entries()[seen:], [])

        self.assertIsNone(self.host.ok("set_allow_dangerous", {"allow": True}))
        r = tool("sql_connect", {"server": "localhost", "database": "negozio", "auth_method": "SQL",
                                 "username": USER, "password": PASSWORD, "trust_server_certificate": "true"})["ok"]
        self.assertTrue(r["success"], r)
        lines = r["output"].split("\n")
        self.assertEqual(lines[0], "✅ Connessione riuscita")
        self.assertEqual(lines[2:], ["Server: localhost", "Database: negozio", "Autenticazione: SQL",
                                     "Trust certificato TLS: attiva"])
        self.assertNotIn(PASSWORD, r["output"])

        r = tool("sql_query", {"query": "SELECT * FROM all_types"})["ok"]
        self.assertTrue(r["success"], r)
        self.assertTrue(r["output"].startswith("📊 Risultato query\n- righe: 2\n- colonne: 30\n- colonne principali: "
                                               "c_bit bit: 1 veri, 0 falsi; c_tinyint int: 1 valori, min 255.000, "
                                               "max 255.000, media 255.000; c_smallint int: "))
        block = r["output"].split("**JSON completo**\n```json\n", 1)[1]
        self.assertTrue(block.endswith("\n```\n"))
        parsed = json.loads(block[:-5])
        self.assertEqual(list(parsed), ["columns", "rows"])
        self.assertEqual(list(parsed["rows"][0]), sorted(parsed["rows"][0]))
        self.assertEqual(parsed["rows"][0]["c_nvarcharmax"], "lungo " * 3000)  # never shortened

        r = tool("sql_describe_table", {"schema": "dbo", "table": "O'Brien"})["ok"]
        self.assertTrue(r["output"].startswith("🔍 Struttura tabella dbo.O'Brien\n- colonne totali: 2\n"
                                               "- anteprima: id int (NOT NULL); nome nvarchar (NULL)\n"), r)
        r = tool("sql_list_tables", {})["ok"]
        self.assertTrue(r["output"].startswith("📋 Tabelle disponibili\n- elementi totali: 4\n- tabelle: 3\n- viste: 1\n"))
        r = tool("sql_query", {"query": "UPDATE t SET a = 1"})["ok"]
        self.assertEqual((r["success"], r["output"], r["error"]),
                         (False, "", "Query non permessa: contiene operazione di scrittura 'UPDATE'. Solo SELECT è consentito."))
        r = tool("sql_disconnect", {})["ok"]
        self.assertTrue(r["output"].startswith("✅ Connessione 'sql_"))


if __name__ == "__main__":
    reexec_in_namespace()
    unittest.main(verbosity=2)
