#include "local_storage/memory_store.hpp"

#include <mutex>
#include <utility>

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

namespace {

void write_memory(Sink& out, const LocalMemory& m) {
  // Straight from the records into the file's buffer: a large store is not copied, built
  // into a tree or moved line by line on its way out.
  write_versioned_list_text(out, m.version, "conversations", m.conversations.size(), [&](Sink& s, std::size_t i) {
    write_stored_conversation(s.text(), m.conversations[i], [&s] { s.spill(); });
  });
}

// The records a command last read or wrote, with the file they were: used by the next
// command only while "memory.json" is still that file, unchanged (same file, size and
// times), so whatever another program wrote meanwhile is read, and nothing is ever
// written from an older copy. The store's commands run one at a time; the lock keeps
// direct callers apart too.
struct Held {
  std::filesystem::path path;
  FileStamp stamp;
  std::uint64_t digest = 0;
  LocalMemory memory;
};
std::mutex g_held_lock;
std::optional<Held> g_held;

// The store as the file holds it now: the kept records when they are still the file's,
// else read (the empty memory, without a stamp, when the file is missing).
Result<Held> take_memory() {
  auto dir = get_data_dir();
  if (!dir) return fail(dir.error());
  std::filesystem::path path = *dir / kMemoryFile.name;
  std::optional<Held> held = std::exchange(g_held, std::nullopt);
  if (held && held->path == path && file_still(path, held->stamp, held->digest)) return std::move(*held);
  held.reset();
  Held now{.path = path, .stamp = FileStamp{}, .digest = 0, .memory = {}};
  auto text = read_store_text(kMemoryFile, &now.stamp);
  if (!text) return fail(text.error());
  if (!*text) {
    now.stamp = FileStamp{};
    return now;
  }
  auto m = parse_memory_text((*text)->view(), true);
  if (!m) return fail(m.error());
  now.digest = content_hash((*text)->view());
  now.memory = std::move(*m);
  return now;
}

void keep(Held&& h) {
  if (h.stamp.size >= 0) g_held = std::move(h);
}

// Writes the records and keeps them with the new file's stamp.
Result<void> save_and_keep(Held&& h) {
  FileStamp written;
  std::uint64_t digest = 0;
  auto r = write_store(kMemoryFile, [&](Sink& out) { write_memory(out, h.memory); }, &written, &digest);
  if (!r) return r;
  h.stamp = written;
  h.digest = digest;
  keep(std::move(h));
  return {};
}

}  // namespace

Result<std::string> load_memory_answer() {
  std::lock_guard<std::mutex> g(g_held_lock);
  auto h = take_memory();
  if (!h) return fail(h.error());
  std::string text = to_json_text(h->memory);
  keep(std::move(*h));
  return text;
}

void warm_memory() {
  std::lock_guard<std::mutex> g(g_held_lock);
  if (auto h = take_memory()) keep(std::move(*h));
}

Result<void> save_memory(const LocalMemory& m) {
  std::lock_guard<std::mutex> g(g_held_lock);
  g_held.reset();
  return write_store(kMemoryFile, [&](Sink& out) { write_memory(out, m); });
}

Result<void> clear_all_conversations() { return save_memory(LocalMemory{}); }

Result<std::string> add_conversation(std::string title, std::vector<MemoryMessage> messages,
                                     std::optional<std::string> model) {
  std::lock_guard<std::mutex> g(g_held_lock);
  auto h = take_memory();
  if (!h) return fail(h.error());
  ConversationEntry c;
  c.id = new_uuid_v4();
  c.title = std::move(title);
  c.messages = std::move(messages);
  c.created_at = c.updated_at = now_utc();
  c.model = std::move(model);
  std::string id = c.id;
  h->memory.conversations.push_back(std::move(c));
  if (auto s = save_and_keep(std::move(*h)); !s) return fail(s.error());
  return id;
}

Result<void> update_conversation(const std::string& id, std::vector<MemoryMessage> messages) {
  std::lock_guard<std::mutex> g(g_held_lock);
  auto h = take_memory();
  if (!h) return fail(h.error());
  for (auto& c : h->memory.conversations) {
    if (c.id != id) continue;
    c.messages = std::move(messages);
    c.updated_at = now_utc();
    return save_and_keep(std::move(*h));
  }
  keep(std::move(*h));
  return fail("Conversazione non trovata: " + id);
}

Result<void> delete_conversation(const std::string& id) {
  std::lock_guard<std::mutex> g(g_held_lock);
  auto h = take_memory();
  if (!h) return fail(h.error());
  auto& list = h->memory.conversations;
  auto before = list.size();
  std::erase_if(list, [&](const ConversationEntry& c) { return c.id == id; });
  if (list.size() == before) {
    keep(std::move(*h));
    return fail("Conversazione non trovata: " + id);
  }
  return save_and_keep(std::move(*h));
}

Result<ConversationEntry> find_conversation(const std::string& id) {
  std::lock_guard<std::mutex> g(g_held_lock);
  auto h = take_memory();
  if (!h) return fail(h.error());
  for (const auto& c : h->memory.conversations) {
    if (c.id != id) continue;
    ConversationEntry copy = c;
    keep(std::move(*h));
    return copy;
  }
  keep(std::move(*h));
  return fail("Conversazione non trovata: " + id);
}

Result<std::vector<ConversationSummary>> list_conversations() {
  std::lock_guard<std::mutex> g(g_held_lock);
  auto h = take_memory();
  if (!h) return fail(h.error());
  std::vector<ConversationSummary> list;
  list.reserve(h->memory.conversations.size());
  for (const auto& c : h->memory.conversations) {
    std::size_t visible = 0;
    for (const auto& m : c.messages) visible += m.hidden ? 0 : 1;
    list.push_back({.id = c.id, .title = c.title, .updated_at = c.updated_at, .model = c.model, .visible_messages = visible});
  }
  keep(std::move(*h));
  return list;
}

}  // namespace corvane::local_storage
