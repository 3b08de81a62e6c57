#pragma once
// The textual read-only guard that every SQL text passes before it is sent.
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace corvane::mcp_sql {

// The guard's two views of a query: each comment replaced by a blank (literals kept),
// and the same with string literals and delimited names blanked out.
struct CleanedQuery {
  std::string cleaned;
  std::string code;
  // The contents of the bracketed and double-quoted names, in order.
  std::vector<std::string> delimited_names;
  // A "--" comment holds a line end other than LF and CRLF.
  bool ambiguous_line_end = false;
  // A "--" comment holds a NUL.
  bool nul_in_line_comment = false;
};

// One left-to-right pass over the upper-cased, trimmed text that knows string literals
// ('...' with '', N'...'), bracketed and quoted names, "--" line comments (ended by a
// line feed) and nested block comments, so that comment markers inside literals and
// literals inside comments are read the way the server reads them.
CleanedQuery clean_query(std::string_view query);

// Full Unicode upper-casing.
std::string upper_case(std::string_view text);

// The guard's refusal for a write word.
std::string write_refusal(std::string_view word);

// Fails with the guard's refusal, or succeeds when the text may be sent.
Result<void> check_read_only(std::string_view query);

// The write words refused as plain substrings of the cleaned text, in test order.
inline constexpr std::string_view WRITE_KEYWORDS[] = {
    "UPDATE", "INSERT", "DELETE", "DROP", "CREATE", "ALTER", "TRUNCATE", "EXEC",
    "EXECUTE", "SP_", "XP_", "MERGE", "BULK", "WRITETEXT", "UPDATETEXT"};

// Further statements that change the server's state (or, WAITFOR, hold a server worker
// while reading nothing), refused as whole words (the words of a phrase with any white
// space or comments between them) outside literals, quoted names and comments, in this
// order. A run of word characters that starts with a digit or "$" is no name, and the
// server splits it: a word counts as whole inside it too ("1KILL").
inline constexpr std::string_view ADMIN_KEYWORDS[] = {
    "GRANT", "REVOKE", "DENY", "BACKUP", "RESTORE", "DBCC", "KILL", "SHUTDOWN",
    "RECONFIGURE", "SETUSER", "RECEIVE", "DISABLE TRIGGER", "ENABLE TRIGGER", "SEND ON CONVERSATION",
    "BEGIN DIALOG", "BEGIN CONVERSATION", "END CONVERSATION", "NEXT VALUE FOR", "CHECKPOINT", "BEGIN TRAN",
    "BEGIN TRANSACTION", "OPENQUERY", "OPENDATASOURCE", "OPENROWSET", "ADD SENSITIVITY CLASSIFICATION",
    "ADD SIGNATURE", "ADD COUNTER SIGNATURE", "MOVE CONVERSATION", "BEGIN DISTRIBUTED TRAN",
    "BEGIN DISTRIBUTED TRANSACTION", "WAITFOR"};

// Functions that open a file or a share named in the query (a UNC path reaches any host).
// Refused as names of their own, bracketed or quoted ones too, with or without a schema.
inline constexpr std::string_view PATH_FUNCTIONS[] = {
    "FN_XE_FILE_TARGET_READ_FILE", "FN_GET_AUDIT_FILE", "FN_GET_AUDIT_FILE_V2", "FN_TRACE_GETTABLE",
    "DM_OS_FILE_EXISTS", "DM_OS_ENUMERATE_FILESYSTEM", "FN_DUMP_DBLOG"};

// The refusal of a "--" comment that holds a line end other than LF or CRLF.
inline constexpr std::string_view AMBIGUOUS_LINE_END_REFUSAL =
    "Query non permessa: commento '--' con un fine riga ambiguo (CR senza LF, VT, FF, NEL, U+2028 o U+2029).";

// The refusal of a "--" comment that holds a NUL, which some readers take as its end.
inline constexpr std::string_view NUL_IN_COMMENT_REFUSAL =
    "Query non permessa: commento '--' con un carattere NUL (U+0000).";

// The refusal of a text whose first word is not SELECT, WITH or DECLARE.
inline constexpr std::string_view START_REFUSAL = "Query non permessa: deve iniziare con SELECT, WITH o DECLARE.";

}  // namespace corvane::mcp_sql
