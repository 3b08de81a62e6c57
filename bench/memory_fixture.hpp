#pragma once
// The conversations the memory-store benchmarks write and change, and the store's command
// table as the page reaches it.
#include <optional>
#include <string>
#include <vector>

#include "local_storage/memory_store.hpp"
#include "local_storage/storage_commands.hpp"

namespace bench {

// Italian text with accents, quotes and control characters to escape, 20 to 79 words.
inline std::string sentence(int i, int j) {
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

// Conversation i's 50 messages, the first two pinned.
inline std::vector<corvane::local_storage::MemoryMessage> messages(int i) {
  std::vector<corvane::local_storage::MemoryMessage> out;
  for (int j = 0; j < 50; ++j) out.push_back({j % 2 ? "assistant" : "user", sentence(i, j), j < 2, std::nullopt});
  return out;
}

inline corvane::json::Json messages_json(int i) {
  corvane::json::Json list = corvane::json::Json::array();
  for (const auto& m : messages(i)) list.push_back(corvane::model_api::to_json(m));
  return list;
}

inline corvane::commands::Answer invoke(const std::string& cmd, const corvane::json::Json& args) {
  static const corvane::commands::CommandTable table = [] {
    corvane::commands::CommandTable t;
    corvane::local_storage::register_local_storage_commands(t);
    return t;
  }();
  corvane::json::Doc doc;
  doc.root = args;
  corvane::commands::Answer out = std::unexpected(std::string("no answer"));
  table.invoke(cmd, doc, [&](corvane::commands::Answer a) { out = std::move(a); });
  return out;
}

}  // namespace bench
