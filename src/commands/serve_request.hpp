#pragma once
// One request, from its text to its envelope: the page's message in the window and a line
// of the command host are read here alike, each in its caller's framing. The text is checked
// once and read where it lies: a command's arguments (a conversation of megabytes) are
// decoded straight from it by the command's own readers.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_table.hpp"
#include "commands/envelope.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace corvane::commands {

// Where a framing found the command of a checked request.
struct Route {
  // The object that holds the command's "cmd" and "args"; null: none, the request is malformed.
  const json::TextValue* call = nullptr;
  // The request asks for something else, which the framing has taken on itself.
  bool served = false;
};

// How one caller frames its requests: the window's {"op":"invoke","args":{"cmd":…,"args":…}},
// the host's {"id":N,"cmd":…,"args":…}.
struct RequestFraming {
  // How many levels of objects the check indexes, down to the command's arguments
  // (json::CheckedText::check).
  int levels = 2;
  // Where the command lies in a checked request. A request for something else (the window's
  // plug-in operations) the framing may serve itself, answering through `answer` once.
  std::function<Route(const json::CheckedText& request, const std::function<void(Answer)>& answer)> route;
  // The error text of a malformed request: `fault` is the check's when the text is no JSON,
  // null when it names no command.
  std::function<std::string(const Error* fault)> malformed;
  // What each envelope of a request holds right after its brace (the host's `"id":N,`);
  // `request` is null for a malformed one. None: nothing.
  std::function<std::string(const json::CheckedText* request)> head;
};

// The text of `object`'s member `key` when it is a string; none when it is missing or no string.
std::optional<std::string> string_member(const json::CheckedText& request, const json::TextValue& object,
                                         std::string_view key);

// Checks `text`, finds the command's name and arguments where `framing` says and hands them
// to `table`, which reads the arguments before this returns. `answer` gets the request's
// envelope once, on the thread that answered: a malformed request's on this one, at once.
void serve_request(std::string_view text, const RequestFraming& framing, const CommandTable& table,
                   std::function<void(Envelope)> answer);

}  // namespace corvane::commands
