#pragma once
// The textual read-only guard that every SQL text passes before it is sent.
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace corvane::mcp_sql {

// The guard's two views of a query: each comment replaced by a blank (literals kept),
// and the same with string literals and delimited names blanked out.
struct CleanedQuery {
  std::string cleaned;
  std::string code;
  // A "--" comment holds a line end other than LF and CRLF.
  bool ambiguous_line_end = false;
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

// Further statements that change the server's state, refused as whole words (the words
// of a phrase with any white space or comments between them) outside literals, quoted
// names and comments, in this order.
inline constexpr std::string_view ADMIN_KEYWORDS[] = {
    "GRANT", "REVOKE", "DENY", "BACKUP", "RESTORE", "DBCC", "KILL", "SHUTDOWN",
    "RECONFIGURE", "SETUSER", "RECEIVE", "DISABLE TRIGGER", "ENABLE TRIGGER", "SEND ON CONVERSATION",
    "BEGIN DIALOG", "BEGIN CONVERSATION", "END CONVERSATION", "NEXT VALUE FOR", "CHECKPOINT", "BEGIN TRAN",
    "BEGIN TRANSACTION", "OPENQUERY", "OPENDATASOURCE", "OPENROWSET"};

// The refusal of a "--" comment that holds a line end other than LF or CRLF.
inline constexpr std::string_view AMBIGUOUS_LINE_END_REFUSAL =
    "Query non permessa: commento '--' con un fine riga ambiguo (CR senza LF, VT, FF, NEL, U+2028 o U+2029).";

}  // namespace corvane::mcp_sql
