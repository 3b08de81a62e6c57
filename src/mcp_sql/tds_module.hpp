#pragma once
// corvane-sql.so (tds_module.cpp), the one code that links FreeTDS's db-lib: the calls
// the sessions make (sql_session.cpp), in types of our own. It is opened with the first
// connection, so db-lib and its TLS libraries are not loaded at start-up. Only the
// buffers of a row keep db-lib's layout (sql_values.hpp reads them).
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace corvane::mcp_sql::tds {

using Clock = std::chrono::steady_clock;

// The library's messages of one kind, held to a bound: a server can send them without
// end, as fast as they are read. The first is held whatever its size.
inline constexpr std::size_t kKeptMessages = 100;
inline constexpr std::size_t kKeptMessageBytes = std::size_t{64} << 10;
struct Messages {
  std::vector<std::string> kept;  // worded, in arrival order
  std::size_t bytes = 0;          // of `kept`
  std::size_t dropped = 0;        // those past the bound (or that could not be worded): only counted
  bool empty() const { return kept.empty() && dropped == 0; }
};

// What the library reported during one operation on one thread, and when it is to stop
// waiting. Each operation runs on a thread of its own and binds its sink there, so
// concurrent sessions stay apart; only the library's callbacks on that thread touch it.
struct Sink {
  Messages server_errors;
  Messages client_errors;
  bool connection_failed = false;  // the library's "connection failed" (how it words a refused TLS step)
  // When the library is to stop waiting for the server: read by its interrupt check,
  // which it calls about once a second while the line is silent, and by the message
  // callback, which a server that keeps talking calls instead.
  std::optional<Clock::time_point> deadline;
  // A statement past its limit is cancelled first, and the server gets `grace` to
  // confirm; then, or at once when nothing can be cancelled (a login), the connection is
  // dropped.
  bool can_cancel = false;
  std::chrono::seconds grace{0};
  bool cancel_sent = false;
  bool timed_out = false;
  bool socket_shut = false;
};

struct Connection;  // the library's own, opaque here

struct Login {
  const char* user;
  const char* password;
  const char* database;
  const char* section;  // of the configuration file, naming host, port and TLS settings
};

struct Opened {
  bool login_made;         // false: not even the login record could be made
  Connection* connection;  // nullptr when the connection or login failed
};

struct Column {
  std::string name;  // as the library gives it (not checked as UTF-8)
  int server_type;   // the server's own wire type, 0 when unknown
  int native_type;   // the library's type of the buffer
};

struct Cell {
  const unsigned char* data;
  int length;
};

enum class Step { Done, Failed, End };            // a result set; none left
enum class Row { Regular, Other, Failed, End };  // Other: a compute row

struct TdsModule {
  static constexpr const char* kFile = "corvane-sql.so";
  static constexpr const char* kFeature = "Connessione a SQL Server";
  static constexpr unsigned kAbi = 2;

  // The library's configuration file (set once, before the first connection).
  void (*use_config_file)(const char* path);
  // The calling thread's sink from now on; answers the one it had (nullptr: none).
  Sink* (*bind)(Sink* sink);
  // Logged in, or no connection (the bound sink says why); the password is not kept.
  Opened (*open)(const Login& login);
  void (*close)(Connection* c);
  int (*socket)(Connection* c);  // -1 when it has none
  void (*cancel)(Connection* c);
  // A remote procedure call with text parameters (sent as ntext); the values must
  // outlive `send`.
  bool (*rpc)(Connection* c, const char* procedure);
  bool (*rpc_text)(Connection* c, const char* name, const std::string& value);
  bool (*send)(Connection* c);
  bool (*sql_ok)(Connection* c);
  Step (*results)(Connection* c);
  int (*column_count)(Connection* c);
  Column (*column)(Connection* c, int number);  // from 1
  Row (*next_row)(Connection* c);
  Cell (*cell)(Connection* c, int number);  // of the current row, from 1
};

}  // namespace corvane::mcp_sql::tds
