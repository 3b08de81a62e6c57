#pragma once
// The command surface: 43 named commands, exact name matching, argument decoding in
// table order (the first bad argument is reported), sync bodies on the caller's thread,
// async bodies as tasks of the shared runtime.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/app_state.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace corvane {

enum class Mode { Sync, Async };

// What the page receives: a JSON value, or one error text.
using Answer = std::expected<json::Json, std::string>;
using Body = std::function<Result<json::Json>()>;

// Decodes the arguments of one call. After the first failure every further read is
// skipped and returns a default; the table then refuses the call with error().
class ArgReader {
 public:
  ArgReader(std::string_view command, const json::Doc& doc, const json::Json& args);

  std::string text(std::string_view key);
  std::optional<std::string> opt_text(std::string_view key);
  bool boolean(std::string_view key);
  std::optional<bool> opt_bool(std::string_view key);

  // A record or list read by `reader(doc, value) -> json::Read<T>`.
  template <class T, class F>
  T record(std::string_view key, F&& reader) {
    const json::Json* v = get(key);
    if (!v) {
      missing(key);
      return T{};
    }
    auto r = reader(doc_, *v);
    if (!r) {
      refuse(key, r.error());
      return T{};
    }
    return std::move(*r);
  }

  bool ok() const { return !error_; }
  const std::string& error() const { return *error_; }

 private:
  const json::Json* get(std::string_view key);  // null when failed already or absent
  void missing(std::string_view key);
  void refuse(std::string_view key, const std::string& cause);

  std::string command_;
  const json::Doc& doc_;
  const json::Json& args_;
  std::optional<std::string> error_;
};

struct CommandDef {
  std::string name;
  Mode mode;
  bool takes_state;
  // Reads the arguments and returns the body to run.
  std::function<Body(ArgReader&, const AppStatePtr&)> bind;
};

class CommandTable {
 public:
  void add(CommandDef def);
  const CommandDef* find(std::string_view name) const;  // byte-for-byte match
  std::vector<const CommandDef*> all() const;

  // Routes one call; `answer` runs exactly once: on this thread for sync commands and for
  // refused calls, on the task's thread for async commands.
  // `args` lies inside `doc` (which remembers duplicate keys); both are read before this returns.
  void invoke(std::string_view name, const json::Doc& doc, const json::Json& args, const AppStatePtr& state,
              std::function<void(Answer)> answer) const;
  void invoke(std::string_view name, const json::Doc& args, const AppStatePtr& state,
              std::function<void(Answer)> answer) const {
    invoke(name, args, args.root, state, std::move(answer));
  }

 private:
  std::vector<CommandDef> defs_;
};

// The table of all commands, built once.
const CommandTable& command_table();

// The text of a body that is not available yet.
Result<json::Json> not_available(std::string_view command);
// A body's result as the page receives it: the value, or the outermost message.
Answer to_answer(Result<json::Json> r);

// Each module adds its commands.
void register_shell_commands(CommandTable& t);
void register_chat_commands(CommandTable& t);
void register_nodara_commands(CommandTable& t);
void register_agent_commands(CommandTable& t);
void register_storage_commands(CommandTable& t);
void register_document_commands(CommandTable& t);
void register_sql_commands(CommandTable& t);

}  // namespace corvane
