/*
 * Drives one request. The text is checked, and the framing's route either serves it itself or
 * locates the call object, whose "cmd" string names the command. The call's "args" member goes to
 * the table as a text value. Every path ends in one call of `answer`, with the framing's head
 * after the brace.
 */
#include "commands/serve_request.hpp"

#include <utility>

namespace corvane::commands {

std::optional<std::string> string_member(const json::CheckedText& request, const json::TextValue& object,
                                         std::string_view key) {
  const json::TextValue* value = request.member(object, key);
  // A value whose text does not start with a quote is no JSON string and gives none, so only
  // strings are built into a tree.
  if (!value || value->text.front() != '"') return std::nullopt;
  return request.tree(*value)->root.get<std::string>();
}

void serve_request(std::string_view text, const RequestFraming& framing, const CommandTable& table,
                   std::function<void(Envelope)> answer) {
  auto head = [&framing](const json::CheckedText* request) {
    return framing.head ? framing.head(request) : std::string();
  };
  auto refuse = [&](const Error* fault) {
    answer(write_envelope(std::unexpected(framing.malformed(fault)), head(nullptr)));
  };
  auto request = json::CheckedText::check(text, framing.levels);
  if (!request) {
    refuse(&request.error());
    return;
  }
  // The head is computed once, and the lambda holds copies of it and of `answer`, since the table
  // may answer from another thread after this returns.
  std::function<void(Answer)> reply = [answer, head = head(&*request)](Answer a) {
    answer(write_envelope(std::move(a), head));
  };
  const Route route = framing.route(*request, reply);
  if (route.served) return;
  const std::optional<std::string> name = route.call ? string_member(*request, *route.call, "cmd") : std::nullopt;
  if (!name) {
    refuse(nullptr);
    return;
  }
  // A missing "args" member passes null, which the reader treats as no argument object.
  table.invoke(*name, *request, request->member(*route.call, "args"), std::move(reply));
}

}  // namespace corvane::commands
