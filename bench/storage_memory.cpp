// Memory store with 1,000 conversations of 50 messages: time and peak resident memory of
// load_memory (the store's load, and the command with the answer text the page receives),
// add_conversation_to_memory and update_conversation_in_memory, against Python's json
// module doing the same on the same file (loading; loading and writing the compact answer;
// loading, changing and writing the file back, flushed to disk and renamed into place as
// our saves are). The load is also held against a typed C++ reader (simdjson's On-Demand
// API straight into the store's records), and the update against its floor within the
// store's rules: the lesser of the two typed readers (the store's own: simdjson's copies
// every string into a buffer of its own first, and took 1.2 to 1.6 times as long here), the
// conversation replaced, one pretty writer of the same bytes straight from the records,
// written, flushed and renamed into place (bench/store_reference.cpp; the run checks first
// that the floor writes the command's file byte for byte). Every measurement runs in a
// fresh process of its own, on a fresh copy of the file, and every side measures itself the
// same way: the growth of the process's peak resident size over its resident size just
// before the operation. The sides take turns going first, after a warm-up round. Targets:
// the plain load at most 0.3 times Python's time, the other operations no slower than
// Python, the update at most 1.2 times its floor (medians of the per-round ratios); peak
// growth under 4x the file.
//   bench-storage_memory [ROUNDS]
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "local_storage/store_file.hpp"
#include "memory_fixture.hpp"
#include "paired.hpp"
#include "store_reference.hpp"

using namespace corvane;
namespace fs = std::filesystem;
namespace ls = corvane::local_storage;

namespace {

using bench::invoke;
using bench::messages;
using bench::messages_json;
using bench::sentence;

const char* kUpdatedId = "000001f4-0000-4000-8000-0000000001f4";  // conversation 500

// ---- one measurement, in a process of its own ----------------------------------------

long status_kib(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  }
  return -1;
}

// Resets the peak resident size to the current one (as the Python side does too).
void reset_peak() {
  int fd = ::open("/proc/self/clear_refs", O_WRONLY);
  if (fd < 0 || ::write(fd, "5", 1) != 1) std::abort();
  ::close(fd);
}

// The reference's side of "typed-load" and "floor-update"; `stamp`, when given, is the
// updated conversation's new time (to compare its file with the command's).
int measure_reference(const std::string& op, const char* stamp) {
  const std::string dir = std::string(std::getenv("XDG_DATA_HOME")) + "/Corvane";
  const std::string path = dir + "/memory.json";
  std::vector<ls::MemoryMessage> replacement = messages(5001);
  std::optional<ls::LocalMemory> loaded;  // lives on past the clock, as the store's load does
  reset_peak();
  const long before = status_kib("VmRSS:");
  auto t0 = std::chrono::steady_clock::now();
  if (op == "typed-load") {
    loaded = bench::reference::load_memory(path);
  } else {
    // The floor reads with the store's own reader: of the two typed readers into the
    // records it is the lesser work (the "load" lines show both).
    auto read = ls::load_memory();
    if (!read) std::abort();
    ls::LocalMemory m = std::move(*read);
    auto c = std::find_if(m.conversations.begin(), m.conversations.end(),
                          [](const ls::ConversationEntry& e) { return e.id == kUpdatedId; });
    if (c == m.conversations.end()) std::abort();
    c->messages = std::move(replacement);
    c->updated_at = stamp ? *ls::parse_rfc3339(stamp) : ls::now_utc();
    bench::reference::save_memory(m, dir, path);
  }
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%.3f %ld\n", ms, status_kib("VmHWM:") - before);
  return 0;
}

int measure_one(const std::string& op) {
  json::Json args = json::Json::object();
  if (op == "add") args = {{"title", "Nuova"}, {"messages", messages_json(5000)}, {"model", "llama3.1:8b"}};
  if (op == "update") args = {{"id", kUpdatedId}, {"messages", messages_json(5001)}};
  // What the operation yields lives on past the clock, as the Python side's data does.
  decltype(ls::load_memory()) loaded = std::unexpected(Error("not loaded"));
  commands::Answer answer = std::unexpected(std::string("no answer"));
  std::string line;
  reset_peak();
  const long before = status_kib("VmRSS:");
  auto t0 = std::chrono::steady_clock::now();
  if (op == "load") {
    loaded = ls::load_memory();
    if (!loaded) std::abort();
  } else if (op == "answer") {
    answer = invoke("load_memory", args);
    if (!answer) std::abort();
    line = json::dump(*answer);  // what the host writes to the page
  } else {
    answer = invoke(op == "add" ? "add_conversation_to_memory" : "update_conversation_in_memory", args);
    if (!answer) std::abort();
  }
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%.3f %ld\n", ms, status_kib("VmHWM:") - before);
  return 0;
}

const char* kPython = R"PY(
import json, os, sys, time, uuid
def kib(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1])
def save(data, path):
    # As our saves: a new file beside the old one, flushed to disk, renamed over it.
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(data, f, indent=2, ensure_ascii=False)
        f.flush()
        os.fsync(f.fileno())
    os.rename(tmp, path)
    d = os.open(os.path.dirname(path), os.O_RDONLY)
    os.fsync(d)
    os.close(d)
def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)
op, path, updated_id = sys.argv[1:4]
messages = json.loads(sys.stdin.read())
now = "2026-03-07T10:00:00Z"
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = kib("VmRSS:")
t0 = time.perf_counter()
data = load(path)
if op == "answer":
    line = json.dumps(data, ensure_ascii=False, separators=(",", ":"))
elif op == "add":
    data["conversations"].append({"id": str(uuid.uuid4()), "title": "Nuova", "messages": messages,
                                  "created_at": now, "updated_at": now, "model": "llama3.1:8b"})
    save(data, path)
elif op == "update":
    for c in data["conversations"]:
        if c["id"] == updated_id:
            c["messages"] = messages
            c["updated_at"] = now
            break
    save(data, path)
ms = (time.perf_counter() - t0) * 1000
print("%.3f %d" % (ms, kib("VmHWM:") - before))
)PY";

std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

struct Figure {
  double ms = 0;
  double peak_mb = 0;
};

// Runs a child that prints "<ms> <peak growth KiB>"; `input` goes to its standard input.
Figure run_child(std::vector<std::string> argv, const std::vector<std::pair<std::string, std::string>>& env,
                 const std::string& input) {
  bench::Child c = bench::spawn(argv, env);
  if (::write(c.in, input.data(), input.size()) != static_cast<ssize_t>(input.size())) std::abort();
  close(c.in);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(c.out, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(c.out);
  int status = 0;
  waitpid(c.pid, &status, 0);
  Figure f;
  long kib = 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || std::sscanf(text.c_str(), "%lf %ld", &f.ms, &kib) != 2) {
    std::fprintf(stderr, "%s %s failed\n", argv[0].c_str(), argv[1].c_str());
    std::exit(1);
  }
  f.peak_mb = static_cast<double>(kib) * 1024 / 1e6;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--one") {
    const std::string op = argv[2];
    if (op == "typed-load" || op == "floor-update") return measure_reference(op, argc > 3 ? argv[3] : nullptr);
    return measure_one(op);
  }
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;

  char tmpl[] = "/tmp/corvane-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path tmp = tmpl;
  const fs::path pristine = tmp / "memory.json";
  {
    ::setenv("XDG_DATA_HOME", (tmp / "make").c_str(), 1);
    ls::LocalMemory m;
    for (int i = 0; i < 1000; ++i) {
      ls::ConversationEntry c;
      c.id = fmt::format("{:08x}-0000-4000-8000-{:012x}", i, i);
      c.title = sentence(i, 0).substr(0, 50) + "...";
      c.messages = messages(i);
      c.created_at = {1'772'000'000 + i, 123'456'789};
      c.updated_at = {1'772'100'000 + i, 500'000'000};
      c.model = i % 3 ? std::optional<std::string>("llama3.1:8b") : std::nullopt;
      m.conversations.push_back(std::move(c));
    }
    if (!ls::save_memory(m)) return 1;
    fs::rename(tmp / "make" / "Corvane" / "memory.json", pristine);
  }
  const double size = static_cast<double>(fs::file_size(pristine));
  std::printf("memory.json: 1000 conversations x 50 messages, %.1f MB; %d rounds after a warm-up, the sides "
              "taking turns, each measurement in a fresh process\n",
              size / 1e6, rounds);

  const fs::path ours_data = tmp / "ours", theirs_dir = tmp / "theirs";
  fs::create_directories(ours_data / "Corvane");
  fs::create_directories(theirs_dir);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string theirs_path = (theirs_dir / "memory.json").string();

  // The floor must do the command's whole work: its file, given the command's new time, is
  // the command's byte for byte.
  {
    const fs::path ours_file = ours_data / "Corvane" / "memory.json";
    fs::copy_file(pristine, ours_file, fs::copy_options::overwrite_existing);
    run_child({self, "--one", "update"}, {{"XDG_DATA_HOME", ours_data.string()}}, "");
    const std::string ours_text = read_text(ours_file);
    auto updated = ls::parse_memory(ours_text);
    if (!updated || updated->conversations.size() < 501) return 1;
    const fs::path floor_data = tmp / "floor";
    fs::create_directories(floor_data / "Corvane");
    fs::copy_file(pristine, floor_data / "Corvane" / "memory.json", fs::copy_options::overwrite_existing);
    run_child({self, "--one", "floor-update", ls::format_rfc3339(updated->conversations[500].updated_at)},
              {{"XDG_DATA_HOME", floor_data.string()}}, "");
    if (read_text(floor_data / "Corvane" / "memory.json") != ours_text) {
      std::fprintf(stderr, "the floor's file differs from the command's: the floor is not the same work\n");
      return 1;
    }
    std::printf("the floor's file is the command's, byte for byte\n");
  }

  struct Op {
    const char* op;
    const char* ours;
    const char* theirs;
    double time_target;  // median of the per-round time ratios ours/python
    const char* reference = nullptr;  // the third side's operation, if any
    const char* reference_label = nullptr;
    double reference_target = 0;  // median of the per-round time ratios ours/reference; 0: none
  };
  const Op ops[] = {
      {"load", "local_storage::load_memory", "json.load", 0.3, "typed-load", "simdjson On-Demand into the records"},
      {"answer", "load_memory command with its answer text", "json.load + json.dumps (compact)", 1.0},
      {"add", "add_conversation_to_memory", "load, append, durable write", 1.0},
      {"update", "update_conversation_in_memory", "load, replace, durable write", 1.0, "floor-update",
       "floor: typed read, replace, pretty, durable", 1.2},
  };
  auto ms = [](const Figure& f) { return f.ms; };
  auto peak = [](const Figure& f) { return f.peak_mb; };
  const fs::path reference_data = tmp / "reference";
  fs::create_directories(reference_data / "Corvane");
  for (const auto& op : ops) {
    const int n = std::string(op.op) == "add" ? 5000 : 5001;
    const std::string input = json::dump(messages_json(n));
    std::vector<std::function<Figure()>> sides = {
        [&] {
          fs::copy_file(pristine, ours_data / "Corvane" / "memory.json", fs::copy_options::overwrite_existing);
          return run_child({self, "--one", op.op}, {{"XDG_DATA_HOME", ours_data.string()}}, "");
        },
        [&] {
          fs::copy_file(pristine, theirs_path, fs::copy_options::overwrite_existing);
          return run_child({"/usr/bin/python3", "-c", kPython, op.op, theirs_path, kUpdatedId}, {}, input);
        },
    };
    if (op.reference) {
      sides.push_back([&] {
        fs::copy_file(pristine, reference_data / "Corvane" / "memory.json", fs::copy_options::overwrite_existing);
        return run_child({self, "--one", op.reference}, {{"XDG_DATA_HOME", reference_data.string()}}, "");
      });
    }
    auto turns = bench::run_turns(rounds, sides);
    const double our_peak = bench::median(bench::side(turns, 0, peak));
    const double time_ratio = bench::median(bench::ratios(turns, 0, 1, ms));
    bool met = time_ratio <= op.time_target && our_peak < 4 * size / 1e6;
    std::string reference_figure;
    if (op.reference) {
      const double r = bench::median(bench::ratios(turns, 0, 2, ms));
      if (op.reference_target > 0) {
        met = met && r <= op.reference_target;
        reference_figure = fmt::format("; to the floor {:.2f}, target <= {:.2f}", r, op.reference_target);
      } else {
        reference_figure = fmt::format("; to the typed C++ reader {:.2f}, no target", r);
      }
    }
    fmt::print("{}: {} (time ratio to python median {:.2f}, target <= {:.2f}{}; peak growth median {:.2f}x the "
               "file, target < 4.00)\n",
               op.op, met ? "targets met" : "targets MISSED", time_ratio, op.time_target, reference_figure,
               our_peak * 1e6 / size);
    auto line = [&](const std::string& label, std::size_t i) {
      fmt::print("  {:44} {} ms, peak growth {} MB (median {:.2f}x the file)\n", label,
                 bench::spread(bench::side(turns, i, ms)), bench::spread(bench::side(turns, i, peak)),
                 bench::median(bench::side(turns, i, peak)) * 1e6 / size);
    };
    line(op.ours, 0);
    line(std::string("python ") + op.theirs, 1);
    if (op.reference) line(op.reference_label, 2);
    fmt::print("  ratio ours/python per round: time {}, peak {}\n", bench::spread(bench::ratios(turns, 0, 1, ms), 2),
               bench::spread(bench::ratios(turns, 0, 1, peak), 2));
    if (op.reference) {
      fmt::print("  ratio ours/{} per round: time {}, peak {}\n", op.reference_target > 0 ? "floor" : "simdjson",
                 bench::spread(bench::ratios(turns, 0, 2, ms), 2), bench::spread(bench::ratios(turns, 0, 2, peak), 2));
    }
  }
  fs::remove_all(tmp);
  return 0;
}
