// Memory store with 1,000 conversations of 50 messages: time and peak heap of
// load_memory, add_conversation_to_memory and update_conversation_in_memory,
// against Python's json module loading the same file and writing it back.
// Targets: no slower than Python; peak heap under 4x the file's size.
#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "local_storage/memory_store.hpp"
#include "local_storage/store_file.hpp"
#include "local_storage/storage_commands.hpp"

using namespace corvane;
namespace ls = corvane::local_storage;

// ---- heap accounting: every operator new/delete of the process ---------------
namespace {
std::atomic<long long> g_live{0}, g_peak{0};
void note_alloc(void* p) {
  long long now = g_live += static_cast<long long>(malloc_usable_size(p));
  long long peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
void* counted(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
void release(void* p) {
  if (!p) return;
  g_live -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace {

std::string sentence(int i, int j) {
  static const char* words[] = {"perché", "domani", "riunione", "caffè", "progetto", "città", "verifica",
                                "analisi", "più", "risposta", "modello", "grazie", "però", "già"};
  std::string s;
  int n = 20 + (i * 7 + j * 13) % 60;
  for (int k = 0; k < n; ++k) {
    if (k) s += ' ';
    s += words[(i + j + k * 3) % 14];
  }
  if (j % 5 == 0) s += "\n\t\"citazione\" fine.";
  return s;
}

std::vector<ls::MemoryMessage> messages(int i) {
  std::vector<ls::MemoryMessage> out;
  for (int j = 0; j < 50; ++j) {
    out.push_back({j % 2 ? "assistant" : "user", sentence(i, j), j < 2, std::nullopt});
  }
  return out;
}

json::Json messages_json(int i) {
  json::Json list = json::Json::array();
  for (const auto& m : messages(i)) list.push_back(chat::to_json(m));
  return list;
}

struct Figure {
  double ms;
  long long peak;
};

// Runs `op` a few times; best time and largest heap growth over the live heap before it.
template <class F>
Figure measure(F&& op, int runs = 5) {
  Figure f{1e300, 0};
  for (int r = 0; r < runs; ++r) {
    long long base = g_live.load();
    g_peak = base;
    auto t0 = std::chrono::steady_clock::now();
    op();
    auto t1 = std::chrono::steady_clock::now();
    f.ms = std::min(f.ms, std::chrono::duration<double, std::milli>(t1 - t0).count());
    f.peak = std::max(f.peak, g_peak.load() - base);
  }
  return f;
}

commands::Answer invoke(const std::string& cmd, const json::Json& args) {
  static const commands::CommandTable table = [] {
    commands::CommandTable t;
    local_storage::register_storage_commands(t);
    return t;
  }();
  json::Doc doc;
  doc.root = args;
  commands::Answer out = std::unexpected(std::string("no answer"));
  table.invoke(cmd, doc, [&](commands::Answer a) { out = std::move(a); });
  return out;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/corvane-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::filesystem::path tmp = tmpl;
  ::setenv("XDG_DATA_HOME", tmpl, 1);
  {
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
  }
  const auto file = tmp / "Corvane" / "memory.json";
  const double size = static_cast<double>(std::filesystem::file_size(file));
  std::printf("memory.json: 1000 conversations x 50 messages, %.1f MB\n", size / 1e6);

  Figure load = measure([] {
    auto m = ls::load_memory();
    if (!m) std::abort();
  });
  Figure load_cmd = measure([] {
    auto a = invoke("load_memory", json::Json::object());
    if (!a) std::abort();
    std::string line = json::dump(*a);  // what the host writes to the page
  });
  int n = 0;
  Figure add = measure([&] {
    json::Json args = {{"title", "Nuova"}, {"messages", messages_json(n++)}, {"model", "llama3.1:8b"}};
    if (!invoke("add_conversation_to_memory", args)) std::abort();
  });
  Figure update = measure([&] {
    json::Json args = {{"id", fmt::format("{:08x}-0000-4000-8000-{:012x}", 500, 500)}, {"messages", messages_json(n++)}};
    if (!invoke("update_conversation_in_memory", args)) std::abort();
  });

  // The reference: Python's json module on the same file, loading and writing back.
  const std::string script = fmt::format(R"(
import json, resource, time
def best(f, n=5):
    t = 1e300
    for _ in range(n):
        t0 = time.perf_counter(); f(); t = min(t, time.perf_counter() - t0)
    return t * 1000
path = "{0}"
data = None
def load():
    global data
    with open(path, encoding="utf-8") as f: data = json.load(f)
def write():
    with open(path + ".py", "w", encoding="utf-8") as f: json.dump(data, f, indent=2, ensure_ascii=False)
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
l = best(load); w = best(write)
peak = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024
print(f"{{l:.1f}} {{w:.1f}} {{peak}}")
)",
                                         file.string());
  std::string cmd = "/usr/bin/python3 -c '" + script + "'";
  FILE* p = popen(cmd.c_str(), "r");
  double py_load = 0, py_write = 0, py_peak = 0;
  if (!p || std::fscanf(p, "%lf %lf %lf", &py_load, &py_write, &py_peak) != 3) {
    std::fprintf(stderr, "python reference failed\n");
    return 1;
  }
  pclose(p);
  const double py_both = py_load + py_write;

  auto row = [&](const char* name, const Figure& f, double ref, const char* ref_name) {
    std::printf("%-40s %8.1f ms  (%s %7.1f ms: %.2fx)  peak heap %6.1f MB = %.2fx file %s\n", name, f.ms, ref_name, ref,
                f.ms / ref, f.peak / 1e6, f.peak / size, f.ms <= ref && f.peak < 4 * size ? "ok" : "MISSED");
  };
  std::printf("python json: load %.1f ms, write back (indent 2) %.1f ms, peak RSS growth %.1f MB = %.2fx file\n",
              py_load, py_write, py_peak / 1e6, py_peak / size);
  row("local_storage::load_memory", load, py_load, "python load");
  row("load_memory command (with its answer)", load_cmd, py_load, "python load");
  row("add_conversation_to_memory", add, py_both, "python load+write");
  row("update_conversation_in_memory", update, py_both, "python load+write");
  std::filesystem::remove_all(tmp);
  return 0;
}
