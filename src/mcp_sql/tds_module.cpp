// corvane-sql.so: the sessions' calls into FreeTDS's db-lib (tds_module.hpp).
#include "mcp_sql/tds_module.hpp"

#include <sybdb.h>
#include <sybfront.h>

#include <sys/socket.h>

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "support/own_files.hpp"

namespace corvane::mcp_sql::tds {

namespace {

thread_local Sink* current_sink = nullptr;

DBPROCESS* proc(Connection* c) { return reinterpret_cast<DBPROCESS*>(c); }

// Held to the bound, or only counted.
void keep(Messages& list, std::string&& text) {
  if (!list.kept.empty() &&
      (list.kept.size() >= kKeptMessages || text.size() > kKeptMessageBytes - std::min(list.bytes, kKeptMessageBytes))) {
    ++list.dropped;
    return;
  }
  list.bytes += text.size();
  list.kept.push_back(std::move(text));
}

// A server that keeps sending never leaves the library waiting, so its interrupt check
// is never called: the limit is held here, on the library's own thread, as each message
// arrives. A statement is cancelled (from a message callback the library only marks the
// cancel and sends it with its next read); past the grace, or at once for a login, the
// socket is shut and the library's next read fails.
void hold_deadline(DBPROCESS* dbproc, Sink& sink) {
  if (!sink.deadline || sink.socket_shut || Clock::now() < *sink.deadline) return;
  sink.timed_out = true;
  if (sink.can_cancel && !sink.cancel_sent) {
    sink.cancel_sent = true;
    sink.deadline = Clock::now() + sink.grace;
    if (dbproc) dbcancel(dbproc);
    return;
  }
  sink.socket_shut = true;
  const int fd = dbproc ? dbiordesc(dbproc) : -1;
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

int on_error(DBPROCESS*, int, int dberr, int oserr, char* dberrstr, char* oserrstr) noexcept {
  // Server messages arrive through on_message; this one only points at them.
  if (dberr == SYBESMSG || !current_sink) return INT_CANCEL;
  Sink& sink = *current_sink;
  if (dberr == SYBETIME) {
    sink.timed_out = true;
    if (sink.can_cancel && !sink.cancel_sent) {
      // The library sends the cancel and goes on reading until the server confirms it.
      sink.cancel_sent = true;
      sink.deadline = Clock::now() + sink.grace;
      return INT_TIMEOUT;
    }
    return INT_CANCEL;  // closes the connection
  }
  if (dberr == SYBEFCON) sink.connection_failed = true;
  // Nothing may unwind through the library's C frames.
  try {
    std::string text = dberrstr ? dberrstr : "errore del client SQL";
    // The system's text only; the library puts our private section name there at times.
    if (oserr != DBNOERR && oserr > 0 && oserrstr && *oserrstr &&
        std::string_view(oserrstr).find("corvane-") != 0) {
      text += fmt::format(" ({})", oserrstr);
    }
    keep(sink.client_errors, std::move(text));
  } catch (...) {
    ++sink.client_errors.dropped;
  }
  return INT_CANCEL;
}

int on_message(DBPROCESS* dbproc, DBINT msgno, int msgstate, int severity, char* msgtext, char* srvname,
               char* procname, int line) noexcept {
  if (!current_sink) return 0;
  Sink& sink = *current_sink;
  hold_deadline(dbproc, sink);
  if (severity <= 10) return 0;  // informational ("Changed database context")
  try {
    keep(sink.server_errors,
         fmt::format("Errore del server: '{}' (server {}, procedura {}, riga {}, codice {}, stato {}, classe {})",
                     msgtext ? msgtext : "", srvname ? srvname : "", procname ? procname : "", line, msgno, msgstate,
                     severity));
  } catch (...) {
    ++sink.server_errors.dropped;
  }
  return 0;
}

// The library's wait for the server ends (as a time-out) once the deadline has passed.
int past_deadline(void*) noexcept {
  return current_sink && current_sink->deadline && Clock::now() >= *current_sink->deadline ? TRUE : FALSE;
}
int end_wait(void*) noexcept { return INT_CANCEL; }

void use_config_file(const char* path) { dbsetifile(const_cast<char*>(path)); }

Sink* bind(Sink* sink) {
  Sink* before = current_sink;
  current_sink = sink;
  return before;
}

Opened open(const Login& l) {
  LOGINREC* login = dblogin();
  if (!login) return {false, nullptr};
  DBSETLUSER(login, l.user);
  DBSETLPWD(login, l.password);
  DBSETLDBNAME(login, l.database);
  DBSETLCHARSET(login, "UTF-8");
  DBSETLVERSION(login, DBVERSION_74);
  DBPROCESS* dbproc = dbopen(login, l.section);
  // The login record holds the password; free it at once.
  dbloginfree(login);
  if (dbproc) dbsetinterrupt(dbproc, past_deadline, end_wait);
  return {true, reinterpret_cast<Connection*>(dbproc)};
}

void close(Connection* c) { dbclose(proc(c)); }
int socket(Connection* c) { return dbiordesc(proc(c)); }
void cancel(Connection* c) { dbcancel(proc(c)); }
bool rpc(Connection* c, const char* procedure) { return dbrpcinit(proc(c), const_cast<char*>(procedure), 0) == SUCCEED; }

bool rpc_text(Connection* c, const char* name, const std::string& value) {
  return dbrpcparam(proc(c), const_cast<char*>(name), 0, SYBNTEXT, -1, static_cast<DBINT>(value.size()),
                    reinterpret_cast<BYTE*>(const_cast<char*>(value.data()))) == SUCCEED;
}

bool send(Connection* c) { return dbrpcsend(proc(c)) == SUCCEED; }
bool sql_ok(Connection* c) { return dbsqlok(proc(c)) == SUCCEED; }

Step results(Connection* c) {
  switch (dbresults(proc(c))) {
    case SUCCEED: return Step::Done;
    case NO_MORE_RESULTS: return Step::End;
    default: return Step::Failed;
  }
}

int column_count(Connection* c) { return dbnumcols(proc(c)); }

Column column(Connection* c, int number) {
  DBPROCESS* dbproc = proc(c);
  DBCOL2 info{};
  info.SizeOfStruct = sizeof(DBCOL2);
  // The server's own wire type (dbcoltype folds nullable and Unicode variants away);
  // filled in even when the call reports a type it cannot name.
  dbtablecolinfo(dbproc, number, reinterpret_cast<DBCOL*>(&info));
  const char* name = dbcolname(dbproc, number);
  return Column{name ? name : "", info.ServerType, dbcoltype(dbproc, number)};
}

Row next_row(Connection* c) {
  const STATUS row = dbnextrow(proc(c));
  if (row == NO_MORE_ROWS) return Row::End;
  if (row == FAIL) return Row::Failed;
  return row == REG_ROW ? Row::Regular : Row::Other;
}

Cell cell(Connection* c, int number) { return Cell{dbdata(proc(c), number), dbdatlen(proc(c), number)}; }

}  // namespace

}  // namespace corvane::mcp_sql::tds

// The loader calls it once, under its own once-only guard.
extern "C" __attribute__((visibility("default"))) const void* corvane_module(const corvane::own_files::ModuleKey* key) {
  namespace tds = corvane::mcp_sql::tds;
  if (!corvane::own_files::key_matches<tds::TdsModule>(key)) return nullptr;
  dbinit();
  dberrhandle(tds::on_error);
  dbmsghandle(tds::on_message);
  static const tds::TdsModule table{tds::use_config_file, tds::bind,    tds::open,    tds::close,  tds::socket,
                                    tds::cancel,          tds::rpc,     tds::rpc_text, tds::send,   tds::sql_ok,
                                    tds::results,         tds::column_count, tds::column, tds::next_row, tds::cell};
  return &table;
}
