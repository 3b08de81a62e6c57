/*
 * Tests check_read_only, which accepts a SQL text only if it starts with SELECT, WITH or DECLARE
 * and holds no write or state-changing operation. It also tests clean_query, which makes the
 * copies of the text the checks read. One table of queries and expected verdicts covers the
 * first-word test, comment and literal handling, single words and multi-word phrases, file-reading
 * functions, and comment endings a server could read differently. Each refusal is compared as its
 * exact message string, so changing a message's wording means changing the constants here.
 */
#include <gtest/gtest.h>

#include <string>

#include "mcp_sql/sql_guard.hpp"

using corvane::mcp_sql::check_read_only;
using namespace std::string_literals;

namespace {

// check_read_only's result tests true when the query passes and otherwise carries an error. Each
// verdict is therefore the string ok or the refusal message, which lets one string column hold
// every expectation.
std::string verdict(const std::string& query) {
  auto r = check_read_only(query);
  return r ? "ok" : r.error().message();
}

std::string word(const char* w) {
  return std::string("Query non permessa: contiene operazione di scrittura '") + w + "'. Solo SELECT è consentito.";
}
// Expected for an empty or blank text, a text that is only comments, a text opening with a
// parenthesis, and a first word that merely begins with SELECT, WITH or DECLARE, such as
// Selection_Reset, Select$Reset or WITH#t.
const std::string START = "Query non permessa: deve iniziare con SELECT, WITH o DECLARE.";
// Expected when a -- comment holds a carriage return not followed by a line feed, or one of the
// other endings the message names. CR LF inside the comment is accepted, and the same characters
// pass inside a literal, inside a block comment, or outside any comment.
const std::string LINE_END =
    "Query non permessa: commento '--' con un fine riga ambiguo (CR senza LF, VT, FF, NEL, U+2028 o U+2029).";
// Expected when a NUL byte sits inside a -- comment; a NUL inside a literal or block comment
// passes. Those cases use the s suffix so the std::string keeps the NUL and the text after it,
// which a plain char pointer would cut off.
const std::string NUL_COMMENT = "Query non permessa: commento '--' con un carattere NUL (U+0000).";

struct Case {
  std::string query;
  std::string expected;
};

// Read together, the cases give further rules. RAISERROR is refused only when LOG is among its
// WITH options, not for LOG(10) in a later statement. The file-reading functions are caught under
// sys, under a database prefix, in brackets or double quotes, with padding inside brackets, and
// with comments between schema and name. They are not caught when named inside a literal, or as
// part of a longer name such as fn_get_audit_file_count.
TEST(SqlGuard, TableOfCases) {
  const Case cases[] = {
      // Reading texts pass, in any case, with comments around them.
      {"select 1 as n", "ok"},
      {"SELECT 1 AS a; SELECT 2 AS b", "ok"},
      {"WITH x AS (SELECT 1 AS a) SELECT * FROM x", "ok"},
      {"DECLARE @x int", "ok"},
      {"-- solo un commento\nSELECT 1", "ok"},
      {"  \r\n\tSELECT 1  ", "ok"},
      {"SELECT 1 -- DROP TABLE t", "ok"},
      {"SELECT 1 /* DROP TABLE t */", "ok"},
      {"SELECT 1 /* commento mai chiuso DROP", "ok"},
      {"SELECT 1 /* a /* annidato */ DROP ancora commento */", "ok"},
      {"SELECT * FROM t WHERE a = 'it''s -- fine'", "ok"},
      {"SELECT N'/*' AS a, 1 AS b", "ok"},
      {"SELECT [grant], \"deny\" FROM t WHERE x = 'kill'", "ok"},
      {"SELECT granted, revoked_at, @kill FROM t", "ok"},
      // The fifteen words are refused as plain text, in list order.
      {"SELECT created_at FROM t", word("CREATE")},
      {"UPDATE t SET a = 1", word("UPDATE")},
      {"SELECT * FROM t; EXECUTE dbo.p", word("EXEC")},
      {"SELECT UPDATETEXT", word("UPDATE")},
      {"select 'drop' as x", word("DROP")},
      {"SELECT 1; xp_cmdshell 'dir'", word("XP_")},
      {"SELECT * FROM OPENROWSET(BULK 'x', SINGLE_CLOB) AS b", word("BULK")},
      // Comment markers inside literals and names do not hide what follows.
      {"SELECT '--'; DROP TABLE t", word("DROP")},
      {"SELECT 1 /* -- */; DELETE FROM t", word("DELETE")},
      {"SELECT [--]=1; UPDATE t SET a=1", word("UPDATE")},
      {"SELECT \"--\" AS a; DROP TABLE t", word("DROP")},
      {"SELECT '/*' AS a; DELETE FROM t -- */", word("DELETE")},
      {"SELECT 1 /* /* */ */ DROP TABLE t", word("DROP")},
      // A "--" comment ends at a line feed here; where a server might end it earlier, the
      // two would read different statements, so such a comment is refused.
      {"SELECT 1 --x\rDROP TABLE t", LINE_END},
      {"-- x\rDROP TABLE t\nSELECT 1", LINE_END},
      {"-- report\xE2\x80\xA8" "SELECT 1 AS uno\ndbo.AzzeraSaldi @conferma = 1", LINE_END},
      {"-- report\xE2\x80\xA9" "SELECT 1 AS uno\ndbo.AzzeraSaldi @conferma = 1", LINE_END},
      {"-- report\xC2\x85" "SELECT 1 AS uno\ndbo.AzzeraSaldi @conferma = 1", LINE_END},
      {"-- report\vSELECT 1 AS uno\ndbo.AzzeraSaldi @conferma = 1", LINE_END},
      {"-- report\fSELECT 1 AS uno\ndbo.AzzeraSaldi @conferma = 1", LINE_END},
      {"SELECT 1 -- fine\r\r\nFROM t", LINE_END},
      {"-- report\r\nSELECT 1 AS uno\r\nFROM t -- fine\r\n", "ok"},
      {"-- report\nSELECT 1 AS uno", "ok"},
      {"SELECT 1 AS uno\r-- fine", "ok"},  // a lone CR outside the comment
      {"SELECT '\r-- \v' AS a /* \x0C -- \r */", "ok"},
      {"-- report\xE2\x80\xA8" "SELECT 1 AS uno\ndbo.AzzeraSaldi @conferma = 1 /* x", LINE_END},
      // A comment reads as a blank: it never joins the words on its two sides.
      {"SELECT Id/**/INTO dbo.Copia FROM dbo.Clienti", word("SELECT INTO")},
      {"SELECT 1/**/SHUTDOWN WITH NOWAIT", word("SHUTDOWN")},
      {"SELECT 1/**/GRANT CONTROL TO u", word("GRANT")},
      {"SELECT 1/**/KILL 52", word("KILL")},
      {"SELECT 1/* a */BACKUP DATABASE d TO DISK = 'x'", word("BACKUP")},
      {"SELECT x/* a /* b */ c */BACKUP DATABASE d TO DISK = 'x'", word("BACKUP")},
      {"/**/SELECT 1", "ok"},
      {"SELECT UP/**/DATE FROM t", "ok"},
      // Whole words outside literals.
      {"SELECT 1; GRANT SELECT ON t TO u", word("GRANT")},
      {"SELECT 1; revoke select on t from u", word("REVOKE")},
      {"SELECT 1; DENY SELECT ON t TO u", word("DENY")},
      {"SELECT 1; BACKUP DATABASE d TO DISK = 'x'", word("BACKUP")},
      {"SELECT 1; RESTORE DATABASE d FROM DISK = 'x'", word("RESTORE")},
      {"SELECT 1; DBCC CHECKDB", word("DBCC")},
      {"SELECT 1;KILL 52", word("KILL")},
      {"SELECT 1\nSHUTDOWN WITH NOWAIT", word("SHUTDOWN")},
      {"SELECT * INTO copia FROM t", word("SELECT INTO")},
      {"SELECT a\tINTO\t#tmp FROM t", word("SELECT INTO")},
      {"SELECT a\xC2\xA0INTO\xC2\xA0" "copia FROM t", word("SELECT INTO")},
      // Statements that change state without any of the words above.
      {"SELECT 1; RECONFIGURE WITH OVERRIDE", word("RECONFIGURE")},
      {"SELECT 1; SETUSER 'dbo'", word("SETUSER")},
      {"SELECT 1; RECEIVE TOP (1) * FROM dbo.Coda", word("RECEIVE")},
      {"SELECT 1; DISABLE TRIGGER ALL ON DATABASE", word("DISABLE TRIGGER")},
      {"SELECT 1; enable trigger trg ON dbo.t", word("ENABLE TRIGGER")},
      {"DECLARE @h uniqueidentifier; SEND ON CONVERSATION @h (N'x')", word("SEND ON CONVERSATION")},
      {"DECLARE @h uniqueidentifier; BEGIN DIALOG CONVERSATION @h FROM SERVICE a TO SERVICE 'b'",
       word("BEGIN DIALOG")},
      {"DECLARE @h uniqueidentifier; BEGIN CONVERSATION TIMER (@h) TIMEOUT = 60", word("BEGIN CONVERSATION")},
      {"DECLARE @h uniqueidentifier; END CONVERSATION @h", word("END CONVERSATION")},
      {"SELECT NEXT VALUE FOR dbo.Numeri", word("NEXT VALUE FOR")},
      {"SELECT next\r\n\tvalue /* c */ for dbo.Numeri", word("NEXT VALUE FOR")},
      {"SELECT 1; CHECKPOINT", word("CHECKPOINT")},
      {"SELECT 1; BEGIN TRAN", word("BEGIN TRAN")},
      {"SELECT 1; BEGIN/**/TRANSACTION; SELECT 2", word("BEGIN TRANSACTION")},
      {"SELECT * FROM OPENQUERY(srv, 'SELECT 1')", word("OPENQUERY")},
      {"SELECT * FROM OPENDATASOURCE('SQLNCLI', 'Data Source=x').db.dbo.t", word("OPENDATASOURCE")},
      {"SELECT * FROM OPENROWSET('SQLNCLI', 'Server=x;', 'SELECT 1')", word("OPENROWSET")},
      {"SELECT * FROM dbo.Receive", word("RECEIVE")},
      // ...but not inside literals, quoted names or comments, nor as parts of other words.
      {"SELECT * FROM [Backup]", "ok"},
      {"SELECT [Receive], [Checkpoint], [Next] FROM dbo.t", "ok"},
      {"SELECT \"OpenQuery\", 'BEGIN TRAN' AS a, N'RECONFIGURE' AS b FROM t", "ok"},
      {"SELECT 1 AS uno -- CHECKPOINT", "ok"},
      {"SELECT 1 /* BEGIN TRAN /* annidato */ SETUSER */ AS uno", "ok"},
      {"SELECT begin_transaction_id, next_value, checkpoints, @receive FROM t", "ok"},
      {"SELECT [next] value FOR_x FROM t", "ok"},
      {"SELECT next_id FROM t WHERE a = 'value' OR [for] = 1", "ok"},
      // Statements that change state, or hold a server worker, under words of their own.
      {"SELECT 1; ADD SENSITIVITY CLASSIFICATION TO dbo.t.c WITH (LABEL = 'x')",
       word("ADD SENSITIVITY CLASSIFICATION")},
      {"SELECT 1; ADD SIGNATURE TO dbo.p BY CERTIFICATE c", word("ADD SIGNATURE")},
      {"SELECT 1; add/**/signature to dbo.p by certificate c", word("ADD SIGNATURE")},
      {"SELECT 1; ADD COUNTER\n SIGNATURE TO dbo.p BY CERTIFICATE c", word("ADD COUNTER SIGNATURE")},
      {"DECLARE @h uniqueidentifier, @g uniqueidentifier; MOVE CONVERSATION @h TO @g", word("MOVE CONVERSATION")},
      {"SELECT 1; BEGIN DISTRIBUTED TRAN", word("BEGIN DISTRIBUTED TRAN")},
      {"SELECT 1; begin /* c */ distributed\r\n\ttransaction t1", word("BEGIN DISTRIBUTED TRANSACTION")},
      {"SELECT 1; RAISERROR('x', 10, 1) WITH LOG", word("RAISERROR WITH LOG")},
      {"SELECT 1; raiserror (N'a %s', 16, 1, N'(b)') with nowait, log", word("RAISERROR WITH LOG")},
      {"SELECT 1; RAISERROR(@m,16,1)WITH SETERROR ,/* c */LOG", word("RAISERROR WITH LOG")},
      {"SELECT 1; WAITFOR DELAY '00:10'", word("WAITFOR")},
      {"SELECT 1; WAITFOR TIME '23:59'", word("WAITFOR")},
      {"SELECT 1;waitfor/**/delay '01:00'", word("WAITFOR")},
      {"SELECT 1 AS a\nWAITFOR DELAY @d", word("WAITFOR")},
      {"SELECT 1; RAISERROR('log', 16, 1) WITH NOWAIT", "ok"},
      {"SELECT 1; RAISERROR('x', 16, 1); SELECT LOG(10) AS l", "ok"},
      {"SELECT LOG(n) AS l FROM dbo.t WITH (NOLOCK)", "ok"},
      {"SELECT [WaitFor], \"Move Conversation\", 'ADD SIGNATURE' AS a, 'WAITFOR DELAY' AS b FROM t", "ok"},
      {"SELECT added, signature, moved, conversation FROM t", "ok"},
      {"SELECT 1 AS a /* WAITFOR DELAY '01:00' */ -- RAISERROR('x', 1, 1) WITH LOG", "ok"},
      // Where the server's reader splits what the guard would read as one word or one comment.
      {"-- report\0SELECT 1 AS uno\ndbo.AzzeraSaldi @conferma = 1"s, NUL_COMMENT},
      {"SELECT 1 AS uno -- fine\0"s, NUL_COMMENT},
      {"SELECT '\0' AS a /* \0 */"s, "ok"},
      {"SELECT * INTO#copia FROM t", word("SELECT INTO")},
      {"select a into##globale from t", word("SELECT INTO")},
      {"SELECT [INTO#x], 'INTO#y' AS b, Pinto#Id FROM t", "ok"},
      {"SELECT 1KILL 52", word("KILL")},
      {"SELECT 1INTO copia FROM t", word("SELECT INTO")},
      {"SELECT 0x1WAITFOR DELAY '01:00'", word("WAITFOR")},
      {"SELECT $1GRANT CONTROL TO u", word("GRANT")},
      {"SELECT kill52, c1kill, n1 FROM t", "ok"},
      // Functions that open a path the query names; the function's name counts in brackets too.
      {"SELECT * FROM sys.fn_xe_file_target_read_file('\\\\' + (SELECT TOP 1 name FROM sys.databases) + "
       "'.host.example\\s\\x.xel', NULL, NULL, NULL)",
       word("FN_XE_FILE_TARGET_READ_FILE")},
      {"SELECT * FROM [sys].[fn_get_audit_file]('\\\\h\\s\\*.sqlaudit', DEFAULT, DEFAULT)", word("FN_GET_AUDIT_FILE")},
      {"SELECT * FROM \"sys\".\"fn_get_audit_file\"('x', DEFAULT, DEFAULT)", word("FN_GET_AUDIT_FILE")},
      {"SELECT * FROM master.sys.[FN_GET_AUDIT_FILE  ]('x', DEFAULT, DEFAULT)", word("FN_GET_AUDIT_FILE")},
      {"SELECT * FROM sys.fn_get_audit_file_v2('x', DEFAULT, DEFAULT, DEFAULT, DEFAULT)", word("FN_GET_AUDIT_FILE_V2")},
      {"SELECT * FROM fn_trace_gettable('\\\\h\\s\\x.trc', default)", word("FN_TRACE_GETTABLE")},
      {"SELECT * FROM sys /* c */ .\n fn_trace_gettable('x.trc', 1)", word("FN_TRACE_GETTABLE")},
      {"SELECT * FROM sys.dm_os_file_exists('\\\\h\\s\\x')", word("DM_OS_FILE_EXISTS")},
      {"SELECT * FROM sys.[dm_os_enumerate_filesystem]('\\\\h\\s', '*')", word("DM_OS_ENUMERATE_FILESYSTEM")},
      {"SELECT * FROM fn_dump_dblog(NULL, NULL, N'DISK', 1, N'\\\\h\\s\\b.bak', DEFAULT)", word("FN_DUMP_DBLOG")},
      {"SELECT name FROM sys.databases; SELECT * FROM sys.tables; SELECT * FROM INFORMATION_SCHEMA.TABLES", "ok"},
      {"SELECT name FROM sys.all_objects WHERE name = 'fn_get_audit_file' -- sys.fn_dump_dblog(1)", "ok"},
      {"SELECT fn_get_audit_file_count, [fn_trace_gettable_x] FROM t", "ok"},
      // The first-word test reads the whole first word.
      {"WithdrawFunds @amount = 1000", START},
      {"Selection_Reset 1", START},
      {"DeclareWinner @id = 5", START},
      {"/* c */ Select$Reset 1", START},
      {"-- c\nWITH#t 1", START},
      {"SELECT*FROM dbo.t", "ok"},
      {"SELECT(1) AS n", "ok"},
      {" \n\t with c AS (SELECT 1 AS a) SELECT * FROM c", "ok"},
      {"DECLARE @n int = 1; SELECT @n", "ok"},
      {"SELECT Withdrawn, Selection FROM dbo.Conti", "ok"},
      {"SELECT 'WAITFOR DELAY' AS a", "ok"},
      // The first-word test.
      {"", START},
      {"   ", START},
      {"(SELECT 1)", START},
      {"/* commento */ (SELECT 1)", START},
      {"SHOW TABLES", START},
      {"-- SELECT 1", START},
  };
  // Where several rules apply, the expected message fixes the winner. UPDATE t SET a = 1 gets the
  // write-word message rather than the first-word one, OPENROWSET(BULK ...) gets BULK, and a
  // comment ending in a lone CR before DROP gets the line-ending message.
  for (const auto& c : cases) {
    // Puts the query into any failure report, since the cases have no names of their own.
    SCOPED_TRACE(c.query);
    EXPECT_EQ(verdict(c.query), c.expected);
  }
}

// clean_query yields two copies. cleaned is upper-cased, keeps literals and bracketed names, and
// drops comments. code also leaves out the literal's text.
TEST(SqlGuard, CleanedCopyKeepsLiteralsAndDropsComments) {
  auto q = corvane::mcp_sql::clean_query("select 'a--b' /* x /* y */ z */ from t -- fine\nwhere [c]=1");
  // The spacing shows how comments are replaced. The nested block comment becomes one blank
  // between the two original spaces, giving three. The -- comment together with its line feed
  // leaves one blank after the space following T, giving two.
  EXPECT_EQ(q.cleaned, "SELECT 'A--B'   FROM T  WHERE [C]=1");
  EXPECT_EQ(q.code.find("A--B"), std::string::npos);
}

}  // namespace
