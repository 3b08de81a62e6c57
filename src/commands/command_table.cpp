/*
 * Routes a named call to its registered definition. `run` finds the definition by linear search
 * and builds an ArgReader over either a parsed tree or a checked text. It then lets the
 * definition's `bind` read the arguments and return a Body, all on the calling thread inside a
 * catch-all. A reader error or a thrown exception there becomes the call's single answer.
 * Otherwise the Body runs through `run_body`, which turns a throw into an error answer: at once,
 * on the ordered worker for started Ordered sync commands, or as a runtime task for async ones.
 */
#include "commands/command_table.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "support/runtime.hpp"

namespace corvane::commands {

ArgReader::ArgReader(std::string_view command, const json::Doc& doc, const json::Json& args)
    : command_(command), doc_(&doc), args_(&args) {}

ArgReader::ArgReader(std::string_view command, const json::CheckedText& text, const json::TextValue* args)
    : command_(command), text_(&text), text_args_(args) {}

// Null when the call gave no argument object, so every key then counts as absent.
const json::TextValue* ArgReader::text_member(std::string_view key) const {
  return text_args_ ? text_->member(*text_args_, key) : nullptr;
}

// In text mode each value found is built into its own tree kept in `read_`; a deque keeps
// references to earlier entries valid as later ones are appended.
ArgReader::Found ArgReader::get(std::string_view key) {
  if (error_) return {};
  if (text_) {
    const json::TextValue* v = text_member(key);
    if (!v) return {};
    auto doc = text_->tree(*v);
    if (!doc) return {};  // cannot happen: the text was checked whole
    read_.push_back(std::move(*doc));
    return {&read_.back(), &read_.back().root};
  }
  const json::Json& root = *args_;
  // A non-object argument value makes every key absent, so required reads then report it as
  // missing.
  if (!root.is_object()) return {};
  auto it = root.find(key);
  return it == root.end() ? Found{} : Found{doc_, &*it};
}

void ArgReader::missing(std::string_view key) {
  // Only the first failure is kept, so the error names the first bad argument in read order.
  if (error_) return;
  error_ = fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command_,
                       command_, key);
}

void ArgReader::refuse(std::string_view key, const std::string& cause) {
  if (error_) return;
  error_ = fmt::format("invalid args `{}` for command `{}`: {}", key, command_, cause);
}

std::string ArgReader::text(std::string_view key) {
  // Required: an absent key goes through `missing()`, a value `read_string` rejects through
  // `refuse()`.
  return record<std::string>(key, [](const json::Doc&, const json::Json& v) { return json::read_string(v); });
}

std::optional<std::string> ArgReader::opt_text(std::string_view key) {
  if (error_) return std::nullopt;
  const json::Json* v = get(key).value;
  // Unlike `text()`, an absent key is no error here: it just gives none.
  if (!v) return std::nullopt;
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
  const json::Json* v = get(key).value;
  if (!v) return std::nullopt;
  auto r = json::read_optional_bool(*v);
  if (!r) {
    refuse(key, r.error());
    return std::nullopt;
  }
  return *r;
}

std::optional<std::uint32_t> ArgReader::opt_u32(std::string_view key) {
  if (error_) return std::nullopt;
  const json::Json* v = get(key).value;
  // An explicit null is treated as absent here, before `read_u32` sees it.
  if (!v || v->is_null()) return std::nullopt;
  auto r = json::read_u32(*v);
  if (!r) {
    refuse(key, r.error());
    return std::nullopt;
  }
  return *r;
}

void CommandTable::add(CommandDef def) {
  // The lookup is linear, so adding n commands costs O(n²) comparisons in all.
  if (find(def.name)) throw std::logic_error("command registered twice: " + def.name);
  defs_.push_back(std::move(def));
}

void CommandTable::start_ordered_worker() {
  // A second call keeps the worker already started.
  if (!ordered_) ordered_ = std::make_shared<runtime::OrderedWorker>("ordered");
}

void CommandTable::post_ordered(std::function<void()> task) const {
  if (ordered_) {
    ordered_->post(std::move(task));
  } else {
    // Without a worker the task has run before this returns.
    task();
  }
}

void CommandTable::finish_ordered() const {
  // Without a worker there is nothing to wait for: every posted task already ran inline.
  if (ordered_) ordered_->wait_idle();
}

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
  // On failure only the error's outermost message reaches the page.
  if (r) return std::move(*r);
  return std::unexpected(r.error().message());
}

namespace {

// The fault barrier. Called only from inside a catch handler: names what was thrown, logs
// it and makes it the call's answer, so one faulty body costs one answer, not the app
// (an exception leaving a detached task's thread, or a GTK callback, ends the process).
Answer internal_error(std::string_view command) {
  // This text stays when the thrown object is not a std::exception.
  std::string what = "eccezione sconosciuta";
  try {
    // Rethrows the exception being handled so its type can be tested; outside a handler this would
    // call std::terminate.
    throw;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  fmt::print(stderr, "corvane: command {} threw an exception: {}\n", command, what);
  std::fflush(stderr);
  return std::unexpected("Errore interno: " + what);
}

Answer run_body(std::string_view command, const Body& body) {
  try {
    return to_answer(body());
  } catch (...) {
    return internal_error(command);
  }
}

}  // namespace

void CommandTable::invoke(std::string_view name, const json::Doc& doc, const json::Json& args,
                          std::function<void(Answer)> answer) const {
  // The reader borrows `doc` and `args` by reference; `run` uses the reader up before returning,
  // and only the Body outlives the call.
  run(name, [&](const CommandDef& def) { return ArgReader(def.name, doc, args); }, std::move(answer));
}

void CommandTable::invoke(std::string_view name, const json::CheckedText& text, const json::TextValue* args,
                          std::function<void(Answer)> answer) const {
  run(name, [&](const CommandDef& def) { return ArgReader(def.name, text, args); }, std::move(answer));
}

void CommandTable::run(std::string_view name, const std::function<ArgReader(const CommandDef&)>& make_reader,
                       std::function<void(Answer)> answer) const {
  const CommandDef* def = find(name);
  if (!def) {
    // An unknown name is answered at once on the calling thread.
    answer(std::unexpected(fmt::format("Comando sconosciuto: {}", name)));
    return;
  }
  // The answer is handed over outside the barrier: a throwing `answer` is the caller's
  // fault and must not be answered a second time.
  std::optional<Answer> refused;
  Body body;
  try {
    ArgReader reader = make_reader(*def);
    body = def->bind(reader);
    // `bind` may have returned a Body even after a failed read; that body is dropped and the first
    // error answered instead.
    if (!reader.ok()) refused = std::unexpected(reader.error());
  } catch (...) {
    refused = internal_error(def->name);
  }
  if (refused) {
    answer(std::move(*refused));
    return;
  }
  if (def->mode == Mode::Sync) {
    // An Ordered command before `start_ordered_worker` falls through to the caller's thread.
    if (def->lane == Lane::Ordered && ordered_) {
      // The name, body and answer are moved into the task, so nothing of `def` is reached once it
      // runs.
      ordered_->post([command = def->name, body = std::move(body), answer = std::move(answer)] {
        answer(run_body(command, body));
      });
      return;
    }
    answer(run_body(def->name, body));
    return;
  }
  // The name is copied: the task may outlive the table.
  runtime::spawn([command = def->name, body = std::move(body), answer = std::move(answer)] {
    answer(run_body(command, body));
  });
}

}  // namespace corvane::commands
