// Headless command host: the real command table on one AppState, no window.
// One JSON request per line on stdin: {"id": N, "cmd": "NAME", "args": {...}};
// one line per answer on stdout: {"id": N, "ok": VALUE} or {"id": N, "error": "TEXT"}.
// Sync commands run on the reading thread (the store commands in order on their worker),
// async ones concurrently, as in the app.
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "main/app_commands.hpp"
#include "main/app_state.hpp"
#include "support/json.hpp"
#include "support/settings.hpp"
#include "support/shutdown.hpp"

using namespace corvane;

namespace {
std::mutex out_mutex;
std::mutex pending_mutex;
std::condition_variable pending_cv;
int pending = 0;

void write_line(const json::Json& id, const commands::Answer& answer) {
  // Written in pieces: an answer can be hundreds of megabytes, a line copy of it is not needed.
  std::string head = "{\"id\":" + json::dump(id);
  std::string value;
  if (answer) {
    head += ",\"ok\":";
    value = json::dump(*answer);
  } else {
    head += ",\"error\":";
    json::write_string(head, answer.error());
  }
  std::lock_guard<std::mutex> g(out_mutex);
  std::fwrite(head.data(), 1, head.size(), stdout);
  std::fwrite(value.data(), 1, value.size(), stdout);
  std::fwrite("}\n", 1, 2, stdout);
  std::fflush(stdout);
}

// The lines of standard input, read a megabyte at a time (a request can be a whole
// conversation of megabytes); each line is a view into the buffer, valid until the next.
class LineReader {
 public:
  bool next(std::string_view& line) {
    while (true) {
      const std::size_t nl = buf_.find('\n', scanned_);
      if (nl != std::string::npos) {
        line = std::string_view(buf_).substr(pos_, nl - pos_);
        pos_ = scanned_ = nl + 1;
        return true;
      }
      scanned_ = buf_.size();
      if (eof_) {
        if (pos_ >= buf_.size()) return false;
        line = std::string_view(buf_).substr(pos_);
        pos_ = scanned_ = buf_.size();
        return true;
      }
      buf_.erase(0, pos_);
      scanned_ -= pos_;
      pos_ = 0;
      const std::size_t old = buf_.size();
      buf_.resize(old + kChunk);
      ssize_t n;
      do {
        n = ::read(0, buf_.data() + old, kChunk);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) {
        eof_ = true;
        n = 0;
      }
      buf_.resize(old + static_cast<std::size_t>(n));
    }
  }

 private:
  static constexpr std::size_t kChunk = 1 << 20;
  std::string buf_;
  std::size_t pos_ = 0;      // start of the next line
  std::size_t scanned_ = 0;  // no line break before this
  bool eof_ = false;
};

int usage() {
  std::fprintf(stderr, "usage: corvane-host [--endpoint NAME=VALUE]...\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  // The app's toolkit takes the user's locale at start-up; so does the host, so its
  // answers are those of the app under an Italian (or any other) locale.
  std::setlocale(LC_ALL, "");
  Endpoints e;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--endpoint" && i + 1 < argc) {
      std::string kv = argv[++i];
      auto eq = kv.find('=');
      if (eq == std::string::npos || !set_endpoint(e, kv.substr(0, eq), kv.substr(eq + 1))) {
        std::fprintf(stderr, "corvane-host: unknown endpoint setting: %s\n", kv.c_str());
        return 2;
      }
    } else {
      return usage();
    }
  }
  set_endpoints(e);
  shutdown::handle_signals();

  const commands::CommandTable table = make_command_table(make_app_state());
  LineReader input;
  std::string_view line;
  while (input.next(line)) {
    if (line.empty()) continue;
    auto doc = json::parse(line);
    if (!doc || !doc->root.is_object() || !doc->root.contains("cmd") || !doc->root["cmd"].is_string()) {
      write_line(json::Json(nullptr), std::unexpected(std::string("richiesta non valida: ") +
                                                      (doc ? "manca \"cmd\"" : doc.error().message())));
      continue;
    }
    json::Json id = doc->root.contains("id") ? doc->root["id"] : json::Json(nullptr);
    std::string cmd = doc->root["cmd"].get<std::string>();
    static const json::Json no_args = json::Json::object();
    const json::Json& args = doc->root.contains("args") ? doc->root["args"] : no_args;
    {
      std::lock_guard<std::mutex> g(pending_mutex);
      ++pending;
    }
    table.invoke(cmd, *doc, args, [id](commands::Answer answer) {
      write_line(id, answer);
      std::lock_guard<std::mutex> g(pending_mutex);
      --pending;
      pending_cv.notify_all();
    });
  }
  {
    std::unique_lock<std::mutex> g(pending_mutex);
    pending_cv.wait(g, [] { return pending == 0; });
  }
  // Detached tasks may still be unwinding: no static destructors, as in the app.
  shutdown::finish(0);
}
