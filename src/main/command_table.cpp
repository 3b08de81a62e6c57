/*
 * ArgReader keeps only the first failure: every later read returns a default without looking at
 * the arguments. invoke decodes the arguments on the caller's thread and refuses the call with
 * that first error before any body runs. Sync bodies then run in place, async ones through
 * runtime::spawn. command_table builds its table once, on first use.
 */
#include "main/command_table.hpp"

#include <fmt/format.h>

#include "support/runtime.hpp"

namespace corvane {

ArgReader::ArgReader(std::string_view command, const json::Doc& doc, const json::Json& args)
    : command_(command), doc_(doc), args_(args) {}

const json::Json* ArgReader::get(std::string_view key) {
  if (error_) return nullptr;
  const json::Json& root = args_;
  // Arguments that are not an object count as having no keys, so a required key is reported
  // missing.
  if (!root.is_object()) return nullptr;
  auto it = root.find(key);
  return it == root.end() ? nullptr : &*it;
}

void ArgReader::missing(std::string_view key) {
  if (error_) return;
  // For key `path` of command `open` this gives: invalid args `path` for command `open`: command
  // open missing required key path.
  error_ = fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command_,
                       command_, key);
}

void ArgReader::refuse(std::string_view key, const std::string& cause) {
  if (error_) return;
  error_ = fmt::format("invalid args `{}` for command `{}`: {}", key, command_, cause);
}

std::string ArgReader::text(std::string_view key) {
  return record<std::string>(key, [](const json::Doc&, const json::Json& v) { return json::read_string(v); });
}

std::optional<std::string> ArgReader::opt_text(std::string_view key) {
  if (error_) return std::nullopt;
  const json::Json* v = get(key);
  if (!v) return std::nullopt;
  // An absent key is simply none. A present one goes through read_optional_string, and its error
  // becomes this key's refusal.
  auto r = json::read_optional_string(*v);
  if (!r) {
    refuse(key, r.error());
    return std::nullopt;
  }
  return *r;
}

bool ArgReader::boolean(std::string_view key) {
  return record<bool>(key, [](const json::Doc&, const json::Json& v) { return json::read_bool(v); });
}

std::optional<bool> ArgReader::opt_bool(std::string_view key) {
  if (error_) return std::nullopt;
  const json::Json* v = get(key);
  if (!v) return std::nullopt;
  auto r = json::read_optional_bool(*v);
  if (!r) {
    refuse(key, r.error());
    return std::nullopt;
  }
  return *r;
}

void CommandTable::add(CommandDef def) { defs_.push_back(std::move(def)); }

// Linear scan where the first definition with the name wins, so a later duplicate is never
// reached.
const CommandDef* CommandTable::find(std::string_view name) const {
  for (const auto& d : defs_) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

std::vector<const CommandDef*> CommandTable::all() const {
  std::vector<const CommandDef*> out;
  for (const auto& d : defs_) out.push_back(&d);
  return out;
}

Answer to_answer(Result<json::Json> r) {
  if (r) return std::move(*r);
  return std::unexpected(r.error().message());
}

Result<json::Json> not_available(std::string_view command) {
  return fail(fmt::format("Funzione non ancora disponibile in questa versione: {}", command));
}

void CommandTable::invoke(std::string_view name, const json::Doc& doc, const json::Json& args,
                          const AppStatePtr& state, std::function<void(Answer)> answer) const {
  const CommandDef* def = find(name);
  if (!def) {
    answer(std::unexpected(fmt::format("Comando sconosciuto: {}", name)));
    return;
  }
  ArgReader reader(def->name, doc, args);
  // bind reads every argument here, so a bad argument refuses the call before any of the body
  // runs.
  Body body = def->bind(reader, state);
  if (!reader.ok()) {
    answer(std::unexpected(reader.error()));
    return;
  }
  if (def->mode == Mode::Sync) {
    answer(to_answer(body()));
    return;
  }
  // Body and callback are moved into the task; answer then runs on the task's thread with the
  // value or the outermost error message.
  runtime::spawn([body = std::move(body), answer = std::move(answer)] { answer(to_answer(body())); });
}

const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    register_shell_commands(t);
    register_chat_commands(t);
    register_nodara_commands(t);
    register_agent_commands(t);
    register_storage_commands(t);
    register_document_commands(t);
    register_sql_commands(t);
    return t;
  }();
  return table;
}

}  // namespace corvane
