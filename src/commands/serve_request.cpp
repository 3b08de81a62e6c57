#include "commands/serve_request.hpp"

#include <utility>

namespace corvane::commands {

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
  std::function<void(Answer)> reply = [answer, head = head(&*request)](Answer a) {
    answer(write_envelope(std::move(a), head));
  };
  const Route route = framing.route(*request, reply);
  if (route.served) return;
  const json::TextValue* cmd = route.call ? request->member(*route.call, "cmd") : nullptr;
  if (!cmd || cmd->text.front() != '"') {
    refuse(nullptr);
    return;
  }
  const std::string name = request->tree(*cmd)->root.get<std::string>();
  table.invoke(name, *request, request->member(*route.call, "args"), std::move(reply));
}

}  // namespace corvane::commands
