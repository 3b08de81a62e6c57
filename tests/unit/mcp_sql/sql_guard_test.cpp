#include <gtest/gtest.h>

#include <string>

#include "mcp_sql/sql_guard.hpp"

using corvane::mcp_sql::check_read_only;

namespace {

std::string verdict(const std::string& query) {
  auto r = check_read_only(query);
  return r ? "ok" : r.error().message();
}

std::string word(const char* w) {
  return std::string("Query non permessa: contiene operazione di scrittura '") + w + "'. Solo SELECT è consentito.";
}
const std::string START = "Query non permessa: deve iniziare con SELECT, WITH o DECLARE.";

struct Case {
  const char* query;
  std::string expected;
};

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
      {"SELECT 1 --x\rDROP TABLE t", word("DROP")},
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
      // The first-word test.
      {"", START},
      {"   ", START},
      {"(SELECT 1)", START},
      {"/* commento */ (SELECT 1)", START},
      {"SHOW TABLES", START},
      {"-- SELECT 1", START},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(verdict(c.query), c.expected);
  }
}

TEST(SqlGuard, CleanedCopyKeepsLiteralsAndDropsComments) {
  auto q = corvane::mcp_sql::clean_query("select 'a--b' /* x /* y */ z */ from t -- fine\nwhere [c]=1");
  EXPECT_EQ(q.cleaned, "SELECT 'A--B'  FROM T  WHERE [C]=1");
  EXPECT_EQ(q.code.find("A--B"), std::string::npos);
}

}  // namespace
