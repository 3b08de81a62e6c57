#include "local_storage/memory_store.hpp"

#include "local_storage/list_file.hpp"
#include "local_storage/store_file.hpp"
#include "support/ids.hpp"

namespace corvane::local_storage {

namespace {

Result<LocalMemory> parse_memory_text(std::string_view text, bool valid_utf8) {
  std::vector<MemoryMessage> scratch;
  // Straight into the records: a large store never becomes a tree, not even per item.
  auto conversations = [&](LocalMemory& m) {
    return read_versioned_list(text, "conversations", m.version, [&](json::Tokenizer& t) {
      ConversationEntry c;
      if (!read_conversation_text(t, 2, c, scratch)) return false;
      m.conversations.push_back(std::move(c));
      return true;
    }, valid_utf8);
  };
  return parse_list_store<LocalMemory>(kMemoryFile, text, conversations, read_local_memory);
}

}  // namespace

Result<LocalMemory> parse_memory(std::string_view text) { return parse_memory_text(text, false); }

Result<LocalMemory> load_memory() {
  // The store's text was checked for UTF-8 as it was read.
  return load_store(kMemoryFile, [] { return LocalMemory{}; },
                    [](std::string_view text) { return parse_memory_text(text, true); });
}

Result<void> save_memory(const LocalMemory& m) {
  // Straight from the records into the file's buffer: a large store is not copied, built
  // into a tree or moved line by line on its way out.
  return write_store(kMemoryFile, [&](Sink& out) {
    write_versioned_list_text(out, m.version, "conversations", m.conversations.size(), [&](Sink& s, std::size_t i) {
      write_stored_conversation(s.text(), m.conversations[i], [&s] { s.spill(); });
    });
  });
}

Result<void> clear_all_conversations() { return save_memory(LocalMemory{}); }

Result<std::string> add_conversation(std::string title, std::vector<MemoryMessage> messages,
                                     std::optional<std::string> model) {
  auto m = load_memory();
  if (!m) return fail(m.error());
  ConversationEntry c;
  c.id = new_uuid_v4();
  c.title = std::move(title);
  c.messages = std::move(messages);
  c.created_at = c.updated_at = now_utc();
  c.model = std::move(model);
  std::string id = c.id;
  m->conversations.push_back(std::move(c));
  if (auto s = save_memory(*m); !s) return fail(s.error());
  return id;
}

Result<void> update_conversation(const std::string& id, std::vector<MemoryMessage> messages) {
  auto m = load_memory();
  if (!m) return fail(m.error());
  for (auto& c : m->conversations) {
    if (c.id != id) continue;
    c.messages = std::move(messages);
    c.updated_at = now_utc();
    return save_memory(*m);
  }
  return fail("Conversazione non trovata: " + id);
}

Result<void> delete_conversation(const std::string& id) {
  auto m = load_memory();
  if (!m) return fail(m.error());
  auto before = m->conversations.size();
  std::erase_if(m->conversations, [&](const ConversationEntry& c) { return c.id == id; });
  if (m->conversations.size() == before) return fail("Conversazione non trovata: " + id);
  return save_memory(*m);
}

}  // namespace corvane::local_storage
