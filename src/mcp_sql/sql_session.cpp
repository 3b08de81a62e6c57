#include "mcp_sql/sql_session.hpp"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "mcp_sql/sql_guard.hpp"
#include "mcp_sql/sql_values.hpp"
#include "mcp_sql/tds_module.hpp"
#include "support/durations.hpp"
#include "support/ids.hpp"
#include "support/endpoints_and_limits.hpp"
#include "support/os_error.hpp"
#include "support/own_files.hpp"
#include "support/shutdown.hpp"
#include "support/unicode.hpp"

namespace corvane::mcp_sql {

const std::string_view LIST_TABLES_QUERY =
    "\n        SELECT \n            TABLE_SCHEMA as [Schema],\n            TABLE_NAME as [Table],\n            TABLE_TYPE as "
    "[Type]\n        FROM INFORMATION_SCHEMA.TABLES\n        WHERE TABLE_TYPE IN ('BASE TABLE', 'VIEW')\n        "
    "ORDER BY TABLE_SCHEMA, TABLE_NAME\n    ";

const std::string_view DESCRIBE_TABLE_QUERY =
    "\n        SELECT \n            COLUMN_NAME as [Column],\n            DATA_TYPE as [Type],\n            "
    "CHARACTER_MAXIMUM_LENGTH as [MaxLength],\n            IS_NULLABLE as [Nullable],\n            COLUMN_DEFAULT as "
    "[Default]\n        FROM INFORMATION_SCHEMA.COLUMNS\n        WHERE TABLE_SCHEMA = @schema\n        AND TABLE_NAME = "
    "@table\n        ORDER BY ORDINAL_POSITION\n        ";

namespace {

constexpr std::string_view DESCRIBE_PARAMS = "@schema nvarchar(max), @table nvarchar(max)";

using tds::Clock;
using tds::Sink;
using tds::TdsModule;

// Binds a sink of its own to the thread for its life.
class SinkScope {
 public:
  explicit SinkScope(const TdsModule& tds) : tds_(tds), prev_(tds.bind(&sink)) {}
  ~SinkScope() { tds_.bind(prev_); }
  Sink sink;

 private:
  const TdsModule& tds_;
  Sink* prev_;
};

std::string login_limit_text(std::chrono::seconds limit) {
  return fmt::format("Connessione a SQL Server interrotta: nessuna risposta entro {} (limite di tempo superato)",
                     italian_duration(limit));
}

std::string query_limit_text(std::chrono::seconds limit) {
  return fmt::format("Query interrotta: ancora in esecuzione dopo {} (limite di tempo superato)",
                     italian_duration(limit));
}

// db-lib has no per-connection TLS settings, so each connection attempt gets a section of
// its own in a private configuration file. The file never holds a password.
class PrivateConfig {
 public:
  static PrivateConfig& get(const TdsModule& tds) {
    static PrivateConfig c(tds);
    return c;
  }
  bool ok() const { return !path_.empty(); }

  std::string add(const std::string& body) {
    std::lock_guard<std::mutex> g(mutex_);
    std::string name = "corvane-" + new_uuid_v4();
    sections_[name] = body;
    write_locked();
    return name;
  }
  void remove(const std::string& name) {
    std::lock_guard<std::mutex> g(mutex_);
    sections_.erase(name);
    write_locked();
  }

 private:
  explicit PrivateConfig(const TdsModule& tds) {
    // Registered before the folder exists: a way out taken meanwhile waits for the lock.
    std::lock_guard<std::mutex> g(mutex_);
    shutdown::at_exit([this] { remove_all(); });
    const char* base = std::getenv("XDG_RUNTIME_DIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/corvane-tds-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
      tmpl = "/tmp/corvane-tds-XXXXXX";
      if (!mkdtemp(tmpl.data())) return;
    }
    dir_ = tmpl;
    path_ = dir_ + "/freetds.conf";
    write_locked();
    tds.use_config_file(path_.c_str());
  }
  ~PrivateConfig() { remove_all(); }
  void remove_all() {
    std::lock_guard<std::mutex> g(mutex_);
    if (dir_.empty()) return;
    ::unlink(path_.c_str());
    ::unlink((path_ + ".tmp").c_str());
    ::rmdir(dir_.c_str());
    dir_.clear();
  }
  // Written whole and renamed into place, so a reader never sees half a file.
  void write_locked() {
    std::string text;
    for (const auto& [name, body] : sections_) text += "[" + name + "]\n" + body;
    std::string tmp = path_ + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return;
    ::fchmod(fileno(f), 0600);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    std::rename(tmp.c_str(), path_.c_str());
  }

  std::mutex mutex_;
  std::string dir_;
  std::string path_;
  std::map<std::string, std::string> sections_;
};

// A TCP connection attempt that gives up at the deadline; 0 or the error number.
int connect_until(int fd, const addrinfo& a, Clock::time_point deadline) {
  int rc = ::connect(fd, a.ai_addr, a.ai_addrlen);
  if (rc == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return ETIMEDOUT;
    pollfd p{fd, POLLOUT, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (n < 0 && errno != EINTR) return errno;
    if (n <= 0) continue;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
  }
}

// Resolving and connecting ourselves first gives the resolver's and the system's own
// error texts; the client library words those failures its own way.
Result<void> dial(const std::string& host, Clock::time_point deadline, std::chrono::seconds limit) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(host.c_str(), "1433", &hints, &list);
  if (rc != 0) {
    std::string reason = rc == EAI_SYSTEM ? os_error_text(errno) : gai_strerror(rc);
    return fail("failed to lookup address information: " + reason);
  }
  if (!list) return fail("could not resolve to any address");
  std::string last;
  bool connected = false;
  bool out_of_time = false;
  for (addrinfo* a = list; a && !connected && !out_of_time; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      last = os_error_text(errno);
      continue;
    }
    int err = connect_until(fd, *a, deadline);
    if (err == 0) {
      connected = true;
    } else {
      // A time-out that the system reports itself stays the system's text.
      out_of_time = err == ETIMEDOUT && Clock::now() >= deadline;
      last = os_error_text(err);
    }
    ::close(fd);
  }
  ::freeaddrinfo(list);
  if (out_of_time) return fail(login_limit_text(limit));
  if (!connected) return fail(last.empty() ? std::string("could not resolve to any address") : last);
  return {};
}

// A host text that could break out of its line in the configuration file is refused;
// no such name can be resolved anyway.
bool safe_for_config(const std::string& host) {
  for (unsigned char c : host) {
    if (c < 0x20 || c == 0x7F || c == '[' || c == ']' || c == ';' || c == '#' || c == '=') return false;
  }
  return !host.empty();
}

// Said after the messages held when more came than the sink holds.
std::string dropped_note(std::size_t dropped, std::string_view from) {
  if (dropped == 0) return {};
  const std::string limit = fmt::format("superato il limite di {} messaggi o {} KiB", tds::kKeptMessages,
                                        tds::kKeptMessageBytes >> 10);
  if (dropped == 1) return fmt::format("; un altro messaggio {} non conservato ({})", from, limit);
  return fmt::format("; altri {} messaggi {} non conservati ({})", dropped, from, limit);
}

std::string failure_text(const Sink& sink, std::string_view fallback) {
  if (!sink.server_errors.empty()) {
    const tds::Messages& m = sink.server_errors;
    std::string out = m.kept.empty() ? std::string("Errore del server") : m.kept.front();
    return out + dropped_note(m.dropped, "del server");
  }
  if (!sink.client_errors.empty()) {
    const tds::Messages& m = sink.client_errors;
    std::string out = m.kept.empty() ? std::string(fallback) : m.kept.front();
    for (std::size_t i = 1; i < m.kept.size(); ++i) {
      if (m.kept[i] != m.kept[i - 1]) out += "; " + m.kept[i];
    }
    return out + dropped_note(m.dropped, "del client");
  }
  return std::string(fallback);
}

// Shuts the socket at `at` unless it is ended first. It touches nothing of the
// library's but the socket, which stays open until the session is closed, and that
// happens only after this has ended.
class Watchdog {
 public:
  Watchdog(int fd, Clock::time_point at)
      : thread_([this, fd, at] {
          std::unique_lock<std::mutex> g(mutex_);
          if (!cv_.wait_until(g, at, [this] { return done_; }) && fd >= 0) {
            fired_ = true;
            ::shutdown(fd, SHUT_RDWR);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> g(mutex_);
      done_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  bool fired() {
    std::lock_guard<std::mutex> g(mutex_);
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;  // last: starts once the rest is there
};

}  // namespace

struct Session::Impl {
  const TdsModule& tds;
  tds::Connection* connection = nullptr;
  // The limits of its queries, and of confirming a cancel, fixed when it was opened.
  std::chrono::seconds query_limit;
  std::chrono::seconds grace;
  ~Impl() {
    if (connection) tds.close(connection);
  }
};

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

std::string windows_refusal(std::string_view server, std::string_view database) {
  return fmt::format(
      "Autenticazione Windows non supportata su questo sistema operativo.\nSu Linux/macOS usa autenticazione SQL "
      "(username/password).\nServer: {}, Database: {}",
      server, database);
}

Result<Session> connect_windows_auth(const std::string& server, const std::string& database) {
  return fail(windows_refusal(server, database));
}

Result<Session> connect_with_info(const SqlConnection& info) {
  if (info.auth_method == "windows") return connect_windows_auth(info.server, info.database);
  if (!info.username) return fail("Username mancante per connessione SQL");
  if (!info.password) return fail("Password mancante per connessione SQL");
  return connect_sql_auth(info.server, info.database, *info.username, *info.password, info.trust_server_certificate);
}

Result<Session> connect_sql_auth(const std::string& server, const std::string& database, const std::string& username,
                                 const std::string& password, bool trust_server_certificate) {
  // Without the library nothing can be sent: said before the network is tried.
  auto module = own_files::module<TdsModule>();
  if (!module) return fail(module.error());
  const TdsModule& tds = **module;

  const std::string host = server == "." ? "localhost" : server;
  const std::chrono::seconds limit = endpoints().sql_login_limit;
  const Clock::time_point deadline = Clock::now() + limit;
  if (auto d = dial(host, deadline, limit); !d) return fail(d.error());
  if (!safe_for_config(host)) return fail("failed to lookup address information: Name or service not known");

  PrivateConfig& config = PrivateConfig::get(tds);
  if (!config.ok()) return fail("Impossibile preparare la configurazione del client SQL");

  // What is left of the limit bounds the library's own connection, TLS handshake and
  // login (in whole seconds, as it counts them).
  const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - Clock::now());
  if (left.count() <= 0) return fail(login_limit_text(limit));
  std::string body = fmt::format(
      "\thost = {}\n\tport = 1433\n\ttds version = 7.4\n\tencryption = require\n\tclient charset = UTF-8\n"
      "\ttext size = 2147483647\n\tconnect timeout = {}\n",
      host, left.count());
  if (!trust_server_certificate) {
    const std::string& ca = endpoints().sql_ca_file;
    body += fmt::format("\tca file = {}\n\tcheck certificate hostname = yes\n", ca.empty() ? "system" : ca);
  }

  const std::string section = config.add(body);
  SinkScope scope(tds);
  // A server that keeps sending messages at the login is cut at the same limit.
  scope.sink.deadline = deadline;
  const tds::Opened opened = tds.open({username.c_str(), password.c_str(), database.c_str(), section.c_str()});
  config.remove(section);
  if (!opened.login_made) return fail("Impossibile preparare l'accesso a SQL Server");
  tds::Connection* const connection = opened.connection;
  if (!connection) {
    const Sink& sink = scope.sink;
    if (sink.timed_out) return fail(login_limit_text(limit));
    // The server was reachable (dialled above) and did not answer with a message of its
    // own: the library words a refused certificate or TLS handshake only this way.
    const bool tls_step = sink.server_errors.empty() && sink.connection_failed;
    if (tls_step) {
      return fail(trust_server_certificate
                      ? "Connessione TLS a SQL Server non riuscita (Adaptive Server connection failed)"
                      : "Connessione TLS a SQL Server non riuscita: certificato del server non verificato per '" + host +
                            "' o handshake rifiutato (Adaptive Server connection failed)");
    }
    return fail(failure_text(sink, "Connessione a SQL Server non riuscita"));
  }

  // Confirming a cancel is as quick an answer as a login: it gets the same limit.
  return Session(std::unique_ptr<Session::Impl>(new Session::Impl{tds, connection, endpoints().sql_query_limit, limit}));
}

namespace {

// dbcancel within `grace`: the library reads until the server confirms the cancel, and
// checks its time-out only while the line is silent, so a server that keeps sending and
// never confirms would keep it reading for ever. Past the grace the socket is shut, the
// library's read fails and it gives the connection up.
void cancel_within(const TdsModule& tds, tds::Connection* connection, std::chrono::seconds grace) {
  Watchdog watchdog(tds.socket(connection), Clock::now() + grace);
  tds.cancel(connection);
}

struct RpcParam {
  const char* name;
  std::string value;
};

Result<QueryResult> execute(Session& session, const std::string& statement, std::string_view declaration,
                            const std::vector<RpcParam>& params, const ResultLimits& limits) {
  const TdsModule& tds = session.impl().tds;
  tds::Connection* const connection = session.impl().connection;
  SinkScope scope(tds);
  Sink& sink = scope.sink;
  const std::chrono::seconds limit = session.impl().query_limit;
  sink.deadline = Clock::now() + limit;
  sink.can_cancel = true;
  sink.grace = session.impl().grace;
  // The library and the callbacks see the limit only when it reads a message, a row or
  // a silent line; tokens of other kinds without end reach neither. Past the limit and
  // the grace, the socket is shut whatever the library is doing.
  Watchdog watchdog(tds.socket(connection), *sink.deadline + sink.grace);
  auto failed = [&](std::string_view fallback) {
    if (sink.timed_out || watchdog.fired()) return fail(query_limit_text(limit));
    return fail(failure_text(sink, fallback));
  };
  // A server that keeps sending rows is never silent long enough for the library's
  // check; the limit is checked between rows too.
  auto out_of_time = [&] {
    if (sink.cancel_sent || Clock::now() < *sink.deadline) return false;
    sink.timed_out = sink.cancel_sent = true;
    sink.deadline = Clock::now() + sink.grace;
    cancel_within(tds, connection, sink.grace);
    return true;
  };

  // Sent as ntext, which the client puts on the wire as nvarchar(max): as varchar, a text
  // over 8000 bytes would go out as varchar(8000), cut short. db-lib keeps
  // pointers to the values until the request is sent, so every value must outlive it.
  const std::string decl(declaration);
  auto add = [&](const char* name, const std::string& value) { return tds.rpc_text(connection, name, value); };
  if (!tds.rpc(connection, "sp_executesql")) return failed("Invio della query non riuscito");
  if (!add(nullptr, statement)) return failed("Invio della query non riuscito");
  if (!declaration.empty()) {
    if (!add(nullptr, decl)) return failed("Invio della query non riuscito");
    for (const auto& p : params) {
      if (!add(p.name, p.value)) return failed("Invio della query non riuscito");
    }
  }
  if (!tds.send(connection)) return failed("Invio della query non riuscito");
  if (!tds.sql_ok(connection)) return failed("Esecuzione della query non riuscita");

  QueryResult result;
  bool have_first = false;
  tds::Step step;
  while ((step = tds.results(connection)) == tds::Step::Done) {
    if (out_of_time()) return failed("");
    const int ncols = tds.column_count(connection);
    if (ncols <= 0 || have_first) {
      while (tds.next_row(connection) != tds::Row::End) {
        if (!scope.sink.server_errors.empty() || !scope.sink.client_errors.empty()) break;
        if (out_of_time()) return failed("");
      }
      continue;
    }
    have_first = true;
    std::vector<int> native(static_cast<std::size_t>(ncols));
    for (int c = 1; c <= ncols; ++c) {
      const tds::Column column = tds.column(connection, c);
      const int server_type = column.server_type != 0 ? column.server_type : column.native_type;
      result.columns.push_back({unicode::to_valid_utf8(column.name), sql_type_name(server_type)});
      native[static_cast<std::size_t>(c - 1)] = column.native_type;
    }
    std::size_t held = 0;
    tds::Row row;
    while ((row = tds.next_row(connection)) != tds::Row::End) {
      if (row == tds::Row::Failed) return failed("Lettura dei risultati non riuscita");
      if (out_of_time()) return failed("");
      if (row != tds::Row::Regular) continue;  // compute rows do not occur in plain results
      json::Json obj = json::Json::object();
      for (int c = 1; c <= ncols; ++c) {
        const auto& col = result.columns[static_cast<std::size_t>(c - 1)];
        const tds::Cell cell = tds.cell(connection, c);
        json::Json value = convert_cell(col.data_type, native[static_cast<std::size_t>(c - 1)], cell.data, cell.length);
        obj[col.name] = std::move(value);
      }
      // The first row is held whatever its size: the library holds it already.
      const std::size_t bytes = row_bytes(obj);
      const bool by_rows = result.rows.size() >= limits.rows;
      if (by_rows || (!result.rows.empty() && bytes > limits.bytes - std::min(held, limits.bytes))) {
        result.cut = ResultCut{!by_rows, limits};
        // Nothing more is read: the server stops the query, and the library drops what
        // it sent meanwhile. A server that does not confirm within the grace loses the
        // connection; the rows held stand either way.
        sink.cancel_sent = true;
        sink.deadline = Clock::now() + sink.grace;
        cancel_within(tds, connection, sink.grace);
        return result;
      }
      held += bytes;
      result.rows.push_back(std::move(obj));
    }
    if (!scope.sink.server_errors.empty()) return failed("");
  }
  if (step == tds::Step::Failed || !scope.sink.server_errors.empty() || sink.timed_out) {
    return failed("Esecuzione della query non riuscita");
  }
  return result;
}

}  // namespace

Result<QueryResult> run_query(Session& session, const std::string& query, const ResultLimits& limits) {
  if (auto g = check_read_only(query); !g) return fail(g.error());
  return execute(session, query, "", {}, limits);
}

Result<QueryResult> describe_table(Session& session, const std::string& schema, const std::string& table,
                                   const ResultLimits& limits) {
  // The names never reach the statement text, but a name holding a write word is still
  // refused, as when names were part of the guarded text.
  if (auto g = check_read_only(std::string(DESCRIBE_TABLE_QUERY)); !g) return fail(g.error());
  const std::string names = upper_case(schema) + "\n" + upper_case(table);
  for (std::string_view word : WRITE_KEYWORDS) {
    if (names.find(word) != std::string::npos) return fail(write_refusal(word));
  }
  return execute(session, std::string(DESCRIBE_TABLE_QUERY), DESCRIBE_PARAMS, {{"@schema", schema}, {"@table", table}},
                 limits);
}

}  // namespace corvane::mcp_sql
