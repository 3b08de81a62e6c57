// The SQL tools against the fake TDS server, in a network namespace of this process's
// own (each test runs as a process of its own under ctest).
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "agent/agent_system.hpp"
#include "mcp_sql/sql_tools.hpp"
#include "support/endpoints_and_limits.hpp"

using namespace corvane;
using json::Json;

namespace {

// Runs the fake TDS server as a child process for the length of one test; start must succeed
// before anything connects, and the destructor stops and reaps the child.
class FakeServer {
 public:
  bool start(const std::string& dir) {
    const std::string fakes = std::string(CORVANE_SOURCE_DIR) + "/tests/fakes";
    // The fixture's helper writes the certificates into dir first, so both the server started
    // below and the client's CA setting find them there.
    const std::string certs = "/usr/bin/python3 -c \"import sys; sys.path.insert(0, '" + fakes +
                              "'); import tds_fixture; tds_fixture.make_certs('" + dir + "')\"";
    if (std::system(certs.c_str()) != 0) return false;
    int out[2];
    if (pipe(out) != 0) return false;
    // The child sends its stdout into the pipe and its stderr into fake.err in dir, then replaces
    // itself with the server; if exec fails it exits with 127.
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      FILE* err = std::fopen((dir + "/fake.err").c_str(), "w");
      if (err) dup2(fileno(err), 2);
      const std::string script = fakes + "/fake_tds_server.py";
      const std::string cert = dir + "/server.pem", key = dir + "/server.key";
      execl("/usr/bin/python3", "python3", script.c_str(), "--cert", cert.c_str(), "--key", key.c_str(), "--user",
            "corvane:pw", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Closing the parent's write end lets read see end of file if the child dies before printing,
    // instead of blocking.
    close(out[1]);
    std::string line;
    char c;
    while (line.size() < 16 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    return line == "ready";
  }
  // Sends SIGTERM and waits, so no server outlives the test, whether it passed or failed.
  ~FakeServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

// Runs a tool body over the agent's shared handles and prefixes errors with "ERRORE: ", so
// expectations can match either outcome as text.
std::string run(Result<std::string> (*body)(const mcp_sql::SqlHandles&, const Json&), agent::AgentSystem& a,
                const Json& p) {
  auto r = body({a.sql_manager, a.active_sql_connection}, p);
  return r ? *r : "ERRORE: " + r.error().message();
}

TEST(SqlToolsAgainstFake, ConnectQueryDescribeListDisconnect) {
  // A private network namespace keeps the fake's port off the host's network; where unshare is not
  // permitted the test is skipped.
  if (unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "needs a network namespace of its own";
  // Loopback starts down in a new namespace and must be up before anything can listen on
  // localhost.
  ASSERT_EQ(std::system("ip link set lo up"), 0);
  // The directory name includes the pid so that concurrent test processes do not share certificate
  // files.
  const std::string dir = std::filesystem::temp_directory_path() / ("corvane-sqltools-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  FakeServer fake;
  ASSERT_TRUE(fake.start(dir));
  Endpoints e = endpoints();
  // Points the SQL client's CA file at the one generated for the fake.
  e.sql_ca_file = dir + "/ca.pem";
  set_endpoints(e);

  mcp_sql::SqlConnectionManager registry;
  auto active = mcp_sql::make_active_sql_connection();
  // The agent is built over the registry and active handle declared here, so the test can inspect
  // directly what the tools do to them.
  auto agent = agent::AgentSystem::with_shared_state(registry, active);

  const std::string wrong = run(mcp_sql::tool_sql_connect, agent,
                                {{"server", "localhost"}, {"database", "d"}, {"auth_method", "sql"},
                                 {"username", "corvane"}, {"password", "no"}});
  // A wrong password surfaces the server's login error and leaves the registry empty.
  EXPECT_NE(wrong.find("Login failed for user 'corvane'."), std::string::npos) << wrong;
  EXPECT_EQ(registry.size(), 0u);

  // Uppercase "SQL" is accepted and stored as given, and the report ends with the settings used.
  const std::string report = run(mcp_sql::tool_sql_connect, agent,
                                 {{"server", "localhost"}, {"database", "d"}, {"auth_method", "SQL"},
                                  {"username", "corvane"}, {"password", "pw"}, {"trust_server_certificate", "true"}});
  ASSERT_EQ(report.rfind("✅ Connessione riuscita\nConnection ID: sql_", 0), 0u) << report;
  const std::string id = report.substr(report.find("sql_"), 40);
  EXPECT_EQ(report.substr(report.find("\nServer")),
            "\nServer: localhost\nDatabase: d\nAutenticazione: SQL\nTrust certificato TLS: attiva");
  // A successful connect makes its new id the active one, which the later calls without an id rely
  // on.
  EXPECT_EQ(*active->lock(), id);
  EXPECT_EQ(registry.get_connection(id)->auth_method, "SQL");

  // The expected text pins how duplicate column names come out: each row keeps a single "same"
  // key, and both columns show its value 2 in the preview and the statistics.
  const std::string q = run(mcp_sql::tool_sql_query, agent, {{"query", "SELECT 1 AS same, 2 AS same"}});
  EXPECT_EQ(q,
            "📊 Risultato query\n- righe: 1\n- colonne: 2\n- colonne principali: same int: 1 valori, min 2.000, max "
            "2.000, media 2.000; same int: 1 valori, min 2.000, max 2.000, media 2.000\n\n\n**Anteprima dati**\n| same "
            "| same |\n| --- | --- |\n| 2 | 2 |\n\n\n**JSON completo**\n```json\n{\n  \"columns\": [\n    {\n      "
            "\"data_type\": \"int\",\n      \"name\": \"same\"\n    },\n    {\n      \"data_type\": \"int\",\n      "
            "\"name\": \"same\"\n    }\n  ],\n  \"rows\": [\n    {\n      \"same\": 2\n    }\n  ]\n}\n```\n");

  // An apostrophe in the table name has to reach the fake intact and appear unchanged in the
  // heading.
  const std::string d = run(mcp_sql::tool_sql_describe_table, agent, {{"schema", "dbo"}, {"table", "O'Brien"}});
  EXPECT_EQ(d.rfind("🔍 Struttura tabella dbo.O'Brien\n- colonne totali: 2\n- anteprima: id int (NOT NULL); nome "
                    "nvarchar (NULL)\n\n**Dettaglio**\n| Column | Type | MaxLength | Nullable | Default |\n",
                    0),
            0u)
      << d;
  const std::string l = run(mcp_sql::tool_sql_list_tables, agent, Json::object());
  EXPECT_EQ(l.rfind("📋 Tabelle disponibili\n- elementi totali: 4\n- tabelle: 3\n- viste: 1\n\n**Dettaglio**\n", 0), 0u)
      << l;
  // Server errors are passed through with the server's own message.
  EXPECT_EQ(run(mcp_sql::tool_sql_query, agent, {{"query", "SELECT * FROM missing"}}).rfind("ERRORE: Errore del server: "
                                                                                            "'Invalid object name",
                                                                                            0),
            0u);
  EXPECT_EQ(run(mcp_sql::tool_sql_disconnect, agent, Json::object()), "✅ Connessione '" + id + "' chiusa correttamente.");
  EXPECT_EQ(*active->lock(), std::nullopt);
  // When anything failed, the directory is kept, along with fake.err, so it can be inspected.
  if (!::testing::Test::HasFailure()) std::filesystem::remove_all(dir);
}

}  // namespace
