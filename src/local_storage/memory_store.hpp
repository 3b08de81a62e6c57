#pragma once
// "memory.json": the stored conversations.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_storage/records.hpp"
#include "support/error.hpp"

namespace corvane::local_storage {

// The text of "memory.json" as a record; errors carry the store's parse text.
Result<LocalMemory> parse_memory(std::string_view text);

Result<LocalMemory> load_memory();  // the empty memory when the file is missing
// The load_memory command's answer, json::dump of the record, written from the records
// the last command kept when they are still the file's; they are kept for the next.
Result<std::string> load_memory_answer();
// Reads the store into what is kept for the next command (nothing when it cannot be read).
void warm_memory();
Result<void> save_memory(const LocalMemory& m);

Result<void> clear_all_conversations();
Result<std::string> add_conversation(std::string title, std::vector<MemoryMessage> messages,
                                     std::optional<std::string> model);
Result<void> update_conversation(const std::string& id, std::vector<MemoryMessage> messages);
Result<void> delete_conversation(const std::string& id);
// The first stored conversation with that id, as the store holds it now.
Result<ConversationEntry> find_conversation(const std::string& id);

// What the history list shows of a stored conversation.
struct ConversationSummary {
  std::string id;
  std::string title;
  UtcTime updated_at;
  std::optional<std::string> model;
  std::size_t visible_messages = 0;  // those not hidden
};
// Every stored conversation's summary, in store order, as the store holds them now.
Result<std::vector<ConversationSummary>> list_conversations();

}  // namespace corvane::local_storage
