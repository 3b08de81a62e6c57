// Headless command host: the real command table on one AppState, no window.
// One JSON request per line on stdin: {"id": N, "cmd": "NAME", "args": {...}};
// one line per answer on stdout: {"id": N, "ok": VALUE} or {"id": N, "error": "TEXT"}.
// Sync commands run on the reading thread (the store commands in order on their worker),
// async ones concurrently, as in the app.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "commands/serve_request.hpp"
#include "main/app_commands.hpp"
#include "main/app_state.hpp"
#include "support/json.hpp"
#include "support/endpoints_and_limits.hpp"
#include "support/shutdown.hpp"

using namespace corvane;

namespace {
std::mutex out_mutex;
std::mutex pending_mutex;
std::condition_variable pending_cv;
int pending = 0;

// The head of a request's answers: its id, null for a malformed one.
std::string id_head(const json::CheckedText* request) {
  json::Json id(nullptr);
  if (request) {
    if (const json::TextValue* v = request->member(request->root(), "id")) id = std::move(request->tree(*v)->root);
  }
  return "\"id\":" + json::dump(id) + ",";
}

// A request is one line's object itself.
const commands::RequestFraming kLine{
    .levels = 2,
    .route = [](const json::CheckedText& request, const auto&) { return commands::Route{&request.root()}; },
    .malformed = [](const Error* fault) {
      return std::string("richiesta non valida: ") + (fault ? fault->message() : "manca \"cmd\"");
    },
    .head = id_head,
};

void write_line(const commands::Envelope& e) {
  // Written in pieces: an answer can be hundreds of megabytes, a line copy of it is not needed.
  std::lock_guard<std::mutex> g(out_mutex);
  std::fwrite(e.first.data(), 1, e.first.size(), stdout);
  std::fwrite(e.second.data(), 1, e.second.size(), stdout);
  std::fwrite("}\n", 1, 2, stdout);
  std::fflush(stdout);
}

// The lines of standard input, read a megabyte at a time (a request can be a whole
// conversation of megabytes); each line is a view into the buffer, valid until the next.
class LineReader {
 public:
  bool next(std::string_view& line) {
    while (true) {
      if (const void* nl = std::memchr(buf_.get() + scanned_, '\n', end_ - scanned_)) {
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_.get());
        line = std::string_view(buf_.get() + pos_, at - pos_);
        pos_ = scanned_ = at + 1;
        return true;
      }
      scanned_ = end_;
      if (eof_) {
        if (pos_ >= end_) return false;
        line = std::string_view(buf_.get() + pos_, end_ - pos_);
        pos_ = scanned_ = end_;
        return true;
      }
      fill();
    }
  }

 private:
  // Room for a chunk after what is kept (the unfinished line), then one read; the bytes
  // are never cleared first, as a string's resize would.
  void fill() {
    const std::size_t kept = end_ - pos_;
    if (capacity_ - kept < kChunk) {
      const std::size_t larger = std::max(capacity_ * 2, kept + kChunk);
      std::unique_ptr<char[]> grown(new char[larger]);
      if (kept) std::memcpy(grown.get(), buf_.get() + pos_, kept);
      buf_ = std::move(grown);
      capacity_ = larger;
    } else if (pos_) {
      std::memmove(buf_.get(), buf_.get() + pos_, kept);
    }
    scanned_ -= pos_;
    pos_ = 0;
    end_ = kept;
    ssize_t n;
    do {
      n = ::read(0, buf_.get() + end_, capacity_ - end_);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      eof_ = true;
      return;
    }
    end_ += static_cast<std::size_t>(n);
  }

  static constexpr std::size_t kChunk = 1 << 20;
  std::unique_ptr<char[]> buf_;
  std::size_t capacity_ = 0;
  std::size_t end_ = 0;      // bytes held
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

  // A request of megabytes crosses a pipe of 64 KiB in many small steps; a larger pipe
  // takes it in a few (where standard input is a pipe and the system allows it).
  ::fcntl(0, F_SETPIPE_SZ, 1 << 20);
  const commands::CommandTable table = make_command_table(make_app_state(e));
  LineReader input;
  std::string_view line;
  while (input.next(line)) {
    // A line of JSON white space alone is blank however it ends (CR LF from a terminal or a
    // file written on another system).
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    {
      std::lock_guard<std::mutex> g(pending_mutex);
      ++pending;
    }
    commands::serve_request(line, kLine, table, [](commands::Envelope e) {
      write_line(e);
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
