#pragma once
// The command machinery: named commands, exact name matching, argument decoding in
// table order (the first bad argument is reported), sync bodies on the caller's thread
// or on the table's ordered worker, async bodies as tasks of the shared runtime. It knows
// no module and no application state: each module adds its commands with the handles
// they need already bound.
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "support/json.hpp"
#include "support/runtime.hpp"

namespace corvane::commands {

enum class Mode { Sync, Async };

// Where a synchronous body runs. Ordered bodies run on the table's ordered worker once
// it is started: one at a time, in the order of their calls, off the caller's thread (a
// save of a large store must not hold the window). Until then they run on the caller's
// thread, like the others.
enum class Lane { Caller, Ordered };

// What the page receives: a JSON value, or one error text.
using Answer = std::expected<json::Json, std::string>;
using Body = std::function<Result<json::Json>()>;

// Decodes the arguments of one call, given as a tree or as a checked text. After the first
// failure every further read is skipped and returns a default; the table then refuses the
// call with error().
class ArgReader {
 public:
  ArgReader(std::string_view command, const json::Doc& doc, const json::Json& args);
  // `args` lies in `text`; null when the call has no argument object.
  ArgReader(std::string_view command, const json::CheckedText& text, const json::TextValue* args);

  std::string text(std::string_view key);
  std::optional<std::string> opt_text(std::string_view key);
  bool boolean(std::string_view key);
  std::optional<bool> opt_bool(std::string_view key);
  std::optional<std::uint32_t> opt_u32(std::string_view key);  // null gives none

  // A record or list read by `reader(doc, value) -> json::Read<T>`.
  template <class T, class F>
  T record(std::string_view key, F&& reader) {
    const Found v = get(key);
    if (!v.value) {
      missing(key);
      return T{};
    }
    auto r = reader(*v.doc, *v.value);
    if (!r) {
      refuse(key, r.error());
      return T{};
    }
    return std::move(*r);
  }

  // A record or list read by one reader in both of its forms: `forms.tree(doc, value)` and,
  // from a checked text, `forms.text(tokens, enclosing)`, both `-> json::Read<T>`, their
  // faults in the same words.
  template <class T, class Forms>
  T read(std::string_view key, const Forms& forms) {
    if (!text_) return record<T>(key, [&](const json::Doc& d, const json::Json& v) { return forms.tree(d, v); });
    if (error_) return T{};
    const json::TextValue* v = text_member(key);
    if (!v) {
      missing(key);
      return T{};
    }
    json::Tokenizer tokens(v->text, text_->reread_options());
    auto r = forms.text(tokens, v->depth);
    if (!r) {
      refuse(key, r.error());
      return T{};
    }
    return std::move(*r);
  }

  bool ok() const { return !error_; }
  const std::string& error() const { return *error_; }

 private:
  struct Found {
    const json::Doc* doc = nullptr;
    const json::Json* value = nullptr;
  };
  Found get(std::string_view key);  // no value when failed already or absent
  const json::TextValue* text_member(std::string_view key) const;
  void missing(std::string_view key);
  void refuse(std::string_view key, const std::string& cause);

  std::string command_;
  const json::Doc* doc_ = nullptr;
  const json::Json* args_ = nullptr;
  const json::CheckedText* text_ = nullptr;
  const json::TextValue* text_args_ = nullptr;
  std::deque<json::Doc> read_;  // the values taken from the text as trees
  std::optional<std::string> error_;
};

struct CommandDef {
  std::string name;
  Mode mode;
  // The body reaches shared application state (through the handles its module was
  // registered with); only asynchronous commands do.
  bool takes_state;
  // Reads the arguments and returns the body to run. The body keeps its own copies of the
  // handles it uses, so it may outlive the table.
  std::function<Body(ArgReader&)> bind;
  Lane lane = Lane::Caller;
};

class CommandTable {
 public:
  // Throws std::logic_error for a name the table already holds: a second body under one
  // name would never run, whichever the lookup found first.
  void add(CommandDef def);
  const CommandDef* find(std::string_view name) const;  // byte-for-byte match
  std::vector<const CommandDef*> all() const;

  // From now on the Ordered lane runs on a thread of its own (the app and the command host
  // start it; a table without it answers every sync command before invoke returns).
  void start_ordered_worker();
  // Runs `task` on the ordered worker after the calls made so far (here and now without one).
  void post_ordered(std::function<void()> task) const;
  // Waits until the ordered calls made so far have been answered (a save the page started
  // lands before the app ends).
  void finish_ordered() const;

  // Routes one call; `answer` runs exactly once: on this thread for refused calls and for
  // sync commands of the caller's lane, on the ordered worker for the Ordered lane once it
  // is started, on the task's thread for async commands. Arguments are always read here. An exception out of a
  // command's argument reading or body is answered as "Errore interno: <what>" and logged
  // to standard error; the app goes on.
  // `args` lies inside `doc` (which remembers duplicate keys); both are read before this returns.
  void invoke(std::string_view name, const json::Doc& doc, const json::Json& args,
              std::function<void(Answer)> answer) const;
  void invoke(std::string_view name, const json::Doc& args, std::function<void(Answer)> answer) const {
    invoke(name, args, args.root, std::move(answer));
  }
  // The same for a call whose arguments lie in a checked text (`args` null: none given).
  void invoke(std::string_view name, const json::CheckedText& text, const json::TextValue* args,
              std::function<void(Answer)> answer) const;

 private:
  void run(std::string_view name, const std::function<ArgReader(const CommandDef&)>& reader,
           std::function<void(Answer)> answer) const;

  std::vector<CommandDef> defs_;
  std::shared_ptr<runtime::OrderedWorker> ordered_;
};

// A body's result as the page receives it: the value, or the outermost message.
Answer to_answer(Result<json::Json> r);

}  // namespace corvane::commands
