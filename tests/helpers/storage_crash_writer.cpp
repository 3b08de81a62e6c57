// Saves large memory stores in a loop until killed ("write"), or checks that the
// store on disk is exactly one of the generations the writer saves ("check").
// Generation k has version k, and its size changes with k, so a cut-short or mixed
// file cannot pass for a whole one.
#include <cstdio>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "local_storage/memory_store.hpp"
#include "local_storage/store_file.hpp"

using namespace corvane;
using namespace corvane::local_storage;

namespace {

LocalMemory generation(std::uint32_t k) {
  LocalMemory m;
  m.version = k;
  const int conversations = 120 + static_cast<int>(k % 40);
  for (int i = 0; i < conversations; ++i) {
    ConversationEntry c;
    c.id = fmt::format("{:08}-gen-{}", i, k);
    c.title = fmt::format("Conversazione {} è la {}", i, k);
    for (int j = 0; j < 50; ++j) {
      c.messages.push_back({j % 2 ? "assistant" : "user",
                            fmt::format("generazione {} messaggio {} {}", k, j, std::string(40 + (i + j + k) % 60, 'x')),
                            j < 2, std::nullopt});
    }
    c.created_at = {1'772'000'000 + i, k};
    c.updated_at = {1'772'000'000 + i, k * 1000};
    c.model = k % 2 ? std::optional<std::string>("llama3") : std::nullopt;
    m.conversations.push_back(std::move(c));
  }
  return m;
}

int write_loop() {
  for (std::uint32_t k = 1;; ++k) {
    std::printf("saving %u\n", k);
    std::fflush(stdout);
    if (auto r = save_memory(generation(k)); !r) {
      std::fprintf(stderr, "save failed: %s\n", r.error().message().c_str());
      return 1;
    }
    std::printf("saved %u\n", k);
    std::fflush(stdout);
  }
}

int check() {
  auto dir = get_data_dir();
  if (!dir) return 2;
  auto m = load_memory();
  if (!m) {
    std::printf("load failed: %s\n", m.error().message().c_str());
    return 1;
  }
  if (m->conversations.empty()) {
    std::printf("none\n");  // nothing saved yet
    return 0;
  }
  auto text = read_store_text(kMemoryFile);
  if (!text || !*text || (*text)->view() != json::dump_pretty(to_json(generation(m->version)), 2)) {
    std::printf("generation %u differs from what was saved\n", m->version);
    return 1;
  }
  std::printf("%u\n", m->version);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "write") == 0) return write_loop();
  if (argc == 2 && std::strcmp(argv[1], "check") == 0) return check();
  std::fprintf(stderr, "usage: storage_crash_writer write|check\n");
  return 2;
}
